#pragma once

// The speaker and microphone volumes, and the speaker volume and the system
// output volume in step: the system's value is adopted at start-up, every
// assignment of the speaker volume is told to the system volume's control,
// and while a speaker-volume slider shows, the system volume is polled every
// 0.15 s on the clock seam. The microphone volume is stored. Main thread.

#include <QObject>

#include <memory>

#include "Veltrano/Seams/SystemVolumeControl.h"

namespace ptt {

class AppClock;
class AppTimer;
class UserDefaults;
class VoiceService;

class VolumeModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(float speakerVolume READ speakerVolume WRITE assignSpeakerVolume NOTIFY speakerVolumeChanged)
    Q_PROPERTY(float micVolume READ micVolume WRITE assignMicVolume NOTIFY micVolumeChanged)

public:
    // `defaults` outlives the model; `systemVolume` may be empty (the speaker
    // volume then stays inside the app).
    VolumeModel(std::shared_ptr<VoiceService> voice, std::shared_ptr<AppClock> clock, SystemVolumeFactory systemVolume,
                UserDefaults& defaults, QObject* parent = nullptr);
    ~VolumeModel() override;

    float speakerVolume() const { return speakerVolume_; }
    float micVolume() const { return micVolume_; }
    // Each reaches the voice service; the microphone's is stored.
    void assignSpeakerVolume(float volume);
    void assignMicVolume(float volume);

    // The stored microphone volume, when it is one.
    void loadStored();
    // The speaker volume reaches the service from the start, as the system's
    // volume when that is known.
    void start();
    // The microphone volume to the service again (a new link).
    void syncToService();

    // While a voice screen shows its speaker-volume slider.
    Q_INVOKABLE void startVolumePolling();
    Q_INVOKABLE void stopVolumePolling();
    bool isVolumePolling() const;

signals:
    void speakerVolumeChanged();
    void micVolumeChanged();

private:
    std::shared_ptr<VoiceService> voice_;
    std::shared_ptr<AppClock> clock_;
    SystemVolumeFactory makeSystemVolume_;
    UserDefaults& defaults_;
    // The system volume's side (the echo guard's time, the adoption flag).
    std::unique_ptr<SystemVolumeControl> systemVolume_;
    std::shared_ptr<AppTimer> pollTimer_;
    float speakerVolume_ = 1.0f;
    float micVolume_ = 1.0f;
};

}  // namespace ptt
