#pragma once

// The app's central state holder: one per process, on the Qt main thread.
// Screens read its properties and call its operations; the services stay
// private to it and are reached through the seams in Veltrano/Seams.
//
// Threads. Every member is touched on the main thread only. Service events
// arrive on service threads and are posted here (MainThreadPoster, closed
// first thing in the destructor); audio levels go through the LevelThrottle;
// store writes run on the StoreWriter's disk queue; keychain operations are
// coroutines that resume here.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QHash>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Models/DMRBridgeConfig.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PttApiGroupModels.h"
#include "PTTInfra/Services/PTTRecords.h"
#include "PTTInfra/Services/PttApiGroupModels.h"
#include "Veltrano/Seams/BoundedInbox.h"
#include "Veltrano/Seams/LevelThrottle.h"
#include "Veltrano/Core/MainThread.h"
#include "Veltrano/Core/PTTViewModelTypes.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/Servers/ServerNode.h"
#include "Veltrano/Servers/ServersModel.h"
#include "Veltrano/Seams/AppServices.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/Stores/StoreWriter.h"
#include "Veltrano/Volume/VolumeModel.h"

namespace ptt {

class PTTViewModel : public QObject {
    Q_OBJECT

    // ---- session and link
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(bool isLoggingIn READ isLoggingIn NOTIFY isLoggingInChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)
    Q_PROPERTY(bool isTalking READ isTalking NOTIFY isTalkingChanged)
    Q_PROPERTY(QString currentSpeaker READ currentSpeakerText NOTIFY currentSpeakerChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    // Something the user should know that is no failure of what they just
    // did (the keyring did not keep the remembered login). Unlike the error
    // message, connecting and talking leave it; it stays until dismissed,
    // and once dismissed it is not shown again while the app runs (a later
    // login that the keyring does not keep either tells nothing new).
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    // While the keyring's unlock window that the app caused is open (it
    // takes the keyboard, and the app cannot close it): a sentence saying
    // so; empty otherwise.
    Q_PROPERTY(QString keyringWindowNote READ keyringWindowNote NOTIFY keyringWindowNoteChanged)
    Q_PROPERTY(QString loginError READ loginErrorText NOTIFY loginErrorChanged)
    Q_PROPERTY(bool showTokenExpiredAlert READ showTokenExpiredAlert NOTIFY showTokenExpiredAlertChanged)
    Q_PROPERTY(float volumeLevel READ volumeLevel NOTIFY volumeLevelChanged)
    Q_PROPERTY(QVariant latency READ latencyValue NOTIFY latencyChanged)
    Q_PROPERTY(int talkingDuration READ talkingDuration NOTIFY talkingDurationChanged)

    // ---- servers
    Q_PROPERTY(QString serverUrl READ serverUrl WRITE setServerUrl NOTIFY serverUrlChanged)
    Q_PROPERTY(QString serverHost READ serverHost WRITE setServerHost NOTIFY serverHostChanged)
    Q_PROPERTY(int serverPort READ serverPortValue WRITE setServerPortValue NOTIFY serverPortChanged)
    // The servers' own model: the public list, the custom servers, the pick.
    Q_PROPERTY(ptt::ServersModel* servers READ servers CONSTANT)

    // ---- the user
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString callSign READ callSign NOTIFY callSignChanged)
    Q_PROPERTY(int ssid READ ssidValue NOTIFY ssidChanged)
    Q_PROPERTY(QString dmrid READ dmrid NOTIFY dmridChanged)
    Q_PROPERTY(QString mdcid READ mdcid NOTIFY mdcidChanged)
    Q_PROPERTY(bool rememberMe READ rememberMe WRITE setRememberMe NOTIFY rememberMeChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY isAdminChanged)
    Q_PROPERTY(bool isLoadingGroupDetail READ isLoadingGroupDetail NOTIFY isLoadingGroupDetailChanged)

    // ---- talk and audio settings
    Q_PROPERTY(QString pttMode READ pttModeText NOTIFY pttModeChanged)
    Q_PROPERTY(bool isFullDuplex READ isFullDuplex WRITE setIsFullDuplex NOTIFY isFullDuplexChanged)
    // The volumes' own model, which every screen's volume controls use.
    Q_PROPERTY(ptt::VolumeModel* volume READ volume CONSTANT)
    Q_PROPERTY(QString txCodec READ txCodecText WRITE setTxCodecText NOTIFY txCodecChanged)
    Q_PROPERTY(bool speechRecognitionEnabled READ speechRecognitionEnabled WRITE setSpeechRecognitionEnabled
                   NOTIFY speechRecognitionEnabledChanged)
    Q_PROPERTY(QString receiveCodec READ receiveCodecText NOTIFY receiveDetailsChanged)

    // ---- DMR bridge
    Q_PROPERTY(QString dmrConnectionState READ dmrConnectionStateText NOTIFY dmrConnectionStateChanged)
    Q_PROPERTY(QString dmrState READ dmrState NOTIFY dmrStateChanged)
    Q_PROPERTY(bool isKZVDMRPTTActive READ isKZVDMRPTTActive NOTIFY isKZVDMRPTTActiveChanged)
    Q_PROPERTY(bool isKZVDMRReceiving READ isKZVDMRReceiving NOTIFY isKZVDMRReceivingChanged)
    Q_PROPERTY(QString kzvdmrRxCallsign READ kzvdmrRxCallsign NOTIFY kzvdmrRxCallsignChanged)
    Q_PROPERTY(uint kzvdmrRxDMRID READ kzvdmrRxDMRID NOTIFY kzvdmrRxDMRIDChanged)
    Q_PROPERTY(float kzvdmrAudioLevel READ kzvdmrAudioLevel NOTIFY kzvdmrAudioLevelChanged)
    Q_PROPERTY(bool isSwitchingKZVDMRTG READ isSwitchingKZVDMRTG NOTIFY isSwitchingKZVDMRTGChanged)
    // The bridge's own model (the properties above and `dmrBridgeConfig` forward to it).
    Q_PROPERTY(ptt::DmrLinkModel* dmrLink READ dmrLink CONSTANT)

    // ---- history, texts and captions
    Q_PROPERTY(QString currentTranscription READ currentTranscription NOTIFY currentTranscriptionChanged)
    Q_PROPERTY(QString playingRecordId READ playingRecordIdText NOTIFY playingRecordIdChanged)
    Q_PROPERTY(QVariantList currentGroupCallHistory READ currentGroupCallHistoryList NOTIFY callHistoryChanged)
    Q_PROPERTY(QVariantList currentGroupTextMessages READ currentGroupTextMessageList NOTIFY textMessagesChanged)
    // While texts or call records cannot be saved: the sentence the shell
    // shows under its header (HistoryModel::storageNotice).
    Q_PROPERTY(QString storageNotice READ storageNotice NOTIFY storageNoticeChanged)
    // The history's own model (the properties above forward to it).
    Q_PROPERTY(ptt::HistoryModel* history READ history CONSTANT)

    // ---- for the radio-style voice screen
    // A current speaker whose text is empty is still present.
    Q_PROPERTY(bool hasCurrentSpeaker READ hasCurrentSpeaker NOTIFY currentSpeakerChanged)
    Q_PROPERTY(QString currentSpeakerDmrID READ currentSpeakerDmrIDText NOTIFY receiveDetailsChanged)
    // ---- groups and the DMR room as the screens read them: a group is a map
    // of "id", "name", "type", "memberCount", "onlineCount", "isDefault" and
    // "description" (when it has one); no current group is null. The bridge
    // settings carry no secrets to the screens.
    Q_PROPERTY(QVariant currentGroup READ currentGroupValue NOTIFY currentGroupChanged)
    Q_PROPERTY(QVariantList groups READ groupList NOTIFY groupsChanged)
    // The groups' own model (the two properties above and
    // isLoadingGroupDetail forward to it).
    Q_PROPERTY(ptt::GroupsModel* groupsModel READ groupsModel CONSTANT)
    Q_PROPERTY(QVariantMap dmrBridgeConfig READ dmrBridgeConfigValue NOTIFY dmrBridgeConfigChanged)

public:
    static constexpr const char* kLogSubsystem = "com.morvane.veltrano";
    static constexpr const char* kLogCategory = "ViewModel";
    static constexpr int maxTextMessageCount = HistoryModel::maxTextMessageCount;
    static constexpr int maxCallHistoryCount = HistoryModel::maxCallHistoryCount;
    // Received texts that may wait for the main thread; older ones are dropped.
    static constexpr size_t kTextInboxCapacity = 512;
    static constexpr uint16_t defaultServerPort = static_cast<uint16_t>(stored::port.integer);
    static constexpr int64_t defaultSsid = stored::ssid.integer;
    // The maker's host that the view model starts from (not the platform
    // client's own default).
    static QString defaultHost();

    static constexpr const char* callHistoryFileName = HistoryModel::callHistoryFileName;
    static constexpr const char* textMessagesFileName = HistoryModel::textMessagesFileName;

    // Builds the view model on the main thread: loads the settings (the
    // remembered password arrives from the keychain a moment later), installs
    // the service callbacks and the level pipeline, and queues the loading of
    // the stores after it returns.
    explicit PTTViewModel(AppServices services, QObject* parent = nullptr);
    ~PTTViewModel() override;

    // ---- read access
    bool isLoggedIn() const { return isLoggedIn_; }
    bool isLoggingIn() const { return isLoggingIn_; }
    bool isConnected() const { return isConnected_; }
    bool isConnecting() const { return isConnecting_; }
    bool isTalking() const { return isTalking_; }
    const std::optional<QString>& currentSpeaker() const { return currentSpeaker_; }
    QString currentSpeakerText() const { return currentSpeaker_.value_or(QString()); }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    const std::optional<QString>& loginError() const { return loginError_; }
    QString loginErrorText() const { return loginError_.value_or(QString()); }
    bool showTokenExpiredAlert() const { return showTokenExpiredAlert_; }
    float volumeLevel() const { return volumeLevel_; }
    std::optional<int> latency() const { return latency_; }
    QVariant latencyValue() const { return latency_ ? QVariant(*latency_) : QVariant(); }
    int talkingDuration() const { return talkingDuration_; }
    // ---- for the radio-style voice screen
    bool hasCurrentSpeaker() const { return currentSpeaker_.has_value(); }
    QString currentSpeakerDmrIDText() const { return shownSpeakerDmrID_; }
    // The clock seam the view model runs its timers on, for the screens' own.
    const std::shared_ptr<AppClock>& appClock() const { return services_.clock; }

    const QString& serverUrl() const { return serverUrl_; }
    const QString& serverHost() const { return serverHost_; }
    uint16_t serverPort() const { return serverPort_; }
    int serverPortValue() const { return serverPort_; }
    ServersModel* servers() const { return servers_.get(); }
    const QList<PlatformServer>& platformServers() const { return servers_->platformServers(); }
    const QList<PlatformServer>& customServers() const { return servers_->customServers(); }
    QVariantList platformServerList() const { return servers_->platformServerList(); }
    QVariantList customServerList() const { return servers_->customServerList(); }
    const std::optional<PlatformServer>& selectedPlatformServer() const { return servers_->selectedPlatformServer(); }
    QVariant selectedPlatformServerValue() const { return servers_->selectedPlatformServerValue(); }
    bool isLoadingPlatformServers() const { return servers_->isLoadingPlatformServers(); }
    QString platformServerErrorText() const { return servers_->platformServerErrorText(); }

    const QString& username() const { return username_; }
    const QString& password() const { return password_; }
    const QString& callSign() const { return callSign_; }
    int64_t ssid() const { return ssid_; }
    int ssidValue() const { return static_cast<int>(ssid_); }
    int64_t userId() const { return userId_; }
    const QString& dmrid() const { return dmrid_; }
    const QString& mdcid() const { return mdcid_; }
    bool rememberMe() const { return rememberMe_; }
    bool isAdmin() const { return isAdmin_; }
    bool isLoadingGroupDetail() const { return groupsModel_->isLoadingGroupDetail(); }

    PTTMode pttMode() const { return pttMode_; }
    QString pttModeText() const;
    bool isFullDuplex() const { return isFullDuplex_; }
    float speakerVolume() const { return volume_->speakerVolume(); }
    float micVolume() const { return volume_->micVolume(); }
    VolumeModel* volume() const { return volume_.get(); }
    AudioCodec txCodec() const { return txCodec_; }
    QString txCodecText() const;
    bool speechRecognitionEnabled() const { return speechRecognitionEnabled_; }
    // Whether this machine has a recogniser at all: without one the captions
    // switch says so instead of promising texts that never come.
    bool isSpeechRecognitionAvailable() const;
    static QString captionsUnavailableText() { return QStringLiteral("本机没有语音识别程序，无法显示实时字幕"); }
    AudioCodec receiveCodec() const;
    QString receiveCodecText() const;

    QString dmrConnectionStateText() const { return dmrLink_->dmrConnectionStateText(); }
    const QString& dmrState() const { return dmrLink_->dmrState(); }
    bool isKZVDMRPTTActive() const { return dmrLink_->isKZVDMRPTTActive(); }
    bool isKZVDMRReceiving() const { return dmrLink_->isKZVDMRReceiving(); }
    const QString& kzvdmrRxCallsign() const { return dmrLink_->kzvdmrRxCallsign(); }
    uint kzvdmrRxDMRID() const { return dmrLink_->kzvdmrRxDMRID(); }
    float kzvdmrAudioLevel() const { return dmrLink_->kzvdmrAudioLevel(); }
    bool isSwitchingKZVDMRTG() const { return dmrLink_->isSwitchingKZVDMRTG(); }

    // ---- history, texts and captions (HistoryModel)
    HistoryModel* history() const { return history_.get(); }
    // Received texts dropped so far because too many waited for the main thread.
    uint64_t droppedReceivedTexts() const { return textInbox_ ? textInbox_->droppedTotal() : 0; }
    const QString& currentTranscription() const { return history_->currentTranscription(); }
    QString storageNotice() const { return history_->storageNotice(); }
    Q_INVOKABLE void dismissStorageNotice() { history_->dismissStorageNotice(); }
    const std::optional<QString>& transcriptionSpeaker() const { return history_->transcriptionSpeaker(); }
    QString transcriptionSpeakerText() const { return history_->transcriptionSpeakerText(); }
    const std::vector<CallRecordPtr>& callHistory() const { return history_->callHistory(); }
    QVariantList callHistoryList() const { return history_->callHistoryList(); }
    const std::optional<QString>& playingRecordId() const { return history_->playingRecordId(); }
    QString playingRecordIdText() const { return history_->playingRecordIdText(); }
    bool isMultiSelectMode() const { return history_->isMultiSelectMode(); }
    const QSet<QString>& selectedRecordIds() const { return history_->selectedRecordIds(); }
    QStringList selectedRecordIdList() const { return history_->selectedRecordIdList(); }
    const std::vector<TextMessage>& textMessages() const { return history_->textMessages(); }
    QVariantList textMessageList() const { return history_->textMessageList(); }
    const QSet<QString>& blockedCallsigns() const { return history_->blockedCallsigns(); }
    QStringList blockedCallsignList() const { return history_->blockedCallsignList(); }

    // The per-group views: entries of the current group (all without one),
    // without other stations' entries whose call sign is blocked.
    std::vector<CallRecordPtr> currentGroupCallHistory() const { return history_->currentGroupCallHistory(); }
    std::vector<TextMessage> currentGroupTextMessages() const { return history_->currentGroupTextMessages(); }
    QVariantList currentGroupCallHistoryList() const { return history_->currentGroupCallHistoryList(); }
    QVariantList currentGroupTextMessageList() const { return history_->currentGroupTextMessageList(); }

    // ---- settings (each assignment runs its observer, also without change)
    void setServerUrl(const QString& url);
    void setServerHost(const QString& host);
    void setServerPort(uint16_t port);
    void setServerPortValue(int port);
    void setUsername(const QString& name);
    void setPassword(const QString& password);
    void setRememberMe(bool remember);
    void setIsFullDuplex(bool fullDuplex);
    void assignSpeakerVolume(float volume) { volume_->assignSpeakerVolume(volume); }
    void assignMicVolume(float volume) { volume_->assignMicVolume(volume); }
    void assignTxCodec(AudioCodec codec);
    void setTxCodecText(const QString& raw);
    void setSpeechRecognitionEnabled(bool enabled);
    void setIsMultiSelectMode(bool on) { history_->setIsMultiSelectMode(on); }
    void setSelectedRecordIds(QSet<QString> ids) { history_->setSelectedRecordIds(std::move(ids)); }
    void setSelectedRecordIdList(const QStringList& ids) { history_->setSelectedRecordIdList(ids); }
    void setBlockedCallsigns(QSet<QString> callSigns) { history_->setBlockedCallsigns(std::move(callSigns)); }
    void setBlockedCallsignList(const QStringList& callSigns) { history_->setBlockedCallsignList(callSigns); }

    Q_INVOKABLE void setTxCodec(const QString& raw) { setTxCodecText(raw); }
    Q_INVOKABLE void clearError();
    const QString& notice() const { return notice_; }
    Q_INVOKABLE void dismissNotice();
    const QString& keyringWindowNote() const { return keyringWindowNote_; }
    // The notices of the remembered password's save (not kept; kept only
    // once the keyring is unlocked) and the sentence while the keyring's
    // unlock window is open.
    static const QString keychainRefusedText;
    static const QString keychainPendingText;
    static const QString keyringWindowText;
    // A failure the screens report where the app shows its errors.
    void setErrorMessage(const QString& text);

    // The platform client, for the administration, group and device screens.
    PlatformClient& apiService() const { return *services_.platform; }

    // The joined group's id as the records are stamped with it (none: 0;
    // the DMR pseudo-group: -1).
    std::optional<int64_t> currentGroupId() const { return history_->currentGroupId(); }

    // Hooks installed from outside: the radio panel's text handler and the
    // root view's peer-position handler.
    std::function<void(const TextMessage&)> yaesuMessageHandler;
    std::function<void(const QString& callSign, int64_t ssid, std::optional<double> latitude,
                       std::optional<double> longitude)>
        onPeerLocationReceived;

    // ---- the voice service's settings, forwarded for the screens
    Q_INVOKABLE void setMuted(bool muted);

    // ---- system volume (VolumeModel)
    // While a voice screen shows its speaker-volume slider the system volume
    // is also polled (start replaces a running poll).
    Q_INVOKABLE void startVolumePolling() { volume_->startVolumePolling(); }
    Q_INVOKABLE void stopVolumePolling() { volume_->stopVolumePolling(); }
    bool isVolumePolling() const { return volume_->isVolumePolling(); }

    // Pushes the settings into the voice service (after a connect).
    void syncSettingsToService();
    // Builds (or rebuilds) the audio-level pipeline; stopVolumeLevelPipeline
    // cancels it and sets the level to 0.
    void setupVolumeLevelPipeline();
    void stopVolumeLevelPipeline();
    bool hasVolumeLevelPipeline() const;

    // Writes the user's settings (after a successful login).
    void saveSettings();
    // Keeps the password in the keychain; the notice tells what became of
    // it (not kept, or kept only once the keyring is unlocked), following
    // the save until its outcome is known.
    QCoro::Task<void> rememberPassword();

    // ---- history, texts and captions (HistoryModel)
    Q_INVOKABLE void sendText(const QString& text) { history_->sendText(text); }
    Q_INVOKABLE void sendRadioText(const QString& text) { history_->sendRadioText(text); }
    Q_INVOKABLE void blockUser(const QString& callSign) { history_->blockUser(callSign); }
    Q_INVOKABLE void unblockUser(const QString& callSign) { history_->unblockUser(callSign); }
    Q_INVOKABLE bool isUserBlocked(const QString& callSign) const { return history_->isUserBlocked(callSign); }
    Q_INVOKABLE void deleteRecord(const QString& recordId) { history_->deleteRecord(recordId); }
    Q_INVOKABLE void deleteTextMessage(const QString& messageId) { history_->deleteTextMessage(messageId); }
    Q_INVOKABLE void deleteSelectedRecords() { history_->deleteSelectedRecords(); }
    Q_INVOKABLE void playRecord(const QString& recordId) { history_->playRecord(recordId); }
    void playRecord(const CallRecord& record) { history_->playRecord(record); }
    Q_INVOKABLE void stopPlayback() { history_->stopPlayback(); }
    Q_INVOKABLE void clearAllHistory() { history_->clearAllHistory(); }
    Q_INVOKABLE void clearTextMessages() { history_->clearTextMessages(); }
    Q_INVOKABLE void clearCurrentGroupHistory() { history_->clearCurrentGroupHistory(); }
    Q_INVOKABLE QString getCacheSize() const { return history_->getCacheSize(); }
    Q_INVOKABLE QString formatDuration(int seconds) const { return history_->formatDuration(seconds); }
    void saveCallHistory() { history_->saveCallHistory(); }
    void saveTextMessages() { history_->saveTextMessages(); }

    // Writes what the stores still have pending and waits for it.
    void flushStores() { history_->flushStores(); }
    StoreWriter& storeWriter() { return history_->storeWriter(); }

    // True once the queued start-up work (stores, remembered password) is done.
    bool isStartupFinished() const { return startupPending_ == 0; }

    // ==== talk control and voice-service events (PTTViewModelTalk.cpp)
    // A press keys the transmitter after the connection and microphone
    // checks; a release or a second tap while that press is still under way
    // is remembered and carried out as soon as the press completes, so the
    // key is never left down without a finger on it.
    QCoro::Task<void> pttDown();
    QCoro::Task<void> pttUp();
    QCoro::Task<void> pttTap();
    // Stops the talk clock, sets the duration to 0 and tells the Live
    // Activity the station listens again.
    void stopTalkingTimer();
    void setCurrentLocation(double latitude, double longitude);
    std::optional<std::string> currentSpeakerDmrID() const;
    // ==== end of talk control

    // ==== login, connection and logout (PTTViewModelLogin.cpp)
    // Never fails: problems land in loginError, errorMessage or the
    // token-expired alert.
    QCoro::Task<void> login();
    // Connects the voice link, up to three attempts 1.5 s apart. A logout
    // or a newer connect ends it after its current step.
    QCoro::Task<void> connect();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> logout();
    QCoro::Task<void> syncCurrentDeviceGroup();
    void handleTokenExpired();
    QCoro::Task<void> onTokenExpiredAlertDismissed();
    void onEnterBackground();
    void onEnterForeground();
    void stopBackgroundKeepAlive();
    Q_INVOKABLE void clearLoginError();
    // The alert's own binding: the screen lowers the flag before it logs out.
    void setShowTokenExpiredAlert(bool shown);
    // Account changes; they fail with the platform's error, or
    // PTTViewModelError::notLoggedIn without a logged-in user.
    QCoro::Task<void> updateDmrId(QString dmrId);
    QCoro::Task<void> updateMdcId(QString mdcId);
    // Verifies the current password by logging in again first; only then
    // is the change sent.
    QCoro::Task<void> changePassword(QString oldPassword, QString newPassword);
    const std::optional<UserInfo>& currentUser() const { return currentUser_; }
    // ==== end of login

    // ==== groups, rooms and devices (GroupsModel) ========================
    static constexpr float talkingThreshold = GroupsModel::talkingThreshold;
    static constexpr std::chrono::milliseconds speakerRefreshInterval = GroupsModel::speakerRefreshInterval;
    static constexpr std::chrono::milliseconds roomMembersInterval = GroupsModel::roomMembersInterval;

    GroupsModel* groupsModel() const { return groupsModel_.get(); }
    const QList<PttGroup>& groups() const { return groupsModel_->groups(); }
    const std::optional<PttGroup>& currentGroup() const { return groupsModel_->currentGroup(); }
    // Every assignment runs the group observer, also without change. Leaving
    // the DMR pseudo-group this way runs the DMR room's leave hand-over
    // first, then makes the given group current.
    void setCurrentGroup(std::optional<PttGroup> group) { groupsModel_->setCurrentGroup(std::move(group)); }
    const std::optional<GroupDetail>& currentGroupDetail() const { return groupsModel_->currentGroupDetail(); }
    void clearCurrentGroupDetail() { groupsModel_->clearCurrentGroupDetail(); }
    void setCurrentGroupDetail(std::optional<GroupDetail> detail) {
        groupsModel_->setCurrentGroupDetail(std::move(detail));
    }
    const std::vector<SpeakerInfo>& activeSpeakers() const { return groupsModel_->activeSpeakers(); }
    const QList<PttDevice>& sfuRoomMembers() const { return groupsModel_->sfuRoomMembers(); }
    bool isConferenceMode() const { return groupsModel_->isConferenceMode(); }
    bool isSFURoom() const { return groupsModel_->isSFURoom(); }
    bool isSFURefreshRunning() const { return groupsModel_->isSFURefreshRunning(); }

    // Throws PTTViewModelError or the platform client's error.
    QCoro::Task<void> joinGroup(PttGroup group) { return groupsModel_->joinGroup(std::move(group)); }
    QCoro::Task<void> loadGroups() { return groupsModel_->loadGroups(); }
    QCoro::Task<void> refreshGroupDetail() { return groupsModel_->refreshGroupDetail(); }
    QCoro::Task<GroupDetail> getGroupDetail(int64_t groupId) { return groupsModel_->getGroupDetail(groupId); }
    // Takes a tile id; the voice service is given the session key as it
    // was received.
    Q_INVOKABLE void toggleSpeakerMute(const QString& speakerKey) { groupsModel_->toggleSpeakerMute(speakerKey); }
    QCoro::Task<int64_t> createGroup(QString name, int64_t type, std::optional<QString> note) {
        return groupsModel_->createGroup(std::move(name), type, std::move(note));
    }
    QCoro::Task<void> updateGroup(PttGroup group, std::optional<QString> name, std::optional<int64_t> type,
                                  std::optional<QString> note) {
        return groupsModel_->updateGroup(std::move(group), std::move(name), type, std::move(note));
    }
    QCoro::Task<void> deleteGroup(int64_t id) { return groupsModel_->deleteGroup(id); }
    QCoro::Task<QList<PttDevice>> getMyDevices() { return groupsModel_->getMyDevices(); }
    QCoro::Task<bool> setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute) {
        return groupsModel_->setDeviceMuteReceive(std::move(callsign), ssid, mute);
    }
    QCoro::Task<bool> setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute) {
        return groupsModel_->setDeviceMuteTransmit(std::move(callsign), ssid, mute);
    }
    QCoro::Task<bool> changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId) {
        return groupsModel_->changeDeviceGroup(std::move(callsign), ssid, newGroupId);
    }
    QCoro::Task<void> moveDeviceToGroup(PttDevice device, int64_t targetGroupId) {
        return groupsModel_->moveDeviceToGroup(std::move(device), targetGroupId);
    }

    // The screens' forms of the groups and the bridge settings (above).
    static QVariantMap groupValue(const PttGroup& group) { return GroupsModel::groupValue(group); }
    QVariant currentGroupValue() const { return groupsModel_->currentGroupValue(); }
    QVariantList groupList() const { return groupsModel_->groupList(); }
    QVariantMap dmrBridgeConfigValue() const { return dmrLink_->dmrBridgeConfigValue(); }
    // The group a screen's map stands for: the loaded group of its "id", else
    // one made of the map's id, name and type; nothing without an integer id.
    std::optional<PttGroup> groupFromValue(const QVariant& value) const {
        return groupsModel_->groupFromValue(value);
    }

    // ==== end of groups, rooms and devices ===============================

    // ==== DMR bridge (DmrLinkModel) ======================================
    static constexpr int64_t dmrPseudoGroupType = DmrLinkModel::pseudoGroupType;
    static PttGroup dmrPseudoGroup() { return DmrLinkModel::pseudoGroup(); }

    DmrLinkModel* dmrLink() const { return dmrLink_.get(); }
    const DMRBridgeConfig& dmrBridgeConfig() const { return dmrLink_->dmrBridgeConfig(); }
    void setDmrBridgeConfig(DMRBridgeConfig config) { dmrLink_->setDmrBridgeConfig(std::move(config)); }
    DmrBridgeStatus::LinkState dmrConnectionState() const { return dmrLink_->dmrConnectionState(); }
    // The message of an `error` link state (empty otherwise).
    const QString& dmrConnectionError() const { return dmrLink_->dmrConnectionError(); }
    const QList<TGItem>& kzvdmrTGList() const { return dmrLink_->kzvdmrTGList(); }
    const QList<KZVDMRLastHeardItem>& kzvdmrLastHeardList() const { return dmrLink_->kzvdmrLastHeardList(); }
    bool isInKZVDMRMode() const { return dmrLink_->isInKZVDMRMode(); }
    bool hasKZVDMRSession() const { return dmrLink_->hasKZVDMRSession(); }
    const std::optional<PttGroup>& previousKZVGroup() const { return dmrLink_->previousKZVGroup(); }

    Q_INVOKABLE void connectKZVDMR() { dmrLink_->connectKZVDMR(); }
    Q_INVOKABLE void disconnectKZVDMR() { dmrLink_->disconnectKZVDMR(); }
    Q_INVOKABLE void joinKZVDMR() { dmrLink_->joinKZVDMR(); }
    Q_INVOKABLE void leaveKZVDMR() { dmrLink_->leaveKZVDMR(); }
    Q_INVOKABLE void pttDownKZVDMR() { dmrLink_->pttDownKZVDMR(); }
    Q_INVOKABLE void pttUpKZVDMR() { dmrLink_->pttUpKZVDMR(); }
    Q_INVOKABLE void switchKZVDMRTG(int talkGroup) { dmrLink_->switchKZVDMRTG(talkGroup); }
    // Stores the settings (record and secrets), then publishes them; a
    // running bridge keeps the settings it was connected with.
    void saveDmrBridgeConfig(DMRBridgeConfig config) { dmrLink_->saveDmrBridgeConfig(std::move(config)); }
    QCoro::Task<void> reloadDMRBridgeConfig() { return dmrLink_->reloadDMRBridgeConfig(); }
    // ==== end of DMR bridge ==============================================

    // ==== servers (ServersModel) =========================================
    static constexpr const char* customServersFileName = ServersModel::customServersFileName;
    static constexpr const char* serverNodesFileName = ServersModel::serverNodesFileName;

    const QList<ServerNode>& serverNodes() const { return servers_->serverNodes(); }
    const std::optional<ServerNode>& currentServerNode() const { return servers_->currentServerNode(); }
    const std::optional<QString>& platformServerError() const { return servers_->platformServerError(); }

    QCoro::Task<void> fetchPlatformServers() { return servers_->fetchPlatformServers(); }
    // Marks the server and makes its address the session's.
    void selectPlatformServer(const PlatformServer& server);
    Q_INVOKABLE bool addCustomServer(const QString& name, const QString& host, const QString& port) {
        return servers_->addCustomServer(name, host, port);
    }
    void deleteCustomServer(const PlatformServer& server) { servers_->deleteCustomServer(server); }
    void loadCustomServers() { servers_->loadCustomServers(); }
    void addServerNode(const QString& name, const QString& url) { servers_->addServerNode(name, url); }
    void updateServerNode(const ServerNode& node) { servers_->updateServerNode(node); }
    void deleteServerNode(const ServerNode& node) { servers_->deleteServerNode(node); }
    void setDefaultServerNode(const ServerNode& node) { servers_->setDefaultServerNode(node); }
    // Makes the node current and its URL the session's; a logged-in session
    // is logged out.
    QCoro::Task<void> switchServerNode(ServerNode node);
    // (success, message); only http and https URLs are tried.
    QCoro::Task<std::pair<bool, QString>> testServerConnection(QString url) {
        return ServersModel::testServerConnection(std::move(url));
    }

    // ==== end of servers =================================================

signals:
    void isLoggedInChanged();
    void isLoggingInChanged();
    void isConnectedChanged();
    void isConnectingChanged();
    void isTalkingChanged();
    void currentSpeakerChanged();
    void errorMessageChanged();
    void noticeChanged();
    void keyringWindowNoteChanged();
    void loginErrorChanged();
    void showTokenExpiredAlertChanged();
    void volumeLevelChanged();
    // The received turn's codec or its speaker's DMR ID changed.
    void receiveDetailsChanged();
    void latencyChanged();
    void talkingDurationChanged();
    void serverUrlChanged();
    void serverHostChanged();
    void serverPortChanged();
    void usernameChanged();
    void passwordChanged();
    void callSignChanged();
    void ssidChanged();
    void dmridChanged();
    void mdcidChanged();
    void rememberMeChanged();
    void isAdminChanged();
    void isLoadingGroupDetailChanged();
    void pttModeChanged();
    void isFullDuplexChanged();
    void txCodecChanged();
    void speechRecognitionEnabledChanged();
    void dmrConnectionStateChanged();
    void dmrStateChanged();
    void isKZVDMRPTTActiveChanged();
    void isKZVDMRReceivingChanged();
    void kzvdmrRxCallsignChanged();
    void kzvdmrRxDMRIDChanged();
    void kzvdmrAudioLevelChanged();
    void isSwitchingKZVDMRTGChanged();
    void currentTranscriptionChanged();
    void storageNoticeChanged();
    void callHistoryChanged();
    void playingRecordIdChanged();
    void textMessagesChanged();
    void currentGroupChanged();
    void startupFinished();
    // ---- groups, rooms and devices
    void groupsChanged();
    void currentGroupDetailChanged();
    void activeSpeakersChanged();
    void sfuRoomMembersChanged();
    // ---- DMR bridge
    void dmrBridgeConfigChanged();
    void kzvdmrTGListChanged();
    void kzvdmrLastHeardListChanged();
    // ---- servers
    void serverNodesChanged();
    void currentServerNodeChanged();

private:
    // ---- start-up and settings
    void loadSavedSettings();
    QCoro::Task<void> loadRememberedPassword();
    // The notice for what became of the remembered password's save.
    void tellPasswordSave(SecretStore::SaveOutcome outcome);
    void finishStartupStep();
    void setupServiceCallbacks();

    // ==== talk control (PTTViewModelTalk.cpp)
    QCoro::Task<bool> checkMicrophonePermission();
    QCoro::Task<void> releaseTalk();
    bool endPress(uint64_t pressId);
    void startTalkingTimer();
    void onTalkingTick();
    int64_t onlineCount() const;
    void startLiveActivity();
    void updateLiveActivitySpeaker(const std::optional<QString>& speaker);
    void updateLiveActivityTransmitting();
    void setupWatchConnectivity();
    void sendStatusToWatch();
    // ==== login (PTTViewModelLogin.cpp)
    bool checkAndHandleTokenExpired(const std::exception& error);
    QCoro::Task<void> fetchCurrentDeviceGroup();
    void selectDefaultGroup();
    void makeCurrentAndStore(const PttGroup& group);
    QCoro::Task<void> pauseBetweenAttempts();
    QCoro::Task<void> updateUserIds(std::optional<QString> dmrId, std::optional<QString> mdcId);
    // ==== end

    // ---- service events (main thread)
    void handleStateChange(const PTTServiceState& state);
    void handleSpeakerChange(const std::optional<std::string>& speaker);
    void refreshReceiveDetails();
    void handleHeartbeat(const std::string& callSign, int64_t ssid, std::optional<double> latitude,
                         std::optional<double> longitude);

    HistoryModel::Session historySession();

    // Assigns and announces a change.
    template <class T, class Signal>
    void assign(T& field, T value, Signal signal) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*signal)();
    }

    const Logger log_{kLogSubsystem, kLogCategory};
    AppServices services_;
    const std::shared_ptr<MainThreadPoster> poster_;
    UserDefaults defaults_;
    const std::unique_ptr<VolumeModel> volume_;
    const std::unique_ptr<HistoryModel> history_;
    const std::unique_ptr<ServersModel> servers_;
    std::shared_ptr<LevelThrottle> levelThrottle_;
    // Received texts waiting for the main thread; a flood drops the oldest.
    std::shared_ptr<BoundedInbox<TextMessage>> textInbox_;
    struct Heartbeat {
        std::string callSign;
        int64_t ssid = 0;
        std::optional<double> latitude;
        std::optional<double> longitude;
    };
    std::shared_ptr<BoundedInbox<Heartbeat>> heartbeatInbox_;

    bool isLoggedIn_ = false;
    bool isLoggingIn_ = false;
    bool isConnected_ = false;
    bool isConnecting_ = false;
    bool isTalking_ = false;
    std::optional<QString> currentSpeaker_;
    std::optional<QString> errorMessage_;
    QString notice_;
    bool noticeDismissed_ = false;
    QString keyringWindowNote_;
    // Saves of the remembered password begun: the outcome of an older one
    // tells nothing any more.
    uint64_t passwordSaves_ = 0;
    std::optional<QString> loginError_;
    bool showTokenExpiredAlert_ = false;
    float volumeLevel_ = 0;
    // The voice service keeps the received codec and DMR ID without telling
    // of changes; they are read again with every published change of the
    // turn (speaker, state, level) and published from here.
    QString shownReceiveCodec_;
    QString shownSpeakerDmrID_;
    std::optional<int> latency_;
    int talkingDuration_ = 0;
    QString serverUrl_;
    QString serverHost_;
    uint16_t serverPort_ = defaultServerPort;
    QString username_;
    QString password_;
    bool passwordEdited_ = false;
    QString callSign_;
    int64_t ssid_ = defaultSsid;
    int64_t userId_ = 0;
    std::optional<UserInfo> currentUser_;
    QString dmrid_;
    QString mdcid_;
    bool rememberMe_ = false;
    bool isAdmin_ = false;
    PTTMode pttMode_ = PTTMode::holdToTalk;
    bool isFullDuplex_ = true;
    AudioCodec txCodec_ = AudioCodec::g711;
    bool speechRecognitionEnabled_ = false;
    // The stores read, the servers' files read, the remembered password asked for.
    int startupPending_ = 3;

    // ==== talk control
    std::shared_ptr<AppTimer> talkingTimer_;
    uint64_t lastPressId_ = 0;
    std::optional<uint64_t> pressInFlight_;
    bool releaseRequested_ = false;
    // ==== login: a logout starts a new session; each connect() call a new
    // attempt series. Work that finds either changed stops.
    uint64_t sessionGeneration_ = 0;
    uint64_t connectGeneration_ = 0;
    QString loggedInUsername_;
    // ==== groups, rooms and devices ======================================
    // Tests set the station's identity and admin flag through it
    // (tests/support/qt/PTTViewModelTestAccess.h).
    friend struct PTTViewModelTestAccess;
    GroupsModel::Session groupsSession();

    const std::unique_ptr<GroupsModel> groupsModel_;
    // ==== end of groups, rooms and devices ===============================

    // ==== DMR bridge =====================================================
    std::unique_ptr<DmrLinkModel> makeDmrLink();
    // Declared last: destroyed first, its session's group hooks still valid.
    const std::unique_ptr<DmrLinkModel> dmrLink_;
    // ==== end of DMR bridge ==============================================

};

}  // namespace ptt
