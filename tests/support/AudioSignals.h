#pragma once

// Test signals and measurements for the audio tests: sine blocks and the
// amplitude of one frequency in a block.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include <algorithm>
#include <cstdint>
#include <random>

// toneAmplitude, rms and peak live with the other measurements.
#include "support/AudioTestSupport.h"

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

// Speech-like 16-bit signal: a harmonic series whose pitch glides between 110
// and 220 Hz under a syllable-rate envelope, plus a little noise. It never
// falls silent, so an Opus encoder with DTX spends on every frame what voice
// costs. Deterministic (fixed seed).
inline std::vector<int16_t> voiceLike(size_t count, int rate) {
    std::vector<int16_t> out(count);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 300);
    double phase = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 165 + 55 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * f0 / rate;
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
        const double envelope = 0.35 + 0.65 * std::abs(std::sin(2 * std::numbers::pi * 2.0 * t));
        out[i] = static_cast<int16_t>(std::lround(std::clamp(6000 * envelope * v + noise(random), -32768.0, 32767.0)));
    }
    return out;
}

// A talker on the float full scale: a harmonic series like voiceLike's, with
// its own pitch (gliding +-30 % around `pitchHz`) and noise seed, in
// syllables with pauses, peaking at about `level`. Deterministic.
inline std::vector<float> talker(size_t count, int rate, double pitchHz, float level, unsigned seed = 2) {
    std::vector<float> out(count);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 0.01);
    double phase = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = pitchHz * (1 + 0.3 * std::sin(2 * std::numbers::pi * 0.7 * t));
        phase += 2 * std::numbers::pi * f0 / rate;
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
        // Syllables of 200 ms with pauses between them, as speech has.
        const double envelope = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
        out[i] = static_cast<float>(level * (0.5 * envelope * v + noise(random)));
    }
    return out;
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
