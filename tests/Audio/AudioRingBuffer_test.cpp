/*
 * Checks the sample ring through its public calls: samples go in by array or by pointer, come out
 * in order, and the counters are compared with what the test worked out by hand. Most tests use a
 * rate of 1000 Hz, so one millisecond is one slot and sizes can be read directly. Consecutive
 * sample values make a lost, repeated or misplaced sample show up as a mismatch. The last test
 * shares one ring between several writers and a reader and balances the totals after joining them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioRingBuffer.h"

using namespace ptt;

namespace {

// Starting at 1 by default keeps the values apart from the zeros that a short read fills in.
std::vector<int16_t> ramp(int count, int start = 1) {
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(start + i);
    return v;
}

}  // namespace

// Capacity is milliseconds times rate over 1000: 100 ms at 8000 Hz gives 800 slots. One ms at 999
// Hz gives less than one whole slot, so construction throws.
TEST(AudioRingBuffer, ConstructionNeedsAtLeastOneSlot) {
    EXPECT_EQ(AudioRingBuffer(1, 1000).capacity(), 1);
    EXPECT_EQ(AudioRingBuffer(100, 8000).capacity(), 800);
    EXPECT_THROW(AudioRingBuffer(1, 999), std::invalid_argument);
    EXPECT_THROW(AudioRingBuffer(0, 8000), std::invalid_argument);
    EXPECT_THROW(AudioRingBuffer(100, -8000), std::invalid_argument);
}

TEST(AudioRingBuffer, OverflowDropsTheOldestSamples) {
    struct Case {
        const char* name;
        int held;
        int written;
        int expectedFirst;  // value of the oldest sample left
        int expectedHeld;
        uint64_t overruns;
    };
    // Ring of 100; the ring first holds samples 1..held, then gets held+1..held+written.
    const Case cases[] = {
        {"fits exactly", 90, 10, 1, 100, 0},
        {"ten too many", 90, 20, 11, 100, 1},
        {"block longer than the ring", 30, 250, 181, 100, 1},
        {"block twice the ring into an empty ring", 0, 200, 101, 100, 1},
    };
    // For the third case, samples 1 to 280 pass through 100 slots, so 181 to 280 remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioRingBuffer ring(100, 1000);
        ring.write(ramp(7, -7));  // move the indices off zero first
        ring.read(7);
        ring.write(ramp(c.held));
        // The return value counts the dropped samples too, so a block of 250 reports 250.
        EXPECT_EQ(ring.write(ramp(c.written, c.held + 1)), c.written);
        EXPECT_EQ(ring.available(), c.expectedHeld);
        EXPECT_EQ(ring.freeSpace(), 100 - c.expectedHeld);
        // An overrun is counted once per write, not per lost sample: the third case loses 180
        // samples and counts 1.
        EXPECT_EQ(ring.stats().overrunCount, c.overruns);
        EXPECT_EQ(ring.read(c.expectedHeld), ramp(c.expectedHeld, c.expectedFirst));
        EXPECT_TRUE(ring.isEmpty());
    }
}

TEST(AudioRingBuffer, OnlyAReadFromAnEmptyRingIsAnUnderrun) {
    AudioRingBuffer ring(100, 1000);
    // Prefilled with 7 so that zeros in the result can only come from the read.
    std::vector<int16_t> out(160, 7);
    EXPECT_EQ(ring.read(out.data(), 160), 0);
    EXPECT_EQ(out, std::vector<int16_t>(160, 0));
    EXPECT_EQ(ring.stats().underrunCount, 1u);

    ring.write(ramp(100));
    out.assign(160, 7);
    // The missing 60 samples become silence, but because some data was there the underrun count
    // stays at 1.
    EXPECT_EQ(ring.read(out.data(), 160), 100);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 100), ramp(100));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 100, out.end()), std::vector<int16_t>(60, 0));
    EXPECT_EQ(ring.stats().underrunCount, 1u);
    EXPECT_EQ(ring.stats().samplesRead, 100u);
    EXPECT_EQ(ring.read(nullptr, 5), 0);
}

TEST(AudioRingBuffer, LevelsComeFromTheArrayFormOnly) {
    AudioRingBuffer ring(1000, 1000);
    ring.write(std::vector<int16_t>{0, -32768, 16384, 0});
    auto s = ring.stats();
    EXPECT_EQ(s.peakLevel, 1.0f);
    // Relative to full scale the squares are 1 and 0.25, so the level is sqrt(1.25 / 4), about
    // 0.56.
    EXPECT_FLOAT_EQ(s.rmsLevel, std::sqrt((32768.0f * 32768.0f + 16384.0f * 16384.0f) / 4.0f) / 32768.0f);

    const std::vector<int16_t> loud(10, 30000);
    EXPECT_EQ(ring.write(loud.data(), 10), 10);
    EXPECT_EQ(ring.stats().peakLevel, 1.0f) << "the pointer form leaves the levels alone";
    EXPECT_EQ(ring.stats().samplesWritten, 14u);
    EXPECT_EQ(ring.availableMs(), 14);

    ring.write(std::vector<int16_t>{});
    EXPECT_EQ(ring.stats().rmsLevel, s.rmsLevel) << "an empty block measures nothing";
}

TEST(AudioRingBuffer, ClearEmptiesButKeepsStatistics) {
    AudioRingBuffer ring(100, 1000);
    ring.write(ramp(40));
    ring.read(10);
    ring.clear();
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_EQ(ring.stats().samplesWritten, 40u);
    EXPECT_EQ(ring.stats().samplesRead, 10u);
    ring.write(ramp(5, 100));
    EXPECT_EQ(ring.read(5), ramp(5, 100));

    ring.resetStats();
    const auto s = ring.stats();
    EXPECT_EQ(s.samplesWritten + s.samplesRead + s.underrunCount + s.overrunCount, 0u);
    EXPECT_EQ(s.peakLevel, 0.0f);
}

TEST(AudioRingBuffer, ManyThreadsLoseNothingThatFits) {
    // The writers produce 4 * 200 * 10 = 8000 samples, so no overrun can occur even if the reader
    // runs last.
    AudioRingBuffer ring(10000, 1000);  // 10000 slots, more than all writers together
    constexpr int kWriters = 4, kBlocks = 200, kBlock = 10;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            const auto block = ramp(kBlock, w * 1000);
            for (int b = 0; b < kBlocks; ++b) {
                if (b % 2) ring.write(block);
                else ring.write(block.data(), kBlock);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) ring.read(7 + i % 5);
    });
    for (auto& t : threads) t.join();

    const auto s = ring.stats();
    EXPECT_EQ(s.samplesWritten, uint64_t{kWriters * kBlocks * kBlock});
    EXPECT_EQ(s.overrunCount, 0u);
    // This balance holds only once the threads have been joined; a running reader could move
    // samples between the two calls.
    EXPECT_EQ(s.samplesRead + static_cast<uint64_t>(ring.available()), s.samplesWritten);
}
