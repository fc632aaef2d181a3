#include "Veltrano/MultiSpeaker/ViewModelSpeakerRoom.h"

#include <QObject>

#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::multispeaker {

ViewModelSpeakerRoom::ViewModelSpeakerRoom(PTTViewModel& viewModel)
    : vm_(viewModel), groups_(*viewModel.groupsModel()) {
    // The view model and its groups live on the main thread and signal there.
    connections_ << QObject::connect(&groups_, &GroupsModel::activeSpeakersChanged, [this] {
        if (onSpeakers_) onSpeakers_();
    });
    const auto room = [this] {
        if (onRoom_) onRoom_();
    };
    connections_ << QObject::connect(&groups_, &GroupsModel::currentGroupChanged, room);
    connections_ << QObject::connect(&groups_, &GroupsModel::groupsChanged, room);
    connections_ << QObject::connect(&vm_, &PTTViewModel::latencyChanged, room);
    connections_ << QObject::connect(&vm_, &PTTViewModel::currentSpeakerChanged, room);
    connections_ << QObject::connect(&vm_, &PTTViewModel::isTalkingChanged, room);
    connections_ << QObject::connect(&vm_, &PTTViewModel::callSignChanged, room);
    connections_ << QObject::connect(&vm_, &PTTViewModel::ssidChanged, room);
    connections_ << QObject::connect(&vm_, &PTTViewModel::noticeChanged, room);
}

ViewModelSpeakerRoom::~ViewModelSpeakerRoom() {
    for (const auto& c : connections_) QObject::disconnect(c);
}

std::vector<SpeakerInfo> ViewModelSpeakerRoom::activeSpeakers() const { return groups_.activeSpeakers(); }
std::optional<PttGroup> ViewModelSpeakerRoom::currentGroup() const { return groups_.currentGroup(); }
QList<PttGroup> ViewModelSpeakerRoom::groups() const { return groups_.groups(); }
std::optional<int> ViewModelSpeakerRoom::latency() const { return vm_.latency(); }
std::optional<QString> ViewModelSpeakerRoom::currentSpeaker() const { return vm_.currentSpeaker(); }
bool ViewModelSpeakerRoom::isTalking() const { return vm_.isTalking(); }
QString ViewModelSpeakerRoom::ownStation() const {
    return vm_.callSign() + QLatin1Char('-') + QString::number(vm_.ssid());
}

void ViewModelSpeakerRoom::setOnSpeakersChanged(std::function<void()> handler) { onSpeakers_ = std::move(handler); }
void ViewModelSpeakerRoom::setOnRoomChanged(std::function<void()> handler) { onRoom_ = std::move(handler); }

void ViewModelSpeakerRoom::toggleSpeakerMute(const QString& speakerId) { groups_.toggleSpeakerMute(speakerId); }

QString ViewModelSpeakerRoom::notice() const { return vm_.notice(); }

void ViewModelSpeakerRoom::dismissNotice() { vm_.dismissNotice(); }

QCoro::Task<void> ViewModelSpeakerRoom::joinGroup(PttGroup group) { return groups_.joinGroup(std::move(group)); }

QCoro::Task<void> ViewModelSpeakerRoom::refreshGroupDetail() { return groups_.refreshGroupDetail(); }

}  // namespace ptt::multispeaker
