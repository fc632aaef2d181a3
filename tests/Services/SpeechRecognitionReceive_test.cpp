// Captions on the voice service's receive path: received voice from the test
// peer on loopback, the real engine on a virtual device, and the recognition
// service on a scripted or an unavailable recogniser.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PTTService.h"
#include "PTTInfra/Services/SpeechRecognitionService.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/ScriptedSpeechFramework.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

std::vector<int16_t> tone() {
    std::vector<int16_t> pcm(160);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 8 < 4) ? 8000 : -8000);
    return pcm;
}

kzv21::Datagram g711(const std::string& call, uint8_t ssid, uint16_t seq) {
    return kzv21::voice(call, ssid, seq, G711Codec::encode(tone()));
}

struct Caption {
    std::string speaker;
    Uuid sessionId;
    std::string text;
    bool isFinal;
    bool onMainQueue;
};

class CaptionTest : public ::testing::Test {
protected:
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    KZV21TestPeer peer{silentPeer()};
    VoiceStation station{rt};
    PTTService& service = *station.service;
    std::mutex mutex;
    std::vector<Caption> captions;

    void SetUp() override { connectStation(rt, station, peer, configFor(peer, "BG5ME", 1, 42)); }

    void useRecognizer(std::shared_ptr<SpeechFramework> framework) {
        auto recognition = SpeechRecognitionService::create(rt, std::move(framework));
        service.setSpeechRecognizer(recognition);
        service.setOnTranscriptionUpdate([this](const std::string& speaker, const Uuid& id, const std::string& text,
                                                bool isFinal) {
            std::lock_guard lock(mutex);
            captions.push_back({speaker, id, text, isFinal, rt.mainQueue()->isCurrent()});
        });
        service.setSpeechRecognitionEnabled(true);
        rt.runUntilIdle();
    }
    void deliver(const kzv21::Datagram& d) {
        const auto before = service.stats().packetsReceived;
        peer.sendTo(peer.clients().at(0), d);
        ASSERT_TRUE(pumpUntil(rt, [&] { return service.stats().packetsReceived > before; }));
        rt.runUntilIdle();
    }
    void endTurn() { rt.advance(std::chrono::milliseconds(700)); }
    std::vector<Caption> captured() {
        std::lock_guard lock(mutex);
        return captions;
    }
};

// On a machine without a recogniser, a captioned turn plays, logs and is
// recorded exactly as one without captions.
TEST_F(CaptionTest, WithoutARecognizerTheReceivePathRunsAsWithCaptionsOff) {
    struct Run {
        std::vector<std::string> logs;
        size_t played;
        std::vector<CallRecord> records;
    };
    auto turn = [&](uint16_t firstSeq) {
        logs->clear();
        station.events.clear();
        for (uint16_t seq = firstSeq; seq < firstSeq + 5; ++seq) deliver(g711("BG5AAA", 1, seq));
        endTurn();
        // The lines name the simulated time, which differs between the turns.
        auto lines = logs->messages();
        for (auto& line : lines) std::replace_if(line.begin(), line.end(), [](char ch) { return ch >= '0' && ch <= '9'; }, '#');
        return Run{lines, station.events.volumeLevels().size(), station.events.records()};
    };
    const Run off = turn(1);
    useRecognizer(std::make_shared<UnavailableSpeechFramework>());
    const Run on = turn(1);

    EXPECT_EQ(on.logs, off.logs);
    EXPECT_EQ(on.played, off.played);
    ASSERT_EQ(on.records.size(), 1u);
    ASSERT_EQ(off.records.size(), 1u);
    EXPECT_EQ(on.records[0].audioData(), off.records[0].audioData());
    EXPECT_EQ(on.records[0].transcription(), std::nullopt);
    EXPECT_TRUE(captured().empty());
}

// A new speaker ends the old recognition's audio and starts another; each
// recognition hears only its own speaker's voice and its texts reach the
// service's listener under that speaker and its own session, even when the
// old one's final text comes after the new one started.
TEST_F(CaptionTest, EachSpeakersVoiceAndTextsStayWithItsOwnRecognition) {
    auto framework = std::make_shared<ScriptedSpeechFramework>();
    useRecognizer(framework);

    for (uint16_t seq = 1; seq <= 3; ++seq) deliver(g711("BG5AAA", 1, seq));
    ASSERT_EQ(framework->tasks().size(), 1u);
    for (uint16_t seq = 1; seq <= 2; ++seq) deliver(g711("BG5BBB", 2, seq));
    ASSERT_EQ(framework->tasks().size(), 2u);
    auto a = framework->task(0);
    auto b = framework->task(1);
    EXPECT_TRUE(a->audioEnded());
    EXPECT_FALSE(a->isCancelled());
    EXPECT_FALSE(b->audioEnded());
    // The jitter buffer holds one datagram back; the new speaker's start
    // clears it.
    EXPECT_EQ(a->samples().size(), 2u * 160);
    EXPECT_EQ(a->bufferRates(), (std::vector<int>{8000, 8000}));

    b->sayPartial("B 说");
    a->sayFinal("A 说完了。");
    rt.runUntilIdle();
    const size_t heardBefore = b->samples().size();
    deliver(g711("BG5BBB", 2, 3));
    rt.runUntilIdle();
    EXPECT_GT(b->samples().size(), heardBefore);  // A's final left B's recognition running
    endTurn();
    EXPECT_TRUE(b->audioEnded());

    const auto got = captured();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].speaker, "BG5BBB-2");
    EXPECT_EQ(got[0].text, "B 说");
    EXPECT_FALSE(got[0].isFinal);
    EXPECT_EQ(got[1].speaker, "BG5AAA-1");
    EXPECT_TRUE(got[1].isFinal);
    EXPECT_NE(got[0].sessionId, got[1].sessionId);
    // The recognition service hands texts over on the main queue; the voice
    // service raises them from its own control queue, in order with the turn.
}

}  // namespace
