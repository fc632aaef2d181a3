#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PTTInfra/Network/JitterBuffer.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;
using namespace std::chrono_literals;

namespace {

struct NamedConfig {
    const char* name;
    JitterBuffer::Config config;
    size_t ringCapacity;
};

// The configurations in use: the voice service for Opus or G.711 of at most
// 200 bytes, the voice service for 500-byte G.711, a multi-speaker session.
const NamedConfig kConfigs[] = {
    {"Stream20ms", {20, 60, 120, 20, 10, 3, 30}, 16},
    {"Stream62ms", {62, 186, 372, 62, 10, 3, 30}, 16},
    {"SpeakerSession", {100, 300, 500, 20, 10, 3, 30}, 29},
};

class JitterBufferConfigs : public ::testing::TestWithParam<NamedConfig> {
protected:
    void SetUp() override {
        buffer.setOnPacketReady([this](const JitterBuffer::Packet& p) { released.push_back(p.seq); });
    }

    const JitterBuffer::Config& config() const { return GetParam().config; }
    int packetMs() const { return config().packetDurationMs; }
    int targetPackets() const { return buffer.stats().currentTargetMs / packetMs(); }

    std::vector<uint16_t> push(uint16_t seq) {
        released.clear();
        const uint8_t payload[4] = {1, 2, 3, 4};
        buffer.push(seq, payload, AudioCodec::g711);
        return released;
    }

    // Fills the buffer and gets it playing; returns the next sequence number.
    uint16_t startPlaying() {
        uint16_t seq = 1;
        while (buffer.stats().packetsReceived <= static_cast<uint64_t>(targetPackets())) push(seq++);
        return seq;
    }

    void underrunsEverySecond(int n) {
        for (int i = 0; i < n; ++i) {
            buffer.reportUnderrun();
            rt.advance(1s);
        }
    }

    SimulatedRuntime rt;
    JitterBuffer buffer{GetParam().config, rt.clock()};
    std::vector<uint16_t> released;
};

TEST_P(JitterBufferConfigs, FillsToTheTargetThenReleasesThePacketPushedTargetPushesEarlier) {
    const int keep = config().minTargetBufferMs / packetMs();
    EXPECT_EQ(buffer.ringCapacity(), GetParam().ringCapacity);
    for (int i = 1; i <= keep + 40; ++i) {
        const auto out = push(static_cast<uint16_t>(i));
        if (i <= keep) {
            EXPECT_TRUE(out.empty()) << "push " << i;
            EXPECT_EQ(buffer.stats().currentBufferMs, i * packetMs());
        } else {
            ASSERT_EQ(out, std::vector<uint16_t>{static_cast<uint16_t>(i - keep)}) << "push " << i;
            EXPECT_EQ(buffer.stats().currentBufferMs, keep * packetMs());
        }
    }
    const auto stats = buffer.stats();
    EXPECT_EQ(stats.packetsReceived, static_cast<uint64_t>(keep + 40));
    EXPECT_EQ(stats.currentTargetMs, config().minTargetBufferMs);
    EXPECT_FALSE(stats.isHighStabilityMode);
}

TEST_P(JitterBufferConfigs, ClusteredUnderrunsRaiseTheTargetOnePacketEachUpToTheMaximum) {
    uint16_t seq = startPlaying();
    const int minPackets = config().minTargetBufferMs / packetMs();
    const int maxPackets = config().maxTargetBufferMs / packetMs();

    underrunsEverySecond(2);
    EXPECT_EQ(targetPackets(), minPackets) << "two underruns are below the threshold";
    EXPECT_FALSE(buffer.stats().isHighStabilityMode);

    // The third within the window raises; every further one inside it raises again.
    int expected = minPackets;
    for (int i = 0; i < 8; ++i) {
        buffer.reportUnderrun();
        expected = std::min(expected + 1, maxPackets);
        EXPECT_EQ(targetPackets(), expected) << "underrun " << i + 3;
        EXPECT_TRUE(buffer.stats().isHighStabilityMode);
        rt.advance(500ms);
    }
    EXPECT_EQ(buffer.stats().underrunCount, 10u);

    // A raised target holds that much more audio: pushes release nothing
    // until the buffer has grown to it, then one each again.
    int held = buffer.stats().currentBufferMs / packetMs();
    while (held < expected) {
        EXPECT_TRUE(push(seq++).empty());
        ++held;
    }
    EXPECT_EQ(push(seq).size(), 1u);
    EXPECT_EQ(buffer.stats().currentBufferMs, expected * packetMs());
}

TEST_P(JitterBufferConfigs, StableSpellLowersTheTargetOnePacketPer30Seconds) {
    startPlaying();
    const int minPackets = config().minTargetBufferMs / packetMs();
    underrunsEverySecond(4);
    ASSERT_EQ(targetPackets(), minPackets + 2);

    buffer.checkDowngrade();  // first check after an underrun: only notes the time
    rt.advance(29s);
    buffer.checkDowngrade();
    EXPECT_EQ(targetPackets(), minPackets + 2);
    rt.advance(1s);
    buffer.checkDowngrade();
    EXPECT_EQ(targetPackets(), minPackets + 1);
    buffer.checkDowngrade();
    EXPECT_EQ(targetPackets(), minPackets + 1) << "at most one step per stable spell";

    // An underrun restarts the spell (and alone, outside the window, raises nothing).
    rt.advance(20s);
    buffer.reportUnderrun();
    EXPECT_EQ(targetPackets(), minPackets + 1);
    buffer.checkDowngrade();
    rt.advance(29s);
    buffer.checkDowngrade();
    EXPECT_EQ(targetPackets(), minPackets + 1);
    rt.advance(1s);
    buffer.checkDowngrade();
    EXPECT_EQ(targetPackets(), minPackets);
    EXPECT_FALSE(buffer.stats().isHighStabilityMode);

    rt.advance(120s);
    buffer.checkDowngrade();
    EXPECT_EQ(targetPackets(), minPackets) << "never below the minimum";
}

TEST_P(JitterBufferConfigs, ClearKeepsTheRaisedTargetAndBuffersUpToItAgain) {
    startPlaying();
    underrunsEverySecond(3);
    const int raised = targetPackets();
    ASSERT_GT(raised * packetMs(), config().minTargetBufferMs);

    buffer.clear();
    auto stats = buffer.stats();
    EXPECT_EQ(stats.packetsReceived, 0u);
    EXPECT_EQ(stats.currentBufferMs, 0);
    EXPECT_EQ(stats.underrunCount, 0u);
    EXPECT_EQ(stats.currentTargetMs, raised * packetMs());
    EXPECT_TRUE(stats.isHighStabilityMode);

    for (int i = 1; i <= raised; ++i) EXPECT_TRUE(push(static_cast<uint16_t>(1000 + i)).empty());
    EXPECT_EQ(push(2000), std::vector<uint16_t>{1001});
}

// The end of a stream: every packet pushed comes out exactly once, in order,
// whether the buffer was still filling or already playing; afterwards it
// fills up to the target again before releasing.
TEST_P(JitterBufferConfigs, FlushReleasesEverythingHeldInOrderAndBuffersAgain) {
    const int keep = config().minTargetBufferMs / packetMs();
    for (const int pushes : {1, keep, keep + 5}) {
        std::vector<uint16_t> all;
        uint16_t seq = static_cast<uint16_t>(100 * pushes);
        for (int i = 0; i < pushes; ++i) {
            const auto out = push(seq++);
            all.insert(all.end(), out.begin(), out.end());
        }
        released.clear();
        buffer.flush();
        all.insert(all.end(), released.begin(), released.end());
        std::vector<uint16_t> expected;
        for (int i = 0; i < pushes; ++i) expected.push_back(static_cast<uint16_t>(100 * pushes + i));
        EXPECT_EQ(all, expected) << pushes << " pushes";
        EXPECT_EQ(buffer.stats().currentBufferMs, 0);

        released.clear();
        buffer.flush();
        EXPECT_TRUE(released.empty()) << "nothing is released twice";
        for (int i = 0; i < keep; ++i) EXPECT_TRUE(push(static_cast<uint16_t>(9000 + i)).empty());
        EXPECT_EQ(push(9999).size(), 1u);
        buffer.clear();
    }
}

// A packet that misses its time: the drain gives out the oldest held packet
// as the missing push would have, and the stream carries on one packet per
// push when the late one comes, at any target. Going back to buffering here
// would hold the next pushes back and then release a burst, which leaves the
// playback ring a gap to run dry in.
TEST_P(JitterBufferConfigs, ReleasingTheOldestForALatePacketKeepsTheStreamPlaying) {
    for (const int underruns : {0, 3, 4}) {
        SCOPED_TRACE(testing::Message() << underruns << " underruns first");
        buffer.resetAdaptive();
        buffer.clear();
        underrunsEverySecond(underruns);
        const int keep = targetPackets();
        uint16_t seq = startPlaying();
        EXPECT_EQ(push(seq), std::vector<uint16_t>{static_cast<uint16_t>(seq - keep)});
        ++seq;

        released.clear();
        EXPECT_EQ(buffer.releaseOldest(), keep > 1) << "the others stay held";
        EXPECT_EQ(released, std::vector<uint16_t>{static_cast<uint16_t>(seq - keep)});
        EXPECT_TRUE(push(seq++).empty()) << "the late packet refills the hold";
        for (int i = 0; i < 5; ++i, ++seq)
            EXPECT_EQ(push(seq), std::vector<uint16_t>{static_cast<uint16_t>(seq - keep)}) << "one per push";

        // A stream that stopped plays out one packet per call, in order.
        std::vector<uint16_t> rest;
        for (int i = 0; i < keep; ++i) {
            released.clear();
            EXPECT_EQ(buffer.releaseOldest(), i + 1 < keep);
            rest.insert(rest.end(), released.begin(), released.end());
        }
        std::vector<uint16_t> expected;
        for (int i = keep; i > 0; --i) expected.push_back(static_cast<uint16_t>(seq - i));
        EXPECT_EQ(rest, expected);
        released.clear();
        EXPECT_FALSE(buffer.releaseOldest());
        EXPECT_TRUE(released.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(InUse, JitterBufferConfigs, ::testing::ValuesIn(kConfigs),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

class JitterBufferTest : public ::testing::Test {
protected:
    JitterBuffer::Config streamConfig{20, 60, 120, 20, 10, 3, 30};
};

TEST_F(JitterBufferTest, UnderrunsOnlyCountInsideTheTenSecondWindow) {
    SimulatedRuntime rt;
    JitterBuffer buffer(streamConfig, rt.clock());
    // Seconds since the first underrun at which the next ones come, and the
    // target after each.
    const struct {
        int atSecond;
        int targetMs;
    } steps[] = {{0, 20}, {1, 20}, {11, 20}, {12, 20}, {13, 40}, {14, 60}, {15, 60}};
    const auto start = rt.now();
    for (const auto& step : steps) {
        rt.advanceTo(start + std::chrono::seconds(step.atSecond));
        buffer.reportUnderrun();
        EXPECT_EQ(buffer.stats().currentTargetMs, step.targetMs) << "underrun at " << step.atSecond << " s";
    }
}

TEST_F(JitterBufferTest, ReleasesInArrivalOrderKeepingDuplicatesAndCopiesOfThePayload) {
    SimulatedRuntime rt(0.0);  // wall clock at 2001-01-01 00:00:00 UTC
    JitterBuffer buffer(streamConfig, rt.clock());
    std::vector<JitterBuffer::Packet> out;
    buffer.setOnPacketReady([&](const JitterBuffer::Packet& p) { out.push_back(p); });

    std::vector<uint8_t> payload{9, 8, 7};
    const uint16_t seqs[] = {5, 3, 4, 4, 65535, 0, 1};
    for (uint16_t s : seqs) {
        payload[0] = static_cast<uint8_t>(s);
        buffer.push(s, payload, s == 4 ? AudioCodec::opus : AudioCodec::g711);
        rt.advance(1500ms);
    }
    payload.assign(3, 0);  // the buffer must hold copies

    ASSERT_EQ(out.size(), 6u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].seq, seqs[i]);
        EXPECT_EQ(out[i].payload, (std::vector<uint8_t>{static_cast<uint8_t>(seqs[i]), 8, 7}));
        EXPECT_EQ(out[i].codec, seqs[i] == 4 ? AudioCodec::opus : AudioCodec::g711);
    }
    // Arrival in ms since 1970, low 32 bits: 978307200000 ms at the start.
    EXPECT_EQ(out[0].timestamp, static_cast<uint32_t>(978307200000ULL & 0xFFFFFFFFu));
    EXPECT_EQ(out[1].timestamp - out[0].timestamp, 1500u);

    // A packet handed over whole takes the arrival time, not its own stamp.
    JitterBuffer::Packet given{77, 12345, {1}, AudioCodec::opus};
    buffer.push(given);
    buffer.push(given);
    EXPECT_EQ(out.back().seq, 77);
    EXPECT_NE(out.back().timestamp, 12345u);
}

TEST_F(JitterBufferTest, CallbackMayCallBackIntoTheBuffer) {
    SimulatedRuntime rt;
    JitterBuffer buffer(streamConfig, rt.clock());
    int calls = 0;
    buffer.setOnPacketReady([&](const JitterBuffer::Packet&) {
        ++calls;
        (void)buffer.stats();
        buffer.reportUnderrun();
        buffer.checkDowngrade();
        buffer.setOnPacketReady([&](const JitterBuffer::Packet&) { ++calls; });
    });
    const uint8_t b[1] = {0};
    for (uint16_t i = 0; i < 4; ++i) buffer.push(i, b, AudioCodec::g711);
    EXPECT_EQ(calls, 3);
}

TEST_F(JitterBufferTest, ConfigurationsThatCouldNotWorkAreMadeWorkable) {
    SimulatedRuntime rt;
    // A zero packet duration would divide by zero.
    JitterBuffer zero({20, 60, 120, 0, 10, 3, 30}, rt.clock());
    EXPECT_EQ(zero.config().packetDurationMs, 1);
    const uint8_t b[1] = {0};
    zero.push(1, b, AudioCodec::g711);
    zero.reportUnderrun();
    zero.checkDowngrade();

    // A target allowed to reach the overflow limit would stall the stream
    // once raised there: every push would discard the oldest packet and
    // release none. The target stops one packet short of the limit.
    JitterBuffer tight({20, 60, 60, 20, 10, 3, 30}, rt.clock());
    EXPECT_EQ(tight.config().maxTargetBufferMs, 40);
    std::vector<uint16_t> out;
    tight.setOnPacketReady([&](const JitterBuffer::Packet& p) { out.push_back(p.seq); });
    for (int i = 0; i < 6; ++i) tight.reportUnderrun();
    EXPECT_EQ(tight.stats().currentTargetMs, 40);
    for (uint16_t s = 1; s <= 10; ++s) tight.push(s, b, AudioCodec::g711);
    EXPECT_EQ(out, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // The configurations in use come through unchanged.
    for (const auto& c : kConfigs) EXPECT_EQ(JitterBuffer(c.config, rt.clock()).config(), c.config) << c.name;
}

TEST_F(JitterBufferTest, ResetAdaptiveReturnsToTheMinimumAndForgetsTheHistory) {
    SimulatedRuntime rt;
    JitterBuffer buffer(streamConfig, rt.clock());
    for (int i = 0; i < 4; ++i) buffer.reportUnderrun();
    ASSERT_EQ(buffer.stats().currentTargetMs, 60);
    buffer.resetAdaptive();
    EXPECT_EQ(buffer.stats().currentTargetMs, 20);
    EXPECT_FALSE(buffer.stats().isHighStabilityMode);
    buffer.reportUnderrun();
    buffer.reportUnderrun();
    EXPECT_EQ(buffer.stats().currentTargetMs, 20) << "the earlier underruns were forgotten";
}

// Pushes on one thread while others adapt the target and read the
// statistics, as the receive queue, the playback thread and the check timer do.
TEST_F(JitterBufferTest, ConcurrentUseKeepsOrderAndLosesNothing) {
    SimulatedRuntime rt;
    JitterBuffer buffer(streamConfig, rt.clock());
    std::vector<uint16_t> out;
    buffer.setOnPacketReady([&](const JitterBuffer::Packet& p) { out.push_back(p.seq); });
    constexpr int kPackets = 20000;
    std::atomic<bool> done{false};
    std::thread adapter([&] {
        while (!done.load()) {
            buffer.reportUnderrun();
            buffer.checkDowngrade();
            (void)buffer.stats();
        }
    });
    const uint8_t b[8] = {};
    for (int i = 0; i < kPackets; ++i) buffer.push(static_cast<uint16_t>(i), b, AudioCodec::g711);
    done = true;
    adapter.join();

    const auto held = static_cast<size_t>(buffer.stats().currentBufferMs / 20);
    EXPECT_EQ(out.size() + held, static_cast<size_t>(kPackets));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<uint16_t>(i));
}

}  // namespace
