#pragma once

// The rooms' shared parts (the conference kit's top bar and neon talk
// button) made for a room screen other than the conference room: the talk
// button's inputs follow the view model's published talk state, its touches
// run the view model's operations.

#include <QVariantMap>

namespace ptt {

class PTTViewModel;

// Models owned by `parent`; the map holds them as the screen's "topBar" and
// "talkButton".
QVariantMap makeRoomKitProperties(PTTViewModel& viewModel, QObject* parent);

}  // namespace ptt
