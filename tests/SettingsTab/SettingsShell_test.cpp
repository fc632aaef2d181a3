// The settings tab in the app's shell (RootView over the real view model on
// fakes, with the voice screens on the talk tab as the app puts them): the
// fourth tab shows it; a logout from its profile returns to the login screen
// with no sheet left open; a station blocked from its bubble on the voice
// tab is listed in the blocked list, and lifting it there rewrites the
// stored list; the voice tab's "举报" opens the report form.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

#include "SettingsTab/SettingsTabTestSupport.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/Info/InfoQml.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"
#include "Veltrano/Voice/VoiceQml.h"
#include "Veltrano/Voice/VoiceTabState.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/QuickItems.h"

using namespace ptt;
using namespace ptt::settingstab;
using namespace ptt::test;

namespace {

// Drives the whole shell rather than the tab alone: a test changes state through clicks, the
// models or the fake voice service, then checks both what the window shows and what the models and
// the settings file hold.
class SettingsShell : public SettingsQuickFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        voice->reportsStates = true;
        startTab();
        // Starts from a known style, so the later switch to yaesu is a real change on the talk
        // tab.
        appearance->setVoiceUIStyle(QStringLiteral("classic"));
        actions = std::make_unique<ViewModelActions>(*vm);
        context = std::make_unique<screens::ScreenContext>(vm.get(), *vm->servers(), *actions, *appearance);
        context->install(engine);
        voiceScreens = std::make_unique<voice::VoiceScreens>(*vm);
        voiceScreens->install(engine);
        // The report sheet gets the same blocked-list model as the settings tab, so a block made
        // from either place ends up in one list.
        voiceScreens->tab().setReportSheet(
            {SettingsTabModel::reportSheetUrl(), {{QStringLiteral("blocks"), QVariant::fromValue(tab->blocked())}}});
        voiceScreens->putOnTalkTab(context->talkTab(), *appearance, nullptr);
        // The voice screens' pickers, as the app hands them in.
        auto picker = [this](const char* kind) {
            return screens::ScreenSlot{voice::voiceModuleUrl("AppearancePicker.qml"),
                                       {{QStringLiteral("settings"), QVariant::fromValue(appearance.get())},
                                        {QStringLiteral("kind"), QString::fromLatin1(kind)}}};
        };
        tab->screens()->setPickers(picker("effect"), picker("spectrumStyle"), picker("voiceStyle"));
        context->talkTab().setSettings(
            {SettingsTabModel::tabUrl(), {{QStringLiteral("tab"), QVariant::fromValue(tab.get())}}});

        shellWindow = std::make_unique<QQuickWindow>();
        window = shellWindow.get();
        window->resize(390, 844);
        QQmlComponent component(&engine, screens::ScreenContext::rootViewUrl());
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The created object has no QObject parent. setParentItem below sets the visual parent
        // alone, so TearDown has to delete it.
        content = qobject_cast<QQuickItem*>(component.createWithInitialProperties(context->initialProperties()));
        ASSERT_NE(content, nullptr) << component.errorString().toStdString();
        content->setParentItem(window->contentItem());
        content->setSize(QSizeF(window->width(), window->height()));
        // Popups are not in the item tree, so showing() searches for them from the root object
        // down.
        popupRoot = content;
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
    }
    void TearDown() override {
        // The order matters. The QML content goes first, while the models its bindings read still
        // exist, then the window, then the screens and the context built on the view model. The
        // base TearDown destroys the tab and the view model last. If SetUp stopped early, content
        // is null and the delete does nothing.
        delete content;
        shellWindow.reset();
        window = nullptr;
        voiceScreens.reset();
        context.reset();
        SettingsFixture::TearDown();
    }
    void toSettingsTab() {
        // Tabs count from 0, so 3 is the fourth tab and 0 is the talk tab.
        context->root().setSelectedTab(3);
        settle();
        ASSERT_TRUE(showing("settingsTab"));
    }

    std::unique_ptr<ViewModelActions> actions;
    std::unique_ptr<screens::ScreenContext> context;
    std::unique_ptr<voice::VoiceScreens> voiceScreens;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> shellWindow;
    QQuickItem* content = nullptr;
};

TEST_F(SettingsShell, LogoutFromTheProfileLandsOnTheLoginScreenWithNothingOpen) {
    // Logs in as an administrator, since the test goes on to push an administrators' screen.
    logIn(true);
    settle();
    toSettingsTab();
    EXPECT_FALSE(showing("infoLinks"));
    click("accountCard");
    ASSERT_TRUE(showing("userProfile"));
    click("passwordRow");
    ASSERT_TRUE(showing("changePasswordSheet"));
    // Pushed through the model while the profile and the password sheet are still open, so the
    // logout has three layers to close at once.
    tab->setPushedScreen(QStringLiteral("adminNodes"));
    settle();
    ASSERT_TRUE(showing("pushed_adminNodes"));

    tab->logout();
    // The logout finishes on the event loop, so wait for the state before looking at the screen.
    ASSERT_TRUE(pumpUntil([&] { return !vm->isLoggedIn(); }));
    settle();
    EXPECT_TRUE(showing("loginView"));
    for (const char* sheet : {"userProfile", "changePasswordSheet", "pushed_adminNodes", "settingsTab"}) {
        EXPECT_FALSE(showing(QString::fromLatin1(sheet))) << sheet;
    }
    // The model must forget the sheet as well. Were it merely hidden by the login screen, it could
    // come back at the next login.
    EXPECT_EQ(tab->openSheet(), QString());
}

TEST_F(SettingsShell, APickerOpenedFromTheTabWritesTheStoreEveryScreenReads) {
    logIn();
    settle();
    toSettingsTab();
    click("appearanceRow_spectrumStyle");
    ASSERT_TRUE(showing("sheet_spectrumStyle"));
    EXPECT_FALSE(showing("placeholderClose"));
    click("pickerRow_compact");
    // The tap on the row writes at once; pickerDone further down just closes the sheet.
    EXPECT_EQ(appearance->spectrumStyle(), QStringLiteral("compact"));
    EXPECT_EQ(rowSubtitle("spectrumStyle"), QStringLiteral("紧凑模式"));
    click("pickerDone");
    EXPECT_FALSE(showing("sheet_spectrumStyle"));
    EXPECT_EQ(tab->openSheet(), QString());

    // The voice style chosen here changes the talk tab's screen at once.
    click("appearanceRow_voiceStyle");
    click("pickerRow_yaesu");
    click("pickerDone");
    // Flushes the appearance object's changes, because defaults() reads the key from the stored
    // settings.
    appearance->sync();
    EXPECT_EQ(defaults().string("ptt_voice_ui_style"), QStringLiteral("yaesu"));
    context->root().setSelectedTab(0);
    settle();
    EXPECT_EQ(context->root().property("voiceUIStyle").toString(), QStringLiteral("yaesu"));
}

TEST_F(SettingsShell, BlockFromABubbleAndLiftInTheBlockedList) {
    logIn();
    voice->raiseState(PTTServiceState::connected());
    voice->raiseText(TextMessage("BG2BAD", 2, "广告", 1000.0, false, 0));
    settle();
    context->root().setSelectedTab(0);
    settle();
    voice::VoiceTabState& voiceTab = voiceScreens->tab();
    // Stops here if the message did not arrive, since entryIdAt(0) needs an entry.
    ASSERT_EQ(voiceTab.history()->count(), 1);
    const QString textId = voiceTab.history()->entryIdAt(0);

    // "举报" opens the report form for the station.
    voiceTab.longPressEntry(textId, QPointF(120, 300));
    // The menu action takes no entry; it applies to the one long-pressed just before. That is why
    // the long press is repeated ahead of menuBlock.
    voiceTab.menuReport(false);
    settle();
    ASSERT_TRUE(showing("reportUserSheet"));
    EXPECT_EQ(textOf("reportedCallsign"), QStringLiteral("BG2BAD"));
    click("leadingButton");
    // Closing the form has to clear the model's flag as well as hide the popup. Nothing has been
    // blocked so far, so the stored entry checked below comes from menuBlock.
    EXPECT_FALSE(voiceTab.reportSheetShown());
    EXPECT_FALSE(showing("reportUserSheet"));

    voiceTab.longPressEntry(textId, QPointF(120, 300));
    voiceTab.menuBlock(false);
    settle();
    EXPECT_EQ(defaults().stringArray("ptt_blocked_callsigns"), QStringList({"BG2BAD"}));

    toSettingsTab();
    tab->setOpenSheet(QStringLiteral("blocked"));  // the row's tap (below the fold here)
    settle();
    ASSERT_TRUE(showing("blocked_BG2BAD"));
    click("unblock_BG2BAD");
    EXPECT_TRUE(showing("blockedEmpty"));
    // stringArray returns an optional, so this passes for a stored empty list and fails if the key
    // is gone.
    EXPECT_EQ(defaults().stringArray("ptt_blocked_callsigns"), QStringList());
}

}  // namespace
