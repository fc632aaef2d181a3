// The settings tab's QML over its models and the view model on fakes, in an
// offscreen window: the sections for an administrator and for others, the
// sheets the rows open (the profile, its two forms, the blocked list, the
// clear-history alert, placeholders for screens nobody put there), the
// report sheet, and a logout from the profile closing everything. Taps go
// through the window; every QML warning fails the test; the pictures land
// in build/<preset>/screenshots/settings at 390x844 and 1280x800.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

#include "Info/SiteStub.h"
#include "SettingsTab/SettingsTabTestSupport.h"
#include "Veltrano/Info/InfoQml.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/QuickItems.h"

using namespace ptt;
using namespace ptt::settingstab;
using namespace ptt::test;

namespace {

const QSize kSizes[] = {{390, 844}, {1280, 800}};

QString shotDir() {
    const QString dir = QStringLiteral(SETTINGS_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

class SettingsScreens : public SettingsQuickFixture {
protected:
    void TearDown() override {
        root.reset();
        SettingsFixture::TearDown();
    }

    // A window holding `body`, whose required property `model` is given.
    void showIn(const QString& body, QObject* model) {
        root.reset();
        screens::addModuleImportPath(engine);
        const QString source = QStringLiteral(
                                   "import QtQuick\nimport QtQuick.Controls\nimport Veltrano.SettingsTab\n"
                                   "ApplicationWindow {\n id: w\n required property var model\n"
                                   " width: 390; height: 844; visible: true\n %1\n}\n")
                                   .arg(body);
        QQmlComponent component(&engine);
        component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/test/SettingsHost.qml")));
        root.reset(component.createWithInitialProperties({{"model", QVariant::fromValue(model)}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window = qobject_cast<QQuickWindow*>(root.get());
        popupRoot = root.get();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
    }
    void showTab() { showIn(QStringLiteral("SettingsTab { anchors.fill: parent; tab: w.model }"), tab.get()); }

    // Scrolls the tab's page so that `name` is on screen, then taps it.
    void clickRow(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QQuickItem* flick = target->parentItem();
        while (flick && !flick->inherits("QQuickFlickable")) flick = flick->parentItem();
        if (flick) {
            const QPointF inContent = target->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
            const qreal maxY = std::max(0.0, flick->property("contentHeight").toReal() - flick->height());
            flick->setProperty("contentY", std::clamp(inContent.y() - 40, 0.0, maxY));
            settle();
        }
        click(name);
    }
    void shoot(const QString& name) {
        for (QSize size : kSizes) {
            window->resize(size);
            settle();
            const QString file = shotDir() + QStringLiteral("/%1_%2x%3.png").arg(name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
        }
        window->resize(kSizes[0]);
        settle();
    }
    void typeText(const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
    }
    void fillProfile(bool admin) {
        platform->user.dmrid = QStringLiteral("4600001");
        logIn(admin);
        PttGroup group;
        group.id = 12;
        group.name = QStringLiteral("四川中继 145.650");
        group.type = 1;
        vm->setCurrentGroup(group);
    }

    QQmlEngine engine;
    std::unique_ptr<QObject> root;
};

TEST_F(SettingsScreens, SectionsForAdministratorsAndOthers) {
    startTab();
    fillProfile(false);
    showTab();
    EXPECT_FALSE(showing("sectionAdmin"));
    EXPECT_TRUE(showing("sectionPtt"));
    EXPECT_TRUE(showing("sectionData"));
    EXPECT_TRUE(showing("sectionAbout"));
    EXPECT_EQ(textOf("cardDmr"), QStringLiteral("DMR: 4600001"));
    EXPECT_EQ(textOf("cacheSize"), vm->getCacheSize());
    EXPECT_EQ(textOf("footerVersion").left(8), QStringLiteral("KZV zu v"));
    shoot("tab");

    run(vm->logout());
    fillProfile(true);
    tab->setCodecOn(true);
    vm->blockUser(QStringLiteral("BG7XYZ"));
    settle();
    EXPECT_TRUE(showing("sectionAdmin"));
    shoot("tab_admin");

    // Administration rows push their screen; without one, a placeholder.
    clickRow("adminRow_adminUsers");
    EXPECT_EQ(tab->pushedScreen(), QStringLiteral("adminUsers"));
    ASSERT_TRUE(showing("placeholderClose"));
    shoot("admin_placeholder");
    click("placeholderClose");
    EXPECT_EQ(tab->pushedScreen(), QString());
}

TEST_F(SettingsScreens, CodecSwitchStaysInAConferenceGroup) {
    startTab();
    logIn();
    PttGroup conference;
    conference.id = 70;
    conference.name = QStringLiteral("会议");
    conference.type = 7;
    vm->setCurrentGroup(conference);
    showTab();
    QQuickItem* codecSwitch = item("codecSwitch");
    ASSERT_TRUE(codecSwitch);
    EXPECT_FALSE(codecSwitch->isEnabled());
    click("codecSwitch");
    EXPECT_EQ(vm->txCodec(), AudioCodec::g711);
    EXPECT_FALSE(codecSwitch->property("checked").toBool());
    shoot("tab_conference");
}

TEST_F(SettingsScreens, ProfileAndItsForms) {
    startTab();
    fillProfile(true);
    showTab();
    click("accountCard");
    ASSERT_EQ(tab->openSheet(), QStringLiteral("profile"));
    ASSERT_TRUE(showing("userProfile"));
    EXPECT_TRUE(showing("roleRow"));
    EXPECT_TRUE(showing("groupRow"));
    shoot("profile");

    click("mdcRow");
    ASSERT_TRUE(showing("editIdSheet"));
    EXPECT_EQ(textOf("idField"), QString());
    shoot("edit_mdc");
    click("leadingButton");
    EXPECT_EQ(tab->profile()->openSheet(), QString());

    click("dmrRow");
    ASSERT_TRUE(showing("editIdSheet"));
    EXPECT_EQ(textOf("idField"), QStringLiteral("4600001"));
    platform->userLookupError = PttApiError::serverError(QStringLiteral("用户不存在"));
    click("saveButton");
    ASSERT_TRUE(pumpUntil([&] { return showing("idError"); }));
    EXPECT_EQ(textOf("idError"), QStringLiteral("保存失败: 用户不存在"));
    shoot("edit_dmr_failed");
    platform->userLookupError.reset();
    click("saveButton");
    ASSERT_TRUE(pumpUntil([&] { return tab->profile()->openSheet().isEmpty(); }));
    settle();
    EXPECT_FALSE(showing("editIdSheet"));

    click("passwordRow");
    ASSERT_TRUE(showing("changePasswordSheet"));
    EXPECT_EQ(textOf("passwordFooter"), QStringLiteral("密码至少6位"));
    QQuickItem* fresh = item("newPassword");
    ASSERT_TRUE(fresh);
    fresh->forceActiveFocus();
    typeText("12345");
    settle();
    EXPECT_EQ(textOf("passwordFooter"), QStringLiteral("密码至少6位"));
    typeText("6");
    item("confirmPassword")->forceActiveFocus();
    typeText("123");
    settle();
    EXPECT_EQ(textOf("passwordFooter"), QStringLiteral("两次密码不一致"));
    shoot("password_mismatch");
    typeText("456");
    item("oldPassword")->forceActiveFocus();
    typeText("secret");
    settle();
    click("trailingButton");
    ASSERT_TRUE(pumpUntil([&] { return showing("passwordSuccessOk"); }));
    EXPECT_TRUE(platform->calls.contains(QStringLiteral("changePassword 5 123456")));
    shoot("password_changed");
    click("passwordSuccessOk");
    EXPECT_FALSE(showing("changePasswordSheet"));
    EXPECT_TRUE(vm->isLoggedIn());

    // "退出登录" logs out; everything the tab opened closes.
    click("profileLogout");
    ASSERT_TRUE(pumpUntil([&] { return !vm->isLoggedIn(); }));
    settle();
    EXPECT_FALSE(showing("userProfile"));
    EXPECT_EQ(tab->openSheet(), QString());
}

TEST_F(SettingsScreens, BlockedListClearAlertAndPlaceholders) {
    startTab();
    logIn();
    for (const char* callsign : {"BG5ZZZ", "BG5AAA", "BG5MMM"}) vm->blockUser(QString::fromLatin1(callsign));
    showTab();
    clickRow("blockedRow");
    ASSERT_TRUE(showing("blockedUsers"));
    shoot("blocked");
    click("unblock_BG5MMM");
    EXPECT_FALSE(showing("blocked_BG5MMM"));
    click("unblock_BG5AAA");
    click("unblock_BG5ZZZ");
    EXPECT_TRUE(showing("blockedEmpty"));
    EXPECT_TRUE(showing("blockedUsers"));
    shoot("blocked_empty");
    EXPECT_EQ(defaults().stringArray("ptt_blocked_callsigns").value_or(QStringList{"?"}), QStringList());
    click("trailingButton");
    EXPECT_EQ(tab->openSheet(), QString());

    clickRow("clearHistoryRow");
    ASSERT_TRUE(showing("clearHistoryAlert"));
    shoot("clear_alert");
    click("clearCancel");
    EXPECT_EQ(tab->openSheet(), QString());

    clickRow("appearanceRow_conferenceTheme");
    ASSERT_TRUE(showing("sheet_conferenceTheme"));
    shoot("theme_placeholder");
    click("placeholderClose");
    EXPECT_EQ(tab->openSheet(), QString());

    // The information rows open the pages of the information feature (loaded
    // from a local stand-in of the maker's site); "完成" closes each.
    SiteStub site;
    qputenv("VELTRANO_MAKER_SITE", site.origin().toUtf8());
    site.set("/privacy.html", {.body = "<html><body><p>隐私</p></body></html>"});
    site.set("/eula.html", {.body = "<html><body><p>条款</p></body></html>"});
    for (const auto& [row, page] : {std::pair{"aboutRow_about", "aboutPage"}, std::pair{"aboutRow_help", "helpPage"},
                                    std::pair{"aboutRow_permissions", "permissionPage"},
                                    std::pair{"aboutRow_privacy", "legalPage"}, std::pair{"aboutRow_eula", "legalPage"}}) {
        SCOPED_TRACE(row);
        const int before = site.requests();
        clickRow(QString::fromLatin1(row));
        EXPECT_TRUE(showing(QString::fromLatin1(page)));
        if (QLatin1String(page) == QLatin1String("legalPage")) {
            // The page asks the (local) maker's site.
            EXPECT_TRUE(QTest::qWaitFor([&] { return site.requests() > before; }, 10000));
        }
        click("doneButton");
        EXPECT_FALSE(showing(QString::fromLatin1(page)));
        EXPECT_EQ(tab->openSheet(), QString());
    }
    qunsetenv("VELTRANO_MAKER_SITE");
}

// The footer sits in the middle of the page at both sizes; the clear-history
// alert dims the page behind it; Escape closes the sheet on top.
TEST_F(SettingsScreens, FooterCentredAlertDimsAndEscapeCloses) {
    startTab();
    logIn();
    showTab();
    for (QSize size : kSizes) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        settle();
        clickRow("footerVersion");  // scrolls it into view; the tap does nothing
        for (const char* name : {"footerVersion", "footerNotice"}) {
            QQuickItem* text = item(QString::fromLatin1(name));
            ASSERT_NE(text, nullptr) << name;
            const QPointF left = text->mapToScene(QPointF((text->width() - text->property("contentWidth").toReal()) / 2, 0));
            const double inkCentre = left.x() + text->property("contentWidth").toReal() / 2;
            EXPECT_NEAR(inkCentre, size.width() / 2.0, 2) << name;
        }
        EXPECT_TRUE(screens::saveWindowImage(
            *window, shotDir() + QStringLiteral("/footer_%1x%2.png").arg(size.width()).arg(size.height())));
    }
    window->resize(kSizes[0]);
    settle();

    const QImage before = window->grabWindow();
    clickRow("clearHistoryRow");
    ASSERT_TRUE(showing("clearHistoryAlert"));
    settle();
    const QImage dimmed = window->grabWindow();
    const QPoint corner(5, 5);  // page, far from the alert
    EXPECT_LT(qGray(dimmed.pixel(corner)), qGray(before.pixel(corner)) - 30);
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(showing("clearHistoryAlert"));
    EXPECT_EQ(tab->openSheet(), QString());

    for (const char* row : {"blockedRow", "accountCard"}) {
        SCOPED_TRACE(row);
        clickRow(row);
        ASSERT_NE(tab->openSheet(), QString());
        QTest::keyClick(window, Qt::Key_Escape);
        settle();
        EXPECT_EQ(tab->openSheet(), QString());
    }
}

// Without a recogniser the captions switch is off and cannot be turned on;
// its row says why.
TEST_F(SettingsScreens, TheCaptionsRowWithoutARecogniser) {
    voice->speechRecognitionAvailable = false;
    startTab();
    logIn();
    showTab();
    QQuickItem* toggle = item("captionsSwitch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("enabled").toBool());
    EXPECT_FALSE(toggle->property("checked").toBool());
    click("captionsSwitch");
    EXPECT_FALSE(vm->speechRecognitionEnabled());
    shoot("captions_unavailable");
}

TEST_F(SettingsScreens, ReportSheetConfirmsWithoutSendingAndOffersTheBlock) {
    startTab();
    showIn(QStringLiteral("ReportUserSheet { callsign: \"BG5BAD\"; blocks: w.model; Component.onCompleted: open() }"),
           tab->blocked());
    ASSERT_TRUE(showing("reportUserSheet"));
    EXPECT_EQ(textOf("reportedCallsign"), QStringLiteral("BG5BAD"));
    click("trailingButton");
    EXPECT_FALSE(showing("reportConfirmation"));
    click("reason_1");
    click("reason_4");
    shoot("report");
    click("trailingButton");
    ASSERT_TRUE(showing("reportBlock"));
    shoot("report_confirmation");
    click("reportBlock");
    EXPECT_TRUE(vm->isUserBlocked(QStringLiteral("BG5BAD")));
    EXPECT_FALSE(showing("reportUserSheet"));
    EXPECT_TRUE(platform->calls.isEmpty());
}

// Escape on the confirmation answers it as "确定" does, as on any desktop:
// the sheet closes and nobody is blocked.
TEST_F(SettingsScreens, EscapeOnTheReportConfirmationClosesTheSheet) {
    startTab();
    showIn(QStringLiteral("ReportUserSheet { callsign: \"BG5BAD\"; blocks: w.model; Component.onCompleted: open() }"),
           tab->blocked());
    click("reason_1");
    click("trailingButton");
    ASSERT_TRUE(showing("reportOk"));
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(showing("reportConfirmation"));
    EXPECT_FALSE(showing("reportUserSheet"));
    EXPECT_FALSE(vm->isUserBlocked(QStringLiteral("BG5BAD")));
}

}  // namespace
