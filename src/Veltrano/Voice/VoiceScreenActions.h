#pragma once

// What the voice screens ask of the view model beyond its properties: the
// classic screen's talk button and volume polling (VoiceScreenActions), the
// radio screen's talk, refresh, text, playback, codec and volumes
// (RadioScreenActions). ViewModelVoiceActions runs both on the app's view
// model (talk and codec) and the feature objects it owns (groups, history,
// volumes); tests record them.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include "PTTInfra/Audio/AudioCodec.h"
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

// Called on the main thread.
class RadioScreenActions {
public:
    virtual ~RadioScreenActions() = default;
    // Never fails towards the screen.
    virtual QCoro::Task<void> refreshGroupDetail() = 0;
    virtual void startVolumePolling() = 0;
    virtual void stopVolumePolling() = 0;
    virtual QCoro::Task<void> pttDown() = 0;
    virtual QCoro::Task<void> pttUp() = 0;
    // Whether the text went out: false while the voice link is down (the
    // view model then says so in its error message).
    virtual bool sendText(const QString& text) = 0;
    virtual void playRecord(const QString& recordId) = 0;
    virtual void setTxCodec(AudioCodec codec) = 0;
    virtual void setSpeakerVolume(float volume) = 0;
    virtual void setMicVolume(float volume) = 0;
};

// startTalking and stopTalking start the view model's pttDown() and pttUp()
// as fire-and-forget tasks on the main thread (the view model keeps a
// release that comes while a press is under way and carries it out when the
// press completes); the radio screen awaits the same tasks. Once the view
// model is gone, nothing happens.
class ViewModelVoiceActions : public QObject, public VoiceScreenActions, public RadioScreenActions {
    Q_OBJECT
public:
    explicit ViewModelVoiceActions(PTTViewModel& viewModel, QObject* parent = nullptr);

    Q_INVOKABLE void startTalking() override;
    Q_INVOKABLE void stopTalking() override;
    Q_INVOKABLE void startVolumePolling() override;
    Q_INVOKABLE void stopVolumePolling() override;

    QCoro::Task<void> refreshGroupDetail() override;
    QCoro::Task<void> pttDown() override;
    QCoro::Task<void> pttUp() override;
    bool sendText(const QString& text) override;
    void playRecord(const QString& recordId) override;
    void setTxCodec(AudioCodec codec) override;
    void setSpeakerVolume(float volume) override;
    void setMicVolume(float volume) override;

private:
    QPointer<PTTViewModel> vm_;
};

}  // namespace ptt::voice
