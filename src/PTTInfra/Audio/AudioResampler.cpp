/*
 * Converts blocks of a continuous sample stream between 48, 16 and 8 kHz. Going down, decimate()
 * low-passes the block and then keeps one sample in every few; going up, interpolate() draws
 * straight lines between samples and low-passes the result. Both filter through
 * applyLowpassFilter(), and each conversion carries its own history, and its phase or last sample,
 * from block to block, so blocks must arrive in stream order. The int16 and float forms of a
 * conversion share that state. The scratch buffers are shared by all conversions, so calls on one
 * object must not overlap. reset() separates unrelated streams.
 */
#include "AudioResampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "AudioSampleMath.h"

namespace ptt {

namespace {

// Odd lengths put the centre of the symmetric filter on a whole sample. 31 taps delay the signal
// by 15 samples and 63 taps by 31, counted at the rate the filter runs at: about 0.3 and 0.65 ms
// at 48 kHz.
constexpr int kDownsampleTaps = 31;
constexpr int kUpsample8kTaps = 63;
constexpr int kUpsample8kTo16kTaps = 63;
constexpr float kCutoff8k = 0.146f;      // of 24 kHz: 3.5 kHz, below the 4 kHz Nyquist of 8 kHz
constexpr float kCutoff16k = 0.292f;     // of 24 kHz: 7 kHz
constexpr float kCutoff8kTo16k = 0.475f; // of 8 kHz: 3.8 kHz

// Decimation buffers hold 100 ms at 48 kHz, so normal blocks never grow them.
constexpr size_t kReservedDecimationSamples = 4800;

std::vector<float> reversed(const std::vector<float>& v) { return {v.rbegin(), v.rend()}; }

// Takes floats on a scale of -1 to 1: 0.5 becomes 16383.5 before the conversion to an integer.
std::vector<int16_t> toInt16(const std::vector<float>& values) {
    std::vector<int16_t> out(values.size());
    std::transform(values.begin(), values.end(), out.begin(),
                   [](float v) { return audio_math::truncateToInt16(v * 32767.0f); });
    return out;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here, so
// each coefficient set must be declared ahead of the reversed copy and the history built from it.
AudioResampler::AudioResampler()
    : lowpassCoeffs8k_(designLowpassFilter(kDownsampleTaps, kCutoff8k)),
      lowpassCoeffs16k_(designLowpassFilter(kDownsampleTaps, kCutoff16k)),
      upsampleLowpassCoeffs8k_(designLowpassFilter(kUpsample8kTaps, kCutoff8k)),
      upsampleLowpassCoeffs16k_(lowpassCoeffs16k_),
      upsampleLowpassCoeffs8kTo16k_(designLowpassFilter(kUpsample8kTo16kTaps, kCutoff8kTo16k)),
      reversedCoeffs8k_(reversed(lowpassCoeffs8k_)),
      reversedCoeffs16k_(reversed(lowpassCoeffs16k_)),
      reversedUpsampleCoeffs8k_(reversed(upsampleLowpassCoeffs8k_)),
      reversedUpsampleCoeffs16k_(reversed(upsampleLowpassCoeffs16k_)),
      reversedUpsampleCoeffs8kTo16k_(reversed(upsampleLowpassCoeffs8kTo16k_)),
      downsampleHistory8k_(lowpassCoeffs8k_.size(), 0.0f),
      downsampleHistory16k_(lowpassCoeffs16k_.size(), 0.0f),
      upsampleHistory8k_(upsampleLowpassCoeffs8k_.size(), 0.0f),
      upsampleHistory16k_(upsampleLowpassCoeffs16k_.size(), 0.0f),
      upsampleHistory8kTo16k_(upsampleLowpassCoeffs8kTo16k_.size(), 0.0f),
      downsampleBuffer8k_(kReservedDecimationSamples, 0.0f),
      downsampleBuffer16k_(kReservedDecimationSamples, 0.0f) {
    // Room for 4800 samples plus the filter's carried input; 4800 interpolated samples come from
    // 800 at 8 kHz. Larger blocks still work but reallocate.
    extended_.reserve(kReservedDecimationSamples + kUpsample8kTaps);
    interpolated_.reserve(kReservedDecimationSamples);
}

// Builds a windowed-sinc low-pass: the ideal response cut to `order` taps and faded by a Hamming
// window. The cutoff is a fraction of half the sample rate, so one coefficient set fits only the
// rate it was designed for.
std::vector<float> AudioResampler::designLowpassFilter(int order, float normalizedCutoff) {
    if (order <= 0) return {};
    // A single tap would make the window below divide by order - 1 = 0.
    if (order == 1) return {1.0f};
    const auto n = static_cast<size_t>(order);
    constexpr float pi = std::numbers::pi_v<float>;
    const float middle = static_cast<float>(order - 1) / 2.0f;
    const float omegaC = normalizedCutoff * pi;

    std::vector<float> coeffs(n);
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        const float d = fi - middle;
        // At the centre the quotient is 0/0; its limit is omegaC / pi, which is the cutoff itself,
        // for example 0.292.
        const float ideal = std::fabs(d) < 0.0001f ? normalizedCutoff : std::sin(omegaC * d) / (pi * d);
        // Runs from 0.08 at both ends to 1 in the middle, which softens the cut-off edges of the
        // sinc and so lowers the ripple in the stopband.
        const float window = 0.54f - 0.46f * std::cos(2.0f * pi * fi / static_cast<float>(order - 1));
        coeffs[i] = ideal * window;
        sum += coeffs[i];
    }
    // Makes the taps add up to 1, so a constant input keeps its level.
    if (sum > 0.0f)
        for (float& c : coeffs) c /= sum;
    return coeffs;
}

// Filters a block as if the stream had never been cut: the last taps - 1 inputs of the previous
// call are placed in front of it, so there is one output per input from the first sample on.
// `history` must hold at least taps - 1 values and belong to this stream alone. An empty block
// leaves it untouched.
std::vector<float> AudioResampler::applyLowpassFilter(std::span<const float> input, const std::vector<float>& coeffs,
                                                      const std::vector<float>& reversedCoeffs,
                                                      std::vector<float>& history) {
    if (input.empty()) return {};
    const size_t taps = coeffs.size();
    const size_t keep = taps - 1;
    const size_t n = input.size();

    // For 31 taps and 480 inputs this is 510 samples; output 0 uses 30 from the history and the
    // first new one.
    extended_.resize(keep + n);
    std::copy_n(history.begin(), keep, extended_.begin());
    // Sanitised before filtering, so what is saved as history for the next block is sanitised as
    // well.
    std::transform(input.begin(), input.end(), extended_.begin() + static_cast<ptrdiff_t>(keep),
                   audio_math::sanitizeSample);

    // y[k] = sum over j of reversed[j] * extended[k + j]: a causal FIR with the
    // earlier input taken from the history. 32 outputs at a time with the
    // taps in the outer loop, so the compiler can vectorise across outputs
    // (with enough independent sums to hide the adder's latency) while every
    // output still sums its products in tap order.
    std::vector<float> out(n, 0.0f);
    const float* x = extended_.data();
    const float* rc = reversedCoeffs.data();
    float* y = out.data();
    constexpr size_t kLanes = 32;
    size_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        float acc[kLanes] = {};
        for (size_t j = 0; j < taps; ++j) {
            const float c = rc[j];
            const float* xs = x + k + j;
            for (size_t lane = 0; lane < kLanes; ++lane) acc[lane] += c * xs[lane];
        }
        std::copy_n(acc, kLanes, y + k);
    }
    // Handles what is left after the groups of 32: none of 480 samples, 20 of 500. It adds in the
    // same tap order.
    for (; k < n; ++k) {
        float acc = 0.0f;
        for (size_t j = 0; j < taps; ++j) acc += rc[j] * x[k + j];
        y[k] = acc;
    }

    // Taking the tail of extended_ rather than of the input also covers blocks shorter than the
    // history: 10 new samples with 30 kept save 20 old and 10 new.
    std::copy_n(extended_.begin() + static_cast<ptrdiff_t>(n), keep, history.begin());
    return out;
}

// Filters first, because content above half the new rate would otherwise fold back into the
// audible band, then keeps every factor-th sample. Output length can vary by one between equal
// blocks: at factor 6, a first block of 100 gives 16 samples and leaves 4, and the next 100 make
// 104, giving 17 and leaving 2.
std::vector<float> AudioResampler::decimate(std::span<const float> input, int factor, const std::vector<float>& coeffs,
                                            const std::vector<float>& reversedCoeffs, std::vector<float>& history,
                                            std::vector<float>& pending, int& pendingCount) {
    const std::vector<float> filtered = applyLowpassFilter(input, coeffs, reversedCoeffs, history);
    const size_t inUse = static_cast<size_t>(pendingCount) + filtered.size();
    // The buffer only grows; pendingCount, not its size, says how many samples are valid.
    if (pending.size() < inUse) pending.resize(inUse, 0.0f);
    std::copy(filtered.begin(), filtered.end(), pending.begin() + pendingCount);

    const size_t step = static_cast<size_t>(factor);
    const size_t outCount = inUse / step;
    std::vector<float> out(outCount);
    for (size_t i = 0; i < outCount; ++i) out[i] = pending[i * step];

    // The remainder (fewer than `factor` samples) keeps the decimation phase
    // running on into the next block.
    const size_t consumed = outCount * step;
    std::copy(pending.begin() + static_cast<ptrdiff_t>(consumed), pending.begin() + static_cast<ptrdiff_t>(inUse),
              pending.begin());
    pendingCount = static_cast<int>(inUse - consumed);
    return out;
}

// Each input sample yields `factor` points leading from the previous sample towards it, without
// reaching it: at factor 3, a step from 0 to 3 gives 0, 1, 2, and the 3 itself opens the next
// group. The signal is thus one input sample late, but no block has to wait for its successor.
template <class Sample>
std::vector<float> AudioResampler::interpolate(std::span<const Sample> input, int factor, float& lastSample,
                                               const std::vector<float>& coeffs,
                                               const std::vector<float>& reversedCoeffs, std::vector<float>& history,
                                               float gain) {
    if (input.empty()) return {};
    const size_t step = static_cast<size_t>(factor);
    // k / factor in single precision: 0, 0.16666667, 0.33333334, 0.5, ... for 6.
    float weights[resampleRatio] = {};
    // `weights` has resampleRatio entries, so factor must not exceed that.
    for (size_t k = 0; k < step; ++k) weights[k] = static_cast<float>(k) / static_cast<float>(factor);

    interpolated_.resize(input.size() * step);
    float previous = lastSample;
    size_t o = 0;
    for (const Sample s : input) {
        const float current = audio_math::sanitizeSample(static_cast<float>(s));
        for (size_t k = 0; k < step; ++k) interpolated_[o++] = previous + (current - previous) * weights[k];
        previous = current;
    }
    // Lets the next block's first line start where this one ended, avoiding a jump at the seam.
    lastSample = previous;

    // interpolated_ must stay separate from extended_, which the filter resizes and fills while
    // reading its input.
    std::vector<float> out = applyLowpassFilter(interpolated_, coeffs, reversedCoeffs, history);
    for (float& v : out) v *= gain;
    return out;
}

// Shares its history and leftover samples with downsample48kTo8k(), which calls it; passing one
// block to both would feed it into the stream twice.
std::vector<float> AudioResampler::downsample48kTo8kFloat(std::span<const float> input) {
    return decimate(input, resampleRatio, lowpassCoeffs8k_, reversedCoeffs8k_, downsampleHistory8k_,
                    downsampleBuffer8k_, downsampleBuffer8kCount_);
}

std::vector<int16_t> AudioResampler::downsample48kTo8k(std::span<const float> input) {
    return toInt16(downsample48kTo8kFloat(input));
}

// Has its own filter state, so the same 48 kHz block may go to both the 8 kHz and the 16 kHz
// conversion.
std::vector<float> AudioResampler::downsample48kTo16kFloat(std::span<const float> input) {
    return decimate(input, resampleRatio16k, lowpassCoeffs16k_, reversedCoeffs16k_, downsampleHistory16k_,
                    downsampleBuffer16k_, downsampleBuffer16kCount_);
}

std::vector<int16_t> AudioResampler::downsample48kTo16k(std::span<const float> input) {
    return toInt16(downsample48kTo16kFloat(input));
}

// The int16 values are only cast to float, not divided by 32768, and the gain is the one the float
// form uses; a caller wanting -1 to 1 has to scale.
std::vector<float> AudioResampler::upsample8kTo48k(std::span<const int16_t> input) {
    return interpolate(input, resampleRatio, lastSample8k_, upsampleLowpassCoeffs8k_, reversedUpsampleCoeffs8k_,
                       upsampleHistory8k_, kInterpolationGain8kTo48k);
}

std::vector<float> AudioResampler::upsample8kTo48kFloat(std::span<const float> input) {
    return interpolate(input, resampleRatio, lastSample8k_, upsampleLowpassCoeffs8k_, reversedUpsampleCoeffs8k_,
                       upsampleHistory8k_, kInterpolationGain8kTo48k);
}

std::vector<float> AudioResampler::upsample16kTo48k(std::span<const int16_t> input) {
    return interpolate(input, resampleRatio16k, lastSample16k_, upsampleLowpassCoeffs16k_,
                       reversedUpsampleCoeffs16k_, upsampleHistory16k_, kInterpolationGain16kTo48k);
}

std::vector<float> AudioResampler::upsample16kTo48kFloat(std::span<const float> input) {
    return interpolate(input, resampleRatio16k, lastSample16k_, upsampleLowpassCoeffs16k_,
                       reversedUpsampleCoeffs16k_, upsampleHistory16k_, kInterpolationGain16kTo48k);
}

// This filter runs at 16 kHz, hence a cutoff relative to 8 kHz and coefficients of its own; 160
// samples in give 320 out.
std::vector<float> AudioResampler::upsample8kTo16k(std::span<const int16_t> input) {
    return interpolate(input, resampleRatio8kTo16k, lastSample8kTo16k_, upsampleLowpassCoeffs8kTo16k_,
                       reversedUpsampleCoeffs8kTo16k_, upsampleHistory8kTo16k_, kInterpolationGain8kTo16k);
}

std::vector<float> AudioResampler::upsample8kTo16kFloat(std::span<const float> input) {
    return interpolate(input, resampleRatio8kTo16k, lastSample8kTo16k_, upsampleLowpassCoeffs8kTo16k_,
                       reversedUpsampleCoeffs8kTo16k_, upsampleHistory8kTo16k_, kInterpolationGain8kTo16k);
}

// Call it between unrelated streams, or up to 62 old input samples would sound in the start of the
// new one. Coefficients stay.
void AudioResampler::reset() {
    for (auto* history : {&downsampleHistory8k_, &downsampleHistory16k_, &upsampleHistory8k_, &upsampleHistory16k_,
                          &upsampleHistory8kTo16k_})
        std::fill(history->begin(), history->end(), 0.0f);
    // Zeroing the count is enough: decimate() writes new samples from that position, so the old
    // contents are overwritten before they are read.
    downsampleBuffer8kCount_ = 0;
    downsampleBuffer16kCount_ = 0;
    lastSample8k_ = 0.0f;
    lastSample16k_ = 0.0f;
    lastSample8kTo16k_ = 0.0f;
}

}  // namespace ptt
