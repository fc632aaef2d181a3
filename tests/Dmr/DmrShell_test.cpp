// The DMR screens inside the app's shell (MainContent with the real view
// model, the screens' controllers, the groups tab and the DMR models on one
// engine): the groups grid carries the entry card, whose "进入" and whose
// settings screen's "进入通话" show the room in the talk tab; the room's
// exit leaves it for the groups tab.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Dmr/DmrTestSupport.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/GroupScreens/GroupScreensQml.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/ShellWindow.h"

using namespace ptt;
using namespace ptt::dmr;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

class DmrShell : public DmrFixture {
protected:
    static void SetUpTestSuite() {
        ensureGuiApplication();
        screens::registerScreenTypes();
        failOnQmlWarnings();
    }
    void SetUp() override {
        startDmr();
        actions = std::make_unique<ViewModelActions>(*vm);
        appSettings = std::make_unique<screens::AppSettings>(paths.settingsFile);
        context = std::make_unique<screens::ScreenContext>(vm.get(), *vm->servers(), *vm->groupsModel(),
                                                             *vm->dmrLink(), *actions, *appSettings);
        context->install(engine);
        models = std::make_unique<DmrScreens>(*vm);
        models->install(engine);
        models->putOnTalkTab(context->talkTab());
        platform->groups = {PttGroup::make(1, QStringLiteral("本地群组"), 0, std::nullopt)};
        groupScreens = std::make_unique<groups::GroupScreens>(*vm);
        groupScreens->putOnGroupsTab(context->talkTab());

        window = std::make_unique<QQuickWindow>();
        QString error;
        content = ptt::testing::showMainContent(engine, *context, *window, error);
        ASSERT_NE(content, nullptr) << error.toStdString();
        settle();
    }
    void TearDown() override {
        delete content;
        window.reset();
    }
    void settle() {
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    }
    QQuickItem* item(const QString& name) {
        QObject* hit = findByName(content, name);
        return qobject_cast<QQuickItem*>(hit ? hit : findByName(window->contentItem(), name));
    }
    bool showing(const QString& name) {
        QQuickItem* o = item(name);
        if (!o || !o->isVisible()) return false;
        for (QQuickItem* p = o; p; p = p->parentItem()) {
            if (p->opacity() <= 0 || !p->isVisible()) return false;
        }
        return true;
    }
    void click(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        settle();
    }
    screens::RootController& root() { return context->root(); }
    // The groups tab, with the DMR card second in its grid.
    void openGroupsTab() {
        root().setSelectedTab(1);
        ASSERT_TRUE(pumpUntil([&] { return vm->groups().size() == 1; }));
        settle();
        QTest::qWait(300);  // the cards' entry
    }

    std::unique_ptr<ViewModelActions> actions;
    std::unique_ptr<screens::AppSettings> appSettings;
    std::unique_ptr<screens::ScreenContext> context;
    std::unique_ptr<DmrScreens> models;
    std::unique_ptr<groups::GroupScreens> groupScreens;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* content = nullptr;
};

TEST_F(DmrShell, CardEntersTheRoomInTheTalkTabAndTheExitLeavesIt) {
    openGroupsTab();
    ASSERT_TRUE(showing("dmrEntryCard"));
    EXPECT_TRUE(screens::saveWindowImage(*window, QStringLiteral(DMR_SCREENSHOT_DIR "/shell_groups_390x844.png")));

    click("dmrCardEnter");
    EXPECT_TRUE(vm->isInKZVDMRMode());
    EXPECT_EQ(root().selectedTab(), 0);
    EXPECT_FALSE(root().showMainRoomPicker());
    QTest::qWait(300);  // the full-screen fade
    ASSERT_TRUE(showing("dmrRoomScreen"));
    EXPECT_TRUE(screens::saveWindowImage(*window, QStringLiteral(DMR_SCREENSHOT_DIR "/shell_room_390x844.png")));

    // The room owns its whole area: nothing under its top right can be pressed.
    EXPECT_EQ(ptt::testing::clickThatLeaves(*window, ptt::testing::topRightPoints(*window),
                                            [&] { return root().selectedTab() == 0 && showing("dmrRoomScreen"); }),
              std::string());

    click("dmrExit");
    EXPECT_FALSE(vm->isInKZVDMRMode());
    EXPECT_EQ(root().selectedTab(), 1);
    EXPECT_EQ(item("dmrRoomScreen"), nullptr);
}

TEST_F(DmrShell, SettingsEnterSelectsTheTalkTabAfterTheJoin) {
    vm->setDmrBridgeConfig(configuredBridge());
    vm->connectKZVDMR();
    report(activeStatus());
    openGroupsTab();
    click("dmrCardTap");
    ASSERT_TRUE(showing("dmrSettingsScreen"));
    models->settings()->enterRoom();  // "进入通话", low on the form
    settle();
    EXPECT_FALSE(showing("dmrSettingsScreen"));
    EXPECT_FALSE(vm->isInKZVDMRMode());
    clock->advance(300ms);
    settle();
    EXPECT_TRUE(vm->isInKZVDMRMode());
    EXPECT_EQ(root().selectedTab(), 0);
    EXPECT_FALSE(root().showMainRoomPicker());
    // Joining kept the live bridge (it was not in error).
    EXPECT_EQ(dmrBridges.made.size(), 1u);
}

}  // namespace
