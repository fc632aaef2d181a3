// Login, connection and logout on the fake platform and voice service: the
// form checks, adopting the user, the group choice, the connect attempts,
// logout (also in the middle of a connect), the expired login, the
// background hand-off and the account changes.
#include <gtest/gtest.h>

#include "PTTInfra/Services/PttApiError.h"
#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/support/ViewModelFixture.h"

#include <QSignalSpy>

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// The default mark is set after make(), so a test that leaves out the third argument gets an
// unmarked group, which is what the cases with no marked default rely on.
PttGroup group(int64_t id, const char* name, bool isDefault = false) {
    PttGroup g = PttGroup::make(id, QString::fromUtf8(name), 1, std::nullopt);
    g.isDefault = isDefault;
    return g;
}

// The id is built from the group and the SSID so that devices in one list differ: SSID 7 in group
// 3 gives 307, SSID 3 in group 1 gives 103. This holds while SSIDs stay below 100.
PttDevice device(const char* callSign, int64_t ssid, int64_t groupId) {
    PttDevice d;
    d.id = groupId * 100 + ssid;
    d.callsign = QString::fromUtf8(callSign);
    d.ssid = ssid;
    d.groupId = groupId;
    return d;
}

// Sets up one account whose device and marked default group disagree, so a test can tell which of
// the two decided. The helpers need a view model: start() makes it, fillForm() writes to it, and
// run() drives a task to its end. The platform, voice and live activity fakes outlive a
// vm.reset(), so tests that build several view models clear or reset what the last one left in
// them.
class ViewModelLogin : public ViewModelFixture {
protected:
    void SetUp() override {
        platform->user.id = 5;
        platform->user.callsign = QStringLiteral("BG5ABC");
        platform->user.ssid = 7;
        platform->user.dmrid = QStringLiteral("4600001");
        // Group 2 carries the default mark while the device below sits in group 3. A login that
        // ends in group 3 followed the device, one that ends in 2 fell back to the mark.
        platform->groups = {group(1, "一组"), group(2, "二组", true), group(3, "三组")};
        platform->devices = {device("BG5ABC", 7, 3)};
        voice->reportsStates = true;
    }
    // Must come after start(), since it writes to the view model, and again after a logout that
    // did not remember the user, which empties the name and password.
    void fillForm(const QString& url = QStringLiteral("http://127.0.0.1:8080")) {
        vm->setServerUrl(url);
        vm->setUsername(QStringLiteral("13800000000"));
        vm->setPassword(QStringLiteral("secret"));
    }
    // Drives a task until it ends and returns whether it ended in time. Exceptions are swallowed,
    // so true does not mean success: a refused login also gives true, and callers check the view
    // model's state afterwards.
    template <class T>
    bool run(QCoro::Task<T> task) {
        bool done = false;
        // The task and the flag are parameters, not captures. The closure is a temporary that is
        // gone after this statement, while parameters live in the coroutine's frame for as long as
        // it is suspended.
        auto waiter = [](QCoro::Task<T> t, bool& flag) -> QCoro::Task<void> {
            try {
                co_await t;
            } catch (...) {
            }
            flag = true;
        }(std::move(task), done);
        const bool finished = pumpUntil([&] { return done; });
        // The task's end may leave queued signals and follow-up work behind; these run before the
        // caller looks at the results.
        settle();
        return finished;
    }
    // The exception a task ends with, as its text.
    std::optional<QString> failureOf(QCoro::Task<void> task) {
        // Stays empty when the task ends normally, so EXPECT_FALSE on the result means that no
        // exception came out. An operation that is refused without throwing also gives an empty
        // result.
        std::optional<QString> text;
        bool done = false;
        auto waiter = [](QCoro::Task<void> t, bool& flag, std::optional<QString>& out) -> QCoro::Task<void> {
            try {
                co_await t;
            } catch (const std::exception& e) {
                out = describeError(e);
            }
            flag = true;
        }(std::move(task), done, text);
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return text;
    }
    // Starts a fresh view model and leaves it logged in and connected. The ASSERT macros need a
    // void function and return from this helper alone, not from the test that called it.
    void loggedIn() {
        start();
        fillForm();
        ASSERT_TRUE(run(vm->login()));
        ASSERT_TRUE(vm->isLoggedIn());
        ASSERT_TRUE(vm->isConnected());
    }
    std::vector<std::string> operations() const { return voice->calls().operations; }
};

TEST_F(ViewModelLogin, TheFormIsCheckedBeforeAnythingIsSent) {
    struct Case {
        QString url, user, password;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {"", "u", "p", QStringLiteral("请输入服务器地址")},
        {" \n\t", "u", "p", QStringLiteral("请输入服务器地址")},
        {"HTTPS://kzv.example", "u", "p", QStringLiteral("请输入有效的服务器地址 (http:// 或 https://)")},
        {"kzv.example", "u", "p", QStringLiteral("请输入有效的服务器地址 (http:// 或 https://)")},
        {"https://kzv.example", "", "p", QStringLiteral("请输入用户名和密码")},
        {"https://kzv.example", "u", "", QStringLiteral("请输入用户名和密码")},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        vm->setServerUrl(c.url);
        vm->setUsername(c.user);
        vm->setPassword(c.password);
        ASSERT_TRUE(run(vm->login()));
        EXPECT_EQ(vm->loginError(), c.error);
        EXPECT_FALSE(vm->isLoggingIn());
    }
    // Not even the server address was handed to the platform, though six logins were tried.
    EXPECT_TRUE(platform->calls.isEmpty());

    // A password of one blank passes; blanks around the address are trimmed
    // for the platform, but the address is stored as typed.
    vm->setServerUrl(QStringLiteral("  http://127.0.0.1:8080 \n"));
    // The user name is still "u" from the last case; only the address and the password are
    // replaced.
    vm->setPassword(QStringLiteral(" "));
    ASSERT_TRUE(run(vm->login()));
    EXPECT_FALSE(vm->loginError());
    EXPECT_EQ(platform->calls.first(), "setServerUrl http://127.0.0.1:8080");
    // The record is the name, a blank, then the password. The second blank at the end is therefore
    // the password itself, which shows that it was not trimmed.
    EXPECT_EQ(platform->calls.at(1), "login u  ");
    vm->clearLoginError();
    EXPECT_EQ(defaults().string("ptt_server_url"), QStringLiteral("  http://127.0.0.1:8080 \n"));
}

TEST_F(ViewModelLogin, LoginAdoptsTheUserPicksTheDevicesGroupAndConnects) {
    vm.reset();
    start();
    fillForm();
    vm->setServerPort(61000);
    // Notes the logging-in flag at the moment the logged-in state changes. One entry, true, proves
    // both that the change was announced once and that it came before the flag was cleared.
    QList<bool> loggedInWhileLoggingIn;
    QObject::connect(vm.get(), &PTTViewModel::isLoggedInChanged, [&] { loggedInWhileLoggingIn << vm->isLoggingIn(); });
    ASSERT_TRUE(run(vm->login()));

    EXPECT_EQ(loggedInWhileLoggingIn, QList<bool>{true});  // logged in first, then not logging in
    EXPECT_TRUE(vm->isLoggedIn());
    EXPECT_FALSE(vm->isLoggingIn());
    EXPECT_EQ(vm->callSign(), "BG5ABC");
    EXPECT_EQ(vm->ssid(), 7);
    EXPECT_EQ(vm->userId(), 5);
    EXPECT_EQ(vm->dmrid(), "4600001");
    EXPECT_EQ(vm->mdcid(), "");
    EXPECT_EQ(vm->serverHost(), "127.0.0.1");
    ASSERT_TRUE(vm->currentGroup());
    EXPECT_EQ(vm->currentGroup()->id, 3);
    // The order matters: the address must be set before the login, and the groups and devices are
    // read once the user is known, because the device is matched by call sign and SSID.
    EXPECT_EQ(platform->calls, (QStringList{"setServerUrl http://127.0.0.1:8080", "login 13800000000 secret",
                                            "getUserInfo", "getGroups", "getMyDevices"}));

    const auto connects = voice->calls().connects;
    ASSERT_EQ(connects.size(), 1u);
    // The host comes from the login address without its port: 8080 belongs to the platform, while
    // the voice link uses the 61000 set above. The 3 is the device's group, not the marked
    // default.
    EXPECT_EQ(connects[0], (UserConfig{"127.0.0.1", 61000, "BG5ABC", 7, 3, std::string("4600001")}));
    EXPECT_TRUE(vm->isConnected());
    EXPECT_FALSE(vm->isConnecting());
    EXPECT_EQ(liveActivity->calls.filter("start"), QStringList{"start 三组 3 BG5ABC-7 0"});

    UserDefaults stored = defaults();
    EXPECT_EQ(stored.integer("ptt_current_group_id"), 3);
    EXPECT_EQ(stored.string("ptt_current_group_name"), QStringLiteral("三组"));
    EXPECT_EQ(stored.string("ptt_callsign"), QStringLiteral("BG5ABC"));
    EXPECT_EQ(stored.integer("ptt_port"), 61000);
}

TEST_F(ViewModelLogin, TheUsersSsidAndIdsAsTheyComeIn) {
    struct Case {
        int64_t ssid;
        std::optional<QString> dmrid;
        int64_t expectedSsid;
    };
    // An SSID of 0 or below is replaced by 106, and 7 is kept. A missing DMR id reads as an empty
    // string on the view model but must stay absent, not empty, in the voice configuration.
    for (const Case& c : std::vector<Case>{{0, std::nullopt, 106}, {-3, std::nullopt, 106}, {7, "1", 7}}) {
        SCOPED_TRACE(c.ssid);
        vm.reset();
        voice->clearCalls();
        platform->user.ssid = c.ssid;
        platform->user.dmrid = c.dmrid;
        start();
        fillForm();
        ASSERT_TRUE(run(vm->login()));
        EXPECT_EQ(vm->ssid(), c.expectedSsid);
        EXPECT_EQ(vm->dmrid(), c.dmrid.value_or(QString()));
        ASSERT_FALSE(voice->calls().connects.empty());
        EXPECT_EQ(voice->calls().connects.back().dmrID.has_value(), c.dmrid.has_value());
    }
}

// The choice goes down a ladder: the listed group of the device that matches both call sign and
// SSID, then the marked default, then the first group, then none. For example, a device in group 9
// with groups 1 and 2 listed and neither marked ends in group 1.
TEST_F(ViewModelLogin, TheGroupChoice) {
    struct Case {
        const char* what;
        QList<PttGroup> groups;
        QList<PttDevice> devices;
        std::optional<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"the device's group", {group(1, "a"), group(2, "b", true)}, {device("BG5ABC", 7, 1)}, 1},
        {"device in group 0: the marked default", {group(1, "a"), group(2, "b", true)}, {device("BG5ABC", 7, 0)}, 2},
        {"group not listed, none marked: the first", {group(1, "a"), group(2, "b")}, {device("BG5ABC", 7, 9)}, 1},
        {"the SSID decides between two devices",
         {group(1, "a"), group(2, "b")},
         {device("BG5ABC", 3, 1), device("BG5ABC", 7, 2)},
         2},
        {"no own device: the default", {group(1, "a"), group(2, "b", true)}, {device("BG5XYZ", 7, 1)}, 2},
        {"no groups at all", {}, {device("BG5ABC", 7, 1)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.reset();
        voice->clearCalls();
        platform->groups = c.groups;
        platform->devices = c.devices;
        start();
        fillForm();
        ASSERT_TRUE(run(vm->login()));
        EXPECT_EQ(vm->currentGroup() ? std::optional<int64_t>(vm->currentGroup()->id) : std::nullopt, c.expected);
        ASSERT_EQ(voice->calls().connects.size(), 1u);
        // Having no group is not an obstacle to connecting: the link is opened with group 0.
        EXPECT_EQ(voice->calls().connects[0].groupId, c.expected.value_or(0));
    }
}

// A failed device read must not be taken for "no device", or a network fault would move the user
// from group 3 to the default, group 2.
TEST_F(ViewModelLogin, AFailedDeviceReadKeepsTheCurrentGroup) {
    loggedIn();
    ASSERT_EQ(vm->currentGroup()->id, 3);
    platform->devicesError = PttApiError::networkError();
    ASSERT_TRUE(run(vm->syncCurrentDeviceGroup()));
    EXPECT_EQ(vm->currentGroup()->id, 3);
    EXPECT_FALSE(vm->showTokenExpiredAlert());

    // An expired login differs from a network fault in that it raises the alert; the group stays
    // in both cases.
    platform->devicesError = PttApiError::tokenExpired();
    ASSERT_TRUE(run(vm->syncCurrentDeviceGroup()));
    EXPECT_EQ(vm->currentGroup()->id, 3);
    EXPECT_TRUE(vm->showTokenExpiredAlert());

    // Without a current group the default is taken even then.
    vm.reset();
    voice->clearCalls();
    platform->devicesError = PttApiError::networkError();
    start();
    fillForm();
    ASSERT_TRUE(run(vm->login()));
    // The fake's device is still in group 3, so a 2 here can only come from the default mark.
    EXPECT_EQ(vm->currentGroup()->id, 2);
}

TEST_F(ViewModelLogin, FailedLogins) {
    struct Case {
        const char* what;
        // Chooses the step that fails: the reading of the user record when true, the login call
        // itself when false.
        bool atUserInfo;
        PttApiError error;
        std::optional<QString> loginError;
        bool alert;
    };
    const std::vector<Case> cases = {
        {"wrong password", false, PttApiError::serverError("用户名或密码错误"), QStringLiteral("用户名或密码错误"),
         false},
        {"user record fails", true, PttApiError::networkError(), PttApiError::networkError().errorDescription(), false},
        {"expired login", true, PttApiError::tokenExpired(), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.reset();
        voice->clearCalls();
        // The fake outlives the view model, so both errors are cleared first; otherwise the second
        // case would still fail at the login step with the first case's error.
        platform->loginError.reset();
        platform->userInfoError.reset();
        (c.atUserInfo ? platform->userInfoError : platform->loginError) = c.error;
        start();
        fillForm();
        ASSERT_TRUE(run(vm->login()));
        EXPECT_EQ(vm->loginError(), c.loginError);
        EXPECT_EQ(vm->showTokenExpiredAlert(), c.alert);
        EXPECT_FALSE(vm->isLoggingIn());
        EXPECT_FALSE(vm->isLoggedIn());
        EXPECT_EQ(vm->callSign(), "");
        EXPECT_TRUE(voice->calls().connects.empty());
        // Just the expired login touches the voice service, to stop its keep-alive. The other
        // failures leave it alone, as nothing was connected yet.
        EXPECT_EQ(operations(),
                  c.alert ? std::vector<std::string>{"stopBackgroundKeepAlive"} : std::vector<std::string>{});
        EXPECT_EQ(platform->url, "http://127.0.0.1:8080");
    }

    // Dismissing the alert logs out.
    ASSERT_TRUE(run(vm->onTokenExpiredAlertDismissed()));
    EXPECT_FALSE(vm->showTokenExpiredAlert());
    EXPECT_TRUE(platform->calls.contains("logout"));
}

// Another account signed in on the same profile: the first one's turns and
// texts are that station's, not "我", and a block of it hides them; signed
// in again, they are its own again.
TEST_F(ViewModelLogin, OwnHistoryIsTheSignedInAccounts) {
    start();
    fillForm();
    ASSERT_TRUE(run(vm->login()));
    ASSERT_EQ(vm->callSign(), "BG5ABC");
    settle();
    vm->sendText("CQ");
    // The record is handed over once and never changed afterwards. When isSelf later turns false
    // and then true again, that comes from comparing it with the signed-in account.
    voice->raiseCallEnded(CallRecord("BG5ABC", 7, 1000.0, 1003.0, true, Bytes(16, 0xD5), 0, AudioCodec::g711));
    settle();
    // The login chose group 3. With no group set, both the call and the text appear in the lists,
    // so this is repeated after each login before the lists are read.
    vm->history()->setCurrentGroupId(std::nullopt);
    const auto own = [&] {
        // Calls go in first, then texts, so the expected pair stands for one call and one text. A
        // missing entry would shorten the vector and fail the comparison too.
        std::vector<bool> out;
        for (const QVariant& v : vm->history()->currentGroupCallHistoryList()) out.push_back(v.toMap()["isSelf"].toBool());
        for (const QVariant& v : vm->history()->currentGroupTextMessageList()) out.push_back(v.toMap()["isSelf"].toBool());
        return out;
    };
    ASSERT_EQ(own(), (std::vector<bool>{true, true}));

    QSignalSpy told(vm->history(), &HistoryModel::textMessagesChanged);
    ASSERT_TRUE(run(vm->logout()));
    platform->user.callsign = QStringLiteral("BG6XYZ");
    fillForm();
    ASSERT_TRUE(run(vm->login()));
    ASSERT_EQ(vm->callSign(), "BG6XYZ");
    EXPECT_GE(told.count(), 1) << "the lists are read again";
    vm->history()->setCurrentGroupId(std::nullopt);
    EXPECT_EQ(own(), (std::vector<bool>{false, false}));
    vm->history()->blockUser("BG5ABC");
    EXPECT_TRUE(vm->history()->currentGroupCallHistory().empty());
    EXPECT_TRUE(vm->history()->currentGroupTextMessages().empty());
    // Lifted before the first account returns, so that the last check does not depend on how a
    // block treats one's own entries.
    vm->history()->unblockUser("BG5ABC");

    ASSERT_TRUE(run(vm->logout()));
    platform->user.callsign = QStringLiteral("BG5ABC");
    fillForm();
    ASSERT_TRUE(run(vm->login()));
    vm->history()->setCurrentGroupId(std::nullopt);
    EXPECT_EQ(own(), (std::vector<bool>{true, true}));
}

TEST_F(ViewModelLogin, ConnectTriesThreeTimesAndGivesUp) {
    voice->connectError = "Connection refused";
    start();
    fillForm();
    bool done = false;
    // The login is started without run(), because it cannot end until the test moves the clock
    // past the pauses between attempts.
    auto login = [](PTTViewModel& m, bool& flag) -> QCoro::Task<void> {
        co_await m.login();
        flag = true;
    }(*vm, done);
    // Waiting for the connect alone is not enough: the pause's timer must be running as well, or
    // the clock would be advanced before there is anything to fire.
    ASSERT_TRUE(pumpUntil([&] { return voice->calls().connects.size() == 1 && clock->activeTimers() > 0; }));
    EXPECT_TRUE(vm->isConnecting());
    // Pins the pause at exactly 1500 ms: nothing happens at 1499, and one more millisecond brings
    // the second attempt. The attempts thus fall at 0, 1500 and 3000 ms.
    clock->advance(1499ms);
    settle();
    EXPECT_EQ(voice->calls().connects.size(), 1u);
    clock->advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return voice->calls().connects.size() == 2 && clock->activeTimers() > 0; }));
    clock->advance(1500ms);
    // The login ends without a further advance, so no pause follows the third failure.
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(voice->calls().connects.size(), 3u);
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("连接失败，请检查网络"));
    EXPECT_FALSE(vm->isConnecting());
    EXPECT_FALSE(vm->isConnected());
    EXPECT_TRUE(vm->isLoggedIn());

    // A later try that works; then a connect while connected changes nothing.
    voice->connectError.reset();
    ASSERT_TRUE(run(vm->connect()));
    EXPECT_TRUE(vm->isConnected());
    EXPECT_FALSE(vm->errorMessage());
    voice->clearCalls();
    ASSERT_TRUE(run(vm->connect()));
    EXPECT_TRUE(voice->calls().connects.empty());
}

TEST_F(ViewModelLogin, ConnectNeedsALoginAndACallSign) {
    start();
    ASSERT_TRUE(run(vm->connect()));
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("请先登录"));
    platform->user.callsign.clear();
    fillForm();
    ASSERT_TRUE(run(vm->login()));
    // The login itself goes through with an empty call sign; it is the connect after it that
    // stops, before the voice service is called.
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("请先设置呼号"));
    EXPECT_TRUE(voice->calls().connects.empty());
}

TEST_F(ViewModelLogin, LogoutForgetsTheSession) {
    for (bool remember : {true, false}) {
        SCOPED_TRACE(remember);
        vm.reset();
        voice->clearCalls();
        // These fakes keep their records from the first round, and an old "end" would satisfy the
        // check below for the second.
        liveActivity->calls.clear();
        loggedIn();
        vm->setRememberMe(remember);
        vm->setCurrentGroupDetail(GroupDetail{3, {}});
        // Drops the login's own connect, so that the operations compared below are those of the
        // logout.
        voice->clearCalls();

        bool done = false;
        // A QCoro task runs at once up to its first suspension. The line after it therefore sees
        // the logout half done, before the event loop has turned.
        auto logout = [](PTTViewModel& m, bool& flag) -> QCoro::Task<void> {
            co_await m.logout();
            flag = true;
        }(*vm, done);
        // The screens see the cleared state while still logged in.
        EXPECT_TRUE(vm->isLoggedIn());
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        settle();
        EXPECT_FALSE(vm->isLoggedIn());
        EXPECT_FALSE(vm->isConnected());
        // The link is taken down before the configuration it uses is cleared, and the keep-alive
        // is stopped before both.
        EXPECT_EQ(operations(), (std::vector<std::string>{"stopBackgroundKeepAlive", "disconnect", "clearUserConfig"}));
        EXPECT_TRUE(liveActivity->calls.contains("end"));
        EXPECT_TRUE(platform->calls.contains("logout"));
        EXPECT_EQ(vm->callSign(), "");
        EXPECT_EQ(vm->ssid(), 0);
        EXPECT_TRUE(vm->groups().isEmpty());
        EXPECT_FALSE(vm->currentGroup());
        EXPECT_FALSE(vm->currentGroupDetail());
        EXPECT_EQ(vm->username().isEmpty(), !remember);
        EXPECT_EQ(vm->password().isEmpty(), !remember);
        EXPECT_EQ(vm->userId(), 5);  // kept until the next login
        UserDefaults stored = defaults();
        for (const char* key : {"ptt_callsign", "ptt_current_group_id", "ptt_current_group_name"}) {
            EXPECT_FALSE(stored.contains(key)) << key;
        }
    }

    // Not connected: the voice service hears only of the keep-alive and the
    // configuration.
    voice->clearCalls();
    ASSERT_TRUE(run(vm->logout()));
    EXPECT_EQ(operations(), (std::vector<std::string>{"stopBackgroundKeepAlive", "clearUserConfig"}));
}

TEST_F(ViewModelLogin, ALogoutDuringAConnectLeavesNothingConnected) {
    // Between two attempts: no further attempt follows.
    voice->connectOutcomes = {"Connection refused"};
    start();
    fillForm();
    auto login = vm->login();
    ASSERT_TRUE(pumpUntil([&] { return voice->calls().connects.size() == 1 && clock->activeTimers() > 0; }));
    ASSERT_TRUE(run(vm->logout()));
    // More than three times the 1500 ms pause, so a retry that was still armed would have fired by
    // now.
    clock->advance(5000ms);
    settle();
    EXPECT_EQ(voice->calls().connects.size(), 1u);
    EXPECT_FALSE(voice->isLinked());
    EXPECT_FALSE(vm->isConnecting());

    // During an attempt: the link it opens goes down again, and the next
    // login connects with its own configuration.
    voice->clearCalls();
    voice->connectOutcomes.clear();
    // With no state reported, the view model cannot rely on a "connected" message to learn of the
    // link it has to close.
    voice->reportsStates = false;  // the link comes up without telling
    // Keeps the attempt open long enough for the logout to start in the middle of it.
    voice->connectLatency = 200ms;
    fillForm();  // the logout emptied the form
    bool firstDone = false;
    auto first = [](PTTViewModel& m, bool& flag) -> QCoro::Task<void> {
        co_await m.login();
        flag = true;
    }(*vm, firstDone);
    ASSERT_TRUE(pumpUntil([&] { return voice->calls().connects.size() == 1; }));
    auto out = vm->logout();
    // Both tasks have to finish: the login returns from its interrupted connect, and the logout
    // clears the logged-in state.
    ASSERT_TRUE(pumpUntil([&] { return firstDone && !vm->isLoggedIn(); }));
    settle();
    // Asks the fake for the link itself, since isConnected() below could be false merely because
    // nothing was reported.
    EXPECT_FALSE(voice->isLinked());
    EXPECT_FALSE(vm->isConnected());

    platform->user.callsign = QStringLiteral("BG6NEW");
    voice->reportsStates = true;
    fillForm();
    ASSERT_TRUE(run(vm->login()));
    EXPECT_TRUE(voice->isLinked());
    // The interrupted attempt is still in the list with the old call sign, so the last entry is
    // the one to check.
    EXPECT_EQ(voice->calls().connects.back().callSign, "BG6NEW");
}

TEST_F(ViewModelLogin, BackgroundAndForeground) {
    start();
    vm->onEnterBackground();
    EXPECT_FALSE(vm->hasVolumeLevelPipeline());
    voice->raiseLevel(0.7f);
    settle();
    // Gives a delayed volume update time to arrive, so the 0.0 shows that the level of 0.7 was
    // dropped and not just late.
    clock->advance(200ms);
    EXPECT_EQ(vm->volumeLevel(), 0.0f);
    vm->onEnterForeground();
    EXPECT_TRUE(vm->hasVolumeLevelPipeline());
    vm->onEnterForeground();  // a second one keeps the pipeline it has
    // The second return to the foreground still reaches the voice service, although the pipeline
    // is left as it is.
    EXPECT_EQ(operations(), (std::vector<std::string>{"enterBackground", "enterForeground", "enterForeground"}));
}

TEST_F(ViewModelLogin, LiveActivityRestartsOnlyWhileTheLinkIsUp) {
    loggedIn();
    liveActivity->calls.clear();
    liveActivity->terminate();
    // The records were cleared after the login, so this one start is the restart. The count must
    // still be 1 after the second terminate(), when the link is down.
    EXPECT_EQ(liveActivity->calls.filter("start").size(), 1);
    voice->raiseStateFromWorker(PTTServiceState::disconnected());
    settle();
    liveActivity->terminate();
    EXPECT_EQ(liveActivity->calls.filter("start").size(), 1);
}

TEST_F(ViewModelLogin, ALostLinkShowsOnTheCardUntilItComesBack) {
    loggedIn();
    liveActivity->calls.clear();
    voice->raiseStateFromWorker(PTTServiceState::disconnected());
    settle();
    ASSERT_FALSE(liveActivity->calls.isEmpty());
    EXPECT_EQ(liveActivity->calls.last(), "link lost");
    // One loss is shown once, however many state changes follow from it.
    EXPECT_EQ(liveActivity->calls.count("link lost"), 1);
    voice->raiseStateFromWorker(PTTServiceState::connected());
    settle();
    EXPECT_TRUE(liveActivity->calls.last().startsWith("listening ")) << liveActivity->calls.last().toStdString();
}

TEST_F(ViewModelLogin, DmrAndMdcIdChanges) {
    start();
    EXPECT_EQ(failureOf(vm->updateDmrId("4600002")), QStringLiteral("请先登录"));
    vm.reset();
    loggedIn();
    platform->devices = {device("BG5ABC", 7, 3)};
    platform->calls.clear();

    EXPECT_FALSE(failureOf(vm->updateDmrId("4600002")));
    EXPECT_EQ(vm->dmrid(), "4600002");
    ASSERT_EQ(platform->userUpdates.size(), 1u);
    EXPECT_EQ(platform->userUpdates[0].dmrid, QStringLiteral("4600002"));
    // The update carries the changed id alone; the other stays absent, so that it is not
    // overwritten with an empty value.
    EXPECT_FALSE(platform->userUpdates[0].mdcid);
    // The user is looked up and updated first, then read again, and the id is passed on to the
    // device last.
    EXPECT_EQ(platform->calls, (QStringList{"getCurrentUserAsPttUser 5", "updateUser", "getUserInfo",
                                            "getDevice BG5ABC 7", "updateDeviceDmrId 4600002"}));

    // A refused update changes nothing; a failed refresh keeps the new id.
    platform->updateUserAnswer = false;
    // A refusal is an answer of false, not an exception, so there is no failure text and the
    // unchanged id is the sole sign of it.
    EXPECT_FALSE(failureOf(vm->updateMdcId("77")));
    EXPECT_EQ(vm->mdcid(), "");
    platform->updateUserAnswer = true;
    platform->refreshError = PttApiError::networkError();
    platform->calls.clear();
    EXPECT_FALSE(failureOf(vm->updateMdcId("77")));
    EXPECT_EQ(vm->mdcid(), "77");
    // The refresh is the last call made. Its failure neither reaches the caller nor takes back the
    // "77" that the platform already accepted.
    EXPECT_EQ(platform->calls, (QStringList{"getCurrentUserAsPttUser 5", "updateUser", "getUserInfo"}));

    platform->userLookupError = PttApiError::serverError("用户不存在");
    EXPECT_EQ(failureOf(vm->updateDmrId("1")), QStringLiteral("用户不存在"));
    // The lookup comes before the update, so its failure reaches the caller with nothing changed
    // yet.
    EXPECT_EQ(vm->dmrid(), "4600002");
}

TEST_F(ViewModelLogin, APasswordChangeNeedsTheCurrentPassword) {
    start();
    EXPECT_EQ(failureOf(vm->changePassword("secret", "n3w")), QStringLiteral("请先登录"));
    vm.reset();
    // Makes the fake check passwords, and must match the one fillForm() types or the login below
    // would fail.
    platform->acceptedPassword = QStringLiteral("secret");
    loggedIn();
    vm->setRememberMe(true);
    platform->calls.clear();

    EXPECT_EQ(failureOf(vm->changePassword("wrong", "n3w")), QStringLiteral("用户名或密码错误"));
    // The current password is checked by logging in with it. After the refusal no changePassword
    // call follows.
    EXPECT_EQ(platform->calls, QStringList{"login 13800000000 wrong"});

    platform->calls.clear();
    EXPECT_FALSE(failureOf(vm->changePassword("secret", "n3w")));
    EXPECT_EQ(platform->calls, (QStringList{"login 13800000000 secret", "changePassword 5 n3w"}));
    EXPECT_EQ(vm->password(), "n3w");
    // The new password also replaces the remembered one, or the next start would offer a password
    // the platform no longer takes.
    EXPECT_EQ(secrets->items.value("ptt_password"), "n3w");
}

}  // namespace
