// The mixer and the keep-alive on the real engine and a stepped virtual
// device, in simulated time: what they hand the engine must come out of the
// speaker as the engine's playback path shapes it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/BackgroundKeepAlive.h"
#include "PTTInfra/Audio/MultipartyMixer.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/AudioTestSupport.h"
#include "support/EngineRig.h"

using namespace ptt;
using test::EngineRig;

namespace {

std::vector<int16_t> tone16k(double hz, double amplitude, size_t offset) {
    std::vector<int16_t> out(320);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(offset + i) / 16000)));
    return out;
}

}  // namespace

TEST(PlayOnlyProducersOnEngine, TwoSpeakersComeOutMixedEvery20ms) {
    EngineRig rig;
    MultipartyMixer mixer(rig.runtime, rig.engine);
    mixer.start();

    // Each speaker delivers one 20 ms frame per 20 ms, as decoded voice does.
    for (int frame = 0; frame < 100; ++frame) {
        const auto offset = static_cast<size_t>(frame) * 320;
        mixer.write("BG5AAA-106", tone16k(500, 4000, offset));
        mixer.write("BG5BBB-7", tone16k(1500, 4000, offset));
        rig.run(20ms);
    }
    const auto underrunsSteady = rig.engine->playbackStats().underrunCount;
    for (int frame = 100; frame < 150; ++frame) {
        const auto offset = static_cast<size_t>(frame) * 320;
        mixer.write("BG5AAA-106", tone16k(500, 4000, offset));
        mixer.write("BG5BBB-7", tone16k(1500, 4000, offset));
        rig.run(20ms);
    }
    mixer.teardown();

    // Every tick took one block from each speaker: nothing piles up and the
    // speaker never runs dry once playing.
    for (const auto& [key, depth] : mixer.queueDepthSnapshot()) EXPECT_EQ(depth, 0u) << key;
    EXPECT_EQ(rig.engine->playbackStats().underrunCount, underrunsSteady);

    const auto out = rig.device->takeCapturedOutput();
    ASSERT_GE(out.size(), 48000u * 3 / 2 - 960);
    // The last second: both voices are there, summed, at comparable levels.
    std::span<const float> tail(out.data() + out.size() - 48000, 48000);
    const double low = test::toneAmplitude(tail, 500, 48000);
    const double high = test::toneAmplitude(tail, 1500, 48000);
    EXPECT_GT(low, 0.02);
    EXPECT_GT(high, 0.02);
    EXPECT_LT(std::abs(std::log10(low / high)), 0.5) << "500 Hz " << low << ", 1500 Hz " << high;
    // And nothing else of note: the mix is the two tones.
    EXPECT_LT(test::toneAmplitude(tail, 1000, 48000), 0.1 * std::min(low, high));
}

TEST(PlayOnlyProducersOnEngine, KeepAliveSilenceRendersExactZerosAfterVoice) {
    EngineRig rig;
    // Voice first, so that the playback processor holds energy in its filters:
    // silence that went through it would ring on instead of being zero.
    for (int frame = 0; frame < 20; ++frame) {
        rig.engine->playInt16(tone16k(700, 8000, static_cast<size_t>(frame) * 320), 16000);
        rig.run(20ms);
    }
    BackgroundKeepAlive keepAlive(rig.runtime);
    keepAlive.start(rig.engine);  // the first tick queues 1 s of silence at once
    rig.run(200ms);               // what remained of the voice plays out
    (void)rig.device->takeCapturedOutput();
    const auto underruns = rig.engine->playbackStats().underrunCount;

    rig.run(600ms);
    const auto out = rig.device->takeCapturedOutput();
    keepAlive.stop();

    ASSERT_EQ(out.size(), 600u * 48);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
    // The zeros came from the ring (the keep-alive fed it), not from underruns.
    EXPECT_EQ(rig.engine->playbackStats().underrunCount, underruns);
    EXPECT_GT(rig.engine->playbackStats().bufferLevelMs, 0);
}
