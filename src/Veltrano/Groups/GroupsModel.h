#pragma once

// The groups and rooms of the session: the platform's group list, the current
// group and its detail, the one online count per group every screen shows,
// the multi-speaker room's tiles and members (refreshed while such a room is
// current), and the platform operations of the group and device screens.
// Main thread; service events only hop here through the poster.

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PTTRecords.h"
#include "PTTInfra/Services/PttApiGroupModels.h"
#include "Veltrano/Core/MainThread.h"
#include "Veltrano/Groups/SpeakerInfo.h"

namespace ptt {

class AppClock;
class AppTimer;
class PlatformClient;
class UserDefaults;
class VoiceService;

class GroupsModel : public QObject {
    Q_OBJECT
    // A group as the screens read it is a map of "id", "name", "type",
    // "memberCount", "onlineCount", "isDefault" and "description" (when it
    // has one); no current group is null.
    Q_PROPERTY(QVariant currentGroup READ currentGroupValue NOTIFY currentGroupChanged)
    Q_PROPERTY(QVariantList groups READ groupList NOTIFY groupsChanged)
    Q_PROPERTY(bool isLoadingGroupDetail READ isLoadingGroupDetail NOTIFY isLoadingGroupDetailChanged)

public:
    static constexpr float talkingThreshold = 0.02f;
    static constexpr std::chrono::milliseconds speakerRefreshInterval{50};
    static constexpr std::chrono::milliseconds roomMembersInterval{5000};

    // What the groups read of the session and tell it. Every member is set.
    struct Session {
        // The station's call sign and SSID: joining, and leaving the own
        // station out of the room's tiles.
        std::function<QString()> callSign;
        std::function<int64_t()> ssid;
        // Hands the engine back from the DMR room; runs before any other
        // group is made current while the DMR room is.
        std::function<void()> leaveDmrRoom;
        // The current group's id (none: nullopt), told before the current
        // group's change is announced.
        std::function<void(std::optional<int64_t>)> groupIdChanged;
        // The send codec the rooms switch.
        std::function<AudioCodec()> txCodec;
        std::function<void(AudioCodec)> assignTxCodec;
        // Another group than before became current (not the DMR room).
        std::function<void()> groupEntered;
        // The group list could not be loaded.
        std::function<void(const std::exception&)> groupsFailed;
        // Reads which group the platform has this device in and makes it
        // current.
        std::function<QCoro::Task<void>()> syncDeviceGroup;
    };

    // `defaults` outlives the model.
    GroupsModel(std::shared_ptr<PlatformClient> platform, std::shared_ptr<VoiceService> voice,
                std::shared_ptr<AppClock> clock, UserDefaults& defaults, Session session, QObject* parent = nullptr);
    ~GroupsModel() override;

    // ---- read access
    const QList<PttGroup>& groups() const { return groups_; }
    const std::optional<PttGroup>& currentGroup() const { return currentGroup_; }
    const std::optional<GroupDetail>& currentGroupDetail() const { return currentGroupDetail_; }
    bool isLoadingGroupDetail() const { return isLoadingGroupDetail_; }
    const std::vector<SpeakerInfo>& activeSpeakers() const { return activeSpeakers_; }
    const QList<PttDevice>& sfuRoomMembers() const { return sfuRoomMembers_; }
    bool isConferenceMode() const { return currentGroup_ && currentGroup_->isConferenceMode(); }
    bool isSFURoom() const { return currentGroup_ && currentGroup_->isFullDuplexSFU(); }
    bool isSFURefreshRunning() const { return sfuRefreshTimer_ != nullptr; }
    bool isInDmrRoom() const;

    // The screens' forms.
    static QVariantMap groupValue(const PttGroup& group);
    QVariant currentGroupValue() const;
    QVariantList groupList() const;
    // The group a screen's map stands for: the loaded group of its "id", else
    // one made of the map's id, name and type; nothing without an integer id.
    std::optional<PttGroup> groupFromValue(const QVariant& value) const;

    // ---- the current group
    // Every assignment runs the group observer, also without change. Leaving
    // the DMR room this way runs its hand-over first.
    void setCurrentGroup(std::optional<PttGroup> group);
    // The same without the DMR room's hand-over: for the DMR room's own
    // entering and leaving.
    void assignCurrentGroup(std::optional<PttGroup> group);
    void clearCurrentGroupDetail() { setCurrentGroupDetail(std::nullopt); }
    void setCurrentGroupDetail(std::optional<GroupDetail> detail);
    // The list emptied (a logout).
    void clearGroups();

    // ---- platform operations; they throw PTTViewModelError or the
    // platform client's error.
    QCoro::Task<void> joinGroup(PttGroup group);
    // Never throws: a failure goes to the session's groupsFailed.
    QCoro::Task<void> loadGroups();
    QCoro::Task<void> refreshGroupDetail();
    QCoro::Task<GroupDetail> getGroupDetail(int64_t groupId);
    // Takes a tile id; the voice service is given the session key as it
    // was received.
    Q_INVOKABLE void toggleSpeakerMute(const QString& speakerKey);
    QCoro::Task<int64_t> createGroup(QString name, int64_t type, std::optional<QString> note);
    QCoro::Task<void> updateGroup(PttGroup group, std::optional<QString> name, std::optional<int64_t> type,
                                  std::optional<QString> note);
    QCoro::Task<void> deleteGroup(int64_t id);
    QCoro::Task<QList<PttDevice>> getMyDevices();
    QCoro::Task<bool> setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute);
    QCoro::Task<bool> setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute);
    QCoro::Task<bool> changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId);
    QCoro::Task<void> moveDeviceToGroup(PttDevice device, int64_t targetGroupId);

signals:
    void groupsChanged();
    void currentGroupChanged();
    void currentGroupDetailChanged();
    void isLoadingGroupDetailChanged();
    void activeSpeakersChanged();
    void sfuRoomMembersChanged();

private:
    void applyOnlineCount(int64_t groupId, int64_t count);
    void syncCurrentGroupCounts();
    void groupObserver(const std::optional<PttGroup>& previous);
    void startSFURefresh();
    void stopSFURefresh();
    void refreshActiveSpeakers();
    QCoro::Task<void> fetchSFURoomMembers();
    void setLoadingGroupDetail(bool loading);

    const Logger log_;
    const std::shared_ptr<PlatformClient> platform_;
    const std::shared_ptr<VoiceService> voice_;
    const std::shared_ptr<AppClock> clock_;
    UserDefaults& defaults_;
    const Session session_;
    const std::shared_ptr<MainThreadPoster> poster_;

    QList<PttGroup> groups_;
    std::optional<PttGroup> currentGroup_;
    std::optional<GroupDetail> currentGroupDetail_;
    bool isLoadingGroupDetail_ = false;
    std::vector<SpeakerInfo> activeSpeakers_;
    QList<PttDevice> sfuRoomMembers_;
    // Session keys as received, by tile id, from the last snapshot.
    QHash<QString, std::string> speakerKeysByTile_;
    std::shared_ptr<AppTimer> sfuRefreshTimer_;
    std::shared_ptr<AppTimer> sfuMembersTimer_;
    // Bumped by every start and stop of the room refresh; a member answer of
    // an earlier run is dropped.
    uint64_t sfuRun_ = 0;
};

}  // namespace ptt
