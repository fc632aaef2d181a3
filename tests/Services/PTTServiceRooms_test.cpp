// The multi-speaker room against the test peer on loopback, with the real
// engine on a stepped virtual device and simulated time: every remote
// speaker decoded by a session of its own and mixed, the drop rules, the
// inactivity cleanup, leaving, the snapshot and the mute.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// One speaker's voice: a steady tone, encoded frame after frame by an
// encoder of its own, as a phone would send it.
class ToneSpeaker {
public:
    ToneSpeaker(std::string call, uint8_t ssid, double hz, double amplitude)
        : call_(std::move(call)), ssid_(ssid), hz_(hz), amplitude_(amplitude) {}

    kzv21::Datagram next() {
        std::vector<int16_t> pcm(320);
        for (size_t i = 0; i < pcm.size(); ++i, ++n_)
            pcm[i] = static_cast<int16_t>(
                std::lround(amplitude_ * std::sin(2 * std::numbers::pi * hz_ * static_cast<double>(n_) / 16000)));
        return kzv21::opus(call_, ssid_, ++seq_, encoder_.encode(std::span<const int16_t>(pcm)));
    }
    std::string key() const { return call_ + "-" + std::to_string(ssid_); }
    double hz() const { return hz_; }

private:
    std::string call_;
    uint8_t ssid_;
    double hz_;
    double amplitude_;
    OpusCodec encoder_{false};
    uint16_t seq_ = 0;
    size_t n_ = 0;
};

class RoomTest : public ::testing::Test {
protected:
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    KZV21TestPeer peer{silentPeer()};
    VoiceStation station{rt};
    PTTService& service = *station.service;

    struct Left {
        std::string key;
        TimePoint at;
    };
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> joined;
        std::vector<Left> left;
    };
    std::shared_ptr<Shared> seen = std::make_shared<Shared>();

    void SetUp() override {
        station.device->setInputSource(VirtualInputSource::silence());
        connectStation(rt, station, peer, configFor(peer, "BG5ME", 1, 42));
        service.setOnSpeakerJoined([seen = seen](const SpeakerSession& s) {
            std::lock_guard lock(seen->mutex);
            seen->joined.push_back(s.key());
        });
        service.setOnSpeakerLeft([seen = seen, this](const std::string& call, int64_t ssid) {
            std::lock_guard lock(seen->mutex);
            seen->left.push_back({call + "-" + std::to_string(ssid), rt.now()});
        });
        service.setCurrentGroupType(10);
        rt.runUntilIdle();
    }

    std::vector<std::string> joined() const {
        std::lock_guard lock(seen->mutex);
        return seen->joined;
    }
    std::vector<Left> left() const {
        std::lock_guard lock(seen->mutex);
        return seen->left;
    }

    // Sends the datagrams from the server and waits until the service has
    // handed all of them to the room (a marker heartbeat behind them) and
    // the room has handled them, at the current simulated instant.
    void deliver(const std::vector<kzv21::Datagram>& datagrams) {
        const auto marks = [&] {
            const auto hb = station.events.heartbeats();
            return std::count_if(hb.begin(), hb.end(), [](const auto& h) { return h.callSign == "MARK"; });
        };
        const auto before = marks();
        // The newest link: a reconnect speaks from a socket of its own.
        const auto client = peer.clients().back();
        for (const auto& d : datagrams) peer.sendTo(client, d);
        peer.sendTo(client, kzv21::heartbeat("MARK", 1));
        ASSERT_TRUE(pumpUntil(rt, [&] { return marks() > before; }));
        rt.runUntilIdle();
    }

    std::shared_ptr<SpeakerSession> session(const std::string& key) const {
        for (auto& s : service.snapshotActiveSpeakers())
            if (s->key() == key) return s;
        return nullptr;
    }
    void play(Duration d) { runAudioFor(rt, *station.device, d); }
};

// Windows of 20 ms in which the tone stands out of the mix.
size_t windowsWithTone(const std::vector<float>& out, double hz, double threshold) {
    size_t n = 0;
    for (size_t at = 0; at + 960 <= out.size(); at += 960)
        if (toneAmplitude(std::span<const float>(out.data() + at, 960), hz, 48000) > threshold) ++n;
    return n;
}

}  // namespace

// Three speakers talking at once, overlapping but starting and ending at
// different times: each gets a session of its own and every frame each of
// them sent comes out of the mix once, including the ones its jitter buffer
// still held when it stopped. Our own relayed voice and non-Opus voice make
// no session.
TEST_F(RoomTest, SpeakersTalkingAtOnceAreDecodedSeparatelyAndMixedFrameForFrame) {
    ToneSpeaker a("BG5AAA", 1, 500, 3000), b("BG5BBB", 7, 1100, 6000), c("BG5CCC", 9, 1700, 12000);
    ToneSpeaker own("BG5ME", 1, 700, 8000);
    constexpr int frames = 50;
    struct Span {
        ToneSpeaker* speaker;
        int first;
    };
    const std::vector<Span> spans{{&a, 0}, {&b, 10}, {&c, 20}};

    std::vector<float> out;
    for (int period = 0; period < 20 + frames; ++period) {
        std::vector<kzv21::Datagram> batch;
        for (const auto& s : spans)
            if (period >= s.first && period < s.first + frames) batch.push_back(s.speaker->next());
        // Our own voice relayed back, and a G.711 speaker, all along.
        if (period < 30) {
            batch.push_back(own.next());
            batch.push_back(kzv21::voice("BG5GGG", 1, static_cast<uint16_t>(period),
                                         G711Codec::encode(std::vector<int16_t>(160, 4000))));
        }
        deliver(batch);
        play(20ms);
        if (period == 40) {
            // All three are talking: the loudest first.
            const auto snapshot = service.snapshotActiveSpeakers();
            ASSERT_EQ(snapshot.size(), 3u);
            EXPECT_EQ(snapshot[0]->key(), "BG5CCC-9");
            EXPECT_EQ(snapshot[1]->key(), "BG5BBB-7");
            EXPECT_EQ(snapshot[2]->key(), "BG5AAA-1");
            EXPECT_GT(snapshot[0]->audioLevel(), snapshot[1]->audioLevel());
            EXPECT_GT(snapshot[1]->audioLevel(), snapshot[2]->audioLevel());
        }
        const auto taken = station.device->takeCapturedOutput();
        out.insert(out.end(), taken.begin(), taken.end());
    }
    play(500ms);
    const auto taken = station.device->takeCapturedOutput();
    out.insert(out.end(), taken.begin(), taken.end());

    EXPECT_EQ(joined(), (std::vector<std::string>{"BG5AAA-1", "BG5BBB-7", "BG5CCC-9"}));
    EXPECT_TRUE(logs->contains("[SFU] drop non-opus packet (type=voice)"));
    EXPECT_FALSE(logs->containsSubstring("BG5ME-1"));
    for (const auto& s : spans) {
        SCOPED_TRACE(s.speaker->key());
        const auto sess = session(s.speaker->key());
        ASSERT_TRUE(sess);
        EXPECT_EQ(sess->framesDecoded(), static_cast<uint64_t>(frames));
        EXPECT_FALSE(sess->holdsAudio());
        // Heard for as long as it talked: no frame lost, none twice (a
        // window may straddle the tone's start and end). The last to stop
        // ends the mix, whose end the speaker conceals as a hole: its last
        // period fades out over 60 ms, up to three more windows.
        const size_t heard = windowsWithTone(out, s.speaker->hz(), 0.01);
        const size_t tail = s.speaker == &c ? 3 : 0;
        EXPECT_GE(heard, static_cast<size_t>(frames - 2));
        EXPECT_LE(heard, static_cast<size_t>(frames + 2) + tail);
    }
    // Not our own voice (30 frames, louder than A's).
    EXPECT_LE(windowsWithTone(out, 700, 0.03), 2u);
    for (const auto& [key, depth] : service.room()->mixer()->queueDepthSnapshot()) EXPECT_EQ(depth, 0u) << key;
    // The single-stream path saw none of it.
    EXPECT_EQ(service.stats().packetsReceived, 0u);
    EXPECT_EQ(service.currentSpeaker(), std::nullopt);
}

// A muted speaker keeps its level but adds nothing to the mix.
TEST_F(RoomTest, AMutedSpeakerIsMeasuredButNotHeard) {
    ToneSpeaker a("BG5AAA", 1, 500, 6000), b("BG5BBB", 1, 1500, 6000);
    deliver({a.next(), b.next()});
    service.toggleSpeakerMute("BG5BBB-1");
    service.toggleSpeakerMute("NOBODY-1");
    std::vector<float> out;
    for (int i = 0; i < 40; ++i) {
        deliver({a.next(), b.next()});
        play(20ms);
        const auto taken = station.device->takeCapturedOutput();
        out.insert(out.end(), taken.begin(), taken.end());
    }
    ASSERT_TRUE(session("BG5BBB-1"));
    EXPECT_TRUE(session("BG5BBB-1")->muted());
    EXPECT_GT(session("BG5BBB-1")->audioLevel(), 0.05f);
    EXPECT_GT(windowsWithTone(out, 500, 0.01), 20u);
    EXPECT_EQ(windowsWithTone(out, 1500, 0.01), 0u);
}

// The user's mute is kept by the speaker's key for as long as the room is
// entered: a speaker that went silent and left comes back muted, unheard
// from its first frame; a member muted before it ever spoke is muted when it
// does; leaving the room forgets it all.
TEST_F(RoomTest, AMuteLastsWhileTheRoomIsEnteredAcrossTheSpeakersSessions) {
    ToneSpeaker a("BG5AAA", 1, 500, 6000), b("BG5BBB", 1, 1500, 6000), c("BG5CCC", 2, 2500, 6000);
    deliver({a.next(), b.next()});
    service.toggleSpeakerMute("BG5BBB-1");
    service.toggleSpeakerMute("bg5ccc-2");  // a member that has not spoken
    EXPECT_EQ(service.mutedSpeakerKeys(), (std::vector<std::string>{"BG5BBB-1", "BG5CCC-2"}));
    // Both go silent and leave.
    rt.advance(7s);
    rt.runUntilIdle();
    ASSERT_EQ(left().size(), 2u);
    ASSERT_TRUE(service.snapshotActiveSpeakers().empty());

    const auto heard = [&](std::initializer_list<ToneSpeaker*> speakers) {
        std::vector<float> out;
        for (int i = 0; i < 40; ++i) {
            std::vector<kzv21::Datagram> frames;
            for (ToneSpeaker* s : speakers) frames.push_back(s->next());
            deliver(frames);
            play(20ms);
            const auto taken = station.device->takeCapturedOutput();
            out.insert(out.end(), taken.begin(), taken.end());
        }
        return out;
    };
    std::vector<float> out = heard({&a, &b, &c});
    ASSERT_TRUE(session("BG5BBB-1"));
    EXPECT_TRUE(session("BG5BBB-1")->muted());
    EXPECT_TRUE(session("BG5CCC-2")->muted());
    EXPECT_FALSE(session("BG5AAA-1")->muted());
    EXPECT_GT(session("BG5BBB-1")->audioLevel(), 0.05f);
    EXPECT_GT(windowsWithTone(out, 500, 0.01), 20u);
    EXPECT_EQ(windowsWithTone(out, 1500, 0.01), 0u);
    EXPECT_EQ(windowsWithTone(out, 2500, 0.01), 0u);

    // Unmuted again: heard, and its next session too.
    service.toggleSpeakerMute("BG5CCC-2");
    EXPECT_EQ(service.mutedSpeakerKeys(), std::vector<std::string>{"BG5BBB-1"});
    out = heard({&c});
    EXPECT_GT(windowsWithTone(out, 2500, 0.01), 20u);

    // Out of the room and back: nobody is muted.
    service.setCurrentGroupType(7);
    rt.runUntilIdle();
    EXPECT_TRUE(service.mutedSpeakerKeys().empty());
    service.setCurrentGroupType(10);
    rt.runUntilIdle();
    out = heard({&b});
    ASSERT_TRUE(session("BG5BBB-1"));
    EXPECT_FALSE(session("BG5BBB-1")->muted());
    EXPECT_GT(windowsWithTone(out, 1500, 0.01), 20u);
}

// Silent for more than 5 s: removed at the next 1 s check, so 5 to 6 s after
// the last datagram, reported and detached from the mixer. A speaker that
// is still talking stays, and a datagram after the removal starts afresh.
TEST_F(RoomTest, ASpeakerSilentForMoreThanFiveSecondsLeaves) {
    ToneSpeaker a("BG5AAA", 1, 500, 6000), b("BG5BBB", 1, 1500, 6000);
    // Off the cleanup's 1 s grid, so that "5 to 6 s" is not met by chance.
    rt.advance(370ms);
    for (int i = 0; i < 3; ++i) {
        deliver({a.next(), b.next()});
        rt.advance(20ms);
    }
    const TimePoint aLast = rt.now() - 20ms;
    for (int i = 0; i < 350 && left().empty(); ++i) {
        deliver({b.next()});
        rt.advance(20ms);
    }
    ASSERT_EQ(left().size(), 1u);
    EXPECT_EQ(left()[0].key, "BG5AAA-1");
    const auto after = left()[0].at - aLast;
    EXPECT_GT(after, 5s);
    EXPECT_LE(after, 6s);
    EXPECT_TRUE(logs->contains("[SFU] speaker inactive (5.000000s), removed: BG5AAA-1"));
    EXPECT_EQ(service.snapshotActiveSpeakers().size(), 1u);
    EXPECT_EQ(service.room()->mixer()->queueDepthSnapshot().count("BG5AAA-1"), 0u);

    deliver({a.next()});
    EXPECT_EQ(joined(), (std::vector<std::string>{"BG5AAA-1", "BG5BBB-1", "BG5AAA-1"}));
}

// What a session writes in normal use, the heartbeat's check every 2 s and
// each phrase of a peer (in the room: its session made, joined, left, torn
// down and destroyed; in a plain group: the turn's keep-alive and playout
// lines; our own turn's send line), is routine: debug lines only, still there
// for a debug log, nothing at info level or above.
TEST_F(RoomTest, HeartbeatsAndPhrasesWriteNothingAboveDebug) {
    const auto loud = [&] {
        std::vector<std::string> out;
        for (const LogEntry& e : logs->entries())
            if (e.level != LogLevel::debug) out.push_back(std::string(toString(e.level)) + " " + e.message);
        return out;
    };
    const auto keepUp = [&](Duration d) {
        // The server's heartbeat answers keep the link up meanwhile.
        for (Duration left = d; left > Duration::zero(); left -= 1s) {
            play(std::min<Duration>(left, 1s));
            deliver({kzv21::heartbeat("SERVER", 1)});
        }
    };
    struct Case {
        const char* name;
        int64_t groupType;
        std::vector<std::string> routine;  // some of the lines that are now debug lines
    };
    const Case cases[] = {
        {"multi-speaker room",
         10,
         {"[SFU] speaker joined: BG5AAA-1", "[SpeakerSession] created: BG5AAA-1", "[SpeakerSession] teardown: BG5AAA-1",
          "[SFU] speaker inactive (5.000000s), removed: BG5AAA-1"}},
        {"plain group", 0, {"🎙 Voice active started", "🎙 Voice active ended", "[Playout] turn:", "[Send] turn:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setCurrentGroupType(c.groupType);
        rt.runUntilIdle();
        logs->clear();

        keepUp(10s);
        ToneSpeaker a("BG5AAA", 1, 500, 6000);
        for (uint16_t seq = 1; seq <= 100; ++seq) {
            deliver({c.groupType == 10
                         ? a.next()
                         : kzv21::voice("BG5AAA", 1, seq, G711Codec::encode(std::vector<int16_t>(160, 4000)))});
            play(20ms);
        }
        keepUp(8s);
        if (c.groupType == 0) {
            service.startTalking();
            play(1s);
            service.stopTalking();
            keepUp(2s);
        }

        EXPECT_EQ(loud(), std::vector<std::string>{});
        EXPECT_TRUE(logs->containsSubstring("⏱ HB check"));
        for (const std::string& line : c.routine) EXPECT_TRUE(logs->containsSubstring(line)) << line;
    }
    EXPECT_FALSE(left().empty());
}

// Exactly 5 s of silence is not more than 5 s.
TEST_F(RoomTest, FiveSecondsOfSilenceItselfStays) {
    ToneSpeaker a("BG5AAA", 1, 500, 6000);
    // The cleanup ticks on whole seconds from entering the room.
    deliver({a.next()});
    rt.advance(5s);
    EXPECT_TRUE(left().empty());
    rt.advance(1s);
    EXPECT_EQ(left().size(), 1u);
}

// Leaving the room (a group of another type) tears down every speaker, each
// reported as left, and the mixer; voice goes to the single stream again.
TEST_F(RoomTest, LeavingTheRoomTearsEverythingDown) {
    ToneSpeaker a("BG5AAA", 1, 500, 6000), b("BG5BBB", 1, 1500, 6000);
    deliver({a.next(), b.next()});
    ASSERT_EQ(service.snapshotActiveSpeakers().size(), 2u);

    service.setCurrentGroupType(7);
    rt.runUntilIdle();
    EXPECT_TRUE(logs->contains("[SFU] left room, cleaned up 2 speakers + mixer"));
    EXPECT_EQ(left().size(), 2u);
    EXPECT_TRUE(service.snapshotActiveSpeakers().empty());
    EXPECT_EQ(service.room()->mixer(), nullptr);
    EXPECT_TRUE(logs->contains("[SpeakerSession] teardown: BG5AAA-1"));

    deliver({a.next()});
    EXPECT_EQ(service.stats().packetsReceived, 1u);
    EXPECT_EQ(joined().size(), 2u);

    // Back in a room: a new mixer, and the speakers join again.
    service.setCurrentGroupType(10);
    deliver({a.next()});
    EXPECT_EQ(logs->count("[SFU] mixer started"), 2u);
    EXPECT_EQ(joined().size(), 3u);
}

// Disconnecting closes the link but not the room: the group is still a
// room, so the next connect hears its speakers again without the group being
// set anew. Nothing of the room is heard while the link is closed (the engine
// is stopped), and the speakers of the closed link leave by the inactivity
// rule.
TEST_F(RoomTest, DisconnectingKeepsTheRoomForTheNextConnect) {
    ToneSpeaker a("BG5AAA", 1, 500, 6000);
    for (int i = 0; i < 10; ++i) {
        deliver({a.next()});
        play(20ms);
    }
    ASSERT_EQ(service.snapshotActiveSpeakers().size(), 1u);

    service.disconnect();
    rt.runUntilIdle();
    EXPECT_FALSE(logs->containsSubstring("[SFU] left room"));
    EXPECT_NE(service.room()->mixer(), nullptr);
    EXPECT_EQ(service.currentGroupType(), 10);
    rt.advance(7s);
    EXPECT_EQ(left().size(), 1u);
    EXPECT_TRUE(service.snapshotActiveSpeakers().empty());
    station.device->takeCapturedOutput();

    connectStation(rt, station, peer, configFor(peer, "BG5ME", 1, 42));
    std::vector<float> out;
    for (int i = 0; i < 40; ++i) {
        deliver({a.next()});
        play(20ms);
        const auto taken = station.device->takeCapturedOutput();
        out.insert(out.end(), taken.begin(), taken.end());
    }
    EXPECT_EQ(joined(), (std::vector<std::string>{"BG5AAA-1", "BG5AAA-1"}));
    EXPECT_GT(windowsWithTone(out, 500, 0.01), 20u);
    EXPECT_EQ(service.stats().packetsReceived, 0u);
    EXPECT_EQ(logs->count("[SFU] mixer started"), 1u);
}

// ---------------------------------------------------------------- one session

TEST(SpeakerSessionTest, LevelsAreTheRmsOfTheFrameCappedAtOne) {
    struct Case {
        std::vector<int16_t> samples;
        float level;
    };
    const std::vector<Case> cases{
        {std::vector<int16_t>(320, -32768), 1.0f},
        {std::vector<int16_t>(320, 0), 0.0f},
        {{}, 0.0f},
        {std::vector<int16_t>(320, 16384), 0.5f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(SpeakerSession::computeAudioLevel(c.samples), c.level);
}

// The jitter buffer's 100 ms: the sixth datagram releases the first. An
// empty payload and a 1-byte one (DTX) are concealed, anything but Opus is
// refused; flush() plays what is held back.
TEST(SpeakerSessionTest, FramesAreReleasedDecodedOrConcealed) {
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    SpeakerSession session("BG5AAA", 3, 100, rt.clock());
    EXPECT_EQ(session.key(), "BG5AAA-3");
    std::vector<size_t> delivered;
    session.setOnPCMReady([&](std::span<const int16_t> s) { delivered.push_back(s.size()); });

    ToneSpeaker tone("BG5AAA", 3, 500, 6000);
    auto packetOf = [](const kzv21::Datagram& d) { return *KZV21Protocol::parse(d.encode()); };
    for (int i = 0; i < 5; ++i) session.push(packetOf(tone.next()));
    EXPECT_TRUE(delivered.empty());
    auto empty = packetOf(tone.next());
    empty.payload.clear();
    session.push(empty);
    EXPECT_EQ(delivered.size(), 1u);

    auto oneByte = packetOf(tone.next());
    oneByte.payload.resize(1);
    session.push(oneByte);
    auto g711 = packetOf(kzv21::voice("BG5AAA", 3, 9, std::vector<uint8_t>(160, 0xD5)));
    session.push(g711);
    EXPECT_TRUE(logs->contains("[SpeakerSession] BG5AAA-3 drop non-opus packet (type=1)"));

    session.flush();
    EXPECT_EQ(session.framesDecoded(), 7u);
    EXPECT_EQ(delivered, std::vector<size_t>(7, 320u));
    EXPECT_EQ(session.received(), (OpusReceiveTally{5, 2, 0}));
    EXPECT_GT(session.audioLevel(), 0.0f);

    session.teardown();
    for (int i = 0; i < 8; ++i) session.push(packetOf(tone.next()));
    session.flush();
    EXPECT_EQ(delivered.size(), 7u);
}

// A speaker who pauses keeps sending: 1-byte DTX packets, 50 a second, for
// as long as the pause lasts. Each plays 20 ms of concealment fading into
// silence (the tile goes quiet), is counted, and no line is logged for it;
// a damaged packet is the same to the listener.
TEST(SpeakerSessionTest, SilenceAndDamagedPacketsPlayAsConcealmentAndAreCountedNotLogged) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        OpusReceiveTally tally;  // after 5 tone frames and 100 of these
    };
    const std::vector<Case> cases{
        {"1-byte DTX", {0x08}, {5, 100, 0}},
        {"empty", {}, {5, 100, 0}},
        {"2-byte, no frames", {0xFF, 0x00}, {5, 0, 100}},
        {"2-byte, a frame", {0x08, 0x00}, {105, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        SimulatedRuntime rt;
        std::vector<float> levels;
        size_t silences = 0;
        {
            SpeakerSession session("BG5AAA", 3, 20, rt.clock());
            session.setOnPCMReady([&](std::span<const int16_t> s) { levels.push_back(SpeakerSession::computeAudioLevel(s)); });
            session.setOnSilence([&] { ++silences; });
            ToneSpeaker tone("BG5AAA", 3, 500, 6000);
            auto packetOf = [](const kzv21::Datagram& d) { return *KZV21Protocol::parse(d.encode()); };
            for (int i = 0; i < 5; ++i) session.push(packetOf(tone.next()));
            const size_t linesBefore = logs->messages().size();
            for (int i = 0; i < 100; ++i) {
                auto packet = packetOf(tone.next());
                packet.payload = c.payload;
                session.push(packet);
            }
            session.flush();
            EXPECT_EQ(logs->messages().size(), linesBefore);
            EXPECT_EQ(session.received(), c.tally);
            EXPECT_EQ(levels.size(), 105u);
        }
        ASSERT_FALSE(levels.empty());
        EXPECT_LT(levels.back(), SpeakerSession::silenceLevel);
        EXPECT_GT(silences, 90u);
        EXPECT_FALSE(logs->containsSubstring("Invalid Opus packet"));
        EXPECT_FALSE(logs->containsSubstring("decode error"));
    }
}

// ---------------------------------------------------------------- real threads

namespace {

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// On the system runtime with a device paced by its own thread: speakers
// stream in from the peer while one thread enters and leaves the room,
// another reads the snapshot, mutes speakers and replaces the handlers, and
// a third plays and stops records. Every session that joined leaves once,
// and (under the thread sanitizer) nothing is shared without guard.
TEST(RoomThreadsTest, SpeakersComeAndGoWhileTheRoomIsEnteredLeftAndRead) {
    ScopedLogCapture logs;
    KZV21TestPeer peer;
    VoiceStation station{Runtime::system(), VirtualAudioDevice::Pacing::realTime};
    station.device->setInputSource(VirtualInputSource::silence());
    station.service->connect(configFor(peer, "BG5ME", 1));
    ASSERT_TRUE(peer.waitUntil([](const auto& r) { return !r.empty(); }));
    auto& service = *station.service;

    std::atomic<int> joined{0}, left{0};
    service.setOnSpeakerJoined([&](const SpeakerSession&) { joined.fetch_add(1); });
    service.setOnSpeakerLeft([&](const std::string&, int64_t) { left.fetch_add(1); });
    service.setCurrentGroupType(10);

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        ToneSpeaker a("BG5AAA", 1, 500, 6000), b("BG5BBB", 1, 1100, 6000), c("BG5CCC", 1, 1700, 6000);
        const auto client = peer.clients().at(0);
        while (!stop.load()) {
            for (auto* s : {&a, &b, &c}) peer.sendTo(client, s->next());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::thread reader([&] {
        for (int i = 0; !stop.load(); ++i) {
            for (const auto& s : service.snapshotActiveSpeakers()) {
                (void)s->audioLevel();
                (void)s->muted();
            }
            service.toggleSpeakerMute(i % 2 ? "BG5AAA-1" : "BG5BBB-1");
            if (i % 10 == 0) service.setOnSpeakerJoined([&](const SpeakerSession&) { joined.fetch_add(1); });
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread player([&] {
        const auto record = [] {
            OpusCodec encoder(false);
            Bytes r;
            const std::vector<int16_t> pcm(320, 1000);
            for (int i = 0; i < 100; ++i) appendArchivedFrame(r, AudioCodec::opus, encoder.encode(std::span(pcm)));
            return r;
        }();
        for (int i = 0; !stop.load(); ++i) {
            station.service->playRecordAudio(record, AudioCodec::opus);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            if (i % 2) station.service->stopRecordPlayback();
        }
        station.service->stopRecordPlayback();
    });

    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        service.setCurrentGroupType(round % 2 ? 10 : 7);
    }
    // In the room at the end: the three speakers are there.
    EXPECT_TRUE(eventually([&] { return service.snapshotActiveSpeakers().size() == 3; }));
    stop.store(true);
    feeder.join();
    reader.join();
    player.join();

    // The datagrams still on their way are handled in the room; then the
    // link closes, so none reaches the single stream after the room is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    service.disconnect();
    service.setCurrentGroupType(0);
    EXPECT_TRUE(eventually([&] { return left.load() == joined.load(); }));
    EXPECT_TRUE(service.snapshotActiveSpeakers().empty());
    EXPECT_GE(joined.load(), 3);
    service.setOnSpeakerJoined(nullptr);
    service.setOnSpeakerLeft(nullptr);
}
