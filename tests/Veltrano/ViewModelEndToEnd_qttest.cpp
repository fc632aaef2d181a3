// The real view model against the loopback test peers: it logs in to the
// platform peer, connects to the KZV21 peer on the stored port, keeps the
// link alive, sends voice on a press, and after logout sends nothing more.
// The voice service runs on a simulated runtime that the Qt event loop
// drives, 10 ms of simulated time per turn.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include "PTTInfra/Network/KZV21Protocol.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"
#include "support/qt/PlatformTestPeer.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kHeartbeat = static_cast<uint8_t>(KZV21PacketType::heartbeat);
constexpr auto kVoice = static_cast<uint8_t>(KZV21PacketType::voice);

class ViewModelEndToEnd : public ViewModelFixture {
protected:
    SimulatedRuntime simulated;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    KZV21TestPeer voiceServer;
    PlatformTestPeer platformPeer;
    std::shared_ptr<PTTVoiceService> realVoice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
    QTimer driver;
    // Simulated seconds at which the voice server saw each heartbeat.
    std::vector<double> heartbeatTimes;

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
        QObject::connect(&driver, &QTimer::timeout, [this] {
            // Waits for the datagrams in flight before each period, so that
            // a loaded machine does not move a heartbeat's arrival in
            // simulated time.
            runStationsFor(simulated, voiceServer, {station.get()}, 10ms, 0us);
            const size_t count = voiceServer.receivedOfType(kHeartbeat).size();
            while (heartbeatTimes.size() < count) heartbeatTimes.push_back(simulatedSeconds());
        });
    }
    void TearDown() override {
        vm.reset();
        driver.stop();
    }
    double simulatedSeconds() const { return toSeconds(simulated.now().time_since_epoch()); }

    void startReal() {
        UserDefaults stored = defaults();
        stored.set("ptt_port", static_cast<int>(voiceServer.port()));
        stored.sync();
        AppServices s = services();
        auto platformClient = std::make_shared<PttPlatformClient>();
        s.platform = platformClient;
        s.voice = realVoice;
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
    }
    template <class T>
    bool run(QCoro::Task<T> task) {
        bool done = false;
        auto waiter = [](QCoro::Task<T> t, bool& flag) -> QCoro::Task<void> {
            try {
                co_await t;
            } catch (...) {
            }
            flag = true;
        }(std::move(task), done);
        return pumpUntil([&] { return done; }, 30s);
    }
};

TEST_F(ViewModelEndToEnd, LogsInConnectsTalksAndFallsSilentAfterLogout) {
    startReal();
    driver.start(1);
    vm->setServerUrl(platformPeer.origin());
    vm->setUsername("13800000000");
    vm->setPassword("secret");
    const double loginAt = simulatedSeconds();
    ASSERT_TRUE(run(vm->login()));
    ASSERT_TRUE(pumpUntil([&] { return vm->isConnected(); }));
    EXPECT_EQ(vm->serverHost(), "127.0.0.1");
    ASSERT_TRUE(vm->currentGroup());
    EXPECT_EQ(vm->currentGroup()->id, 12);

    // Heartbeats: the first within 3 s, then one every 2 s.
    ASSERT_TRUE(pumpUntil([&] { return heartbeatTimes.size() >= 4; }, 30s));
    EXPECT_LE(heartbeatTimes[0] - loginAt, 3.0);
    for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(heartbeatTimes[i] - heartbeatTimes[i - 1], 2.0, 0.1) << i;
    const auto first = voiceServer.receivedOfType(kHeartbeat).front();
    ASSERT_TRUE(first.datagram);

    // A press sends voice; the release ends it.
    ASSERT_TRUE(run(vm->pttDown()));
    ASSERT_TRUE(pumpUntil([&] { return vm->isTalking(); }));
    ASSERT_TRUE(pumpUntil([&] { return voiceServer.receivedOfType(kVoice).size() >= 10; }, 30s));
    ASSERT_TRUE(run(vm->pttUp()));
    ASSERT_TRUE(pumpUntil([&] { return !vm->isTalking(); }));

    // A wrong current password: the platform sees the check fail and no change.
    platformPeer.setResponder("/user/login", [](const RecordedRequest& r) {
        return r.json().toObject().value("password") == "secret"
                   ? PeerReply::success(QJsonObject{{"token", "t0k3n"}})
                   : PeerReply::envelope(40001, QJsonValue::Undefined, "用户名或密码错误");
    });
    bool refused = false;
    auto change = [](PTTViewModel& m, bool& flag) -> QCoro::Task<void> {
        try {
            co_await m.changePassword("wrong", "n3w");
        } catch (const std::exception&) {
            flag = true;
        }
    }(*vm, refused);
    ASSERT_TRUE(pumpUntil([&] { return refused; }));
    EXPECT_EQ(platformPeer.requests("/user/login").size(), 2);
    EXPECT_TRUE(platformPeer.requests("/user/password").isEmpty());

    // After logout nothing more arrives.
    ASSERT_TRUE(run(vm->logout()));
    EXPECT_FALSE(vm->isLoggedIn());
    const size_t before = voiceServer.receivedCount();
    pumpUntil([] { return false; }, 2s);
    EXPECT_EQ(voiceServer.receivedCount(), before);
    EXPECT_FALSE(station->service->isConnected());
}

}  // namespace
