#include "PTTInfra/Audio/AudioDevice.h"

#include "PTTInfra/Audio/PortAudioDevice.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"

namespace ptt {

std::optional<AudioDeviceKind> audioDeviceKindFromName(std::string_view name) noexcept {
    if (name == "portaudio") return AudioDeviceKind::portAudio;
    if (name == "virtual") return AudioDeviceKind::virtualDevice;
    return std::nullopt;
}

std::string_view toString(AudioDeviceKind kind) noexcept {
    return kind == AudioDeviceKind::virtualDevice ? "virtual" : "portaudio";
}

std::shared_ptr<AudioDevice> makeAudioDevice(AudioDeviceKind kind) {
    if (kind == AudioDeviceKind::virtualDevice) {
        // Without a test to step it, the virtual device keeps time itself and
        // captures nothing (nobody would read it).
        VirtualAudioDevice::Options options;
        options.pacing = VirtualAudioDevice::Pacing::realTime;
        options.captureCapacityFrames = 0;
        return std::make_shared<VirtualAudioDevice>(options);
    }
    return std::make_shared<PortAudioDevice>();
}

}  // namespace ptt
