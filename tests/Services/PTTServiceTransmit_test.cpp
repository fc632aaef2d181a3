// The transmit path: the virtual microphone through the real engine into
// KZV21 voice datagrams at the test peer, and the record of what was sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;
using Kind = PTTServiceState::Kind;

namespace {

// The microphone's stepped signal: 80 ms steps, each a tone of its own (600
// to 2000 Hz, cycling), at 48 kHz.
std::vector<float> steppedSignal(double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * 48000));
    double phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double hz = 600.0 + 200.0 * static_cast<double>((i / 3840) % 8);
        phase = std::fmod(phase + 2.0 * std::numbers::pi * hz / 48000.0, 2.0 * std::numbers::pi);
        out[i] = static_cast<float>(0.3 * std::sin(phase));
    }
    return out;
}

// The steps in `pcm` (at `rate`), in order, each with the 10 ms windows it
// holds; windows that no step's tone dominates (a step's edge) are left out.
std::vector<std::pair<int, int>> stepsIn(const std::vector<float>& pcm, int rate) {
    std::vector<std::pair<int, int>> runs;
    const size_t window = static_cast<size_t>(rate / 100);
    for (size_t at = 0; at + window <= pcm.size(); at += window) {
        const std::span<const float> w(pcm.data() + at, window);
        const double power = rms(w) * rms(w);
        if (power < 1e-4) continue;
        int best = -1;
        double bestAmplitude = 0;
        for (int k = 0; k < 8; ++k) {
            const double a = toneAmplitude(w, 600.0 + 200.0 * k, rate);
            if (a > bestAmplitude) {
                bestAmplitude = a;
                best = k;
            }
        }
        if (bestAmplitude * bestAmplitude / 2 < 0.8 * power) continue;
        if (!runs.empty() && runs.back().first == best)
            runs.back().second += 1;
        else
            runs.push_back({best, 1});
    }
    return runs;
}

class TransmitTest : public ::testing::Test {
protected:
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation station{rt};
    PTTService& service = *station.service;

    void SetUp() override { connectStation(rt, station, peer, configFor(peer, "BG5ABC", 7, 42)); }

    void talkFor(Duration d) {
        service.startTalking();
        runAudioFor(rt, *station.device, d);
        service.stopTalking();
        ASSERT_TRUE(rt.advanceUntil([&] { return !service.isTalking(); }, 1s));  // Opus frames still queued
    }
    // The voice datagrams of one type at the peer, once every datagram the
    // service handed over has arrived.
    std::vector<kzv21::Datagram> voiceAtPeer(uint8_t type) {
        const auto sent = service.stats().packetsSent;
        EXPECT_TRUE(peer.waitUntil(
            [&](const auto& r) { return countOfType(r, kzv21::kVoice) + countOfType(r, kzv21::kOpus) == sent; }));
        std::vector<kzv21::Datagram> out;
        for (const auto& r : peer.receivedOfType(type)) out.push_back(*r.datagram);
        return out;
    }
    static Bytes joined(const std::vector<kzv21::Datagram>& datagrams, bool withLength) {
        Bytes out;
        for (const auto& d : datagrams) {
            if (withLength) {
                out.push_back(static_cast<uint8_t>(d.payload.size() & 0xFF));
                out.push_back(static_cast<uint8_t>(d.payload.size() >> 8));
            }
            out.insert(out.end(), d.payload.begin(), d.payload.end());
        }
        return out;
    }
};

TEST_F(TransmitTest, G711GoesOutAs160ByteDatagramsEvery20msAndTheRecordHoldsExactlyThem) {
    station.device->setInputSource(VirtualInputSource::tone(1000, 0.3f));
    talkFor(1s);

    const auto datagrams = voiceAtPeer(kzv21::kVoice);
    ASSERT_GE(datagrams.size(), 48u);
    ASSERT_LE(datagrams.size(), 51u);
    for (const auto& d : datagrams) {
        EXPECT_EQ(d.encode().size(), 208u);
        EXPECT_EQ(d.seq, 0);
        EXPECT_EQ(d.callSignText(), "BG5ABC");
        EXPECT_EQ(d.ssid, 7);
        EXPECT_TRUE(std::all_of(d.tail.begin(), d.tail.begin() + 8, [](uint8_t b) { return b == 0; }));
    }

    const auto records = station.events.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_TRUE(r.isSelf());
    EXPECT_EQ(r.codec(), AudioCodec::g711);
    EXPECT_EQ(r.callSign(), "BG5ABC");
    EXPECT_EQ(r.ssid(), 7);
    EXPECT_EQ(r.groupId(), 42);
    EXPECT_NEAR(r.duration(), 1.0, 1e-6);
    EXPECT_EQ(r.audioData(), joined(datagrams, false));

    // What was sent is the microphone's tone (past the filters' start).
    const auto pcm = toFloat(decodeRecordAudio(r.audioData(), AudioCodec::g711));
    const std::span<const float> steady(pcm.data() + 800, pcm.size() - 800);
    EXPECT_NEAR(toneAmplitude(steady, 1000, 8000), 0.3, 0.03);
    EXPECT_LT(toneAmplitude(steady, 1500, 8000), 0.01);

    // One level per recorded block, and the state back to connected.
    EXPECT_GE(station.events.volumeLevels().size(), datagrams.size());
    EXPECT_EQ(station.events.states().back().kind(), Kind::connected);
}

// Near-silent blocks go out as encoded zeros, one datagram per 20 ms all the
// same; a louder block goes out as recorded.
TEST_F(TransmitTest, TheNoiseGateSendsQuietBlocksAsSilence) {
    struct Case {
        float amplitude;  // full scale; RMS in 16-bit units is amplitude x 23170
        bool silent;
    };
    const uint8_t zero = G711Codec::encode(int16_t{0});
    for (const Case c : {Case{0.0008f, true}, Case{0.004f, false}}) {
        SCOPED_TRACE(c.amplitude);
        peer.clearReceived();
        station.events.clear();
        station.device->setInputSource(VirtualInputSource::tone(400, c.amplitude));
        talkFor(500ms);
        const auto payload = station.events.records().at(0).audioData();
        ASSERT_GE(payload.size(), 23u * 160u);
        const bool allZero = std::all_of(payload.begin() + 320, payload.end(), [&](uint8_t b) { return b == zero; });
        EXPECT_EQ(allZero, c.silent);
    }
}

TEST_F(TransmitTest, OpusFramesAreQueuedSentEvery20msAndDrainedBeforeTheTransmissionEnds) {
    service.setTxCodec(AudioCodec::opus);
    service.setCurrentLocation(PTTService::Location{30.25, 120.5});
    station.device->setInputSource(VirtualInputSource::tone(1000, 0.3f));
    service.startTalking();
    runAudioFor(rt, *station.device, 1s);
    // 60 ms of microphone that the drain has not taken yet when the key is
    // released: the release's flush encodes it into frames that wait.
    station.device->step(6);

    const auto sentBeforeRelease = service.stats().packetsSent;
    std::optional<uint64_t> sentWhenEnded;
    std::optional<TimePoint> endedAt;
    service.setOnStateChanged([&](const PTTServiceState& s) {
        if (s.kind() != Kind::connected) return;
        sentWhenEnded = service.stats().packetsSent;
        endedAt = rt.now();
    });
    const TimePoint releasedAt = rt.now();
    service.stopTalking();
    // The queued frames leave one per 20 ms of the runtime's clock; the
    // transmission ends one period after the last.
    EXPECT_TRUE(service.isTalking());
    ASSERT_TRUE(rt.advanceUntil([&] { return !service.isTalking(); }, 1s));
    const auto drained = service.stats().packetsSent - sentBeforeRelease;
    EXPECT_EQ(endedAt, releasedAt + static_cast<int>(drained) * PTTService::opusSendInterval);

    const auto datagrams = voiceAtPeer(kzv21::kOpus);
    ASSERT_GE(datagrams.size(), 50u);
    EXPECT_EQ(sentWhenEnded, datagrams.size());
    EXPECT_GE(datagrams.size() - sentBeforeRelease, 2u);
    for (const auto& d : datagrams) {
        EXPECT_EQ(d.seq, 0);
        EXPECT_EQ(d.callSignText(), "BG5ABC");
        EXPECT_EQ(d.latitude(), 30.25f);
        EXPECT_EQ(d.longitude(), 120.5f);
        EXPECT_GE(d.payload.size(), 2u);
    }
    const auto records = station.events.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].codec(), AudioCodec::opus);
    EXPECT_EQ(records[0].audioData(), joined(datagrams, true));

    const auto pcm = toFloat(decodeRecordAudio(records[0].audioData(), AudioCodec::opus));
    EXPECT_EQ(pcm.size(), datagrams.size() * 320);
    const std::span<const float> steady(pcm.data() + 3200, pcm.size() - 3200);
    EXPECT_NEAR(toneAmplitude(steady, 1000, 16000), 0.3, 0.05);
}

// A recorder that catches up after a stall longer than the recording keeps
// a backlog for hands over more than the queue may hold; the queue keeps
// only its newest frames (as much as the recording's backlog bound), so
// what follows leaves within that much instead of behind a backlog for the
// rest of the turn.
TEST_F(TransmitTest, AnOpusBurstBeyondTheBoundLeavesOnlyItsNewestFramesQueuedAndTheQueueKeepsNoBacklog) {
    service.setTxCodec(AudioCodec::opus);
    station.device->setInputSource(VirtualInputSource::tone(1000, 0.3f));
    service.startTalking();
    runAudioFor(rt, *station.device, 500ms);
    const auto blocksBefore = station.engine->captureStats().blocks;
    station.device->step(50);  // 500 ms of microphone at once
    ASSERT_TRUE(rt.advanceUntil([&] { return station.engine->captureStats().blocks > blocksBefore; }, 30ms));
    rt.advance(1ms);
    ASSERT_GE(station.engine->captureStats().blocks - blocksBefore, 25u);
    const auto sentAfterBurst = service.stats().packetsSent;
    // Nothing more is recorded: what the queue kept leaves, two a period,
    // all of it and nothing more: 300 ms (the recording's backlog bound).
    rt.advance(30 * PTTService::opusSendInterval);
    EXPECT_EQ(service.stats().packetsSent - sentAfterBurst, 15u);
    service.stopTalking();
    ASSERT_TRUE(rt.advanceUntil([&] { return !service.isTalking(); }, 1s));
    EXPECT_TRUE(logs->containsSubstring("stale Opus frames dropped"));
}

// A block that completes a frame is sent as soon as it reaches the owner,
// whatever the phase of the send pacer: every block the drain has handed
// over is on the wire a few ms after the device cycle that completed it.
TEST_F(TransmitTest, ACompleteFrameLeavesWithoutWaitingForATick) {
    for (const AudioCodec codec : {AudioCodec::g711, AudioCodec::opus}) {
        SCOPED_TRACE(codec == AudioCodec::opus ? "opus" : "g711");
        service.setTxCodec(codec);
        station.device->setInputSource(VirtualInputSource::tone(1000, 0.3f));
        service.startTalking();
        const auto blocksAtStart = station.engine->captureStats().blocks;
        const auto sentAtStart = service.stats().packetsSent;
        for (int cycle = 0; cycle < 40; ++cycle) {
            station.device->step(1);
            rt.advance(3ms);
            const auto handedOver = station.engine->captureStats().blocks - blocksAtStart;
            EXPECT_EQ(service.stats().packetsSent - sentAtStart, handedOver) << "cycle " << cycle;
            rt.advance(7ms);
        }
        EXPECT_GE(station.engine->captureStats().blocks - blocksAtStart, 19u);
        service.stopTalking();
        ASSERT_TRUE(rt.advanceUntil([&] { return !service.isTalking(); }, 1s));
    }
}

// A backlog under the queue's bound (a recorder catching up 60 ms at once)
// is paced, not sent in one burst, yet gone within a few periods while the
// key is held, none of it dropped: afterwards every frame leaves as it
// completes again, and the release finds nothing queued.
TEST_F(TransmitTest, AnOpusBacklogIsPacedAndGoneWhileTheKeyIsHeld) {
    service.setTxCodec(AudioCodec::opus);
    station.device->setInputSource(VirtualInputSource::tone(1000, 0.3f));
    service.startTalking();
    runAudioFor(rt, *station.device, 500ms);
    const auto sentBefore = service.stats().packetsSent;
    const auto blocksBefore = station.engine->captureStats().blocks;
    station.device->step(6);  // 60 ms of microphone at once
    ASSERT_TRUE(rt.advanceUntil([&] { return station.engine->captureStats().blocks > blocksBefore; }, 30ms));
    rt.advance(1ms);
    ASSERT_GE(station.engine->captureStats().blocks - blocksBefore, 3u);
    EXPECT_LE(service.stats().packetsSent - sentBefore, 1u);  // not all at once

    runAudioFor(rt, *station.device, 3 * PTTService::opusSendInterval);
    station.device->step(1);
    rt.advance(3ms);
    // Caught up: what was handed over is sent, and the blocks to come leave
    // as they complete.
    const auto blocks = station.engine->captureStats().blocks;
    EXPECT_EQ(service.stats().packetsSent, sentBefore + (blocks - blocksBefore));
    const auto sentBeforeRelease = service.stats().packetsSent;
    service.stopTalking();
    ASSERT_TRUE(rt.advanceUntil([&] { return !service.isTalking(); }, 1s));
    EXPECT_LE(service.stats().packetsSent - sentBeforeRelease, 1u);  // the release's own remainder
    EXPECT_FALSE(logs->containsSubstring("stale Opus frames dropped"));
}

// The recording drain held up for 150 ms inside a turn (its thread starved
// on a busy machine): what it then hands over at once is sent, late, and
// nothing of it is lost: every step of the microphone's signal is on the
// wire, in order and whole. Opus frames of the backlog wait in the send
// queue and leave paced.
TEST_F(TransmitTest, AHeldDrainDelaysWhatIsSentAndLosesNothing) {
    for (const AudioCodec codec : {AudioCodec::g711, AudioCodec::opus}) {
        SCOPED_TRACE(codec == AudioCodec::opus ? "opus" : "g711");
        station.events.clear();
        service.setTxCodec(codec);
        station.device->setInputSource(VirtualInputSource::samples(steppedSignal(3.0)));
        service.startTalking();
        runAudioFor(rt, *station.device, 1s);
        rt.holdQueue("com.morvane.ptt.recording-drain");
        runAudioFor(rt, *station.device, 150ms);
        rt.releaseQueue("com.morvane.ptt.recording-drain");
        runAudioFor(rt, *station.device, 1s);
        service.stopTalking();
        ASSERT_TRUE(rt.advanceUntil([&] { return !service.isTalking(); }, 1s));

        const auto records = station.events.records();
        ASSERT_EQ(records.size(), 1u);
        const int rate = codec == AudioCodec::opus ? 16000 : 8000;
        const auto pcm = toFloat(decodeRecordAudio(records[0].audioData(), codec));
        const auto runs = stepsIn(pcm, rate);
        // 2.15 s of steps of 80 ms: 26 whole ones after the first, cut by
        // the press, and before the last, cut by the release.
        ASSERT_GE(runs.size(), 27u);
        for (size_t i = 1; i + 1 < runs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(runs[i].first, (runs[i - 1].first + 1) % 8) << "a step missing";
            EXPECT_GE(runs[i].second, 6) << "a step cut short";
        }
        EXPECT_FALSE(logs->containsSubstring("stale Opus frames dropped"));
    }
}

TEST_F(TransmitTest, RepeatedPressesAndReleasesChangeNothing) {
    service.stopTalking();  // nothing open: no record, no state
    EXPECT_TRUE(station.events.records().empty());
    service.startTalking();
    service.startTalking();
    runAudioFor(rt, *station.device, 100ms);
    service.stopTalking();
    service.stopTalking();
    EXPECT_EQ(station.events.stateCount(Kind::talking), 1u);
    EXPECT_EQ(station.events.records().size(), 1u);
    EXPECT_FALSE(service.isTalking());
}

// A change of the transmit codec waits for the next transmission: the one
// under way keeps its framing, its sends and its record.
TEST_F(TransmitTest, TheCodecOfATransmissionIsFixedWhenItStarts) {
    station.device->setInputSource(VirtualInputSource::tone(600, 0.3f));
    service.startTalking();
    runAudioFor(rt, *station.device, 200ms);
    service.setTxCodec(AudioCodec::opus);
    runAudioFor(rt, *station.device, 200ms);
    service.stopTalking();
    EXPECT_EQ(station.events.records().at(0).codec(), AudioCodec::g711);
    EXPECT_GE(voiceAtPeer(kzv21::kVoice).size(), 18u);
    EXPECT_TRUE(voiceAtPeer(kzv21::kOpus).empty());

    talkFor(200ms);
    EXPECT_EQ(station.events.records().at(1).codec(), AudioCodec::opus);
    EXPECT_GE(voiceAtPeer(kzv21::kOpus).size(), 9u);
}

// The engine was stopped (and so forgot the recording handler). A restart
// that fails leaves the service not talking; the next press restarts the
// engine and the microphone reaches the group again.
TEST_F(TransmitTest, AFailedStartLeavesTheServiceNotTalkingAndTheNextPressWorks) {
    station.engine->stop();
    station.device->failStep(AudioSetupStep::createInstance, -5);
    EXPECT_THROW(service.startTalking(), AudioEngineError);
    EXPECT_FALSE(service.isTalking());
    EXPECT_EQ(station.events.stateCount(Kind::talking), 0u);
    EXPECT_TRUE(logs->contains("⚠️ startTalking: AudioUnit 未运行，尝试 forceRestart"));
    service.stopTalking();
    EXPECT_TRUE(station.events.records().empty());

    station.device->clearFailures();
    station.device->setInputSource(VirtualInputSource::tone(600, 0.3f));
    talkFor(300ms);
    EXPECT_EQ(station.events.stateCount(Kind::talking), 1u);
    EXPECT_GE(voiceAtPeer(kzv21::kVoice).size(), 13u);
    EXPECT_FALSE(station.events.records().at(0).audioData().empty());
}

}  // namespace
