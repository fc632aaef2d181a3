#include "Veltrano/Voice/VoiceScreenActions.h"

#include <QMetaObject>

#include "Veltrano/Core/PTTViewModel.h"

namespace ptt::voice {

ViewModelVoiceActions::ViewModelVoiceActions(PTTViewModel& viewModel, QObject* parent)
    : QObject(parent), vm_(viewModel) {}

void ViewModelVoiceActions::startTalking() {
    // Fire and forget: the task runs on to its end on the main thread.
    auto task = vm_.pttDown();
}

void ViewModelVoiceActions::stopTalking() { auto task = vm_.pttUp(); }

void ViewModelVoiceActions::startVolumePolling() { callByName("startVolumePolling"); }
void ViewModelVoiceActions::stopVolumePolling() { callByName("stopVolumePolling"); }

void ViewModelVoiceActions::callByName(const char* name) {
    const QMetaObject* meta = vm_.metaObject();
    const QByteArray signature = QByteArray(name) + "()";
    if (meta->indexOfMethod(signature.constData()) >= 0) {
        QMetaObject::invokeMethod(&vm_, name, Qt::DirectConnection);
        return;
    }
    if (reportedMissing_.contains(signature)) return;
    reportedMissing_.insert(signature);
    log_.notice(std::string("the view model has no ") + name + "; the screen goes on without it");
}

}  // namespace ptt::voice
