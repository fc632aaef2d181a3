// The app itself started again on a profile: one app per profile. Starts in
// order on one standard profile (the XDG folders): the first takes it; a
// second, while the first lives, says so in one line with the line that
// starts a second app on a profile of its own beside the first's (not
// inside it), and touches nothing of the profile (the first app is stopped
// meanwhile, so that only the second could change it); that line, pasted
// into a shell, starts an app with the servers the first was given in its
// environment; once the first is killed the profile is free again; a folder
// in the lock's place is said in one line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <map>

#include "Veltrano/System/ProfileLock.h"

#ifdef VELTRANO_PROGRAM

namespace {

using ptt::ProfileLock;

// Every entry under `root` with its kind, mode, size and change time.
std::map<QString, QString> snapshot(const QString& root) {
    std::map<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        entries[path.mid(root.size())] = QStringLiteral("%1 %2 %3.%4")
                                             .arg(st.st_mode, 0, 8)
                                             .arg(st.st_size)
                                             .arg(st.st_mtim.tv_sec)
                                             .arg(st.st_mtim.tv_nsec);
    }
    return entries;
}

QStringList linesOf(const QByteArray& text) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) lines << line;
    }
    return lines;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        QThread::msleep(50);
    }
    return done();
}

constexpr const char* kLead = "start a second app with a profile of its own: ";

TEST(ProfileStart, OneAppPerProfileThroughTheProgram) {
    QTemporaryDir home;
    QTemporaryDir shots;
    ASSERT_TRUE(home.isValid() && shots.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"config", "data", "cache", "state", "home", "run"}) {
        QDir().mkpath(home.filePath(QLatin1String(name)));
    }
    ::chmod(QFile::encodeName(home.filePath("run")).constData(), 0700);
    env.insert("HOME", home.filePath("home"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_STATE_HOME", home.filePath("state"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Nothing leaves the machine; the session's keyring is not asked.
    env.insert("VELTRANO_MAKER_SITE", "http://127.0.0.1:9");
    // As scripts/run.sh --local gives it, with the demo's bridge.
    env.insert("VELTRANO_DMR_BRIDGE", "127.0.0.1:9");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    const QStringList folders{home.filePath("config/Veltrano"), home.filePath("data/Veltrano")};
    const QStringList options{QStringLiteral("--platform-url"), QStringLiteral("http://127.0.0.1:9")};

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program's environment, as /proc shows it once it runs (`program`
    // started through a shell).
    QByteArray environOfSecond;
    auto run = [&](const QString& program, const QStringList& args, QByteArray* err) {
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(program, args);
        if (!app.waitForStarted(10000)) {
            app.kill();
            app.waitForFinished();
            return -1;
        }
        if (program == QLatin1String("sh")) {
            // The shell runs the line's program itself or as its child.
            const QString veltrano = QFileInfo(QStringLiteral(VELTRANO_PROGRAM)).canonicalFilePath();
            const auto isApp = [&](const QByteArray& pid) {
                return QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid))).symLinkTarget() ==
                       veltrano;
            };
            const QByteArray shell = QByteArray::number(app.processId());
            QByteArray found;
            waitFor([&] {
                QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(QString::fromLatin1(shell)));
                QList<QByteArray> pids{shell};
                if (children.open(QIODevice::ReadOnly)) pids += children.readAll().simplified().split(' ');
                for (const QByteArray& pid : pids) {
                    if (!pid.isEmpty() && isApp(pid)) found = pid;
                }
                return !found.isEmpty();
            }, 30);
            QFile environ(QStringLiteral("/proc/%1/environ").arg(QString::fromLatin1(found)));
            if (!found.isEmpty() && environ.open(QIODevice::ReadOnly)) environOfSecond = environ.readAll();
        }
        if (!app.waitForFinished(180000)) {
            app.kill();
            app.waitForFinished();
            return -1;
        }
        if (err) *err = app.readAllStandardError();
        return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -2;
    };
    const QString shot = shots.filePath("window.png");
    const QStringList screenshot{QStringLiteral("--screenshot"), shot};

    struct Step {
        const char* situation;
        std::function<void()> before;
        // What the start runs: the program with these arguments, or, when
        // `suggested` is set, the line the refusal before it gave.
        QStringList args;
        bool suggested;
        int exit;
        QStringList says;  // in its one line on stderr ("{first}": the first app's pid); none: no line asked for
        bool untouched;
    };
    QString suggestion;
    const Step steps[] = {
        {"a free profile: the first app takes it and runs",
         [&] {
             first.start(QStringLiteral(VELTRANO_PROGRAM), options);
             ASSERT_TRUE(first.waitForStarted(10000));
             ASSERT_TRUE(waitFor([&] { return ProfileLock::inUse(folders) || first.state() != QProcess::Running; }, 90));
             ASSERT_EQ(first.state(), QProcess::Running);
             // Stopped, it keeps its lock and changes nothing meanwhile.
             ::kill(pid_t(first.processId()), SIGSTOP);
             // What a start makes first (the compiled-QML cache's folder) is
             // taken away, so that a second start making it shows.
             ASSERT_TRUE(QDir(home.filePath("cache/Veltrano")).removeRecursively());
         },
         {}, false, 0, {}, false},
        {"in use by a live app", [] {}, options, false, 3,
         {QStringLiteral("process {first}"), QLatin1String(kLead),
          QStringLiteral("--profile ") + home.filePath("data/Veltrano-2"), QStringLiteral("--platform-url"),
          QStringLiteral("VELTRANO_DMR_BRIDGE=127.0.0.1:9 ")},
         true},
        {"the line that starts a second app", [] {}, screenshot, true, 0, {}, false},
        {"left by a killed app",
         [&] {
             ::kill(pid_t(first.processId()), SIGKILL);
             ASSERT_TRUE(first.waitForFinished(30000));
         },
         screenshot, false, 0, {}, false},
        {"a folder in the lock's place",
         [&] {
             const QString lock = folders[1] + QStringLiteral("/instance.lock");
             ASSERT_TRUE(QFile::remove(lock));
             ASSERT_TRUE(QDir().mkdir(lock));
         },
         options, false, 3, {folders[1] + QStringLiteral("/instance.lock is a folder")}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.situation);
        step.before();
        if (HasFatalFailure()) break;
        if (step.args.isEmpty()) continue;
        const auto before = snapshot(home.path());
        QByteArray err;
        int exit = 0;
        if (step.suggested) {
            ASSERT_FALSE(suggestion.isEmpty());
            EXPECT_TRUE(QProcess::splitCommand(suggestion).contains(QStringLiteral(VELTRANO_PROGRAM))) << suggestion.toStdString();
            // As pasted into a terminal that lacks the first app's variables.
            const QProcessEnvironment given = env;
            env.remove("VELTRANO_DMR_BRIDGE");
            QString line = suggestion;
            for (const QString& arg : step.args) line += QStringLiteral(" '") + arg + QLatin1Char('\'');
            exit = run(QStringLiteral("sh"), {QStringLiteral("-c"), line}, &err);
            env = given;
            EXPECT_TRUE(environOfSecond.split('\0').contains("VELTRANO_DMR_BRIDGE=127.0.0.1:9"))
                << "the second app reaches the first's bridge";
        } else {
            exit = run(QStringLiteral(VELTRANO_PROGRAM), step.args, &err);
        }
        EXPECT_EQ(exit, step.exit) << err.toStdString();
        if (!step.says.isEmpty()) {
            const QStringList lines = linesOf(err);
            ASSERT_EQ(lines.size(), 1) << err.toStdString();
            for (QString expected : step.says) {
                expected.replace(QStringLiteral("{first}"), QString::number(first.processId()));
                EXPECT_TRUE(lines[0].contains(expected)) << expected.toStdString() << " in " << lines[0].toStdString();
            }
            const qsizetype lead = lines[0].indexOf(QLatin1String(kLead));
            if (lead >= 0) suggestion = lines[0].mid(lead + qsizetype(strlen(kLead)));
        }
        if (step.untouched) {
            EXPECT_EQ(snapshot(home.path()), before);
        }
        if (step.exit == 0) {
            EXPECT_TRUE(QFileInfo::exists(shot));
        }
        QFile::remove(shot);
    }
    if (first.state() != QProcess::NotRunning) {
        ::kill(pid_t(first.processId()), SIGKILL);
        first.waitForFinished(30000);
    }
}

}  // namespace

#endif
