// Two stations in full duplex through the KZV21 test peer, each on a virtual
// device whose microphone hears its own speaker: without echo cancellation a
// station hears itself come back from the other side.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "support/AudioSignals.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

VirtualAudioDevice::Options processingDevice() {
    VirtualAudioDevice::Options options;
    options.softwareVoiceProcessing = true;
    return options;
}

constexpr double kToneHz = 1000;

// A 1 kHz tone in bursts of 200 ms with 100 ms pauses, as a talker's
// syllables: a steady tone would be taken for noise and suppressed.
VirtualInputSource toneBursts() {
    std::vector<float> period(14400, 0.0f);  // 300 ms, a whole number of tone periods
    for (size_t i = 0; i < 9600; ++i)
        period[i] =
            0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(i) / 48000));
    return VirtualInputSource::samples(std::move(period), true);
}

class EchoBetweenStations : public ::testing::Test {
protected:
    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation a{rt, processingDevice()};
    VoiceStation b{rt, processingDevice()};

    void SetUp() override {
        connectStation(rt, a, peer, configFor(peer, "BG5AAA", 1, 7));
        connectStation(rt, b, peer, configFor(peer, "BG5BBB", 2, 7));
        a.device->setEchoPath(48 * 40, 0.5f);  // 40 ms
        b.device->setEchoPath(48 * 90, 0.5f);  // 90 ms
    }
    // Each period waits for the datagrams on loopback: on a loaded machine
    // the sockets' threads lag behind the simulated clock, and what arrived
    // late would be underruns, not what this test looks at.
    void run(Duration d) { runStationsFor(rt, peer, {&a, &b}, d); }

    // The tone in the last two seconds each speaker played: A's original at
    // B, and what came back of it at A.
    struct Levels {
        double original;
        double echoed;
    };
    Levels lastTwoSeconds() {
        const auto atB = b.device->takeCapturedOutput();
        const auto atA = a.device->takeCapturedOutput();
        EXPECT_GE(atB.size(), 96000u);
        EXPECT_GE(atA.size(), 96000u);
        const auto tail = [](const std::vector<float>& x) {
            return std::span<const float>(x).last(std::min<size_t>(x.size(), 96000));
        };
        // Over 10 ms windows, so bursts, pauses and the network's jitter each
        // spoil only their own windows; most windows lie inside a burst.
        return {medianWindowedToneAmplitude(tail(atB), kToneHz, 48000, 480),
                medianWindowedToneAmplitude(tail(atA), kToneHz, 48000, 480)};
    }
};

// A talks a tone while B, silent, keeps its microphone open: what B's
// microphone hears of its speaker is cancelled, so A's tone does not come back
// to A (at least 20 dB down). With the processing bypassed the same rooms
// send it back loudly, so the test would see a missing cancellation.
TEST_F(EchoBetweenStations, NoAudibleLoopInFullDuplex) {
    a.device->setInputSource(toneBursts());
    b.device->setInputSource(VirtualInputSource::silence());
    a.service->startTalking();
    b.service->startTalking();

    run(6s);
    const Levels processed = lastTwoSeconds();
    ASSERT_GT(processed.original, 0.05) << "A's tone must reach B";
    EXPECT_GE(decibels(processed.original / std::max(processed.echoed, 1e-9)), 20.0);

    a.engine->setVoiceProcessingEnabled(false);
    b.engine->setVoiceProcessingEnabled(false);
    run(3s);
    const Levels bypassed = lastTwoSeconds();
    EXPECT_LT(decibels(bypassed.original / bypassed.echoed), 10.0) << "the rooms must echo without processing";

    a.service->stopTalking();
    b.service->stopTalking();
    run(500ms);
}

}  // namespace
