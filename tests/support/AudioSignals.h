#pragma once

// Test signals and measurements for the audio tests: sine blocks and the
// amplitude of one frequency in a block.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace ptt::test {

// `count` samples of amplitude * sin(2 pi f t), starting at sample `offset`.
inline std::vector<float> sine(double frequency, double sampleRate, size_t count, double amplitude = 1.0,
                               size_t offset = 0) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                         static_cast<double>(i + offset) / sampleRate));
    return out;
}

// Amplitude of the component at `frequency`, by one DFT bin over the block;
// exact for a block holding a whole number of periods.
inline double toneAmplitude(std::span<const float> block, double frequency, double sampleRate) {
    std::complex<double> sum{};
    for (size_t i = 0; i < block.size(); ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate;
        sum += static_cast<double>(block[i]) * std::complex<double>(std::cos(phase), -std::sin(phase));
    }
    return 2.0 * std::abs(sum) / static_cast<double>(block.size());
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Magnitude of an FIR's response at `frequency`.
inline double firResponse(std::span<const float> coeffs, double frequency, double sampleRate) {
    std::complex<double> sum{};
    for (size_t k = 0; k < coeffs.size(); ++k)
        sum += static_cast<double>(coeffs[k]) *
               std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(k) / sampleRate);
    return std::abs(sum);
}

}  // namespace ptt::test
