/*
 * Follows a crash from the dying process to the upload: a forked helper leaves a marker, the next
 * start turns it into a JSON report, and the report is posted and then deleted once a success
 * status comes back. Markers, reports and the device identifier share one temporary folder, so
 * services built one after another over it stand for successive starts of the app. The peer plays
 * the endpoint and must have its reply set before a service task runs. The pause between uploads
 * is replaced by a recorder, so pacing is checked without waiting.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>
#include <vector>

#include "Veltrano/System/CrashReportService.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/TaskRunner.h"

namespace ptt {
namespace {

using test::PeerReply;
using test::PlatformTestPeer;
using test::runTask;

// Used both to build the service's endpoint address and to pick the uploads out of the peer's
// recorded requests.
const QString kEndpoint = QStringLiteral("/api/crash-report");

// Runs the crash helper on `folder` and answers how it ended (waitpid status).
int runChild(const QString& folder, const char* mode, pid_t* childPid = nullptr) {
    // Encoded before the fork, so that the child has only a few system calls left to make before
    // it becomes the helper.
    const QByteArray path = QFile::encodeName(folder);
    // If exec fails, the child ends with 127 through _exit, which skips the exit handlers copied
    // from the test process. The caller then sees a normal exit with a status other than 0, which
    // both tests using this helper reject.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // No core file of the planned crash anywhere.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::execl(APPSYSTEM_CRASH_CHILD, APPSYSTEM_CRASH_CHILD, path.constData(), mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (childPid != nullptr) *childPid = pid;
    return status;
}

// Hidden files are listed too, so a leftover whose name starts with a dot would be noticed. A
// folder that does not exist gives an empty list.
QStringList fileNames(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class CrashReportServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    CrashReportService::Settings settings() {
        CrashReportService::Settings s;
        // Documents and app data are the same directory here, so the tests find everything the
        // service stores under one root.
        s.documentsFolder = dir.path();
        s.appDataFolder = dir.path();
        s.reportAPIEndpoint = peer.origin() + kEndpoint;
        s.app = AppIdentity{QString("1.2.3"), QString("45"), QString("com.morvane.veltrano")};
        // Each pause is recorded with the number of uploads seen by then, and
        // returns at once.
        s.pause = [this](std::chrono::milliseconds wait) -> QCoro::Task<void> {
            // The count is taken when the service asks for the pause, which shows how many uploads
            // had reached the peer before it.
            pauses.push_back({wait, static_cast<int>(peer.requests(kEndpoint).size())});
            co_return;
        };
        return s;
    }

    // This and the marker folder must match the names the service uses. With a wrong name the
    // listing would be empty and checks for an empty folder would pass without testing anything.
    QString reportFolder() const { return dir.path() + "/CrashReports"; }
    QString markerFolder() const { return dir.path() + "/CrashMarkers"; }

    // Creates the folder itself, since it may run before any service has. An existing report of
    // the same name is overwritten, and the file is closed on return, so a service started next
    // reads the full content.
    void writeReport(const QString& name, const QByteArray& content) {
        QDir().mkpath(reportFolder());
        QFile file(reportFolder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Bodies in the order the peer recorded them. The record grows over the whole test unless it
    // is cleared, so counts include the uploads of earlier services.
    QList<QJsonObject> uploads() const {
        QList<QJsonObject> bodies;
        for (const auto& request : peer.requests(kEndpoint)) bodies << request.json().toObject();
        return bodies;
    }

    QTemporaryDir dir;
    PlatformTestPeer peer;
    struct Pause {
        std::chrono::milliseconds wait;
        int uploadsBefore;
    };
    std::vector<Pause> pauses;
};

TEST_F(CrashReportServiceTest, ACrashedProcessIsReportedAtTheNextStart) {
    pid_t child = -1;
    // Taken in whole seconds because the report's time has no fractions. A finer start time could
    // lie after the rounded-down crash time and fail the check.
    const auto before = QDateTime::currentSecsSinceEpoch();
    const int status = runChild(dir.path(), "crash", &child);
    const auto after = QDateTime::currentSecsSinceEpoch();
    // The handler hands the signal on: the process dies of it as it would have.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_EQ(fileNames(markerFolder()).size(), 1);

    // First start: the endpoint refuses, the report stays.
    peer.queueReply(kEndpoint, PeerReply::statusOnly(500));
    CrashReportService first(settings());
    ASSERT_TRUE(runTask(first.runStartup()).succeeded());
    // The marker is used up once the report is stored, even though the upload failed. From here on
    // the report file alone carries the crash to the next start.
    EXPECT_TRUE(fileNames(markerFolder()).isEmpty());
    const QStringList reports = fileNames(reportFolder());
    ASSERT_EQ(reports.size(), 1);
    ASSERT_EQ(uploads().size(), 1);

    const QJsonObject body = uploads().front();
    const QJsonObject crashData = body["crashData"].toObject();
    const QDateTime crashTime = QDateTime::fromString(crashData["timeStampBegin"].toString(), Qt::ISODate);
    ASSERT_TRUE(crashTime.isValid());
    EXPECT_GE(crashTime.toSecsSinceEpoch(), before);
    EXPECT_LE(crashTime.toSecsSinceEpoch(), after);
    // The file is named after the time of the crash, in UTC, not the time of the start that wrote
    // it.
    EXPECT_EQ(reports.front(), "crash_" + crashTime.toUTC().toString(Qt::ISODate) + ".json");
    EXPECT_TRUE(QRegularExpression(R"(^crash_\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\.json$)").match(reports.front()).hasMatch());

    const QJsonArray diagnostics = crashData["crashDiagnostics"].toArray();
    ASSERT_EQ(diagnostics.size(), 1);
    const QJsonObject meta = diagnostics[0].toObject()["diagnosticMetaData"].toObject();
    EXPECT_EQ(meta["signal"].toInt(), SIGSEGV);
    EXPECT_EQ(meta["signalName"].toString(), "SIGSEGV");
    // Must be the process that died, not the one that writes the report.
    EXPECT_EQ(meta["pid"].toInteger(), child);
    EXPECT_EQ(meta["faultAddress"].toString(), "0x0");
    EXPECT_FALSE(diagnostics[0].toObject()["callStack"].toArray().isEmpty());

    // The stored file is what was sent.
    QFile stored(reportFolder() + "/" + reports.front());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The file holds only the crash data; the device's details are added when the report is sent.
    EXPECT_EQ(QJsonDocument::fromJson(stored.readAll()).object(), crashData);

    // Next start: accepted, so deleted.
    peer.queueReply(kEndpoint, PeerReply::statusOnly(200));
    CrashReportService second(settings());
    ASSERT_TRUE(runTask(second.runStartup()).succeeded());
    // One refused upload from the first start and one accepted now.
    EXPECT_EQ(uploads().size(), 2);
    EXPECT_EQ(uploads().back()["crashData"].toObject(), crashData);
    EXPECT_TRUE(second.getLocalReports().isEmpty());
}

TEST_F(CrashReportServiceTest, ACleanExitLeavesNothingBehind) {
    const int status = runChild(dir.path(), "exit");
    ASSERT_TRUE(WIFEXITED(status));
    // A status of 0 also rules out a helper that could not be started, which would have ended with
    // 127.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fileNames(markerFolder()).isEmpty());
    CrashReportService service(settings());
    ASSERT_TRUE(runTask(service.runStartup()).succeeded());
    EXPECT_TRUE(service.getLocalReports().isEmpty());
    // Asked without a path, so a request to any address would fail this.
    EXPECT_TRUE(peer.requests().isEmpty());
}

TEST_F(CrashReportServiceTest, TheMarkerOfARunningProcessIsNotTakenForACrash) {
    CrashReportService running(settings());
    running.startMonitoring();
    ASSERT_TRUE(running.isMonitoring());
    ASSERT_EQ(fileNames(markerFolder()).size(), 1);

    // Another process of the app (here: another instance) starts meanwhile.
    CrashReportService other(settings());
    ASSERT_TRUE(runTask(other.runStartup()).succeeded());
    // Still one marker: the other start neither removes that of the live process nor leaves one of
    // its own.
    EXPECT_EQ(fileNames(markerFolder()).size(), 1);
    EXPECT_TRUE(other.getLocalReports().isEmpty());

    // Ending the monitoring properly removes the marker, so the next start finds nothing to
    // report.
    running.stopMonitoring();
    EXPECT_TRUE(fileNames(markerFolder()).isEmpty());
}

TEST_F(CrashReportServiceTest, OnlyTheTenNewestReportsAreKept) {
    struct Row {
        int stored;
        int pruned;
    };
    // Twelve reports lose the two oldest; ten sit exactly on the limit and lose none.
    for (const Row row : {Row{12, 2}, Row{10, 0}}) {
        SCOPED_TRACE(row.stored);
        CrashReportService service(settings());
        // The previous row leaves its kept reports and its recorded uploads behind, and both would
        // spoil the counts.
        service.clearAllReports();
        peer.clearRequests();
        // Made in an order unlike their names' so that only the dates decide.
        QStringList byAge;
        for (int i = 0; i < row.stored; ++i) {
            // Names run against age: with twelve reports the first and oldest written is day 12
            // and the last is day 01. Pruning by name would therefore remove the newest.
            const QString name = QString("crash_2026-01-%1T00:00:00Z.json").arg(row.stored - i, 2, 10, QChar('0'));
            // The number is the report's place by age, 0 being the oldest, so that an upload can
            // be traced back to its file.
            writeReport(name, R"({"n":)" + QByteArray::number(i) + "}");
            byAge << name;
            // Keeps the files' modification times apart; equal times would leave the order by age
            // undecided.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Not reports: never counted, pruned or sent.
        writeReport("notes.txt", "{}");
        writeReport("upper.JSON", "{}");

        // Unlike a queued reply, this one answers every upload. Refusing them all means that a
        // missing file can only have been pruned.
        peer.setReply(kEndpoint, PeerReply::statusOnly(500));
        ASSERT_TRUE(runTask(service.runStartup()).succeeded());
        // Drops the oldest ones: for twelve reports the first two written, days 12 and 11.
        QStringList expected = byAge.mid(row.pruned);
        expected << "notes.txt" << "upper.JSON";
        expected.sort();
        EXPECT_EQ(fileNames(reportFolder()), expected);
        EXPECT_EQ(uploads().size(), row.stored - row.pruned);
        // Pruning comes before sending: with twelve reports, numbers 0 and 1 must not reach the
        // endpoint.
        for (const auto& body : uploads()) EXPECT_GE(body["crashData"].toObject()["n"].toInt(), row.pruned);
    }
}

TEST_F(CrashReportServiceTest, UploadsAreSentOneAfterAnotherWithAPauseAfterEach) {
    for (const char* name : {"crash_a.json", "crash_b.json", "crash_c.json"}) writeReport(name, "{}");
    // A refusal does not stop the run; the remaining reports are still sent.
    peer.setReply(kEndpoint, PeerReply::statusOnly(404));
    CrashReportService service(settings());
    ASSERT_TRUE(runTask(service.manualUploadAllReports()).succeeded());
    // Three uploads give three pauses, so there is one after the last upload as well.
    ASSERT_EQ(pauses.size(), 3u);
    for (size_t i = 0; i < pauses.size(); ++i) {
        EXPECT_EQ(pauses[i].wait, std::chrono::milliseconds(500));
        // The first pause sees 1 upload, the second 2 and the third 3. Uploads sent side by side
        // would give higher numbers early on.
        EXPECT_EQ(pauses[i].uploadsBefore, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(service.getLocalReports().size(), 3);
}

TEST_F(CrashReportServiceTest, OnlyASuccessStatusDeletesTheReport) {
    struct Row {
        const char* what;
        PeerReply reply;
        bool deleted;
    };
    const Row rows[] = {
        {"200", PeerReply::statusOnly(200), true},
        {"201", PeerReply::statusOnly(201), true},
        {"299", PeerReply::statusOnly(299), true},
        {"404", PeerReply::statusOnly(404), false},
        {"500", PeerReply::statusOnly(500), false},
        {"not HTTP", PeerReply::garbage("nonsense"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Written anew for each row, because the rows with a success status delete it.
        writeReport("crash_x.json", R"({"x":1})");
        peer.queueReply(kEndpoint, row.reply);
        CrashReportService service(settings());
        ASSERT_TRUE(runTask(service.manualUploadAllReports()).succeeded());
        EXPECT_EQ(service.getLocalReports().isEmpty(), row.deleted);
    }

    // No endpoint to reach: kept too.
    writeReport("crash_x.json", R"({"x":1})");
    auto unreachable = settings();
    {
        PlatformTestPeer gone;
        // The origin is read while this peer is alive. The peer is gone at the end of the block,
        // so the address is well formed but no longer answered by it.
        unreachable.reportAPIEndpoint = gone.origin() + kEndpoint;
    }
    CrashReportService service(unreachable);
    ASSERT_TRUE(runTask(service.manualUploadAllReports()).succeeded());
    EXPECT_EQ(service.getLocalReports().size(), 1);
}

TEST_F(CrashReportServiceTest, TheBodyCarriesTheReportAndTheDevice) {
    writeReport("crash_1.json", R"({"timeStampBegin":"2026-01-01T00:00:00Z"})");
    // Valid JSON that is not an object is passed on as it is.
    writeReport("crash_2.json", R"([1,2])");
    // A report that cannot be parsed is still sent, with an empty object in place of its content.
    writeReport("crash_3.json", "not json {");
    peer.setReply(kEndpoint, PeerReply::statusOnly(500));
    CrashReportService service(settings());
    ASSERT_TRUE(runTask(service.manualUploadAllReports()).succeeded());
    ASSERT_EQ(uploads().size(), 3);

    const auto requests = peer.requests(kEndpoint);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    }
    // Collected and searched, since this test does not depend on the order in which the reports
    // are sent.
    QList<QJsonValue> crashData;
    for (const auto& body : uploads()) crashData << body["crashData"];
    EXPECT_TRUE(crashData.contains(QJsonObject{{"timeStampBegin", "2026-01-01T00:00:00Z"}}));
    EXPECT_TRUE(crashData.contains(QJsonArray{1, 2}));
    EXPECT_TRUE(crashData.contains(QJsonObject{}));  // the one that does not parse

    const QJsonObject device = uploads().front()["deviceInfo"].toObject();
    const QStringList keys{"appVersion", "appBuild",      "bundleIdentifier",    "deviceModel", "deviceName",
                           "systemName", "systemVersion", "identifierForVendor", "timestamp"};
    QStringList sortedKeys = keys;
    // QJsonObject gives its keys sorted, so the expected list has to be sorted as well. Comparing
    // whole lists also catches a key too many.
    sortedKeys.sort();
    EXPECT_EQ(device.keys(), sortedKeys);
    for (const QString& key : keys) EXPECT_TRUE(device[key].isString()) << key.toStdString();
    EXPECT_EQ(device["appVersion"], "1.2.3");
    EXPECT_EQ(device["appBuild"], "45");
    EXPECT_EQ(device["bundleIdentifier"], "com.morvane.veltrano");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)").match(device["timestamp"].toString()).hasMatch());

    // The device identifier is made once, kept in the app data folder, and
    // the same for every upload and every instance.
    const QString id = device["identifierForVendor"].toString();
    // The form of a random (version 4) UUID in capital letters: the third group starts with 4 and
    // the fourth with 8, 9, A or B.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").match(id).hasMatch())
        << id.toStdString();
    for (const auto& body : uploads()) EXPECT_EQ(body["deviceInfo"].toObject()["identifierForVendor"], id);
    QFile stored(dir.path() + "/device_id");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // Trimmed, so a line break at the end of the file does not matter.
    EXPECT_EQ(QString::fromLatin1(stored.readAll()).trimmed(), id);
    // A new instance over the same folder takes up the stored identifier instead of making
    // another.
    EXPECT_EQ(CrashReportService(settings()).deviceIdentifier(), id);
}

TEST_F(CrashReportServiceTest, MissingFactsAreSentAsUnknown) {
    auto s = settings();
    s.app = AppIdentity{};
    // The app data folder cannot hold the identifier: it is a file.
    s.appDataFolder = dir.path() + "/blocked";
    // Opening it for writing creates the file, so no folder of that name can be made and nothing
    // can be stored beneath it.
    QFile blocker(s.appDataFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    CrashReportService service(s);
    const QJsonObject device = service.collectDeviceInfo();
    // An identifier that cannot be stored is sent as "unknown", not as a new value that would
    // differ at every start.
    for (const char* key : {"appVersion", "appBuild", "bundleIdentifier", "identifierForVendor"})
        EXPECT_EQ(device[key].toString(), "unknown") << key;
    // These do not depend on the app's identity or its folder, so they must still be filled in.
    for (const char* key : {"deviceModel", "systemName", "timestamp"}) EXPECT_NE(device[key].toString(), "unknown") << key;
}

TEST_F(CrashReportServiceTest, ListingAndClearing) {
    CrashReportService service(settings());
    EXPECT_TRUE(service.getLocalReports().isEmpty());  // no folder yet
    // Clearing has to cope with a folder that does not exist yet.
    service.clearAllReports();

    writeReport("crash_1.json", "{}");
    writeReport("crash_2.json", "{}");
    writeReport("notes.txt", "x");
    QStringList listed;
    // The service answers paths; only the file names are compared, and they are sorted because the
    // order of the listing is not part of this test.
    for (const QString& path : service.getLocalReports()) listed << QFileInfo(path).fileName();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"crash_1.json", "crash_2.json"}));

    service.clearAllReports();
    // Clearing goes further than listing: notes.txt is not listed as a report but is removed with
    // the others.
    EXPECT_TRUE(fileNames(reportFolder()).isEmpty());
}

}  // namespace
}  // namespace ptt
