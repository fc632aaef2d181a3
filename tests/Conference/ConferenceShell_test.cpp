// The conference screen inside the app's shell (MainContent with the real
// view model at the loopback platform, the screens' controllers and the
// conference models on one engine): a current conference group on the talk
// tab shows the screen in place of the stand-in, and its back button leaves
// it for the groups tab.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Conference/support/ConferenceTestSupport.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/App/ViewModelConferenceActions.h"
#include "Veltrano/Conference/ConferenceScreens.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/QuickItems.h"
#include "support/qt/ShellWindow.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::conference;
using namespace ptt::test;

namespace {

// Runs the whole shell on one engine: the peer answers the platform client, the view model feeds
// the screen context and the conference models, and the main content is shown in a real window.
// Members are destroyed in reverse order, so the engine goes before the context installed on it,
// and the context before the settings and actions it was given.
class ConferenceShell : public ViewModelFixture {
protected:
    static void SetUpTestSuite() {
        // The application has to exist before a test creates its engine and window, so this is
        // done once for the suite.
        ensureConferenceApplication();
        failOnQmlWarnings();
    }
    void SetUp() override {
        // One row serves both device replies, as a plain array for the own devices and inside an
        // `items` object for the room's list. The station is thus online in group 7, the only
        // group.
        const QJsonObject own{{"id", 1}, {"callsign", "BG5ME"}, {"ssid", 7}, {"group_id", 7}, {"is_online", true}};
        peer.setReply("/user/login", PeerReply::success(QJsonObject{{"token", "t"}}));
        peer.setReply("/group/list/mini",
                      PeerReply::success(QJsonArray{QJsonObject{{"id", 7}, {"name", "会议室"}, {"type", 7}}}));
        peer.setReply("/device/mydevlist", PeerReply::success(QJsonArray{own}));
        peer.setReply("/device/db/list", PeerReply::success(QJsonObject{{"items", QJsonObject{{"a", own}}}}));
        api->setServerUrl(peer.origin());
        ASSERT_TRUE(runTask(api->login(QStringLiteral("u"), QStringLiteral("p"))).succeeded());
        AppServices s = services();
        s.platform = std::make_shared<PttPlatformClient>(api);
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        // Loads the group list only. The test asks for the group detail itself, so it can first
        // check that no conference screen is up.
        runTask(vm->loadGroups());

        actions = std::make_unique<ViewModelActions>(*vm);
        appSettings = std::make_unique<screens::AppSettings>(paths.settingsFile);
        context = std::make_unique<screens::ScreenContext>(vm.get(), *vm->servers(), *vm->groupsModel(),
                                                             *vm->dmrLink(), *actions, *appSettings);
        context->install(engine);
        // Shares the view model and voice service with the rest of the shell, so both sides see
        // the same current group.
        conference = std::make_unique<ConferenceScreens>(*vm, voice, std::make_shared<ViewModelConferenceActions>(*vm, voice));
        conference->install(engine);
        conference->putOnTalkTab(context->talkTab());

        window = std::make_unique<QQuickWindow>();
        QString error;
        content = ptt::testing::showMainContent(engine, *context, *window, error);
        ASSERT_NE(content, nullptr) << error.toStdString();
        settle();
    }
    void TearDown() override {
        // The items go first, while the window and the models they are bound to still exist. If
        // SetUp stopped early, `content` is null and the delete does nothing.
        delete content;
        window.reset();
        conference.reset();
    }
    // Delivers posted events, then runs the event loop for about 100 ms (5 times 20). It waits for
    // a fixed time instead of a condition, so it also suits checks that nothing has changed.
    void settle() {
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    }
    // The item the conference loader currently holds. Null means that no conference screen is up,
    // whether the loader is empty or is not found in the content.
    QQuickItem* loaded() {
        auto* loader = qobject_cast<QQuickItem*>(findNamed(content, QStringLiteral("conferenceLoader")));
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }

    PlatformTestPeer peer;
    std::shared_ptr<PttApiService> api = std::make_shared<PttApiService>();
    std::unique_ptr<ViewModelActions> actions;
    std::unique_ptr<screens::AppSettings> appSettings;
    std::unique_ptr<screens::ScreenContext> context;
    std::unique_ptr<ConferenceScreens> conference;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    // A plain pointer that TearDown deletes by hand, ahead of the window.
    QQuickItem* content = nullptr;
};

TEST_F(ConferenceShell, AConferenceGroupOnTheTalkTabShowsTheScreenAndBackLeavesIt) {
    EXPECT_EQ(loaded(), nullptr);
    // Sets the current group, which the switch to the talk tab then depends on.
    runTask(vm->refreshGroupDetail());
    ASSERT_TRUE(vm->currentGroup());
    context->root().setSelectedTab(0);
    settle();
    QQuickItem* screen = loaded();
    ASSERT_NE(screen, nullptr) << "the conference screen replaces the stand-in";
    // The members come over the loopback connection, so this waits for them instead of relying on
    // the fixed settle time.
    ASSERT_TRUE(pumpUntil([&] { return conference->room()->hasMembers(); }));
    EXPECT_EQ(conference->room()->title(), QStringLiteral("会议室"));
    EXPECT_TRUE(screens::saveWindowImage(*window, QStringLiteral(CONFERENCE_SCREENSHOT_DIR "/shell_conference_390x844.png")));

    // The room owns its whole area: a click on the header's session clock or
    // the corner beside it stays in the room.
    auto* sessionClock = qobject_cast<QQuickItem*>(findNamed(screen, QStringLiteral("topBarClock")));
    ASSERT_NE(sessionClock, nullptr);
    // The clock's centre in scene coordinates, rounded to a whole pixel for the click.
    std::vector<QPoint> points{
        sessionClock->mapToScene(QPointF(sessionClock->width() / 2, sessionClock->height() / 2)).toPoint()};
    for (QPoint p : ptt::testing::topRightPoints(*window)) points.push_back(p);
    // An empty string means that no click left the room. The condition compares the item as well
    // as the tab, so a screen that was unloaded and created anew also counts as left.
    EXPECT_EQ(ptt::testing::clickThatLeaves(*window, points,
                                            [&] { return context->root().selectedTab() == 0 && loaded() == screen; }),
              std::string());
    // The same on a desktop window.
    window->resize(1280, 800);
    // The content is given the new size along with the window, and the layout settles before the
    // corner points are worked out again for the wider window.
    content->setSize(QSizeF(1280, 800));
    settle();
    EXPECT_TRUE(screens::saveWindowImage(*window, QStringLiteral(CONFERENCE_SCREENSHOT_DIR "/shell_conference_1280x800.png")));
    EXPECT_EQ(ptt::testing::clickThatLeaves(*window, ptt::testing::topRightPoints(*window),
                                            [&] { return context->root().selectedTab() == 0 && loaded() == screen; }),
              std::string());

    auto* back = qobject_cast<QQuickItem*>(findNamed(screen, QStringLiteral("topBarBack")));
    ASSERT_NE(back, nullptr);
    // A real click at the button's centre, so the event takes the same way through the window as a
    // user's.
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
    settle();
    // Tab 1 is the groups tab; the talk tab was 0.
    EXPECT_EQ(context->root().selectedTab(), 1);
    EXPECT_EQ(loaded(), nullptr);
    EXPECT_FALSE(conference->room()->isShown()) << "leaving stops the clock";
}

}  // namespace
