/*
 * Drives a virtual audio device in simulated time and measures the sample blocks that tests
 * collect. Tone amplitude and RMS work on a whole block; the windowed forms apply them to
 * consecutive windows and take the median, so a few disturbed windows barely move the result.
 */
#include "support/AudioTestSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ptt::test {

void runAudioFor(SimulatedRuntime& runtime, VirtualAudioDevice& device, Duration d) {
    const auto period = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(device.options().framesPerCallback / kAudioDeviceSampleRate));
    const auto end = runtime.now() + d;
    // Only whole periods step the device, each before the clock moves: a duration of 2.5 periods
    // gives two steps, and the last half period passes without one.
    while (runtime.now() + period <= end) {
        device.step(1);
        runtime.advance(period);
    }
    runtime.advanceTo(end);
}

double toneAmplitude(std::span<const float> x, double frequency, double sampleRate) {
    // Normal equations of x ~ a sin + b cos; the cross term matters when the
    // block is not a whole number of periods.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    const double w = 2 * std::numbers::pi * frequency / sampleRate;
    for (size_t i = 0; i < x.size(); ++i) {
        const double s = std::sin(w * static_cast<double>(i));
        const double c = std::cos(w * static_cast<double>(i));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    // An empty block or a zero frequency leaves no sine part to solve for, so the result is 0
    // instead of a division by zero.
    if (det <= 0) return 0;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    // Combining both parts makes the result independent of phase: a = 3 and b = 4 give 5.
    return std::hypot(a, b);
}

double rms(std::span<const float> x) {
    if (x.empty()) return 0;
    double sum = 0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

double peak(std::span<const float> x) {
    double p = 0;
    for (float v : x) p = std::max(p, std::abs(static_cast<double>(v)));
    return p;
}

namespace {
template <class Measure>
double medianOverWindows(std::span<const float> x, size_t window, Measure measure) {
    std::vector<double> values;
    // A trailing partial window is dropped: 1000 samples in windows of 300 give three values. A
    // zero window gives none, hence 0.
    for (size_t start = 0; window > 0 && start + window <= x.size(); start += window)
        values.push_back(measure(x.subspan(start, window)));
    if (values.empty()) return 0.0;
    // With an even count this is the upper middle value, the third smallest of four.
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}
}  // namespace

double medianWindowedToneAmplitude(std::span<const float> x, double frequency, double sampleRate, size_t window) {
    return medianOverWindows(x, window, [&](std::span<const float> w) { return toneAmplitude(w, frequency, sampleRate); });
}

double medianWindowedRms(std::span<const float> x, size_t window) {
    return medianOverWindows(x, window, [](std::span<const float> w) { return rms(w); });
}

}  // namespace ptt::test
