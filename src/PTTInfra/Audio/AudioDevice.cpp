/*
 * Maps device kinds to and from their names and builds the device for a kind. The automatic device
 * chooses between the sound server and PortAudio in isAvailable(), and name() and createStream()
 * follow the latest choice. Call isAvailable() before createStream(), because until then the sound
 * server is assumed.
 */
#include "PTTInfra/Audio/AudioDevice.h"

#include <mutex>

#include "PTTInfra/Audio/PortAudioDevice.h"
#include "PTTInfra/Audio/PulseAudioDevice.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"

namespace ptt {

// The match is exact and case-sensitive, and accepts just the names toString() gives.
std::optional<AudioDeviceKind> audioDeviceKindFromName(std::string_view name) noexcept {
    if (name == "auto") return AudioDeviceKind::automatic;
    if (name == "pulse") return AudioDeviceKind::pulseAudio;
    if (name == "portaudio") return AudioDeviceKind::portAudio;
    if (name == "virtual") return AudioDeviceKind::virtualDevice;
    return std::nullopt;
}

std::string_view toString(AudioDeviceKind kind) noexcept {
    switch (kind) {
    case AudioDeviceKind::automatic: return "auto";
    case AudioDeviceKind::pulseAudio: return "pulse";
    case AudioDeviceKind::portAudio: return "portaudio";
    case AudioDeviceKind::virtualDevice: return "virtual";
    }
    // Reached only by a value outside the enum.
    return "auto";
}

namespace {

// The sound server when one answers, else PortAudio. PortAudio is made (and
// so initialised, with its probing of every ALSA and JACK device) only when
// the server is not there.
class AutomaticAudioDevice final : public AudioDevice {
public:
    // Only the sound-server device receives the session; the PortAudio fallback is made without
    // it.
    explicit AutomaticAudioDevice(std::shared_ptr<AudioSession> session) {
        PulseAudioDevice::Options options;
        options.session = std::move(session);
        pulse_ = std::make_shared<PulseAudioDevice>(std::move(options));
    }

    std::string name() const override {
        std::lock_guard lock(mutex_);
        return current_ ? current_->name() : pulse_->name();
    }

    bool isAvailable() override {
        std::shared_ptr<AudioDevice> chosen;
        // Asked without holding mutex_, so name() and openStreamCount() need not wait for the
        // probe.
        if (pulse_->isAvailable()) {
            chosen = pulse_;
        } else {
            std::lock_guard lock(mutex_);
            // Made at most once and then kept, so later fallbacks reuse it and its streams stay
            // counted.
            if (!portAudio_) portAudio_ = std::make_shared<PortAudioDevice>();
            chosen = portAudio_;
        }
        // The server has just answered, so only PortAudio still has to be asked.
        const bool available = chosen == pulse_ || chosen->isAvailable();
        std::lock_guard lock(mutex_);
        // Recorded even when PortAudio is unavailable too, so a following createStream() goes to
        // PortAudio and returns its status.
        current_ = chosen;
        return available;
    }

    AudioStreamCreation createStream() override {
        std::shared_ptr<AudioDevice> device;
        {
            std::lock_guard lock(mutex_);
            // The pointer is copied under the lock and used after it, so opening a stream does not
            // block the other calls, and the copy keeps the device alive meanwhile.
            device = current_ ? current_ : pulse_;
        }
        return device->createStream();
    }

    int openStreamCount() const noexcept override {
        std::lock_guard lock(mutex_);
        // Both are counted, since streams opened before a switch may still exist on the device no
        // longer chosen.
        return pulse_->openStreamCount() + (portAudio_ ? portAudio_->openStreamCount() : 0);
    }

private:
    // Guards portAudio_ and current_; pulse_ is set in the constructor and never replaced, so it
    // is read without the lock.
    mutable std::mutex mutex_;
    std::shared_ptr<PulseAudioDevice> pulse_;
    std::shared_ptr<AudioDevice> portAudio_;
    std::shared_ptr<AudioDevice> current_;
};

}  // namespace

std::shared_ptr<AudioDevice> makeAudioDevice(AudioDeviceKind kind, std::shared_ptr<AudioSession> session) {
    switch (kind) {
    case AudioDeviceKind::virtualDevice: {
        // Without a test to step it, the virtual device keeps time itself and
        // captures nothing (nobody would read it).
        VirtualAudioDevice::Options options;
        options.pacing = VirtualAudioDevice::Pacing::realTime;
        options.captureCapacityFrames = 0;
        return std::make_shared<VirtualAudioDevice>(options);
    }
    case AudioDeviceKind::pulseAudio: {
        PulseAudioDevice::Options options;
        options.session = std::move(session);
        return std::make_shared<PulseAudioDevice>(std::move(options));
    }
    case AudioDeviceKind::portAudio: return std::make_shared<PortAudioDevice>();
    case AudioDeviceKind::automatic: break;
    }
    // Reached by automatic through the break above.
    return std::make_shared<AutomaticAudioDevice>(std::move(session));
}

}  // namespace ptt
