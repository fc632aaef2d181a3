#pragma once

#include <span>
#include <vector>

#include "PTTInfra/Runtime/Atomics.h"

namespace ptt {

// Single-band automatic gain control with a noise gate and separate attack and
// release times, smoothed per sample. The level is measured per block; the
// gain then moves toward the desired value sample by sample. Thread safe (one
// lock around every operation).
//
// Non-finite input samples are sanitised on entry (NaN to 0, everything held
// within audio_math::kMaxSampleMagnitude), so they never poison the level.
class AudioAGC {
public:
    AudioAGC(float sampleRate, float targetRMS, float maxGain, float minGain, float attackTimeMs,
             float releaseTimeMs, float noiseGateThreshold, float rmsSmoothing);

    void process(std::span<float> block);
    std::vector<float> processed(std::span<const float> block);
    void reset();

    float gain() const;
    float rms() const;

private:
    const float targetRMS_;
    const float maxGain_;
    const float minGain_;
    const float attackTimeMs_;
    const float releaseTimeMs_;
    const float noiseGateThreshold_;
    const float rmsSmoothing_;
    float currentGain_ = 1.0f;
    float smoothedRMS_ = 0.0f;
    const float sampleRate_;
    const float attackCoeff_;   // per-sample smoothing factors
    const float releaseCoeff_;
    mutable UnfairLock lock_;
};

}  // namespace ptt
