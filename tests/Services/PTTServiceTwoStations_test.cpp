// Two stations, each a service on the real engine and its own virtual
// device, talking through the KZV21 test peer on loopback.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "PTTInfra/Services/PTTService.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;
using Kind = PTTServiceState::Kind;

namespace {

class TwoStationsTest : public ::testing::Test {
protected:
    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation a{rt};
    VoiceStation b{rt};

    void SetUp() override {
        connectStation(rt, a, peer, configFor(peer, "BG5AAA", 1, 7));
        connectStation(rt, b, peer, configFor(peer, "BG5BBB", 2, 7));
    }
    void run(Duration d) { runStationsFor(rt, peer, {&a, &b}, d); }
};

// A 1 kHz tone at A's microphone comes out of B's speaker at 1 kHz, and both
// sides keep one record of the turn, whose audio has the same length.
TEST_F(TwoStationsTest, AToneTravelsFromOneStationToTheOtherInBothCodecs) {
    for (const AudioCodec codec : {AudioCodec::g711, AudioCodec::opus}) {
        SCOPED_TRACE(std::string(rawValue(codec)));
        a.events.clear();
        b.events.clear();
        a.service->setTxCodec(codec);
        a.device->setInputSource(VirtualInputSource::tone(1000, 0.3f));
        b.device->takeCapturedOutput();

        a.service->startTalking();
        run(2s);
        a.service->stopTalking();
        run(1s);

        const auto out = b.device->takeCapturedOutput();
        ASSERT_GE(out.size(), 48000u * 2);
        const std::span<const float> middle(out.data() + 24000, 48000);
        const double at1k = toneAmplitude(middle, 1000, 48000);
        EXPECT_GT(at1k, 0.05);
        EXPECT_LT(toneAmplitude(middle, 700, 48000), at1k / 20);
        EXPECT_LT(toneAmplitude(middle, 1300, 48000), at1k / 20);
        // After the turn B's speaker is quiet again.
        const std::span<const float> tail(out.data() + out.size() - 9600, 9600);
        EXPECT_LT(rms(tail), 0.01);

        const auto sent = a.events.records();
        const auto heard = b.events.records();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_TRUE(sent[0].isSelf());
        EXPECT_FALSE(heard[0].isSelf());
        EXPECT_EQ(heard[0].callSign(), "BG5AAA");
        EXPECT_EQ(heard[0].ssid(), 1);
        EXPECT_EQ(heard[0].groupId(), 7);
        EXPECT_EQ(sent[0].codec(), codec);
        EXPECT_EQ(heard[0].codec(), codec);
        const auto sentPcm = decodeRecordAudio(sent[0].audioData(), codec);
        const auto heardPcm = decodeRecordAudio(heard[0].audioData(), codec);
        EXPECT_GT(sentPcm.size(), static_cast<size_t>(sampleRate(codec)) * 19 / 10);
        EXPECT_LE(std::abs(static_cast<long>(sentPcm.size()) - static_cast<long>(heardPcm.size())), frameSize(codec));
        // Both histories show the turn as long as it was: the receiver's
        // record ends with the turn's sound, not with the silence after it
        // that ends the turn.
        EXPECT_NEAR(heard[0].duration(), sent[0].duration(), 0.1);
        EXPECT_NEAR(heard[0].duration(), 2.0, 0.1);

        std::vector<Kind> heardStates;
        for (const auto& s : b.events.states()) heardStates.push_back(s.kind());
        EXPECT_EQ(heardStates, (std::vector<Kind>{Kind::receiving, Kind::connected}));
        EXPECT_EQ(b.events.states().at(0).speaker(), "BG5AAA-1");
    }
}

// Two minutes of turns in both directions and at once, in both codecs, with
// texts, through a peer that drops 5 %, duplicates, reorders and delays by up
// to 40 ms (4 ms of real time per 10 ms period of simulated time). After each
// round both sides are idle again, and nothing piles up.
TEST_F(TwoStationsTest, TwoMinutesUnderLossJitterDuplicatesAndReorderingEndCleanly) {
    KZV21TestPeer::Impairment impairment;
    impairment.dropRate = 0.05;
    impairment.duplicateRate = 0.03;
    impairment.reorderRate = 0.03;
    impairment.jitter = std::chrono::milliseconds(4);
    impairment.reorderHoldLimit = std::chrono::milliseconds(20);
    peer.setImpairment(impairment, 7);
    a.device->setInputSource(VirtualInputSource::tone(700, 0.3f));
    b.device->setInputSource(VirtualInputSource::tone(1100, 0.3f));

    constexpr int rounds = 12;  // 10 s each
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const AudioCodec codec = round % 2 ? AudioCodec::opus : AudioCodec::g711;
        a.service->setTxCodec(codec);
        b.service->setTxCodec(round % 3 ? AudioCodec::g711 : AudioCodec::opus);

        // The pauses are longer than a turn's end plus the jitter, so every
        // turn is a turn of its own on the other side.
        a.service->startTalking();
        run(2500ms);
        a.service->stopTalking();
        a.service->sendText("round " + std::to_string(round));
        run(1s);
        b.service->startTalking();
        run(2500ms);
        b.service->stopTalking();
        run(1s);
        a.service->startTalking();
        b.service->startTalking();
        run(2s);
        a.service->stopTalking();
        b.service->stopTalking();
        run(1s);

        for (auto* s : {&a, &b}) {
            EXPECT_TRUE(s->service->isConnected());
            EXPECT_FALSE(s->service->isTalking());
            EXPECT_FALSE(s->service->currentSpeaker().has_value());
            EXPECT_LT(s->engine->playbackStats().bufferLevelMs, 300);
            const auto last = s->events.states().back().kind();
            EXPECT_EQ(last, Kind::connected);
        }
    }

    for (auto* s : {&a, &b}) {
        SCOPED_TRACE(s == &a ? "A" : "B");
        size_t own = 0, heard = 0;
        for (const auto& r : s->events.records()) (r.isSelf() ? own : heard) += 1;
        EXPECT_EQ(own, 2u * rounds);
        EXPECT_GE(heard, 2u * rounds);
        EXPECT_EQ(s->service->stats().packetsLost, 0u);  // every sender numbers 0
    }
    // B shows every copy of a text the peer relayed to it, however late it
    // arrives on a loaded machine; which ones the peer drops (5 %) depends
    // on how its random draws fall on the traffic.
    const auto clientB = peer.clientOf("BG5BBB-2");
    ASSERT_TRUE(clientB.has_value());
    auto textsRelayedToB = [&] {
        size_t n = 0;
        for (const auto& sent : peer.sent()) {
            const auto d = kzv21::Datagram::decode(sent.bytes);
            if (sent.to == *clientB && d && d->type == kzv21::kText) ++n;
        }
        return n;
    };
    for (int i = 0; i < 500 && b.events.texts().size() < textsRelayedToB(); ++i) run(10ms);
    EXPECT_EQ(b.events.texts().size(), textsRelayedToB());
    EXPECT_GE(textsRelayedToB(), rounds / 2u);
}

}  // namespace
