// The information pages' models: the help texts' one formatting rule, the
// legal page's load states against a loopback site, and the About page's
// update check against a loopback version document.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "Info/SiteStub.h"
#include "Veltrano/Info/AboutController.h"
#include "Veltrano/Info/InfoTexts.h"
#include "Veltrano/Info/LegalPage.h"
#include "Veltrano/System/AppUpdateService.h"

using ptt::AppUpdateService;
using ptt::info::AboutController;
using ptt::info::InfoTexts;
using ptt::info::LegalPage;
using ptt::info::styledBulletLine;
using ptt::test::SiteStub;

namespace {

// Points the pages at the stub for one test.
struct MakerSiteOverride {
    explicit MakerSiteOverride(const QString& origin) { qputenv("VELTRANO_MAKER_SITE", origin.toUtf8()); }
    ~MakerSiteOverride() { qunsetenv("VELTRANO_MAKER_SITE"); }
};

}  // namespace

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
    EXPECT_EQ(titles, QStringList({"麦克风", "扬声器/音频", "网络访问", "位置", "语音识别", "通知", "后台运行"}));
    const QVariantList sections = InfoTexts::bulletSections();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].toMap().value("lines").toStringList().size(), 4);
    EXPECT_EQ(sections[1].toMap().value("lines").toStringList().size(), 3);
    for (const QVariant& section : sections)
        for (const QString& line : section.toMap().value("lines").toStringList()) EXPECT_FALSE(line.contains("**")) << line.toStdString();
    EXPECT_EQ(InfoTexts::quickStartSteps().size(), 4);
    EXPECT_EQ(InfoTexts::faqItems().size(), 3);
    EXPECT_EQ(InfoTexts::contactLines().value(1), QStringLiteral("• 邮箱：") + InfoTexts::kSupportAddress);
}

TEST(LegalPage, LoadsShowsTheFailureAndRetriesAgainstTheSite) {
    SiteStub site;
    MakerSiteOverride override(site.origin());
    site.set("/privacy.html", {.body = "<html><head><title>t</title><script>var hidden = 1;</script></head>"
                                       "<body><h1>隐私政策</h1><p>我们不收集 &lt;任何&gt; 数据。</p></body></html>"});
    LegalPage page;
    EXPECT_EQ(page.title(), "隐私政策");
    EXPECT_EQ(page.url().toString(), site.origin() + "/privacy.html");
    EXPECT_TRUE(page.isLoading());

    page.load();
    EXPECT_TRUE(page.isLoading());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, 5000));
    EXPECT_FALSE(page.failed());
    EXPECT_TRUE(page.pageText().contains("我们不收集 <任何> 数据。")) << page.pageText().toStdString();
    EXPECT_FALSE(page.pageText().contains("hidden"));

    site.stop();
    page.load();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, 5000));
    EXPECT_TRUE(page.failed());
    EXPECT_FALSE(page.loadError().isEmpty());

    ASSERT_TRUE(site.start());
    page.retry();
    EXPECT_TRUE(page.isLoading());
    EXPECT_FALSE(page.failed());  // the error panel goes as the new load starts
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, 5000));
    EXPECT_FALSE(page.failed());
    EXPECT_TRUE(page.pageText().contains("隐私政策"));
}

TEST(LegalPage, AnHttpErrorPageIsShownAsLoadedAndTheAgreementHasItsOwnAddress) {
    SiteStub site;
    MakerSiteOverride override(site.origin());
    LegalPage page;
    page.setKind(LegalPage::UserAgreement);
    EXPECT_EQ(page.title(), "用户协议");
    EXPECT_EQ(page.url().path(), "/eula.html");
    page.load();  // the stub has no such page: 404 with a body
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, 5000));
    EXPECT_FALSE(page.failed());
    EXPECT_EQ(page.pageText(), "not here");
}

TEST(LegalPage, ASiteThatNeverAnswersFailsAtTheTimeLimit) {
    SiteStub site;
    site.setHang(true);
    MakerSiteOverride override(site.origin());
    LegalPage page;
    page.setTimeLimit(std::chrono::milliseconds(300));
    page.load();
    EXPECT_TRUE(QTest::qWaitFor([&] { return site.requests() == 1; }, 5000));
    EXPECT_TRUE(page.isLoading());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isLoading(); }, 5000));
    EXPECT_TRUE(page.failed());
    EXPECT_FALSE(page.loadError().isEmpty());
}

namespace {

struct Check {
    const char* name;
    QByteArray document;  // empty: the site is down
    const char* localBuild;
    bool offered;
    bool upToDate;
};

}  // namespace

TEST(AboutController, TheManualCheckOffersANewerBuildOrAnswersUpToDateOrStaysSilent) {
    const Check checks[] = {
        {"newer", R"({"version":"2.1","build":"13","releaseNotes":"修复若干问题"})", "12", true, false},
        {"plus sign", R"({"version":"2.1","build":"+13"})", "12", true, false},
        {"same", R"({"version":"2.0","build":"12"})", "12", false, true},
        {"not an integer", R"({"version":"2.1","build":"1.3"})", "12", false, true},
        {"leading space", R"({"version":"2.1","build":" 13"})", "12", false, true},
        {"build as a number", R"({"version":"2.1","build":13})", "12", false, false},
        {"not a document", "<html>error</html>", "12", false, false},
        {"site down", "", "12", false, false},
    };
    for (const Check& check : checks) {
        SCOPED_TRACE(check.name);
        SiteStub site;
        if (check.document.isEmpty()) site.stop();
        site.set("/version.json", {.contentType = "application/json", .body = check.document});
        AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = QString(check.localBuild)});
        AboutController about({.version = "2.0", .build = QString(check.localBuild), .siteOrigin = site.origin()}, &updates);
        QSignalSpy checking(&about, &AboutController::isCheckingChanged);

        about.checkForUpdate();
        EXPECT_TRUE(about.isChecking());
        about.checkForUpdate();  // no second check while one runs
        EXPECT_EQ(checking.count(), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !about.isChecking(); }, 5000));
        EXPECT_LE(site.requests(), 1);
        EXPECT_EQ(updates.showUpdateAlert(), check.offered);
        EXPECT_EQ(updates.updateAvailable().has_value(), check.offered);
        EXPECT_EQ(about.showNoUpdateAlert(), check.upToDate);
        if (check.offered && updates.updateAvailable()) {
            EXPECT_EQ(updates.updateAvailable()->newVersion, "2.1");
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
    ASSERT_TRUE(updates.updateAvailable());
    EXPECT_EQ(*updates.updateAvailable(),
              (AppUpdateService::UpdateInfo{"2.1", "13", "新功能", site.origin() + "/"}));

    updates.setShowUpdateAlert(false);  // "知道了"
    site.set("/version.json", {.body = R"({"version":"2.2","build":"14"})"});
    about.checkForUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !about.isChecking(); }, 5000));
    EXPECT_TRUE(updates.showUpdateAlert());
    EXPECT_EQ(*updates.updateAvailable(), (AppUpdateService::UpdateInfo{"2.2", "14", "", site.origin() + "/"}));
}

TEST(AboutController, AnUnnamedBuildShowsBuildOneButComparesAsZero) {
    SiteStub site;
    site.set("/version.json", {.body = R"({"version":"0.2","build":"1"})"});
    AppUpdateService updates({.siteOrigin = site.origin(), .runningBuild = std::nullopt});
    AboutController about({.version = std::nullopt, .build = std::nullopt, .siteOrigin = site.origin()}, &updates);
    EXPECT_EQ(about.versionLine(), "版本 1.0.0 (Build 1)");
    about.checkForUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !about.isChecking(); }, 5000));
    EXPECT_TRUE(updates.showUpdateAlert());

    AboutController named({.version = "0.3.0", .build = QString("7"), .siteOrigin = site.origin()}, &updates);
    EXPECT_EQ(named.noUpdateMessage(), "当前版本 0.3.0 (Build 7) 已是最新版本");
}
