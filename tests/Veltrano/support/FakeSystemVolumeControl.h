#pragma once

// The view model's system volume control, scripted: the system's value at
// start, and a record of what the view model told it.
//
//   FakeSystemVolumes volumes;
//   volumes.systemValue = 0.4f;
//   services.systemVolume = volumes.factory();
//   ... volumes.made->assigned, volumes.made->pollTicks ...
//   volumes.made->adopt(0.7f);   // the control adopts a system value

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Veltrano/Seams/SystemVolumeControl.h"

namespace ptt::test {

class FakeSystemVolumeControl final : public SystemVolumeControl {
public:
    FakeSystemVolumeControl(std::optional<float> system, SpeakerVolume speakerVolume, std::function<float()> playback)
        : system_(system), speakerVolume_(std::move(speakerVolume)), playback_(std::move(playback)) {}

    std::optional<float> systemOutputVolume() const override { return system_; }
    void speakerVolumeAssigned(float value) override {
        assigned.push_back(value);
        playbackWhenAssigned.push_back(playback_());
    }
    void pollTick() override { ++pollTicks; }

    // Assigns the view model's speaker volume as an adoption would.
    void adopt(float value) { speakerVolume_.assign(value); }
    float speakerVolume() const { return speakerVolume_.read(); }

    std::vector<float> assigned;
    // The voice service's playback volume at each of those calls.
    std::vector<float> playbackWhenAssigned;
    int pollTicks = 0;

private:
    std::optional<float> system_;
    SpeakerVolume speakerVolume_;
    std::function<float()> playback_;
};

struct FakeSystemVolumes {
    std::optional<float> systemValue;
    // The voice service's latest playback volume, for the order check.
    std::function<float()> playback = [] { return -1.0f; };
    FakeSystemVolumeControl* made = nullptr;

    SystemVolumeFactory factory() {
        return [this](const AppClock&, SystemVolumeControl::SpeakerVolume speakerVolume) {
            auto control = std::make_unique<FakeSystemVolumeControl>(systemValue, std::move(speakerVolume), playback);
            made = control.get();
            return std::unique_ptr<SystemVolumeControl>(std::move(control));
        };
    }
};

}  // namespace ptt::test
