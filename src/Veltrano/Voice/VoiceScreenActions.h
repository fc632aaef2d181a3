#pragma once

// What the voice screens ask of the view model beyond its properties: the
// talk button's two tasks and the volume polling of the speaker popover.
// ViewModelVoiceActions runs them on the app's view model; tests record them.

#include <QByteArray>
#include <QObject>
#include <QSet>

#include "PTTInfra/Runtime/Log.h"
#include "Veltrano/Voice/TalkButtonController.h"

namespace ptt {
class PTTViewModel;
}

namespace ptt::voice {

class VoiceScreenActions : public TalkActions {
public:
    virtual void startVolumePolling() = 0;
    virtual void stopVolumePolling() = 0;
};

// startTalking and stopTalking start the view model's pttDown() and pttUp()
// as fire-and-forget tasks on the main thread (the view model keeps a
// release that comes while a press is under way and carries it out when the
// press completes).
class ViewModelVoiceActions : public QObject, public VoiceScreenActions {
    Q_OBJECT
public:
    explicit ViewModelVoiceActions(PTTViewModel& viewModel, QObject* parent = nullptr);

    Q_INVOKABLE void startTalking() override;
    Q_INVOKABLE void stopTalking() override;
    Q_INVOKABLE void startVolumePolling() override;
    Q_INVOKABLE void stopVolumePolling() override;

private:
    PTTViewModel& vm_;
};

}  // namespace ptt::voice
