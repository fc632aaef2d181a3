// The information pages' models: the help texts' one formatting rule, the
// legal page's states over a scripted web view in simulated time, and the
// About page's update check against a loopback version document.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include <memory>
#include <vector>

#include "Info/SiteStub.h"
#include "Veltrano/support/ManualClock.h"
#include "Veltrano/Info/AboutController.h"
#include "Veltrano/Info/InfoTexts.h"
#include "Veltrano/Info/LegalPage.h"
#include "Veltrano/System/AppUpdateService.h"

using ptt::AppUpdateService;
using ptt::info::AboutController;
using ptt::info::InfoTexts;
using ptt::info::LegalPage;
using ptt::info::styledBulletLine;
using ptt::test::ManualClock;
using ptt::test::SiteStub;

namespace {

// Points the pages at the stub for one test.
struct MakerSiteOverride {
    // The variable is process-wide and stays set while this object lives, so a test declares it
    // before the page or window whose address it should redirect.
    explicit MakerSiteOverride(const QString& origin) { qputenv("VELTRANO_MAKER_SITE", origin.toUtf8()); }
    ~MakerSiteOverride() { qunsetenv("VELTRANO_MAKER_SITE"); }
};

}  // namespace

// Only the first closed pair of asterisks becomes bold: "a ** b ** c ** d" turns "b" bold and
// leaves the third marker as text, and an unclosed marker stays as written. Escaping covers the
// term as well as the rest, so "a<b>" inside the bold part reads as text and the only live tags
// are the pair the formatter adds.
TEST(InfoTexts, BulletLinesShowTheTermBoldWithoutAsterisksAndEverythingElseEscaped) {
    const struct {
        const char* line;
        const char* styled;
    } cases[] = {
        {"• **长按说话**：按住 PTT 按钮开始说话，松开自动发送", "• <b>长按说话</b>：按住 PTT 按钮开始说话，松开自动发送"},
        {"• **a<b>**：x & y", "• <b>a&lt;b&gt;</b>：x &amp; y"},
        {"如有问题或建议，请联系技术支持：", "如有问题或建议，请联系技术支持："},
        {"• **unclosed：text", "• **unclosed：text"},
        {"a ** b ** c ** d", "a <b> b </b> c ** d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(styledBulletLine(QString::fromUtf8(c.line)), QString::fromUtf8(c.styled)) << c.line;
}

TEST(InfoTexts, PagesHoldTheirEntriesInDisplayOrder) {
    QStringList titles;
    for (const QVariant& item : InfoTexts::permissionItems()) titles << item.toMap().value("title").toString();
    EXPECT_EQ(titles, QStringList({"麦克风", "扬声器/音频", "网络访问", "位置", "语音识别", "状态卡片", "后台运行"}));
    const QVariantList sections = InfoTexts::bulletSections();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].toMap().value("lines").toStringList().size(), 4);
    EXPECT_EQ(sections[1].toMap().value("lines").toStringList().size(), 3);
    // A leftover "**" would mean a line reached the page without going through the bullet
    // formatting.
    for (const QVariant& section : sections)
        for (const QString& line : section.toMap().value("lines").toStringList()) EXPECT_FALSE(line.contains("**")) << line.toStdString();
    EXPECT_EQ(InfoTexts::quickStartSteps().size(), 4);
    EXPECT_EQ(InfoTexts::faqItems().size(), 3);
    // value(1) yields an empty string when the list is too short, so a missing line fails the
    // comparison instead of stopping the program.
    EXPECT_EQ(InfoTexts::contactLines().value(1), QStringLiteral("• 邮箱：") + InfoTexts::kSupportAddress);
}

namespace {

// The web view as the page sees it: what it was asked to do.
struct FakeWebView {
    // Both lambdas capture this and the connections have no context object, so they last as long
    // as the page. The view must outlive the page's last signal and must not be moved.
    explicit FakeWebView(LegalPage& page) {
        QObject::connect(&page, &LegalPage::loadRequested, [this](const QUrl& url) { loads << url; });
        QObject::connect(&page, &LegalPage::stopRequested, [this] { ++stops; });
    }
    // Every request is kept in order, repeats included, so a retry shows up as a second entry even
    // for the same address.
    QList<QUrl> loads;
    int stops = 0;
};

enum class Report { finished, failed, httpStatus, aborted, emptyFailure };

// Plays the web view's side of the conversation. The arguments of a failure are the error text,
// its code, and whether that code is an HTTP status: 404 with true is a page the server sent,
// while the others are navigations that brought no page.
void report(LegalPage& page, Report r) {
    switch (r) {
        case Report::finished: page.navigationFinished(); break;
        case Report::failed: page.navigationFailed("net::ERR_CONNECTION_REFUSED", 0, false); break;
        case Report::httpStatus: page.navigationFailed("", 404, true); break;
        case Report::aborted: page.navigationFailed("net::ERR_ABORTED", LegalPage::kAbortedCode, false); break;
        // The text is blank but not empty, so this case reaches the general sentence only if the
        // text is trimmed before it is looked at.
        case Report::emptyFailure: page.navigationFailed("  ", -2, false); break;
    }
}

}  // namespace

// The failure panel tells the user what happened in a sentence and keeps the
// web view's code after it; codes it does not know still get a sentence.
TEST(LegalPage, AFailureReadsAsASentenceWithTheCodeAfterIt) {
    // The text is trimmed before it is matched and shown, as the padded ERR_BLOCKED_BY_CLIENT row
    // tells. An empty error drops the brackets too, instead of showing an empty pair.
    const struct {
        const char* error;
        const char* shown;
    } cases[] = {
        {"net::ERR_CONNECTION_REFUSED", "无法连接到网站，请稍后重试。（net::ERR_CONNECTION_REFUSED）"},
        {"net::ERR_NAME_NOT_RESOLVED", "找不到网站的服务器，请检查网络连接。（net::ERR_NAME_NOT_RESOLVED）"},
        {"net::ERR_INTERNET_DISCONNECTED", "网络未连接，请检查网络后重试。（net::ERR_INTERNET_DISCONNECTED）"},
        {"net::ERR_CONNECTION_TIMED_OUT", "连接网站超时，请稍后重试。（net::ERR_CONNECTION_TIMED_OUT）"},
        {"net::ERR_CERT_AUTHORITY_INVALID", "无法与网站建立安全连接。（net::ERR_CERT_AUTHORITY_INVALID）"},
        {" net::ERR_BLOCKED_BY_CLIENT ", "页面加载失败，请稍后重试。（net::ERR_BLOCKED_BY_CLIENT）"},
        {"", "页面加载失败，请稍后重试。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(LegalPage::failureText(QString::fromUtf8(c.error)), QString::fromUtf8(c.shown));
    }
    // The error text comes from outside the page, so its length has to be bounded: 5000 characters
    // in must give fewer than 200 out, the sentence included.
    const QString huge = LegalPage::failureText(QString(5000, QLatin1Char('x')));
    EXPECT_LT(huge.size(), 200);
}

TEST(LegalPage, FollowsTheViewsReportsAfterALoad) {
    // Each row feeds its reports in order to a page that has just begun to load, then compares the
    // final state. An empty error means the page has not failed. The last report decides, except
    // that an aborted one changes nothing: the load it arrives in goes on.
    const struct {
        const char* name;
        std::vector<Report> reports;
        bool loading;
        const char* error;
    } cases[] = {
        {"nothing yet", {}, true, ""},
        {"loaded", {Report::finished}, false, ""},
        {"failed", {Report::failed}, false, "无法连接到网站，请稍后重试。（net::ERR_CONNECTION_REFUSED）"},
        {"an HTTP error status is a page", {Report::httpStatus}, false, ""},
        {"a cancelled navigation is no failure", {Report::aborted}, true, ""},
        {"a failure always says something", {Report::emptyFailure}, false, "页面加载失败，请稍后重试。"},
        {"a link loaded after a failure clears it", {Report::failed, Report::finished}, false, ""},
        {"a link failing inside the page", {Report::finished, Report::failed}, false,
         "无法连接到网站，请稍后重试。（net::ERR_CONNECTION_REFUSED）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own clock, so the count of active timers below belongs to this page
        // alone.
        auto clock = std::make_shared<ManualClock>();
        LegalPage page(clock);
        FakeWebView view(page);
        page.load();
        EXPECT_EQ(view.loads, QList<QUrl>{page.url()});
        for (Report r : c.reports) report(page, r);
        EXPECT_EQ(page.isLoading(), c.loading);
        EXPECT_EQ(page.loadError(), QString::fromUtf8(c.error));
        EXPECT_EQ(page.failed(), *c.error != '\0');
        // Once the load has ended, its time limit no longer runs.
        if (!c.loading) {
            // A timer left behind would later turn a finished page into a timed-out one. The rows
            // still loading are left out, as their limit is rightly running.
            EXPECT_EQ(clock->activeTimers(), 0u);
        }
    }
}

TEST(LegalPage, TheTimeLimitEndsTheLoadAndItsStopIsNoFailureOfThePage) {
    auto clock = std::make_shared<ManualClock>();
    LegalPage page(clock);
    FakeWebView view(page);
    page.open();  // the sheet came on screen
    page.load();  // its web view exists
    // The two steps pin the limit to the millisecond: one short of it the page still loads and the
    // view has not been told to stop, and the next one ends the load.
    clock->advance(LegalPage::kTimeLimit - std::chrono::milliseconds(1));
    EXPECT_TRUE(page.isLoading());
    EXPECT_EQ(view.stops, 0);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(page.isLoading());
    EXPECT_EQ(page.loadError(), "请求超时。");
    EXPECT_EQ(view.stops, 1);
    // Stopping the view makes it report a failure of its own. The load has already ended by then,
    // so the report must not replace the time limit's message.
    page.navigationFailed("net::ERR_FAILED", -2, false);  // what stopping may report
    EXPECT_EQ(page.loadError(), "请求超时。");

    // "重试" loads again; a shortened limit holds for it, from its own start.
    page.setTimeLimit(std::chrono::milliseconds(500));
    // A retry clears the old error at once and asks the view for a second load, before the view
    // has reported anything.
    page.retry();
    EXPECT_TRUE(page.isLoading());
    EXPECT_FALSE(page.failed());
    EXPECT_EQ(view.loads.size(), 2);
    // The page finishes at 499 ms of a 500 ms limit. The long advance after it shows that
    // finishing cancelled the limit, as the stop count stays at the one from the first load.
    clock->advance(std::chrono::milliseconds(499));
    page.navigationFinished();
    clock->advance(std::chrono::milliseconds(10'000));
    EXPECT_FALSE(page.failed());
    EXPECT_EQ(view.stops, 1);

    // Closing the sheet ends a running limit: nothing fails behind it.
    page.load();
    page.close();
    EXPECT_FALSE(page.showsWebView());
    clock->advance(std::chrono::milliseconds(10'000));
    EXPECT_FALSE(page.failed());
    EXPECT_EQ(view.stops, 1);
}

TEST(LegalPage, EachPageHasItsTitleAndAddressAndOpensItsWebViewOnlyWhereOneCanRun) {
    MakerSiteOverride override("https://maker.example");
    LegalPage page(std::make_shared<ManualClock>());
    EXPECT_EQ(page.title(), "隐私政策");
    EXPECT_EQ(page.url().toString(), "https://maker.example/privacy.html");
    // Changing the kind changes title and address together, and the address is built on the
    // overridden site.
    page.setKind(LegalPage::UserAgreement);
    EXPECT_EQ(page.title(), "用户协议");
    EXPECT_EQ(page.url().toString(), "https://maker.example/eula.html");
    EXPECT_TRUE(page.isLoading());  // every presentation starts loading
    EXPECT_FALSE(page.showsWebView());

    // A null array means the variable was not set, which differs from set but empty. The last line
    // needs that difference to put the environment back as it was.
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // What is expected depends on who runs the test: without the variable, root is refused a web
    // view and other users are not. The test therefore holds under either account, but each run
    // covers only one side.
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(LegalPage::webViewRefusal().isEmpty(), !root);
    page.open();
    EXPECT_EQ(page.showsWebView(), !root);
    if (root) {
        // The web engine would end the app; the page says why instead.
        EXPECT_FALSE(page.isLoading());
        EXPECT_EQ(page.loadError(), LegalPage::webViewRefusal());
    }
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    EXPECT_TRUE(LegalPage::webViewRefusal().isEmpty());
    // As root this is a recovery: open() was refused, and retry() now brings up the web view
    // because the refusal is judged afresh. For other users the view was already showing and
    // stays.
    page.retry();
    EXPECT_TRUE(page.showsWebView());
    if (saved.isNull()) qunsetenv("QTWEBENGINE_DISABLE_SANDBOX"); else qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
}

namespace {

// One scripted answer of the site and the outcome expected of it. Exactly one of offered, upToDate
// and a non-empty failure holds in each row.
struct Check {
    const char* name;
    QByteArray document;  // empty: the site is down
    const char* localBuild;
    bool offered;
    bool upToDate;
    QString failure;
};

}  // namespace

TEST(AboutController, TheManualCheckOffersANewerBuildOrAnswersUpToDateOrSaysWhyNot) {
    // The build must be a string holding an integer. A sign is accepted, so "+13" is newer than
    // 12, but "1.3" and " 13" are not integers and count as not newer, which answers "up to date".
    // A build given as a JSON number makes the whole document unreadable, which is a failure
    // instead.
    const Check checks[] = {
        {"newer", R"({"version":"2.1","build":"13","releaseNotes":"修复若干问题"})", "12", true, false, ""},
        {"plus sign", R"({"version":"2.1","build":"+13"})", "12", true, false, ""},
        {"same", R"({"version":"2.0","build":"12"})", "12", false, true, ""},
        {"not an integer", R"({"version":"2.1","build":"1.3"})", "12", false, true, ""},
        {"leading space", R"({"version":"2.1","build":" 13"})", "12", false, true, ""},
        {"build as a number", R"({"version":"2.1","build":13})", "12", false, false, AboutController::unreadableText()},
        {"not a document", "<html>error</html>", "12", false, false, AboutController::unreadableText()},
        {"site down", "", "12", false, false, AboutController::unreachableText()},
    };
    for (const Check& check : checks) {
        SCOPED_TRACE(check.name);
        SiteStub site;
        if (check.document.isEmpty()) site.stop();
        site.set("/version.json", {.contentType = "application/json", .body = check.document});
        AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = QString(check.localBuild)});
        AboutController about({.version = "2.0", .build = QString(check.localBuild), .siteOrigin = site.origin()}, &updates);
        // The spy is in place before the first check, so it counts the change to checking. A count
        // still at one after the second call shows that the call was ignored.
        QSignalSpy checking(&about, &AboutController::isCheckingChanged);

        about.checkForUpdate();
        EXPECT_TRUE(about.isChecking());
        about.checkForUpdate();  // no second check while one runs
        EXPECT_EQ(checking.count(), 1);
        // The answer arrives through the event loop, so the test has to keep it turning while it
        // waits.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !about.isChecking(); }, 5000));
        // At most one, not exactly one, because the row with the site down reaches no server at
        // all.
        EXPECT_LE(site.requests(), 1);
        EXPECT_EQ(updates.showUpdateAlert(), check.offered);
        EXPECT_EQ(updates.updateAvailable().has_value(), check.offered);
        EXPECT_EQ(about.showNoUpdateAlert(), check.upToDate);
        // What the check could not find out, it says in a sentence.
        EXPECT_EQ(about.failureMessage(), check.failure);
        EXPECT_EQ(about.showFailureAlert(), !check.failure.isEmpty());
        // The expectations above do not end the test when they fail, so the offer is checked again
        // before it is dereferenced.
        if (check.offered && updates.updateAvailable()) {
            EXPECT_EQ(updates.updateAvailable()->newVersion, "2.1");
            // The document carries no address; the offer points at the root of the site that was
            // asked.
            EXPECT_EQ(updates.updateAvailable()->downloadURL, site.origin() + "/");
        }
    }
}

TEST(AboutController, TheOfferCarriesTheDocumentAndAnotherCheckReplacesIt) {
    SiteStub site;
    site.set("/version.json", {.body = R"({"version":"2.1","build":"13","releaseNotes":"新功能"})"});
    AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = QString("12")});
    AboutController about({.version = "2.0", .build = QString("12"), .siteOrigin = site.origin()}, &updates);
    about.checkForUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !about.isChecking(); }, 5000));
    // An assertion rather than an expectation, as the next line dereferences the offer.
    ASSERT_TRUE(updates.updateAvailable());
    EXPECT_EQ(*updates.updateAvailable(),
              (AppUpdateService::UpdateInfo{"2.1", "13", "新功能", site.origin() + "/"}));

    // Dismissing only hides the alert. The next check must raise it again and replace the offer
    // whole: the second document has no notes, so the notes come out empty and the first offer's
    // do not linger.
    updates.setShowUpdateAlert(false);  // "知道了"
    site.set("/version.json", {.body = R"({"version":"2.2","build":"14"})"});
    about.checkForUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !about.isChecking(); }, 5000));
    EXPECT_TRUE(updates.showUpdateAlert());
    EXPECT_EQ(*updates.updateAvailable(), (AppUpdateService::UpdateInfo{"2.2", "14", "", site.origin() + "/"}));
}

// The diagnostics line tells the best the audio threads got, and says why
// where they run normally.
TEST(AboutController, TheAudioSchedulingLineTellsTheBestGrant) {
    struct Case {
        int realtime, raisedNice, normal;
        const char* line;
    };
    // The best grant decides, not the most common one: one realtime thread outweighs eight raised
    // ones, and two raised outweigh seven normal. All zeros means that no thread has registered,
    // which has a line of its own.
    const Case cases[] = {
        {1, 8, 0, "音频线程：实时调度"},
        {0, 9, 0, "音频线程：较高优先级"},
        {0, 2, 7, "音频线程：较高优先级"},
        {0, 0, 9, "音频线程：普通优先级（系统未允许提高）"},
        {0, 0, 0, "音频线程：尚未启动"},
    };
    for (const Case& c : cases) {
        ptt::ThreadPriorityRegistry::Summary s;
        s.realtime = c.realtime;
        s.raisedNice = c.raisedNice;
        s.normal = c.normal;
        EXPECT_EQ(AboutController::audioSchedulingLineFor(s), QString::fromUtf8(c.line));
    }
}

// With no build given, the page shows 1 while the comparison uses 0, so the site's build 1 counts
// as newer and is offered. The build alone decides: the offered version 0.2 is lower than the
// 1.0.0 on the page.
TEST(AboutController, AnUnnamedBuildShowsBuildOneButComparesAsZero) {
    SiteStub site;
    site.set("/version.json", {.body = R"({"version":"0.2","build":"1"})"});
    AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = std::nullopt});
    AboutController about({.version = std::nullopt, .build = std::nullopt, .siteOrigin = site.origin()}, &updates);
    EXPECT_EQ(about.versionLine(), "版本 1.0.0 (Build 1)");
    about.checkForUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !about.isChecking(); }, 5000));
    EXPECT_TRUE(updates.showUpdateAlert());

    // No check runs on this one; its message is built from its own version and build, whatever the
    // shared update service holds.
    AboutController named({.version = "0.3.0", .build = QString("7"), .siteOrigin = site.origin()}, &updates);
    EXPECT_EQ(named.noUpdateMessage(), "当前版本 0.3.0 (Build 7) 已是最新版本");
}

TEST(AboutController, ASiteThatTricklesEndsTheCheckAtItsDeadline) {
    SiteStub site;
    site.setTrickle(true);  // a byte every 50 ms: an idle timer would never fire
    AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = QString("12")});
    // The limit covers the whole check, so bytes that keep arriving do not extend it. The wait
    // below is far longer than 400 ms, to leave room for a slow machine.
    AboutController about({.version = "2.0",
                           .build = QString("12"),
                           .siteOrigin = site.origin(),
                           .timeLimit = std::chrono::milliseconds(400)},
                          &updates);
    about.checkForUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !about.isChecking(); }, 10000));
    // The request did reach the site, so the failure is a timeout and not an unreachable site, and
    // the two have different texts.
    EXPECT_EQ(site.requests(), 1);
    EXPECT_FALSE(about.showNoUpdateAlert());
    EXPECT_FALSE(updates.showUpdateAlert());
    EXPECT_EQ(about.failureMessage(), AboutController::timedOutText());
    about.setShowFailureAlert(false);  // "好的"
    EXPECT_FALSE(about.showFailureAlert());
}
