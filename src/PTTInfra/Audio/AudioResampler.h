#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ptt {

// Mono conversion between the engine's 48 kHz and the voice rates 8 kHz
// (G.711) and 16 kHz (Opus). Each conversion is a windowed-sinc FIR low-pass
// whose state runs on from call to call, so consecutive blocks of one stream
// join without clicks: decimation filters and keeps every 6th (3rd) sample,
// interpolation is linear, then filtered, then multiplied by a fixed gain.
//
// The 16-bit and float forms of one conversion share that conversion's state:
// they are two views of the same stream. No lock: the owner calls one instance
// from one thread at a time.
//
// Non-finite input never reaches a filter: NaN counts as silence and every
// sample is held within audio_math::kMaxSampleMagnitude; 16-bit output is
// clamped in the float domain before it is converted.
class AudioResampler {
public:
    static constexpr int highSampleRate = 48000;
    static constexpr int lowSampleRate = 8000;
    static constexpr int midSampleRate = 16000;
    static constexpr int resampleRatio = 6;
    static constexpr int resampleRatio16k = 3;
    static constexpr int resampleRatio8kTo16k = 2;

    // Gain after interpolation, per factor. Interpolating keeps the level, so
    // the result comes out this many times as large as the input, in the
    // input's units; the playback path depends on it for its loudness.
    static constexpr float kInterpolationGain8kTo48k = 6.0f;
    static constexpr float kInterpolationGain16kTo48k = 3.0f;
    static constexpr float kInterpolationGain8kTo16k = 2.0f;

    AudioResampler();

    // 48 kHz floats (nominally -1..1) to 8 kHz: 16-bit samples scaled by
    // 32767, or the filtered floats unscaled.
    std::vector<int16_t> downsample48kTo8k(std::span<const float> input);
    std::vector<float> downsample48kTo8kFloat(std::span<const float> input);
    std::vector<int16_t> downsample48kTo16k(std::span<const float> input);
    std::vector<float> downsample48kTo16kFloat(std::span<const float> input);

    // Voice-rate samples to 48 kHz (or 16 kHz) floats, in the input's own
    // units times the interpolation gain; the output lags by one input sample.
    std::vector<float> upsample8kTo48k(std::span<const int16_t> input);
    std::vector<float> upsample8kTo48kFloat(std::span<const float> input);
    std::vector<float> upsample16kTo48k(std::span<const int16_t> input);
    std::vector<float> upsample16kTo48kFloat(std::span<const float> input);
    std::vector<float> upsample8kTo16k(std::span<const int16_t> input);
    std::vector<float> upsample8kTo16kFloat(std::span<const float> input);

    // Clears every stream's state; the next block behaves as after construction.
    void reset();

    static constexpr int downsampledCount(int count) noexcept { return count / resampleRatio; }
    static constexpr int upsampledCount(int count) noexcept { return count * resampleRatio; }
    static constexpr int downsampledCount16k(int count) noexcept { return count / resampleRatio16k; }
    static constexpr int upsampledCount16k(int count) noexcept { return count * resampleRatio16k; }

    // Windowed-sinc low-pass of `order` taps (Hamming window, DC gain 1);
    // normalizedCutoff is a fraction of the Nyquist frequency.
    static std::vector<float> designLowpassFilter(int order, float normalizedCutoff);

private:
    // Filters one block with a causal FIR whose earlier input comes from
    // `history`, which is then updated.
    std::vector<float> applyLowpassFilter(std::span<const float> input, const std::vector<float>& coeffs,
                                          const std::vector<float>& reversedCoeffs, std::vector<float>& history);

    std::vector<float> decimate(std::span<const float> input, int factor, const std::vector<float>& coeffs,
                                const std::vector<float>& reversedCoeffs, std::vector<float>& history,
                                std::vector<float>& pending, int& pendingCount);
    template <class Sample>
    std::vector<float> interpolate(std::span<const Sample> input, int factor, float& lastSample,
                                   const std::vector<float>& coeffs, const std::vector<float>& reversedCoeffs,
                                   std::vector<float>& history, float gain);

    std::vector<float> lowpassCoeffs8k_;
    std::vector<float> lowpassCoeffs16k_;
    std::vector<float> upsampleLowpassCoeffs8k_;
    std::vector<float> upsampleLowpassCoeffs16k_;
    std::vector<float> upsampleLowpassCoeffs8kTo16k_;
    std::vector<float> reversedCoeffs8k_;
    std::vector<float> reversedCoeffs16k_;
    std::vector<float> reversedUpsampleCoeffs8k_;
    std::vector<float> reversedUpsampleCoeffs16k_;
    std::vector<float> reversedUpsampleCoeffs8kTo16k_;

    std::vector<float> downsampleHistory8k_;
    std::vector<float> downsampleHistory16k_;
    std::vector<float> upsampleHistory8k_;
    std::vector<float> upsampleHistory16k_;
    std::vector<float> upsampleHistory8kTo16k_;

    std::vector<float> downsampleBuffer8k_;
    std::vector<float> downsampleBuffer16k_;
    int downsampleBuffer8kCount_ = 0;
    int downsampleBuffer16kCount_ = 0;

    float lastSample8k_ = 0;
    float lastSample16k_ = 0;
    float lastSample8kTo16k_ = 0;

    // Reused working space: history followed by the block, and the
    // interpolated block before filtering.
    std::vector<float> extended_;
    std::vector<float> interpolated_;
};

}  // namespace ptt
