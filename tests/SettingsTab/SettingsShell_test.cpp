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

class SettingsShell : public SettingsFixture {
protected:
    static void SetUpTestSuite() {
        ensureGuiApplication();
        screens::registerScreenTypes();
        info::registerInfoQmlTypes();
        registerSettingsTabQmlTypes();
        failOnQmlWarnings();
    }
    void SetUp() override {
        SettingsFixture::SetUp();
        voice->reportsStates = true;
        startTab();
        appearance->setVoiceUIStyle(QStringLiteral("classic"));
        actions = std::make_unique<ViewModelActions>(*vm);
        context = std::make_unique<screens::ScreenContext>(vm.get(), *actions, *appearance);
        context->install(engine);
        voiceScreens = std::make_unique<voice::VoiceScreens>(*vm);
        voiceScreens->install(engine);
        voiceScreens->tab().setReportSheet(
            {SettingsTabModel::reportSheetUrl(), {{QStringLiteral("blocks"), QVariant::fromValue(tab->blocked())}}});
        voiceScreens->putOnTalkTab(context->talkTab(), *appearance, nullptr);
        context->talkTab().setSettings(
            {SettingsTabModel::tabUrl(), {{QStringLiteral("tab"), QVariant::fromValue(tab.get())}}});

        window = std::make_unique<QQuickWindow>();
        window->resize(390, 844);
        QQmlComponent component(&engine, screens::ScreenContext::rootViewUrl());
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        content = qobject_cast<QQuickItem*>(component.createWithInitialProperties(context->initialProperties()));
        ASSERT_NE(content, nullptr) << component.errorString().toStdString();
        content->setParentItem(window->contentItem());
        content->setSize(QSizeF(window->width(), window->height()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    void TearDown() override {
        delete content;
        window.reset();
        voiceScreens.reset();
        context.reset();
        SettingsFixture::TearDown();
    }
    void settle() {
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    }
    QQuickItem* item(const QString& name) const {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
            if (at->objectName() == name && at->isVisible()) return at;
            for (QQuickItem* child : at->childItems()) {
                if (QQuickItem* found = find(child)) return found;
            }
            return nullptr;
        };
        return find(window->contentItem());
    }
    // Items by their visibility, sheets (popups) by theirs.
    bool showing(const QString& name) const {
        if (item(name)) return true;
        QObject* popup = findNamed(content, name);
        return popup && !qobject_cast<QQuickItem*>(popup) && popup->property("visible").toBool();
    }
    void click(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        settle();
    }
    void toSettingsTab() {
        context->root().setSelectedTab(3);
        settle();
        ASSERT_TRUE(showing("settingsTab"));
    }

    std::unique_ptr<ViewModelActions> actions;
    std::unique_ptr<screens::ScreenContext> context;
    std::unique_ptr<voice::VoiceScreens> voiceScreens;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* content = nullptr;
};

TEST_F(SettingsShell, LogoutFromTheProfileLandsOnTheLoginScreenWithNothingOpen) {
    logIn(true);
    settle();
    toSettingsTab();
    EXPECT_FALSE(showing("infoLinks"));
    click("accountCard");
    ASSERT_TRUE(showing("userProfile"));
    click("passwordRow");
    ASSERT_TRUE(showing("changePasswordSheet"));
    tab->setPushedScreen(QStringLiteral("adminNodes"));
    settle();
    ASSERT_TRUE(showing("pushed_adminNodes"));

    tab->logout();
    ASSERT_TRUE(pumpUntil([&] { return !vm->isLoggedIn(); }));
    settle();
    EXPECT_TRUE(showing("loginView"));
    for (const char* sheet : {"userProfile", "changePasswordSheet", "pushed_adminNodes", "settingsTab"}) {
        EXPECT_FALSE(showing(QString::fromLatin1(sheet))) << sheet;
    }
    EXPECT_EQ(tab->openSheet(), QString());
}

TEST_F(SettingsShell, BlockFromABubbleAndLiftInTheBlockedList) {
    logIn();
    voice->raiseState(PTTServiceState::connected());
    voice->raiseText(TextMessage("BG2BAD", 2, "广告", 1000.0, false, 0));
    settle();
    context->root().setSelectedTab(0);
    settle();
    voice::VoiceTabState& voiceTab = voiceScreens->tab();
    ASSERT_EQ(voiceTab.history()->count(), 1);
    const QString textId = voiceTab.history()->entryIdAt(0);

    // "举报" opens the report form for the station.
    voiceTab.longPressEntry(textId, QPointF(120, 300));
    voiceTab.menuReport(false);
    settle();
    ASSERT_TRUE(showing("reportUserSheet"));
    EXPECT_EQ(item("reportedCallsign")->property("text").toString(), QStringLiteral("BG2BAD"));
    click("leadingButton");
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
    EXPECT_EQ(defaults().stringArray("ptt_blocked_callsigns"), QStringList());
}

}  // namespace
