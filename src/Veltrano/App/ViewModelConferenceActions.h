#pragma once

// The conference room's actions over the app's view model: each is the view
// model's own operation, the volumes its VolumeModel's (their one owner, so
// the other screens' sliders follow). Once the view model is gone, nothing
// happens.

#include <QPointer>

#include "Veltrano/Conference/ConferenceActions.h"

namespace ptt {

class PTTViewModel;

class ViewModelConferenceActions : public conference::ConferenceActions {
public:
    explicit ViewModelConferenceActions(PTTViewModel& viewModel);

    QCoro::Task<void> pttDown() override;
    QCoro::Task<void> pttUp() override;
    QCoro::Task<void> pttTap() override;
    void setMuted(bool muted) override;
    void setSpeakerVolume(float volume) override;
    void setMicVolume(float volume) override;

private:
    QPointer<PTTViewModel> vm_;
};

}  // namespace ptt
