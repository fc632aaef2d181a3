#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioFloatRingBuffer.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;

namespace {

std::vector<float> ramp(int count, float start = 1.0f) {
    std::vector<float> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), start);
    return v;
}

// The engine's playback ring: 2 s at 48 kHz, 2 packets of 960, adaptive.
struct EngineRing {
    SimulatedRuntime rt;
    AudioFloatRingBuffer ring{rt.clock(), 2000, 48000, 2, 960, true};

    // One underrun inside a stream: found by the write that follows it and
    // reported by the next, which shows that the stream went on.
    void underrun() {
        ring.write(std::vector<float>(static_cast<size_t>(ring.initialBufferSamples()), 0.25f));
        ring.read(ring.available() + 1);
        ring.write(std::vector<float>{0.25f});
        ring.write(std::vector<float>{0.25f});
    }
};

}  // namespace

TEST(AudioFloatRingBuffer, EngineRingGeometry) {
    EngineRing e;
    EXPECT_EQ(e.ring.capacity(), 96000);
    EXPECT_EQ(e.ring.freeSpace(), 95999);
    EXPECT_EQ(e.ring.initialBufferSamples(), 1920);
    EXPECT_EQ(e.ring.adaptivePacketCount(), 2);
    EXPECT_EQ(e.ring.getAdaptiveStatus(), "低延迟: 2包 (40ms)");

    AudioFloatRingBuffer fixed(e.rt.clock(), 100, 8000, 20);
    EXPECT_EQ(fixed.capacity(), 800);
    EXPECT_EQ(fixed.initialBufferSamples(), 160);
    EXPECT_EQ(fixed.adaptivePacketCount(), 2);
    EXPECT_EQ(fixed.getAdaptiveStatus(), "");
}

TEST(AudioFloatRingBuffer, RejectsNonPositiveConstructionArguments) {
    SimulatedRuntime rt;
    EXPECT_THROW(AudioFloatRingBuffer(rt.clock(), 0, 48000, 40), std::invalid_argument);
    EXPECT_THROW(AudioFloatRingBuffer(rt.clock(), 2000, -1, 40), std::invalid_argument);
    EXPECT_THROW(AudioFloatRingBuffer(rt.clock(), 2000, 48000, 0), std::invalid_argument);
    EXPECT_THROW(AudioFloatRingBuffer(rt.clock(), 2000, 48000, 0, 960, true), std::invalid_argument);
    EXPECT_THROW(AudioFloatRingBuffer(rt.clock(), 2000, 48000, 2, -960, false), std::invalid_argument);
}

TEST(AudioFloatRingBuffer, PlaysSilenceUntilThePrebufferIsQueued) {
    EngineRing e;
    auto& ring = e.ring;
    ASSERT_EQ(ring.write(ramp(1919)), 1919);
    std::vector<float> out(960, 7.0f);
    EXPECT_EQ(ring.read(out.data(), 960), 0);
    EXPECT_EQ(out, std::vector<float>(960, 0.0f));
    EXPECT_EQ(ring.available(), 1919);
    EXPECT_EQ(ring.stats().underrunCount, 0u) << "silence while buffering is no underrun";

    ASSERT_EQ(ring.write(std::vector<float>{1920.0f}), 1);
    EXPECT_EQ(ring.read(out.data(), 960), 960);
    EXPECT_EQ(out, ramp(960));
    EXPECT_EQ(ring.read(960), ramp(960, 961.0f));
    EXPECT_TRUE(ring.isEmpty());
}

TEST(AudioFloatRingBuffer, ShortReadZeroFillsCountsOneUnderrunAndBuffersAgain) {
    SimulatedRuntime rt;
    AudioFloatRingBuffer ring(rt.clock(), 1000, 1000, 50);  // 1000 slots, prebuffer 50
    int callbacks = 0;
    ring.setOnUnderrun([&] { ++callbacks; });

    ring.write(ramp(100));
    std::vector<float> out(160, 7.0f);
    EXPECT_EQ(ring.read(out.data(), 160), 100);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 100), ramp(100));
    EXPECT_EQ(std::vector<float>(out.begin() + 100, out.end()), std::vector<float>(60, 0.0f));
    EXPECT_EQ(ring.stats().underrunCount, 1u);
    EXPECT_EQ(callbacks, 0) << "the reader never calls back";

    // A rejected write leaves the underrun pending; the next accepted one
    // finds it, and the one after it (the stream went on) reports it.
    EXPECT_EQ(ring.write(std::vector<float>(2000, 1.0f)), 0);
    EXPECT_EQ(callbacks, 0);
    ring.write(ramp(49));
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(ring.read(10), std::vector<float>(10, 0.0f)) << "below the prebuffer after the underrun";
    ring.write(std::vector<float>{50.0f});
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(ring.read(50), ramp(50));

    // Reading an empty ring that is playing is an underrun too.
    ring.write(ramp(50));
    ring.read(50);
    EXPECT_EQ(ring.read(5), std::vector<float>(5, 0.0f));
    EXPECT_EQ(ring.stats().underrunCount, 2u);

    ring.setOnUnderrun(nullptr);
    ring.write(ramp(1));
    EXPECT_EQ(callbacks, 1);
}

TEST(AudioFloatRingBuffer, KeepsOrderAcrossTheWrapInOddSizedBlocks) {
    SimulatedRuntime rt;
    AudioFloatRingBuffer ring(rt.clock(), 1000, 97, 1);  // 97 slots, prebuffer 1
    float next = 1.0f;
    float expected = 1.0f;
    const int writes[] = {60, 13, 1, 37, 50, 95, 7};
    const int reads[] = {41, 30, 3, 64, 49, 96, 9};
    for (size_t step = 0; step < std::size(writes); ++step) {
        ASSERT_EQ(ring.write(ramp(writes[step], next)), writes[step]) << "step " << step;
        next += static_cast<float>(writes[step]);
        const int want = std::min(reads[step], ring.available());
        std::vector<float> got = ring.read(want);
        ASSERT_EQ(got, ramp(want, expected)) << "step " << step;
        expected += static_cast<float>(want);
    }
}

TEST(AudioFloatRingBuffer, BlockLargerThanFreeSpaceIsRejectedWhole) {
    EngineRing e;
    auto& ring = e.ring;
    ASSERT_EQ(ring.write(std::vector<float>(95999, 0.5f)), 95999);
    EXPECT_EQ(ring.write(std::vector<float>{1.0f}), 0);
    EXPECT_EQ(ring.stats().overrunCount, 1u);
    EXPECT_EQ(ring.available(), 95999);
    EXPECT_EQ(ring.freeSpace(), 0);
    EXPECT_EQ(ring.availableMs(), 1999);
    EXPECT_EQ(ring.read(3), std::vector<float>(3, 0.5f));
    EXPECT_EQ(ring.write(std::vector<float>(3, 1.0f)), 3);
}

TEST(AudioFloatRingBuffer, StatsCountAndMeasureTheLastBlock) {
    SimulatedRuntime rt;
    AudioFloatRingBuffer ring(rt.clock(), 1000, 1000, 1);
    ring.write(std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f});
    ring.write(std::vector<float>{0.0f, -0.8f, 0.6f, 0.0f});
    ring.read(6);
    auto s = ring.stats();
    EXPECT_EQ(s.samplesWritten, 8u);
    EXPECT_EQ(s.samplesRead, 6u);
    EXPECT_FLOAT_EQ(s.peakLevel, 0.8f);
    EXPECT_FLOAT_EQ(s.rmsLevel, 0.5f);  // sqrt((0.64 + 0.36) / 4)
    EXPECT_EQ(ring.write(std::vector<float>{}), 0);
    EXPECT_FLOAT_EQ(ring.stats().peakLevel, 0.8f) << "an empty block changes nothing";

    ring.resetStats();
    s = ring.stats();
    EXPECT_EQ(s.samplesWritten + s.samplesRead + s.underrunCount + s.overrunCount, 0u);
    EXPECT_EQ(s.peakLevel, 0.0f);
    EXPECT_EQ(s.rmsLevel, 0.0f);
    EXPECT_EQ(ring.available(), 2) << "resetting statistics keeps the audio";
}

TEST(AudioFloatRingBuffer, ClearDropsAudioButKeepsStatisticsAndAdaptation) {
    EngineRing e;
    auto& ring = e.ring;
    for (int i = 0; i < 3; ++i) e.underrun();
    ASSERT_EQ(ring.adaptivePacketCount(), 3);
    ring.write(ramp(5000));
    const auto before = ring.stats();

    ring.clear();
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_EQ(ring.stats().underrunCount, before.underrunCount);
    EXPECT_EQ(ring.stats().samplesWritten, before.samplesWritten);
    EXPECT_EQ(ring.adaptivePacketCount(), 3);
    EXPECT_EQ(ring.initialBufferSamples(), 2880);

    // Back to prebuffering, from the start of the storage.
    ring.write(ramp(2879));
    EXPECT_EQ(ring.read(10), std::vector<float>(10, 0.0f));
    ring.write(std::vector<float>{2880.0f});
    EXPECT_EQ(ring.read(2880), ramp(2880));
}

TEST(AudioFloatRingBuffer, ClearForgetsAnUnreportedUnderrun) {
    SimulatedRuntime rt;
    AudioFloatRingBuffer ring(rt.clock(), 1000, 1000, 1);
    int callbacks = 0;
    ring.setOnUnderrun([&] { ++callbacks; });
    ring.write(ramp(3));
    ring.read(10);
    ring.clear();
    ring.write(ramp(3));
    EXPECT_EQ(callbacks, 0);
}

TEST(AudioFloatRingBuffer, PrebufferIsHeldToWhatTheRingCanQueue) {
    SimulatedRuntime rt;
    AudioFloatRingBuffer ring(rt.clock(), 1000, 1000, 2, 100, false);  // 1000 slots
    // A prebuffer beyond the ring (an absurd packet size) would keep it silent for good.
    ring.updateInitialBuffer(1, 3'000'000);
    EXPECT_EQ(ring.initialBufferSamples(), 999);
    ring.write(ramp(999));
    EXPECT_EQ(ring.read(4), ramp(4));

    ring.updateInitialBuffer(0, 960);
    EXPECT_EQ(ring.initialBufferSamples(), 1);
    ring.updateInitialBuffer(3, 320);
    EXPECT_EQ(ring.initialBufferSamples(), 960);
}

TEST(AudioFloatRingBufferAdaptive, ThreeUnderrunsWithinTenSecondsRaiseThePrebufferUpToSixPackets) {
    EngineRing e;
    auto& ring = e.ring;
    e.underrun();
    e.rt.advance(4s);
    e.underrun();
    EXPECT_EQ(ring.adaptivePacketCount(), 2);
    e.rt.advance(6s);  // the first underrun lies exactly 10 s back: still inside the window
    e.underrun();
    EXPECT_EQ(ring.adaptivePacketCount(), 3);
    EXPECT_EQ(ring.initialBufferSamples(), 2880);
    EXPECT_EQ(ring.getAdaptiveStatus(), "高稳定: 3包 (60ms)");

    e.rt.advance(1s);
    e.underrun();
    EXPECT_EQ(ring.adaptivePacketCount(), 4);
    EXPECT_EQ(ring.initialBufferSamples(), 3840);

    for (int i = 0; i < 10; ++i) {
        e.rt.advance(100ms);
        e.underrun();
    }
    EXPECT_EQ(ring.adaptivePacketCount(), 6);
    EXPECT_EQ(ring.getAdaptiveStatus(), "高稳定: 6包 (120ms)");
    EXPECT_EQ(ring.stats().underrunCount, 14u);
}

// A codec sets a prebuffer of its own (G.711: one packet, under the
// adaptive count of two). Clustered underruns add one packet to the
// prebuffer in force.
TEST(AudioFloatRingBufferAdaptive, ACodecsOwnPrebufferGrowsByOnePacket) {
    struct Case {
        const char* name;
        int packets;  // set by the codec, of 960 samples
        std::vector<int> raised;  // after each clustered underrun from the third on
    };
    const Case cases[] = {
        {"one packet, below the count", 1, {1920, 2880, 3840}},
        {"the count's own two", 2, {2880, 3840, 4800}},
        {"three, above the count", 3, {3840, 4800, 5760}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRing e;
        e.ring.updateInitialBuffer(c.packets, 960);
        e.underrun();
        e.underrun();
        EXPECT_EQ(e.ring.initialBufferSamples(), c.packets * 960) << "two underruns do not raise it";
        for (const int want : c.raised) {
            e.rt.advance(100ms);
            e.underrun();
            EXPECT_EQ(e.ring.initialBufferSamples(), want);
        }
    }
}

TEST(AudioFloatRingBufferAdaptive, UnderrunsSpreadWiderThanTheWindowDoNotRaise) {
    EngineRing e;
    for (int i = 0; i < 6; ++i) {
        e.underrun();
        e.rt.advance(5001ms);
    }
    EXPECT_EQ(e.ring.adaptivePacketCount(), 2);
    EXPECT_EQ(e.ring.getAdaptiveStatus(), "低延迟: 2包 (40ms)");
}

// Whether the ring ran dry inside a stream (a late block) or because the
// stream stopped is told by the time between the last block before the
// underrun and the one after it, and whether another block follows soon:
// a stream's last block that comes a moment after the ring ran dry is no
// jitter either.
TEST(AudioFloatRingBufferAdaptive, OnlyUnderrunsInsideAStreamAreReportedAndAdapted) {
    struct Case {
        Duration gap;  // from the block before each underrun to the one after
        Duration next;  // from that block to the next one (none: the stream ends)
        int underruns;
        bool insideStream;
        int packetsAfter;
    };
    constexpr Duration ends{};
    const Case cases[] = {
        {20ms, 20ms, 3, true, 3},    // a block one packet late, three times in a row
        {40ms, 20ms, 2, true, 2},    // late, but not yet clustered
        {299ms, 299ms, 4, true, 4},  // a long stall of the network is still jitter
        {300ms, 20ms, 3, false, 2},  // a pause in the talk
        {1s, 20ms, 5, false, 2},     // turns a second apart
        {10s, 20ms, 4, false, 2},
        {20ms, ends, 4, false, 2},   // each stream's last block a moment late
        {20ms, 300ms, 3, false, 2},  // ... and the next stream after a pause
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::chrono::duration_cast<std::chrono::milliseconds>(c.gap).count()
                                        << " ms, then "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(c.next).count()
                                        << " ms x " << c.underruns);
        EngineRing e;
        int reported = 0;
        e.ring.setOnUnderrun([&] { ++reported; });
        for (int i = 0; i < c.underruns; ++i) {
            e.ring.write(std::vector<float>(static_cast<size_t>(e.ring.initialBufferSamples()), 0.25f));
            e.ring.read(e.ring.available() + 1);
            e.rt.advance(c.gap);
            e.ring.write(std::vector<float>(960, 0.25f));
            if (c.next != ends) {
                e.rt.advance(c.next);
                e.ring.write(std::vector<float>(960, 0.25f));
            } else {
                e.rt.advance(1s);
            }
            e.ring.clear();
        }
        EXPECT_EQ(e.ring.stats().underrunCount, static_cast<uint64_t>(c.underruns)) << "every one is counted";
        EXPECT_EQ(reported, c.insideStream ? c.underruns : 0);
        EXPECT_EQ(e.ring.adaptivePacketCount(), c.packetsAfter);
        EXPECT_EQ(e.ring.initialBufferSamples(), c.packetsAfter * 960);
    }
}

// Turns played as the render callback plays them: 20 ms are read and a
// 20 ms block arrives, the ring runs dry at each turn's end and the next turn
// starts 2 s later. The ends never move the prebuffer; a block arriving
// 40 ms late inside each turn does.
TEST(AudioFloatRingBufferAdaptive, EndsOfTurnsLeaveThePrebufferAtItsMinimumLateBlocksRaiseIt) {
    for (const bool lateBlockInEachTurn : {false, true}) {
        SCOPED_TRACE(lateBlockInEachTurn ? "a late block in each turn" : "clean turns");
        EngineRing e;
        int reported = 0;
        e.ring.setOnUnderrun([&] { ++reported; });
        for (int turn = 0; turn < 5; ++turn) {
            for (int packet = 0; packet < 50; ++packet) {
                const bool late = lateBlockInEachTurn && packet == 25;
                for (int wait = 0; wait < (late ? 3 : 1); ++wait) {
                    e.ring.read(960);
                    e.rt.advance(20ms);
                }
                e.ring.write(std::vector<float>(960, 0.25f));
            }
            for (int tick = 0; tick < 100; ++tick) {  // the rest of the 2 s: the ring runs dry
                e.ring.read(960);
                e.rt.advance(20ms);
            }
        }
        // Five ends of turns; with late blocks, three more: from the third on
        // the prebuffer is a packet larger and bridges a block 40 ms late.
        EXPECT_EQ(e.ring.stats().underrunCount, lateBlockInEachTurn ? 8u : 5u);
        EXPECT_EQ(reported, lateBlockInEachTurn ? 3 : 0);
        EXPECT_EQ(e.ring.adaptivePacketCount(), lateBlockInEachTurn ? 3 : 2);
        EXPECT_EQ(e.ring.initialBufferSamples(), lateBlockInEachTurn ? 2880 : 1920);
    }
}

TEST(AudioFloatRingBufferAdaptive, FallsOnePacketPerThirtyQuietSecondsOnTheOneSecondTick) {
    EngineRing e;
    auto& ring = e.ring;
    auto queue = e.rt.makeSerialQueue("com.morvane.ptt.playback-adaptive");
    auto tick = queue->scheduleRepeating(1s, 1s, 0ms, [&] { ring.checkDowngrade(); });
    for (int i = 0; i < 4; ++i) e.underrun();
    ASSERT_EQ(ring.adaptivePacketCount(), 4);

    // A prebuffer set from outside is replaced by the next adaptation step.
    ring.updateInitialBuffer(1, 960);

    // The first tick after the underruns only starts the quiet period.
    e.rt.advance(30s);
    EXPECT_EQ(ring.adaptivePacketCount(), 4);
    e.rt.advance(1s);
    EXPECT_EQ(ring.adaptivePacketCount(), 3);
    EXPECT_EQ(ring.initialBufferSamples(), 2880);
    EXPECT_EQ(ring.getAdaptiveStatus(), "高稳定: 3包 (60ms)");

    e.rt.advance(29s);
    EXPECT_EQ(ring.adaptivePacketCount(), 3);
    e.rt.advance(1s);
    EXPECT_EQ(ring.adaptivePacketCount(), 2);
    EXPECT_EQ(ring.getAdaptiveStatus(), "低延迟: 2包 (40ms)");

    e.rt.advance(5min);
    EXPECT_EQ(ring.adaptivePacketCount(), 2) << "never below the minimum";

    // An underrun in the quiet period starts it again.
    for (int i = 0; i < 3; ++i) e.underrun();
    ASSERT_EQ(ring.adaptivePacketCount(), 3);
    e.rt.advance(5s);
    e.underrun();
    ASSERT_EQ(ring.adaptivePacketCount(), 4);
    e.rt.advance(30s);
    EXPECT_EQ(ring.adaptivePacketCount(), 4);
    e.rt.advance(1s);
    EXPECT_EQ(ring.adaptivePacketCount(), 3);
    tick->cancel();
}

TEST(AudioFloatRingBufferAdaptive, FixedRingsNeverAdapt) {
    SimulatedRuntime rt;
    AudioFloatRingBuffer ring(rt.clock(), 2000, 48000, 2, 960, false);
    for (int i = 0; i < 5; ++i) {
        ring.write(std::vector<float>(1920, 0.1f));
        ring.read(5000);
        ring.write(std::vector<float>{0.1f});
        ring.clear();
    }
    rt.advance(60s);
    ring.checkDowngrade();
    EXPECT_EQ(ring.initialBufferSamples(), 1920);
    EXPECT_EQ(ring.adaptivePacketCount(), 2);
    EXPECT_EQ(ring.getAdaptiveStatus(), "");
}

// The render thread reads while the producer writes and clears. Every sample
// carries the number of the clear period it was written in; after a clear()
// has returned, the reader must never see a sample from an earlier period
// (which a stale read index would replay), and values never go backwards.
// On a loaded machine each clear can wait a whole time slice for a reader
// that was preempted mid-read, so the periods run for a while of real time
// rather than to a fixed count; a few hundred already meet the reader
// mid-read many times over.
TEST(AudioFloatRingBufferConcurrency, ReaderNeverPlaysAudioFromBeforeAClear) {
    AudioFloatRingBuffer ring(SystemClock::instance(), 100, 1000, 1, 16, true);  // 100 slots
    std::atomic<int> underrunReports{0};
    ring.setOnUnderrun([&] { underrunReports.fetch_add(1, std::memory_order_relaxed); });

    constexpr int kPeriods = 20000;
    constexpr int kLeastPeriods = 300;
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<int> period{1};
    std::atomic<bool> done{false};
    std::atomic<float> lastValue{0};
    std::atomic<int> faults{0};

    std::thread reader([&] {
        float buf[64];
        float last = 0;
        int count = 1;
        while (!done.load(std::memory_order_acquire)) {
            const int periodBefore = period.load(std::memory_order_acquire);
            count = count % 64 + 1;
            const int n = ring.read(buf, count);
            const int periodNow = period.load(std::memory_order_acquire);
            for (int i = 0; i < n; ++i) {
                const float v = buf[i];
                if (v < static_cast<float>(periodBefore) || v > static_cast<float>(periodNow) || v < last)
                    faults.fetch_add(1, std::memory_order_relaxed);
                last = v;
            }
            for (int i = n; i < count; ++i)
                if (buf[i] != 0.0f) faults.fetch_add(1, std::memory_order_relaxed);
            lastValue.store(last, std::memory_order_release);
        }
    });

    std::vector<float> block;
    int p = 1;
    for (; p <= kPeriods && (p <= kLeastPeriods || std::chrono::steady_clock::now() < stopAt); ++p) {
        for (int b = 0; b < 3; ++b) {
            block.assign(static_cast<size_t>(1 + (p * 7 + b * 13) % 40), static_cast<float>(p));
            ring.write(block);
            if (b == 1) std::this_thread::yield();
        }
        ring.clear();
        period.store(p + 1, std::memory_order_release);
    }
    // The reader must actually have played audio: wait for the last period's.
    const float finalValue = static_cast<float>(p);
    block.assign(90, finalValue);  // above the largest prebuffer this ring adapts to (5 x 16)
    ring.write(block);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lastValue.load(std::memory_order_acquire) != finalValue && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    const bool playedTheLast = lastValue.load(std::memory_order_acquire) == finalValue;
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_TRUE(playedTheLast) << "the reader never played the last period (" << p - 1 << " periods)";

    EXPECT_EQ(faults.load(), 0);
}
