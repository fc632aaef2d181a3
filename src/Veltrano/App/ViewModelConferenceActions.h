#pragma once

// The conference room's actions over the app's view model: the talk
// operations and the mute flag are the view model's own; the room's volume
// sliders go straight to the voice service and leave the view model's
// volumes (the stored microphone volume, the system output volume the
// speaker volume follows) as they are: the room's values are its own. Once
// the view model is gone, nothing happens; without a voice service (a talk
// button's own actions) the volumes go nowhere.

#include <QPointer>

#include <memory>

#include "Veltrano/Conference/ConferenceActions.h"

namespace ptt {

class PTTViewModel;
class VoiceService;

class ViewModelConferenceActions : public conference::ConferenceActions {
public:
    explicit ViewModelConferenceActions(PTTViewModel& viewModel, std::shared_ptr<VoiceService> voice = {});

    QCoro::Task<void> pttDown() override;
    QCoro::Task<void> pttUp() override;
    QCoro::Task<void> pttTap() override;
    void setMuted(bool muted) override;
    void setSpeakerVolume(float volume) override;
    void setMicVolume(float volume) override;

private:
    QPointer<PTTViewModel> vm_;
    std::shared_ptr<VoiceService> voice_;
};

}  // namespace ptt
