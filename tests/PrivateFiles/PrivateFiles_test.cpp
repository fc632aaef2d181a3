// What the app writes is the user's alone: under the usual umask 022, each
// writer leaves its files 0600 and the folders it makes 0700 (the stores of
// the call history and messages and the messages' journal, the settings,
// crash reports and the device identifier, cached tiles, the position file
// of Qt's location plugin, Qt's compiled QML); a file an earlier version left
// readable is narrowed when written again. The card program keeps no
// compiled QML at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include "MapScreens/LoopbackTileServer.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Storage/PrivateFiles.h"
#include "Veltrano/App/Adapters/SystemPositionSource.h"
#include "Veltrano/Map/TileCache.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/Stores/StoreWriter.h"
#include "Veltrano/Stores/TextJournal.h"
#include "Veltrano/System/CrashReportService.h"
#include "Veltrano/support/ManualClock.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;

namespace {

int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Points the standard folders' cache location at `root` for a while, as
// the app's name sees it.
class CacheHome {
public:
    CacheHome(const QString& root, const QString& appName)
        : before_(qgetenv("XDG_CACHE_HOME")), name_(QCoreApplication::applicationName()) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root));
        QCoreApplication::setApplicationName(appName);
    }
    ~CacheHome() {
        qputenv("XDG_CACHE_HOME", before_);
        QCoreApplication::setApplicationName(name_);
    }

private:
    QByteArray before_;
    QString name_;
};

int filesIn(const QString& dir) {
    return static_cast<int>(QDir(dir).entryList(QDir::Files).size());
}

class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(PrivateFiles, WhatTheAppWritesIsTheUsersAloneUnderUmask022) {
    const Umask usual(022);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::LoopbackTileServer tileServer;

    struct Writer {
        const char* name;
        // Writes under `root` as the app does.
        std::function<void(const QString& root)> write;
        // Relative to `root`: what must be 0600, and folders the writer made.
        QStringList files;
        QStringList folders;
    } writers[] = {
        {"call history and messages (the stores, the messages' journal)",
         [](const QString& root) {
             StoreWriter writer(Runtime::system(), Logger("test", "store"));
             const QString texts = root + "/data/Veltrano/text_messages.json";
             writer.setJournal(texts, {.path = textJournalPath(texts)});
             writer.save(root + "/data/Veltrano/call_history.json", [] { return QByteArray("[]"); }, "fail: ");
             writer.save(texts, [] { return QByteArray("[]"); }, "fail: ");
             writer.flush();
             writer.append(texts, [] { return QByteArray("{}\n"); }, "fail: ");
             writer.flush();
         },
         {"data/Veltrano/call_history.json", "data/Veltrano/text_messages.json",
          "data/Veltrano/text_messages.json.journal"},
         {"data", "data/Veltrano"}},
        {"settings (user name, server, call sign)",
         [](const QString& root) {
             UserDefaults defaults(root + "/config/Veltrano/Veltrano.conf");
             defaults.set(stored::username, QStringLiteral("bg7abc"));
             defaults.set(stored::callSign, QStringLiteral("BG7ABC"));
             defaults.sync();
         },
         {"config/Veltrano/Veltrano.conf"},
         {"config", "config/Veltrano"}},
        {"settings an earlier version left 0644 in a 0755 folder",
         [](const QString& root) {
             QDir().mkpath(root + "/config/Veltrano");
             QFile old(root + "/config/Veltrano/Veltrano.conf");
             old.open(QIODevice::WriteOnly);
             old.write("[General]\nusername=bg7abc\n");
             old.close();
             screens::AppSettings settings(root + "/config/Veltrano/Veltrano.conf");
             settings.setAgreedToTerms(true);
             settings.sync();
             private_files::makeDirectory(root + "/config/Veltrano");  // as the app does at start
         },
         {"config/Veltrano/Veltrano.conf"},
         {"config/Veltrano"}},
        {"crash reports and the device identifier",
         [](const QString& root) {
             CrashReportService::Settings settings;
             settings.documentsFolder = root + "/app";
             settings.appDataFolder = root + "/app";
             settings.reportAPIEndpoint = QStringLiteral("http://127.0.0.1:9/api/crash-report");
             settings.pause = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
             settings.uploadTimeLimit = std::chrono::milliseconds(500);
             // A crash left a marker behind; the next start turns it into a report.
             QDir().mkpath(root + "/app/CrashMarkers");
             QFile marker(root + "/app/CrashMarkers/1-x.marker");
             marker.open(QIODevice::WriteOnly);
             marker.write("pid=1\nsignal=11\n");
             marker.close();
             CrashReportService service(settings);
             (void)service.deviceIdentifier();
             test::runTask(service.runStartup(), std::chrono::seconds(10));
         },
         {"app/device_id", "app/CrashReports/*.json"},
         {"app", "app/CrashReports"}},
        {"cached tiles (where the user looked)",
         [&tileServer](const QString& root) {
             map::TileCache cache(tileServer.urlTemplate(), root + "/cache/Veltrano/tiles",
                                  map::TileCache::kDefaultMaxBytes, std::make_shared<test::ManualClock>());
             cache.tile({3, 1, 2});
             EXPECT_TRUE(QTest::qWaitFor([&] { return cache.networkLoads() == 1; }, 5000));
         },
         {"cache/Veltrano/tiles/3/1/2.png"},
         {"cache", "cache/Veltrano", "cache/Veltrano/tiles", "cache/Veltrano/tiles/3", "cache/Veltrano/tiles/3/1"}},
        {"Qt's compiled QML, over what an earlier version left readable",
         [](const QString& root) {
             const CacheHome home(root + "/cache", QStringLiteral("Veltrano"));
             const QString folder = root + "/cache/Veltrano/qmlcache";
             QDir().mkpath(folder);
             writeFile(folder + "/0123.qmlc", "old");
             const private_files::QmlCacheKeeper keeper;
             EXPECT_EQ(keeper.folder(), folder);
             // A screen in a folder the engine cannot write to: it keeps the
             // compiled copy in the cache folder, as it does for the app's
             // screens (built into the program).
             writeFile(root + "/qml/Probe.qml", "import QtQml\nQtObject { property int size: 10 }\n");
             QFile::setPermissions(root + "/qml", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
             {
                 QQmlEngine engine;
                 QQmlComponent component(&engine, QUrl::fromLocalFile(root + "/qml/Probe.qml"));
                 EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
                 std::unique_ptr<QObject> probe(component.create());
                 EXPECT_TRUE(probe);
             }
             EXPECT_TRUE(QTest::qWaitFor([&] { return filesIn(folder) == 2 && modeOf(folder) == 0700; }, 5000));
             // The file the engine wrote is narrowed as it appears.
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] {
                     for (const QString& f : QDir(folder).entryList(QDir::Files))
                         if (modeOf(folder + "/" + f) != 0600) return false;
                     return true;
                 },
                 5000));
             QFile::setPermissions(root + "/qml",
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
         },
         {"cache/Veltrano/qmlcache/*.qmlc"},
         {"cache/Veltrano", "cache/Veltrano/qmlcache"}},
        {"the location plugin's last position",
         [](const QString& root) {
             const QByteArray before = qgetenv("XDG_DATA_HOME");
             qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/share"));
             { SystemPositionSource source; }
             qputenv("XDG_DATA_HOME", before);
         },
         {"share/qtposition-geoclue2"},
         {}},
    };

    int n = 0;
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        const QString root = dir.filePath(QString::number(n++));
        QDir().mkpath(root);
        w.write(root);
        for (const QString& pattern : w.files) {
            const QFileInfo info(root + "/" + pattern);
            const QStringList matches = QDir(info.absolutePath()).entryList({info.fileName()}, QDir::Files);
            ASSERT_FALSE(matches.isEmpty()) << pattern.toStdString();
            for (const QString& m : matches)
                EXPECT_EQ(modeOf(info.absolutePath() + "/" + m), 0600) << pattern.toStdString() << " " << m.toStdString();
        }
        for (const QString& folder : w.folders) EXPECT_EQ(modeOf(root + "/" + folder), 0700) << folder.toStdString();
    }
}

#ifdef GLINTCARD_PROGRAM
// The card program compiles its few views afresh each start: it leaves no
// compiled QML behind, and removes the copy an earlier version kept
// readable by others.
TEST(PrivateFiles, TheCardProgramKeepsNoCompiledQml) {
    const Umask usual(022);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("cache/glintcard/qmlcache");
    QDir().mkpath(folder);
    writeFile(folder + "/0123.qmlc", "old");
    QProcess card;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath("cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    card.setProcessEnvironment(env);
    card.start(QStringLiteral(GLINTCARD_PROGRAM), {QStringLiteral("--render"), QStringLiteral("lockScreen"),
                                                   QStringLiteral("--out"), dir.filePath("card.png")});
    ASSERT_TRUE(card.waitForStarted(5000));
    card.write(R"({"event":"start","id":"A","attributes":{"channelName":"g","channelId":1,"myCallSign":"BG5ABC-1"},)"
               R"("content":{"state":{"status":"listening","speakingDuration":0,"onlineCount":2},"staleDate":null}})"
               "\n");
    card.closeWriteChannel();
    ASSERT_TRUE(card.waitForFinished(30000));
    ASSERT_EQ(card.exitCode(), 0) << card.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("card.png")));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cache/glintcard")));
}
#endif

#ifdef VELTRANO_PROGRAM
// The folders `--profile` makes hold a second instance's settings, history
// and stored logins: the user's alone. A folder the user already had keeps
// its mode. (A port of 0 ends the program with an error right after the
// profile is set up, before any window or service.)
TEST(PrivateFiles, TheFoldersAProfileMakesAreTheUsersAlone) {
    const Umask usual(022);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath("mine");
    QDir().mkpath(existing);
    ::chmod(QFile::encodeName(existing).constData(), 0755);
    struct Case {
        QString profile;
        QStringList expected;  // folders and their modes, checked after
        int mode;
    };
    const Case cases[] = {
        {dir.filePath("new/second"), {dir.filePath("new"), dir.filePath("new/second")}, 0700},
        {existing, {existing}, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.toStdString());
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(VELTRANO_PROGRAM),
                  {QStringLiteral("--profile"), c.profile, QStringLiteral("--voice-port"), QStringLiteral("0")});
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(app.waitForFinished(60000));
        EXPECT_EQ(app.exitCode(), 2);
        EXPECT_TRUE(app.readAllStandardError().contains("--voice-port"));
        for (const QString& folder : c.expected) EXPECT_EQ(modeOf(folder), c.mode) << folder.toStdString();
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
