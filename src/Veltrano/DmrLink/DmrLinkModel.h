#pragma once

// The DMR bridge as the app holds it: the bridge settings, the one bridge
// session on the shared engine, its values mirrored for the screens, the
// DMR room as a pseudo-group of the session, and the hand-over of the engine
// between the voice link and the bridge when the room opens and closes.
// Main thread; the session's reports are brought here through a poster of
// the model's own and applied only while that session is the current one.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "PTTInfra/Models/DMRBridgeConfig.h"
#include "PTTInfra/Services/PttApiGroupModels.h"
#include "Veltrano/Core/AssignAndNotify.h"
#include "Veltrano/Seams/DmrBridgeSession.h"

namespace ptt {

class AppAlarm;
class AppClock;
class AudioEngineControl;
class LevelThrottle;
class MainThreadPoster;
class UserDefaults;
class VoiceService;

class DmrLinkModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString dmrConnectionState READ dmrConnectionStateText NOTIFY dmrConnectionStateChanged)
    Q_PROPERTY(QString dmrState READ dmrState NOTIFY dmrStateChanged)
    Q_PROPERTY(bool isKZVDMRPTTActive READ isKZVDMRPTTActive NOTIFY isKZVDMRPTTActiveChanged)
    Q_PROPERTY(bool isKZVDMRReceiving READ isKZVDMRReceiving NOTIFY isKZVDMRReceivingChanged)
    Q_PROPERTY(QString kzvdmrRxCallsign READ kzvdmrRxCallsign NOTIFY kzvdmrRxCallsignChanged)
    Q_PROPERTY(uint kzvdmrRxDMRID READ kzvdmrRxDMRID NOTIFY kzvdmrRxDMRIDChanged)
    Q_PROPERTY(float kzvdmrAudioLevel READ kzvdmrAudioLevel NOTIFY kzvdmrAudioLevelChanged)
    Q_PROPERTY(bool isSwitchingKZVDMRTG READ isSwitchingKZVDMRTG NOTIFY isSwitchingKZVDMRTGChanged)
    // The bridge settings as the screens read them, without the secrets.
    Q_PROPERTY(QVariantMap dmrBridgeConfig READ dmrBridgeConfigValue NOTIFY dmrBridgeConfigChanged)

public:
    static constexpr int64_t pseudoGroupType = 99;
    // The DMR room as a group of the session (id kKZVDMRRoomID), never sent
    // to the platform.
    static PttGroup pseudoGroup();

    // What the bridge reads of the session and asks of it. Every member is set.
    struct Session {
        std::function<const std::optional<PttGroup>&()> currentGroup;
        // Makes a group current, the session's group rules included; a
        // group away from the pseudo-group comes back here as leaveKZVDMR(),
        // which does nothing while the room is being left.
        std::function<void(std::optional<PttGroup>)> setCurrentGroup;
        std::function<const QList<PttGroup>&()> groups;
        // The groups' own rules: whether the DMR room is the current group,
        // and the group a session lands in without one of its own.
        std::function<bool()> isInDmrRoom;
        std::function<std::optional<PttGroup>()> defaultGroup;
    };

    // Where the bridge settings are kept; without load and save they start
    // at their defaults and stay in memory. `keyringAnswered` completes once
    // the keyring's unlock window is closed (true: unlocked there); without
    // it a keyring that could not answer is not followed.
    struct Store {
        std::function<QCoro::Task<DMRBridgeConfig::LoadResult>()> load;
        std::function<QCoro::Task<DMRBridgeConfig::SaveResult>(DMRBridgeConfig, bool passwordKnown)> save;
        std::function<QCoro::Task<bool>()> keyringAnswered;
    };

    // `defaults` outlives the model (the stored current group is one of the
    // groups a leave may return to).
    DmrLinkModel(std::shared_ptr<VoiceService> voice, std::shared_ptr<AudioEngineControl> audioEngine,
                 DmrBridgeFactory bridges, std::shared_ptr<AppClock> clock, Store store, UserDefaults& defaults,
                 Session session, QObject* parent = nullptr);
    // Disconnects and drops a running session.
    ~DmrLinkModel() override;

    // ---- the settings
    const DMRBridgeConfig& dmrBridgeConfig() const { return config_; }
    QVariantMap dmrBridgeConfigValue() const;
    void setDmrBridgeConfig(DMRBridgeConfig config);
    // Publishes the settings and stores them (record and secrets); a running
    // bridge keeps the settings it was connected with. Settings without a
    // device token keep the one in memory; a configured bridge without any
    // gets the store's (the keychain's, or one made once, only when the
    // keychain looked and has none), published when the store answers. A
    // password that stands in for one the keychain could not give never
    // goes over the keychain's. Saves run one after another, and a connect
    // asked for meanwhile waits for them, so the bridge's config message
    // always carries the token.
    void saveDmrBridgeConfig(DMRBridgeConfig config);
    // A sentence for the settings screen when the keychain could not give
    // the secrets (they stay where they are, and a connect waits for the
    // token), or did not take the last save's (locked or missing keyring);
    // empty otherwise.
    QString secretsNotice() const;
    static const QString secretsNotStoredText;
    static const QString secretsUnreadText;
    // ... the same while a connect waits for them: the keyring's unlock
    // window, not "监听", is what the user can answer then.
    static const QString secretsAwaitedText;
    // There is no keyring at all: the secrets last this run only.
    static const QString secretsNoKeyringText;
    // Where the device token is kept. Told with secretsNoticeChanged.
    DeviceTokenKeeping tokenKeeping() const;
    // There is no keyring (no Secret Service on the session bus), as the
    // last load found, or the last save of a configured bridge: known from
    // the first load on, before any bridge is set up.
    bool isKeyringMissing() const { return keyringMissing_; }
    // The keychain could not give the device token of a configured bridge:
    // none is made, and the link waits until the keychain gives it.
    bool isDeviceTokenUnknown() const { return tokenUnknown_ && config_.isConfigured(); }
    // The stored settings, when they arrive.
    QCoro::Task<void> loadStored();
    // Disconnects, then loads the stored settings again.
    QCoro::Task<void> reloadDMRBridgeConfig();

    // ---- the mirrors of the session's values
    DmrBridgeStatus::LinkState dmrConnectionState() const { return status_.state; }
    QString dmrConnectionStateText() const;
    // The message of an `error` link state (empty otherwise).
    const QString& dmrConnectionError() const { return status_.errorText; }
    // Why the link was lost while a retry is planned (none otherwise).
    BridgeLinkFailure dmrConnectionFailure() const { return status_.failure; }
    // Seconds left until the bridge link is tried again, counting down on
    // the app's clock (dmrConnectionStateChanged each whole second; above 0
    // until the link reports its next attempt); 0 when no retry is planned.
    double dmrRetryInSeconds() const;
    // A connect waits for the device token: for the settings being saved or
    // the secrets being read, that is for the keychain (which takes long only
    // while the keyring is locked and its unlock window unanswered; the wait
    // goes on while that window is open). Told with dmrConnectionStateChanged.
    bool isWaitingForKeyring() const { return connectAfterSaves_; }
    const QString& dmrState() const { return status_.dmrState; }
    bool isKZVDMRPTTActive() const { return status_.isPTTActive; }
    bool isKZVDMRReceiving() const { return status_.isReceiving; }
    const QString& kzvdmrRxCallsign() const { return status_.rxCallsign; }
    uint kzvdmrRxDMRID() const { return status_.rxDMRID; }
    float kzvdmrAudioLevel() const { return status_.audioLevel; }
    bool isSwitchingKZVDMRTG() const { return status_.isSwitchingTG; }
    const QList<TGItem>& kzvdmrTGList() const { return status_.tgList; }
    const QList<KZVDMRLastHeardItem>& kzvdmrLastHeardList() const { return status_.lastHeardList; }

    // ---- the room and the session
    bool isInKZVDMRMode() const;
    bool hasKZVDMRSession() const { return bridge_ != nullptr; }
    const std::optional<PttGroup>& previousKZVGroup() const { return previousGroup_; }
    // The clock the screens run their own timers on.
    const std::shared_ptr<AppClock>& appClock() const { return clock_; }

    Q_INVOKABLE void connectKZVDMR();
    Q_INVOKABLE void disconnectKZVDMR();
    Q_INVOKABLE void joinKZVDMR();
    Q_INVOKABLE void leaveKZVDMR();
    Q_INVOKABLE void pttDownKZVDMR();
    Q_INVOKABLE void pttUpKZVDMR();
    Q_INVOKABLE void switchKZVDMRTG(int talkGroup);

signals:
    void dmrBridgeConfigChanged();
    void dmrConnectionStateChanged();
    void dmrStateChanged();
    void isKZVDMRPTTActiveChanged();
    void isKZVDMRReceivingChanged();
    void kzvdmrRxCallsignChanged();
    void kzvdmrRxDMRIDChanged();
    void kzvdmrAudioLevelChanged();
    void isSwitchingKZVDMRTGChanged();
    void kzvdmrTGListChanged();
    void kzvdmrLastHeardListChanged();
    void secretsNoticeChanged();
    // The session's current group changed: the room may have opened or
    // closed. The session raises it.
    void currentGroupChanged();

private:
    void applyStatus(const DmrBridgeStatus& status);
    void retryTick();
    void armRetryTick(int64_t now);
    void resetMirrors();
    void dropSession();
    void storeConfig(const DMRBridgeConfig& config);
    QCoro::Task<void> runSaves();
    // The secrets the keychain gave: a token or password that was not known
    // is taken (one known in memory stays).
    void adoptToken(const QString& token);
    void adoptPassword(const QString& password);
    // The secrets a load brought (those it could read), told, and then
    // the keyring followed and a waiting connect settled.
    void adoptLoadedSecrets(const DMRBridgeConfig::LoadResult& loaded);
    void afterSecretsLoaded(bool keyringWaiting);
    void setSecretsUnknown(bool token, bool password);
    // Reads the secrets again (a load whose settings are not taken).
    QCoro::Task<void> fetchSecrets();
    // Waits for the keyring's open unlock window, then reads or stores what
    // it could not.
    QCoro::Task<void> followKeyring();
    // Ends the connect's wait once nothing it waits for is under way: the
    // link opens with the token, or, without one, does not.
    void settleConnectWait();
    void emitSecretsNotice();
    void openSession();
    std::optional<PttGroup> groupToReturnTo() const;

    template <class T, class Signal>
    void assign(T& field, T value, Signal signal) {
        assignAndNotify(this, field, std::move(value), signal);
    }

    const std::shared_ptr<MainThreadPoster> poster_;
    std::shared_ptr<VoiceService> voice_;
    std::shared_ptr<AudioEngineControl> audioEngine_;
    DmrBridgeFactory makeBridge_;
    std::shared_ptr<AppClock> clock_;
    const Store store_;
    UserDefaults& defaults_;
    const Session session_;

    DMRBridgeConfig config_;
    DmrBridgeStatus status_;
    std::shared_ptr<DmrBridgeSession> bridge_;
    // Identifies the bridge session whose values may reach the mirrors.
    uint64_t generation_ = 0;
    std::shared_ptr<LevelThrottle> levelThrottle_;
    std::optional<PttGroup> previousGroup_;
    bool leaving_ = false;
    // The save in progress and the settings waiting for the next one.
    bool saving_ = false;
    std::optional<DMRBridgeConfig> nextSave_;
    bool connectAfterSaves_ = false;
    // Saves asked for so far: a load that a save overtook keeps its hands
    // off the settings in memory.
    uint64_t savesAsked_ = 0;
    // The last save's secrets did not reach the keychain.
    bool secretsNotStored_ = false;
    // The last load, or save that asked the keychain, found no keyring.
    bool keyringMissing_ = false;
    // The keychain could not give these (see isDeviceTokenUnknown); the
    // password in the settings stands in for the keychain's.
    bool tokenUnknown_ = false;
    bool passwordUnknown_ = false;
    QString passwordStandIn_;
    bool fetching_ = false;
    bool followingKeyring_ = false;
    QString shownNotice_;
    DeviceTokenKeeping shownKeeping_ = DeviceTokenKeeping::keyring;
    // The planned retry's moment on the clock's monotonic count, and the
    // wake-up that tells each whole second of the countdown.
    int64_t retryAtMs_ = 0;
    std::unique_ptr<AppAlarm> retryTicker_;
};

}  // namespace ptt
