/*
 * Shapes a block of voice in place. Under the processor's lock, one pass over the samples filters
 * them and fills three band buffers, the gain controls then work on those as whole blocks, and a
 * second pass sums the bands, equalises and scales them for the limiter. The filter makers turn a
 * frequency and a sample rate into coefficients once, at construction. Filters and gains carry
 * state from block to block, so the blocks of one stream must come in order, and an unrelated
 * stream calls for reset() first.
 */
#include "MultibandAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "AudioSampleMath.h"

namespace ptt {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kButterworthTwoQ = 1.4142f;  // 1/Q of a Butterworth section, as 2Q = sqrt 2
constexpr float kPeakingTwoQ = 3.0f;         // Q 1.5

struct Angle {
    float s, c;
};
// The frequency as an angle per sample: 600 Hz at a 16 kHz rate gives 0.2356 rad, s 0.233 and c
// 0.972. The frequency must stay below half the rate: just above it s turns negative, alpha with
// it, and a2 in the Butterworth and peaking makers exceeds 1, which makes the filter unstable. The
// 3200 Hz peak therefore needs a rate above 6400 Hz.
Angle angleOf(float frequency, float sampleRate) {
    const float w = 2.0f * kPi * frequency / sampleRate;
    return {std::sin(w), std::cos(w)};
}

// current + (next - current) * i / n over the block, then next.
void applyGainRamp(std::span<float> block, float current, float next) noexcept {
    const float n = static_cast<float>(block.size());
    // From 1.0 to 0.5 over four samples the factors are 1.0, 0.875, 0.75 and 0.625. The 0.5 itself
    // falls on the first sample of the next block, so the caller must store next as its current
    // gain or the curve jumps at the seam.
    for (size_t i = 0; i < block.size(); ++i) block[i] *= current + (next - current) * static_cast<float>(i) / n;
}

// exp(-block duration / time constant), both in ms.
float blockCoefficient(float timeConstantMs, float sampleRate, size_t n) noexcept {
    // Scaling by the block length keeps a time constant the same in milliseconds whatever the
    // block size. With 320 samples at 16 kHz this is 0.05 blocks per ms, so 15 ms is 0.75 blocks
    // and the coefficient is exp(-1.333), about 0.264; 600 ms is 30 blocks and gives about 0.967.
    const float blocksPerMs = sampleRate / (static_cast<float>(n) * 1000.0f);
    return std::exp(-1.0f / (timeConstantMs * blocksPerMs));
}

}  // namespace

// ---- BiquadFilter ----

BiquadFilter BiquadFilter::butterworthLowpass(float frequency, float sampleRate) {
    const auto [s, c] = angleOf(frequency, sampleRate);
    const float alpha = s / kButterworthTwoQ;
    const float a0 = 1.0f + alpha;
    BiquadFilter f;
    // With b1 twice b0, the gain is exactly 1 at 0 Hz and 0 at half the sample rate.
    f.b0 = f.b2 = (1.0f - c) / 2.0f / a0;
    f.b1 = (1.0f - c) / a0;
    f.a1 = -2.0f * c / a0;
    f.a2 = (1.0f - alpha) / a0;
    return f;
}

BiquadFilter BiquadFilter::butterworthHighpass(float frequency, float sampleRate) {
    const auto [s, c] = angleOf(frequency, sampleRate);
    const float alpha = s / kButterworthTwoQ;
    const float a0 = 1.0f + alpha;
    BiquadFilter f;
    // b0 + b1 + b2 is 0, so a constant offset in the input dies away completely, while the gain at
    // half the sample rate is 1.
    f.b0 = f.b2 = (1.0f + c) / 2.0f / a0;
    f.b1 = -(1.0f + c) / a0;
    f.a1 = -2.0f * c / a0;
    f.a2 = (1.0f - alpha) / a0;
    return f;
}

BiquadFilter BiquadFilter::lowShelf(float frequency, float sampleRate, float gainDb) {
    const auto [s, c] = angleOf(frequency, sampleRate);
    // A is the square root of the amplitude gain, hence 40 and not 20: the coefficients bring it
    // in twice. For -2 dB, A is 0.891 and the gain at 0 Hz is A * A, about 0.794.
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float alpha = s / kButterworthTwoQ;
    const float twoSqrtAAlpha = 2.0f * std::sqrt(A) * alpha;
    const float a0 = (A + 1) + (A - 1) * c + twoSqrtAAlpha;
    BiquadFilter f;
    f.b0 = A * ((A + 1) - (A - 1) * c + twoSqrtAAlpha) / a0;
    f.b1 = 2 * A * ((A - 1) - (A + 1) * c) / a0;
    f.b2 = A * ((A + 1) - (A - 1) * c - twoSqrtAAlpha) / a0;
    f.a1 = -2 * ((A - 1) + (A + 1) * c) / a0;
    f.a2 = ((A + 1) + (A - 1) * c - twoSqrtAAlpha) / a0;
    return f;
}

BiquadFilter BiquadFilter::peakingEQ(float frequency, float sampleRate, float gainDb) {
    const auto [s, c] = angleOf(frequency, sampleRate);
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float alpha = s / kPeakingTwoQ;
    const float a0 = 1 + alpha / A;
    BiquadFilter f;
    f.b0 = (1 + alpha * A) / a0;
    // The shared middle coefficient leaves the gain at 1 both at 0 Hz and at half the sample rate;
    // only the region around the centre moves, by A * A there. For 3 dB, A is 1.189 and the centre
    // gain 1.413.
    f.b1 = f.a1 = -2 * c / a0;
    f.b2 = (1 - alpha * A) / a0;
    f.a2 = (1 - alpha / A) / a0;
    return f;
}

// ---- LinkwitzRileyCrossover ----

LinkwitzRileyCrossover::LinkwitzRileyCrossover(float frequency, float sampleRate)
    : lowpass1(BiquadFilter::butterworthLowpass(frequency, sampleRate)),
      lowpass2(lowpass1),
      highpass1(BiquadFilter::butterworthHighpass(frequency, sampleRate)),
      highpass2(highpass1) {}

void LinkwitzRileyCrossover::process(std::span<const float> input, std::span<float> low,
                                     std::span<float> high) noexcept {
    // The shortest span sets the count, so a short output is not overrun, but the input samples
    // past it do not reach the filters either.
    const size_t n = std::min({input.size(), low.size(), high.size()});
    for (size_t i = 0; i < n; ++i) split(input[i], low[i], high[i]);
}

void LinkwitzRileyCrossover::resetState() noexcept {
    lowpass1.resetState();
    lowpass2.resetState();
    highpass1.resetState();
    highpass2.resetState();
}

// ---- BandAGC ----

BandAGC::BandAGC(BandAGCConfig config, float sampleRate)
    : config_(config), sampleRate_(sampleRate), currentGain_(settledGain(config)) {}

float BandAGC::settledGain(const BandAGCConfig& config) noexcept {
    // The same formula as in process() for a level at or below the floor, so a fresh or reset band
    // starts where such signal would take it.
    return std::clamp(config.targetRMS / audio_math::kGainControlLevelFloor, config.minGain, config.maxGain);
}

void BandAGC::process(std::span<float> block) noexcept {
    if (block.empty()) return;
    const size_t n = block.size();
    const float attack = blockCoefficient(config_.attackMs, sampleRate_, n);
    const float release = blockCoefficient(config_.releaseMs, sampleRate_, n);

    // The level is measured before this block's gain is applied, so the gain does not feed back
    // into its own measurement.
    float sumSquares = 0.0f;
    for (float v : block) sumSquares += v * v;
    const float rms = std::sqrt(sumSquares / static_cast<float>(n));
    // A tenth of the new level per block: a steady 0.2 after silence reads 0.02, 0.038, 0.054.
    // Unlike attack and release, this weight is not scaled by the block length, so other block
    // sizes change how fast the level follows.
    smoothedRMS_ = (1.0f - rmsSmoothing_) * smoothedRMS_ + rmsSmoothing_ * rms;

    // Below the gate, a gain above 1 heads down to 1 and a lower one is held, so pauses do not
    // pump up background noise.
    float desired = smoothedRMS_ < config_.noiseGate
                        ? std::min(currentGain_, 1.0f)  // no boost in silence
                        : config_.targetRMS / std::max(smoothedRMS_, audio_math::kGainControlLevelFloor);
    desired = std::clamp(desired, config_.minGain, config_.maxGain);

    // A falling gain uses the short attack, a rising one the long release. From 1.0 toward 0.6
    // with a coefficient of 0.264, one block reaches about 0.705.
    const float coefficient = desired < currentGain_ ? attack : release;
    const float next = currentGain_ + (desired - currentGain_) * (1.0f - coefficient);
    applyGainRamp(block, currentGain_, next);
    currentGain_ = next;
}

void BandAGC::reset() noexcept {
    currentGain_ = settledGain(config_);
    smoothedRMS_ = 0.0f;
}

// ---- SoftLimiter ----

SoftLimiter::SoftLimiter(float threshold, float ratio, float kneeWidth, float sampleRate)
    : threshold_(threshold), ratio_(ratio), kneeWidth_(kneeWidth), sampleRate_(sampleRate) {}

float SoftLimiter::targetGain(float peak) const noexcept {
    const float kneeStart = threshold_ - kneeWidth_ / 2.0f;
    const float kneeEnd = threshold_ + kneeWidth_ / 2.0f;
    const float slope = 1.0f / ratio_;
    // Also covers a silent block: as long as the knee starts at or above 0, a peak of 0 returns
    // here and is not divided by below.
    if (peak <= kneeStart) return 1.0f;
    // The output level across the knee is the quadratic that leaves the
    // identity at its start with slope 1 and meets the compressed line at
    // its end with slope 1/ratio.
    const float over = std::min(peak, kneeEnd) - kneeStart;
    // With threshold 0.76, ratio 8 and knee 0.15, the knee runs from 0.685 to 0.835. A peak of
    // 0.76 comes out at 0.744, and at 0.835 both branches give 0.769, so the curve has no step.
    const float out = peak <= kneeEnd ? peak - (1.0f - slope) * over * over / (2.0f * kneeWidth_)
                                      : threshold_ + (peak - threshold_) * slope;
    // With those settings the ceiling takes over from a peak of 2.28 up: a peak of 3 would come
    // out at 1.04, so it is held to 0.95 and the gain is 0.317.
    return std::min(out, kCeiling) / peak;
}

void SoftLimiter::process(std::span<float> block) noexcept {
    if (block.empty()) return;
    float peak = 0.0f;
    for (float v : block) peak = std::max(peak, std::fabs(v));
    const float target = targetGain(peak);
    if (target <= currentGain_) {
        // A gain that only got there by the end of the block would let its
        // first samples through too loud (at a stream's start, up to full
        // scale): the block plays at its target from its first sample.
        for (float& v : block) v *= target;
        currentGain_ = target;
        return;
    }
    const float release = blockCoefficient(100.0f, sampleRate_, block.size());
    // next lies between the old gain and the target, so the ramp stays within what this block's
    // peak allows. In 20 ms blocks, a gain of 0.5 released toward 1 reaches about 0.591 after one
    // block.
    const float next = currentGain_ + (target - currentGain_) * (1.0f - release);
    applyGainRamp(block, currentGain_, next);
    currentGain_ = next;
}

// ---- MultibandAudioProcessor ----

MultibandAudioProcessor::MultibandAudioProcessor(float sampleRate)
    : sampleRate_(sampleRate),
      highpassFilter1_(BiquadFilter::butterworthHighpass(kHighpassFreq, sampleRate)),
      highpassFilter2_(highpassFilter1_),
      crossover1_(crossover1Freq, sampleRate),
      crossover2_(crossover2Freq, sampleRate),
      lowBandAGC_(kLowBandConfig, sampleRate),
      midBandAGC_(kMidBandConfig, sampleRate),
      highBandAGC_(kHighBandConfig, sampleRate),
      lowShelfFilter_(BiquadFilter::lowShelf(250.0f, sampleRate, -2.0f)),
      midBoost1600Filter_(BiquadFilter::peakingEQ(1600.0f, sampleRate, 2.0f)),
      midBoost2400Filter_(BiquadFilter::peakingEQ(2400.0f, sampleRate, 3.0f)),
      highBoost3200Filter_(BiquadFilter::peakingEQ(3200.0f, sampleRate, 1.0f)),
      limiter_(0.76f, 8.0f, 0.15f, sampleRate) {}

void MultibandAudioProcessor::process(std::span<float> block) {
    if (block.empty()) return;
    std::lock_guard guard(lock_);
    processLocked(block);
}

std::vector<float> MultibandAudioProcessor::processed(std::span<const float> block) {
    std::vector<float> out(block.begin(), block.end());
    process(out);
    return out;
}

void MultibandAudioProcessor::processLocked(std::span<float> block) {
    const size_t n = block.size();
    // The three buffers grow together, so checking one is enough. They do not shrink, and after a
    // shorter block the samples past n are stale, which is why the gain controls get spans of n.
    if (low_.size() < n) {
        low_.resize(n);
        mid_.resize(n);
        high_.resize(n);
    }

    // Each filter runs over the block in order with its own state, exactly as
    // stage after stage would; doing all stages per sample lets the processor
    // overlap the independent filter chains.
    for (size_t i = 0; i < n; ++i) {
        float x = audio_math::sanitizeSample(block[i]);
        x = highpassFilter2_.process(highpassFilter1_.process(x));
        float rest = 0.0f;
        crossover1_.split(x, low_[i], rest);
        // Only what lies above the first crossover is split again, so the second one divides mid
        // from high and the low band does not pass through it.
        crossover2_.split(rest, mid_[i], high_[i]);
    }

    // Each gain control needs the level of the whole block before it can scale a sample, so the
    // work is two loops with this step between them.
    lowBandAGC_.process({low_.data(), n});
    midBandAGC_.process({mid_.data(), n});
    highBandAGC_.process({high_.data(), n});

    for (size_t i = 0; i < n; ++i) {
        float x = low_[i] + mid_[i] + high_[i];
        x = lowShelfFilter_.process(x);
        x = midBoost1600Filter_.process(x);
        x = midBoost2400Filter_.process(x);
        x = highBoost3200Filter_.process(x);
        // The output gain comes before the limiter so that the limiter sees the raised level: 0.4
        // becomes 0.6 and passes a limiter at rest, 0.6 becomes 0.9 and is turned down.
        block[i] = x * kOutputGain;
    }

    limiter_.process(block);
}

void MultibandAudioProcessor::reset() {
    // One lock across the whole reset keeps a block from running through half-cleared stages. A
    // new stage with state must be added here too, or it carries the old stream into the next.
    std::lock_guard guard(lock_);
    for (BiquadFilter* f : {&highpassFilter1_, &highpassFilter2_, &lowShelfFilter_, &midBoost1600Filter_,
                            &midBoost2400Filter_, &highBoost3200Filter_})
        f->resetState();
    crossover1_.resetState();
    crossover2_.resetState();
    lowBandAGC_.reset();
    midBandAGC_.reset();
    highBandAGC_.reset();
    limiter_.reset();
}

MultibandAudioProcessor::Gains MultibandAudioProcessor::gains() const {
    // Taken under the lock, so the four gains belong to the same block.
    std::lock_guard guard(lock_);
    return {lowBandAGC_.currentGain(), midBandAGC_.currentGain(), highBandAGC_.currentGain(),
            limiter_.currentGain()};
}

}  // namespace ptt
