#pragma once

#include <span>
#include <vector>

#include "PTTInfra/Runtime/Atomics.h"

namespace ptt {

// One second-order section, transposed direct form II, coefficients already
// divided by a0. The state runs on from block to block.
class BiquadFilter {
public:
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1 = 0, z2 = 0;

    static BiquadFilter butterworthLowpass(float frequency, float sampleRate);
    static BiquadFilter butterworthHighpass(float frequency, float sampleRate);
    // Shelf slope 1.
    static BiquadFilter lowShelf(float frequency, float sampleRate, float gainDb);
    // Q 1.5.
    static BiquadFilter peakingEQ(float frequency, float sampleRate, float gainDb);

    float process(float x) noexcept {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void process(std::span<float> block) noexcept {
        for (float& v : block) v = process(v);
    }
    void resetState() noexcept { z1 = z2 = 0; }
};

// Fourth-order Linkwitz-Riley split: two identical Butterworth low-passes in
// series give the low output, two identical high-passes the high output.
class LinkwitzRileyCrossover {
public:
    LinkwitzRileyCrossover(float frequency, float sampleRate);

    void split(float x, float& low, float& high) noexcept {
        low = lowpass2.process(lowpass1.process(x));
        high = highpass2.process(highpass1.process(x));
    }
    // low and high must be at least as long as input.
    void process(std::span<const float> input, std::span<float> low, std::span<float> high) noexcept;
    void resetState() noexcept;

    BiquadFilter lowpass1, lowpass2, highpass1, highpass2;
};

struct BandAGCConfig {
    float targetRMS = 0;
    float maxGain = 1;
    float minGain = 1;
    float attackMs = 1;
    float releaseMs = 1;
    float noiseGate = 0;
};

// Gain control of one band, smoothed per block: the gain moves toward the
// desired value with a time constant measured in block durations, and is
// ramped linearly across the block so that a change never clicks.
//
// It starts (and resets) at settledGain(), the gain it settles at with
// signal of any level, not at unity: a stream would otherwise start up to
// 6 dB too loud until the attack caught up, and the limiter, pulled down by
// that onset, would hold the next 100-300 ms below the settled level.
class BandAGC {
public:
    BandAGC(BandAGCConfig config, float sampleRate);

    void process(std::span<float> block) noexcept;
    void reset() noexcept;

    const BandAGCConfig& config() const noexcept { return config_; }
    float currentGain() const noexcept { return currentGain_; }
    float smoothedRMS() const noexcept { return smoothedRMS_; }
    // The desired gain for every level up to full scale (the level floor
    // makes it the target itself), within the band's limits.
    static float settledGain(const BandAGCConfig& config) noexcept;

private:
    BandAGCConfig config_;
    float sampleRate_;
    float currentGain_;
    float smoothedRMS_ = 0.0f;
    float rmsSmoothing_ = 0.1f;
};

// Peak limiter with a soft knee and a ceiling. The gain follows each
// block's peak: down at once (the whole block is known before any of it
// plays, so it is its own look-ahead and nothing of it passes above the
// curve), up with a 100 ms release ramped across the block.
class SoftLimiter {
public:
    // No output peak goes above this (-0.45 dBFS), however loud the input.
    static constexpr float kCeiling = 0.95f;

    SoftLimiter(float threshold, float ratio, float kneeWidth, float sampleRate);

    // The gain for a block of this peak. Below the knee it is 1; above it
    // the level over the threshold is divided by the ratio; across the knee
    // the slope eases from 1 to 1/ratio, so that louder input never comes
    // out quieter. Never more than kCeiling / peak.
    float targetGain(float peak) const noexcept;

    void process(std::span<float> block) noexcept;
    void reset() noexcept { currentGain_ = 1.0f; }
    float currentGain() const noexcept { return currentGain_; }

private:
    float threshold_;
    float ratio_;
    float kneeWidth_;
    float sampleRate_;
    float currentGain_ = 1.0f;
};

// Shapes every block of played voice: removes rumble below 150 Hz, splits at
// 600 Hz and 2500 Hz, runs a gain control per band, sums the bands, applies a
// fixed voice equaliser (low shelf cut, three presence peaks), multiplies by
// kOutputGain and soft-limits. Filter and gain state run on from block to
// block until reset(). Thread safe (one lock around process and reset).
//
// Non-finite input samples are sanitised on entry (NaN to 0, everything held
// within audio_math::kMaxSampleMagnitude), so they never poison the state.
class MultibandAudioProcessor {
public:
    static constexpr float crossover1Freq = 600.0f;
    static constexpr float crossover2Freq = 2500.0f;
    static constexpr float kHighpassFreq = 150.0f;
    static constexpr float kOutputGain = 1.5f;

    static constexpr BandAGCConfig kLowBandConfig{0.15f, 2.2f, 0.6f, 15.0f, 600.0f, 0.009f};
    static constexpr BandAGCConfig kMidBandConfig{0.24f, 2.5f, 0.5f, 10.0f, 500.0f, 0.012f};
    static constexpr BandAGCConfig kHighBandConfig{0.18f, 2.0f, 0.4f, 8.0f, 400.0f, 0.006f};

    struct Gains {
        float low = 1, mid = 1, high = 1, limiter = 1;
    };

    explicit MultibandAudioProcessor(float sampleRate);

    void process(std::span<float> block);
    std::vector<float> processed(std::span<const float> block);
    // Filters, levels and gains back to their start: the next block is
    // processed as by a new instance.
    void reset();

    float sampleRate() const noexcept { return sampleRate_; }
    // The three band gains and the limiter gain, as after the last block.
    Gains gains() const;

private:
    void processLocked(std::span<float> block);

    const float sampleRate_;
    BiquadFilter highpassFilter1_;
    BiquadFilter highpassFilter2_;
    LinkwitzRileyCrossover crossover1_;
    LinkwitzRileyCrossover crossover2_;
    BandAGC lowBandAGC_;
    BandAGC midBandAGC_;
    BandAGC highBandAGC_;
    BiquadFilter lowShelfFilter_;
    BiquadFilter midBoost1600Filter_;
    BiquadFilter midBoost2400Filter_;
    BiquadFilter highBoost3200Filter_;
    SoftLimiter limiter_;
    // Band signals of the block in progress, grown to the longest block seen.
    std::vector<float> low_, mid_, high_;
    mutable UnfairLock lock_;
};

}  // namespace ptt
