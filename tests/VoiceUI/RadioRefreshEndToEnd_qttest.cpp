// The radio screen's group refresh with the real view model and platform
// client against the loopback platform peer. The view model's clock is a
// manual one: the peer stamps each device-list request with it, so the log
// shows the requests 1 s after the screen is shown and 3 s after each reply,
// and none when the screen goes within the first second.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <vector>

#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/Voice/RadioRefreshTask.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/PlatformTestPeer.h"

using namespace ptt;
using namespace ptt::test;
using namespace ptt::voice;
using namespace std::chrono_literals;

namespace {

class RadioRefreshEndToEnd : public ViewModelFixture {
protected:
    PlatformTestPeer peer;
    // Manual-clock milliseconds at which the peer saw each request.
    std::vector<int64_t> myDevices, groupDevices;
    int64_t deviceGroup = 13;
    bool failDevices = false;
    std::unique_ptr<ViewModelVoiceActions> actions;
    std::unique_ptr<RadioVoiceHost> host;

    void SetUp() override {
        peer.setReply("/user/login", PeerReply::success(QJsonObject{{"token", "t0k3n"}}));
        peer.setReply("/user/info", PeerReply::success(QJsonObject{
                                        {"id", 5}, {"callsign", "BG5ABC"}, {"ssid", 7}, {"roles", QJsonArray{"user"}}}));
        peer.setReply("/group/list/mini",
                      PeerReply::success(QJsonArray{QJsonObject{{"id", 12}, {"name", "本地"}, {"type", 1}},
                                                    QJsonObject{{"id", 13}, {"name", "二组"}, {"type", 1}}}));
        // The device list answers a moment later (real time), while the
        // manual clock stands still unless the test moves it.
        peer.setResponder("/device/mydevlist", [this](const RecordedRequest&) {
            myDevices.push_back(clock->monotonicMs());
            if (failDevices) return PeerReply::statusOnly(500).withDelay(150ms);
            return PeerReply::success(QJsonArray{QJsonObject{
                                          {"id", 1}, {"callsign", "BG5ABC"}, {"ssid", 7}, {"group_id", static_cast<qint64>(deviceGroup)}}})
                .withDelay(150ms);
        });
        peer.setResponder("/device/db/list", [this](const RecordedRequest&) {
            groupDevices.push_back(clock->monotonicMs());
            return PeerReply::success(QJsonArray{}).withDelay(50ms);
        });

        AppServices s = services();
        s.platform = std::make_shared<PttPlatformClient>();
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        vm->setServerUrl(peer.origin());
        vm->setUsername("13800000000");
        vm->setPassword("secret");
        bool done = false;
        auto login = [](PTTViewModel& m, bool& flag) -> QCoro::Task<void> {
            co_await m.login();
            flag = true;
        }(*vm, done);
        ASSERT_TRUE(pumpUntil([&] { return done; }, 30s));
        ASSERT_TRUE(vm->isLoggedIn());
        ASSERT_TRUE(vm->groupsModel()->currentGroup());
        ASSERT_EQ(vm->groupsModel()->currentGroup()->id, 13);

        actions = std::make_unique<ViewModelVoiceActions>(*vm);
        host = std::make_unique<RadioVoiceHost>(*actions, vm->appClock());
        myDevices.clear();
        groupDevices.clear();
    }
    void TearDown() override { vm.reset(); }

    std::unique_ptr<RadioVoiceController> showScreen() {
        auto screen = std::make_unique<RadioVoiceController>();
        screen->setHostObject(host.get());
        screen->shown();
        return screen;
    }
    static bool idle(RadioVoiceController& screen) { return !screen.refreshTask()->isRefreshing(); }
    // Lets real time pass for the loopback (the manual clock stands still).
    static void realPause(std::chrono::milliseconds d) { pumpUntil([] { return false; }, d); }
};

}  // namespace

TEST_F(RadioRefreshEndToEnd, DeviceListsOneSecondAfterShownThenThreeSecondsAfterEachReply) {
    const int64_t shownAt = clock->monotonicMs();
    auto screen = showScreen();
    clock->advance(999ms);
    realPause(300ms);
    EXPECT_TRUE(myDevices.empty());

    clock->advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return myDevices.size() == 1; }));
    // The reply takes two seconds of the app's time: no second refresh starts
    // meanwhile, and the pause is counted from its end.
    clock->advance(2000ms);
    ASSERT_TRUE(pumpUntil([&] { return groupDevices.size() == 1 && idle(*screen); }));
    const int64_t firstEnded = clock->monotonicMs();
    EXPECT_EQ(myDevices.size(), 1u);

    clock->advance(2999ms);
    realPause(300ms);
    EXPECT_EQ(myDevices.size(), 1u);
    clock->advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return groupDevices.size() == 2 && idle(*screen); }));
    clock->advance(3000ms);
    ASSERT_TRUE(pumpUntil([&] { return groupDevices.size() == 3 && idle(*screen); }));

    ASSERT_EQ(myDevices.size(), 3u);
    EXPECT_EQ(myDevices[0] - shownAt, 1000);
    EXPECT_EQ(myDevices[1] - firstEnded, 3000);
    EXPECT_EQ(myDevices[2] - myDevices[1], 3000);
    // Each refresh reads the own devices, then the current group's devices.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(groupDevices[i], myDevices[i]) << i;
    EXPECT_EQ(peer.requests("/device/db/list").front().json().toObject().value("group_id").toInt(), 13);

    // Leaving the tab ends the chain.
    screen.reset();
    clock->advance(30s);
    realPause(300ms);
    EXPECT_EQ(myDevices.size(), 3u);
}

TEST_F(RadioRefreshEndToEnd, LeavingWithinTheFirstSecondSendsNothing) {
    auto screen = showScreen();
    clock->advance(900ms);
    screen.reset();
    clock->advance(30s);
    realPause(400ms);
    EXPECT_TRUE(myDevices.empty());
    EXPECT_TRUE(groupDevices.empty());
}

TEST_F(RadioRefreshEndToEnd, AFailedDeviceReadKeepsTheCurrentGroupAndTheChainGoesOn) {
    failDevices = true;
    auto screen = showScreen();
    clock->advance(1000ms);
    ASSERT_TRUE(pumpUntil([&] { return myDevices.size() == 1 && idle(*screen); }));
    ASSERT_TRUE(vm->groupsModel()->currentGroup());
    EXPECT_EQ(vm->groupsModel()->currentGroup()->id, 13);  // not the first group

    // The device moved to group 12: the next refresh follows it.
    failDevices = false;
    deviceGroup = 12;
    clock->advance(3000ms);
    ASSERT_TRUE(pumpUntil([&] { return myDevices.size() == 2 && idle(*screen); }));
    EXPECT_EQ(vm->groupsModel()->currentGroup()->id, 12);
}
