// The main screen's talk tab shows the voice screens once the app has put
// them on the engine: the classic screen for the style "classic", a stand-in
// for the radio-style screen until that is built, nothing for "yaesu".
#include <gtest/gtest.h>

#include "Screens/support/FakeScreenViewModel.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "VoiceScreens/VoiceScreenHarness.h"
#include "Veltrano/Seams/FrameGate.h"
#include "Veltrano/Voice/VoiceHistory.h"
#include "Veltrano/Voice/VoiceTabState.h"

#include <functional>

using namespace ptt;
using namespace ptt::test;

namespace {

class MainScreenVoiceTab : public ViewModelFixture {
protected:
    RecordingVoiceActions actions;
    FakeScreenViewModel standIn;
    FakeScreenActions screenActions{standIn};
    std::unique_ptr<screens::AppSettings> settings;
    std::unique_ptr<screens::ScreenContext> context;
    std::unique_ptr<VoiceScreenView> screen;

    void SetUp() override {
        start();
        settings = std::make_unique<screens::AppSettings>(paths.settingsFile);
        context = std::make_unique<screens::ScreenContext>(vm.get(), *vm->servers(), *vm->groupsModel(),
                                                             *vm->dmrLink(), screenActions, *settings);
        screen = std::make_unique<VoiceScreenView>(*vm, *settings, &actions);
        context->install(*screen->view.engine());
        screen->voiceScreens().putOnTalkTab(context->talkTab(), *settings, nullptr);
    }
    bool loadMainContent() {
        QVariantMap properties = context->initialProperties();
        properties.remove("loginState");
        properties.remove("updateAlert");
        return screen->load(screens::ScreenContext::moduleUrl("MainContent.qml"), properties);
    }
    void TearDown() override {
        screen.reset();
        context.reset();
        vm.reset();
    }
};

TEST_F(MainScreenVoiceTab, TheTalkTabShowsTheScreenOfTheStoredStyle) {
    settings->setVoiceUIStyle("classic");
    ASSERT_TRUE(loadMainContent());
    EXPECT_TRUE(screen->showing("voiceTabView"));
    EXPECT_TRUE(screen->showing("classicVoiceView"));
    EXPECT_FALSE(screen->showing("tabContent"));
    // The screen's state object reaches the loaded screen (no name of the
    // main screen hides it).
    EXPECT_EQ(screen->item("selectionCount")->property("text").toString(), "已选择 0 条");
    EXPECT_EQ(screen->item("statusText")->property("text").toString(), "未连接");
    EXPECT_TRUE(screen->screenshot("main-classic-phone"));

    settings->setVoiceUIStyle("yaesu");
    screen->settle();
    EXPECT_FALSE(screen->showing("classicVoiceView"));

    // Another tab replaces the voice screens with its own content.
    settings->setVoiceUIStyle("classic");
    context->root().setSelectedTab(3);
    screen->settle();
    EXPECT_FALSE(screen->showing("voiceTabView"));
    EXPECT_TRUE(screen->showing("tabContent"));
    context->root().setSelectedTab(0);
    screen->settle();
    EXPECT_TRUE(screen->showing("classicVoiceView"));
}

// A menu, popover or report sheet open when the tab changes is closed when
// the tab comes back.
TEST_F(MainScreenVoiceTab, WhatWasOpenOnTheTalkTabIsClosedWhenTheTabComesBack) {
    settings->setVoiceUIStyle("classic");
    voice->raiseText(TextMessage("BG2BB", 2, "你好", 1000.0, false, 0));
    settle();
    clock->advance(FrameGate::defaultFrame);
    settle();
    ASSERT_TRUE(loadMainContent());
    auto* tab = qobject_cast<voice::VoiceTabState*>(screen->item("classicVoiceView")->property("voiceTab").value<QObject*>());
    ASSERT_TRUE(tab);
    const QString id = tab->history()->entryIdAt(0);
    const struct {
        const char* name;
        std::function<void()> open;
        std::function<bool()> isOpen;
    } cases[] = {
        {"menu", [&] { screen->rightClick("textBubble_" + id); }, [&] { return tab->anyMenuOpen(); }},
        {"popover", [&] { screen->click("speakerVolumeButton"); }, [&] { return tab->showSpeakerSlider(); }},
        {"report", [&] {
             screen->rightClick("textBubble_" + id);
             clock->advance(std::chrono::milliseconds(voice::menuSettleMs));
             screen->clickWithin("textMenu", "menuItem_report");
         }, [&] { return tab->reportSheetShown(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_TRUE(c.isOpen());
        context->root().setSelectedTab(2);
        screen->settle();
        context->root().setSelectedTab(0);
        screen->settle();
        ASSERT_TRUE(screen->showing("classicVoiceView"));
        EXPECT_FALSE(c.isOpen());
        EXPECT_FALSE(screen->showing("textMenu"));
        EXPECT_FALSE(screen->showing("speakerPopover") && tab->showSpeakerSlider());
    }
}

// The topmost bubble's menu opens inside the history (under the bubble, as
// there is no room above it), never over the header or the tab bar: a press
// on a tab while it is open, at once or later, reaches the tab and deletes
// nothing. On the desktop a right click opens the same menu, inside the list.
TEST_F(MainScreenVoiceTab, TheTopBubblesMenuStaysInsideTheListAndTheTabsStayReachable) {
    settings->setVoiceUIStyle("classic");
    voice->raiseText(TextMessage("BG2BB", 2, "顶部的消息", 1000.0, false, 0));
    voice->raiseText(TextMessage("BG3CC", 3, "第二条消息", 1001.0, false, 0));
    settle();
    clock->advance(FrameGate::defaultFrame);
    settle();
    const auto sceneRect = [&](const QString& name) {
        QQuickItem* i = screen->quickItem(name);
        return i ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
    };
    const struct {
        const char* name;
        QSize size;
        bool rightClick;
        int pressAfterMs;
    } cases[] = {
        {"phone, the tab pressed at once", QSize(390, 844), false, 0},
        {"phone, the tab pressed once the menu is seen", QSize(390, 844), false, 1000},
        {"desktop, right click", QSize(1280, 800), true, 1000},
    };
    ASSERT_TRUE(loadMainContent());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context->root().setSelectedTab(0);
        screen->view.resize(c.size);
        screen->settle(10);
        auto* tab = qobject_cast<voice::VoiceTabState*>(
            screen->item("classicVoiceView")->property("voiceTab").value<QObject*>());
        ASSERT_TRUE(tab);
        ASSERT_EQ(tab->history()->count(), 2);
        const QString top = tab->history()->entryIdAt(0);
        const QRectF list = sceneRect("historyList");
        ASSERT_LT(sceneRect("textBubble_" + top).top() - list.top(), 68) << "no room over the top bubble";
        if (c.rightClick) screen->rightClick("textBubble_" + top);
        else screen->longPress("textBubble_" + top);
        ASSERT_TRUE(tab->textMenuOpen());
        const QRectF menu = sceneRect("textMenu");
        EXPECT_TRUE(list.contains(menu)) << "menu from " << menu.top() << " in a list from " << list.top();
        EXPECT_GE(menu.top(), sceneRect("tab1").bottom());
        EXPECT_GE(menu.top(), sceneRect("textBubble_" + top).bottom()) << "under the bubble";
        EXPECT_TRUE(screen->screenshot(QStringLiteral("main-classic-top-menu-%1x%2").arg(c.size.width()).arg(c.size.height())));

        clock->advance(std::chrono::milliseconds(c.pressAfterMs));
        screen->click("tab1");
        EXPECT_EQ(context->root().selectedTab(), 1);
        EXPECT_FALSE(tab->anyMenuOpen());
        EXPECT_FALSE(tab->reportSheetShown());
        EXPECT_EQ(vm->textMessages().size(), 2u);
        EXPECT_TRUE(vm->history()->blockedCallsigns().isEmpty());
    }
}

}  // namespace
