/*
 * Passes the voice screens' requests on to the view model and to the groups, history and volume
 * objects reached through it. The view model is held in a QPointer, which turns null when it is
 * destroyed, so each call tests it first.
 */
#include "Veltrano/Voice/VoiceScreenActions.h"

#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Volume/VolumeModel.h"

namespace ptt::voice {

ViewModelVoiceActions::ViewModelVoiceActions(PTTViewModel& viewModel, QObject* parent)
    : QObject(parent), vm_(&viewModel) {}

void ViewModelVoiceActions::startTalking() {
    // Fire and forget: the task runs on to its end on the main thread.
    if (vm_) {
        // A QCoro task starts running when it is called, and destroying the task object does not
        // cancel the coroutine.
        auto task = vm_->pttDown();
    }
}

void ViewModelVoiceActions::stopTalking() {
    if (vm_) {
        auto task = vm_->pttUp();
    }
}

void ViewModelVoiceActions::startVolumePolling() {
    if (vm_) vm_->volume()->startVolumePolling();
}

void ViewModelVoiceActions::stopVolumePolling() {
    if (vm_) vm_->volume()->stopVolumePolling();
}

QCoro::Task<void> ViewModelVoiceActions::refreshGroupDetail() {
    // The test covers only the start of the call; nothing after the await touches vm_, so it may
    // go away meanwhile.
    if (!vm_) co_return;
    co_await vm_->groupsModel()->refreshGroupDetail();
}

QCoro::Task<void> ViewModelVoiceActions::pttDown() {
    if (!vm_) co_return;
    co_await vm_->pttDown();
}

QCoro::Task<void> ViewModelVoiceActions::pttUp() {
    if (!vm_) co_return;
    co_await vm_->pttUp();
}

bool ViewModelVoiceActions::sendText(const QString& text) {
    // A view model that is gone reads as a text that was not sent.
    return vm_ && vm_->history()->sendText(text);
}

void ViewModelVoiceActions::playRecord(const QString& recordId) {
    if (vm_) vm_->history()->playRecord(recordId);
}

void ViewModelVoiceActions::setTxCodec(AudioCodec codec) {
    if (vm_) vm_->assignTxCodec(codec);
}

void ViewModelVoiceActions::setSpeakerVolume(float volume) {
    if (vm_) vm_->volume()->assignSpeakerVolume(volume);
}

void ViewModelVoiceActions::setMicVolume(float volume) {
    if (vm_) vm_->volume()->assignMicVolume(volume);
}

}  // namespace ptt::voice
