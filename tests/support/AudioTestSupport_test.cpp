/*
 * Checks the pacing and measuring helpers against results that can be worked out by hand. The
 * pacing test counts device cycles and samples that count from a timer on simulated time, so it
 * pins both how many cycles run and how they interleave with queued work. The measuring test feeds
 * in sinusoids of known amplitude, frequency and phase and compares what comes back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/AudioTestSupport.h"

using namespace ptt;

namespace {

struct Counter {
    int renders = 0;
    static AudioStatus onRender(void* context, uint32_t frames, AudioBuffer& output) noexcept {
        static_cast<Counter*>(context)->renders++;
        std::fill_n(output.data, frames, 0.0f);
        return audio_status::ok;
    }
};

std::vector<float> sine(double hz, double amplitude, size_t n, double phase = 0) {
    std::vector<float> out(n);
    for (size_t k = 0; k < n; ++k)
        out[k] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(k) / 48000 + phase));
    return out;
}

}  // namespace

TEST(AudioTestSupport, RunsDeviceCyclesInStepWithSimulatedTime) {
    SimulatedRuntime runtime;
    VirtualAudioDevice device;
    Counter counter;
    auto stream = device.createStream().stream;
    stream->setRenderCallback({&Counter::onRender, &counter});
    ASSERT_EQ(stream->initialize(), audio_status::ok);
    ASSERT_EQ(stream->start(), audio_status::ok);

    // A 5 ms timer sees the cycles that ran before its deadline.
    auto queue = runtime.makeSerialQueue("test.drain");
    std::vector<int> seen;
    auto timer = queue->scheduleRepeating(5ms, 5ms, 0ms, [&] { seen.push_back(counter.renders); });

    const auto start = runtime.now();
    // Nine whole 10 ms periods fit, so cycles run at 0, 10 and so on up to 80 ms. The timer fires
    // every 5 ms from 5 to 95 ms, both ends included, which makes 19 entries.
    test::runAudioFor(runtime, device, 95ms);
    EXPECT_EQ(runtime.now() - start, 95ms);
    EXPECT_EQ(counter.renders, 9);  // the last 5 ms are less than a period
    ASSERT_EQ(seen.size(), 19u);
    EXPECT_EQ(seen[0], 1);  // 5 ms: the first cycle ran at 0 ms
    EXPECT_EQ(seen[1], 1);  // 10 ms: the second cycle comes after the time's work
    EXPECT_EQ(seen[2], 2);
    timer->cancel();
}

TEST(AudioTestSupport, MeasuresToneAmplitudeAtAnyFrequencyAndPhase) {
    struct Case {
        double hz;
        double amplitude;
        double phase;
        size_t n;
    };
    // Not every block holds whole periods: 437.3 Hz over 3000 samples is about 27.3 of them. The
    // tolerance below scales with the amplitude, so 1000 may be off by 0.01.
    for (const Case c : {Case{1000, 0.5, 0, 4800}, Case{1000, 0.25, 1.0, 4801}, Case{437.3, 0.8, 2.0, 3000},
                         Case{3999, 1000, 0.3, 960}}) {
        const auto x = sine(c.hz, c.amplitude, c.n, c.phase);
        EXPECT_NEAR(test::toneAmplitude(x, c.hz, 48000), c.amplitude, c.amplitude * 1e-5) << c.hz;
        EXPECT_LT(test::toneAmplitude(x, c.hz * 1.5, 48000), c.amplitude * 0.05) << c.hz;
    }
    const auto x = sine(1000, 0.5, 4800);
    EXPECT_NEAR(test::rms(x), 0.5 / std::numbers::sqrt2, 1e-6);
    EXPECT_NEAR(test::peak(x), 0.5, 1e-6);
    EXPECT_EQ(test::rms({}), 0);
}
