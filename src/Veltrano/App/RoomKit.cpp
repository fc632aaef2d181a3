/*
 * Joins the room and the view model to the shared bar and button by copying values: each target is
 * filled once, then refilled when its source signals a change. Room data flows to the bar, and a
 * picked group flows back through switchRoom. The connections do the work after these functions
 * return, with no object kept here.
 */
#include "Veltrano/App/RoomKit.h"

#include <memory>

#include "Veltrano/App/ViewModelConferenceActions.h"
#include "Veltrano/Conference/ConferenceQml.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

void followSpeakerRoom(conference::ConferenceTopBarModel& topBar, multispeaker::MultiSpeakerRoomModel& room) {
    using Room = multispeaker::MultiSpeakerRoomModel;
    // The lambdas outlive this call, so they hold pointers to the two objects.
    conference::ConferenceTopBarModel* bar = &topBar;
    Room* from = &room;
    const auto header = [bar, from] {
        bar->setGroupName(from->groupName());
        bar->setChannelNumber(from->channelText());
        bar->setOnlineCount(from->onlineCount());
        bar->setCurrentGroupId(from->currentGroupId());
    };
    const auto groups = [bar, from] { bar->setGroups(from->groups()); };
    const auto latency = [bar, from] { bar->setLatency(from->latency()); };
    const auto clock = [bar, from] { bar->setSessionDuration(from->sessionDuration()); };
    // The signals report only later changes; without these first calls the bar would stay unfilled
    // until the room next changed.
    groups();
    header();
    latency();
    clock();
    // The receiver is also the connection's context, so Qt drops the connection when either object
    // is destroyed and the captured pointers are not used after that.
    QObject::connect(from, &Room::headerChanged, bar, header);
    QObject::connect(from, &Room::groupsChanged, bar, groups);
    QObject::connect(from, &Room::latencyChanged, bar, latency);
    QObject::connect(from, &Room::sessionDurationChanged, bar, clock);
    // A group without an "id", or with one that is no number, reaches switchRoom as 0.
    QObject::connect(bar, &conference::ConferenceTopBarModel::switchRoom, from,
                     [from](const QVariantMap& group) { from->switchRoom(group.value(QStringLiteral("id")).toLongLong()); });
}

QVariantMap makeRoomKitProperties(PTTViewModel& viewModel, multispeaker::MultiSpeakerRoomModel& room,
                                  QObject* parent) {
    conference::registerConferenceQmlTypes();
    auto* topBar = new conference::ConferenceTopBarModel(parent);
    followSpeakerRoom(*topBar, room);
    auto* button = new conference::NeonTalkButtonModel(std::make_shared<ViewModelConferenceActions>(viewModel), parent);
    PTTViewModel* vm = &viewModel;
    // Any of the five signals copies all five values, so the button's inputs are refreshed
    // together.
    const auto feed = [vm, button] {
        button->setTalking(vm->isTalking());
        button->setHasSpeaker(vm->hasCurrentSpeaker());
        button->setLevel(vm->volumeLevel());
        button->setTalkingDuration(vm->talkingDuration());
        button->setPttMode(vm->pttModeText());
    };
    feed();
    // The braced list needs one common pointer type, so a signal with a different signature cannot
    // join it and needs its own connect.
    for (auto signal : {&PTTViewModel::isTalkingChanged, &PTTViewModel::currentSpeakerChanged,
                        &PTTViewModel::volumeLevelChanged, &PTTViewModel::talkingDurationChanged,
                        &PTTViewModel::pttModeChanged}) {
        QObject::connect(vm, signal, button, feed);
    }
    // The map carries plain pointers; the models live as long as `parent`, which must outlast the
    // screen using them.
    return {{QStringLiteral("topBar"), QVariant::fromValue(topBar)},
            {QStringLiteral("talkButton"), QVariant::fromValue(button)}};
}

}  // namespace ptt
