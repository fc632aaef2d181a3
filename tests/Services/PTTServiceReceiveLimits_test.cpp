// What a sender cannot make the receive path do: hold memory without limit
// (a turn that never ends, oversized payloads), flood the log (a server
// alternating codecs), or let the playback delay grow in the pauses of an
// Opus turn (DTX packets).

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoicePayloads.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

kzv21::Datagram g711(const std::string& call, uint16_t seq, std::vector<uint8_t> payload = g711SquarePayload()) {
    auto d = kzv21::voice(call, 1, seq, {});
    d.payload = std::move(payload);  // any size, unlike the builder's
    return d;
}
kzv21::Datagram opus(const std::string& call, uint16_t seq, std::vector<uint8_t> payload = opusSquareFrame()) {
    return kzv21::opus(call, 1, seq, payload);
}

class ReceiveLimitsTest : public ::testing::Test {
protected:
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    KZV21TestPeer peer{silentPeer()};
    VoiceStation station{rt};
    PTTService& service = *station.service;

    void SetUp() override { connectStation(rt, station, peer, configFor(peer, "BG5ME", 1, 42)); }

    // Sends the datagrams from the server and waits until the service has
    // counted them all, or for a marker heartbeat after the last (the
    // dropped ones count nothing).
    void deliver(const std::vector<kzv21::Datagram>& batch, size_t counted) {
        const auto before = service.stats().packetsReceived;
        for (const auto& d : batch) peer.sendTo(peer.clients().at(0), d);
        ASSERT_TRUE(pumpUntil(rt, [&] { return service.stats().packetsReceived >= before + counted; }));
    }
    void deliverWithMarker(const kzv21::Datagram& d) {
        const auto marks = [&] { return station.events.heartbeats().size(); };
        const auto before = marks();
        peer.sendTo(peer.clients().at(0), d);
        peer.sendTo(peer.clients().at(0), kzv21::heartbeat("MARK", 1));
        ASSERT_TRUE(pumpUntil(rt, [&] { return marks() > before; }));
    }
    size_t played() const { return station.events.volumeLevels().size(); }
    void endTurn() { rt.advance(700ms); }
};

// One 20 ms Opus frame is at most 1276 bytes, a G.711 packet at most 500: a
// larger payload is dropped before it is counted, reported or archived.
TEST_F(ReceiveLimitsTest, OversizedVoicePayloadsAreDroppedAtTheDoor) {
    struct Case {
        kzv21::Datagram datagram;
        bool taken;
    };
    const Case cases[] = {
        {opus("BG5AAA", 1, std::vector<uint8_t>(1276, 0x0B)), true},
        {opus("BG5BBB", 1, std::vector<uint8_t>(1277, 0x0B)), false},
        {opus("BG5BBB", 1, std::vector<uint8_t>(4000, 0x0B)), false},
        {g711("BG5CCC", 1, g711SquarePayload(500)), true},
        {g711("BG5DDD", 1, g711SquarePayload(501)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.datagram.payload.size() << " bytes");
        station.events.clear();
        const auto before = service.stats().packetsReceived;
        deliverWithMarker(c.datagram);
        EXPECT_EQ(service.stats().packetsReceived - before, c.taken ? 1u : 0u);
        EXPECT_EQ(service.currentSpeaker().has_value(), c.taken);
        endTurn();
        EXPECT_EQ(station.events.records().size(), c.taken ? 1u : 0u);
    }
    EXPECT_EQ(logs->count("⚠️ RX voice dropped: opus payload over 1276 bytes"), 2u);
    EXPECT_EQ(logs->count("⚠️ RX voice dropped: g711 payload over 500 bytes"), 1u);
}

// A turn's record keeps its first 8 MB; the rest of the turn still counts
// and plays, and the log says so once.
TEST_F(ReceiveLimitsTest, ARecordKeepsTheFirstEightMegabytesOfATurn) {
    const std::vector<uint8_t> frame(1276, 0x0B);
    const size_t entry = frame.size() + 2;
    const size_t fit = PTTService::maxReceiveArchiveBytes / entry;
    const size_t total = fit + 300;
    uint16_t seq = 0;
    while (seq < total) {
        std::vector<kzv21::Datagram> batch;
        for (int i = 0; i < 50 && seq < total; ++i) batch.push_back(opus("BG5BIG", ++seq, frame));
        deliver(batch, batch.size());
        rt.advance(20ms);
    }
    EXPECT_EQ(service.stats().packetsReceived, total);
    endTurn();
    const auto records = station.events.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].audioData().size(), fit * entry);
    const auto frames = archivedOpusFrames(records[0].audioData());
    ASSERT_EQ(frames.size(), fit);
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(),
                            [&](auto f) { return std::equal(f.begin(), f.end(), frame.begin(), frame.end()); }));
    EXPECT_EQ(logs->count(strf("📼 RX record of BG5BIG full (8 MB): keeping its first %zu bytes", fit * entry)), 1u);

    // The next turn has a cap of its own.
    deliver({opus("BG5BIG", 1)}, 1);
    endTurn();
    ASSERT_EQ(station.events.records().size(), 2u);
    EXPECT_EQ(archivedOpusFrames(station.events.records()[1].audioData()).size(), 1u);
}

// A turn that goes on for more than 10 minutes keeps its first 10 minutes.
TEST_F(ReceiveLimitsTest, ARecordKeepsTheFirstTenMinutesOfATurn) {
    service.setRxPlaybackSuspended(true);  // only the archive matters here
    const auto start = rt.now();
    uint16_t seq = 0;
    while (rt.now() - start < PTTService::maxReceiveArchiveDuration + 2s) {
        deliver({g711("BG5LNG", ++seq)}, 1);
        rt.advance(400ms);  // within the turn's 500 ms
    }
    endTurn();
    const auto records = station.events.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].audioData().size(), 1500u * 160u);  // 0 to 599.6 s
    EXPECT_GT(records[0].duration(), 600.0);
    EXPECT_EQ(logs->count(strf("📼 RX record of BG5LNG full (10 min): keeping its first %u bytes", 1500u * 160u)), 1u);
}

// A server alternating Opus and G.711 datagrams, 1000 a second for 10 s,
// rebuilds the jitter buffer at every datagram. The log keeps every kind of
// line, and summarises the repeats.
TEST_F(ReceiveLimitsTest, AServerAlternatingCodecsDoesNotFloodTheLog) {
    auto lines = std::make_shared<CapturingLogSink>();
    const auto previous = LogRouter::setSink(std::make_shared<FloodGuardLogSink>(lines, rt.clock(), FloodGuardLogSink::Options{}));
    uint16_t seq = 0;
    for (int period = 0; period < 1000; ++period) {
        std::vector<kzv21::Datagram> batch;
        for (int i = 0; i < 10; ++i) {
            ++seq;
            batch.push_back(seq % 2 ? opus("BG5FLD", seq) : g711("BG5FLD", seq));
        }
        deliver(batch, batch.size());
        rt.advance(10ms);
    }
    rt.advance(1s);
    LogRouter::sink()->write(LogEntry{"test", "test", LogLevel::notice, "end", 0, {}});  // closes the last windows
    LogRouter::setSink(previous);

    EXPECT_EQ(service.stats().packetsReceived, 10000u);
    // What the log writes: debug lines (one per datagram) only on request.
    std::vector<std::string> messages;
    for (const auto& e : lines->entries())
        if (e.level != LogLevel::debug) messages.push_back(e.message);
    EXPECT_LT(messages.size(), 200u);
    for (const char* line : {"[Codec] 编码切换: g711 → opus", "[Codec] 编码切换: opus → g711",
                             "[JitterBuffer] 🟢 已初始化（编码感知: Opus: 20-60ms (1-3包)）",
                             "[JitterBuffer] 🟢 已初始化（编码感知: G711: 20-60ms (新160B)）",
                             "[JitterBuffer] ⏰ 降级检查定时器已启动"}) {
        SCOPED_TRACE(line);
        EXPECT_GE(std::count(messages.begin(), messages.end(), line), 1);
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.starts_with(std::string(line) + " ... repeated ");
        }));
    }
}

// A server sending malformed datagrams whose callsigns, sizes and bytes vary,
// 300 a second for 20 s, first in a plain group, then in a multi-speaker
// room: the log keeps a few lines a second of each kind.
TEST_F(ReceiveLimitsTest, AVaryingFloodOfMalformedDatagramsKeepsTheLogToAFewLinesASecond) {
    auto lines = std::make_shared<CapturingLogSink>();
    const auto previous = LogRouter::setSink(std::make_shared<FloodGuardLogSink>(lines, rt.clock(), FloodGuardLogSink::Options{}));
    std::mt19937 rng(3921);
    auto bytes = [&](size_t n) {
        std::vector<uint8_t> b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    auto call = [&] { return strf("BG%04u", static_cast<unsigned>(rng() % 10000)); };
    // Debug lines are written only on request; the rest is what a user sees.
    const auto shown = [&] {
        const auto entries = lines->entries();
        return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                                 [](const LogEntry& e) { return e.level != LogLevel::debug; }));
    };
    std::vector<size_t> linesPerSecond;
    for (int second = 0; second < 20; ++second) {
        if (second == 10) service.setCurrentGroupType(PTTService::sfuGroupType);
        const size_t before = shown();
        for (int tenth = 0; tenth < 10; ++tenth) {
            for (int i = 0; i < 30; ++i) {
                const auto seq = static_cast<uint16_t>(rng());
                std::vector<uint8_t> raw;
                switch (i % 5) {
                    case 0: raw = bytes(rng() % 120); break;  // no header, or a broken one
                    case 1: raw = opus(call(), seq, bytes(1277 + rng() % 200)).encode(); break;
                    case 2: raw = g711(call(), seq, bytes(501 + rng() % 200)).encode(); break;
                    case 3: raw = opus(call(), seq, bytes(1 + rng() % 60)).encode(); break;  // no Opus inside
                    default: {
                        auto d = kzv21::heartbeat(call(), 1);
                        d.type = static_cast<uint8_t>(rng());
                        d.payload = bytes(rng() % 64);
                        raw = d.encode();
                    }
                }
                peer.sendTo(peer.clients().at(0), raw);
            }
            deliverWithMarker(kzv21::heartbeat("MARK", 1));
            rt.advance(100ms);
        }
        linesPerSecond.push_back(shown() - before);
    }
    rt.advance(1s);
    LogRouter::sink()->write(LogEntry{"test", "test", LogLevel::notice, "end", 0, {}});  // closes the last windows
    LogRouter::setSink(previous);

    size_t second = 0;
    for (const size_t n : linesPerSecond) EXPECT_LE(n, 40u) << "second " << second++;
    EXPECT_LT(shown(), 400u);
    // Both halves flooded: a new speaker per datagram in the room, oversized
    // payloads everywhere.
    for (const std::string kind : {"[SFU] speaker joined", "⚠️ RX voice dropped: opus payload over 1276 bytes"}) {
        const auto entries = lines->entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const LogEntry& e) {
            return e.message.starts_with(kind + " ... repeated ");
        })) << kind;
    }
}

// Inside an Opus turn the sender's DTX sends 1-byte packets through every
// pause. Each stands for 20 ms and keeps the playback running, so the pauses
// are no underruns and the playback delay stays where it started, turn
// after turn.
TEST_F(ReceiveLimitsTest, OpusDtxPacketsKeepThePlaybackRunningThroughPauses) {
    const std::vector<uint8_t> dtx{0x08};
    deliver({opus("BG5AAA", 0)}, 1);  // into Opus
    endTurn();
    runAudioFor(rt, *station.device, 1s);
    const size_t playedBefore = played();
    std::optional<int> initial;
    std::optional<uint64_t> underrunsAtStart;
    constexpr int turns = 6;
    constexpr int packetsPerTurn = 10 + 30 + 10;
    for (int turn = 0; turn < turns; ++turn) {
        for (uint16_t seq = 1; seq <= packetsPerTurn; ++seq) {
            const bool pause = seq > 10 && seq <= 40;
            deliver({pause ? opus("BG5AAA", seq, dtx) : opus("BG5AAA", seq)}, 1);
            if (!initial) initial = station.engine->playbackPrebufferSamples();
            runAudioFor(rt, *station.device, 20ms);
            // Underruns inside a turn, after its start has filled the ring.
            if (seq == 5) underrunsAtStart = station.engine->playbackStats().underrunCount;
        }
        EXPECT_EQ(station.engine->playbackStats().underrunCount, *underrunsAtStart) << "turn " << turn;
        runAudioFor(rt, *station.device, 1s);
    }
    EXPECT_EQ(played() - playedBefore, size_t{turns} * packetsPerTurn);
    EXPECT_EQ(station.engine->playbackPrebufferSamples(), initial);
}

}  // namespace
