#pragma once

// The rooms' shared parts (the conference kit's top bar and neon talk
// button) made for a room screen other than the conference room: the talk
// button's inputs follow the view model's published talk state, its touches
// run the view model's operations.

#include <QVariantMap>

namespace ptt::conference {
class ConferenceTopBarModel;
}
namespace ptt::multispeaker {
class MultiSpeakerRoomModel;
}

namespace ptt {

class PTTViewModel;

// The top bar shows the multi-speaker room's header, groups, latency and
// session clock, and hands a room picked in its switcher to the room.
// Leaving stays the screen's (its exitRequested).
void followSpeakerRoom(conference::ConferenceTopBarModel& topBar, multispeaker::MultiSpeakerRoomModel& room);

// Models owned by `parent`, the top bar following `room`; the map holds
// them as the screen's "topBar" and "talkButton".
QVariantMap makeRoomKitProperties(PTTViewModel& viewModel, multispeaker::MultiSpeakerRoomModel& room,
                                  QObject* parent);

}  // namespace ptt
