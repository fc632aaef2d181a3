#include "Veltrano/Conference/ViewModelConferenceSession.h"

#include "Veltrano/Seams/VoiceService.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::conference {

ViewModelConferenceSession::ViewModelConferenceSession(PTTViewModel& viewModel, std::shared_ptr<VoiceService> voice,
                                                       QObject* parent)
    : ConferenceSession(parent), vm_(viewModel), groups_(*viewModel.groupsModel()), voice_(std::move(voice)) {
    for (auto signal : {&GroupsModel::currentGroupChanged, &GroupsModel::groupsChanged,
                        &GroupsModel::currentGroupDetailChanged})
        connect(&groups_, signal, this, &ConferenceSession::roomChanged);
    for (auto signal : {&PTTViewModel::callSignChanged, &PTTViewModel::ssidChanged})
        connect(&vm_, signal, this, &ConferenceSession::stationChanged);
    for (auto signal : {&PTTViewModel::currentSpeakerChanged, &PTTViewModel::isTalkingChanged,
                        &PTTViewModel::latencyChanged, &PTTViewModel::pttModeChanged})
        connect(&vm_, signal, this, &ConferenceSession::floorChanged);
    connect(&vm_, &PTTViewModel::volumeLevelChanged, this, &ConferenceSession::levelChanged);
    connect(&vm_, &PTTViewModel::talkingDurationChanged, this, &ConferenceSession::talkClockChanged);
    // The group's texts change with the store, the current group and the
    // blocked call signs.
    for (auto signal : {&HistoryModel::textMessagesChanged, &HistoryModel::blockedCallsignsChanged})
        connect(vm_.history(), signal, this, &ConferenceSession::textsChanged);
    connect(vm_.history(), &HistoryModel::currentTranscriptionChanged, this, &ConferenceSession::captionChanged);
    connect(&vm_, &PTTViewModel::noticeChanged, this, &ConferenceSession::noticeChanged);
}

std::optional<PttGroup> ViewModelConferenceSession::currentGroup() const {
    return groups_.currentGroup();
}

QList<PttGroup> ViewModelConferenceSession::groups() const {
    return groups_.groups();
}

std::optional<GroupDetail> ViewModelConferenceSession::groupDetail() const {
    return groups_.currentGroupDetail();
}

QString ViewModelConferenceSession::callSign() const {
    return vm_.callSign();
}

int64_t ViewModelConferenceSession::ssid() const {
    return vm_.ssid();
}

std::optional<QString> ViewModelConferenceSession::currentSpeaker() const {
    return vm_.currentSpeaker();
}

bool ViewModelConferenceSession::isTalking() const {
    return vm_.isTalking();
}

std::optional<int> ViewModelConferenceSession::latency() const {
    return vm_.latency();
}

float ViewModelConferenceSession::level() const {
    return vm_.volumeLevel();
}

int ViewModelConferenceSession::talkingDuration() const {
    return vm_.talkingDuration();
}

QString ViewModelConferenceSession::pttMode() const {
    return vm_.pttModeText();
}

std::vector<TextMessage> ViewModelConferenceSession::groupTexts() const {
    return vm_.currentGroupTextMessages();
}

QString ViewModelConferenceSession::caption() const {
    return vm_.currentTranscription();
}

QString ViewModelConferenceSession::notice() const {
    return vm_.notice();
}

void ViewModelConferenceSession::dismissNotice() {
    vm_.dismissNotice();
}

AudioSettings ViewModelConferenceSession::audioSettings() const {
    return {voice_->playbackVolume(), voice_->recordingVolume(), voice_->isMuted()};
}

QCoro::Task<void> ViewModelConferenceSession::joinGroup(PttGroup group) {
    return groups_.joinGroup(std::move(group));
}

QCoro::Task<void> ViewModelConferenceSession::refreshGroupDetail() {
    return groups_.refreshGroupDetail();
}

void ViewModelConferenceSession::sendText(const QString& text) {
    vm_.sendText(text);
}

}  // namespace ptt::conference
