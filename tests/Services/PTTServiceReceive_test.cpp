// The receive path's rules, with datagrams scripted by the test peer on
// loopback and the real engine on a virtual device (stepped only where the
// render callback has to run).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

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
using Kind = PTTServiceState::Kind;

namespace {

kzv21::Datagram g711(const std::string& call, uint8_t ssid, uint16_t seq) {
    return kzv21::voice(call, ssid, seq, g711SquarePayload());
}
kzv21::Datagram opus(const std::string& call, uint8_t ssid, uint16_t seq) {
    return kzv21::opus(call, ssid, seq, opusSquareFrame());
}

class ReceiveTest : public ::testing::Test {
protected:
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    KZV21TestPeer peer{silentPeer()};
    VoiceStation station{rt};
    PTTService& service = *station.service;
    TimePoint t0{};

    void SetUp() override {
        connectStation(rt, station, peer, configFor(peer, "BG5ME", 1, 42));
        t0 = rt.now();
    }

    // Sends a datagram from the server and waits until the service has
    // handled it (at the current simulated instant).
    void deliver(const kzv21::Datagram& d) {
        const auto before = handled();
        peer.sendTo(peer.clients().at(0), d);
        ASSERT_TRUE(pumpUntil(rt, [&] { return handled() > before; }));
    }
    // A datagram counts as handled by the counter or report it moves; a
    // marker heartbeat after it shows that anything else was handled too.
    size_t handled() const { return service.stats().packetsReceived + station.events.heartbeats().size(); }
    void deliverWithMarker(const kzv21::Datagram& d) {
        const auto marks = [&] {
            const auto hb = station.events.heartbeats();
            return std::count_if(hb.begin(), hb.end(), [](const auto& h) { return h.callSign == "MARK"; });
        };
        const auto before = marks();
        peer.sendTo(peer.clients().at(0), d);
        peer.sendTo(peer.clients().at(0), kzv21::heartbeat("MARK", 1));
        ASSERT_TRUE(pumpUntil(rt, [&] { return marks() > before; }));
    }
    size_t played() const { return station.events.volumeLevels().size(); }
    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& s : station.events.states()) out.push_back(s.kind());
        return out;
    }
    std::vector<std::string> receivingSpeakers() const {
        std::vector<std::string> out;
        for (const auto& s : station.events.states())
            if (s.kind() == Kind::receiving) out.push_back(s.speaker());
        return out;
    }
    void endTurn() { rt.advance(700ms); }

    // Six G.711 turns of 10 packets, 1 s apart, with the device running in
    // step, and one disturbance in each turn. latePacket: the sixth packet
    // comes 30 ms late. deviceAhead: after the packet at that index the
    // device plays 30 ms before anything else runs (a sound server taking a
    // larger share at once; after the last packet, the timer that releases
    // the turn's last held packet late against the device). Returns the
    // jitter target each turn ended with.
    enum class Disturbance { latePacket, deviceAhead };
    std::vector<int> jitterTargetsOverTurns(Disturbance disturbance, int index = 4) {
        const bool latePacket = disturbance == Disturbance::latePacket;
        uint16_t seq = 0;
        for (int turn = 0; turn < 6; ++turn) {
            for (int packet = 0; packet < 10; ++packet) {
                deliver(g711("BG5AAA", 1, ++seq));
                if (packet == index && !latePacket) station.device->step(3);
                runAudioFor(rt, *station.device, latePacket && packet == index ? 50ms : 20ms);
            }
            runAudioFor(rt, *station.device, 1s);
        }
        std::vector<int> targets;
        for (const auto& m : logs->messages()) {
            const auto at = m.find("jitter target ");
            if (m.starts_with("[Playout] turn:") && at != std::string::npos)
                targets.push_back(std::stoi(m.substr(at + 14)));
        }
        return targets;
    }
};

// The datagram that switches the codec rebuilds the buffer and goes into the
// new one: it is played like the ones after it (it is the first 20 ms of the
// first Opus turn after a connect). A G.711 stream of 500-byte payloads gets
// the buffer of 62 ms packets.
TEST_F(ReceiveTest, ACodecSwitchRebuildsTheJitterBufferAndPlaysTheSwitchingDatagram) {
    deliver(opus("BG5AAA", 1, 1));
    EXPECT_TRUE(logs->contains("[Codec] 编码切换: g711 → opus"));
    EXPECT_TRUE(logs->contains("[JitterBuffer] 🟢 已初始化（编码感知: Opus: 20-60ms (1-3包)）"));
    EXPECT_EQ(played(), 0u);
    for (uint16_t seq = 2; seq <= 5; ++seq) deliver(opus("BG5AAA", 1, seq));
    // The buffer holds one packet back (its 20 ms target).
    EXPECT_EQ(played(), 4u);
    EXPECT_EQ(service.receiveCodec(), AudioCodec::opus);
    EXPECT_EQ(service.stats().packetsLost, 0u);

    auto big = kzv21::voice("BG5AAA", 1, 6, {});
    big.payload = g711SquarePayload(500);
    deliver(big);
    EXPECT_TRUE(logs->contains("[Codec] 编码切换: opus → g711"));
    EXPECT_TRUE(logs->contains("[JitterBuffer] 🟢 已初始化（编码感知: G711: 62-186ms (旧500B)）"));
    // The Opus buffer's last packet went with it; the 500-byte one waits in
    // the new buffer.
    EXPECT_EQ(played(), 4u);
    endTurn();

    // One record per codec, each playable in its own.
    const auto records = station.events.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].callSign(), records[1].callSign());
    EXPECT_EQ(records[0].codec(), AudioCodec::opus);
    const auto frames = archivedOpusFrames(records[0].audioData());
    ASSERT_EQ(frames.size(), 5u);
    OpusCodec decoder(true);
    for (const auto& f : frames) EXPECT_EQ(decoder.decodeSamples(f).size(), 320u);
    EXPECT_EQ(records[1].codec(), AudioCodec::g711);
    EXPECT_EQ(records[1].audioData(), g711SquarePayload(500));
}

// The jitter buffer holds the newest packets back and only a push releases
// them, so the end of a turn must release them: every frame of a turn is
// played, whether the turn ends by its time-out or by another speaker.
TEST_F(ReceiveTest, EveryFrameOfATurnIsPlayed) {
    struct Case {
        AudioCodec codec;
        bool endsBySpeakerChange;
    };
    for (const Case c : {Case{AudioCodec::g711, false}, Case{AudioCodec::g711, true}, Case{AudioCodec::opus, false},
                         Case{AudioCodec::opus, true}}) {
        SCOPED_TRACE(strf("%s, ended by %s", std::string(rawValue(c.codec)).c_str(),
                          c.endsBySpeakerChange ? "a speaker change" : "its time-out"));
        const auto frame = [&](const std::string& call, uint16_t seq) {
            return c.codec == AudioCodec::opus ? opus(call, 1, seq) : g711(call, 1, seq);
        };
        // Into the codec first, by a turn of its own.
        deliver(frame("BG5ZZZ", 1));
        endTurn();
        ASSERT_TRUE(pumpUntil(rt, [&] { return service.currentSpeaker() == std::nullopt; }));
        rt.runUntilIdle();
        const size_t before = played();
        const size_t recordsBefore = station.events.records().size();

        constexpr uint16_t frames = 7;
        for (uint16_t seq = 1; seq <= frames; ++seq) deliver(frame("BG5AAA", seq));
        if (c.endsBySpeakerChange) {
            deliver(frame("BG5BBB", 1));
        } else {
            endTurn();
        }
        ASSERT_TRUE(pumpUntil(rt, [&] { return station.events.records().size() > recordsBefore; }));
        rt.runUntilIdle();
        // The new speaker's first frame is held back by its own buffer now.
        EXPECT_EQ(played(), before + frames);
        endTurn();
        ASSERT_TRUE(pumpUntil(rt, [&] { return service.currentSpeaker() == std::nullopt; }));
    }
}

// A speaker's pause comes as 1-byte DTX packets, 50 a second. Each of them,
// an empty packet and one that does not decode plays 20 ms of the decoder's
// concealment (the turn keeps its pace), is counted in the turn's line, and
// logs nothing of its own.
TEST_F(ReceiveTest, SilenceAndDamagedOpusPacketsPlayAsConcealmentAndAreCountedNotLogged) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        const char* counts;  // in the turn's line, for 3 tone frames and 50 of these
    };
    const std::vector<Case> cases{
        {"1-byte DTX", {0x08}, "opus frames 53/50 silent/0 undecodable"},
        {"empty", {}, "opus frames 53/50 silent/0 undecodable"},
        {"2-byte, no frames", {0xFF, 0x00}, "opus frames 53/0 silent/50 undecodable"},
    };
    uint16_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = played();
        for (int i = 0; i < 3; ++i) deliver(opus("BG5AAA", 1, ++seq));
        rt.runUntilIdle();
        logs->clear();
        for (int i = 0; i < 50; ++i) deliver(kzv21::opus("BG5AAA", 1, ++seq, c.payload));
        rt.runUntilIdle();
        // Each datagram has a debug line of its own; nothing above that.
        for (const auto& e : logs->entries()) EXPECT_EQ(e.level, LogLevel::debug) << e.message;
        endTurn();
        ASSERT_TRUE(pumpUntil(rt, [&] { return service.currentSpeaker() == std::nullopt; }));
        rt.runUntilIdle();
        EXPECT_EQ(played(), before + 53);
        EXPECT_TRUE(logs->containsSubstring(c.counts));
    }
}

TEST_F(ReceiveTest, InConferenceModeARelayContinuesTheCurrentSpeakersTurn) {
    struct Case {
        bool conference;
        bool speakerFirst;  // BG5AAA-1 talks before the relay
        std::vector<std::string> receiving;
        size_t records;
    };
    const Case cases[] = {
        {true, true, {"BG5AAA-1"}, 1},
        {true, false, {"HUBMIX-5"}, 1},
        {false, true, {"BG5AAA-1", "HUBMIX-5"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.conference << c.speakerFirst);
        station.events.clear();
        service.setConferenceMode(c.conference);
        if (c.speakerFirst) deliver(g711("BG5AAA", 1, 0));
        deliver(g711("HUBMIX", 5, 0));
        deliver(g711("HUBMIX", 5, 0));
        EXPECT_EQ(receivingSpeakers(), c.receiving);
        endTurn();
        EXPECT_EQ(station.events.records().size(), c.records);
        if (c.conference && c.speakerFirst) {
            const auto r = station.events.records().at(0);
            EXPECT_EQ(r.callSign(), "BG5AAA");  // the relay's voice is part of the speaker's turn
            EXPECT_EQ(r.audioData().size(), 3u * 160u);
        }
    }
}

// A second speaker cuts the first one short: the first one's record is
// delivered at once, `receiving` goes to the new speaker with nothing in
// between, the old turn's last datagram (held back for jitter) plays before
// the new turn, and the new turn's first datagram is played.
TEST_F(ReceiveTest, ASpeakerChangeMidTurnEndsTheOldTurnBeforeTheNewOneIsFed) {
    for (uint16_t seq = 1; seq <= 3; ++seq) deliver(g711("BG5AAA", 1, seq));
    EXPECT_EQ(played(), 2u);  // the third waits in the buffer

    deliver(g711("BG5BBB", 2, 1));
    EXPECT_EQ(played(), 3u) << "the old turn's last datagram was lost";
    ASSERT_EQ(station.events.records().size(), 1u);
    const auto first = station.events.records().at(0);
    EXPECT_EQ(first.callSign(), "BG5AAA");
    EXPECT_EQ(first.ssid(), 1);
    EXPECT_EQ(first.audioData().size(), 3u * 160u);
    EXPECT_FALSE(first.isSelf());
    EXPECT_EQ(first.groupId(), 42);

    deliver(g711("BG5BBB", 2, 2));
    EXPECT_EQ(played(), 4u) << "the new turn's first datagram was lost";
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::connected, Kind::receiving, Kind::receiving}));
    EXPECT_EQ(receivingSpeakers(), (std::vector<std::string>{"BG5AAA-1", "BG5BBB-2"}));
    EXPECT_EQ(station.events.speakers(),
              (std::vector<std::optional<std::string>>{"BG5AAA-1", "BG5BBB-2"}));
    EXPECT_EQ(service.currentSpeaker(), "BG5BBB-2");
}

TEST_F(ReceiveTest, LossesAreGapsInOneSendersSequenceNumbers) {
    struct Case {
        std::vector<uint16_t> seqs;
        uint64_t lost;
    };
    const Case cases[] = {
        {{10, 13}, 2}, {{13, 10}, 0}, {{65535, 1}, 1}, {{0, 0, 0}, 0}, {{5, 6, 7}, 0}, {{500}, 0},
    };
    uint8_t ssid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seq " << c.seqs.front());
        const auto before = service.stats().packetsLost;
        // Each case is a new speaker, so no case counts against the one before.
        for (uint16_t seq : c.seqs) deliver(g711("BG5LOS", ssid, seq));
        EXPECT_EQ(service.stats().packetsLost - before, c.lost);
        ++ssid;
    }
    // A codec change of the same speaker forgets the number too: nothing is
    // counted against the 500 of the last case.
    const auto before = service.stats().packetsLost;
    const auto lastSsid = static_cast<uint8_t>(ssid - 1);
    deliver(opus("BG5LOS", lastSsid, 1000));
    deliver(opus("BG5LOS", lastSsid, 1001));
    EXPECT_EQ(service.stats().packetsLost, before);
}

TEST_F(ReceiveTest, ATurnEndsAfter500msOfSilenceForG711And600msForOpus) {
    struct Case {
        bool opus;
        Duration timeout;
    };
    for (const Case c : {Case{false, 500ms}, Case{true, 600ms}}) {
        SCOPED_TRACE(c.opus ? "opus" : "g711");
        station.events.clear();
        const auto datagram = [&](uint16_t seq) { return c.opus ? opus("BG5AAA", 1, seq) : g711("BG5AAA", 1, seq); };
        const auto start = rt.clock().wallSecondsSinceReferenceDate();
        deliver(datagram(1));
        rt.advance(c.timeout - 1ms);
        deliver(datagram(2));  // re-arms the time-out
        rt.advance(c.timeout - 1ms);
        EXPECT_EQ(service.currentSpeaker(), "BG5AAA-1");
        EXPECT_TRUE(station.events.records().empty());
        rt.advance(1ms);
        EXPECT_FALSE(service.currentSpeaker().has_value());
        EXPECT_EQ(station.events.speakers().back(), std::nullopt);
        EXPECT_EQ(kinds().back(), Kind::connected);

        const auto records = station.events.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].codec(), c.opus ? AudioCodec::opus : AudioCodec::g711);
        EXPECT_EQ(records[0].callSign(), "BG5AAA");
        EXPECT_NEAR(records[0].startTime(), start, 1e-6);
        // The record spans the turn's sound: up to the end of its last 20 ms
        // datagram, not the time-out that noticed the silence after it.
        EXPECT_NEAR(records[0].duration(), toSeconds(c.timeout) - 0.001 + 0.020, 1e-6);
        EXPECT_EQ(decodeRecordAudio(records[0].audioData(), records[0].codec()).size(), c.opus ? 640u : 320u);
    }
}

// While the user talks, remote voice is still heard and reported; the end of
// either side reports what the other side still does.
TEST_F(ReceiveTest, FullDuplexEndsOfTurnReportWhatTheOtherSideStillDoes) {
    service.startTalking();
    deliver(g711("BG5AAA", 1, 1));
    service.stopTalking();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::connected, Kind::talking, Kind::receiving, Kind::receiving}));
    endTurn();
    EXPECT_EQ(kinds().back(), Kind::connected);

    service.startTalking();
    deliver(g711("BG5AAA", 1, 2));
    endTurn();
    EXPECT_EQ(kinds().back(), Kind::talking);
    service.stopTalking();
    EXPECT_EQ(kinds().back(), Kind::connected);
}

// The playback ring runs dry in every pause between turns, and in a pause
// shorter than the turn's time-out (the talk button released and pressed
// again) too. That is no sign of jitter: turn after turn, the delay before
// playback stays as it was.
TEST_F(ReceiveTest, PausesBetweenTurnsDoNotGrowThePlaybackDelay) {
    struct Case {
        Duration pause;
        size_t records;
    };
    for (const Case c : {Case{1s, 5}, Case{350ms, 1}}) {
        SCOPED_TRACE(testing::Message() << std::chrono::duration_cast<std::chrono::milliseconds>(c.pause).count()
                                        << " ms pauses");
        station.events.clear();
        std::optional<int> initial;
        uint16_t seq = 0;
        for (int turn = 0; turn < 5; ++turn) {
            for (int packet = 0; packet < 10; ++packet) {
                deliver(g711("BG5AAA", 1, ++seq));
                if (!initial) initial = station.engine->playbackPrebufferSamples();
                runAudioFor(rt, *station.device, 20ms);
            }
            runAudioFor(rt, *station.device, c.pause);
        }
        runAudioFor(rt, *station.device, 1s);
        EXPECT_EQ(station.events.records().size(), c.records);
        EXPECT_EQ(station.engine->playbackPrebufferSamples(), initial);
        EXPECT_TRUE(station.engine->playbackAdaptiveStatus().starts_with("低延迟: 2包"))
            << station.engine->playbackAdaptiveStatus();
    }
}

// A long turn whose listener's device is held up for 200 ms while the
// packets keep coming: they wait in the playback ring, and were played
// 200 ms late for the rest of the turn. The delay comes back (the ring's
// lowest level in the turn's ninth second within 15 ms of its first
// seconds') and the turn's line tells what was shed for it.
TEST_F(ReceiveTest, ALongTurnGivesBackTheDelayAHiccupLeft) {
    uint16_t seq = 0;
    for (int packet = 0; packet < 450; ++packet) {
        deliver(g711("BG5AAA", 1, ++seq));
        if (packet >= 150 && packet < 160)
            rt.advance(20ms);  // the device does not run
        else
            runAudioFor(rt, *station.device, 20ms);
    }
    endTurn();
    std::string line;
    ASSERT_TRUE(pumpUntil(rt, [&] {
        for (const auto& m : logs->messages())
            if (m.starts_with("[Playout] turn:")) line = m;
        return !line.empty();
    }));
    // ", by second (ring min/mean/held/device ms/underruns) 0/9/19/0/0 ..."
    const auto at = line.find("underruns) ");
    ASSERT_NE(at, std::string::npos) << line;
    std::vector<int> lowest;
    std::istringstream seconds(line.substr(at + 11));
    for (std::string item; seconds >> item;) lowest.push_back(std::stoi(item));
    ASSERT_GE(lowest.size(), 9u) << line;
    const int before = std::max(lowest[1], lowest[2]);
    EXPECT_LE(lowest[8], before + 15) << line;
    // The ring did hold the 200 ms (its highest level over the turn), and
    // about as much was shed.
    int ringLow = 0, ringHigh = 0;
    double ringMean = 0, pauses = 0, spedUp = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("ring "), "ring %d/%lf/%d ms", &ringLow, &ringMean, &ringHigh), 3);
    EXPECT_GE(ringHigh, before + 190) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("shed "), "shed %lf ms in pauses/%lf ms sped up", &pauses, &spedUp),
              2);
    EXPECT_GE(pauses + spedUp, 170.0) << line;
}

// The playback ring runs dry at the end of a turn whenever the turn's last
// packet reaches it a moment late: the stream stopped, which is no jitter.
// Inside a turn it runs dry when the device takes more at once while the
// jitter buffer still holds the next packet: holding more would not have
// helped. Counted, either raised the hold by a packet every few turns, for
// good while turns keep coming.
TEST_F(ReceiveTest, RunningDryAtTheEndOfEachTurnLeavesTheJitterTargetAlone) {
    const auto targets = jitterTargetsOverTurns(Disturbance::deviceAhead, 9);
    EXPECT_EQ(targets, std::vector<int>(6, 20));
}

TEST_F(ReceiveTest, TheDeviceTakingMoreAtOnceLeavesTheJitterTargetAlone) {
    const auto targets = jitterTargetsOverTurns(Disturbance::deviceAhead, 4);
    EXPECT_EQ(targets, std::vector<int>(6, 20));
}

// Starvation inside the turn, the jitter buffer run out before the ring, is
// jitter: three turns with a late packet within 10 s raise the hold by a
// packet, and each further one by another.
TEST_F(ReceiveTest, ALatePacketInsideTurnsRaisesTheJitterTarget) {
    const auto targets = jitterTargetsOverTurns(Disturbance::latePacket);
    ASSERT_EQ(targets.size(), 6u);
    EXPECT_EQ(targets.front(), 20);
    EXPECT_EQ(targets.back(), 60);
}

// Playback suspended by the app (its DMR room owns the speaker): the voice
// is still handled, counted, archived and reported, but nothing is decoded
// or played, and nothing counts as skipped.
TEST_F(ReceiveTest, SuspendedPlaybackStillReportsEverythingButPlaysNothing) {
    service.setRxPlaybackSuspended(true);
    for (uint16_t seq = 1; seq <= 4; ++seq) deliver(g711("BG5AAA", 1, seq));
    EXPECT_EQ(receivingSpeakers(), std::vector<std::string>{"BG5AAA-1"});
    EXPECT_EQ(service.stats().packetsReceived, 4u);
    EXPECT_EQ(played(), 0u);
    endTurn();
    ASSERT_EQ(station.events.records().size(), 1u);
    EXPECT_EQ(station.events.records()[0].audioData().size(), 4u * 160u);
    EXPECT_FALSE(logs->containsSubstring("RX playback suspended"));

    service.setRxPlaybackSuspended(false);
    for (uint16_t seq = 1; seq <= 3; ++seq) deliver(g711("BG5AAA", 1, seq));
    EXPECT_EQ(played(), 2u);
}

// While the link's playback is suspended another producer owns the playback
// ring: neither a turn after a pause nor a codec change of the link cuts
// what that producer has queued.
TEST_F(ReceiveTest, SuspendedPlaybackLeavesAnotherProducersQueuedAudioAlone) {
    service.setRxPlaybackSuspended(true);
    const std::vector<int16_t> second(16000, 3000);
    station.engine->playInt16(second, 16000);
    const int queued = station.engine->playbackBufferedSamples();
    ASSERT_GT(queued, 0);
    deliver(g711("BG5AAA", 1, 1));  // a turn after a pause
    rt.runUntilIdle();
    EXPECT_EQ(station.engine->playbackBufferedSamples(), queued);
    deliver(opus("BG5AAA", 1, 2));  // a codec change inside it
    rt.runUntilIdle();
    EXPECT_EQ(station.engine->playbackBufferedSamples(), queued);
    endTurn();
    deliver(opus("BG5BBB", 1, 1));  // and after the next pause
    rt.runUntilIdle();
    EXPECT_EQ(station.engine->playbackBufferedSamples(), queued);
    EXPECT_EQ(played(), 0u);
}

// Voice the link had already handed to its decoder when its playback was
// suspended is not written into the ring that another producer now owns.
TEST_F(ReceiveTest, SuspendingDropsVoiceAlreadyOnItsWayToTheDecoder) {
    for (uint16_t seq = 1; seq <= 3; ++seq) deliver(g711("BG5AAA", 1, seq));
    ASSERT_EQ(played(), 2u);  // the buffer holds one back
    // Two more arrive together: both releases are queued for decoding before
    // the first of them is played, and playing it suspends the link.
    int decoded = 0;
    service.setOnVolumeLevel([&](float) {
        if (++decoded == 1) service.setRxPlaybackSuspended(true);
    });
    const size_t pending = rt.pendingCount();
    peer.sendTo(peer.clients().at(0), g711("BG5AAA", 1, 4));
    peer.sendTo(peer.clients().at(0), g711("BG5AAA", 1, 5));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rt.pendingCount() == pending && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // and the second has come in
    const int before = station.engine->playbackBufferedSamples();
    rt.runUntilIdle();
    EXPECT_EQ(service.stats().packetsReceived, 5u);
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(station.engine->playbackBufferedSamples(), before + 960);  // one 20 ms packet at 48 kHz
}

// While the audio cannot play (an interruption, a stopped engine) released
// packets are skipped, with one line when skipping starts and one when
// playing resumes.
TEST_F(ReceiveTest, PacketsAreSkippedWhileTheAudioCannotPlay) {
    struct Case {
        const char* why;
        std::function<void()> stop;
        std::function<void()> resume;
    };
    const Case cases[] = {
        {"interrupted", [&] { station.session->beginInterruption(); rt.runUntilIdle(); },
         [&] { station.session->endInterruption(true); rt.runUntilIdle(); }},
        {"engine stopped", [&] { station.engine->stop(); }, [&] { service.restoreAudioCallbacks(); station.engine->start(); }},
    };
    uint8_t ssid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logs->clear();
        station.events.clear();
        c.stop();
        for (uint16_t seq = 1; seq <= 4; ++seq) deliver(g711("BG5AAA", ssid, seq));
        EXPECT_EQ(played(), 0u);
        EXPECT_EQ(logs->count(strf("🔇 RX playback suspended: audio %s, skipping decode+write", c.why)), 1u);
        c.resume();
        deliver(g711("BG5AAA", ssid, 5));
        EXPECT_EQ(played(), 1u);
        EXPECT_TRUE(logs->contains("🔊 RX playback resumed after skipping 3 packets"));
        endTurn();
        ++ssid;
    }
}

// The render callback of a device that is never stepped does not run. The
// watchdog leaves the engine 5 s after connect, then queues one restart on
// the control queue and leaves the restarted engine another 5 s.
TEST_F(ReceiveTest, ThePlaybackWatchdogRestartsASilentEngineAfterItsGrace) {
    const std::string alarm = "⚠️ Audio check: playback callback NOT active, triggering restart...";
    rt.advanceTo(t0 + 4900ms);
    for (uint16_t seq = 1; seq <= 3; ++seq) deliver(g711("BG5AAA", 1, seq));
    ASSERT_EQ(played(), 2u);
    EXPECT_EQ(logs->count(alarm), 0u);

    rt.advanceTo(t0 + 5100ms);
    station.device->clearSetupCalls();
    for (uint16_t seq = 4; seq <= 8; ++seq) deliver(g711("BG5AAA", 1, seq));
    rt.runUntilIdle();
    EXPECT_EQ(logs->count(alarm), 1u);
    EXPECT_EQ(logs->count("🔔 Audio restart attempt #1"), 1u);
    EXPECT_EQ(logs->count("✅ Audio engine restarted (attempt #1)"), 1u);
    const auto calls = station.device->setupCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& call) { return call.step == AudioSetupStep::createInstance; }),
              1);
    EXPECT_TRUE(station.engine->isEngineRunning());

    rt.advanceTo(t0 + 10000ms);
    for (uint16_t seq = 9; seq <= 12; ++seq) deliver(g711("BG5AAA", 1, seq));
    rt.runUntilIdle();
    EXPECT_EQ(logs->count(alarm), 1u);
}

// The watchdog's restart is queued behind the datagram that showed the silent
// engine. A disconnect that comes first (here from a callback raised by that
// very datagram) closes the link it was meant for: the device stays closed.
TEST_F(ReceiveTest, AWatchdogRestartQueuedBeforeADisconnectLeavesTheDeviceClosed) {
    const std::string alarm = "⚠️ Audio check: playback callback NOT active, triggering restart...";
    rt.advanceTo(t0 + 5100ms);
    deliver(g711("BG5AAA", 1, 1));
    bool disconnected = false;
    service.setOnHeartbeatReceived([&](const std::string&, int64_t, std::optional<double>, std::optional<double>) {
        if (logs->count(alarm) == 0 || disconnected) return;
        disconnected = true;
        service.disconnect();
    });
    station.device->clearSetupCalls();
    deliver(g711("BG5AAA", 1, 2).withPosition(30.5f, 120.25f));
    rt.runUntilIdle();

    ASSERT_TRUE(disconnected);
    EXPECT_EQ(logs->count(alarm), 1u);
    EXPECT_EQ(logs->count("🔔 Audio restart attempt #1"), 0u);
    EXPECT_FALSE(station.engine->isEngineRunning());
    EXPECT_EQ(station.device->openStreamCount(), 0);
    const auto calls = station.device->setupCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& call) { return call.step == AudioSetupStep::createInstance; }),
              0);
    EXPECT_EQ(kinds().back(), Kind::disconnected);
}

TEST_F(ReceiveTest, ThePlaybackWatchdogLeavesAnEngineThatPlays) {
    runAudioFor(rt, *station.device, 5100ms);
    for (uint16_t seq = 1; seq <= 30; ++seq) {
        deliver(g711("BG5AAA", 1, seq));
        runAudioFor(rt, *station.device, 20ms);
    }
    EXPECT_GE(played(), 25u);
    EXPECT_FALSE(logs->containsSubstring("Audio check"));
}

TEST_F(ReceiveTest, HeartbeatsAndVoiceReportPositions) {
    deliver(kzv21::heartbeat("BG5AAA", 1).withPosition(30.5f, 120.25f));
    deliver(kzv21::heartbeat("BG5BBB", 2));
    deliverWithMarker(g711("BG5CCC", 3, 1).withPosition(31.5f, 121.25f));
    deliverWithMarker(g711("BG5DDD", 4, 1));

    const auto hb = station.events.heartbeats();
    ASSERT_EQ(hb.size(), 5u);
    EXPECT_EQ(hb[0].callSign, "BG5AAA");
    EXPECT_EQ(hb[0].ssid, 1);
    EXPECT_EQ(hb[0].latitude, 30.5);
    EXPECT_EQ(hb[0].longitude, 120.25);
    EXPECT_EQ(hb[1].latitude, std::nullopt);
    EXPECT_EQ(hb[1].longitude, std::nullopt);
    EXPECT_EQ(hb[2].callSign, "BG5CCC");
    EXPECT_EQ(hb[2].latitude, 31.5);
    EXPECT_EQ(hb[3].callSign, "MARK");
    EXPECT_EQ(hb[4].callSign, "MARK");  // BG5DDD's voice carried no position
}

// A recogniser that records what it is told and answers with captions on
// demand.
class FakeRecognizer final : public SpeechRecognizer {
public:
    void requestAuthorization(std::function<void(bool)> completion) override {
        log("auth");
        completion(true);
    }
    void startRecognition(const std::string& speaker, int sampleRate) override {
        startRecognitionSession(speaker, Uuid::random(), sampleRate);
    }
    void startRecognitionSession(const std::string& speaker, const Uuid& sessionId, int sampleRate) override {
        {
            std::lock_guard lock(mutex_);
            session_ = sessionId;
        }
        log("start " + speaker + " " + std::to_string(sampleRate));
    }
    void appendAudio(std::span<const int16_t> samples, int sampleRate) override {
        log("append " + std::to_string(samples.size()) + " " + std::to_string(sampleRate));
    }
    void stopRecognition() override { log("stop"); }
    void setOnTranscriptionUpdate(TranscriptionHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    // Under the session of the latest start.
    void caption(const std::string& speaker, const std::string& text, bool isFinal) {
        TranscriptionHandler h;
        Uuid session;
        {
            std::lock_guard lock(mutex_);
            h = handler_;
            session = session_;
        }
        if (h) h(speaker, session, text, isFinal);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void log(std::string s) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(s));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    TranscriptionHandler handler_;
    Uuid session_;
};

TEST_F(ReceiveTest, ReceivedVoiceIsCaptionedAndTheCaptionKeptInTheRecord) {
    auto recognizer = std::make_shared<FakeRecognizer>();
    service.setSpeechRecognizer(recognizer);
    std::vector<std::string> forwarded;
    service.setOnTranscriptionUpdate(
        [&](const std::string& speaker, const Uuid&, const std::string& text, bool) { forwarded.push_back(speaker + ": " + text); });
    service.setSpeechRecognitionEnabled(true);

    for (uint16_t seq = 1; seq <= 3; ++seq) deliver(g711("BG5AAA", 1, seq));
    recognizer->caption("BG5AAA-1", "你好", false);
    recognizer->caption("BG5AAA-1", "你好世界", true);
    endTurn();

    EXPECT_EQ(recognizer->calls(), (std::vector<std::string>{"auth", "start BG5AAA-1 8000", "append 160 8000",
                                                              "append 160 8000", "append 160 8000", "stop"}));
    EXPECT_EQ(forwarded, (std::vector<std::string>{"BG5AAA-1: 你好", "BG5AAA-1: 你好世界"}));
    EXPECT_EQ(station.events.records().at(0).transcription(), "你好世界");
}

// In a multi-speaker room every voice datagram belongs to the room: the
// single-stream path neither reports, counts nor records it.
TEST_F(ReceiveTest, InAMultiSpeakerRoomVoiceLeavesTheSingleStream) {
    service.setCurrentGroupType(10);
    service.setCurrentGroupType(10);
    EXPECT_EQ(logs->count("[SFU] room type changed: 0 → 10"), 1u);
    deliverWithMarker(opus("BG5AAA", 1, 1));
    deliverWithMarker(opus("BG5AAA", 1, 2));
    endTurn();
    EXPECT_EQ(receivingSpeakers(), std::vector<std::string>{});
    EXPECT_TRUE(station.events.records().empty());
    EXPECT_EQ(service.stats().packetsReceived, 0u);
}

}  // namespace
