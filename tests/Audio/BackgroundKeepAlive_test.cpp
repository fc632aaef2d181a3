/*
 * Checks when a BackgroundKeepAlive queues silence on a playback sink and what it logs meanwhile.
 * The fixture gives it a simulated clock and a fake sink that records its calls, so a test starts
 * it, moves time by hand and compares exact tick times and log lines. Voice and interruption
 * notices change what later ticks do: active voice holds the silence back, and an interruption
 * lets it through again once the voice is old enough. The last test runs real threads instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/FakePlaybackSink.h"
#include "PTTInfra/Audio/BackgroundKeepAlive.h"
#include "PTTInfra/Runtime/DateTime.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;

namespace {

class KeepAliveTest : public ::testing::Test {
protected:
    // The order of these members matters: the sink and the keep-alive are built from rt, and on
    // destruction the keep-alive goes first, while the runtime and the log capture still exist.
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    std::shared_ptr<FakePlaybackSink> sink = std::make_shared<FakePlaybackSink>(rt.clock());
    BackgroundKeepAlive keepAlive{rt};
    const TimePoint t0 = rt.now();

    std::vector<std::string> messages() { return logs->messages("KeepAlive"); }

    // Seconds after t0 at which silence was queued.
    std::vector<double> silenceTimes() const {
        std::vector<double> out;
        for (const auto& call : sink->silenceCalls()) out.push_back(toSeconds(call.time - t0));
        return out;
    }

    size_t countLevel(LogLevel level, const std::string& message) {
        size_t n = 0;
        // The whole condition is a bool, so an entry adds 1 when both level and text match, else
        // 0.
        for (const auto& e : logs->entries()) n += e.level == level && e.message == message;
        return n;
    }
};

TEST_F(KeepAliveTest, QueuesOneSecondOfSilenceAtOnceAndThenEverySecond) {
    keepAlive.start(sink);
    keepAlive.start(sink);  // already running: no second timer
    EXPECT_TRUE(keepAlive.isRunning());
    // Stopping half way between two ticks leaves no doubt which have run: 3 s is in, 4 s is not. A
    // second timer would show up as doubled times in the list.
    rt.advance(3500ms);

    EXPECT_EQ(silenceTimes(), (std::vector<double>{0, 1, 2, 3}));
    for (const auto& call : sink->calls()) {
        EXPECT_EQ(call.kind, FakePlaybackSink::Kind::silence);
        EXPECT_EQ(call.durationMs, 1000);
    }
    EXPECT_EQ(messages(), std::vector<std::string>{"🟢 KeepAlive started (interval=1.000000s, duration=1000ms)"});
}

TEST_F(KeepAliveTest, VoiceActivitySuppressesTheSilenceUntilItEnds) {
    keepAlive.setVoiceActive(true);
    keepAlive.setVoiceActive(true);  // no change: nothing recorded or logged
    keepAlive.start(sink);
    // Covers the ticks at 0 to 10 s. Without an interruption notice the age of the voice does not
    // matter, so even ten seconds of it force nothing.
    rt.advance(10500ms);
    EXPECT_TRUE(sink->calls().empty());
    EXPECT_TRUE(keepAlive.isVoiceActive());

    keepAlive.setVoiceActive(false);
    keepAlive.setVoiceActive(false);
    rt.advance(2s);
    // Voice ended at 10.5 s, between ticks. That queues nothing by itself; silence returns with
    // the next regular tick at 11 s.
    EXPECT_EQ(silenceTimes(), (std::vector<double>{11, 12}));

    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "🎙 Voice active started",
                              "🟢 KeepAlive started (interval=1.000000s, duration=1000ms)",
                              "🎙 Voice active ended",
                          }));
}

// Voice turns active at t0, the instant of the first tick; ticks follow every
// second, so the tick at t0 + n sees voice n seconds old.
TEST_F(KeepAliveTest, SafetyRuleForcesSilenceOnlyPastThreeSecondsOfVoiceAfterAnInterruption) {
    struct Case {
        const char* name;
        bool interruptBeforeStart;
        bool interruptAfterStart;
        double restartAt;  // seconds after t0, 0 for none
        std::vector<double> silence;
    };
    // Every case sees the ticks at 0 to 8 s. In the second, the voice is exactly 3.0 s old at the
    // 3 s tick, which does not count as past the limit, so forcing begins at 4 s. In the third,
    // the notice at 5.5 s lets 4 and 5 through and holds back 6, 7 and 8.
    const std::vector<Case> cases = {
        {"engine confirmed working", false, false, 0, {}},
        {"interrupted: 3.0 s exactly is not enough", false, true, 0, {4, 5, 6, 7, 8}},
        {"restart notice ends the safety mode", false, true, 5.5, {4, 5}},
        {"start confirms the engine again", true, false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runtime, sink and keep-alive for each case, so no interruption or voice start
        // time carries over from the one before.
        SimulatedRuntime runtime;
        auto engine = std::make_shared<FakePlaybackSink>(runtime.clock());
        BackgroundKeepAlive ka(runtime);
        const auto start = runtime.now();
        ka.setVoiceActive(true);
        if (c.interruptBeforeStart) ka.notifyAudioInterrupted();
        ka.start(engine);
        if (c.interruptAfterStart) ka.notifyAudioInterrupted();
        if (c.restartAt > 0) {
            runtime.advance(fromSeconds(c.restartAt));
            ka.notifyAudioRestarted();
        }
        // An absolute target, so a case that already advanced to 5.5 s for its restart ends at the
        // same 8.5 s as the others.
        runtime.advanceTo(start + 8500ms);

        std::vector<double> times;
        for (const auto& call : engine->silenceCalls()) times.push_back(toSeconds(call.time - start));
        EXPECT_EQ(times, c.silence);
    }
}

// Suppressed ticks are not counted: 0 to 8 s give nine, 9 to 11 s give none, and the forced one at
// 12 s is the tenth, which logs the running line.
TEST_F(KeepAliveTest, TenthCountedTickLogsTheRunningLineWithTheSafetySuffix) {
    keepAlive.start(sink);
    rt.advance(8500ms);  // nine ticks of silence, 0 ... 8 s
    keepAlive.setVoiceActive(true);
    keepAlive.notifyAudioInterrupted();
    rt.advance(4s);  // 9, 10, 11 s suppressed; at 12 s voice is 3.5 s old

    EXPECT_EQ(silenceTimes(), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 12}));
    EXPECT_EQ(countLevel(LogLevel::error, "⚠️ Voice active timeout (3s), forcing silence playback for safety"), 1u);
    EXPECT_EQ(messages().back(), "🔇 KeepAlive running (10 cycles) (SAFETY MODE)");

    // Back to normal: the twentieth counted tick has no suffix.
    keepAlive.setVoiceActive(false);
    // Moves from 12.5 s to 22.5 s, so ticks 13 to 22 bring the count from ten to twenty. No
    // restart notice was given; the end of the voice is enough to lose the suffix.
    rt.advance(10s);
    EXPECT_EQ(sink->silenceCalls().size(), 20u);
    EXPECT_EQ(messages().back(), "🔇 KeepAlive running (20 cycles)");
}

TEST_F(KeepAliveTest, StopEndsTheTicksAndStartCountsFromZeroAgain) {
    keepAlive.start(sink);
    rt.advance(6500ms);  // seven ticks
    keepAlive.stop();
    EXPECT_FALSE(keepAlive.isRunning());
    rt.advance(5s);
    EXPECT_EQ(sink->silenceCalls().size(), 7u);

    keepAlive.start(sink);
    // The restart at 11.5 s ticks at once and then at 12.5 s and so on up to 19.5 s. Had the count
    // survived stop(), the third of these would already have logged ten cycles.
    rt.advance(8500ms);  // nine more: 16 in all, but only 9 since the start
    EXPECT_EQ(logs->count("🔇 KeepAlive running (10 cycles)"), 0u);
    rt.advance(1s);
    EXPECT_EQ(logs->count("🔇 KeepAlive running (10 cycles)"), 1u);
    EXPECT_EQ(logs->count("🔴 KeepAlive stopped"), 1u);
}

TEST_F(KeepAliveTest, StopForgetsWhenVoiceStartedButKeepsTheFlag) {
    keepAlive.setVoiceActive(true);
    keepAlive.start(sink);
    keepAlive.stop();
    keepAlive.start(sink);
    // Has to follow the second start(), because start() clears an earlier interruption and the
    // test would then pass without touching the voice start time.
    keepAlive.notifyAudioInterrupted();
    rt.advance(10s);
    EXPECT_TRUE(keepAlive.isVoiceActive());
    EXPECT_TRUE(sink->calls().empty());  // no start time, so no safety rule

    // Only a real change of the flag records a start time, so the voice has to go off before it
    // can go on again. Both happen at 10 s with no tick in between, and the interruption still
    // holds.
    keepAlive.setVoiceActive(false);
    keepAlive.setVoiceActive(true);
    rt.advance(4500ms);  // voice turned active at 10 s: 4 s old at 14 s
    EXPECT_EQ(silenceTimes(), (std::vector<double>{14}));
}

TEST_F(KeepAliveTest, TickWithoutAnEngineLogsTheTimeAndKeepsTicking) {
    keepAlive.start(std::weak_ptr<AudioPlaybackSink>{});
    // Runs the first tick, which is due at the start itself, so the clock text read next is the
    // one that tick logged.
    rt.runUntilIdle();
    const auto first = ReferenceDate::clockText(rt.clock().wallSecondsSinceReferenceDate());

    keepAlive.start(sink);  // running: the missing engine stays
    rt.advance(1s);
    const auto second = ReferenceDate::clockText(rt.clock().wallSecondsSinceReferenceDate());

    // Texts a second apart have to differ here, or both counts would be 2.
    EXPECT_EQ(countLevel(LogLevel::error, "⚠️ No audio engine at " + first), 1u);
    EXPECT_EQ(countLevel(LogLevel::error, "⚠️ No audio engine at " + second), 1u);
    EXPECT_TRUE(sink->calls().empty());

    // An engine that goes away while running is noticed on the next tick.
    keepAlive.stop();
    keepAlive.start(sink);
    rt.runUntilIdle();
    EXPECT_EQ(sink->callCount(), 1u);
    // Drops the last owner. The keep-alive holds the sink only weakly; if it shared ownership, the
    // next tick would still play.
    sink.reset();
    rt.advance(1s);
    EXPECT_EQ(messages().back(),
              "⚠️ No audio engine at " + ReferenceDate::clockText(rt.clock().wallSecondsSinceReferenceDate()));
}

TEST_F(KeepAliveTest, NoticesLogTheirLines) {
    keepAlive.notifyAudioInterrupted();
    keepAlive.notifyAudioRestarted();
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "🔔 Audio interrupted notification received, safety mechanism enabled",
                              "🔔 Audio engine restarted notification received",
                          }));
}

TEST(KeepAliveLifetime, DestroyingARunningKeepAliveCancelsItsTimer) {
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    auto sink = std::make_shared<FakePlaybackSink>(rt.clock());
    {
        BackgroundKeepAlive keepAlive(rt);
        keepAlive.start(sink);
        // Lets the first tick run, which proves the timer was live before the scope ends and
        // accounts for the one call expected below.
        rt.runUntilIdle();
    }
    rt.advance(5s);  // a tick here would run on a destroyed keep-alive
    EXPECT_EQ(sink->callCount(), 1u);
    EXPECT_EQ(logs->count("🔴 KeepAlive stopped"), 1u);
}

// Start and stop come from the main thread and from the idle check's queue,
// voice notices from the service's queues, while ticks run on their own.
TEST(KeepAliveThreads, StartStopAndNoticesFromSeveralThreads) {
    ScopedLogCapture logs;
    ThreadRuntime rt;
    auto sink = std::make_shared<FakePlaybackSink>(rt.clock());
    BackgroundKeepAlive keepAlive(rt);

    // Holds the threads back until all three exist, so that their loops overlap instead of running
    // one after another.
    std::atomic<bool> go{false};
    auto lifecycle = [&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            keepAlive.start(sink);
            keepAlive.stop();
        }
    };
    std::thread a(lifecycle);
    std::thread b(lifecycle);
    std::thread voice([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 400; ++i) {
            // Ends on false, since the last i is 399.
            keepAlive.setVoiceActive(i % 2 == 0);
            if (i % 7 == 0) keepAlive.notifyAudioInterrupted();
            if (i % 11 == 0) keepAlive.notifyAudioRestarted();
        }
    });
    go = true;
    a.join();
    b.join();
    voice.join();

    keepAlive.stop();
    EXPECT_FALSE(keepAlive.isRunning());
    const auto settled = sink->callCount();
    // With voice inactive a stray tick would queue silence and be seen, not suppressed. The first
    // tick after a start() is due at once, so a late one would show well within the 20 ms below.
    keepAlive.setVoiceActive(false);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink->callCount(), settled);  // no tick after stop() returned
}

}  // namespace
