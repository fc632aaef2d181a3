#include "Veltrano/Conference/ConferenceRoomModel.h"

#include <QCoroTask>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Conference/ConferenceRules.h"
#include "Veltrano/Conference/ConferenceScreenRules.h"
#include "Veltrano/Conference/ConferenceSession.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Groups/GroupsModel.h"

namespace ptt::conference {

namespace {

constexpr std::chrono::milliseconds kClockPeriod{1000};

}  // namespace

ConferenceRoomModel::ConferenceRoomModel(ConferenceSession& session, std::shared_ptr<ConferenceActions> actions,
                                         std::shared_ptr<AppClock> clock, QObject* parent)
    : QObject(parent),
      session_(session),
      clock_(std::move(clock)),
      comments_(this),
      topBar_(new ConferenceTopBarModel(this)),
      talkButton_(new NeonTalkButtonModel(actions, this)),
      audioPanel_(new ConferenceAudioPanelModel(actions, this)) {
    connect(&session_, &ConferenceSession::roomChanged, this, [this] {
        feedTopBar();
        emit roomChanged();
        emit membersChanged();
    });
    connect(&session_, &ConferenceSession::stationChanged, this, [this] {
        emit stationChanged();
        emit membersChanged();
    });
    connect(&session_, &ConferenceSession::floorChanged, this, [this] {
        feedTopBar();
        feedTalkButton();
        emit floorChanged();
        emit membersChanged();
    });
    connect(&session_, &ConferenceSession::levelChanged, this, &ConferenceRoomModel::feedTalkButton);
    connect(&session_, &ConferenceSession::talkClockChanged, this, &ConferenceRoomModel::feedTalkButton);
    connect(&session_, &ConferenceSession::textsChanged, this, &ConferenceRoomModel::refreshComments);
    connect(&session_, &ConferenceSession::captionChanged, this, &ConferenceRoomModel::captionChanged);
    connect(&session_, &ConferenceSession::noticeChanged, this, &ConferenceRoomModel::noticeChanged);
    // The header's own controls: leaving, and a room picked in its sheet.
    connect(topBar_, &ConferenceTopBarModel::exitRequested, this, &ConferenceRoomModel::exit);
    connect(topBar_, &ConferenceTopBarModel::switchRoom, this,
            [this](const QVariantMap& group) { switchToRoom(group.value(QStringLiteral("id"))); });
    refreshComments();
    feedTopBar();
    feedTalkButton();
}

void ConferenceRoomModel::feedTopBar() {
    topBar_->setGroupName(roomName());
    topBar_->setChannelNumber(channelTextValue());
    topBar_->setOnlineCount(onlineCount());
    topBar_->setLatency(latency());
    topBar_->setGroups(groups());
    topBar_->setCurrentGroupId(currentGroupId());
    topBar_->setSessionDuration(sessionDuration_);
}

void ConferenceRoomModel::feedTalkButton() {
    talkButton_->setTalking(session_.isTalking());
    talkButton_->setHasSpeaker(session_.currentSpeaker().has_value());
    talkButton_->setLevel(session_.level());
    talkButton_->setTalkingDuration(session_.talkingDuration());
    talkButton_->setPttMode(session_.pttMode());
}

ConferenceRoomModel::~ConferenceRoomModel() {
    if (sessionTimer_) sessionTimer_->cancel();
}

// ---- header

QString ConferenceRoomModel::roomName() const {
    const std::optional<PttGroup> group = session_.currentGroup();
    return group ? group->name : QStringLiteral("会议");
}

QString ConferenceRoomModel::title() const {
    return shownPeerName(roomName());
}

QString ConferenceRoomModel::channelTextValue() const {
    const std::optional<PttGroup> group = session_.currentGroup();
    return channelText(group ? std::optional<qint64>(group->id) : std::nullopt);
}

int ConferenceRoomModel::onlineCount() const {
    const std::optional<PttGroup> group = session_.currentGroup();
    return group ? static_cast<int>(group->onlineCount) : 0;
}

QVariant ConferenceRoomModel::currentGroupId() const {
    const std::optional<PttGroup> group = session_.currentGroup();
    return group ? QVariant(static_cast<qlonglong>(group->id)) : QVariant();
}

QVariantList ConferenceRoomModel::groups() const {
    QVariantList out;
    for (const PttGroup& g : session_.groups()) out.push_back(GroupsModel::groupValue(g));
    return out;
}

QVariant ConferenceRoomModel::latency() const {
    const std::optional<int> l = session_.latency();
    return l ? QVariant(*l) : QVariant();
}

// ---- floor

bool ConferenceRoomModel::hasSpeaker() const {
    return session_.currentSpeaker().has_value();
}

QString ConferenceRoomModel::speakerName() const {
    return shownStationKey(session_.currentSpeaker().value_or(QString()));
}

bool ConferenceRoomModel::isTalking() const {
    return session_.isTalking();
}

QString ConferenceRoomModel::myCallsign() const {
    return shownStationKey(ownKey());
}

QString ConferenceRoomModel::ownKey() const {
    return stationText(session_.callSign(), static_cast<int>(session_.ssid()));
}

QString ConferenceRoomModel::caption() const {
    return session_.caption();
}

QString ConferenceRoomModel::notice() const {
    return session_.notice();
}

void ConferenceRoomModel::dismissNotice() {
    session_.dismissNotice();
}

void ConferenceRoomModel::refreshComments() {
    comments_.setMessages(session_.groupTexts());
}

// ---- members

bool ConferenceRoomModel::hasMembers() const {
    return session_.groupDetail().has_value();
}

QVariantList ConferenceRoomModel::members() const {
    const std::optional<GroupDetail> detail = session_.groupDetail();
    if (!detail) return {};
    const std::optional<QString> speaker = session_.currentSpeaker();
    const QString me = ownKey();
    QVariantList out;
    for (const PttDevice& d : orderedOnlineMembers(detail->devices, speaker, me)) {
        const QString key = memberKey(d);
        const bool speaking = speaker && *speaker == key;
        const bool isMe = key == me;
        const MemberLook look = memberLook(speaking, isMe, d.isOnline);
        out.push_back(QVariantMap{{QStringLiteral("deviceId"), static_cast<qlonglong>(d.id)},
                                  {QStringLiteral("key"), key},
                                  {QStringLiteral("label"), shownStationKey(key)},
                                  {QStringLiteral("prefix"), shownPeerName(discPrefix(key))},
                                  {QStringLiteral("isSpeaking"), speaking},
                                  {QStringLiteral("isMe"), isMe},
                                  {QStringLiteral("color"), look.color},
                                  {QStringLiteral("borderWidth"), look.borderWidth}});
    }
    return out;
}

// ---- input

void ConferenceRoomModel::setShowInput(bool show) {
    if (showInput_ == show) return;
    showInput_ = show;
    emit inputChanged();
}

void ConferenceRoomModel::setDraftText(const QString& text) {
    if (draftText_ == text) return;
    draftText_ = text;
    emit inputChanged();
}

void ConferenceRoomModel::setInputFocused(bool focused) {
    if (inputFocused_ == focused) return;
    inputFocused_ = focused;
    emit inputChanged();
}

void ConferenceRoomModel::openInput() {
    showInput_ = true;
    inputFocused_ = true;
    emit inputChanged();
}

void ConferenceRoomModel::closeInput() {
    showInput_ = false;
    draftText_.clear();
    emit inputChanged();
}

void ConferenceRoomModel::sendComment() {
    const QString text = trimComment(draftText_);
    if (text.isEmpty()) return;
    session_.sendText(commentWireText(text));
    draftText_.clear();
    showInput_ = false;
    inputFocused_ = false;
    emit inputChanged();
}

// ---- showing, clock, switching

void ConferenceRoomModel::shown() {
    // The controls start where the voice side is; nothing is pushed.
    const AudioSettings audio = session_.audioSettings();
    audioPanel_->showFrom(audio.speakerVolume, audio.micVolume, audio.muted);
    topBar_->closeRoomPicker();
    showInput_ = false;
    draftText_.clear();
    inputFocused_ = false;
    emit inputChanged();
    restartClock();
    QCoro::Task<void> task = session_.refreshGroupDetail();
    Q_UNUSED(task);
    if (sessionTimer_) sessionTimer_->cancel();
    sessionTimer_ = clock_->repeating(kClockPeriod, this, [this] { tick(); });
}

void ConferenceRoomModel::hidden() {
    if (sessionTimer_) sessionTimer_->cancel();
    sessionTimer_.reset();
}

void ConferenceRoomModel::restartClock() {
    joinMs_ = clock_->monotonicMs();
    if (sessionDuration_ != 0) {
        sessionDuration_ = 0;
        topBar_->setSessionDuration(0);
        emit sessionDurationChanged();
    }
}

void ConferenceRoomModel::tick() {
    // Counted from the join each time, so a late tick never drifts the clock.
    const int seconds = static_cast<int>(std::max<int64_t>(0, (clock_->monotonicMs() - joinMs_) / 1000));
    if (seconds == sessionDuration_) return;
    sessionDuration_ = seconds;
    topBar_->setSessionDuration(seconds);
    emit sessionDurationChanged();
}

void ConferenceRoomModel::setSwitching(bool switching) {
    if (switching_ == switching) return;
    switching_ = switching;
    emit isSwitchingRoomChanged();
}

void ConferenceRoomModel::switchToRoom(const QVariant& groupId) {
    if (switching_) return;
    const std::optional<qint64> id = optionalId(groupId);
    if (!id) return;
    const std::optional<PttGroup> picked = GroupsModel::groupById(session_.groups(), *id);
    if (!picked) return;
    const std::optional<PttGroup> current = session_.currentGroup();
    if (current && current->id == *id) return;
    setSwitching(true);
    QCoro::Task<void> task = [](QPointer<ConferenceRoomModel> self, ConferenceSession* session,
                                PttGroup group) -> QCoro::Task<void> {
        bool joined = false;
        try {
            co_await session->joinGroup(group);
            joined = true;
        } catch (const std::exception&) {
            // A refused or failed switch leaves the room and its clock as
            // they were; the operator may try again.
        }
        if (joined) {
            if (self) self->restartClock();
            co_await session->refreshGroupDetail();
        }
        if (self) self->setSwitching(false);
    }(QPointer<ConferenceRoomModel>(this), &session_, *picked);
    Q_UNUSED(task);
}

void ConferenceRoomModel::exit() {
    emit exitRequested();
}

}  // namespace ptt::conference
