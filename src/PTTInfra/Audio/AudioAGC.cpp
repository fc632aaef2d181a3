/*
 * Levels a signal by measuring each block's RMS, smoothing it across blocks and deriving one
 * desired gain, which the running gain then approaches sample by sample. Gain and smoothed level
 * carry over between blocks, so one instance should see one continuous signal, with reset()
 * between unrelated ones.
 */
#include "AudioAGC.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "AudioSampleMath.h"

namespace ptt {

namespace {

// One-pole smoothing factor: after timeMs about 63% of a step is covered. 10 ms at 48000 Hz is 480
// samples, giving about 0.0021.
float perSampleCoefficient(float timeMs, float sampleRate) {
    return 1.0f - std::exp(-1.0f / (timeMs * 0.001f * sampleRate));
}

}  // namespace

AudioAGC::AudioAGC(float sampleRate, float targetRMS, float maxGain, float minGain, float attackTimeMs,
                   float releaseTimeMs, float noiseGateThreshold, float rmsSmoothing)
    : targetRMS_(targetRMS),
      maxGain_(maxGain),
      minGain_(minGain),
      attackTimeMs_(attackTimeMs),
      releaseTimeMs_(releaseTimeMs),
      noiseGateThreshold_(noiseGateThreshold),
      rmsSmoothing_(rmsSmoothing),
      sampleRate_(sampleRate),
      attackCoeff_(perSampleCoefficient(attackTimeMs, sampleRate)),
      releaseCoeff_(perSampleCoefficient(releaseTimeMs, sampleRate)) {}

void AudioAGC::process(std::span<float> block) {
    if (block.empty()) return;
    std::lock_guard guard(lock_);

    float sumSquares = 0.0f;
    for (float& v : block) {
        // Must precede the sum, since a single NaN would otherwise stay in smoothedRMS_ for later
        // blocks.
        v = audio_math::sanitizeSample(v);
        sumSquares += v * v;
    }
    const float rms = std::sqrt(sumSquares / static_cast<float>(block.size()));
    smoothedRMS_ = rmsSmoothing_ * rms + (1.0f - rmsSmoothing_) * smoothedRMS_;

    // With a target of 0.1, a level of 0.05 asks for gain 2. Below the gate, a gain above 1 falls
    // back to 1 and a lower one holds.
    float desired = smoothedRMS_ < noiseGateThreshold_
                        ? std::min(currentGain_, 1.0f)  // no boost in silence
                        : targetRMS_ / std::max(smoothedRMS_, audio_math::kGainControlLevelFloor);
    desired = std::clamp(desired, minGain_, maxGain_);

    for (float& v : block) {
        // Attack applies while the gain falls, release while it rises.
        const float coefficient = desired < currentGain_ ? attackCoeff_ : releaseCoeff_;
        currentGain_ += coefficient * (desired - currentGain_);
        v *= currentGain_;
    }
}

std::vector<float> AudioAGC::processed(std::span<const float> block) {
    std::vector<float> out(block.begin(), block.end());
    process(out);
    return out;
}

void AudioAGC::reset() {
    std::lock_guard guard(lock_);
    currentGain_ = 1.0f;
    smoothedRMS_ = 0.0f;
}

float AudioAGC::gain() const {
    std::lock_guard guard(lock_);
    return currentGain_;
}

float AudioAGC::rms() const {
    std::lock_guard guard(lock_);
    return smoothedRMS_;
}

}  // namespace ptt
