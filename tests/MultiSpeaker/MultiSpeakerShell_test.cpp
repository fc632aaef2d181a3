// The multi-speaker room inside the app's shell (MainContent with the real
// view model, the screens' controllers and the room as the app puts it on
// the talk tab's seam, with the rooms' kit): a type-10 group brings the room
// over the talk tab, taps do not reach the shell below it, and its top
// bar's back button leaves it for the groups tab.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "MultiSpeaker/MultiSpeakerTestSupport.h"
#include "Veltrano/App/RoomKit.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerScreens.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/QuickItems.h"
#include "support/qt/ShellWindow.h"

using namespace ptt;
using namespace ptt::multispeaker;
using namespace ptt::test;

namespace {

class MultiSpeakerShell : public ViewModelFixture {
protected:
    static void SetUpTestSuite() {
        ensureRoomGuiApplication();
        screens::registerScreenTypes();
        failOnQmlWarnings();
    }
    void SetUp() override {
        start();
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        actions = std::make_unique<ViewModelActions>(*vm);
        appSettings = std::make_unique<screens::AppSettings>(paths.settingsFile);
        context = std::make_unique<screens::ScreenContext>(vm.get(), *vm->servers(), *vm->groupsModel(),
                                                             *vm->dmrLink(), *actions, *appSettings);
        context->install(engine);
        rooms = std::make_unique<MultiSpeakerScreens>(*vm);
        rooms->install(engine);
        rooms->putOnTalkTab(context->talkTab(), makeRoomKitProperties(*vm, *rooms->room(), rooms.get()));

        window = std::make_unique<QQuickWindow>();
        QString error;
        content = ptt::testing::showMainContent(engine, *context, *window, error);
        ASSERT_NE(content, nullptr) << error.toStdString();
        settleScreen();
    }
    void TearDown() override {
        delete content;
        window.reset();
        rooms.reset();
    }
    void settleScreen() {
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    }
    QQuickItem* item(const QString& name) {
        QObject* hit = findNamed(content, name);
        return qobject_cast<QQuickItem*>(hit ? hit : findNamed(window->contentItem(), name));
    }
    void clickAt(QPointF scenePoint) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, scenePoint.toPoint());
        settleScreen();
    }

    std::unique_ptr<ViewModelActions> actions;
    std::unique_ptr<screens::AppSettings> appSettings;
    std::unique_ptr<screens::ScreenContext> context;
    std::unique_ptr<MultiSpeakerScreens> rooms;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* content = nullptr;
};

TEST_F(MultiSpeakerShell, ARoomGroupShowsTheRoomWhoseBackButtonLeavesForTheGroups) {
    EXPECT_EQ(item("multiSpeakerRoom"), nullptr);
    vm->setCurrentGroup(PttGroup::make(10, QStringLiteral("全双工一"), PttGroup::kFullDuplexSFUType, std::nullopt));
    settleScreen();
    QTest::qWait(300);  // the fade
    QQuickItem* room = item("multiSpeakerRoom");
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(room->isVisible());
    EXPECT_EQ(context->root().fullScreenMode(), screens::FullScreenMode::multiSpeaker);

    // The room owns its whole area: nothing under its top right can be pressed.
    EXPECT_EQ(ptt::testing::clickThatLeaves(*window, ptt::testing::topRightPoints(*window),
                                            [&] {
                                                return context->root().selectedTab() == 0
                                                       && item("multiSpeakerRoom") == room;
                                            }),
              std::string());

    QQuickItem* back = item("topBarBack");
    ASSERT_NE(back, nullptr);
    clickAt(back->mapToScene(QPointF(back->width() / 2, back->height() / 2)));
    EXPECT_EQ(context->root().selectedTab(), 1);
    settleScreen();
    EXPECT_EQ(item("multiSpeakerRoom"), nullptr);
}

}  // namespace
