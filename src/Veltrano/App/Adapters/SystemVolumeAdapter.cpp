#include "Veltrano/App/Adapters/SystemVolumeAdapter.h"

#include "PTTInfra/Runtime/Clock.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/System/SystemVolumeHelper.h"
#include "Veltrano/System/SystemVolumeSync.h"

namespace ptt {

namespace {

// The view model's clock as the runtime clock the sync measures with, so
// that the echo guard runs in the view model's time (simulated in tests).
class AppClockTime final : public Clock {
public:
    explicit AppClockTime(const AppClock& clock) : clock_(clock) {}
    TimePoint now() const noexcept override {
        return TimePoint(std::chrono::milliseconds(clock_.monotonicMs()));
    }
    double wallSecondsSinceReferenceDate() const noexcept override { return clock_.now(); }

private:
    const AppClock& clock_;
};

class SyncedSystemVolume final : public SystemVolumeControl {
public:
    SyncedSystemVolume(const AppClock& clock, SystemVolumeHelper& helper, SpeakerVolume speakerVolume)
        : time_(clock), sync_(time_, helper, {std::move(speakerVolume.read), std::move(speakerVolume.assign)}) {}

    std::optional<float> systemOutputVolume() const override { return sync_.systemOutputVolume(); }
    void speakerVolumeAssigned(float value) override { sync_.speakerVolumeAssigned(value); }
    void pollTick() override { sync_.pollTick(); }

private:
    AppClockTime time_;
    SystemVolumeSync sync_;
};

}  // namespace

SystemVolumeFactory systemVolumeSyncFactory(SystemVolumeHelper& helper) {
    return [&helper](const AppClock& clock, SystemVolumeControl::SpeakerVolume speakerVolume) {
        return std::unique_ptr<SystemVolumeControl>(
            std::make_unique<SyncedSystemVolume>(clock, helper, std::move(speakerVolume)));
    };
}

}  // namespace ptt
