#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Info/SiteStub.h"
#include "Screens/support/FakeScreenViewModel.h"
#include "Veltrano/Info/InfoTexts.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/LoginController.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Session/PTTViewModel.h"

using namespace ptt::screens;
using ptt::test::FakeScreenActions;
using ptt::test::FakeScreenViewModel;
using ptt::test::groupMap;
using ptt::test::groupOf;
using ptt::test::StandInGroups;
using ptt::test::serverOf;
using ptt::test::StandInServers;

namespace {

QObject* find(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (QObject* child : from->children()) {
        if (QObject* hit = find(child, name)) return hit;
    }
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* hit = find(child, name)) return hit;
        }
    }
    return nullptr;
}

// The root view over a stand-in view model, in an offscreen window.
struct ScreensQuick : ::testing::Test {
    QTemporaryDir dir;
    FakeScreenViewModel vm;
    StandInServers servers;
    StandInGroups groups;
    ptt::test::FakeUpdateService updates;
    FakeScreenActions actions{vm, &servers.model, &groups};
    AppSettings settings{dir.filePath("Veltrano.conf")};
    ScreenContext context{&vm, servers.model, groups.groups, groups.dmrLink, actions, settings};
    QQuickView view;

    void SetUp() override {
        vm.set_callSign("BG7ABC");
        vm.set_ssid(106);
        groups.setTalkgroup(46001);
        context.setUpdateService(&updates);
        context.install(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 844);
    settle();
        view.setInitialProperties(context.initialProperties());
        view.setSource(ScreenContext::rootViewUrl());
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.show();
        settle();
    }

    void settle() {
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    }
    QObject* item(const QString& name) { return find(view.rootObject(), name); }
    bool showing(const QString& name) {
        auto* object = item(name);
        return object && object->property("visible").toBool();
    }
    void click(const QString& name) {
        auto* target = qobject_cast<QQuickItem*>(item(name));
        ASSERT_NE(target, nullptr) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    void logIn() {
        vm.set_isLoggedIn(true);
        settle();
    }
    void shoot(const QString& name, QSize size = QSize(390, 844)) {
        view.resize(size);
        settle();
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        const QString file = QStringLiteral(SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
        EXPECT_TRUE(saveWindowImage(view, file)) << file.toStdString();
    }
};

}  // namespace

// A test run alone finds no screenshot folder made by an earlier one.
TEST_F(ScreensQuick, APictureGoesIntoAFolderNotMadeYet) {
    const QString file = dir.filePath(QStringLiteral("pictures/of/this/run/main.png"));
    EXPECT_TRUE(saveWindowImage(view, file));
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(ScreensQuick, LogoutFromAnotherTabShowsLoginAndTheNextLoginLandsOnTalk) {
    EXPECT_TRUE(item("loginView"));
    EXPECT_FALSE(item("mainContent"));
    logIn();
    ASSERT_TRUE(item("mainContent"));
    click("tab3");
    EXPECT_EQ(context.root().selectedTab(), 3);
    vm.set_isLoggedIn(false);
    settle();
    EXPECT_TRUE(item("loginView"));
    logIn();
    EXPECT_EQ(context.root().selectedTab(), 0);
}

TEST_F(ScreensQuick, EachChangeToTheGroupsTabLoadsGroups) {
    logIn();
    click("tab1");
    click("tab1");
    click("tab2");
    click("tab1");
    EXPECT_EQ(actions.count("loadGroups"), 2u);
}

TEST_F(ScreensQuick, ExpiredAlertClearsItsFlagBeforeLogout) {
    logIn();
    vm.set_showTokenExpiredAlert(true);
    settle();
    ASSERT_TRUE(showing("tokenExpiredAlert"));
    click("tokenExpiredConfirm");
    const auto at = [&](const char* call) { return std::find(actions.calls.begin(), actions.calls.end(), call); };
    ASSERT_NE(at("clearAlert"), actions.calls.end());
    ASSERT_NE(at("logout(alert=down)"), actions.calls.end());
    EXPECT_LT(at("clearAlert"), at("logout(alert=down)"));
    EXPECT_TRUE(item("loginView"));
    EXPECT_FALSE(showing("tokenExpiredAlert"));
}

TEST_F(ScreensQuick, RoomPickerJoinFailureClosesWithoutRefresh) {
    groups.show({groupOf(1, "本地群组", 0), groupOf(2, "应急频道", 4)});
    groups.groups.setCurrentGroup(groupOf(1, "本地群组", 0));
    logIn();
    click("groupButton");
    ASSERT_TRUE(showing("roomPicker"));
    shoot("main-room-picker");
    actions.joinFails = true;
    click("roomRow_2");
    EXPECT_EQ(actions.count("joinGroup(2)"), 1u);
    EXPECT_EQ(actions.count("refreshGroupDetail"), 0u);
    EXPECT_FALSE(showing("roomPicker"));
    EXPECT_EQ(item("headerGroupName")->property("text").toString(), "本地群组");
}

TEST_F(ScreensQuick, RoomPickerOrdersRowsShowsTheDmrLinkAndIgnoresTheCurrentRoom) {
    groups.show({groupOf(30, "三十号房", 0), groupOf(10, "本地群组", 0), groupOf(20, "会议室", 7)});
    groups.groups.setCurrentGroup(groupOf(10, "本地群组", 0));
    logIn();
    click("groupButton");
    ASSERT_TRUE(showing("roomPicker"));
    // Rows top to bottom: 10, the DMR bridge, 20, 30.
    const auto top = [&](const char* name) {
        auto* row = qobject_cast<QQuickItem*>(item(QString::fromUtf8(name)));
        return row ? row->mapToScene({0, 0}).y() : -1.0;
    };
    EXPECT_LT(top("roomRow_10"), top("roomRowDmr"));
    EXPECT_LT(top("roomRowDmr"), top("roomRow_20"));
    EXPECT_LT(top("roomRow_20"), top("roomRow_30"));
    EXPECT_TRUE(showing("roomCheck_10"));
    EXPECT_FALSE(item("roomRow_10")->property("enabled").toBool());
    // The current row is dimmed; the rows are one block whose outer corners
    // alone are round: the first row's bottom corners and the last row's top
    // corners are filled, its own outer corner is not.
    QTest::qWait(300);  // the sheet has come up
    EXPECT_LT(item("roomRow_10")->property("contentItem").value<QQuickItem*>()->opacity(), 0.75);
    EXPECT_DOUBLE_EQ(item("roomRow_20")->property("contentItem").value<QQuickItem*>()->opacity(), 1.0);
    {
        const QImage image = view.grabWindow();
        const auto pixel = [&](const char* name, bool right, bool bottom) {
            auto* row = qobject_cast<QQuickItem*>(item(QString::fromUtf8(name)));
            const QPointF p = row->mapToScene(QPointF(right ? row->width() - 1.5 : 1.5, bottom ? row->height() - 1.5 : 1.5));
            const qreal dpr = image.devicePixelRatio();
            return image.pixelColor(int(p.x() * dpr), int(p.y() * dpr));
        };
        const QColor white(Qt::white);
        EXPECT_NE(pixel("roomRow_10", false, false), white) << "the block's top corner is round";
        EXPECT_EQ(pixel("roomRow_10", false, true), white) << "no notch where the first row joins the next";
        EXPECT_EQ(pixel("roomRow_10", true, true), white);
        EXPECT_EQ(pixel("roomRow_30", false, false), white) << "no notch where the last row joins the one above";
        EXPECT_NE(pixel("roomRow_30", true, true), white) << "the block's bottom corner is round";
    }

    using Link = ptt::DmrBridgeStatus::LinkState;
    struct State {
        Link link;
        const char* state;
        const char* text;
    };
    for (const State& st :
         {State{Link::disconnected, "disconnected", "未连接"}, State{Link::connecting, "connecting", "连接中"},
          State{Link::connected, "connected", "已连接"}, State{Link::active, "active", "TG46001"},
          State{Link::error, "error", "错误"}}) {
        groups.reportDmr(st.link);
        settle();
        EXPECT_EQ(item("dmrStatusText")->property("text").toString(), QString::fromUtf8(st.text));
        shoot(QStringLiteral("room-picker-dmr-%1").arg(QString::fromUtf8(st.state)));
        shoot(QStringLiteral("room-picker-dmr-%1-desktop").arg(QString::fromUtf8(st.state)), QSize(1280, 800));
        view.resize(390, 844);
        settle();
    }
    // The current room's row takes no pick, even when called.
    context.root().selectGroup(groupMap(10, "本地群组", 0));
    settle();
    EXPECT_EQ(actions.count("joinGroup(10)"), 0u);
    click("roomRow_20");
    EXPECT_EQ(actions.count("joinGroup(20)"), 1u);
    EXPECT_EQ(actions.count("refreshGroupDetail"), 1u);
    EXPECT_FALSE(showing("roomPicker"));
}

TEST_F(ScreensQuick, DmrRowJoinsClosesAndSelectsTalkWithTheDmrRoom) {
    groups.show({groupOf(1, "本地群组", 0)});
    groups.groups.setCurrentGroup(groupOf(1, "本地群组", 0));
    logIn();
    click("tab2");
    click("groupButton");
    click("roomRowDmr");
    EXPECT_EQ(actions.count("joinKZVDMR"), 1u);
    EXPECT_FALSE(showing("roomPicker"));
    EXPECT_EQ(context.root().selectedTab(), 0);
    QTest::qWait(300);  // the cross-fade
    EXPECT_TRUE(showing("fullScreen_kzvdmr"));
    shoot("main-dmr-room");
    // The invisible column takes no clicks: a click where the tab bar was
    // does not change the tab.
    click("tab3");
    EXPECT_EQ(context.root().selectedTab(), 0);
}

TEST_F(ScreensQuick, ATapRightAfterLeavingAFullScreenRoomReachesTheTabs) {
    groups.show({groupOf(1, "本地群组", 0)});
    groups.groups.setCurrentGroup(groupOf(1, "本地群组", 0));
    logIn();
    click("groupButton");
    click("roomRowDmr");
    QTest::qWait(300);  // the cross-fade in
    ASSERT_TRUE(showing("fullScreen_kzvdmr"));
    context.root().exitFullScreen();
    QTest::qWait(20);
    // Still fading out: the leaving layer is drawn but takes no clicks.
    ASSERT_TRUE(showing("fullScreen_kzvdmr"));
    click("tab3");
    EXPECT_EQ(context.root().selectedTab(), 3);
}

TEST_F(ScreensQuick, PopupsCloseWhenTheGateSwapsToLogin) {
    groups.groups.setCurrentGroup(groupOf(1, "本地群组", 0));
    logIn();
    click("groupButton");
    ASSERT_TRUE(showing("roomPicker"));
    vm.set_isLoggedIn(false);
    settle();
    EXPECT_FALSE(item("roomPicker"));
    EXPECT_FALSE(context.root().showMainRoomPicker());
}

// While the keyring's unlock window that the app opened is up (it takes the
// keyboard, and the app cannot close it), the login screen says so, above
// the fields; the sentence goes with the window.
TEST_F(ScreensQuick, TheLoginScreenSaysWhileTheKeyringsWindowIsOpen) {
    EXPECT_FALSE(showing("keyringWindowNote"));
    vm.set_username("BG7ABC");
    vm.set_keyringWindowNote(ptt::PTTViewModel::keyringWindowText);
    settle();
    ASSERT_TRUE(showing("keyringWindowNote"));
    EXPECT_EQ(item("keyringWindowNoteText")->property("text").toString(), ptt::PTTViewModel::keyringWindowText);
    // Above the fields, on screen without scrolling at phone size.
    auto* note = qobject_cast<QQuickItem*>(item("keyringWindowNote"));
    auto* field = qobject_cast<QQuickItem*>(item("usernameField"));
    ASSERT_TRUE(note && field);
    EXPECT_LT(note->mapToScene(QPointF(0, note->height())).y(), field->mapToScene(QPointF(0, 0)).y());
    EXPECT_LE(note->mapToScene(QPointF(0, note->height())).y(), 844);
    shoot("login-keyring-window");
    shoot("login-keyring-window-desktop", QSize(1280, 800));
    view.resize(390, 844);
    vm.set_keyringWindowNote(QString());
    settle();
    EXPECT_FALSE(showing("keyringWindowNote"));
}

// While texts or call records cannot be saved, the shell says so on every
// tab, within the window's width, the sentence whole; its close control
// dismisses it, and it goes when the view model's sentence goes.
TEST_F(ScreensQuick, TheShellSaysOnEveryTabWhileTextsCannotBeSaved) {
    logIn();
    EXPECT_FALSE(showing("storageNotice"));
    const QString sentence =
        QStringLiteral("磁盘空间已满，文本消息暂时无法保存（仍在列表中）；腾出空间后会自动补存，此提示随之消失。");
    vm.set_storageNotice(sentence);
    settle();
    for (int tab = 0; tab < 4; ++tab) {
        SCOPED_TRACE(tab);
        context.root().setSelectedTab(tab);
        settle();
        ASSERT_TRUE(showing("storageNotice"));
        auto* notice = qobject_cast<QQuickItem*>(item("storageNotice"));
        EXPECT_EQ(notice->property("text").toString(), sentence);
        const QRectF area = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
        EXPECT_GE(area.left(), 0);
        EXPECT_LE(area.right(), 390);
        EXPECT_GT(area.height(), 0);
        EXPECT_LT(area.bottom(), 844 / 2) << "at the top, where it is seen";
    }
    context.root().setSelectedTab(0);
    shoot("storage-notice");
    shoot("storage-notice-desktop", QSize(1280, 800));
    view.resize(390, 844);
    settle();
    // Its close control.
    auto* notice = qobject_cast<QQuickItem*>(item("storageNotice"));
    const QPointF close = notice->mapToScene(QPointF(notice->width() - 20, notice->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, close.toPoint());
    settle();
    EXPECT_EQ(vm.storageNoticeDismissals, 1);
    EXPECT_FALSE(showing("storageNotice"));
}

TEST_F(ScreensQuick, LoginScreenConsentAndPicker) {
    EXPECT_EQ(actions.count("fetchPlatformServers"), 1u);
    auto* button = item("loginButton");
    ASSERT_TRUE(button);
    click("loginButton");
    EXPECT_EQ(actions.count("login"), 0u);
    click("agreementCheckbox");
    EXPECT_TRUE(context.login().agreedToTerms());
    // The view model's login in progress holds the button.
    vm.set_isLoggingIn(true);
    EXPECT_FALSE(context.login().loginEnabled());
    vm.set_isLoggingIn(false);
    EXPECT_TRUE(context.login().loginEnabled());
    vm.set_username("BG7ABC");
    vm.set_loginError("用户名或密码错误");
    settle();
    shoot("login");
    shoot("login-desktop", QSize(1280, 800));
    view.resize(390, 844);
    settle();

    servers.showPublic({serverOf("上海电信", "sh.example.org", "60050", 2, 40),
                        serverOf("东京 Tokyo 一个很长很长的服务器名字用来测试换行", "tokyo.example.org", "60050", 15, 80),
                        serverOf("空闲", "idle.example.org", "60051", 0, 7)});
    servers.showCustom({serverOf("家里", "192.168.1.20", "+80", 0, 0, true)});
    servers.model.selectPlatformServer(serverOf("上海电信", "sh.example.org", "60050", 2, 40));
    click("serverRow");
    ASSERT_TRUE(showing("serverPicker"));
    shoot("server-picker");
    shoot("server-picker-desktop", QSize(1280, 800));
    view.resize(390, 844);
    settle();
    settle();
    click("serverRow_192.168.1.20:+80");
    EXPECT_EQ(actions.count("selectPlatformServer"), 1u);
    EXPECT_FALSE(showing("serverPicker"));
    EXPECT_EQ(item("serverRowTitle")->property("text").toString(), "家里");

    click("loginButton");
    EXPECT_EQ(actions.count("login"), 1u);
    EXPECT_TRUE(item("mainContent"));
}

// A custom server is deleted with its visible delete button, by mouse or by
// keyboard; a leftward drag across its row neither selects it nor closes the
// picker.
TEST_F(ScreensQuick, ACustomServerIsDeletedWithTheMouseOrTheKeyboard) {
    servers.showCustom({serverOf("家里", "192.168.1.20", "60050", 0, 0, true),
                        serverOf("办公室 Office 一个很长的名字", "office.example.org", "60051", 0, 0, true)});
    click("serverRow");
    ASSERT_TRUE(showing("serverPicker"));
    settle();
    auto* row = qobject_cast<QQuickItem*>(item("serverRow_192.168.1.20:60050"));
    ASSERT_NE(row, nullptr);
    const QPoint from = row->mapToScene(QPointF(row->width() * 0.8, row->height() / 2)).toPoint();
    QTest::mousePress(&view, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(&view, from - QPoint(step * 20, 0), 5);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, from - QPoint(200, 0));
    settle();
    EXPECT_EQ(actions.count("selectPlatformServer"), 0u);
    EXPECT_TRUE(showing("serverPicker"));

    ASSERT_TRUE(showing("deleteServer_192.168.1.20:60050"));
    click("deleteServer_192.168.1.20:60050");
    EXPECT_EQ(actions.count("deleteCustomServer"), 1u);
    EXPECT_EQ(actions.count("selectPlatformServer"), 0u);
    EXPECT_TRUE(showing("serverPicker"));

    // The keyboard: the button takes focus and Space deletes; Delete on the
    // focused row does too.
    auto* button = qobject_cast<QQuickItem*>(item("deleteServer_office.example.org:60051"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->activeFocusOnTab());
    button->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Space);
    settle();
    EXPECT_EQ(actions.count("deleteCustomServer"), 2u);
    auto* officeRow = qobject_cast<QQuickItem*>(item("serverRow_office.example.org:60051"));
    ASSERT_NE(officeRow, nullptr);
    EXPECT_TRUE(officeRow->activeFocusOnTab());
    officeRow->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Delete);
    settle();
    EXPECT_EQ(actions.count("deleteCustomServer"), 3u);
    shoot("server-picker-delete");
    shoot("server-picker-delete-desktop", QSize(1280, 800));
    EXPECT_EQ(actions.count("selectPlatformServer"), 0u);
}

// The help's quick start tells what a user of this app does to reach the
// talk screen: its third step names the tab that shows it, by the label the
// tab bar shows, and where that bar is.
TEST_F(ScreensQuick, TheHelpsThirdStepNamesTheTabThatShowsTheTalkScreen) {
    logIn();
    click("tab1");
    const QString step = ptt::info::InfoTexts::quickStartSteps().value(2).toMap().value(QStringLiteral("text")).toString();
    int named = -1;
    for (int i = 0; i < 4; ++i) {
        std::vector<QQuickItem*> pending{qobject_cast<QQuickItem*>(item(QStringLiteral("tab%1").arg(i)))};
        while (!pending.empty()) {
            QQuickItem* at = pending.back();
            pending.pop_back();
            if (!at) continue;
            const QString label = at->property("text").toString();
            if (label.size() >= 2 && step.contains(QStringLiteral("“") + label + QStringLiteral("”"))) named = i;
            for (QQuickItem* child : at->childItems()) pending.push_back(child);
        }
    }
    ASSERT_NE(named, -1) << "no tab named in: " << step.toStdString();
    click(QStringLiteral("tab%1").arg(named));
    EXPECT_EQ(context.root().selectedTab(), 0) << "the named tab shows the talk screen";
    auto* tab = qobject_cast<QQuickItem*>(item(QStringLiteral("tab%1").arg(named)));
    const bool atTop = tab->mapToScene(QPointF(0, 0)).y() < view.height() / 2;
    EXPECT_TRUE(step.contains(atTop ? QStringLiteral("顶部") : QStringLiteral("底部"))) << step.toStdString();
}

// A group, a station and a server whose names hold what draws nothing or
// turns text round show it in the header where it is (the group
// read "grpCBA☎X" before), at both sizes: cut to their places, they keep
// their marks.
TEST_F(ScreensQuick, TheHeaderShowsWhatANameHoldsWhereItIs) {
    const QString group = QStringLiteral("grp\u202EABC\u202C\u0007X");
    servers.model.selectPlatformServer(serverOf(QStringLiteral("上海\u200B主服务器"), "kzv.example.org", "60050", 2, 40));
    groups.groups.setCurrentGroup(groupOf(1, group, 0));
    vm.set_callSign(QStringLiteral("BG\u202E7"));
    logIn();
    const std::pair<const char*, QString> lines[] = {
        {"headerGroupName", QStringLiteral("grp❰U+202E❱ABC❰U+202C❱❰U+0007❱X")},
        {"headerStation", QStringLiteral("BG❰U+202E❱7-106")},
        {"headerServerName", QStringLiteral("上海❰U+200B❱主服务器")},
    };
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        settle();
        for (const auto& [line, name] : lines) {
            SCOPED_TRACE(line);
            QObject* text = item(QString::fromLatin1(line));
            EXPECT_EQ(text->property("name").toString(), name);
            EXPECT_TRUE(text->property("text").toString().contains(QChar(0x2770))) << text->property("text").toString().toStdString();
            EXPECT_FALSE(text->property("truncated").toBool());
        }
    }
    EXPECT_EQ(item("headerServerName")->property("text").toString(), QStringLiteral("上海❰U+200B❱主服务器"))
        << "whole where there is room";
    shoot("main-odd-names");
    shoot("main-odd-names-desktop", QSize(1280, 800));
}

// A group's name too long for the header's button keeps its marks, at
// phone and at desktop size (the button is as wide at both): a long name
// with and without a zero-width space read the same, cut at the button's
// end. The own station keeps its SSID beside its mark ("DEM❰U+202E❱O2…" on
// the phone lost it); this one is too long for its place at either size.
TEST_F(ScreensQuick, TheHeaderCutsANameKeepingItsMarksAndTheStationItsSsid) {
    const QString longName = QStringLiteral("深圳中继互联一个很长很长的群组名称");
    const QString zwsp(QChar(0x200B));
    vm.set_callSign(QStringLiteral("BG5\u202EABCDEF"));
    vm.set_ssid(7);
    logIn();
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        for (const QString& other : {longName + zwsp, longName.left(5) + zwsp + longName.mid(5)}) {
            QStringList shown;
            for (const QString& name : {longName, other}) {
                groups.groups.setCurrentGroup(groupOf(1, name, 0));
                settle();
                shown << item("headerGroupName")->property("text").toString();
                EXPECT_FALSE(item("headerGroupName")->property("truncated").toBool());
            }
            EXPECT_NE(shown[0], shown[1]) << shown[0].toStdString();
        }
        const QString station = item("headerStation")->property("text").toString();
        EXPECT_TRUE(station.endsWith(QLatin1String("-7")) && station.contains(QChar(0x2770))) << station.toStdString();
        EXPECT_FALSE(item("headerStation")->property("truncated").toBool());
    }
    shoot("main-long-names");
    shoot("main-long-names-desktop", QSize(1280, 900));
}

TEST_F(ScreensQuick, MainScreenRendersOnPhoneAndDesktop) {
    servers.model.selectPlatformServer(
        serverOf("上海电信 KZV 主服务器", "kzv-shanghai-primary.telecom.example.org", "60050", 2, 40));
    groups.groups.setCurrentGroup(groupOf(1, "本地应急通信群组", 4));
    logIn();
    EXPECT_EQ(item("headerStation")->property("text").toString(), "BG7ABC-106");
    shoot("main");
    shoot("main-desktop", QSize(1280, 800));
}

TEST_F(ScreensQuick, UpdateAlertCoversTheLoginScreenUntilDismissed) {
    updates.set_newVersion("2.1.0");
    updates.set_releaseNotes("修复了若干问题，改进了弱网下的语音质量。");
    updates.set_downloadURL("https://veltrano.example.org/");
    updates.set_showUpdateAlert(true);
    settle();
    EXPECT_FALSE(showing("updateAlert"));  // no offer, no alert
    updates.set_hasUpdate(true);
    settle();
    ASSERT_TRUE(showing("updateAlert"));
    EXPECT_EQ(item("updateVersion")->property("text").toString(), "v2.1.0");
    click("copyURLButton");
    EXPECT_TRUE(showing("copiedNote"));
    shoot("update-alert");
    shoot("update-alert-desktop", QSize(1280, 800));
    view.resize(390, 844);
    settle();
    // The card takes the clicks: the login screen beneath gets none.
    click("agreementCheckbox");
    EXPECT_FALSE(context.login().agreedToTerms());
    click("updateDismiss");
    EXPECT_FALSE(updates.showUpdateAlert);
    EXPECT_TRUE(updates.hasUpdate);
    EXPECT_FALSE(showing("updateAlert"));
}

namespace {

// The visible one of several items of one name (each sheet has a "完成").
QQuickItem* findShown(QQuickItem* from, const QString& name) {
    if (!from || !from->isVisible()) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* hit = findShown(child, name)) return hit;
    return nullptr;
}

}  // namespace

TEST_F(ScreensQuick, LoginLinksAndTheSettingsTabOpenTheInformationPages) {
    ptt::test::SiteStub site;  // the pages load from here, never from the real site
    qputenv("VELTRANO_MAKER_SITE", site.origin().toUtf8());
    site.set("/eula.html", {.body = "<html><body><p>条款</p></body></html>"});
    const auto closeShownSheet = [&] {
        QQuickItem* done = findShown(view.contentItem()->parentItem() ? view.contentItem()->parentItem() : view.contentItem(),
                                     "doneButton");
        ASSERT_NE(done, nullptr);
        const QPointF centre = done->mapToScene(QPointF(done->width() / 2, done->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        settle();
    };

    context.login().setProperty("showEULA", true);
    settle();
    ASSERT_TRUE(showing("eulaPage"));
    // The web view may ask for more than the page (an icon, say).
    EXPECT_TRUE(QTest::qWaitFor([&] { return site.requests() >= 1; }, 10000));
    closeShownSheet();
    EXPECT_FALSE(showing("eulaPage"));
    EXPECT_FALSE(context.login().property("showEULA").toBool());

    // The settings tab's rows open the same pages (tests/SettingsTab); the
    // shell without the tab's screen shows its placeholder.
    logIn();
    click("tab3");
    EXPECT_TRUE(showing("tabContent"));
    qunsetenv("VELTRANO_MAKER_SITE");
}

// Administrators find the rows of the app's administration screens in the
// settings tab; a row pushes its screen over the window until the screen
// asks to leave. Others see no such rows.
TEST_F(ScreensQuick, AdministratorsSeeRowsThatPushTheAdministrationScreens) {
    QFile file(dir.filePath("Pushed.qml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nRectangle {\n objectName: \"pushedScreen\"\n color: \"white\"\n"
               " required property string label\n signal exitRequested()\n"
               " Text { anchors.centerIn: parent; text: parent.label; textFormat: Text.PlainText }\n"
               " MouseArea { anchors.fill: parent; onClicked: parent.exitRequested() }\n}\n");
    file.close();
    const QUrl url = QUrl::fromLocalFile(file.fileName());
    context.talkTab().setAdminScreens({url, {{"label", "nodes"}}}, {url, {{"label", "users"}}},
                                      {url, {{"label", "registrations"}}});
    logIn();
    click("tab3");
    ASSERT_TRUE(showing("infoRow_about"));
    EXPECT_FALSE(showing("adminRow_users"));

    vm.set_isAdmin(true);
    settle();
    ASSERT_TRUE(showing("adminRow_users"));
    EXPECT_TRUE(showing("infoRow_about"));
    shoot("settings-admin-rows");
    QQuickItem* top = view.contentItem()->parentItem() ? view.contentItem()->parentItem() : view.contentItem();
    for (const char* row : {"nodes", "users", "registrations"}) {
        click(QStringLiteral("adminRow_") + row);
        QQuickItem* pushed = findShown(top, "pushedScreen");
        ASSERT_NE(pushed, nullptr) << row;
        EXPECT_EQ(pushed->property("label").toString(), row);
        const QPointF centre = pushed->mapToScene(QPointF(pushed->width() / 2, pushed->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !findShown(top, "pushedScreen"); }, 2000)) << row;
    }
}
