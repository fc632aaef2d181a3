/*
 * Checks a MultipartyMixer, which keeps one queue of 16-bit samples per speaker and turns them
 * into a single stream. A write appends to its speaker's queue; each 20 ms tick takes 320 samples
 * from every queue that holds that many, adds them, clips the sum and plays it on the sink in one
 * call at 16 kHz. Tests either start the mixer and advance a simulated clock, or call mixOnce()
 * directly to mix without a timer. The last test uses real threads and balances every sample
 * written against those played, dropped and queued.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/FakePlaybackSink.h"
#include "PTTInfra/Audio/MultipartyMixer.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;

namespace {

std::vector<int16_t> constant(size_t n, int16_t value) { return std::vector<int16_t>(n, value); }

// first, first + 1, ... so that order and position show in the output.
std::vector<int16_t> ramp(size_t n, int first) {
    std::vector<int16_t> out(n);
    // Added as int and then narrowed, so first + n - 1 has to fit 16 bits or the ramp would wrap.
    // The highest value used in these tests is 4149.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(first + static_cast<int>(i));
    return out;
}

class MixerTest : public ::testing::Test {
protected:
    // Declared so that the mixer is destroyed first, while the runtime its tick runs on and the
    // log capture its teardown writes to still exist.
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    std::shared_ptr<FakePlaybackSink> sink = std::make_shared<FakePlaybackSink>(rt.clock());
    MultipartyMixer mixer{rt, sink};
    const TimePoint t0 = rt.now();

    std::vector<std::string> messages() { return logs->messages("MultipartyMixer"); }
};

TEST_F(MixerTest, EachTickSumsOneBlockPerSpeakerAndClipsWithoutAveraging) {
    struct Case {
        const char* name;
        std::vector<std::vector<int16_t>> speakers;
        std::vector<int16_t> expected;
    };
    // The last case tells the two ways of clipping apart: 30000 + 30000 - 30000 is 30000 when only
    // the final sum is clipped, but clipping after each speaker would give 32767 - 30000 = 2767.
    const std::vector<Case> cases = {
        {"one speaker plays unchanged", {ramp(320, -160)}, ramp(320, -160)},
        {"two speakers are summed, not averaged", {constant(320, 1000), constant(320, -300)}, constant(320, 700)},
        {"positive overload clips", {constant(320, 20000), constant(320, 20000)}, constant(320, 32767)},
        {"negative overload clips", {constant(320, -20000), constant(320, -20000)}, constant(320, -32768)},
        {"clip applies to the sum, not per speaker",
         {constant(320, 30000), constant(320, 30000), constant(320, -30000)},
         constant(320, 30000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->clear();
        mixer.start();
        for (size_t s = 0; s < c.speakers.size(); ++s) mixer.write("S-" + std::to_string(s), c.speakers[s]);
        // The first tick comes one full interval after start(), not at once, which leaves time for
        // the writes above to be part of it.
        const auto tickAt = rt.now() + 20ms;
        rt.advance(20ms);

        const auto calls = sink->int16Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].sampleRate, 16000);
        EXPECT_EQ(calls[0].time, tickAt);
        EXPECT_EQ(calls[0].samples, c.expected);
        // Stops the timer and empties the queues, so the next case can start() again with a tick
        // counted from its own start.
        mixer.teardown();
    }
}

TEST_F(MixerTest, ShortQueueNeitherContributesNorLosesSamples) {
    mixer.start();
    mixer.write("A-1", ramp(320, 0));
    // One sample short of a block. The mixer does not pad it with zeros or play part of it; all
    // 319 samples wait for the missing one.
    mixer.write("B-2", ramp(319, 1000));
    rt.advance(20ms);
    ASSERT_EQ(sink->int16Calls().size(), 1u);
    EXPECT_EQ(sink->int16Calls()[0].samples, ramp(320, 0));
    EXPECT_EQ(mixer.queueDepthSnapshot(), (std::map<std::string, size_t>{{"A-1", 0}, {"B-2", 319}}));

    rt.advance(100ms);  // nobody has a whole block: nothing is played
    EXPECT_EQ(sink->int16Calls().size(), 1u);

    // Completes the block: 1000 to 1318 were waiting and this adds 1319, so the next tick plays an
    // unbroken ramp.
    mixer.write("B-2", ramp(1, 1319));
    rt.advance(20ms);
    ASSERT_EQ(sink->int16Calls().size(), 2u);
    EXPECT_EQ(sink->int16Calls()[1].samples, ramp(320, 1000));
}

TEST_F(MixerTest, OverflowKeepsTheNewestHalfSecondAndLogsTheDrop) {
    // Written before start(), so no tick takes samples while the limit is tested. Of 8100 samples
    // the oldest 100 go, and the queue then begins at -3900.
    mixer.write("ABC-7", ramp(8100, -4000));
    EXPECT_EQ(mixer.queueDepthSnapshot().at("ABC-7"), 8000u);
    mixer.write("ABC-7", ramp(50, 4100));  // appended behind a full queue
    EXPECT_EQ(mixer.queueDepthSnapshot().at("ABC-7"), 8000u);

    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "[Mixer] queue overflow for ABC-7, dropped 100 samples",
                              "[Mixer] queue overflow for ABC-7, dropped 50 samples",
                          }));
    for (const auto& e : logs->entries()) EXPECT_EQ(e.level, LogLevel::error);

    // What is left is the newest 8000 samples, oldest first.
    mixer.start();
    // 25 ticks of 320 samples empty the full queue of 8000 exactly. The second write pushed out 50
    // more, so playing begins at -3850.
    rt.advance(25 * 20ms);
    std::vector<int16_t> played;
    for (const auto& call : sink->int16Calls()) played.insert(played.end(), call.samples.begin(), call.samples.end());
    EXPECT_EQ(played, ramp(8000, -4000 + 150));
}

// The per-speaker queue is a ring; random writes (some far past the limit)
// and ticks must give exactly what a plain first-in-first-out model gives.
TEST_F(MixerTest, QueuesBehaveLikeBoundedFifosUnderRandomTraffic) {
    // A fixed seed gives the same traffic on every run, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    std::map<std::string, std::deque<int16_t>> model;
    const std::vector<std::string> keys = {"A-1", "B-2", "C-3"};
    int next = 0;
    for (int step = 0; step < 3000; ++step) {
        if (random() % 3 != 0) {
            const auto& key = keys[random() % keys.size()];
            // About one write in 40 is 8000 to 10999 samples long and can overflow the queue
            // alone; the rest are 0 to 699, which includes empty writes and sizes on both sides of
            // a block.
            const size_t n = random() % 40 == 0 ? 8000 + random() % 3000 : random() % 700;
            std::vector<int16_t> samples(n);
            // Consecutive values make a lost or swapped sample visible. They lie between -1000 and
            // 999, so three speakers never reach the clipping limits in this test.
            for (auto& s : samples) s = static_cast<int16_t>(next++ % 2000 - 1000);
            mixer.write(key, samples);
            auto& q = model[key];
            q.insert(q.end(), samples.begin(), samples.end());
            while (q.size() > MultipartyMixer::queueLimit) q.pop_front();
        } else {
            std::vector<int> expected(MultipartyMixer::blockSize, 0);
            int contributors = 0;
            for (auto& [key, q] : model) {
                if (q.size() < MultipartyMixer::blockSize) continue;
                ++contributors;
                for (size_t i = 0; i < MultipartyMixer::blockSize; ++i) expected[i] += q[i];
                q.erase(q.begin(), q.begin() + MultipartyMixer::blockSize);
            }
            sink->clear();
            // The mixer was never started, so this call is the only thing that consumes samples
            // and the model stays in step. The result is the number of speakers that gave a block.
            ASSERT_EQ(mixer.mixOnce(), contributors) << "step " << step;
            if (contributors == 0) {
                EXPECT_EQ(sink->callCount(), 0u);
            } else {
                ASSERT_EQ(sink->callCount(), 1u);
                const auto got = sink->calls()[0].samples;
                for (size_t i = 0; i < MultipartyMixer::blockSize; ++i) {
                    ASSERT_EQ(got[i], std::clamp(expected[i], -32768, 32767)) << "step " << step << " sample " << i;
                }
            }
        }
        for (const auto& [key, depth] : mixer.queueDepthSnapshot()) ASSERT_EQ(depth, model[key].size());
    }
}

TEST_F(MixerTest, SecondStartMakesNoSecondTimer) {
    mixer.start();
    mixer.start();
    EXPECT_TRUE(mixer.isRunning());
    // Two blocks, because a second timer would take both within the first 20 ms and leave 0 queued
    // instead of 320.
    mixer.write("A-1", constant(640, 5));
    rt.advance(20ms);
    EXPECT_EQ(sink->int16Calls().size(), 1u);
    EXPECT_EQ(mixer.queueDepthSnapshot().at("A-1"), 320u);
    rt.advance(20ms);
    EXPECT_EQ(sink->int16Calls().size(), 2u);
    EXPECT_EQ(logs->count("[Mixer] started (20ms tick)"), 1u);
}

TEST_F(MixerTest, TeardownStopsTheTickAndEmptiesEverything) {
    mixer.start();
    mixer.write("A-1", constant(3200, 1));
    mixer.write("B-2", constant(100, 1));
    rt.advance(20ms);
    mixer.teardown();
    EXPECT_FALSE(mixer.isRunning());
    EXPECT_EQ(mixer.activeInputCount(), 0u);
    EXPECT_TRUE(mixer.queueDepthSnapshot().empty());

    // A stopped mixer still accepts writes but plays nothing.
    mixer.write("A-1", constant(640, 1));
    rt.advance(1s);
    EXPECT_EQ(sink->int16Calls().size(), 1u);

    // Teardown of a stopped mixer only empties and logs; start runs again
    // with empty queues.
    mixer.teardown();
    mixer.start();
    // The 640 samples of value 1 written while stopped must be gone by now; if they had survived,
    // the block would hold 10 instead of 9.
    mixer.write("C-3", constant(320, 9));
    rt.advance(20ms);
    ASSERT_EQ(sink->int16Calls().size(), 2u);
    EXPECT_EQ(sink->int16Calls()[1].samples, constant(320, 9));

    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "[Mixer] started (20ms tick)",
                              "[Mixer] teardown",
                              "[Mixer] teardown",
                              "[Mixer] started (20ms tick)",
                          }));
}

TEST_F(MixerTest, DetachDropsOnlyThatSpeaker) {
    mixer.write("A-1", constant(320, 100));
    mixer.write("B-2", constant(320, 20));
    // Removes the speaker together with its queued block, so the mix below is 20 and not 120.
    mixer.detach("A-1");
    mixer.detach("Z-9");  // unknown: nothing happens
    EXPECT_EQ(mixer.activeInputCount(), 1u);
    EXPECT_EQ(mixer.mixOnce(), 1);
    EXPECT_EQ(sink->int16Calls().at(0).samples, constant(320, 20));
}

TEST_F(MixerTest, WithoutAnEngineTicksStillConsume) {
    MultipartyMixer orphan(rt, std::weak_ptr<AudioPlaybackSink>{});
    orphan.start();
    orphan.write("A-1", constant(640, 3));
    // Two ticks use up the 640 samples though nothing can play them. If ticks waited for an
    // engine, the queue would fill to its limit and drop samples.
    rt.advance(40ms);
    EXPECT_EQ(orphan.queueDepthSnapshot().at("A-1"), 0u);
}

TEST(MixerLifetime, DestroyingARunningMixerCancelsItsTick) {
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    auto sink = std::make_shared<FakePlaybackSink>(rt.clock());
    {
        MultipartyMixer mixer(rt, sink);
        mixer.start();
        // Ten blocks are waiting when the scope ends, so a tick that outlived the mixer would have
        // something to play and could not go unnoticed.
        mixer.write("A-1", constant(3200, 1));
    }
    rt.advance(1s);  // a tick here would run on a destroyed mixer
    EXPECT_EQ(sink->callCount(), 0u);
    EXPECT_EQ(logs->count("[Mixer] teardown"), 1u);
}

// Writers on several threads (the decoders) against the real 20 ms tick and
// extra mixes from the test thread: every written sample ends up played,
// dropped for overflow, or still queued.
TEST(MixerThreads, ConcurrentWritersLoseNothingUnaccounted) {
    ScopedLogCapture logs;
    ThreadRuntime rt;
    auto sink = std::make_shared<FakePlaybackSink>(rt.clock());
    MultipartyMixer mixer(rt, sink);
    mixer.start();

    constexpr int kWriters = 4;
    constexpr int kBlocks = 300;
    std::atomic<int> writersDone{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const std::string key = "W-" + std::to_string(w);
            // Sizes run from 160 to 433, so writes do not line up with blocks and remainders build
            // up across them. One writer makes 87550 samples in its 300 writes.
            for (int b = 0; b < kBlocks; ++b) mixer.write(key, constant(size_t(160 + 7 * (b % 40)), 1));
            ++writersDone;
        });
    }
    while (writersDone < kWriters) mixer.mixOnce();
    for (auto& t : writers) t.join();
    // Drain the whole blocks; what stays is below a block per speaker, which
    // no tick touches any more.
    while (mixer.mixOnce() > 0) {
    }
    // Counted before the teardown, which would empty the queues and make these samples look lost.
    long queued = 0;
    for (const auto& [key, depth] : mixer.queueDepthSnapshot()) {
        EXPECT_LT(depth, MultipartyMixer::blockSize) << key;
        queued += long(depth);
    }
    // Ends the tick before the sink's calls and the log are added up.
    mixer.teardown();

    long written = 0;
    for (int b = 0; b < kBlocks; ++b) written += 160 + 7 * (b % 40);
    written *= kWriters;

    long played = 0;  // every sample is 1 and at most 4 overlap: no clipping
    for (const auto& call : sink->int16Calls()) {
        // The running total is passed in as the start value. With samples of 1, a mixed value
        // equals the number of speakers in it, so the sum counts written samples and not output
        // positions.
        played = std::accumulate(call.samples.begin(), call.samples.end(), played);
    }
    long dropped = 0;
    for (const auto& e : logs->entries()) {
        long n = 0;
        // The speaker number is read by %*d, which stores nothing and is not counted, so an
        // overflow line returns 1 and the other mixer lines return 0.
        if (std::sscanf(e.message.c_str(), "[Mixer] queue overflow for W-%*d, dropped %ld samples", &n) == 1) {
            dropped += n;
        }
    }
    // Both sides come to 350200 if nothing is lost or played twice. How the samples split between
    // the three on the left depends on thread timing.
    EXPECT_EQ(played + dropped + queued, written);
}

}  // namespace
