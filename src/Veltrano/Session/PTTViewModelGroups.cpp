// The view model's groups, the multi-speaker room's lists and the device
// operations of the group screens.

#include <QPointer>

#include <cmath>
#include <unordered_map>

#include "PTTInfra/Services/PttApiError.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Settings/StoredKeys.h"

namespace ptt {

namespace {

bool isConferenceGroup(const std::optional<PttGroup>& g) {
    return g && g->isConferenceMode();
}

std::string describe(const std::exception& e) {
    return e.what();
}

}  // namespace

// ---- the screens' forms

QVariantMap PTTViewModel::groupValue(const PttGroup& group) {
    QVariantMap map{{QStringLiteral("id"), static_cast<qlonglong>(group.id)},
                    {QStringLiteral("name"), group.name},
                    {QStringLiteral("type"), static_cast<qlonglong>(group.type)},
                    {QStringLiteral("memberCount"), static_cast<qlonglong>(group.memberCount)},
                    {QStringLiteral("onlineCount"), static_cast<qlonglong>(group.onlineCount)},
                    {QStringLiteral("isDefault"), group.isDefault}};
    if (group.description) map.insert(QStringLiteral("description"), *group.description);
    return map;
}

QVariant PTTViewModel::currentGroupValue() const {
    return currentGroup_ ? QVariant(groupValue(*currentGroup_)) : QVariant();
}

QVariantList PTTViewModel::groupList() const {
    QVariantList list;
    list.reserve(groups_.size());
    for (const PttGroup& group : groups_) list.push_back(groupValue(group));
    return list;
}

std::optional<PttGroup> PTTViewModel::groupFromValue(const QVariant& value) const {
    const QVariantMap map = value.toMap();
    // Numbers from the screens may arrive as doubles; only whole ones count.
    const auto integer = [&map](const QString& key) -> std::optional<int64_t> {
        const QVariant v = map.value(key);
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok || v.typeId() == QMetaType::QString || d != std::floor(d) || std::abs(d) > 9.0e15) return std::nullopt;
        return static_cast<int64_t>(d);
    };
    const std::optional<int64_t> id = integer(QStringLiteral("id"));
    if (!id) return std::nullopt;
    for (const PttGroup& group : groups_) {
        if (group.id == *id) return group;
    }
    if (currentGroup_ && currentGroup_->id == *id) return currentGroup_;
    std::optional<QString> description;
    if (map.contains(QStringLiteral("description"))) description = map.value(QStringLiteral("description")).toString();
    return PttGroup::make(*id, map.value(QStringLiteral("name")).toString(), integer(QStringLiteral("type")).value_or(0),
                          description);
}

void PTTViewModel::setCurrentGroup(std::optional<PttGroup> group) {
    const bool leavingDmr = isInKZVDMRMode() && !(group && group->id == kKZVDMRRoomID);
    // Leaving the DMR room by any path hands the engine back first, so the
    // voice link's playback is never left suspended.
    if (leavingDmr) leaveKZVDMR();
    assignCurrentGroup(std::move(group));
}

void PTTViewModel::assignCurrentGroup(std::optional<PttGroup> group) {
    std::optional<PttGroup> previous = std::move(currentGroup_);
    currentGroup_ = std::move(group);
    const std::optional<int64_t> id = currentGroup_ ? std::optional<int64_t>(currentGroup_->id) : std::nullopt;
    if (id == currentGroupId()) {
        emit currentGroupChanged();
    } else {
        setCurrentGroupId(id);
    }
    groupObserver(previous);
}

void PTTViewModel::groupObserver(const std::optional<PttGroup>& previous) {
    const std::optional<PttGroup>& now = currentGroup_;
    if ((now && now->id == kKZVDMRRoomID) || (previous && previous->id == kKZVDMRRoomID)) return;

    VoiceService& voice = *services_.voice;
    const bool conference = isConferenceGroup(now);
    if (conference != isConferenceGroup(previous)) voice.setConferenceMode(conference);
    // The conference's codec goes to the service before its type does.
    if (conference && txCodec_ == AudioCodec::opus) assignTxCodec(AudioCodec::g711);

    const int64_t type = now ? now->type : 0;
    voice.setCurrentGroupType(type);
    if (type == PttGroup::kFullDuplexSFUType) {
        if (txCodec_ != AudioCodec::opus) assignTxCodec(AudioCodec::opus);
        startSFURefresh();
    } else if (previous && previous->isFullDuplexSFU()) {
        stopSFURefresh();
    }

    // The running activity is replaced by one for the new group; without
    // one (the user refused them, or it was ended) none is started here.
    const bool activityRuns = services_.liveActivity && services_.liveActivity->hasCurrentActivity();
    if (isConnected_ && now && (!previous || previous->id != now->id) && activityRuns) startLiveActivity();
}

void PTTViewModel::clearCurrentGroupDetail() { setCurrentGroupDetail(std::nullopt); }

void PTTViewModel::setCurrentGroupDetail(std::optional<GroupDetail> detail) {
    if (currentGroupDetail_ == detail) return;
    currentGroupDetail_ = std::move(detail);
    emit currentGroupDetailChanged();
    if (currentGroupDetail_) applyOnlineCount(currentGroupDetail_->groupId, currentGroupDetail_->onlineCount());
}

// One count per group for every screen (header chip, cards, room picker,
// Live Activity): the group records. A loaded device list is the closer
// reading, so it overrides the platform's number for its group.
void PTTViewModel::applyOnlineCount(int64_t groupId, int64_t count) {
    bool listChanged = false;
    for (PttGroup& g : groups_) {
        if (g.id == groupId && g.onlineCount != count) {
            g.onlineCount = count;
            listChanged = true;
        }
    }
    if (listChanged) emit groupsChanged();
    if (currentGroup_ && currentGroup_->id == groupId && currentGroup_->onlineCount != count) {
        currentGroup_->onlineCount = count;
        emit currentGroupChanged();
    }
}

void PTTViewModel::syncCurrentGroupCounts() {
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

void PTTViewModel::startSFURefresh() {
    stopSFURefresh();
    const uint64_t run = ++sfuRun_;
    auto poster = poster_;
    // Raised on service queues: only a hop to the main thread.
    services_.voice->setSpeakerJoinedHandler([poster, this](const RoomSpeakerSession&) {
        poster->post([this] { refreshActiveSpeakers(); });
    });
    services_.voice->setSpeakerLeftHandler([poster, this](const std::string&, int64_t) {
        poster->post([this] { refreshActiveSpeakers(); });
    });
    sfuRefreshTimer_ = services_.clock->repeating(speakerRefreshInterval, this, [this] { refreshActiveSpeakers(); });
    QCoro::Task<void> first = fetchSFURoomMembers();
    Q_UNUSED(first);
    sfuMembersTimer_ = services_.clock->repeating(roomMembersInterval, this, [this, run] {
        if (run != sfuRun_) return;
        QCoro::Task<void> fetch = fetchSFURoomMembers();
        Q_UNUSED(fetch);
    });
    log_.info("[SFU] refresh started");
}

void PTTViewModel::stopSFURefresh() {
    ++sfuRun_;
    if (sfuRefreshTimer_) {
        sfuRefreshTimer_->cancel();
        sfuRefreshTimer_.reset();
    }
    if (sfuMembersTimer_) {
        sfuMembersTimer_->cancel();
        sfuMembersTimer_.reset();
    }
    services_.voice->setSpeakerJoinedHandler(nullptr);
    services_.voice->setSpeakerLeftHandler(nullptr);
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

void PTTViewModel::refreshActiveSpeakers() {
    struct Entry {
        float level = 0;
        bool muted = false;
    };
    const std::vector<RoomSpeakerSession> sessions = services_.voice->snapshotActiveSpeakers();
    std::unordered_map<std::string, Entry> byKey;
    QHash<QString, std::string> keys;
    for (const RoomSpeakerSession& s : sessions) {
        const QString upper = QString::fromStdString(s.key).toUpper();
        byKey[upper.toStdString()] = Entry{s.audioLevel, s.muted};
        keys.insert(upper, s.key);
    }
    const auto talking = [](const Entry& e) { return e.level > talkingThreshold && !e.muted; };

    std::vector<SpeakerInfo> tiles;
    QSet<QString> memberIds;
    for (const PttDevice& member : sfuRoomMembers_) {
        const QString id = stationKey(member.callsign, member.ssid);
        memberIds.insert(id);
        Entry e;
        if (auto it = byKey.find(id.toStdString()); it != byKey.end()) e = it->second;
        tiles.push_back(SpeakerInfo{id, member.callsign, member.ssid, e.level, e.muted, talking(e)});
    }
    const QString own = stationKey(callSign_, ssid_);
    for (const RoomSpeakerSession& s : sessions) {
        const QString id = QString::fromStdString(s.key).toUpper();
        if (memberIds.contains(id) || id == own) continue;
        const Entry e{s.audioLevel, s.muted};
        tiles.push_back(SpeakerInfo{id, QString::fromStdString(s.callsign), s.ssid, e.level, e.muted, talking(e)});
    }
    speakerKeysByTile_ = std::move(keys);
    if (tiles == activeSpeakers_) return;
    activeSpeakers_ = std::move(tiles);
    emit activeSpeakersChanged();
}

QCoro::Task<void> PTTViewModel::fetchSFURoomMembers() {
    if (!currentGroup_ || !currentGroup_->isFullDuplexSFU()) co_return;
    QPointer<PTTViewModel> self(this);
    const uint64_t run = sfuRun_;
    auto platform = services_.platform;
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
    const QString own = stationKey(callSign_, ssid_);
    QList<PttDevice> kept;
    for (const PttDevice& d : detail.devices) {
        if (d.isOnline && stationKey(d.callsign, d.ssid) != own) kept.append(d);
    }
    bool same = kept.size() == sfuRoomMembers_.size();
    for (qsizetype i = 0; same && i < kept.size(); ++i) {
        same = kept[i].id == sfuRoomMembers_[i].id && kept[i].isOnline == sfuRoomMembers_[i].isOnline;
    }
    if (!same) {
        sfuRoomMembers_ = std::move(kept);
        emit sfuRoomMembersChanged();
    }
    refreshActiveSpeakers();
}

void PTTViewModel::toggleSpeakerMute(const QString& speakerKey) {
    // Tiles carry the upper-cased key; the service knows the key as received.
    const auto it = speakerKeysByTile_.constFind(speakerKey.toUpper());
    services_.voice->toggleSpeakerMute(it != speakerKeysByTile_.constEnd() ? *it : speakerKey.toStdString());
    refreshActiveSpeakers();
}

// ---- platform operations

QCoro::Task<void> PTTViewModel::joinGroup(PttGroup group) {
    if (callSign_.isEmpty()) throw PTTViewModelError(PTTViewModelError::Kind::notLoggedIn);
    QPointer<PTTViewModel> self(this);
    auto platform = services_.platform;
    const bool joined = co_await platform->joinGroup(group.id, callSign_, ssid_);
    if (!self) co_return;
    if (!joined) throw PTTViewModelError(PTTViewModelError::Kind::joinGroupFailed);
    setCurrentGroup(group);
    defaults_.set(stored::currentGroupId, static_cast<qlonglong>(group.id));
    defaults_.set(stored::currentGroupName, group.name);
}

QCoro::Task<void> PTTViewModel::loadGroups() {
    QPointer<PTTViewModel> self(this);
    auto platform = services_.platform;
    try {
        QList<PttGroup> loaded = co_await platform->getGroups();
        if (!self) co_return;
        if (currentGroupDetail_) {
            for (PttGroup& g : loaded) {
                if (g.id == currentGroupDetail_->groupId) g.onlineCount = currentGroupDetail_->onlineCount();
            }
        }
        if (loaded != groups_) {
            groups_ = std::move(loaded);
            emit groupsChanged();
        }
        syncCurrentGroupCounts();
    } catch (const std::exception& e) {
        if (self) handleGroupsFailure(e);
    }
}

void PTTViewModel::handleGroupsFailure(const std::exception& error) {
    // As every expired login: the alert, and the keep-alive stopped.
    checkAndHandleTokenExpired(error);
}

QCoro::Task<GroupDetail> PTTViewModel::getGroupDetail(int64_t groupId) {
    QPointer<PTTViewModel> self(this);
    auto platform = services_.platform;
    assign(isLoadingGroupDetail_, true, &PTTViewModel::isLoadingGroupDetailChanged);
    GroupDetail detail;
    try {
        detail = co_await platform->getGroupDetail(groupId);
    } catch (...) {
        if (self) assign(isLoadingGroupDetail_, false, &PTTViewModel::isLoadingGroupDetailChanged);
        throw;
    }
    if (self) {
        currentGroupDetail_ = detail;
        emit currentGroupDetailChanged();
        applyOnlineCount(detail.groupId, detail.onlineCount());
        assign(isLoadingGroupDetail_, false, &PTTViewModel::isLoadingGroupDetailChanged);
    }
    co_return detail;
}

QCoro::Task<void> PTTViewModel::refreshGroupDetail() {
    QPointer<PTTViewModel> self(this);
    co_await fetchCurrentDeviceGroup();
    if (!self) co_return;
    if (!currentGroup_) co_return;
    try {
        co_await getGroupDetail(currentGroup_->id);
    } catch (const std::exception& e) {
        if (self) log_.error("刷新群组详情失败: " + describe(e));
    }
}

QCoro::Task<int64_t> PTTViewModel::createGroup(QString name, int64_t type, std::optional<QString> note) {
    QPointer<PTTViewModel> self(this);
    auto platform = services_.platform;
    const int64_t id = co_await platform->createGroup(std::move(name), type, std::move(note));
    if (self) co_await loadGroups();
    co_return id;
}

QCoro::Task<void> PTTViewModel::updateGroup(PttGroup group, std::optional<QString> name, std::optional<int64_t> type,
                                            std::optional<QString> note) {
    QPointer<PTTViewModel> self(this);
    auto platform = services_.platform;
    co_await platform->updateGroup(std::move(group), std::move(name), type, std::move(note));
    if (self) co_await loadGroups();
}

QCoro::Task<void> PTTViewModel::deleteGroup(int64_t id) {
    QPointer<PTTViewModel> self(this);
    auto platform = services_.platform;
    co_await platform->deleteGroup(id);
    if (self) co_await loadGroups();
}

QCoro::Task<QList<PttDevice>> PTTViewModel::getMyDevices() {
    auto platform = services_.platform;
    co_return co_await platform->getMyDevices();
}

QCoro::Task<bool> PTTViewModel::setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute) {
    auto platform = services_.platform;
    co_return co_await platform->setDeviceMuteReceive(std::move(callsign), ssid, mute);
}

QCoro::Task<bool> PTTViewModel::setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute) {
    auto platform = services_.platform;
    co_return co_await platform->setDeviceMuteTransmit(std::move(callsign), ssid, mute);
}

QCoro::Task<bool> PTTViewModel::changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId) {
    auto platform = services_.platform;
    co_return co_await platform->changeDeviceGroup(std::move(callsign), ssid, newGroupId);
}

QCoro::Task<void> PTTViewModel::moveDeviceToGroup(PttDevice device, int64_t targetGroupId) {
    auto platform = services_.platform;
    co_await platform->changeDeviceGroup(device.callsign, device.ssid, targetGroupId);
}

}  // namespace ptt
