#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"

#include <exception>
#include <string>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/Log.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/MultiSpeaker/SpeakerRoom.h"
#include "Veltrano/Seams/AppClock.h"

namespace ptt::multispeaker {

namespace {
const Logger& log() {
    static const Logger& logger = *new Logger{"com.morvane.veltrano", "MultiSpeaker"};
    return logger;
}

QVariantMap groupEntry(const PttGroup& g) {
    return {{QStringLiteral("id"), QVariant::fromValue<qint64>(g.id)},
            {QStringLiteral("name"), g.name},
            {QStringLiteral("type"), QVariant::fromValue<qint64>(g.type)},
            {QStringLiteral("memberCount"), QVariant::fromValue<qint64>(g.memberCount)},
            {QStringLiteral("onlineCount"), QVariant::fromValue<qint64>(g.onlineCount)}};
}
}  // namespace

MultiSpeakerRoomModel::MultiSpeakerRoomModel(SpeakerRoom& room, std::shared_ptr<AppClock> clock, QObject* parent)
    : QObject(parent), room_(room), clock_(std::move(clock)), tiles_(new SpeakerTileList(this)) {
    joinTime_ = clock_->now();
    room_.setOnSpeakersChanged([this] { readSpeakers(); });
    room_.setOnRoomChanged([this] { readRoom(); });
    readRoom();
    readSpeakers();
}

MultiSpeakerRoomModel::~MultiSpeakerRoomModel() {
    stopClock();
    room_.setOnSpeakersChanged(nullptr);
    room_.setOnRoomChanged(nullptr);
}

QVariant MultiSpeakerRoomModel::currentGroupId() const {
    return header_.currentGroupId ? QVariant::fromValue<qint64>(*header_.currentGroupId) : QVariant();
}

QVariant MultiSpeakerRoomModel::latency() const { return latency_ ? QVariant(*latency_) : QVariant(); }

QString MultiSpeakerRoomModel::speaker() const { return shownStationKey(speaker_.value_or(QString())); }

QString MultiSpeakerRoomModel::myCallsign() const { return shownStationKey(myCallsign_); }

bool MultiSpeakerRoomModel::isSessionClockRunning() const { return sessionTimer_ && sessionTimer_->isActive(); }

void MultiSpeakerRoomModel::readSpeakers() {
    const bool wasEmpty = isEmpty();
    tiles_->setSpeakers(room_.activeSpeakers());
    if (isEmpty() != wasEmpty) emit isEmptyChanged();
    // The online count follows the tiles.
    updateHeader();
}

void MultiSpeakerRoomModel::updateHeader() {
    const RoomHeader header = roomHeader(room_.currentGroup(), tiles_->speakers().size());
    if (header == header_) return;
    header_ = header;
    emit headerChanged();
}

void MultiSpeakerRoomModel::readRoom() {
    updateHeader();
    QList<PttGroup> groups = room_.groups();
    bool sameGroups = groups.size() == groupRecords_.size();
    for (qsizetype i = 0; sameGroups && i < groups.size(); ++i) {
        const PttGroup &a = groups[i], &b = groupRecords_[i];
        sameGroups = a.id == b.id && a.name == b.name && a.type == b.type && a.memberCount == b.memberCount &&
                     a.onlineCount == b.onlineCount;
    }
    if (!sameGroups) {
        groupRecords_ = std::move(groups);
        groups_.clear();
        for (const PttGroup& g : groupRecords_) groups_.append(groupEntry(g));
        emit groupsChanged();
    }
    const std::optional<int> latency = room_.latency();
    if (latency != latency_) {
        latency_ = latency;
        emit latencyChanged();
    }
    std::optional<QString> speaker = room_.currentSpeaker();
    const bool talking = room_.isTalking();
    QString own = room_.ownStation();
    if (speaker != speaker_ || talking != isTalking_ || own != myCallsign_) {
        speaker_ = std::move(speaker);
        isTalking_ = talking;
        myCallsign_ = std::move(own);
        emit speakerPanelChanged();
    }
    if (QString notice = room_.notice(); notice != notice_) {
        notice_ = std::move(notice);
        emit noticeChanged();
    }
}

void MultiSpeakerRoomModel::appear() {
    joinTime_ = clock_->now();
    stopClock();
    sessionTimer_ = clock_->repeating(kSessionTick, this, [this] { tick(); });
}

void MultiSpeakerRoomModel::disappear() { stopClock(); }

void MultiSpeakerRoomModel::dismissNotice() { room_.dismissNotice(); }

void MultiSpeakerRoomModel::stopClock() {
    if (!sessionTimer_) return;
    sessionTimer_->cancel();
    sessionTimer_.reset();
}

void MultiSpeakerRoomModel::tick() {
    const int seconds = sessionSeconds(joinTime_, clock_->now());
    if (seconds == sessionDuration_) return;
    sessionDuration_ = seconds;
    emit sessionDurationChanged();
}

void MultiSpeakerRoomModel::toggleMute(const QString& speakerId) {
    if (speakerId.isEmpty()) return;
    room_.toggleSpeakerMute(speakerId);
}

void MultiSpeakerRoomModel::switchRoom(qint64 groupId) {
    if (switching_) return;
    if (header_.currentGroupId && *header_.currentGroupId == groupId) return;
    const std::optional<PttGroup> picked = GroupsModel::groupById(groupRecords_, groupId);
    if (!picked) return;
    QCoro::Task<void> task = runSwitch(*picked);
    Q_UNUSED(task);
}

QCoro::Task<void> MultiSpeakerRoomModel::runSwitch(PttGroup group) {
    QPointer<MultiSpeakerRoomModel> self(this);
    switching_ = true;
    emit isSwitchingRoomChanged();
    QString error;
    bool joined = false;
    try {
        co_await room_.joinGroup(group);
        joined = true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        log().info(std::string("room switch failed: ") + e.what());
    }
    if (!self) co_return;
    if (joined) {
        co_await room_.refreshGroupDetail();
        if (!self) co_return;
    }
    switching_ = false;
    emit isSwitchingRoomChanged();
    emit roomSwitchFinished(joined, error);
}

}  // namespace ptt::multispeaker
