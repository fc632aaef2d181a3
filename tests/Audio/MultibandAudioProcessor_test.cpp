#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PTTInfra/Audio/MultibandAudioProcessor.h"
#include "support/AudioSignals.h"

using namespace ptt;
using ptt::test::sine;
using ptt::test::toneAmplitude;

namespace {

constexpr size_t kBlock = 960;  // 20 ms at 48 kHz, the engine's block

void expectCoefficients(const BiquadFilter& f, const double (&want)[5]) {
    const float got[5] = {f.b0, f.b1, f.b2, f.a1, f.a2};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], want[i], 2e-6) << "coefficient " << i;
}

}  // namespace

TEST(BiquadFilter, DesignsMatchTheirFormulas) {
    // Reference values computed in double precision from the same formulas.
    {
        SCOPED_TRACE("150 Hz Butterworth high-pass");
        expectCoefficients(BiquadFilter::butterworthHighpass(150, 48000),
                           {0.9862117951, -1.9724235902, 0.9862117951, -1.9722334702, 0.9726137103});
    }
    {
        SCOPED_TRACE("600 Hz Butterworth low-pass");
        expectCoefficients(BiquadFilter::butterworthLowpass(600, 48000),
                           {0.0014603156, 0.0029206311, 0.0014603156, -1.8890321272, 0.8948733894});
    }
    {
        SCOPED_TRACE("2500 Hz Butterworth high-pass");
        expectCoefficients(BiquadFilter::butterworthHighpass(2500, 48000),
                           {0.7931798752, -1.5863597505, 0.7931798752, -1.5431183905, 0.6296011105});
    }
    {
        SCOPED_TRACE("250 Hz low shelf, -2 dB");
        expectCoefficients(BiquadFilter::lowShelf(250, 48000, -2),
                           {0.9973384222, -1.9511078522, 0.9547009447, -1.9509872557, 0.9521599633});
    }
    {
        SCOPED_TRACE("2400 Hz peak, +3 dB");
        expectCoefficients(BiquadFilter::peakingEQ(2400, 48000, 3),
                           {1.0329023959, -1.7504078679, 0.8075853542, -1.7504078679, 0.8404877502});
    }
}

TEST(BiquadFilter, RunsTransposedDirectFormTwoAcrossBlocks) {
    BiquadFilter f;
    f.b0 = 0.5f, f.b1 = 0.25f, f.b2 = 0.125f, f.a1 = -0.5f, f.a2 = 0.25f;
    std::vector<float> first = {1, 0};
    std::vector<float> second = {0, 0};
    f.process(first);
    f.process(second);
    // y0 = 0.5; y1 = 0.25 + 0.5*0.5 = 0.5; y2 = 0.125 + 0.5*0.5 - 0.25*0.5 = 0.25;
    // y3 = 0.5*0.25 - 0.25*0.5 = 0.
    EXPECT_EQ(first, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(second, (std::vector<float>{0.25f, 0.0f}));
}

TEST(LinkwitzRileyCrossover, BandsAreSixDecibelsDownAtTheCrossoverAndSumFlat) {
    for (double hz : {100.0, 600.0, 3000.0}) {
        SCOPED_TRACE(hz);
        LinkwitzRileyCrossover x(600, 48000);
        const auto in = sine(hz, 48000, 4800);
        std::vector<float> low(in.size()), high(in.size()), sum(in.size());
        x.process(in, low, high);
        for (size_t i = 0; i < in.size(); ++i) sum[i] = low[i] + high[i];
        const std::span<const float> tailSum(sum.end() - 2400, sum.end());
        EXPECT_NEAR(toneAmplitude(tailSum, hz, 48000), 1.0, 2e-3) << "the two bands sum to an all-pass";
        if (hz == 600.0) {
            EXPECT_NEAR(toneAmplitude({low.end() - 2400, low.end()}, hz, 48000), 0.5, 2e-3);
            EXPECT_NEAR(toneAmplitude({high.end() - 2400, high.end()}, hz, 48000), 0.5, 2e-3);
        }
    }
}

TEST(SoftLimiter, TargetGainFollowsItsCurve) {
    SoftLimiter limiter(0.76f, 8.0f, 0.15f, 48000);
    const struct {
        float peak;
        float gain;
    } table[] = {
        {0.0f, 1.0f},          {0.6f, 1.0f},        {0.685f, 1.0f},  // below the knee
        {0.7f, 0.9990625f},    {0.8f, 0.9517839f},  {0.835f, 0.9214072f},  // across it
        {0.9f, 0.8638889f},    {1.0f, 0.79f},       {2.0f, 0.4575f},  // threshold + excess / 8
        {3.0f, 0.95f / 3.0f},  {20.0f, 0.95f / 20.0f},  // the ceiling
    };
    for (const auto& row : table) EXPECT_NEAR(limiter.targetGain(row.peak), row.gain, 2e-5) << "peak " << row.peak;
}

// Louder in never comes out quieter, the curve has no step, and nothing
// comes out above the ceiling.
TEST(SoftLimiter, OutputLevelRisesSmoothlyWithTheInputUpToTheCeiling) {
    SoftLimiter limiter(0.76f, 8.0f, 0.15f, 48000);
    float previous = 0.0f;
    for (int i = 1; i <= 8000; ++i) {
        const float in = static_cast<float>(i) * 0.0005f;  // up to 4.0
        const float out = in * limiter.targetGain(in);
        ASSERT_GE(out, previous - 1e-6f) << "peak " << in;
        ASSERT_LE(out - previous, 0.0005f + 1e-6f) << "peak " << in;
        ASSERT_LE(out, SoftLimiter::kCeiling + 1e-6f) << "peak " << in;
        previous = out;
    }
}

TEST(SoftLimiter, AttacksFromTheBlocksFirstSampleAndReleasesOverAHundredMilliseconds) {
    SoftLimiter limiter(0.76f, 8.0f, 0.15f, 48000);
    const auto loud = sine(1000, 48000, kBlock, 3.0);
    auto block = loud;
    limiter.process(block);
    const float target = 0.95f / 3.0f;
    EXPECT_NEAR(limiter.currentGain(), target, 1e-6);
    for (size_t i = 0; i < kBlock; ++i) ASSERT_NEAR(block[i], loud[i] * target, 1e-6) << i;
    EXPECT_LE(ptt::test::peak(block), SoftLimiter::kCeiling + 1e-6);

    float gain = target;
    for (int i = 0; i < 5; ++i) {
        auto quiet = sine(1000, 48000, kBlock, 0.6);
        limiter.process(quiet);
        gain = 1 - (1 - gain) * std::exp(-0.2f);  // 20 ms / 100 ms
        EXPECT_NEAR(limiter.currentGain(), gain, 1e-5) << "block " << i;
    }
    limiter.reset();
    EXPECT_EQ(limiter.currentGain(), 1.0f);
}

// The level floor of 1.0 makes the desired gain the target itself, which is
// below every band's minimum gain: with signal every band sits at its
// minimum gain, and it starts there.
TEST(BandAGC, StartsAndStaysAtItsMinimumGain) {
    for (const auto& cfg : {MultibandAudioProcessor::kLowBandConfig, MultibandAudioProcessor::kMidBandConfig,
                            MultibandAudioProcessor::kHighBandConfig}) {
        BandAGC agc(cfg, 48000);
        EXPECT_EQ(agc.currentGain(), cfg.minGain);
        for (int i = 0; i < 200; ++i) {
            auto block = sine(1000, 48000, kBlock, i < 100 ? 0.05 : 0.9, i * kBlock);
            agc.process(block);
            ASSERT_NEAR(agc.currentGain(), cfg.minGain, 1e-6) << "block " << i;
        }
        agc.reset();
        EXPECT_EQ(agc.currentGain(), cfg.minGain);
    }
}

// What a listener hears at a stream's start: the first block of a tone
// plays at the level the tone settles at, quiet or loud enough for the
// limiter, and never above the ceiling.
TEST(MultibandAudioProcessor, AToneStartsAtItsSteadyLevel) {
    for (const double amplitude : {0.05, 0.3, 1.0, 5.0}) {
        SCOPED_TRACE(amplitude);
        MultibandAudioProcessor p(48000);
        std::vector<std::vector<float>> out;
        for (size_t i = 0; i < 50; ++i) out.push_back(p.processed(sine(1000, 48000, kBlock, amplitude, i * kBlock)));
        const double steady = ptt::test::rms(out.back());
        // The first block's second half: its first half holds the filters'
        // start from rest.
        const std::span<const float> first(out[0].data() + kBlock / 2, kBlock / 2);
        EXPECT_NEAR(ptt::test::decibels(ptt::test::rms(first) / steady), 0.0, 2.0);
        for (size_t i = 1; i < 10; ++i)
            EXPECT_NEAR(ptt::test::decibels(ptt::test::rms(out[i]) / steady), 0.0, 2.0) << "block " << i;
        for (const auto& block : out) ASSERT_LE(ptt::test::peak(block), SoftLimiter::kCeiling + 1e-6);
    }
}

TEST(MultibandAudioProcessor, SilenceStaysExactlyZeroAndMovesNoGain) {
    MultibandAudioProcessor p(48000);
    for (int i = 0; i < 50; ++i) {
        std::vector<float> block(kBlock, 0.0f);
        p.process(block);
        ASSERT_EQ(block, std::vector<float>(kBlock, 0.0f)) << "block " << i;
    }
    const auto g = p.gains();
    EXPECT_EQ(g.low, MultibandAudioProcessor::kLowBandConfig.minGain);
    EXPECT_EQ(g.mid, MultibandAudioProcessor::kMidBandConfig.minGain);
    EXPECT_EQ(g.high, MultibandAudioProcessor::kHighBandConfig.minGain);
    EXPECT_EQ(g.limiter, 1.0f);

    std::vector<float> empty;
    p.process(empty);
    EXPECT_TRUE(p.processed(empty).empty());
}

TEST(MultibandAudioProcessor, ShapesAToneThroughBandsEqualiserAndLimiter) {
    // A quiet 1 kHz tone: the high-pass, crossovers and equaliser pass it
    // (the 1600 Hz peak lifts it slightly), the mid band settles at gain 0.5,
    // the output gain multiplies by 1.5 and the limiter stays out of the way.
    MultibandAudioProcessor p(48000);
    std::vector<float> out;
    for (int i = 0; i < 50; ++i) out = p.processed(sine(1000, 48000, kBlock, 0.1, size_t(i) * kBlock));
    const double level = toneAmplitude(out, 1000, 48000) / 0.1;
    EXPECT_GT(level, 0.5 * 1.5 * 0.95);
    EXPECT_LT(level, 0.5 * 1.5 * 1.25);
    EXPECT_EQ(p.gains().limiter, 1.0f);

    // Rumble is removed: 40 Hz falls below the 150 Hz high-pass.
    MultibandAudioProcessor q(48000);
    for (int i = 0; i < 50; ++i) out = q.processed(sine(40, 48000, kBlock, 0.1, size_t(i) * kBlock));
    EXPECT_LT(toneAmplitude(out, 40, 48000) / 0.1, 0.01);
}

TEST(MultibandAudioProcessor, ResetMakesItBehaveAsANewInstance) {
    MultibandAudioProcessor used(48000), fresh(48000);
    for (int i = 0; i < 10; ++i) used.processed(sine(300 + 200 * i, 48000, kBlock, 0.9));
    used.reset();
    const auto g = used.gains();
    EXPECT_EQ(g.low, MultibandAudioProcessor::kLowBandConfig.minGain);
    EXPECT_EQ(g.limiter, 1.0f);
    // Silence after the reset stays silence: nothing of the last stream
    // rings out of the filters.
    const std::vector<float> silence(kBlock, 0.0f);
    EXPECT_EQ(used.processed(silence), silence);
    EXPECT_EQ(fresh.processed(silence), silence);
    const auto block = sine(1000, 48000, kBlock, 0.5);
    EXPECT_EQ(used.processed(block), fresh.processed(block));
}

TEST(MultibandAudioProcessor, NonFiniteInputNeitherEscapesNorPoisonsLaterBlocks) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Voice-like: signal in all three bands, so every band gain settles.
    auto voice = [](size_t block) {
        auto v = sine(300, 48000, kBlock, 0.2, block * kBlock);
        const auto mid = sine(1000, 48000, kBlock, 0.2, block * kBlock);
        const auto high = sine(4000, 48000, kBlock, 0.1, block * kBlock);
        for (size_t i = 0; i < kBlock; ++i) v[i] += mid[i] + high[i];
        return v;
    };
    auto bad = voice(0);
    bad[10] = nan;
    bad[20] = inf;
    bad[30] = -inf;
    bad[40] = std::numeric_limits<float>::max();

    MultibandAudioProcessor p(48000), reference(48000);
    p.process(bad);
    for (float v : bad) ASSERT_TRUE(std::isfinite(v));
    reference.processed(voice(0));

    // Two seconds of voice later the two have converged again.
    std::vector<float> a, b;
    for (size_t i = 1; i <= 100; ++i) {
        a = p.processed(voice(i));
        b = reference.processed(voice(i));
        for (float v : a) ASSERT_TRUE(std::isfinite(v)) << "block " << i;
    }
    for (size_t i = 0; i < kBlock; ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
}
