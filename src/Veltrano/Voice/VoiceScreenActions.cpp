#include "Veltrano/Voice/VoiceScreenActions.h"

#include <QMetaObject>

#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::voice {

ViewModelVoiceActions::ViewModelVoiceActions(PTTViewModel& viewModel, QObject* parent)
    : QObject(parent), vm_(viewModel) {}

void ViewModelVoiceActions::startTalking() {
    // Fire and forget: the task runs on to its end on the main thread.
    auto task = vm_.pttDown();
}

void ViewModelVoiceActions::stopTalking() { auto task = vm_.pttUp(); }

void ViewModelVoiceActions::startVolumePolling() { vm_.startVolumePolling(); }
void ViewModelVoiceActions::stopVolumePolling() { vm_.stopVolumePolling(); }


}  // namespace ptt::voice
