/*
 * Checks the sample rate conversions between 48, 16 and 8 kHz: output counts, filter taps, gain,
 * frequency response and the state kept between calls. A table wraps each conversion in one float
 * signature, so that the stream tests can loop over it with a signal scaled to suit. A resampler
 * object carries its stream from call to call, so the tests take a new one wherever a fresh start
 * matters and reuse one where the carry-over is the point. Expected values come from the filter
 * taps, from closed formulas or from a second resampler fed differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <numbers>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioResampler.h"
#include "support/AudioSignals.h"

using namespace ptt;
using ptt::test::decibels;
using ptt::test::firResponse;
using ptt::test::sine;
using ptt::test::toneAmplitude;

namespace {

// Every conversion seen through one signature: float samples in (converted to
// 16-bit where the conversion takes them), float values out (16-bit outputs
// as their values).
struct Conversion {
    const char* name;
    int inRate;
    int outRate;
    std::function<std::vector<float>(AudioResampler&, const std::vector<float>&)> run;
};

// The cast drops fractions and is undefined outside the 16-bit range, so signals that are compared
// must hold whole numbers within it. The 0.1 used for counting becomes 0, which does no harm
// there.
std::vector<int16_t> toInt16(const std::vector<float>& v) {
    std::vector<int16_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<int16_t>(v[i]);
    return out;
}
// A float holds each 16-bit value exactly, so the tests may compare these results with ==.
template <class T>
std::vector<float> toFloat(const std::vector<T>& v) {
    return {v.begin(), v.end()};
}

const std::vector<Conversion>& allConversions() {
    // Built once and kept for the whole run, so pointers to its entries stay valid.
    static const std::vector<Conversion> all = {
        {"48k->8k int16", 48000, 8000, [](AudioResampler& r, const std::vector<float>& x) { return toFloat(r.downsample48kTo8k(x)); }},
        {"48k->8k float", 48000, 8000, [](AudioResampler& r, const std::vector<float>& x) { return r.downsample48kTo8kFloat(x); }},
        {"48k->16k int16", 48000, 16000, [](AudioResampler& r, const std::vector<float>& x) { return toFloat(r.downsample48kTo16k(x)); }},
        {"48k->16k float", 48000, 16000, [](AudioResampler& r, const std::vector<float>& x) { return r.downsample48kTo16kFloat(x); }},
        {"8k->48k int16", 8000, 48000, [](AudioResampler& r, const std::vector<float>& x) { return r.upsample8kTo48k(toInt16(x)); }},
        {"8k->48k float", 8000, 48000, [](AudioResampler& r, const std::vector<float>& x) { return r.upsample8kTo48kFloat(x); }},
        {"16k->48k int16", 16000, 48000, [](AudioResampler& r, const std::vector<float>& x) { return r.upsample16kTo48k(toInt16(x)); }},
        {"16k->48k float", 16000, 48000, [](AudioResampler& r, const std::vector<float>& x) { return r.upsample16kTo48kFloat(x); }},
        {"8k->16k int16", 8000, 16000, [](AudioResampler& r, const std::vector<float>& x) { return r.upsample8kTo16k(toInt16(x)); }},
        {"8k->16k float", 8000, 16000, [](AudioResampler& r, const std::vector<float>& x) { return r.upsample8kTo16kFloat(x); }},
    };
    return all;
}

// A signal on the scale the conversion expects: full scale 1.0 going down,
// whole numbers on the 16-bit scale going up (so the 16-bit forms see it exactly).
std::vector<float> speechLike(const Conversion& c, size_t count) {
    const bool down = c.inRate == 48000;
    // The second tone adds half the first, so peaks stay within 0.6 going down and 18000 going up:
    // neither clamping nor 16-bit overflow can blur a comparison.
    const double scale = down ? 0.4 : 12000.0;
    auto a = sine(440, c.inRate, count, scale);
    const auto b = sine(1730, c.inRate, count, scale / 2);
    for (size_t i = 0; i < count; ++i) a[i] = down ? a[i] + b[i] : std::round(a[i] + b[i]);
    return a;
}

bool takesInt16(const Conversion& c) {
    // The name alone does not decide: "48k->8k int16" takes floats and only its output is 16-bit.
    return c.inRate != 48000 && std::string(c.name).find("int16") != std::string::npos;
}

// Linear interpolation by `factor` is a triangular kernel at the output rate;
// this is its response at `hz`, relative to the level it keeps at DC.
double linearInterpolationResponse(int factor, double hz, double outRate) {
    // The triangle is two boxes of `factor` samples convolved, hence the square. For factor 6,
    // 1000 Hz and 48000 Hz, r is about 5.85 and the result 0.951, or -0.44 dB. At 0 Hz the
    // quotient would be 0/0, so hz must not be zero.
    const double w = 2 * std::numbers::pi * hz / outRate;
    const double r = std::sin(w * factor / 2) / std::sin(w / 2);
    return r * r / (factor * factor);
}

void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

TEST(AudioResampler, OutputCountsFollowTheStreamAcrossOddCallSizes) {
    struct Case {
        const char* conversion;
        std::vector<size_t> inputs;
        std::vector<size_t> outputs;
    };
    // Inputs short of a whole group wait for the next call. 1024 samples make 170 groups of six
    // and leave 4; the 2 that follow complete one more output. Going up nothing waits: each input
    // gives its full group at once.
    const Case cases[] = {
        {"48k->8k int16", {5, 1}, {0, 1}},
        {"48k->8k int16", {1024, 2}, {170, 1}},
        {"48k->8k float", {960, 0, 959, 1}, {160, 0, 159, 1}},
        {"48k->16k int16", {1024, 2, 1}, {341, 1, 0}},
        {"48k->16k float", {960, 1, 1, 1}, {320, 0, 0, 1}},
        {"8k->48k int16", {160, 0, 1}, {960, 0, 6}},
        {"16k->48k int16", {320, 3}, {960, 9}},
        {"8k->16k float", {160, 7}, {320, 14}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conversion);
        const Conversion* conv = nullptr;
        for (const auto& k : allConversions())
            if (std::string(k.name) == c.conversion) conv = &k;
        ASSERT_NE(conv, nullptr);
        // One resampler serves all calls of a case, as the leftover inputs live in it.
        AudioResampler r;
        for (size_t i = 0; i < c.inputs.size(); ++i)
            EXPECT_EQ(conv->run(r, std::vector<float>(c.inputs[i], 0.1f)).size(), c.outputs[i]) << "call " << i;
    }
    // These counts see a single call without a stream: 1024 / 6 is cut to 170 and the 4 left over
    // are not reported.
    EXPECT_EQ(AudioResampler::downsampledCount(1024), 170);
    EXPECT_EQ(AudioResampler::upsampledCount(160), 960);
    EXPECT_EQ(AudioResampler::downsampledCount16k(1024), 341);
    EXPECT_EQ(AudioResampler::upsampledCount16k(320), 960);
}

TEST(AudioResampler, DecimationKeepsEverySixthFilteredSampleFromTheFirst) {
    // An impulse shows the filter and the phase: output k is tap 6k.
    const auto taps = AudioResampler::designLowpassFilter(31, 0.146f);
    AudioResampler r;
    std::vector<float> impulse(5, 0.0f);
    impulse[0] = 1.0f;
    // Five inputs are not a full group, so nothing comes out, although the value of the first
    // output is already settled: it is filtered sample 0, released when the sixth input arrives.
    EXPECT_TRUE(r.downsample48kTo8kFloat(impulse).empty());
    auto out = r.downsample48kTo8kFloat(std::vector<float>(1, 0.0f));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], taps[0]);
    // These inputs are samples 6 to 35, and the outputs are filtered samples 6, 12, 18, 24 and 30.
    // The last one meets tap 30, the end of the filter.
    out = r.downsample48kTo8kFloat(std::vector<float>(30, 0.0f));
    ASSERT_EQ(out.size(), 5u);
    for (size_t k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(out[k], taps[6 * (k + 1)]) << k;
}

TEST(AudioResampler, ConstantInputSettlesAndSixteenBitOutputClamps) {
    struct Case {
        float level;
        int16_t settled8k;
    };
    // The scale is 32767 with the fraction cut toward zero: 0.5 gives 16383.5 and so 16383, and
    // -0.5 gives -16383, not -16384. Lying midway between whole numbers, the product also
    // tolerates small rounding in the filter sum. 1.5 would give about 49150 and is clamped; the
    // negative limit reaches one further, to -32768.
    const Case cases[] = {{0.5f, 16383}, {-0.5f, -16383}, {1.5f, 32767}, {-1.5f, -32768}, {0.0f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        AudioResampler r;
        const auto out8 = r.downsample48kTo8k(std::vector<float>(960, c.level));
        ASSERT_EQ(out8.size(), 160u);
        for (size_t k = 6; k < out8.size(); ++k) ASSERT_EQ(out8[k], c.settled8k) << k;  // 31 taps = 6 outputs
        const auto out16 = r.downsample48kTo16k(std::vector<float>(960, c.level));
        EXPECT_EQ(out16.back(), c.settled8k);
    }
}

TEST(AudioResampler, InterpolationSettlesAtTheFixedGainTimesTheInput) {
    struct Case {
        const char* name;
        std::function<std::vector<float>(AudioResampler&)> run;
        size_t outputs;
        float settled;
    };
    const std::vector<int16_t> g711(160, 1000);
    // The gain equals the rate ratio and is not normalised away: 1000 becomes 6000 at six times
    // the rate, and -0.25 becomes -1.5. Callers of these conversions get the larger scale.
    const Case cases[] = {
        {"8k->48k", [&](AudioResampler& r) { return r.upsample8kTo48k(g711); }, 960, 6000.0f},
        {"16k->48k", [&](AudioResampler& r) { return r.upsample16kTo48k(std::vector<int16_t>(320, 1000)); }, 960, 3000.0f},
        {"8k->16k", [&](AudioResampler& r) { return r.upsample8kTo16k(g711); }, 320, 2000.0f},
        {"8k->48k float", [&](AudioResampler& r) { return r.upsample8kTo48kFloat(std::vector<float>(160, -0.25f)); }, 960, -1.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioResampler r;
        const auto out = c.run(r);
        ASSERT_EQ(out.size(), c.outputs);
        EXPECT_EQ(out[0], 0.0f) << "the first group starts from silence";
        // The first six outputs of 8k->48k ramp up from zero, and a 63-tap filter needs 62 more to
        // fill with the constant: settled from output 68 on.
        for (size_t k = 70; k < out.size(); ++k) ASSERT_NEAR(out[k], c.settled, std::fabs(c.settled) * 1e-5f) << k;
    }
}

TEST(AudioResampler, FilterDesignsHaveTheirFrequencyResponse) {
    struct Point {
        double hz;
        double db;
    };
    struct Case {
        const char* name;
        int taps;
        // Each point list includes the cutoff itself, where a windowed design falls to about half,
        // or -6 dB: 0.146 of the 24000 Hz Nyquist is 3504 Hz, and 0.475 of 8000 Hz is 3800 Hz.
        float cutoff;
        double rate;  // of the side the cutoff is a fraction of Nyquist of
        std::vector<Point> points;
    };
    // Reference values: the same window design evaluated in double precision.
    const Case cases[] = {
        {"48k->8k", 31, 0.146f, 48000, {{0, 0}, {1000, -0.082}, {3504, -6.05}, {6000, -44.87}, {12000, -61.27}}},
        {"48k->16k", 31, 0.292f, 48000, {{0, 0}, {3000, 0.007}, {7008, -6.01}, {10000, -68.78}, {16000, -54.61}}},
        {"8k->48k", 63, 0.146f, 48000, {{0, 0}, {1000, -0.015}, {3504, -6.017}, {5000, -58.84}, {12000, -61.21}}},
        {"8k->16k", 63, 0.475f, 16000, {{0, 0}, {3000, -0.001}, {3800, -6.038}, {5000, -62.87}, {7000, -75.39}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto coeffs = AudioResampler::designLowpassFilter(c.taps, c.cutoff);
        ASSERT_EQ(coeffs.size(), static_cast<size_t>(c.taps));
        // Symmetric taps delay every frequency equally, by (taps - 1) / 2 samples, so the filter
        // does not smear the waveform.
        for (size_t i = 0; i < coeffs.size(); ++i) EXPECT_NEAR(coeffs[i], coeffs[coeffs.size() - 1 - i], 1e-7) << "symmetric";
        for (const auto& p : c.points) {
            const double db = decibels(firResponse(coeffs, p.hz, c.rate));
            // Single precision leaves the deep stop band a little less exact.
            EXPECT_NEAR(db, p.db, p.db < -40 ? 0.5 : 0.01) << p.hz << " Hz";
        }
    }
}

TEST(AudioResampler, TonesPassAndImagesAreSuppressed) {
    // Tones measured over whole periods once the filters have settled.
    {
        SCOPED_TRACE("48k->8k: 1 kHz passes, 6 kHz would alias to 2 kHz and is removed");
        AudioResampler r;
        // The result is dropped: this call only fills the filter history. 960 samples are 20 whole
        // periods of 1 kHz, so the measured block follows without a jump in phase.
        r.downsample48kTo8kFloat(sine(1000, 48000, 960, 0.5));
        const auto pass = r.downsample48kTo8kFloat(sine(1000, 48000, 960, 0.5, 960));
        EXPECT_NEAR(decibels(toneAmplitude(pass, 1000, 8000) / 0.5), -0.082, 0.02);
        AudioResampler r2;
        r2.downsample48kTo8kFloat(sine(6000, 48000, 960, 0.5));
        const auto alias = r2.downsample48kTo8kFloat(sine(6000, 48000, 960, 0.5, 960));
        // The tone folds to 8000 - 6000 = 2000 Hz. Only the filter holds it back, by 44.87 dB at 6
        // kHz, which leaves the limit a little room.
        EXPECT_LT(decibels(toneAmplitude(alias, 2000, 8000) / 0.5), -44.0);
    }
    {
        SCOPED_TRACE("8k->48k: 1 kHz comes out six times as large; its 7 kHz image is gone");
        AudioResampler r;
        r.upsample8kTo48kFloat(sine(1000, 8000, 160, 1000));
        const auto out = r.upsample8kTo48kFloat(sine(1000, 8000, 160, 1000, 160));
        // Interpolation and filter act one after the other, so their decibels add: about -0.436
        // and -0.015 make -0.451. Dividing by 6000 takes out the gain of six.
        EXPECT_NEAR(decibels(toneAmplitude(out, 1000, 48000) / 6000),
                    decibels(linearInterpolationResponse(6, 1000, 48000)) - 0.015, 0.005);
        // Images lie 1 kHz either side of the 8 kHz input rate. Interpolation alone leaves the one
        // at 7 kHz near -34 dB; the filter has to supply the rest.
        EXPECT_LT(decibels(toneAmplitude(out, 7000, 48000) / 6000), -80.0);
        EXPECT_LT(decibels(toneAmplitude(out, 9000, 48000) / 6000), -80.0);
    }
    {
        SCOPED_TRACE("16k->48k: 3 kHz at three times the size");
        AudioResampler r;
        r.upsample16kTo48kFloat(sine(3000, 16000, 320, 1000));
        const auto out = r.upsample16kTo48kFloat(sine(3000, 16000, 320, 1000, 320));
        EXPECT_NEAR(decibels(toneAmplitude(out, 3000, 48000) / 3000),
                    decibels(linearInterpolationResponse(3, 3000, 48000)) + 0.007, 0.005);
        // The image of 3 kHz lies at 16000 - 3000 Hz. Interpolation by three brings it down only
        // to about -24 dB.
        EXPECT_LT(decibels(toneAmplitude(out, 13000, 48000) / 3000), -40.0);
    }
}

TEST(AudioResampler, BlocksOfAnySizeJoinIntoOneStream) {
    // The same signal in one call and in odd pieces must give the same samples:
    // filter history, decimation phase and last sample all carry over.
    const std::vector<size_t> pieces = {1, 5, 7, 160, 3, 64, 11, 2, 480, 37};
    // The pieces add up to 770 samples. The first two, 1 and 5, split one group of six across
    // calls, and the end leaves a group unfinished.
    for (const auto& c : allConversions()) {
        SCOPED_TRACE(c.name);
        const auto signal = speechLike(c, std::accumulate(pieces.begin(), pieces.end(), size_t{0}));
        AudioResampler whole, pieced;
        const auto expected = c.run(whole, signal);
        std::vector<float> got;
        size_t at = 0;
        for (size_t p : pieces) {
            append(got, c.run(pieced, std::vector<float>(signal.begin() + long(at), signal.begin() + long(at + p))));
            at += p;
        }
        ASSERT_EQ(at, signal.size());
        // Equality is exact on purpose: how a block is cut must not change even the rounding, for
        // example through a different order of summing for short blocks.
        EXPECT_EQ(got, expected);
    }
}

TEST(AudioResampler, SixteenBitAndFloatFormsShareOneStream) {
    const auto signal = sine(700, 48000, 1000, 0.6);
    AudioResampler alternating, single;
    const auto expected = single.downsample48kTo8kFloat(signal);
    std::vector<float> got;
    // The signal length must be a multiple of 100, or the last part would read past its end.
    for (size_t at = 0, i = 0; at < signal.size(); at += 100, ++i) {
        const std::vector<float> part(signal.begin() + long(at), signal.begin() + long(at + 100));
        if (i % 2) append(got, alternating.downsample48kTo8kFloat(part));
        else for (int16_t s : alternating.downsample48kTo8k(part)) got.push_back(float(s));
    }
    ASSERT_EQ(got.size(), expected.size());
    // The finishing call decides the format, not the one that brought the sample. Output 16 is
    // filtered sample 96 from call 0, but its group ends at 101 in call 1, so it comes out as
    // float.
    for (size_t k = 0; k < got.size(); ++k) {
        // Output k leaves with the call that completes filtered samples 6k .. 6k + 5.
        const bool fromInt16 = ((k * 6 + 5) / 100) % 2 == 0;
        const float want = fromInt16 ? std::trunc(expected[k] * 32767.0f) : expected[k];
        EXPECT_EQ(got[k], want) << k;
    }

    AudioResampler up, upSingle;
    // The ramp toward 300 starts from 200, the last sample of the 16-bit call, so the float call
    // must find it in the shared state.
    const auto upExpected = upSingle.upsample8kTo48kFloat(std::vector<float>{100, 200, 300, 400});
    auto upGot = up.upsample8kTo48k(std::vector<int16_t>{100, 200});
    append(upGot, up.upsample8kTo48kFloat(std::vector<float>{300, 400}));
    EXPECT_EQ(upGot, upExpected);
}

TEST(AudioResampler, ResetStartsEveryStreamAfresh) {
    for (const auto& c : allConversions()) {
        SCOPED_TRACE(c.name);
        const auto signal = speechLike(c, 500);
        AudioResampler used, fresh;
        c.run(used, signal);
        // After 507 inputs the 48k->8k conversion holds three of a group of six. If reset() kept
        // that count, the next stream would give its first output three samples early.
        c.run(used, std::vector<float>(7, signal[3]));
        used.reset();
        EXPECT_EQ(c.run(used, signal), c.run(fresh, signal));
    }
}

TEST(AudioResampler, NonFiniteInputNeitherBreaksTheOutputNorPoisonsLaterBlocks) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float huge = std::numeric_limits<float>::max();
    const std::vector<float> bad = {nan, inf, -inf, huge, -huge, 0.2f, nan, inf, 0.1f, -inf};

    {
        SCOPED_TRACE("48k->8k int16");
        AudioResampler r;
        auto out = r.downsample48kTo8k(bad);  // valid 16-bit values by construction; must not trap
        out = r.downsample48kTo8k(std::vector<float>(960, 0.5f));
        // The ten bad samples leave the 31-tap window after output 5 of this call, so 10 includes
        // a margin.
        for (size_t k = 10; k < out.size(); ++k) ASSERT_EQ(out[k], 16383) << k;
    }
    for (const auto& c : allConversions()) {
        if (takesInt16(c)) continue;  // 16-bit input cannot be non-finite
        SCOPED_TRACE(c.name);
        AudioResampler r;
        // The huge values matter here too: they are finite, but gain or summing could overflow
        // them to infinity.
        for (float v : c.run(r, bad)) ASSERT_TRUE(std::isfinite(v));
        const float level = c.inRate == 48000 ? 0.25f : 1000.0f;
        const auto later = c.run(r, std::vector<float>(960, level));
        AudioResampler fresh;
        // As many zeros as there were bad samples bring the second resampler to the same
        // decimation phase, so output k covers the same inputs in both.
        c.run(fresh, std::vector<float>(bad.size(), 0.0f));
        const auto clean = c.run(fresh, std::vector<float>(960, level));
        ASSERT_EQ(later.size(), clean.size());
        // By the last 20 outputs the filter windows hold only the constant. Exact equality then
        // shows that nothing of the bad block lingers in the state, neither a NaN nor a rounding
        // error from a huge value.
        for (size_t k = later.size() - 20; k < later.size(); ++k) EXPECT_EQ(later[k], clean[k]) << k;
    }
}
