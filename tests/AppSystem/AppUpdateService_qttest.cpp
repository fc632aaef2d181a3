/*
 * Checks how AppUpdateService turns a site's version document into an update offer, an alert flag
 * and a contact address. The fixture's peer plays the site: a reply is queued for the path first,
 * then the check is run to its end and the published properties are read. State carries over
 * between checks on one service, so some tests send a series of replies and look at what each one
 * replaced, cleared or left alone. The build number parser and the document's encoding are tested
 * directly, without the peer.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <limits>
#include <memory>

#include "Veltrano/System/AppUpdateService.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/TaskRunner.h"

namespace ptt {
namespace {

using test::PeerReply;
using test::PlatformTestPeer;
using test::runTask;
using UpdateInfo = AppUpdateService::UpdateInfo;

QByteArray document(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The build is passed as text because a document whose build is a JSON number is rejected whole.
// There is no contact_qr here, so a check with this document also clears a contact address from an
// earlier one.
QJsonObject versionDocument(const QString& build) {
    return {{"version", "2.0"}, {"build", build}, {"releaseNotes", "修复若干问题"}};
}

// Records the published properties' change signals in order, with whether the
// offer was set at each.
struct SignalLog {
    QStringList events;
    // The connections last as long as the service and the lambdas hold this log's address, so the
    // log must still exist whenever the service emits.
    explicit SignalLog(AppUpdateService& service) {
        QObject::connect(&service, &AppUpdateService::contactQRURLChanged, [this] { events << "contactQR"; });
        QObject::connect(&service, &AppUpdateService::updateAvailableChanged, [this] { events << "update"; });
        // The offer is read at the moment the signal fires, so an alert raised ahead of its offer
        // would be logged as "alert(no offer)".
        QObject::connect(&service, &AppUpdateService::showUpdateAlertChanged, [this, &service] {
            events << (service.updateAvailable() ? "alert(with offer)" : "alert(no offer)");
        });
    }
};

class AppUpdateServiceTest : public ::testing::Test {
protected:
    // The default running build is 12, which makes "13" the smallest build that counts as newer.
    // Passing std::nullopt stands for an app that knows no build of its own.
    std::unique_ptr<AppUpdateService> makeService(std::optional<QString> runningBuild = QStringLiteral("12")) {
        AppUpdateService::Options options;
        options.siteOrigin = peer.origin();
        options.runningBuild = std::move(runningBuild);
        return std::make_unique<AppUpdateService>(options);
    }

    // The reply has to be queued before the task runs. Success is demanded for unusable replies
    // too, since a check reports them by changing nothing rather than by failing. The assertion
    // leaves only this helper, so the calling test goes on after a failure.
    void check(AppUpdateService& service, PeerReply reply) {
        peer.queueReply("/version.json", std::move(reply));
        ASSERT_TRUE(runTask(service.check()).succeeded());
    }

    PlatformTestPeer peer;
};

TEST_F(AppUpdateServiceTest, NewerBuildIsOfferedWithTheDocumentsFields) {
    auto service = makeService();
    SignalLog log(*service);
    QJsonObject doc = versionDocument("13");
    doc.insert("contact_qr", "https://www.morvane.example/qr.png");
    // A key the service does not know must not make the document unusable.
    doc.insert("unknownKey", 7);
    check(*service, PeerReply::raw(document(doc)));

    ASSERT_TRUE(service->updateAvailable());
    // The last field does not come from the document: it is the site's origin with a slash added.
    EXPECT_EQ(*service->updateAvailable(), (UpdateInfo{"2.0", "13", "修复若干问题", peer.origin() + "/"}));
    EXPECT_TRUE(service->showUpdateAlert());
    EXPECT_EQ(service->contactQRURL(), QString("https://www.morvane.example/qr.png"));
    // The contact address first, then the offer, then the alert flag.
    EXPECT_EQ(log.events, (QStringList{"contactQR", "update", "alert(with offer)"}));

    // One check sends exactly one request.
    ASSERT_EQ(peer.requests().size(), 1);
    const auto& request = peer.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/version.json");
    EXPECT_TRUE(request.body.isEmpty());
}

// The offer's shown texts are another site's words: NUL, ESC, BEL and
// direction overrides leave them as they come in; their line breaks and
// right-to-left letters stay.
TEST_F(AppUpdateServiceTest, TheOffersTextsComeInWithoutControlsOrOverrides) {
    auto service = makeService();
    QJsonObject doc = versionDocument("13");
    doc.insert("version", QStringLiteral("2.0\u0007\u202E1-beta"));
    // Only the ESC character itself is dropped, so the "[1m" after it stays as plain text. The
    // line break CR LF comes out as a single LF, and the closing U+202C goes along with the
    // override it ends.
    doc.insert("releaseNotes", QStringLiteral("修复") + QChar(0) + QStringLiteral("问题\x1b[1m\r\n\u05e9\u05dc\u05d5\u05dd\u202e 73\u202c"));
    check(*service, PeerReply::raw(document(doc)));
    ASSERT_TRUE(service->updateAvailable());
    EXPECT_EQ(service->newVersion(), "2.01-beta");
    EXPECT_EQ(service->releaseNotes(), QStringLiteral("修复问题[1m\n\u05e9\u05dc\u05d5\u05dd 73"));
}

TEST_F(AppUpdateServiceTest, OnlyAGreaterBuildNumberOffersAnUpdate) {
    struct Row {
        const char* documentBuild;
        std::optional<QString> runningBuild;
        bool offered;
    };
    // Both builds are compared as numbers, and text that is not a number counts as 0. So "0042"
    // beats "41" as 42 > 41, "5" beats "1.0.3" as 5 > 0, and "0" does not, as 0 > 0 is false. A
    // missing running build also counts as 0, which lets "1" through but not "-1".
    const Row rows[] = {
        {"13", "12", true},     {"12", "12", false},   {"11", "12", false},  {"+13", "12", true},
        {" 13", "12", false},   {"13a", "12", false},  {"", "12", false},    {"1.3", "0", false},
        {"0042", "41", true},   {"5", "1.0.3", true},  {"0", "1.0.3", false}, {"1", std::nullopt, true},
        {"-1", std::nullopt, false}, {"13", "+13", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("document build \"") + row.documentBuild + "\" running \"" +
                     row.runningBuild.value_or("(none)").toStdString() + "\"");
        // Each row needs a new service, because an offer made by one row would outlive a later
        // document that is not newer.
        auto service = makeService(row.runningBuild);
        check(*service, PeerReply::raw(document(versionDocument(row.documentBuild))));
        EXPECT_EQ(service->updateAvailable().has_value(), row.offered);
        EXPECT_EQ(service->showUpdateAlert(), row.offered);
    }
}

TEST(AppUpdateBuildNumber, ReadsOnlySignedDecimalIntegers) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // Text that does not fit in 64 bits gives 0 and is not clamped: 9223372036854775807 is read as
    // it stands, one more gives 0. The negative side reaches one further, to -9223372036854775808.
    const std::pair<QString, qint64> rows[] = {
        {"13", 13}, {"+13", 13}, {"-7", -7}, {"0042", 42}, {" 13", 0}, {"13 ", 0}, {"1.3", 0}, {"", 0},
        {"13a", 0}, {"+", 0}, {"-", 0}, {"+-1", 0}, {"9223372036854775807", max},
        {"9223372036854775808", 0}, {"-9223372036854775808", min}, {"-9223372036854775809", 0},
        {QString::fromUtf8("١٣"), 0},  // digits of another script
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(AppUpdateService::buildNumber(text), expected) << "\"" << text.toStdString() << "\"";
    }
}

TEST_F(AppUpdateServiceTest, UnusableRepliesChangeNothing) {
    auto service = makeService();
    QJsonObject first = versionDocument("13");
    first.insert("contact_qr", "qr-1");
    check(*service, PeerReply::raw(document(first)));
    // A copy to compare with after each reply; the offer itself must stay equal to it.
    const auto offer = service->updateAvailable();
    ASSERT_TRUE(offer);

    // The rows that name build 14 would beat the offered 13, so accepting one by mistake would
    // show up as a changed offer.
    const std::pair<const char*, PeerReply> rows[] = {
        {"build as a number", PeerReply::raw(R"({"version":"3.0","build":14})")},
        {"version as a number", PeerReply::raw(R"({"version":3,"build":"14"})")},
        {"no version", PeerReply::raw(R"({"build":"14"})")},
        {"no build", PeerReply::raw(R"({"version":"3.0"})")},
        {"notes as a number", PeerReply::raw(R"({"version":"3.0","build":"14","releaseNotes":5})")},
        {"an array", PeerReply::raw(R"([{"version":"3.0","build":"14"}])")},
        {"not JSON", PeerReply::raw("<html>maintenance</html>")},
        {"truncated", PeerReply::raw(R"({"version":"3.0","build":"1)")},
        {"an empty body", PeerReply::statusOnly(200)},
        {"no HTTP at all", PeerReply::garbage(R"({"version":"3.0","build":"14"})")},
    };
    for (const auto& [what, reply] : rows) {
        SCOPED_TRACE(what);
        // Lowered before the log is attached, so that this change is not recorded and a wrongly
        // raised alert can be told from the old one.
        service->setShowUpdateAlert(false);
        SignalLog log(*service);
        check(*service, reply);
        EXPECT_EQ(service->updateAvailable(), offer);
        EXPECT_FALSE(service->showUpdateAlert());
        // An unusable reply keeps the contact address, unlike a usable document that merely lacks
        // one.
        EXPECT_EQ(service->contactQRURL(), QString("qr-1"));
        EXPECT_TRUE(log.events.isEmpty()) << log.events.join(", ").toStdString();
    }
}

TEST_F(AppUpdateServiceTest, ErrorStatusWithADocumentCountsLikeAnyReply) {
    auto service = makeService();
    // The second argument is the HTTP status. The service judges a reply by its document alone, so
    // build 20 is offered over 12 despite the 503.
    check(*service, PeerReply::raw(document(versionDocument("20")), 503));
    ASSERT_TRUE(service->updateAvailable());
    EXPECT_EQ(service->updateAvailable()->newBuild, "20");
}

TEST_F(AppUpdateServiceTest, OptionalFieldsAbsentOrNull) {
    auto service = makeService();
    check(*service, PeerReply::raw(R"({"version":"2.1","build":"13","contact_qr":"qr-1"})"));
    ASSERT_TRUE(service->updateAvailable());
    // Missing notes become an empty text, not an absent value.
    EXPECT_EQ(service->updateAvailable()->releaseNotes, "");
    EXPECT_EQ(service->contactQRURL(), QString("qr-1"));

    // A later document without a contact address clears it, newer or not.
    check(*service, PeerReply::raw(R"({"version":"2.1","build":"13","releaseNotes":null})"));
    EXPECT_EQ(service->contactQRURL(), std::nullopt);
    // Build 1 is not newer than 12, yet its contact address is taken: the address follows the
    // latest usable document whether or not that document leads to an offer.
    check(*service, PeerReply::raw(R"({"version":"2.1","build":"1","contact_qr":"qr-2"})"));
    EXPECT_EQ(service->contactQRURL(), QString("qr-2"));
    check(*service, PeerReply::raw(R"({"version":"2.1","build":"1","contact_qr":null})"));
    EXPECT_EQ(service->contactQRURL(), std::nullopt);
}

TEST_F(AppUpdateServiceTest, LaterChecksReplaceOrKeepTheOffer) {
    auto service = makeService();
    check(*service, PeerReply::raw(document(versionDocument("13"))));
    service->setShowUpdateAlert(false);  // the alert was dismissed

    // Nothing newer: the dismissed offer stays as it was.
    check(*service, PeerReply::raw(document(versionDocument("12"))));
    ASSERT_TRUE(service->updateAvailable());
    EXPECT_EQ(service->updateAvailable()->newBuild, "13");
    EXPECT_FALSE(service->showUpdateAlert());

    // Newer again: replaced, and the alert is raised again.
    check(*service, PeerReply::raw(R"({"version":"2.2","build":"15"})"));
    // The new offer replaces the old one as a whole. The notes are empty because this document has
    // none; those of build 13 are not carried over.
    EXPECT_EQ(*service->updateAvailable(), (UpdateInfo{"2.2", "15", "", peer.origin() + "/"}));
    EXPECT_TRUE(service->showUpdateAlert());
}

TEST_F(AppUpdateServiceTest, ASlowServerIsCutOffAtTenSeconds) {
    auto service = makeService();
    // The document would offer an update, but comes after 12 s.
    peer.queueReply("/version.json", PeerReply::raw(document(versionDocument("99"))).withDelay(std::chrono::seconds(12)));
    // The runner waits up to 30 s, well past the 12 s of the reply. Without the service's own
    // limit the document would arrive in time and build 99 would be offered.
    const auto outcome = runTask(service->check(), std::chrono::seconds(30));
    // Running out of time ends the check as a success with nothing changed.
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_FALSE(service->updateAvailable());
    EXPECT_FALSE(service->showUpdateAlert());
    EXPECT_EQ(service->contactQRURL(), std::nullopt);
}

TEST_F(AppUpdateServiceTest, AServiceGoneBeforeTheReplyIsLeftAlone) {
    auto service = makeService();
    peer.queueReply("/version.json",
                    PeerReply::raw(document(versionDocument("99"))).withDelay(std::chrono::milliseconds(200)));
    service->checkForUpdate();
    // The service is destroyed while its reply is still 200 ms away.
    service.reset();
    QEventLoop loop;
    // The loop runs for 600 ms so that the late reply arrives inside the test, where code that
    // still touched the destroyed service would run.
    QTimer::singleShot(std::chrono::milliseconds(600), &loop, &QEventLoop::quit);
    loop.exec();
    // Shows that the check had really gone out, so there was a reply to outlive the service.
    EXPECT_EQ(peer.requests().size(), 1);
}

TEST_F(AppUpdateServiceTest, ASiteWithoutAUsableAddressSendsNothing) {
    AppUpdateService::Options options;
    options.siteOrigin = "ftp://www.morvane.example";
    AppUpdateService service(options);
    // An origin that cannot be used ends the check as a success too, with no offer made.
    EXPECT_TRUE(runTask(service.check()).succeeded());
    EXPECT_FALSE(service.updateAvailable());
}

TEST(AppUpdateVersionInfo, EncodesTheSameKeysAndLeavesAbsentOnesOut) {
    const AppUpdateService::VersionInfo bare{"1.0", "7", std::nullopt, std::nullopt};
    // Parsed objects are compared, so key order and spacing do not matter. An absent field written
    // as null would still fail, because the key itself must be missing.
    EXPECT_EQ(QJsonDocument::fromJson(bare.encode()).object(), (QJsonObject{{"version", "1.0"}, {"build", "7"}}));
    const AppUpdateService::VersionInfo full{"1.0", "7", QString("notes"), QString("qr")};
    EXPECT_EQ(QJsonDocument::fromJson(full.encode()).object(),
              (QJsonObject{{"version", "1.0"}, {"build", "7"}, {"releaseNotes", "notes"}, {"contact_qr", "qr"}}));
    EXPECT_EQ(AppUpdateService::VersionInfo::decode(full.encode()), full);
    EXPECT_EQ(AppUpdateService::VersionInfo::decode(bare.encode()), bare);
}

}  // namespace
}  // namespace ptt
