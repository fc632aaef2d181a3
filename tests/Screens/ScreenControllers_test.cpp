#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

#include "Screens/support/FakeScreenViewModel.h"
#include "Veltrano/App/AppStartup.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/LoginController.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/UpdateAlertController.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace ptt::screens;
using ptt::test::FakeScreenActions;
using ptt::test::FakeScreenViewModel;
using ptt::test::groupMap;
using ptt::test::groupOf;
using ptt::test::StandInGroups;
using ptt::test::serverMap;
using Calls = std::vector<std::string>;

namespace {

struct RootFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeScreenViewModel vm;
    StandInGroups groups;
    FakeScreenActions actions{vm, nullptr, &groups};
    AppSettings settings{dir.filePath("Veltrano.conf")};
    RootController root{actions, groups.groups, groups.dmrLink, settings};
};

}  // namespace

TEST_F(RootFixture, LogoutFromAnyTabReturnsToTheTalkTabAndClosesThePicker) {
    groups.groups.setCurrentGroup(groupOf(1, "g", 0));
    root.setSelectedTab(3);
    root.openRoomPicker();
    ASSERT_TRUE(root.showMainRoomPicker());
    root.loginStateChanged(false);
    EXPECT_EQ(root.selectedTab(), 0);
    EXPECT_FALSE(root.showMainRoomPicker());
    // A change to logged in leaves the tab alone.
    root.setSelectedTab(2);
    root.loginStateChanged(true);
    EXPECT_EQ(root.selectedTab(), 2);
}

TEST_F(RootFixture, EveryChangeToTheGroupsTabLoadsTheGroups) {
    root.setSelectedTab(1);
    root.setSelectedTab(1);  // same value: no change, no reload
    root.setSelectedTab(2);
    root.setSelectedTab(1);
    root.setSelectedTab(0);
    EXPECT_EQ(actions.count("loadGroups"), 2u);
}

TEST_F(RootFixture, ExpiredLoginAlertClearsItsFlagBeforeLoggingOut) {
    vm.set_showTokenExpiredAlert(true);
    vm.set_isLoggedIn(true);
    root.confirmTokenExpired();
    EXPECT_EQ(actions.calls, (Calls{"clearAlert", "logout(alert=down)"}));
    EXPECT_FALSE(vm.isLoggedIn);
}

TEST_F(RootFixture, JoinFailureClosesThePickerWithoutRefresh) {
    groups.groups.setCurrentGroup(groupOf(1, "g", 0));
    root.openRoomPicker();
    actions.joinFails = true;
    root.selectGroup(groupMap(2, "other", 0));
    EXPECT_EQ(actions.calls, (Calls{"joinGroup(2)"}));
    EXPECT_FALSE(root.showMainRoomPicker());
}

TEST_F(RootFixture, JoinSuccessRefreshesDetailBeforeClosingAndKeepsTheTab) {
    groups.groups.setCurrentGroup(groupOf(1, "g", 0));
    root.setSelectedTab(2);
    root.openRoomPicker();
    bool openAtRefresh = false;
    QObject::connect(&root, &RootController::roomSelectionFinished, [&](bool joined) { openAtRefresh = joined; });
    root.selectGroup(groupMap(2, "other", 0));
    EXPECT_EQ(actions.calls, (Calls{"joinGroup(2)", "refreshGroupDetail"}));
    EXPECT_TRUE(openAtRefresh);
    EXPECT_FALSE(root.showMainRoomPicker());
    EXPECT_EQ(root.selectedTab(), 2);
}

TEST_F(RootFixture, DmrRowJoinsClosesAndSelectsTheTalkTab) {
    groups.groups.setCurrentGroup(groupOf(1, "g", 0));
    root.setSelectedTab(3);
    root.openRoomPicker();
    root.selectKZVDMR();
    EXPECT_EQ(actions.calls, (Calls{"joinKZVDMR"}));
    EXPECT_FALSE(root.showMainRoomPicker());
    EXPECT_EQ(root.selectedTab(), 0);
    EXPECT_TRUE(root.isInKZVDMRFullscreen());
    EXPECT_TRUE(root.isKZVDMRMode());
    EXPECT_EQ(root.columnOpacity(), 0.0);
}

TEST_F(RootFixture, ExitsLandOnTheGroupsTabAndOnlyTheDmrExitLeavesTheRoom) {
    groups.groups.setCurrentGroup(groupOf(1, "g", 0));
    groups.dmrLink.joinKZVDMR();
    root.exitFullScreen();
    EXPECT_EQ(actions.calls, (Calls{"leaveKZVDMR", "loadGroups"}));
    EXPECT_EQ(root.selectedTab(), 1);

    actions.calls.clear();
    groups.groups.setCurrentGroup(groupOf(7, "会议", 7));
    root.setSelectedTab(0);
    ASSERT_TRUE(root.isInConferenceFullscreen());
    root.exitFullScreen();
    EXPECT_EQ(actions.calls, (Calls{"loadGroups"}));
    // Still a conference group: the talk tab shows the conference again.
    root.setSelectedTab(0);
    EXPECT_TRUE(root.isInConferenceFullscreen());

    // The radio panel's exit keeps the style, so it comes back.
    groups.groups.setCurrentGroup(groupOf(1, "g", 0));
    settings.setVoiceUIStyle("yaesu");
    EXPECT_TRUE(root.isInYaesuFullscreen());
    root.exitFullScreen();
    EXPECT_EQ(root.selectedTab(), 1);
    root.enterConferenceMode();
    EXPECT_TRUE(root.isInYaesuFullscreen());
}

TEST_F(RootFixture, PickerOpensOnlyWithACurrentGroup) {
    root.openRoomPicker();
    EXPECT_FALSE(root.showMainRoomPicker());
    EXPECT_EQ(root.groupAccentColor(), groupTypeAccentColor(-1));
}

TEST_F(RootFixture, SceneChangesReachTheViewModelOnChangesOnly) {
    root.windowVisibilityChanged(QWindow::Windowed);   // first phase: nothing
    root.windowVisibilityChanged(QWindow::Maximized);  // still active
    root.windowVisibilityChanged(QWindow::Minimized);
    root.windowVisibilityChanged(QWindow::Hidden);     // still background
    root.windowVisibilityChanged(QWindow::FullScreen);
    root.scenePhaseChanged("inactive");
    EXPECT_EQ(actions.calls, (Calls{"onEnterBackground", "onEnterForeground"}));
}

namespace {

struct LoginFixture : ::testing::Test {
    QTemporaryDir dir;
    QString file = dir.filePath("Veltrano.conf");
    FakeScreenViewModel vm;
    ptt::test::StandInServers servers;
    FakeScreenActions actions{vm, &servers.model};
    AppSettings settings{file};
    LoginController login{actions, settings, servers.model};
};

}  // namespace

TEST_F(LoginFixture, ConsentGatesTheButtonAndIsStoredAtEachToggle) {
    EXPECT_FALSE(login.agreedToTerms());
    EXPECT_FALSE(login.loginEnabled());
    login.login();
    EXPECT_EQ(actions.count("login"), 0u);

    login.toggleAgreement();
    settings.sync();
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("ptt_agreed_to_terms").toString(), "true");
    EXPECT_TRUE(login.loginEnabled());
    login.login();
    EXPECT_EQ(actions.count("login"), 1u);

    login.setLoggingIn(true);
    EXPECT_FALSE(login.loginEnabled());
    login.login();
    EXPECT_EQ(actions.count("login"), 1u);
    login.setLoggingIn(false);

    login.toggleAgreement();
    settings.sync();
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("ptt_agreed_to_terms").toString(), "false");

    // Read again each time the screen appears (another screen may have written it).
    AppSettings other(file);
    other.setAgreedToTerms(true);
    login.appeared();
    EXPECT_TRUE(login.agreedToTerms());
    EXPECT_EQ(actions.count("fetchPlatformServers"), 1u);
}

TEST_F(LoginFixture, ServerRowAndPickerCallbacksFollowTheServersModel) {
    EXPECT_EQ(login.serverRowTitle(), "选择服务器");
    QSignalSpy outputs(&login, &LoginController::outputsChanged);
    servers.platform->holdPlatformList = true;
    auto fetch = servers.model.fetchPlatformServers();
    EXPECT_FALSE(outputs.isEmpty());
    EXPECT_EQ(login.serverRowTitle(), "加载服务器列表...");
    EXPECT_EQ(login.serverStatusColor(), serverStatusColor(ServerStatus::loading));
    login.openServerPicker();
    login.pickerSelect(serverMap("东京", "tokyo.example", "60050", 3, 9));
    EXPECT_FALSE(login.showServerPicker());
    EXPECT_EQ(login.serverRowTitle(), "东京");
    EXPECT_EQ(login.serverRowDetail(), "3/9 在线");
    // A deleted custom server is no longer selected: the row waits for the list again.
    servers.model.addCustomServer("家里", "192.168.1.20", "60050");
    login.pickerSelect(serverMap("家里", "192.168.1.20", "60050", 0, 0, true));
    EXPECT_EQ(login.serverRowTitle(), "家里");
    servers.model.deleteCustomServer(servers.model.customServers().front());
    EXPECT_EQ(login.serverRowTitle(), "加载服务器列表...");
    servers.platform->holdPlatformList = false;
    ASSERT_TRUE(ptt::test::waitUntil([&] { return !servers.model.isLoadingPlatformServers(); }));
    EXPECT_EQ(login.serverRowTitle(), "选择服务器");
}

TEST_F(LoginFixture, EyeKeepsThePasswordAndSwapsTheSymbol) {
    EXPECT_EQ(login.passwordEyeSymbol(), "eye.slash");
    login.toggleObscurePassword();
    EXPECT_FALSE(login.obscurePassword());
    EXPECT_EQ(login.passwordEyeSymbol(), "eye");
    login.toggleRememberMe(false);
    EXPECT_TRUE(vm.rememberMe);
}

TEST_F(LoginFixture, AddFormRefusesInvalidInputAndReportsARefusedAdd) {
    AddCustomServerForm form;
    form.setLogin(&login);
    int dismissed = 0;
    QObject::connect(&form, &AddCustomServerForm::dismissed, [&] { ++dismissed; });
    EXPECT_EQ(form.serverPort(), "60050");
    EXPECT_FALSE(form.canAdd());
    form.submit();
    EXPECT_EQ(form.errorMessage(), "请输入服务器地址");
    EXPECT_TRUE(actions.calls.empty());

    form.setServerHost(" kzv.example.org ");
    form.setServerPort("+80");
    // The message stays until the next add.
    EXPECT_EQ(form.errorMessage(), "请输入服务器地址");
    actions.addResult = false;
    form.submit();
    EXPECT_EQ(form.errorMessage(), "添加失败，服务器可能已存在");
    EXPECT_EQ(dismissed, 0);
    // The fields go as typed, untrimmed.
    EXPECT_EQ(actions.calls.back(), "addCustomServer(, kzv.example.org ,+80)");

    actions.addResult = true;
    form.submit();
    EXPECT_EQ(dismissed, 1);
}

TEST(ServerPickerModelTest, SortsOnAppearanceOrAsksForARefresh) {
    ServerPickerModel model;
    int refreshes = 0;
    QObject::connect(&model, &ServerPickerModel::refreshRequested, [&] { ++refreshes; });
    model.appeared();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(model.sortedServers().isEmpty());
    model.setProperty("isLoading", true);
    EXPECT_TRUE(model.showLoadingSection());
    model.setProperty("customServers", QVariantList{serverMap("c", "c", "1", 0, 0, true)});
    EXPECT_FALSE(model.showLoadingSection());

    // The list arriving while the picker is shown is sorted at once.
    model.setServers({serverMap("A", "a", "1", 1, 1), serverMap("B", "b", "1", 4, 4)});
    ASSERT_EQ(model.sortedServers().size(), 2);
    EXPECT_EQ(model.sortedServers()[0].toMap().value("name"), "B");
    model.setServers({});
    EXPECT_TRUE(model.sortedServers().isEmpty());
}

TEST(UpdateAlertTest, ShownOnlyWithBothFlagsAndTheCopiedNoteLastsFromTheFirstCopy) {
    UpdateAlertController alert;
    std::vector<std::function<void()>> due;  // scheduled resets, run by hand
    alert.setScheduler([&](std::chrono::milliseconds delay, std::function<void()> action) {
        EXPECT_EQ(delay, UpdateAlertController::kCopiedNoteTime);
        due.push_back(std::move(action));
    });
    for (const auto& [show, has, shown] : {std::tuple{false, false, false}, std::tuple{true, false, false},
                                           std::tuple{false, true, false}, std::tuple{true, true, true}}) {
        alert.setShowUpdateAlert(show);
        alert.setHasUpdate(has);
        EXPECT_EQ(alert.shown(), shown) << show << has;
    }
    EXPECT_EQ(alert.versionText("1.2"), "v1.2");
    EXPECT_EQ(alert.versionText("v1.2"), "vv1.2");

    alert.copyURL("https://example.org/download/");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://example.org/download/");
    EXPECT_TRUE(alert.copied());
    alert.copyURL("https://example.org/download/");  // a second copy does not extend the note
    due[0]();
    EXPECT_FALSE(alert.copied());
    due[1]();
    EXPECT_FALSE(alert.copied());

    // Closed within the note's time: the next showing starts without it and
    // the pending reset leaves it alone.
    alert.copyURL("https://example.org/download/");
    alert.setShowUpdateAlert(false);
    alert.setShowUpdateAlert(true);
    EXPECT_FALSE(alert.copied());
    alert.copyURL("https://example.org/download/");
    due[2]();
    EXPECT_TRUE(alert.copied());
    due[3]();
    EXPECT_FALSE(alert.copied());
}

// The offer as a peer's version document may make it: the alert holds only
// what it can lay out.
TEST(UpdateAlertTest, AHugeOfferIsCutWhereTheAlertLaysItOut) {
    QObject offer;
    offer.setProperty("showUpdateAlert", true);
    offer.setProperty("hasUpdate", true);
    offer.setProperty("newVersion", QString(100'000, QLatin1Char('9')));
    QString notes;
    for (int i = 0; i < 5000; ++i) notes += QStringLiteral("修复\n");
    offer.setProperty("releaseNotes", notes);
    offer.setProperty("downloadURL", QStringLiteral("https://example.org/") + QString(10'000, QLatin1Char('x')));
    UpdateAlertController alert;
    alert.setOffer(&offer);
    EXPECT_TRUE(alert.shown());
    EXPECT_LE(alert.newVersion().size(), UpdateAlertController::kMaxVersionChars + 1);
    EXPECT_LE(alert.releaseNotes().size(), UpdateAlertController::kMaxNotesChars + 1);
    EXPECT_LE(alert.releaseNotes().count(QLatin1Char('\n')), UpdateAlertController::kMaxNotesLines - 1);
    EXPECT_LE(alert.downloadURL().size(), UpdateAlertController::kMaxAddressChars + 1);
    EXPECT_TRUE(alert.newVersion().startsWith(QStringLiteral("9999")));
}

// The version and the notes beside the alert's own words: a right-to-left
// version is a run after the "v", a cut one has its "…" after the run, and
// a left-to-right offer shows as it is.
TEST(UpdateAlertTest, TheSitesWordsCannotMoveTheAlertsOwn) {
    const QString FSI(QChar(0x2068)), PDI(QChar(0x2069)), ell(QChar(0x2026));
    const QString hebrew = QStringLiteral("\u05d2\u05e8\u05e1\u05d4");
    struct Case {
        const char* name;
        QString version, notes;
        QString shownVersion, shownNotes;
    };
    const Case cases[] = {
        {"left to right", "2.1", "修复若干问题", "v2.1", "修复若干问题"},
        {"a right-to-left version", hebrew + " 2.1", hebrew, "v" + FSI + hebrew + " 2.1" + PDI, hebrew},
        {"a cut right-to-left version", hebrew + QString(60, '9'), "",
         "v" + FSI + hebrew + QString(UpdateAlertController::kMaxVersionChars - hebrew.size(), '9') + PDI + ell, ""},
        {"cut right-to-left notes", "2.1", QString(700, QChar(0x05d0)), "v2.1",
         FSI + QString(UpdateAlertController::kMaxNotesChars, QChar(0x05d0)) + PDI + ell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject offer;
        offer.setProperty("showUpdateAlert", true);
        offer.setProperty("hasUpdate", true);
        offer.setProperty("newVersion", c.version);
        offer.setProperty("releaseNotes", c.notes);
        offer.setProperty("downloadURL", QStringLiteral("https://example.org/"));
        UpdateAlertController alert;
        alert.setOffer(&offer);
        EXPECT_EQ(alert.versionText(alert.newVersion()), c.shownVersion);
        EXPECT_EQ(alert.releaseNotes(), c.shownNotes);
    }
}

TEST(AppStartupTest, OrderOfStartUpAndNoLogin) {
    std::vector<std::string> ran;
    ptt::AppStartup startup({
        .queueActivityCleanup = [&] { ran.emplace_back("cleanup"); },
        .createViewModel = [&] { ran.emplace_back("vm"); },
        .showRootView = [&] { ran.emplace_back("root"); },
        .startCrashMonitoring = [&] { ran.emplace_back("crash"); },
        .installTerminationHook = [&] { ran.emplace_back("terminate"); },
        .checkForUpdate = [&] { ran.emplace_back("update"); },
    });
    startup.launch();
    EXPECT_EQ(ran, (Calls{"cleanup", "vm", "root"}));
    startup.rootContentShown();
    startup.rootContentShown();  // once per window
    EXPECT_EQ(ran, (Calls{"cleanup", "vm", "root", "crash", "terminate", "update"}));
    EXPECT_EQ(startup.trace(), (Calls{"queueActivityCleanup", "createViewModel", "showRootView",
                                      "startCrashMonitoring", "installTerminationHook", "checkForUpdate"}));
}
