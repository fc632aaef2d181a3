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

// The same measurements as medians over consecutive windows of `window`
// samples: a glitch (a sound server skipping a period on a loaded machine,
// which shifts the tone's phase) spoils only the windows it falls in, while a
// single fit over the whole block would be pulled down by the phase jumps.
double medianWindowedToneAmplitude(std::span<const float> x, double frequency, double sampleRate, size_t window);
double medianWindowedRms(std::span<const float> x, size_t window);

// Root mean square and largest magnitude.
double rms(std::span<const float> x);
double peak(std::span<const float> x);

}  // namespace ptt::test
