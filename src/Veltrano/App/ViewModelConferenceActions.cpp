#include "Veltrano/App/ViewModelConferenceActions.h"

#include "Veltrano/Seams/VoiceService.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

ViewModelConferenceActions::ViewModelConferenceActions(PTTViewModel& viewModel, std::shared_ptr<VoiceService> voice)
    : vm_(&viewModel), voice_(std::move(voice)) {}

QCoro::Task<void> ViewModelConferenceActions::pttDown() {
    if (!vm_) co_return;
    co_await vm_->pttDown();
}

QCoro::Task<void> ViewModelConferenceActions::pttUp() {
    if (!vm_) co_return;
    co_await vm_->pttUp();
}

QCoro::Task<void> ViewModelConferenceActions::pttTap() {
    if (!vm_) co_return;
    co_await vm_->pttTap();
}

void ViewModelConferenceActions::setMuted(bool muted) {
    if (vm_) vm_->setMuted(muted);
}

void ViewModelConferenceActions::setSpeakerVolume(float volume) {
    if (vm_ && voice_) voice_->setSpeakerVolume(volume);
}

void ViewModelConferenceActions::setMicVolume(float volume) {
    if (vm_ && voice_) voice_->setMicVolume(volume);
}

}  // namespace ptt
