// The information pages rendered offscreen at phone and desktop size over
// their models: the About page with its check (up to date, and the update
// alert over it), the legal pages loaded and failed with a working "重试",
// help and permissions. Screenshots go to build/<preset>/screenshots/info.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "Info/SiteStub.h"
#include "Veltrano/Info/AboutController.h"
#include "Veltrano/Info/InfoTexts.h"
#include "Veltrano/Info/LegalPage.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/UpdateAlertController.h"
#include "Veltrano/System/AppUpdateService.h"

using ptt::AppUpdateService;
using ptt::info::AboutController;
using ptt::info::InfoTexts;
using ptt::info::LegalPage;
using ptt::test::SiteStub;

namespace {

struct Size {
    int width;
    int height;
    const char* name;
};
constexpr Size kSizes[] = {{390, 844, "phone"}, {1280, 800, "desktop"}};

// A window holding one page (opened) and the window-wide update alert.
struct PageWindow {
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;

    PageWindow(const QString& page, const QString& modelProperty, QObject* model, QObject* alert, Size size) {
        ptt::screens::addModuleImportPath(engine);
        const QString source = QStringLiteral(
                                   "import QtQuick\nimport QtQuick.Controls\nimport Veltrano.Info\nimport Veltrano.Screens\n"
                                   "ApplicationWindow {\n id: w\n required property var model\n required property var alert\n"
                                   " width: %1; height: %2; visible: true\n"
                                   " %3 { %4: w.model; Component.onCompleted: open() }\n"
                                   " UpdateAlertView { updateAlert: w.alert }\n}\n")
                                   .arg(size.width)
                                   .arg(size.height)
                                   .arg(page, modelProperty);
        QQmlComponent component(&engine);
        component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/test/Host.qml")));
        root.reset(component.createWithInitialProperties(
            {{"model", QVariant::fromValue(model)}, {"alert", QVariant::fromValue(alert)}}));
        EXPECT_TRUE(root) << component.errorString().toStdString();
        window = qobject_cast<QQuickWindow*>(root.get());
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
    }

    QQuickItem* item(const QString& name) const {
        if (!window) return nullptr;
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
            if (at->objectName() == name && at->isVisible()) return at;
            for (QQuickItem* child : at->childItems())
                if (QQuickItem* found = find(child)) return found;
            return nullptr;
        };
        return find(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem());
    }
    // A visible item, or a popup that is open.
    bool shows(const QString& name) const {
        if (item(name)) return true;
        for (QObject* popup : root->findChildren<QObject*>(name))
            if (!qobject_cast<QQuickItem*>(popup) && popup->property("visible").toBool()) return true;
        return false;
    }
    QString text(const QString& name) const {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    void click(const QString& name) const {
        QQuickItem* found = item(name);
        ASSERT_TRUE(found) << name.toStdString();
        const QPointF centre = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }
    void shot(const QString& name) const {
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QTest::qWait(50);
        EXPECT_TRUE(ptt::screens::saveWindowImage(*window, QStringLiteral(SCREENSHOT_DIR "/") + name + ".png"));
    }
};

}  // namespace

TEST(InfoScreens, AboutPageChecksAndShowsTheUpToDateAlertOrTheUpdateAlertOverIt) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        SiteStub site;
        site.set("/version.json", {.body = R"({"version":"2.0","build":"12"})"});
        AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = QString("12")});
        AboutController about({.version = "2.0", .build = QString("12"), .siteOrigin = site.origin()}, &updates);
        ptt::screens::UpdateAlertController alert;
        alert.setOffer(&updates);
        PageWindow w("AboutPage", "about", &about, &alert, size);
        ASSERT_TRUE(w.window);
        EXPECT_EQ(w.text("aboutVersion"), "版本 2.0 (Build 12)");
        w.shot(QStringLiteral("about-%1").arg(size.name));

        w.click("checkUpdateButton");
        EXPECT_TRUE(about.isChecking());
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.shows("noUpdateAlert"); }, 5000));
        EXPECT_EQ(w.text("noUpdateMessage"), "当前版本 2.0 (Build 12) 已是最新版本");
        EXPECT_EQ(w.text("checkUpdateLabel"), "检查更新");
        w.shot(QStringLiteral("about-uptodate-%1").arg(size.name));
        w.click("noUpdateOk");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("noUpdateAlert"); }, 2000));
        EXPECT_FALSE(about.showNoUpdateAlert());

        site.set("/version.json", {.body = R"({"version":"2.1","build":"13","releaseNotes":"修复若干问题，提升通话稳定性"})"});
        w.click("checkUpdateButton");
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.shows("updateAlert"); }, 5000));
        EXPECT_EQ(w.text("updateVersion"), "v2.1");
        QTest::qWait(300);  // the popup's enter transition
        w.shot(QStringLiteral("about-update-%1").arg(size.name));
        updates.setShowUpdateAlert(false);  // what "知道了" does
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("updateAlert"); }, 2000));
    }
}

TEST(InfoScreens, LegalPageShowsLoadingThenThePageOrTheFailureAndRetries) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        SiteStub site;
        qputenv("VELTRANO_MAKER_SITE", site.origin().toUtf8());
        site.set("/eula.html", {.body = "<html><body><h1>用户协议</h1><p>欢迎使用本应用。请在使用前仔细阅读以下条款。</p>"
                                        "<p>1. 本应用仅供业余无线电爱好者使用。</p></body></html>"});
        site.setHang(true);
        LegalPage page;
        page.setKind(LegalPage::UserAgreement);
        ptt::screens::UpdateAlertController alert;
        PageWindow w("LegalPageView", "page", &page, &alert, size);
        ASSERT_TRUE(w.window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return site.requests() == 1; }, 5000));
        EXPECT_TRUE(w.shows("legalLoading"));
        w.shot(QStringLiteral("legal-loading-%1").arg(size.name));

        // A new load after the site answers again.
        site.setHang(false);
        page.load();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, 5000));
        EXPECT_FALSE(w.shows("legalLoading"));
        EXPECT_TRUE(w.text("legalPageText").contains("欢迎使用本应用"));
        w.shot(QStringLiteral("legal-loaded-%1").arg(size.name));

        site.stop();
        page.load();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.shows("legalError"); }, 5000));
        EXPECT_FALSE(w.text("legalErrorText").isEmpty());
        w.shot(QStringLiteral("legal-failed-%1").arg(size.name));

        ASSERT_TRUE(site.start());
        w.click("retryButton");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading() && !page.failed(); }, 5000));
        EXPECT_FALSE(w.shows("legalError"));
        qunsetenv("VELTRANO_MAKER_SITE");
    }
}

TEST(InfoScreens, HelpAndPermissionPagesRender) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        InfoTexts texts;
        ptt::screens::UpdateAlertController alert;
        for (const char* page : {"HelpPage", "PermissionPage"}) {
            PageWindow w(page, "texts", &texts, &alert, size);
            ASSERT_TRUE(w.window);
            w.shot(QStringLiteral("%1-%2").arg(QString::fromLatin1(page).toLower(), size.name));
        }
    }
}
