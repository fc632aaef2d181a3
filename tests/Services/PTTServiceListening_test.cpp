// What a listener hears at the start of a turn: two stations on the real
// engine and virtual devices, through the KZV21 test peer on loopback, with
// the far end's speaker measured.

#include <gtest/gtest.h>

#include <cmath>

#include "PTTInfra/Services/PTTService.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

constexpr size_t kWindow = 480;  // 10 ms at 48 kHz

double dB(double ratio) { return 20 * std::log10(ratio); }

class ListeningTest : public ::testing::TestWithParam<AudioCodec> {
protected:
    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation a{rt};
    VoiceStation b{rt};

    void SetUp() override {
        connectStation(rt, a, peer, configFor(peer, "BG5AAA", 1, 7));
        connectStation(rt, b, peer, configFor(peer, "BG5BBB", 2, 7));
        a.service->setTxCodec(GetParam());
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

// The sender's encoder and the receiver's decoder start every turn afresh:
// nothing of a tone turn sounds in the silent turn after it.
TEST_P(ListeningTest, ASilentTurnAfterAToneTurnIsSilentAtTheFarEnd) {
    const auto tone = turn(VirtualInputSource::tone(1000, 0.5f), 2s);
    ASSERT_GT(peak(tone), 0.1);
    const auto silent = turn(VirtualInputSource::silence(), 1s);
    ASSERT_EQ(b.events.records().size(), 2u);  // the silent turn did arrive
    EXPECT_LT(peak(silent), 0.01) << "-40 dBFS";
}

// A tone turn after a pause starts at the level the turn settles at: the
// three-band processor keeps its gains across the pause, so the first block
// neither clips nor is the level then pulled down.
TEST_P(ListeningTest, AToneTurnAfterAPauseStartsAtItsSteadyLevel) {
    turn(VirtualInputSource::tone(1000, 0.3f), 2s);
    const auto out = turn(VirtualInputSource::tone(1000, 0.3f), 2s);
    // The turn starts where the tone comes out (a tenth of its peak), not
    // with the codec's low-level start-up.
    const float loud = static_cast<float>(peak(out)) / 10;
    const auto onset = std::find_if(out.begin(), out.end(), [&](float v) { return std::abs(v) >= loud; });
    ASSERT_NE(onset, out.end());
    const size_t start = static_cast<size_t>(onset - out.begin());
    ASSERT_GE(out.size(), start + 48000 * 3 / 2);
    const double settled = rms(std::span<const float>(out.data() + start + 48000, 24000));
    ASSERT_GT(settled, 0.05);
    for (size_t w = 0; w < 50; ++w) {
        const double level = rms(std::span<const float>(out.data() + start + w * kWindow, kWindow));
        EXPECT_LE(std::abs(dB(level / settled)), 3.0) << "window at " << w * 10 << " ms: " << dB(level / settled);
    }
    EXPECT_LT(peak(out), 0.999) << "full scale";
}

INSTANTIATE_TEST_SUITE_P(BothCodecs, ListeningTest, ::testing::Values(AudioCodec::g711, AudioCodec::opus),
                         [](const ::testing::TestParamInfo<AudioCodec>& p) { return std::string(rawValue(p.param)); });

}  // namespace
