// The information pages rendered offscreen at phone and desktop size over
// their models: the About page with its check (up to date, and the update
// alert over it), the legal pages in the real web view (loading, loaded,
// failed with a working "重试", the time limit), help and permissions. Screenshots go to build/<preset>/screenshots/info.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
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
#include "Veltrano/support/ManualClock.h"

using ptt::AppUpdateService;
using ptt::info::AboutController;
using ptt::info::InfoTexts;
using ptt::info::LegalPage;
using ptt::test::ManualClock;
using ptt::test::SiteStub;

namespace {

struct Size {
    int width;
    int height;
    const char* name;
};
constexpr Size kSizes[] = {{390, 844, "phone"}, {1280, 800, "desktop"}};

// How long the web engine may take for what an idle machine does in a
// second or two (its start, a load, its page process): a loaded one runs
// it many times slower.
constexpr int kWebEngineWaitMs = 60000;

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
        ptt::ThreadPriorityRegistry::Summary scheduling;
        scheduling.realtime = 1;
        scheduling.raisedNice = 8;
        AboutController about(
            {.version = "2.0", .build = QString("12"), .siteOrigin = site.origin(), .scheduling = scheduling},
            &updates);
        ptt::screens::UpdateAlertController alert;
        alert.setOffer(&updates);
        PageWindow w("AboutPage", "about", &about, &alert, size);
        ASSERT_TRUE(w.window);
        EXPECT_EQ(w.text("aboutVersion"), "版本 2.0 (Build 12)");
        EXPECT_EQ(w.text("aboutAudioScheduling"), "音频线程：实时调度");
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

namespace {

// Points the pages at the stub for one test.
struct MakerSiteOverride {
    explicit MakerSiteOverride(const QString& origin) { qputenv("VELTRANO_MAKER_SITE", origin.toUtf8()); }
    ~MakerSiteOverride() { qunsetenv("VELTRANO_MAKER_SITE"); }
};

QString webTitle(const PageWindow& w) {
    QQuickItem* web = w.item("legalWebView");
    return web ? web->property("title").toString() : QString();
}

void callSheet(const PageWindow& w, const char* method) {
    QObject* sheet = w.root->findChild<QObject*>("legalPage");
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QMetaObject::invokeMethod(sheet, method));
}

// The web engine's processes under this one: all of them, or only the page
// (renderer) processes, which its zygotes fork and which keep their command line.
int webEngineProcesses(bool pagesOnly) {
    QHash<int, int> parentOf;
    QSet<int> engine;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid) continue;
        QFile stat("/proc/" + entry + "/stat");
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        parentOf[pid] = line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toInt();
        if (cmdline.readAll().contains("QtWebEngineProcess")) engine.insert(pid);
    }
    int count = 0;
    for (int pid : engine) {
        if (pagesOnly && !engine.contains(parentOf.value(pid))) continue;
        for (int up = parentOf.value(pid); up > 1; up = parentOf.value(up))
            if (up == QCoreApplication::applicationPid()) {
                ++count;
                break;
            }
    }
    return count;
}

bool webEngineLoaded() {
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

}  // namespace

// Both legal pages at both sizes in the real web view against a loopback
// site: "加载中..." until the site answers, then the page; a presentation
// with the site down shows "加载失败", the error and "重试", which loads the
// page once the site is back.
// While a check runs, the button's symbol turns, drawn in white at its full
// size; a check that finds out nothing says why in an alert, each time.
TEST(InfoScreens, AboutPageSpinsWhileCheckingAndSaysWhyACheckFailed) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        SiteStub site;
        site.setTrickle(true);
        AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = QString("12")});
        AboutController about({.version = "2.0", .build = QString("12"), .siteOrigin = site.origin(),
                               .timeLimit = std::chrono::milliseconds(1500)},
                              &updates);
        ptt::screens::UpdateAlertController alert;
        alert.setOffer(&updates);
        PageWindow w("AboutPage", "about", &about, &alert, size);
        ASSERT_TRUE(w.window);
        w.click("checkUpdateButton");
        ASSERT_TRUE(about.isChecking());
        QTest::qWait(100);
        EXPECT_EQ(w.text("checkUpdateLabel"), "检查中...");
        QQuickItem* spinner = w.item("checkSpinner");
        ASSERT_TRUE(spinner);
        const QImage image = w.window->grabWindow();
        const qreal dpr = image.devicePixelRatio();
        const QRectF box = spinner->mapRectToScene(QRectF(0, 0, spinner->width(), spinner->height()));
        int light = 0;
        for (int y = int(box.top() * dpr); y < int(box.bottom() * dpr); ++y)
            for (int x = int(box.left() * dpr); x < int(box.right() * dpr); ++x)
                if (qGray(image.pixel(x, y)) > 200) ++light;
        EXPECT_GT(light, 20) << "the spinner is drawn, in white, not as a speck";
        w.shot(QStringLiteral("about-checking-%1").arg(size.name));

        EXPECT_TRUE(QTest::qWaitFor([&] { return w.shows("checkFailedAlert"); }, 10000));
        EXPECT_EQ(w.text("checkFailedMessage"), AboutController::timedOutText());
        EXPECT_EQ(w.text("checkUpdateLabel"), "检查更新");
        w.shot(QStringLiteral("about-check-failed-%1").arg(size.name));
        QTest::keyClick(w.window, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("checkFailedAlert"); }, 2000));
        EXPECT_FALSE(about.showFailureAlert());

        site.stop();  // a second check, the site now gone: the alert comes back
        w.click("checkUpdateButton");
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.shows("checkFailedAlert"); }, 10000));
        EXPECT_EQ(w.text("checkFailedMessage"), AboutController::unreachableText());
        w.click("checkFailedOk");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("checkFailedAlert"); }, 2000));
    }
}

// A version document with a 100,000-character version and endless notes:
// the alert stays inside the window, its button within reach.
// A version document written to confuse: NUL, ESC and BEL, a right-to-left
// version and notes with an override. The page's own check takes the
// offer in without the controls and the override; the alert shows the
// version as a run after its "v" and the notes as written.
TEST(InfoScreens, AnOfferOfControlsAndOverridesShowsCleanInTheUpdateAlert) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        SiteStub site;
        site.set("/version.json",
                 {.body = R"({"version":"\u05d2\u05e8\u05e1\u05d4 2.1\u0007","build":"13",)"
                          R"("releaseNotes":"\u4fee\u590d\u0000\u95ee\u9898\u001b[1m\n\u202eexe.png \u05e9\u05dc\u05d5\u05dd"})"});
        AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = QString("12")});
        AboutController about({.version = "2.0", .build = QString("12"), .siteOrigin = site.origin()}, &updates);
        ptt::screens::UpdateAlertController alert;
        alert.setOffer(&updates);
        PageWindow w("AboutPage", "about", &about, &alert, size);
        ASSERT_TRUE(w.window);
        w.click("checkUpdateButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("updateAlert"); }, 5000));
        EXPECT_EQ(updates.newVersion(), QStringLiteral("\u05d2\u05e8\u05e1\u05d4 2.1"));
        EXPECT_EQ(w.text("updateVersion"), QStringLiteral("v\u2068\u05d2\u05e8\u05e1\u05d4 2.1\u2069"));
        EXPECT_EQ(w.text("updateNotes"), QStringLiteral("修复问题[1m\nexe.png \u05e9\u05dc\u05d5\u05dd"));
        QTest::qWait(300);  // the popup's enter transition
        w.shot(QStringLiteral("update-peer-text-%1").arg(size.name));
        updates.setShowUpdateAlert(false);
    }
}

TEST(InfoScreens, AHugeOfferKeepsTheUpdateAlertInsideTheWindow) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        AppUpdateService updates({.siteOrigin = "https://maker.example", .runningBuild = QString("12")});
        AboutController about({.version = "2.0", .build = QString("12"), .siteOrigin = "https://maker.example"}, &updates);
        ptt::screens::UpdateAlertController alert;
        alert.setOffer(&updates);
        PageWindow w("AboutPage", "about", &about, &alert, size);
        ASSERT_TRUE(w.window);
        QString notes;
        for (int i = 0; i < 3000; ++i) notes += QStringLiteral("修复若干问题\n");
        updates.setUpdateAvailable(AppUpdateService::UpdateInfo{
            .newVersion = QString(100'000, QLatin1Char('9')), .newBuild = "13", .releaseNotes = notes,
            .downloadURL = "https://maker.example/"});
        updates.setShowUpdateAlert(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("updateAlert"); }, 5000));
        QTest::qWait(300);  // the popup's enter transition
        const QRectF window(0, 0, size.width, size.height);
        for (const char* name : {"updateVersion", "updateNotes", "updateDismiss"}) {
            QQuickItem* item = w.item(QString::fromLatin1(name));
            ASSERT_TRUE(item) << name;
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            EXPECT_TRUE(window.contains(box)) << name << " at " << box.x() << "," << box.y() << " " << box.width() << "x"
                                              << box.height();
        }
        w.shot(QStringLiteral("update-huge-offer-%1").arg(size.name));
        updates.setShowUpdateAlert(false);
    }
}

TEST(InfoScreens, LegalPageShowsLoadingThenThePageOrTheFailureAndRetries) {
    const struct {
        LegalPage::Kind kind;
        const char* name;
        QByteArray path;
        const char* body;
    } pages[] = {
        {LegalPage::PrivacyPolicy, "privacy", "/privacy.html",
         "<h1>隐私政策</h1><p>我们只在提供服务所需的范围内处理您的呼号、位置与语音数据。</p>"
         "<p>1. 位置信息仅在您开启共享时发送给同组成员。</p><p>2. 语音不会被录制或保存在服务器上。</p>"},
        {LegalPage::UserAgreement, "eula", "/eula.html",
         "<h1>用户协议</h1><p>欢迎使用本应用。请在使用前仔细阅读以下条款。</p>"
         "<p>1. 本应用仅供持有有效执照的业余无线电爱好者使用。</p><p>2. 请遵守所在地区的无线电管理规定。</p>"},
    };
    for (const auto& legal : pages) {
        for (const Size& size : kSizes) {
            SCOPED_TRACE(std::string(legal.name) + " " + size.name);
            SiteStub site;
            MakerSiteOverride override(site.origin());
            // The page's time limit stays out of the way on a clock that
            // never moves: a loaded machine's web engine takes its time.
            auto clock = std::make_shared<ManualClock>();
            const QString title = QStringLiteral("%1 of the maker").arg(legal.name);
            site.set(legal.path, {.body = "<html><head><meta charset=\"utf-8\"><title>" + title.toUtf8() +
                                          "</title><meta name=\"viewport\" content=\"width=device-width\"></head>"
                                          "<body style=\"font-family: sans-serif; margin: 16px\">" +
                                          QByteArray(legal.body) + "</body></html>"});
            site.setHang(true);
            LegalPage page(clock);
            page.setKind(legal.kind);
            ptt::screens::UpdateAlertController alert;
            PageWindow w("LegalPageView", "page", &page, &alert, size);
            ASSERT_TRUE(w.window);
            EXPECT_TRUE(QTest::qWaitFor([&] { return site.requests() == 1; }, kWebEngineWaitMs));
            EXPECT_TRUE(page.isLoading());
            EXPECT_TRUE(w.shows("legalLoading"));
            w.shot(QStringLiteral("legal-%1-loading-%2").arg(legal.name, size.name));

            site.setHang(false);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, kWebEngineWaitMs));
            EXPECT_FALSE(page.failed()) << page.loadError().toStdString();
            EXPECT_FALSE(w.shows("legalLoading"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return webTitle(w) == title; }, kWebEngineWaitMs)) << webTitle(w).toStdString();
            QTest::qWait(400);  // the web view's first frame
            w.shot(QStringLiteral("legal-%1-loaded-%2").arg(legal.name, size.name));

            // Closing the sheet ends the web view; the next presentation loads anew.
            callSheet(w, "close");
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.item("legalWebView"); }, kWebEngineWaitMs));
            site.stop();
            callSheet(w, "open");
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.shows("legalError"); }, kWebEngineWaitMs));
            EXPECT_TRUE(w.text("legalErrorText").startsWith(QStringLiteral("无法连接到网站")) &&
                        w.text("legalErrorText").contains("ERR_CONNECTION_REFUSED"))
                << w.text("legalErrorText").toStdString();
            EXPECT_FALSE(w.shows("legalLoading"));
            QTest::qWait(300);
            w.shot(QStringLiteral("legal-%1-failed-%2").arg(legal.name, size.name));

            ASSERT_TRUE(site.start());
            const int before = site.requests();
            w.click("retryButton");
            EXPECT_TRUE(page.isLoading());
            EXPECT_FALSE(w.shows("legalError"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, kWebEngineWaitMs));
            EXPECT_FALSE(page.failed()) << page.loadError().toStdString();
            EXPECT_GT(site.requests(), before);
            EXPECT_TRUE(QTest::qWaitFor([&] { return webTitle(w) == title; }, kWebEngineWaitMs));
        }
    }
}

// A site that takes the request and never answers ends in the time limit's
// error, which the stopped navigation does not replace; an HTTP error page is
// shown as the page.
TEST(InfoScreens, LegalPageTimesOutAndShowsAnHttpErrorPageAsLoaded) {
    SiteStub site;
    MakerSiteOverride override(site.origin());
    site.setHang(true);
    // The limit runs on a clock of the test's: the site has the request
    // (however long a loaded machine takes to start the web engine) when
    // the limit ends the load.
    auto clock = std::make_shared<ManualClock>();
    LegalPage page(clock);
    ptt::screens::UpdateAlertController alert;
    PageWindow w("LegalPageView", "page", &page, &alert, kSizes[0]);
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.requests() >= 1; }, kWebEngineWaitMs));
    clock->advance(LegalPage::kTimeLimit - std::chrono::milliseconds(1));
    EXPECT_TRUE(page.isLoading());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(page.failed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.text("legalErrorText") == "请求超时。"; }, kWebEngineWaitMs))
        << w.text("legalErrorText").toStdString();
    QTest::qWait(500);  // the stopped navigation's own report
    EXPECT_EQ(page.loadError(), "请求超时。");

    site.setHang(false);  // no page at this path: 404 with a body
    w.click("retryButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, kWebEngineWaitMs));
    EXPECT_FALSE(page.failed()) << page.loadError().toStdString();
}

// The web engine is loaded by the first legal page shown, not before; its
// page process lives only while a page is open.
TEST(InfoScreens, TheWebEngineStartsWithTheFirstLegalPageAndItsPageProcessEndsWithIt) {
    SiteStub site;
    MakerSiteOverride override(site.origin());
    site.set("/privacy.html", {.body = "<html><head><title>p</title></head><body>p</body></html>"});
    QQmlEngine engine;
    ptt::screens::addModuleImportPath(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Veltrano.Info\n"
                      "ApplicationWindow { width: 390; height: 844; visible: true\n"
                      " LegalPageView { page: LegalPage {} } }\n",
                      QUrl(QStringLiteral("qrc:/test/Lazy.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    if (webEngineLoaded()) GTEST_SKIP() << "an earlier test in this process showed a web view";
    QObject* sheet = root->findChild<QObject*>("legalPage");
    ASSERT_TRUE(sheet);
    QTest::qWait(200);
    EXPECT_FALSE(webEngineLoaded());
    EXPECT_EQ(webEngineProcesses(false), 0);

    ASSERT_TRUE(QMetaObject::invokeMethod(sheet, "open"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return site.requests() >= 1; }, kWebEngineWaitMs));
    EXPECT_TRUE(webEngineLoaded());
    EXPECT_TRUE(QTest::qWaitFor([&] { return webEngineProcesses(true) == 1; }, kWebEngineWaitMs));

    ASSERT_TRUE(QMetaObject::invokeMethod(sheet, "close"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return webEngineProcesses(true) == 0; }, kWebEngineWaitMs));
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
