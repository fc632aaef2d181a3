// What a listener hears: two stations on the real engine and virtual
// devices, through the KZV21 test peer on loopback, with the far end's
// speaker measured in 10 ms windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "PTTInfra/Services/PTTService.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

constexpr size_t kRate = 48000;
constexpr size_t kWindow = kRate / 100;  // 10 ms

double dB(double ratio) { return 20 * std::log10(ratio); }

// Where a signal is audible: from its first to just past its last sample at
// or above a tenth (-20 dB) of `reference`.
struct Audible {
    size_t begin = 0, end = 0;
    size_t length() const { return end - begin; }
};
std::optional<Audible> audible(std::span<const float> x, double reference) {
    const auto loud = [&](float v) { return std::abs(v) >= reference / 10; };
    const auto first = std::find_if(x.begin(), x.end(), loud);
    if (first == x.end()) return std::nullopt;
    const auto last = std::find_if(x.rbegin(), x.rend(), loud);
    return Audible{static_cast<size_t>(first - x.begin()), static_cast<size_t>(x.rend() - last)};
}

// Two connected stations; A talks with a tone at its microphone.
class TwoListeningStations {
protected:
    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation a{rt};
    VoiceStation b{rt};

    void connectBoth(AudioCodec codec) {
        connectStation(rt, a, peer, configFor(peer, "BG5AAA", 1, 7));
        connectStation(rt, b, peer, configFor(peer, "BG5BBB", 2, 7));
        a.service->setTxCodec(codec);
    }
    // Period by period, each datagram A sends reaches B within the period
    // it leaves in, however loaded the machine: a late one would be an
    // underrun at B, which is not what these tests look at.
    void run(Duration d) {
        for (Duration done{}; done < d; done += 10ms) {
            runStationsFor(rt, {a.device.get(), b.device.get()}, 10ms);
            ASSERT_TRUE(pumpUntil(rt, [&] {
                return b.service->stats().packetsReceived >= a.service->stats().packetsSent;
            }));
        }
    }
    // One turn of A with the source at its microphone, then a pause long
    // enough for B's turn to end; what B's speaker played meanwhile.
    std::vector<float> turn(VirtualInputSource source, Duration length) {
        a.device->setInputSource(std::move(source));
        b.device->takeCapturedOutput();
        a.service->startTalking();
        run(length);
        a.service->stopTalking();
        run(1s);
        return b.device->takeCapturedOutput();
    }
};

class ListeningTest : public TwoListeningStations, public ::testing::TestWithParam<AudioCodec> {
protected:
    void SetUp() override { connectBoth(GetParam()); }
};

// The sender's encoder and the receiver's decoder start every turn afresh:
// nothing of a tone turn sounds in the silent turn after it.
TEST_P(ListeningTest, ASilentTurnAfterAToneTurnIsSilentAtTheFarEnd) {
    const auto tone = turn(VirtualInputSource::tone(1000, 0.5f), 2s);
    ASSERT_GT(peak(tone), 0.1);
    const auto silent = turn(VirtualInputSource::silence(), 1s);
    ASSERT_EQ(b.events.records().size(), 2u);  // the silent turn did arrive
    EXPECT_LT(peak(silent), 0.01) << "-40 dBFS";
}

INSTANTIATE_TEST_SUITE_P(BothCodecs, ListeningTest, ::testing::Values(AudioCodec::g711, AudioCodec::opus),
                         [](const ::testing::TestParamInfo<AudioCodec>& p) { return std::string(rawValue(p.param)); });

// A turn's start and length: the first turn after a connect (for Opus also
// the switch from the G.711 stream a connect sets up) and turns after 3.5 s
// of silence following a turn at another level.
struct TurnCase {
    AudioCodec codec;
    float level;                        // the tone at A's microphone
    std::optional<float> earlierLevel;  // the turn before the pause; none: the first turn after connect
};

std::string nameOf(const TurnCase& c) {
    const auto percent = [](float v) { return std::to_string(std::lround(v * 100)); };
    return std::string(rawValue(c.codec)) + "_" + percent(c.level) +
           (c.earlierLevel ? "_afterAPauseAfter" + percent(*c.earlierLevel) : "_firstAfterConnect");
}

class TurnStartTest : public TwoListeningStations, public ::testing::TestWithParam<TurnCase> {
protected:
    void SetUp() override { connectBoth(GetParam().codec); }
};

// The first 100 ms of the turn (from where it becomes audible) hold no
// sample at full scale and every 10 ms of them is within 3 dB of the level
// the turn settles at; and the far end plays as long a tone as A sent, and
// then its last period fading out (the ring that runs dry at the turn's end
// cannot tell it from a late packet, and conceals it).
TEST_P(TurnStartTest, StartsAtItsSettledLevelWithoutClippingAndPlaysItsWholeLength) {
    const TurnCase c = GetParam();
    if (c.earlierLevel) {
        turn(VirtualInputSource::tone(1000, *c.earlierLevel), 2s);
        run(2500ms);  // with the second after the turn, 3.5 s of silence
    } else {
        run(3500ms);
    }
    a.events.clear();
    const auto out = turn(VirtualInputSource::tone(1000, c.level), 1500ms);

    // What A sent: its own record of the turn, decoded.
    const auto sent = a.events.records();
    ASSERT_EQ(sent.size(), 1u);
    const auto sentPcm = toFloat(decodeRecordAudio(sent[0].audioData(), c.codec));
    const auto sentSpan = audible(sentPcm, peak(sentPcm));
    ASSERT_TRUE(sentSpan);

    // The settled level: from 0.5 s to 1 s into the turn.
    const auto rough = audible(out, peak(out));
    ASSERT_TRUE(rough);
    ASSERT_GE(out.size(), rough->begin + kRate);
    const std::span<const float> settledPart(out.data() + rough->begin + kRate / 2, kRate / 2);
    const double settled = rms(settledPart);
    const auto heard = audible(out, peak(settledPart));
    ASSERT_TRUE(heard);

    const std::span<const float> onset(out.data() + heard->begin, kRate / 10);
    EXPECT_LT(peak(onset), 1.0) << "full scale in the first 100 ms";
    EXPECT_LT(peak(out), 1.0) << "full scale";
    for (size_t w = 0; w < 10; ++w) {
        const double level = dB(rms(onset.subspan(w * kWindow, kWindow)) / settled);
        EXPECT_LE(std::abs(level), 3.0) << "window at " << w * 10 << " ms: " << level << " dB";
    }
    const double sentMs = static_cast<double>(sentSpan->length()) * 1000 / sampleRate(c.codec);
    const double playedMs = static_cast<double>(heard->length()) * 1000 / kRate;
    // Held for 10 ms, then falling through -20 dB 45 ms later.
    const double tailMs = (PlaybackConcealer::kHoldSamples +
                           0.9 * (PlaybackConcealer::kConcealSamples - PlaybackConcealer::kHoldSamples)) /
                          48.0;
    EXPECT_NEAR(playedMs, sentMs + tailMs, 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnStartTest,
    ::testing::Values(TurnCase{AudioCodec::g711, 0.1f, {}}, TurnCase{AudioCodec::g711, 0.3f, {}},
                      TurnCase{AudioCodec::g711, 0.9f, {}}, TurnCase{AudioCodec::g711, 0.3f, 0.3f},
                      TurnCase{AudioCodec::g711, 0.9f, 0.1f}, TurnCase{AudioCodec::g711, 0.1f, 0.9f},
                      TurnCase{AudioCodec::opus, 0.1f, {}}, TurnCase{AudioCodec::opus, 0.3f, {}},
                      TurnCase{AudioCodec::opus, 0.9f, {}}, TurnCase{AudioCodec::opus, 0.3f, 0.3f},
                      TurnCase{AudioCodec::opus, 0.9f, 0.1f}, TurnCase{AudioCodec::opus, 0.1f, 0.9f}),
    [](const ::testing::TestParamInfo<TurnCase>& p) { return nameOf(p.param); });

// How long after A's press B hears the tone, for a turn after a pause (the
// playback ring restarted, as for most turns).
struct HeardAfterPress : TwoListeningStations {
    explicit HeardAfterPress(AudioCodec codec) { connectBoth(codec); }
    std::optional<double> ms() {
        turn(VirtualInputSource::tone(1000, 0.5f), 1s);
        run(1s);
        const auto out = turn(VirtualInputSource::tone(1000, 0.5f), 1s);
        const auto heard = audible(out, peak(out));
        if (!heard) return std::nullopt;
        return static_cast<double>(heard->begin) * 1000 / kRate;
    }
};

// Both codecs' streams wait in the same stages (the frame, the jitter
// buffer's hold, the playback ring's prebuffer); Opus adds only its
// encoder's look-ahead (6.5 ms) and the second packet its ring prebuffers
// (20 ms). Anything held on top of that (a frame waiting on the send pacer,
// a packet more in the ring) delays every Opus turn for its whole length.
TEST(ListeningDelay, OpusIsHeardAfterG711OnlyByItsLookAheadAndItsSecondPrebufferedPacket) {
    const auto g711 = HeardAfterPress(AudioCodec::g711).ms();
    const auto opus = HeardAfterPress(AudioCodec::opus).ms();
    ASSERT_TRUE(g711 && opus);
    EXPECT_GE(*opus, *g711) << "heard after the press: G.711 " << *g711 << " ms, Opus " << *opus << " ms";
    EXPECT_LE(*opus, *g711 + 20 + 6.5 + 3.0)
        << "heard after the press: G.711 " << *g711 << " ms, Opus " << *opus << " ms";
}

}  // namespace
