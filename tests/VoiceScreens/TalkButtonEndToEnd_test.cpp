// The rendered talk button of the classic screen over the real view model,
// the real voice service and the loopback KZV21 peer: a held press sends
// voice at 50 datagrams a second until it is released, a short tap latches
// the transmission until the next press. The voice service runs on a
// simulated runtime that the Qt event loop drives, 10 ms per turn; the peer
// counts what arrives, against simulated time.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include "PTTInfra/Network/KZV21Protocol.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "VoiceScreens/VoiceScreenHarness.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"
#include "support/qt/PlatformTestPeer.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kVoice = static_cast<uint8_t>(KZV21PacketType::voice);

class TalkButtonEndToEnd : public ViewModelFixture {
protected:
    SimulatedRuntime simulated;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    KZV21TestPeer voiceServer;
    PlatformTestPeer platformPeer;
    std::shared_ptr<PTTVoiceService> realVoice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
    QTimer driver;
    std::unique_ptr<screens::AppSettings> settings;
    std::unique_ptr<VoiceScreenView> screen;

    void SetUp() override {
        platformPeer.setReply("/user/login", PeerReply::success(QJsonObject{{"token", "t0k3n"}}));
        platformPeer.setReply("/user/info",
                              PeerReply::success(QJsonObject{
                                  {"id", 5}, {"callsign", "BG5ABC"}, {"ssid", 7}, {"roles", QJsonArray{"user"}}}));
        platformPeer.setReply("/group/list/mini",
                              PeerReply::success(QJsonArray{QJsonObject{{"id", 12}, {"name", "本地"}, {"type", 1}}}));
        platformPeer.setReply("/device/mydevlist",
                              PeerReply::success(QJsonArray{
                                  QJsonObject{{"id", 1}, {"callsign", "BG5ABC"}, {"ssid", 7}, {"group_id", 12}}}));
        QObject::connect(&driver, &QTimer::timeout,
                         [this] { runStationsFor(simulated, {station->device.get()}, 10ms, 0us); });

        UserDefaults stored = defaults();
        stored.set("ptt_port", static_cast<int>(voiceServer.port()));
        stored.sync();
        AppServices s = services();
        s.platform = std::make_shared<PttPlatformClient>();
        s.voice = realVoice;
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        settings = std::make_unique<screens::AppSettings>(paths.settingsFile);
        settings->setVoiceUIStyle("classic");
        driver.start(1);
    }
    void TearDown() override {
        screen.reset();
        vm.reset();
        driver.stop();
    }
    double simulatedSeconds() const { return toSeconds(simulated.now().time_since_epoch()); }
    size_t voiceCount() { return voiceServer.receivedOfType(kVoice).size(); }
    // Runs the event loop (and so the stations) for `seconds` of simulated time.
    void runFor(double seconds) {
        const double until = simulatedSeconds() + seconds;
        pumpUntil([&] { return simulatedSeconds() >= until; }, 60s);
    }

    void logInAndShow() {
        vm->setServerUrl(platformPeer.origin());
        vm->setUsername("13800000000");
        vm->setPassword("secret");
        bool done = false;
        auto login = [](PTTViewModel& m, bool& flag) -> QCoro::Task<void> {
            co_await m.login();
            flag = true;
        }(*vm, done);
        ASSERT_TRUE(pumpUntil([&] { return done; }, 30s));
        ASSERT_TRUE(pumpUntil([&] { return vm->isConnected(); }, 30s));
        // The real actions: the button's requests run the view model's tasks.
        screen = std::make_unique<VoiceScreenView>(*vm, *settings, nullptr);
        ASSERT_TRUE(screen->load());
    }
    QPoint button() { return screen->centreOf("talkButton"); }
};

TEST_F(TalkButtonEndToEnd, AHeldPressSendsFiftyDatagramsASecondUntilReleased) {
    logInAndShow();
    QTest::mousePress(&screen->view, Qt::LeftButton, {}, button());
    ASSERT_TRUE(pumpUntil([&] { return vm->isTalking() && voiceCount() > 0; }, 30s));
    const size_t firstCount = voiceCount();
    const double firstAt = simulatedSeconds();
    QElapsedTimer held;
    held.start();
    runFor(2.0);
    // The hold is judged on the button's own clock; it must count as one.
    pumpUntil([&] { return held.elapsed() >= 700; }, 5s);
    const double rate = static_cast<double>(voiceCount() - firstCount) / (simulatedSeconds() - firstAt);
    EXPECT_NEAR(rate, 50.0, 8.0);
    QTest::mouseRelease(&screen->view, Qt::LeftButton, {}, button());
    ASSERT_TRUE(pumpUntil([&] { return !vm->isTalking(); }, 30s));
    runFor(0.2);
    const size_t afterRelease = voiceCount();
    runFor(1.0);
    EXPECT_EQ(voiceCount(), afterRelease);
}

TEST_F(TalkButtonEndToEnd, ATapLatchesUntilTheNextPress) {
    logInAndShow();
    QTest::mouseClick(&screen->view, Qt::LeftButton, {}, button());
    ASSERT_TRUE(pumpUntil([&] { return vm->isTalking(); }, 30s));
    runFor(0.5);
    const size_t startCount = voiceCount();
    runFor(2.0);
    EXPECT_TRUE(vm->isTalking());
    EXPECT_GE(voiceCount() - startCount, 80u);  // still sending with no finger on it
    EXPECT_TRUE(screen->screenshot("e2e-latched-talking"));

    // The next press ends it at once; its lift does nothing.
    QTest::mousePress(&screen->view, Qt::LeftButton, {}, button());
    ASSERT_TRUE(pumpUntil([&] { return !vm->isTalking(); }, 30s));
    QTest::mouseRelease(&screen->view, Qt::LeftButton, {}, button());
    runFor(0.2);
    const size_t afterStop = voiceCount();
    runFor(1.0);
    EXPECT_EQ(voiceCount(), afterStop);
    EXPECT_FALSE(vm->isTalking());
}

}  // namespace
