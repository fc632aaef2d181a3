#pragma once

// The view model's seam to the system output volume, which its speaker
// volume follows and sets. The app passes a SystemVolumeSync over
// SystemVolumeHelper::shared() (src/Veltrano/App/Adapters/SystemVolumeAdapter.h);
// tests use FakeSystemVolumeControl (tests/Veltrano/support). Without one the
// speaker volume stays inside the app. Main thread only.

#include <functional>
#include <memory>
#include <optional>

namespace ptt {

class AppClock;

class SystemVolumeControl {
public:
    // The view model's speaker volume: read it, and assign it (running its
    // observer). A control adopts system values through `assign`.
    struct SpeakerVolume {
        std::function<float()> read;
        std::function<void(float)> assign;
    };

    virtual ~SystemVolumeControl() = default;

    // The system's output volume as last heard; none when unknown.
    virtual std::optional<float> systemOutputVolume() const = 0;
    // The speaker volume's observer tells every assignment, after the voice
    // service has the value.
    virtual void speakerVolumeAssigned(float value) = 0;
    // One tick of the slider's poll.
    virtual void pollTick() = 0;
};

// Makes the view model's control: `clock` gives the times of the echo guard
// (it outlives the control).
using SystemVolumeFactory =
    std::function<std::unique_ptr<SystemVolumeControl>(const AppClock& clock, SystemVolumeControl::SpeakerVolume)>;

}  // namespace ptt
