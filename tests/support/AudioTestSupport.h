#pragma once

#include <span>

#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

namespace ptt::test {

// Drives a manually paced virtual device in step with simulated time for `d`:
// each I/O period (10 ms) runs one device cycle, then the runtime's work due
// within that period. A remainder shorter than a period only advances time.
void runAudioFor(SimulatedRuntime& runtime, VirtualAudioDevice& device, Duration d);

// Amplitude of the sinusoid of `frequency` in `x` (least-squares fit of a sine
// and a cosine of that frequency over the whole block, so the frequency need
// not fall on a DFT bin). Exact for a pure tone over a whole number of periods.
double toneAmplitude(std::span<const float> x, double frequency, double sampleRate);

// Root mean square and largest magnitude.
double rms(std::span<const float> x);
double peak(std::span<const float> x);

}  // namespace ptt::test
