/*
 * Two paths meet here: app assignments are stamped and sent to the helper, while reports and poll
 * ticks pass the time guard and then the threshold in adopt() before reaching the speaker volume.
 */
#include "Veltrano/System/SystemVolumeSync.h"

#include <cmath>

#include "Veltrano/System/SystemVolumeHelper.h"

namespace ptt {

SystemVolumeSync::SystemVolumeSync(const Clock& clock, SystemVolumeHelper& helper, SpeakerVolume speakerVolume)
    : clock_(clock), helper_(helper), speakerVolume_(std::move(speakerVolume)) {
    QObject::connect(&helper_, &SystemVolumeHelper::outputVolumeChanged, &context_,
                     [this](float value) { systemVolumeObserved(value); });
}

SystemVolumeSync::~SystemVolumeSync() = default;

std::optional<float> SystemVolumeSync::systemOutputVolume() const {
    return helper_.outputVolume();
}

void SystemVolumeSync::speakerVolumeAssigned(float value) {
    if (updatingFromSystem_) return;
    lastAppVolumeSetTime_ = clock_.now();
    helper_.setVolume(value);
}

bool SystemVolumeSync::guardHasPassed() const {
    // With no stamp yet the guard is open; exactly 300 ms after one it is still closed. Values
    // arriving meanwhile are dropped, not kept for later.
    return !lastAppVolumeSetTime_ || clock_.now() - *lastAppVolumeSetTime_ > kEchoGuard;
}

void SystemVolumeSync::systemVolumeObserved(float value) {
    if (!guardHasPassed()) return;
    adopt(value);
}

void SystemVolumeSync::pollTick() {
    if (!guardHasPassed()) return;
    if (const std::optional<float> value = helper_.outputVolume()) adopt(*value);
}

void SystemVolumeSync::adopt(float value) {
    // The negated comparison also turns away NaN, which a plain "<=" test would let through.
    if (!(std::fabs(speakerVolume_.read() - value) > kChangeThreshold)) return;
    updatingFromSystem_ = true;
    speakerVolume_.assign(value);
    updatingFromSystem_ = false;
}

}  // namespace ptt
