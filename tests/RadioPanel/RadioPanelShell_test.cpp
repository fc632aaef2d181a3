// The radio panel in the main screen: the talk tab with the voice style
// "yaesu" shows a new panel over the app's view model (its session attached
// and announcing), and the panel's exit returns to the groups tab, which
// removes the panel and detaches its session.
#include <gtest/gtest.h>

#include <QQuickView>

#include "Radio/RadioTestSupport.h"
#include "RadioPanel/PanelWindow.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/ShellWindow.h"

using namespace ptt;
using namespace ptt::radiopanel;
using namespace ptt::test;

namespace {

class RadioPanelShell : public ViewModelFixture {
protected:
    static void SetUpTestSuite() { ensureGuiApplication(); }
};

TEST_F(RadioPanelShell, TheYaesuStyleShowsThePanelAndItsExitLeavesIt) {
    start();
    ViewModelActions actions(*vm, QString());
    screens::AppSettings settings(paths.settingsFile);
    screens::ScreenContext context(vm.get(), *vm->servers(), *vm->groupsModel(), *vm->dmrLink(), actions, settings);
    RadioPanelSource source(vm.get(), paths.settingsFile);
    settings.setVoiceUIStyle("yaesu");
    radiopanel::putRadioPanelOnTalkTab(context.talkTab(), source);
    {
        QQuickView view;
        context.install(*view.engine());
        radiopanel::installRadioPanel(*view.engine());
        QVariantMap properties = context.initialProperties();
        properties.remove("loginState");
        properties.remove("updateAlert");
        view.setInitialProperties(properties);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 844);
        view.setSource(screens::ScreenContext::moduleUrl("MainContent.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.show();
        ASSERT_TRUE(pumpUntil([&] { return findNamed(view.rootObject(), "panelTitle") != nullptr; }));
        EXPECT_EQ(context.root().fullScreenModeText(), "yaesu");
        EXPECT_EQ(opsOf(radioMessages(voice->calls().sentTexts)), std::vector<QString>{"app_active"});
        EXPECT_EQ(vm->txCodec(), AudioCodec::opus);

        auto* exit = qobject_cast<QQuickItem*>(findNamed(view.rootObject(), "radioPanelExit"));
        ASSERT_TRUE(exit);
        QTest::qWait(300);  // the full screen has faded in

        // The panel owns its whole area: nothing under its top right can be
        // pressed.
        EXPECT_EQ(ptt::testing::clickThatLeaves(view, ptt::testing::topRightPoints(view),
                                                [&] {
                                                    return context.root().selectedTab() == 0
                                                           && findNamed(view.rootObject(), "panelTitle") != nullptr;
                                                }),
                  std::string());
        QTest::mouseClick(&view, Qt::LeftButton, {}, exit->mapToScene({exit->width() / 2, exit->height() / 2}).toPoint());
        ASSERT_TRUE(pumpUntil([&] { return findNamed(view.rootObject(), "panelTitle") == nullptr; }));
        EXPECT_EQ(context.root().selectedTab(), 1);
        EXPECT_EQ(opsOf(radioMessages(voice->calls().sentTexts)).back(), "app_inactive");
        EXPECT_EQ(vm->txCodec(), AudioCodec::g711);
    }
    vm.reset();
}

}  // namespace
