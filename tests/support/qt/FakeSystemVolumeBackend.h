#pragma once

// A scripted system output volume: the test plays the user (or the system)
// changing the volume, and reads what the app set.
//
//   auto fake = std::make_unique<FakeSystemVolumeBackend>(0.5f);
//   auto* system = fake.get();
//   SystemVolumeHelper helper(std::move(fake));
//   system->userChanges(0.8f);        // reported like a hardware button press
//   ... system->sets() ...            // every value the app set, in order

#include <optional>
#include <vector>

#include "Veltrano/System/SystemVolumeBackend.h"

namespace ptt::test {

class FakeSystemVolumeBackend final : public SystemVolumeBackend {
public:
    explicit FakeSystemVolumeBackend(std::optional<float> volume = 1.0f) : volume_(volume) {}

    std::optional<float> outputVolume() const override { return volume_; }
    // Like a real system, a change the app makes is reported back (the
    // echo the app must not adopt).
    void setOutputVolume(float value) override {
        sets_.push_back(value);
        const bool changed = volume_ != value;
        volume_ = value;
        if (changed) emit outputVolumeChanged(value);
    }

    // The system's volume changes and the change is reported.
    void userChanges(float value) {
        volume_ = value;
        emit outputVolumeChanged(value);
    }
    // It changes without a report (only a poll sees it).
    void changeSilently(float value) { volume_ = value; }

    const std::vector<float>& sets() const { return sets_; }

private:
    std::optional<float> volume_;
    std::vector<float> sets_;
};

}  // namespace ptt::test
