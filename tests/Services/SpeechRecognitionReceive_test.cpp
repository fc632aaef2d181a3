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
// Whether captions can appear at all: only with a recogniser that works on
// this machine.
TEST_F(CaptionTest, TheServiceSaysWhetherItCanCaption) {
    EXPECT_FALSE(service.isSpeechRecognitionAvailable());  // none installed
    useRecognizer(std::make_shared<UnavailableSpeechFramework>());
    EXPECT_FALSE(service.isSpeechRecognitionAvailable());
    useRecognizer(std::make_shared<ScriptedSpeechFramework>());
    EXPECT_TRUE(service.isSpeechRecognitionAvailable());
}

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
// recognition hears only its own speaker's voice, and its texts reach the
// service's listener on the main queue under that speaker and its own
// session. The old one's final text, coming after the new one started,
// neither ends the new recognition nor lands in the new speaker's record.
TEST_F(CaptionTest, EachSpeakersVoiceAndTextsStayWithItsOwnRecognition) {
    auto framework = std::make_shared<ScriptedSpeechFramework>();
    useRecognizer(framework);

    for (uint16_t seq = 1; seq <= 3; ++seq) deliver(g711("BG5AAA", 1, seq));
    ASSERT_EQ(framework->tasks().size(), 1u);
    auto a = framework->task(0);
    a->sayPartial("A 说");
    rt.runUntilIdle();
    for (uint16_t seq = 1; seq <= 2; ++seq) deliver(g711("BG5BBB", 2, seq));
    ASSERT_EQ(framework->tasks().size(), 2u);
    auto b = framework->task(1);
    EXPECT_TRUE(a->audioEnded());
    EXPECT_FALSE(a->isCancelled());
    EXPECT_FALSE(b->audioEnded());
    // A's last datagram, held back for jitter when B starts, is played
    // before B's voice and heard by A's recognition, not B's.
    EXPECT_EQ(a->samples().size(), 3u * 160);
    EXPECT_EQ(a->bufferRates(), (std::vector<int>{8000, 8000, 8000}));
    EXPECT_LE(b->samples().size(), 2u * 160);

    b->sayPartial("B 说");
    a->sayFinal("A 说完了。");
    rt.runUntilIdle();
    const size_t heardBefore = b->samples().size();
    deliver(g711("BG5BBB", 2, 3));
    rt.runUntilIdle();
    EXPECT_GT(b->samples().size(), heardBefore);  // A's final left B's recognition running
    endTurn();
    rt.runUntilIdle();
    EXPECT_TRUE(b->audioEnded());
    EXPECT_EQ(b->samples().size(), 3u * 160);  // the turn's last datagram came before the end of its audio

    const auto got = captured();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].speaker, "BG5AAA-1");
    EXPECT_EQ(got[0].text, "A 说");
    EXPECT_EQ(got[1].speaker, "BG5BBB-2");
    EXPECT_EQ(got[1].text, "B 说");
    EXPECT_FALSE(got[1].isFinal);
    EXPECT_EQ(got[2].speaker, "BG5AAA-1");
    EXPECT_TRUE(got[2].isFinal);
    EXPECT_EQ(got[2].sessionId, got[0].sessionId);
    EXPECT_NE(got[1].sessionId, got[0].sessionId);
    for (const auto& c : got) EXPECT_TRUE(c.onMainQueue) << c.text;

    // Each record keeps its own turn's text and names its session, so that
    // A's final text can still find A's record.
    const auto records = station.events.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].callSign(), "BG5AAA");
    EXPECT_EQ(records[0].transcription(), "A 说");
    EXPECT_EQ(records[0].recognitionSessionId(), got[0].sessionId);
    EXPECT_EQ(records[1].callSign(), "BG5BBB");
    EXPECT_EQ(records[1].transcription(), "B 说");
    EXPECT_EQ(records[1].recognitionSessionId(), got[1].sessionId);
}

// The recogniser's "no speech detected" ends that turn's recognition without
// a word: no caption, no log line, no text in the record. The next turn is
// captioned as usual.
TEST_F(CaptionTest, NoSpeechDetectedEndsTheRecognitionSilently) {
    auto framework = std::make_shared<ScriptedSpeechFramework>();
    useRecognizer(framework);

    for (uint16_t seq = 1; seq <= 2; ++seq) deliver(g711("BG5AAA", 1, seq));
    auto a = framework->task(0);
    logs->clear();
    a->fail(kAssistantErrorDomain, kNoSpeechDetectedCode);
    rt.runUntilIdle();
    const size_t heard = a->samples().size();
    for (uint16_t seq = 3; seq <= 4; ++seq) deliver(g711("BG5AAA", 1, seq));
    endTurn();
    rt.runUntilIdle();
    EXPECT_EQ(a->samples().size(), heard);  // the ended recognition hears no more
    for (const auto& line : logs->messages()) {
        EXPECT_EQ(line.find("kAFAssistantErrorDomain"), std::string::npos) << line;
        EXPECT_EQ(line.find("scripted failure"), std::string::npos) << line;
    }
    EXPECT_TRUE(captured().empty());
    ASSERT_EQ(station.events.records().size(), 1u);
    EXPECT_EQ(station.events.records()[0].transcription(), std::nullopt);

    deliver(g711("BG5AAA", 1, 5));
    ASSERT_EQ(framework->tasks().size(), 2u);
    framework->task(1)->sayFinal("又来了");
    rt.runUntilIdle();
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].text, "又来了");
}

}  // namespace
