/*
 * Holds the group list, the current group and its loaded detail, and keeps the voice service in
 * step with whichever group is current. Platform calls are coroutines: each copies the client
 * pointer, waits, and touches the model again only after checking that it still exists. A change
 * of current group runs through one path that informs the session, signals the screens and then
 * sets the voice mode, codec and group type. For a full-duplex room that path also starts timers
 * which merge the platform's member list with the live voice sessions into speaker tiles. Online
 * counts live both in the list and in the current group's copy, and are reconciled after each
 * load.
 */
#include "Veltrano/Groups/GroupsModel.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "PTTInfra/Models/DMRBridgeConfig.h"
#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Core/AssignAndNotify.h"
#include "Veltrano/Core/PTTViewModelTypes.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Seams/PlatformClient.h"
#include "Veltrano/Seams/VoiceService.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"

namespace ptt {

namespace {

bool isConferenceGroup(const std::optional<PttGroup>& g) {
    return g && g->isConferenceMode();
}

std::string describe(const std::exception& e) {
    return e.what();
}

}  // namespace

bool isDmrRoom(const std::optional<PttGroup>& group) { return group && group->id == kKZVDMRRoomID; }

// The first group marked as default wins, otherwise the first of the list: of ids 3, 7 and 9 with
// 7 and 9 marked, the result is 7, and with none marked it is 3. An empty list gives no group.
std::optional<PttGroup> defaultGroup(const QList<PttGroup>& groups) {
    if (groups.isEmpty()) return std::nullopt;
    const auto marked = std::find_if(groups.cbegin(), groups.cend(), [](const PttGroup& g) { return g.isDefault; });
    return marked != groups.cend() ? *marked : groups.front();
}

GroupsModel::GroupsModel(std::shared_ptr<PlatformClient> platform, std::shared_ptr<VoiceService> voice,
                         std::shared_ptr<AppClock> clock, UserDefaults& defaults, Session session, QObject* parent)
    : QObject(parent),
      log_("com.morvane.veltrano", "ViewModel"),
      platform_(std::move(platform)),
      voice_(std::move(voice)),
      clock_(std::move(clock)),
      defaults_(defaults),
      session_(std::move(session)),
      poster_(std::make_shared<MainThreadPoster>(this)) {}

GroupsModel::~GroupsModel() {
    // The speaker handlers capture this object and are raised on service queues, so the poster
    // that carries them to the main thread is closed before anything else is taken down.
    poster_->close();
    if (sfuRefreshTimer_) sfuRefreshTimer_->cancel();
    if (sfuMembersTimer_) sfuMembersTimer_->cancel();
    // The voice service is shared and can outlive this model, so it must not keep handlers that
    // point here.
    voice_->setSpeakerJoinedHandler(nullptr);
    voice_->setSpeakerLeftHandler(nullptr);
}

void GroupsModel::setLoadingGroupDetail(bool loading) {
    assignAndNotify(this, isLoadingGroupDetail_, loading, &GroupsModel::isLoadingGroupDetailChanged);
}

void GroupsModel::clearGroups() {
    // An empty list stays silent, so clearing twice signals once.
    if (groups_.isEmpty()) return;
    groups_.clear();
    emit groupsChanged();
}

// ---- the screens' forms

QVariantMap GroupsModel::groupValue(const PttGroup& group) {
    QVariantMap map{{QStringLiteral("id"), static_cast<qlonglong>(group.id)},
                    {QStringLiteral("name"), group.name},
                    {QStringLiteral("type"), static_cast<qlonglong>(group.type)},
                    {QStringLiteral("memberCount"), static_cast<qlonglong>(group.memberCount)},
                    {QStringLiteral("onlineCount"), static_cast<qlonglong>(group.onlineCount)},
                    {QStringLiteral("isDefault"), group.isDefault}};
    // The key is left out when there is no description, which lets groupFromValue tell an absent
    // description from an empty one.
    if (group.description) map.insert(QStringLiteral("description"), *group.description);
    return map;
}

QVariant GroupsModel::currentGroupValue() const {
    return currentGroup_ ? QVariant(groupValue(*currentGroup_)) : QVariant();
}

QVariantList GroupsModel::groupList() const {
    QVariantList list;
    list.reserve(groups_.size());
    for (const PttGroup& group : groups_) list.push_back(groupValue(group));
    return list;
}

// Turns a screen's map back into a group. The id decides: a loaded record comes first, then the
// current group, and the map's other fields count only when neither has that id. Stale names or
// counts held by a screen therefore do not replace known ones. Without a usable id there is no
// group.
std::optional<PttGroup> GroupsModel::groupFromValue(const QVariant& value) const {
    const QVariantMap map = value.toMap();
    // Numbers from the screens may arrive as doubles; only whole ones count.
    const auto integer = [&map](const QString& key) -> std::optional<int64_t> {
        const QVariant v = map.value(key);
        bool ok = false;
        const double d = v.toDouble(&ok);
        // 12.0 passes as 12, while 12.5 and the text "12" are refused. NaN fails the comparison
        // with its own floor, and infinity fails the limit. The limit of 9.0e15 lies just under
        // 2^53 (about 9.007e15), up to which a double holds each whole number exactly, so the cast
        // loses nothing.
        if (!ok || v.typeId() == QMetaType::QString || d != std::floor(d) || std::abs(d) > 9.0e15) return std::nullopt;
        return static_cast<int64_t>(d);
    };
    const std::optional<int64_t> id = integer(QStringLiteral("id"));
    if (!id) return std::nullopt;
    if (std::optional<PttGroup> loaded = groupById(*id)) return loaded;
    if (currentGroup_ && currentGroup_->id == *id) return currentGroup_;
    std::optional<QString> description;
    if (map.contains(QStringLiteral("description"))) description = map.value(QStringLiteral("description")).toString();
    // A type that is missing or not a whole number becomes 0, whereas a bad id has already ended
    // the call.
    return PttGroup::make(*id, map.value(QStringLiteral("name")).toString(), integer(QStringLiteral("type")).value_or(0),
                          description);
}

std::optional<PttGroup> GroupsModel::groupById(const QList<PttGroup>& groups, int64_t id) {
    for (const PttGroup& group : groups) {
        if (group.id == id) return group;
    }
    return std::nullopt;
}

void GroupsModel::setCurrentGroup(std::optional<PttGroup> group) {
    // Decided before the assignment, since afterwards the old group can no longer be asked.
    const bool leavingDmr = isInDmrRoom() && !isDmrRoom(group);
    // Leaving the DMR room by any path hands the engine back first, so the
    // voice link's playback is never left suspended.
    if (leavingDmr) session_.leaveDmrRoom();
    assignCurrentGroup(std::move(group));
}

void GroupsModel::assignCurrentGroup(std::optional<PttGroup> group) {
    // A moved-from optional still counts as holding a value, so the member is overwritten on the
    // next line before anything reads it.
    std::optional<PttGroup> previous = std::move(currentGroup_);
    currentGroup_ = std::move(group);
    // The session re-stamps its per-group lists first, so a screen that
    // follows the group finds them already filtered for it.
    session_.groupIdChanged(currentGroup_ ? std::optional<int64_t>(currentGroup_->id) : std::nullopt);
    emit currentGroupChanged();
    // The observer runs last, after the screens were told, and gets the old group because its
    // decisions rest on what changed between the two.
    groupObserver(previous);
}

void GroupsModel::groupObserver(const std::optional<PttGroup>& previous) {
    const std::optional<PttGroup>& now = currentGroup_;
    // Going into or out of the DMR room ends here: conference mode, codec and group type are left
    // as they are, and groupEntered is not called.
    if (isDmrRoom(now) || isDmrRoom(previous)) return;

    VoiceService& voice = *voice_;
    const bool conference = isConferenceGroup(now);
    // Sent only when the mode flips, so moving from one conference to another does not set it
    // again.
    if (conference != isConferenceGroup(previous)) voice.setConferenceMode(conference);
    // The conference's codec goes to the service before its type does.
    if (conference && session_.txCodec() == AudioCodec::opus) session_.assignTxCodec(AudioCodec::g711);

    // Having no group is reported to the service as type 0.
    const int64_t type = now ? now->type : 0;
    voice.setCurrentGroupType(type);
    if (type == PttGroup::kFullDuplexSFUType) {
        if (session_.txCodec() != AudioCodec::opus) session_.assignTxCodec(AudioCodec::opus);
        // This runs on each assignment of a full-duplex group, even the same one again, and the
        // start first stops the earlier refresh, so timers do not pile up.
        startSFURefresh();
    } else if (previous && previous->isFullDuplexSFU()) {
        stopSFURefresh();
    }

    // Entering means a different id: 12 to 15 calls it, as does no group to 12, but 12 to 12 with
    // fresh data or a change to no group does not.
    if (now && (!previous || previous->id != now->id)) session_.groupEntered();
}

void GroupsModel::setCurrentGroupDetail(std::optional<GroupDetail> detail) {
    // Setting an equal detail ends here, so neither the signal nor the count update is repeated.
    if (currentGroupDetail_ == detail) return;
    currentGroupDetail_ = std::move(detail);
    emit currentGroupDetailChanged();
    if (currentGroupDetail_) applyOnlineCount(currentGroupDetail_->groupId, currentGroupDetail_->onlineCount());
}

// One count per group for every screen (header chip, cards, room picker,
// Live Activity): the group records. A loaded device list is the closer
// reading, so it overrides the platform's number for its group.
void GroupsModel::applyOnlineCount(int64_t groupId, int64_t count) {
    bool listChanged = false;
    for (PttGroup& g : groups_) {
        if (g.id == groupId && g.onlineCount != count) {
            g.onlineCount = count;
            listChanged = true;
        }
    }
    if (listChanged) emit groupsChanged();
    // The current group is a copy, not a reference into the list, so its count has to be changed
    // and signalled separately. Each signal is sent only if its own copy changed.
    if (currentGroup_ && currentGroup_->id == groupId && currentGroup_->onlineCount != count) {
        currentGroup_->onlineCount = count;
        emit currentGroupChanged();
    }
}

// Carries the counts of a freshly loaded list into the current group's copy. Only the two counts
// move; name and type stay as they were at the join. A current group missing from the list is left
// untouched.
void GroupsModel::syncCurrentGroupCounts() {
    if (!currentGroup_) return;
    for (const PttGroup& g : groups_) {
        if (g.id != currentGroup_->id) continue;
        if (g.onlineCount != currentGroup_->onlineCount || g.memberCount != currentGroup_->memberCount) {
            currentGroup_->onlineCount = g.onlineCount;
            currentGroup_->memberCount = g.memberCount;
            emit currentGroupChanged();
        }
        return;
    }
}

// ---- the room refresh

void GroupsModel::startSFURefresh() {
    // Stopping first clears the old timers, handlers and tiles and also raises the run number.
    // From 4 it goes to 5 here and to 6 on the next line, so an answer still on its way for run 4
    // no longer matches.
    stopSFURefresh();
    const uint64_t run = ++sfuRun_;
    auto poster = poster_;
    // Raised on service queues: only a hop to the main thread.
    voice_->setSpeakerJoinedHandler([poster, this](const RoomSpeakerSession&) {
        poster->post([this] { refreshActiveSpeakers(); });
    });
    voice_->setSpeakerLeftHandler([poster, this](const std::string&, int64_t) {
        poster->post([this] { refreshActiveSpeakers(); });
    });
    sfuRefreshTimer_ = clock_->repeating(speakerRefreshInterval, this, [this] { refreshActiveSpeakers(); });
    // The first fetch starts right away, as the repeating timer fires only after a full interval.
    QCoro::Task<void> first = fetchSFURoomMembers();
    Q_UNUSED(first);
    sfuMembersTimer_ = clock_->repeating(roomMembersInterval, this, [this, run] {
        // A tick that belongs to an earlier run does nothing.
        if (run != sfuRun_) return;
        QCoro::Task<void> fetch = fetchSFURoomMembers();
        Q_UNUSED(fetch);
    });
    log_.info("[SFU] refresh started");
}

void GroupsModel::stopSFURefresh() {
    // Raised even when nothing is running, which makes fetches already under way drop their
    // answers.
    ++sfuRun_;
    if (sfuRefreshTimer_) {
        sfuRefreshTimer_->cancel();
        sfuRefreshTimer_.reset();
    }
    if (sfuMembersTimer_) {
        sfuMembersTimer_->cancel();
        sfuMembersTimer_.reset();
    }
    voice_->setSpeakerJoinedHandler(nullptr);
    voice_->setSpeakerLeftHandler(nullptr);
    // Signals go out only for lists that held something, so stopping an idle refresh does not
    // disturb the screens.
    if (!activeSpeakers_.empty()) {
        activeSpeakers_.clear();
        emit activeSpeakersChanged();
    }
    if (!sfuRoomMembers_.isEmpty()) {
        sfuRoomMembers_.clear();
        emit sfuRoomMembersChanged();
    }
    speakerKeysByTile_.clear();
    log_.info("[SFU] refresh stopped");
}

// Builds the tiles in two passes: first the room's members in their order, each with the level and
// mute of its voice session if it has one, then the sessions that match no member. Both sides are
// matched by upper-cased key. The voice service is asked afresh each time, so timers, speaker
// events and mute changes can all call this in any order.
void GroupsModel::refreshActiveSpeakers() {
    struct Entry {
        float level = 0;
        bool muted = false;
    };
    const std::vector<RoomSpeakerSession> sessions = voice_->snapshotActiveSpeakers();
    std::unordered_map<std::string, Entry> byKey;
    QHash<QString, std::string> keys;
    for (const RoomSpeakerSession& s : sessions) {
        const QString upper = peerTextFromUtf8(s.key).toUpper();
        byKey[upper.toStdString()] = Entry{s.audioLevel, s.muted};
        keys.insert(upper, s.key);
    }
    // The level must be above the threshold, so one exactly at it does not count as talking, and a
    // muted speaker does not count however loud.
    const auto talking = [](const Entry& e) { return e.level > talkingThreshold && !e.muted; };
    // A member muted by the user stays muted between its turns, when it has
    // no session (the voice service keeps the mute by key in the room).
    QSet<QString> mutedIds;
    for (const std::string& key : voice_->mutedSpeakerKeys()) mutedIds.insert(peerTextFromUtf8(key).toUpper());

    std::vector<SpeakerInfo> tiles;
    QSet<QString> memberIds;
    for (const PttDevice& member : sfuRoomMembers_) {
        const QString id = stationKey(member.callsign, member.ssid);
        memberIds.insert(id);
        // Without a session the level is 0 and the mute comes from the kept keys; a session found
        // on the next line replaces both values.
        Entry e{0, mutedIds.contains(id)};
        if (auto it = byKey.find(id.toStdString()); it != byKey.end()) e = it->second;
        tiles.push_back(SpeakerInfo{id, member.callsign, member.ssid, e.level, e.muted, talking(e)});
    }
    const QString own = stationKey(session_.callSign(), session_.ssid());
    for (const RoomSpeakerSession& s : sessions) {
        const QString id = peerTextFromUtf8(s.key).toUpper();
        // Skips those already shown as members, and the user's own station, which the member list
        // leaves out as well.
        if (memberIds.contains(id) || id == own) continue;
        const Entry e{s.audioLevel, s.muted};
        tiles.push_back(SpeakerInfo{id, peerTextFromUtf8(s.callsign), s.ssid, e.level, e.muted, talking(e)});
    }
    // Stored before the comparison below, because the keys as received can change while the tiles
    // look the same, and muting needs the current ones.
    speakerKeysByTile_ = std::move(keys);
    if (tiles == activeSpeakers_) return;
    activeSpeakers_ = std::move(tiles);
    emit activeSpeakersChanged();
}

// Loads the room's online members other than the user's own station, then rebuilds the tiles. A
// failure is only logged and the members known so far stay.
QCoro::Task<void> GroupsModel::fetchSFURoomMembers() {
    if (!currentGroup_ || !currentGroup_->isFullDuplexSFU()) co_return;
    QPointer<GroupsModel> self(this);
    // The run number and group id are taken before the wait, since both can change while the
    // platform answers.
    const uint64_t run = sfuRun_;
    auto platform = platform_;
    const int64_t groupId = currentGroup_->id;
    GroupDetail detail;
    try {
        detail = co_await platform->getGroupDetail(groupId);
    } catch (const std::exception& e) {
        if (self) log_.error("[SFU] fetch room members failed: " + describe(e));
        co_return;
    }
    // An answer for a room that was left (or a refresh since restarted) is
    // dropped.
    if (!self || run != sfuRun_) co_return;
    const QString own = stationKey(session_.callSign(), session_.ssid());
    QList<PttDevice> kept;
    for (const PttDevice& d : detail.devices) {
        if (d.isOnline && stationKey(d.callsign, d.ssid) != own) kept.append(d);
    }
    bool same = kept.size() == sfuRoomMembers_.size();
    // Compared position by position, so the same members in another order count as a change.
    for (qsizetype i = 0; same && i < kept.size(); ++i) {
        same = kept[i].id == sfuRoomMembers_[i].id && kept[i].isOnline == sfuRoomMembers_[i].isOnline;
    }
    if (!same) {
        sfuRoomMembers_ = std::move(kept);
        emit sfuRoomMembersChanged();
    }
    // Runs even when the members are the same, as levels and mutes may have moved meanwhile.
    refreshActiveSpeakers();
}

void GroupsModel::toggleSpeakerMute(const QString& speakerKey) {
    // Tiles carry the upper-cased key; the service knows the key as received.
    const auto it = speakerKeysByTile_.constFind(speakerKey.toUpper());
    // The map holds only stations that had a session at the last refresh. For others, such as a
    // silent member, the key goes to the service as it was given.
    voice_->toggleSpeakerMute(it != speakerKeysByTile_.constEnd() ? *it : speakerKey.toStdString());
    refreshActiveSpeakers();
}

// ---- platform operations

QCoro::Task<void> GroupsModel::joinGroup(PttGroup group) {
    const QString callSign = session_.callSign();
    // Thrown before any request is made. As this is a coroutine, the caller meets the exception
    // when awaiting the task, not at the call itself.
    if (callSign.isEmpty()) throw PTTViewModelError(PTTViewModelError::Kind::notLoggedIn);
    QPointer<GroupsModel> self(this);
    auto platform = platform_;
    const bool joined = co_await platform->joinGroup(group.id, callSign, session_.ssid());
    // Checked before the result, so a model destroyed during the wait ends quietly, without even
    // the join error.
    if (!self) co_return;
    if (!joined) throw PTTViewModelError(PTTViewModelError::Kind::joinGroupFailed);
    // Reached only after the platform agreed. A refused or failed join leaves the current group
    // and the stored id and name as they were.
    setCurrentGroup(group);
    defaults_.set(stored::currentGroupId, static_cast<qlonglong>(group.id));
    defaults_.set(stored::currentGroupName, group.name);
}

// Failures derived from std::exception go to the session and not to the caller, so methods that
// reload after a change can await this without losing their own result.
QCoro::Task<void> GroupsModel::loadGroups() {
    QPointer<GroupsModel> self(this);
    auto platform = platform_;
    try {
        QList<PttGroup> loaded = co_await platform->getGroups();
        if (!self) co_return;
        // The loaded detail's count is put in before the comparison. If the platform says 5 and
        // the device list counts 3, the new record gets 3, equals the old one and causes no
        // signal; otherwise the number would flicker between 5 and 3 on each load.
        if (currentGroupDetail_) {
            for (PttGroup& g : loaded) {
                if (g.id == currentGroupDetail_->groupId) g.onlineCount = currentGroupDetail_->onlineCount();
            }
        }
        if (loaded != groups_) {
            groups_ = std::move(loaded);
            emit groupsChanged();
        }
        // Needed even when the list did not change, because the current group may have been set
        // from an older copy.
        syncCurrentGroupCounts();
    } catch (const std::exception& e) {
        if (self) session_.groupsFailed(e);
    }
}

QCoro::Task<GroupDetail> GroupsModel::getGroupDetail(int64_t groupId) {
    QPointer<GroupsModel> self(this);
    auto platform = platform_;
    setLoadingGroupDetail(true);
    GroupDetail detail;
    try {
        detail = co_await platform->getGroupDetail(groupId);
    } catch (...) {
        // The flag is cleared for any exception type before it is passed on; otherwise the screens
        // would stay in their loading state.
        if (self) setLoadingGroupDetail(false);
        throw;
    }
    if (self) {
        currentGroupDetail_ = detail;
        emit currentGroupDetailChanged();
        applyOnlineCount(detail.groupId, detail.onlineCount());
        // Cleared last, so the new detail and its count are in place when the loading state ends.
        setLoadingGroupDetail(false);
    }
    // The answer lives in the coroutine's frame, so the caller gets it even if the model went away
    // during the wait.
    co_return detail;
}

QCoro::Task<void> GroupsModel::refreshGroupDetail() {
    QPointer<GroupsModel> self(this);
    // The device's group is synchronised first and the current group is read only after that wait,
    // since it may have changed or gone by then.
    co_await session_.syncDeviceGroup();
    if (!self) co_return;
    if (!currentGroup_) co_return;
    try {
        co_await getGroupDetail(currentGroup_->id);
    } catch (const std::exception& e) {
        if (self) log_.error("刷新群组详情失败: " + describe(e));
    }
}

QCoro::Task<int64_t> GroupsModel::createGroup(QString name, int64_t type, std::optional<QString> note) {
    QPointer<GroupsModel> self(this);
    auto platform = platform_;
    const int64_t id = co_await platform->createGroup(std::move(name), type, std::move(note));
    // The new id is returned even if this reload fails, as loadGroups handles that error itself.
    if (self) co_await loadGroups();
    co_return id;
}

QCoro::Task<void> GroupsModel::updateGroup(PttGroup group, std::optional<QString> name, std::optional<int64_t> type,
                                            std::optional<QString> note) {
    QPointer<GroupsModel> self(this);
    auto platform = platform_;
    // If the platform call throws, the reload is skipped and the error reaches the caller.
    // deleteGroup works the same way.
    co_await platform->updateGroup(std::move(group), std::move(name), type, std::move(note));
    if (self) co_await loadGroups();
}

QCoro::Task<void> GroupsModel::deleteGroup(int64_t id) {
    QPointer<GroupsModel> self(this);
    auto platform = platform_;
    co_await platform->deleteGroup(id);
    if (self) co_await loadGroups();
}

QCoro::Task<QList<PttDevice>> GroupsModel::getMyDevices() {
    // The local copy keeps the client alive through the wait even if this model is destroyed. The
    // device calls below do the same and touch no member after their wait, so they need no guarded
    // pointer.
    auto platform = platform_;
    co_return co_await platform->getMyDevices();
}

QCoro::Task<bool> GroupsModel::setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute) {
    auto platform = platform_;
    co_return co_await platform->setDeviceMuteReceive(std::move(callsign), ssid, mute);
}

QCoro::Task<bool> GroupsModel::setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute) {
    auto platform = platform_;
    co_return co_await platform->setDeviceMuteTransmit(std::move(callsign), ssid, mute);
}

QCoro::Task<bool> GroupsModel::changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId) {
    auto platform = platform_;
    co_return co_await platform->changeDeviceGroup(std::move(callsign), ssid, newGroupId);
}

// Callers get completion or an exception here; changeDeviceGroup is the one that hands back the
// platform's yes or no.
QCoro::Task<void> GroupsModel::moveDeviceToGroup(PttDevice device, int64_t targetGroupId) {
    auto platform = platform_;
    co_await platform->changeDeviceGroup(device.callsign, device.ssid, targetGroupId);
}

QCoro::Task<bool> GroupsModel::updateDevice(PttDevice device, DeviceUpdate update) {
    auto platform = platform_;
    // Fields left unset are passed on unset instead of being filled from the device here.
    co_return co_await platform->updateDevice(std::move(device), std::move(update.name), update.groupId, update.status,
                                              update.devModel, update.rfType, update.priority, std::move(update.dmrid));
}

QCoro::Task<bool> GroupsModel::deleteDevice(PttDevice device) {
    auto platform = platform_;
    co_return co_await platform->deleteDevice(std::move(device));
}

QCoro::Task<QString> GroupsModel::sendATCommand(PttDevice device, QString command) {
    auto platform = platform_;
    co_return co_await platform->sendATCommand(device.callsign, device.ssid, std::move(command));
}

}  // namespace ptt
