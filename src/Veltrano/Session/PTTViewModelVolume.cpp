// The speaker volume and the system output volume in step: the system's
// value is adopted at start-up, every assignment of the speaker volume is
// told to the system volume's control, and while a speaker-volume slider
// shows, the system volume is polled every 0.15 s on the clock seam.

#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

namespace {

constexpr std::chrono::milliseconds kVolumePollInterval(150);

}  // namespace

void PTTViewModel::setupSystemVolume() {
    if (services_.systemVolume) {
        systemVolume_ = services_.systemVolume(
            *services_.clock, {[this] { return speakerVolume_; }, [this](float v) { assignSpeakerVolume(v); }});
    }
    const std::optional<float> system = systemVolume_ ? systemVolume_->systemOutputVolume() : std::nullopt;
    if (system) {
        // Adopted as an app change: the system volume is set to its own
        // value and the echo guard starts.
        assignSpeakerVolume(*system);
        return;
    }
    // The system's volume is not known: the app keeps its own without
    // setting the system's to it, and adopts the system's first report.
    services_.voice->setPlaybackVolume(speakerVolume_);
}

void PTTViewModel::startVolumePolling() {
    if (volumePollTimer_) volumePollTimer_->cancel();
    volumePollTimer_ = services_.clock->repeating(kVolumePollInterval, this, [this] {
        if (systemVolume_) systemVolume_->pollTick();
    });
}

void PTTViewModel::stopVolumePolling() {
    if (volumePollTimer_) volumePollTimer_->cancel();
    volumePollTimer_.reset();
}

bool PTTViewModel::isVolumePolling() const {
    return volumePollTimer_ && volumePollTimer_->isActive();
}

}  // namespace ptt
