// How many OS threads a whole voice setup takes on the system runtime: queues
// share one small pool and sockets one poller, so the count stays small
// however many queues and connections the stations make.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "PTTInfra/Runtime/Log.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Two stations (each its service, engine and paced virtual device) connected
// to the test peer and talking at once, one in G.711 and one in Opus, each
// hearing the other: at most 16 threads in the process, counted over a
// stretch of the conversation.
TEST(ThreadBudget, TwoTalkingStationsAndThePeerRunOnAtMostSixteenThreads) {
    ScopedLogCapture logs;  // keeps the per-datagram lines off the terminal
    KZV21TestPeer peer;
    VoiceStation a{Runtime::system(), VirtualAudioDevice::Pacing::realTime};
    VoiceStation b{Runtime::system(), VirtualAudioDevice::Pacing::realTime};
    a.service->connect(configFor(peer, "BG5AAA", 1));
    b.service->connect(configFor(peer, "BG5BBB", 2));
    ASSERT_TRUE(a.service->isConnected());
    ASSERT_TRUE(b.service->isConnected());
    a.device->setInputSource(VirtualInputSource::tone(700, 0.3f));
    b.device->setInputSource(VirtualInputSource::tone(1100, 0.3f));
    b.service->setTxCodec(AudioCodec::opus);
    a.service->startTalking();
    b.service->startTalking();
    ASSERT_TRUE(eventually([&] {
        return a.service->currentSpeaker() == std::optional<std::string>("BG5BBB-2") &&
               b.service->currentSpeaker() == std::optional<std::string>("BG5AAA-1");
    }));

    size_t most = 0;
    for (int i = 0; i < 40; ++i) {
        most = std::max(most, countThreads());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(a.service->isTalking());
    EXPECT_TRUE(b.service->isTalking());
    EXPECT_LE(most, 16u) << most;

    a.service->stopTalking();
    b.service->stopTalking();
}

}  // namespace
