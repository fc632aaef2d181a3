// The service on real threads: the system runtime, devices paced by their
// own threads, the test peer on loopback, and the app's calls coming from
// several threads at once. Short runs in real time; what they check is that
// nothing is lost, stuck or doubled when calls and callbacks overlap (and,
// under the thread sanitizer, that no field is shared without guard).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;
using Kind = PTTServiceState::Kind;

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

class ThreadsTest : public ::testing::Test {
protected:
    ScopedLogCapture logs;  // keeps the per-datagram lines off the terminal
    KZV21TestPeer peer;
    VoiceStation a{Runtime::system(), VirtualAudioDevice::Pacing::realTime};
    VoiceStation b{Runtime::system(), VirtualAudioDevice::Pacing::realTime};

    void SetUp() override {
        a.service->connect(configFor(peer, "BG5AAA", 1));
        b.service->connect(configFor(peer, "BG5BBB", 2));
        a.device->setInputSource(VirtualInputSource::tone(700, 0.3f));
        b.device->setInputSource(VirtualInputSource::tone(1100, 0.3f));
    }
};

// Both stations talk at once in different codecs while another thread keeps
// changing settings, replacing callbacks, reading state and sending texts.
TEST_F(ThreadsTest, FullDuplexWithSettingsAndCallbacksChangingUnderneath) {
    b.service->setTxCodec(AudioCodec::opus);
    std::atomic<bool> stop{false};
    std::atomic<int> levels{0};
    std::thread meddler([&] {
        for (int i = 0; !stop.load(); ++i) {
            auto& s = *(i % 2 ? a.service : b.service);
            s.setMuted(i % 3 == 0);
            s.setSpeakerVolume(0.5f + 0.1f * static_cast<float>(i % 5));
            s.setCurrentLocation(PTTService::Location{30.0 + i % 7, 120.0});
            s.setConferenceMode(i % 4 == 0);
            s.setOnVolumeLevel(i % 2 ? PTTService::VolumeHandler([&](float) { levels.fetch_add(1); }) : nullptr);
            (void)s.stats();
            (void)s.currentSpeaker();
            (void)s.isTalking();
            if (i % 20 == 0) s.sendText("text " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    a.service->startTalking();
    b.service->startTalking();
    // Talk on until each hears the other, and a little longer.
    EXPECT_TRUE(eventually([&] { return a.service->currentSpeaker() && b.service->currentSpeaker(); }, 20s));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    a.service->stopTalking();
    b.service->stopTalking();
    stop = true;
    meddler.join();
    a.events.attach(*a.service);  // the meddler replaced a recorder
    b.events.attach(*b.service);

    // Each side heard the other: a record of the other's turn, delivered
    // when that turn has ended (a loaded machine may take its time).
    const auto heardBy = [](const VoiceStation& s) {
        size_t n = 0;
        for (const auto& r : s.events.records()) n += r.isSelf() ? 0 : 1;
        return n;
    };
    for (auto* s : {&a, &b}) {
        EXPECT_TRUE(eventually(
            [&] { return heardBy(*s) >= 1 && !s->service->currentSpeaker() && !s->service->isTalking(); }, 20s));
        EXPECT_TRUE(s->service->isConnected());
    }
    EXPECT_GT(levels.load(), 0);
    EXPECT_GT(b.events.texts().size() + a.events.texts().size(), 0u);
}

// Presses and releases from two threads at once: transmissions open and
// close whole (each with its record, none without its `talking`), and the
// service ends not talking, reporting `connected` last.
TEST_F(ThreadsTest, ConcurrentPressesAndReleasesPairUp) {
    std::atomic<bool> go{false};
    const auto hammer = [&](bool press) {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 40; ++i) {
            if (press) {
                a.service->startTalking();
            } else {
                a.service->stopTalking();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    std::thread presser(hammer, true), releaser(hammer, false);
    go = true;
    presser.join();
    releaser.join();
    a.service->stopTalking();

    EXPECT_FALSE(a.service->isTalking());
    const auto talking = a.events.stateCount(Kind::talking);
    size_t own = 0;
    for (const auto& r : a.events.records()) own += r.isSelf() ? 1 : 0;
    EXPECT_GT(own, 0u);
    EXPECT_GE(talking, own);
    EXPECT_EQ(a.events.states().back().kind(), Kind::connected);
}

// A disconnect in the middle of a transmission and of a received turn stops
// every datagram and reports `disconnected` last; the other station's voice
// no longer reaches it, and a connect brings it back.
TEST_F(ThreadsTest, DisconnectWhileTalkingAndReceiving) {
    a.service->startTalking();
    b.service->startTalking();
    ASSERT_TRUE(eventually([&] { return a.service->currentSpeaker().has_value(); }));
    a.service->disconnect();
    EXPECT_FALSE(a.service->isTalking());
    EXPECT_FALSE(a.service->isConnected());
    a.service->stopTalking();  // nothing open any more

    // The turn B was in, and A's own transmission, ended with the link.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(a.events.states().back().kind(), Kind::disconnected);
    EXPECT_FALSE(a.service->currentSpeaker().has_value());
    const auto fromA = [&] {
        size_t n = 0;
        for (const auto& r : peer.received()) n += r.isValid() && r.datagram->callSignText() == "BG5AAA" ? 1 : 0;
        return n;
    };
    const auto before = fromA();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fromA(), before);

    a.service->connect(configFor(peer, "BG5AAA", 1));
    EXPECT_TRUE(eventually([&] { return a.service->currentSpeaker() == std::optional<std::string>("BG5BBB-2"); }));
    b.service->stopTalking();
}

}  // namespace

namespace {

// The last owner lets go of a service whose link runs (talking, receiving,
// timers pending): whatever it left behind finds it gone and does nothing.
TEST_F(ThreadsTest, ReleasingAServiceWhileItsLinkRuns) {
    a.service->setTxCodec(AudioCodec::opus);
    a.service->startTalking();
    b.service->startTalking();
    ASSERT_TRUE(eventually([&] { return a.service->currentSpeaker().has_value(); }));
    std::weak_ptr<PTTService> weak = a.service;
    a.service.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the engine and B carry on
    EXPECT_TRUE(a.engine->isEngineRunning());
    b.service->stopTalking();
}

}  // namespace
