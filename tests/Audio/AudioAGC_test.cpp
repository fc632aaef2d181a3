#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PTTInfra/Audio/AudioAGC.h"
#include "support/AudioSignals.h"

using namespace ptt;
using ptt::test::sine;

namespace {

// 48 kHz, target 0.1, gains 0.5 to 4, attack 10 ms, release 100 ms, gate 0.01,
// level smoothing 0.5.
AudioAGC makeAGC() { return AudioAGC(48000, 0.1f, 4.0f, 0.5f, 10.0f, 100.0f, 0.01f, 0.5f); }

const float kAttack = 1.0f - std::exp(-1.0f / (10.0f * 0.001f * 48000.0f));

}  // namespace

TEST(AudioAGC, SilenceStaysSilentAndHoldsTheGain) {
    auto agc = makeAGC();
    std::vector<float> zeros(480, 0.0f);
    agc.process(zeros);
    EXPECT_EQ(zeros, std::vector<float>(480, 0.0f));
    EXPECT_EQ(agc.gain(), 1.0f);
    EXPECT_EQ(agc.rms(), 0.0f);

    // After a signal pulled the gain down, silence (once the smoothed level is
    // below the gate) holds it there.
    agc.processed(sine(1000, 48000, 4800, 0.5));
    for (int i = 0; i < 5; ++i) agc.process(zeros);
    ASSERT_LT(agc.rms(), 0.01f);
    const float held = agc.gain();
    ASSERT_LT(held, 0.6f);
    for (int i = 0; i < 20; ++i) agc.process(zeros);
    EXPECT_EQ(agc.gain(), held);
}

TEST(AudioAGC, SignalAboveTheGateDrivesTheGainToTheMinimumSampleBySample) {
    // The level floor of 1.0 makes the desired gain the target (0.1), below
    // the minimum gain: the clamp decides.
    auto agc = makeAGC();
    const auto in = sine(1000, 48000, 480, 0.3);
    const auto out = agc.processed(in);
    EXPECT_NEAR(agc.rms(), 0.5f * 0.3f / std::sqrt(2.0f), 1e-4);

    float gain = 1.0f;
    for (size_t i = 0; i < in.size(); ++i) {
        gain += kAttack * (0.5f - gain);
        ASSERT_NEAR(out[i], in[i] * gain, 1e-6) << i;
    }
    EXPECT_NEAR(agc.gain(), gain, 1e-6);

    for (int i = 0; i < 20; ++i) agc.processed(sine(1000, 48000, 480, 0.3));
    EXPECT_NEAR(agc.gain(), 0.5f, 1e-4);

    agc.reset();
    EXPECT_EQ(agc.gain(), 1.0f);
    EXPECT_EQ(agc.rms(), 0.0f);
}

TEST(AudioAGC, ReleasesUpwardWhenTheTargetCallsForGain) {
    // A target above full scale asks for gain 2 at every level up to 1.0.
    AudioAGC agc(48000, 2.0f, 4.0f, 0.5f, 10.0f, 100.0f, 0.01f, 1.0f);
    agc.processed(sine(1000, 48000, 4800, 0.2));
    const float release = 1.0f - std::exp(-1.0f / (100.0f * 0.001f * 48000.0f));
    EXPECT_NEAR(agc.gain(), 2.0f - std::pow(1.0f - release, 4800.0f), 1e-4);
}

TEST(AudioAGC, NonFiniteInputIsSanitised) {
    auto agc = makeAGC();
    std::vector<float> bad = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 0.25f};
    agc.process(bad);
    for (float v : bad) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(bad[0], 0.0f);
    EXPECT_TRUE(std::isfinite(agc.rms()));
    EXPECT_TRUE(std::isfinite(agc.gain()));

    auto later = sine(1000, 48000, 480, 0.3);
    agc.process(later);
    for (float v : later) EXPECT_TRUE(std::isfinite(v));
}
