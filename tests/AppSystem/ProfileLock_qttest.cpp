// One app per profile: the lock each start takes on its settings and data
// folders. A table of what a start finds there (nothing, a live holder, what
// a killed one left, a pid that now names another process, things that are
// no lock file), on a file system with locks and on one that refuses them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include "Veltrano/System/ProfileLock.h"

namespace {

using ptt::ProfileLock;
using State = ProfileLock::State;

// A named pipe is not opened: that would wait for a writer.
QByteArray readAll(const QString& path) {
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile()) return QByteArray("<not a file>");
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray fieldOf(const QByteArray& record, const QByteArray& key) {
    for (const QByteArray& line : record.split('\n')) {
        if (line.startsWith(key + '=')) return line.mid(key.size() + 1);
    }
    return {};
}

QByteArray startTimeOf(qint64 pid) {
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19);
}

QByteArray bootId() { return readAll(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed(); }

QByteArray host() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

QByteArray record(qint64 pid, const QByteArray& started, const QByteArray& boot, const QByteArray& machine) {
    return "pid=" + QByteArray::number(pid) + "\nstarted=" + started + "\nboot=" + boot + "\nhost=" + machine + "\n";
}

// A pid whose process has ended (and been reaped).
qint64 deadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A file system that refuses locks, as an NFS mount without its lock service.
const ProfileLock::Options kNoLocks{[](int) {
    errno = ENOLCK;
    return -1;
}};

struct Profile {
    QTemporaryDir dir;
    QString config = dir.filePath(QStringLiteral("config/Veltrano"));
    QString data = dir.filePath(QStringLiteral("data/Veltrano"));
    QString configLock = config + QStringLiteral("/instance.lock");
    QString dataLock = data + QStringLiteral("/instance.lock");
    QStringList folders{config, data};
    // A live app holding locks, when the case has one (this process: a lock
    // taken through another open file is another holder's).
    std::optional<ProfileLock> holder;
};

enum class Record { ours, untouched, none };

struct Case {
    const char* situation;
    std::function<void(Profile&)> arrange;
    bool fileSystemLocks;
    State expected;
    // The lock file told about: "config", "data" or "".
    const char* file;
    const char* problem;
    // Whose pid the refusal names: 0 none, -1 this process.
    qint64 holder;
    Record afterwards;
};

TEST(ProfileLock, AStartTakesItsProfileUnlessALiveAppHoldsIt) {
    const qint64 self = ::getpid();
    const QByteArray ownStart = startTimeOf(self);
    const Case cases[] = {
        {"nothing there yet", [](Profile&) {}, true, State::held, "", "", 0, Record::ours},
        {"a live app holds the data folder", [](Profile& p) { p.holder.emplace(ProfileLock::take({p.data})); }, true,
         State::inUse, "data", "", -1, Record::untouched},
        {"a live app holds the settings folder", [](Profile& p) { p.holder.emplace(ProfileLock::take({p.config})); },
         true, State::inUse, "config", "", -1, Record::untouched},
        {"what a killed app left",
         [](Profile& p) {
             const qint64 dead = deadPid();
             writeText(p.configLock, record(dead, "1", bootId(), host()));
             writeText(p.dataLock, record(dead, "1", bootId(), host()));
         },
         true, State::held, "", "", 0, Record::ours},
        {"a killed app's pid now names a live process",
         [](Profile& p) {
             writeText(p.configLock, record(1, "1", bootId(), host()));
             writeText(p.dataLock, record(1, "1", bootId(), host()));
         },
         true, State::held, "", "", 0, Record::ours},
        {"no record in it, or garbage",
         [](Profile& p) {
             writeText(p.configLock, "");
             writeText(p.dataLock, "\x01\xffpid=\npid=-4\n====\n");
         },
         true, State::held, "", "", 0, Record::ours},
        {"the settings and data folders are one folder",
         [](Profile& p) {
             QDir().mkpath(p.config);
             QDir().mkpath(QFileInfo(p.data).absolutePath());
             ASSERT_TRUE(QFile::link(p.config, p.data));
         },
         true, State::held, "", "", 0, Record::ours},
        {"a folder in the lock's place",
         [](Profile& p) { QDir().mkpath(p.dataLock); }, true, State::unusable, "data", "a folder", 0, Record::none},
        {"a named pipe in the lock's place",
         [](Profile& p) {
             QDir().mkpath(p.data);
             ASSERT_EQ(::mkfifo(QFile::encodeName(p.dataLock).constData(), 0600), 0);
         },
         true, State::unusable, "data", "a named pipe", 0, Record::none},
        {"a link to a file in the lock's place",
         [](Profile& p) {
             writeText(p.dir.filePath(QStringLiteral("elsewhere")), "mine\n");
             QDir().mkpath(p.config);
             ASSERT_TRUE(QFile::link(p.dir.filePath(QStringLiteral("elsewhere")), p.configLock));
         },
         true, State::unusable, "config", "a link", 0, Record::none},
        {"a dangling link in the lock's place",
         [](Profile& p) {
             QDir().mkpath(p.data);
             ASSERT_TRUE(QFile::link(p.dir.filePath(QStringLiteral("gone")), p.dataLock));
         },
         true, State::unusable, "data", "a link", 0, Record::none},
        // Without file locks the record decides.
        {"no locks: nothing there yet", [](Profile&) {}, false, State::held, "", "", 0, Record::ours},
        {"no locks: a live app's record",
         [&](Profile& p) { writeText(p.dataLock, record(self, ownStart, bootId(), host())); }, false, State::inUse,
         "data", "", -1, Record::untouched},
        {"no locks: a record whose pid now names another process",
         [&](Profile& p) { writeText(p.dataLock, record(self, ownStart + "7", bootId(), host())); }, false,
         State::held, "", "", 0, Record::ours},
        {"no locks: a record of a dead process",
         [](Profile& p) { writeText(p.dataLock, record(deadPid(), "1", bootId(), host())); }, false, State::held, "",
         "", 0, Record::ours},
        {"no locks: a record from before the machine restarted",
         [&](Profile& p) { writeText(p.dataLock, record(self, ownStart, "another-boot", host())); }, false,
         State::held, "", "", 0, Record::ours},
        {"no locks: a record of an app on another machine",
         [&](Profile& p) { writeText(p.dataLock, record(self, ownStart, "their-boot", "another-machine")); }, false,
         State::inUse, "data", "", -1, Record::untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        Profile p;
        ASSERT_TRUE(p.dir.isValid());
        c.arrange(p);
        const QByteArray configBefore = readAll(p.configLock);
        const QByteArray dataBefore = readAll(p.dataLock);
        const ProfileLock lock = ProfileLock::take(p.folders, c.fileSystemLocks ? ProfileLock::Options{} : kNoLocks);
        EXPECT_EQ(lock.state(), c.expected);
        const QString file = QLatin1String(c.file) == "data"     ? p.dataLock
                             : QLatin1String(c.file) == "config" ? p.configLock
                                                                 : QString();
        EXPECT_EQ(lock.file(), file);
        EXPECT_TRUE(lock.problem().contains(QLatin1String(c.problem))) << lock.problem().toStdString();
        EXPECT_EQ(lock.holderPid(), c.holder == -1 ? self : c.holder);
        if (QLatin1String(c.situation).contains(QLatin1String("another machine"))) {
            EXPECT_EQ(lock.holderHost(), QStringLiteral("another-machine"));
        } else {
            EXPECT_EQ(lock.holderHost(), QString());
        }
        switch (c.afterwards) {
            case Record::ours:
                for (const QString& f : {p.configLock, p.dataLock}) {
                    const QByteArray text = readAll(f);
                    EXPECT_EQ(fieldOf(text, "pid"), QByteArray::number(self)) << f.toStdString();
                    EXPECT_EQ(fieldOf(text, "started"), ownStart) << f.toStdString();
                }
                EXPECT_EQ(modeOf(p.dataLock), 0600);
                break;
            case Record::untouched:
                // The holder's record stays, and the other folder's file,
                // made on the way, is let go of and holds no record.
                EXPECT_EQ(readAll(file), file == p.dataLock ? dataBefore : configBefore);
                if (file == p.dataLock) {
                    EXPECT_EQ(readAll(p.configLock), QByteArray());
                }
                break;
            case Record::none:
                // Nothing made in the other folder either.
                EXPECT_FALSE(QFileInfo::exists(file == p.dataLock ? p.config : p.data));
                if (QLatin1String(c.situation).contains(QLatin1String("link to a file"))) {
                    EXPECT_EQ(readAll(p.dir.filePath(QStringLiteral("elsewhere"))), QByteArray("mine\n"));
                }
                break;
        }
        if (c.expected != State::held) {
            // Nothing of the refused start stays held.
            p.holder.reset();
            if (c.fileSystemLocks) {
                EXPECT_FALSE(ProfileLock::inUse(p.folders));
            }
        } else {
            // ... and what a start took, another start finds held.
            const ProfileLock second = ProfileLock::take(p.folders, c.fileSystemLocks ? ProfileLock::Options{} : kNoLocks);
            EXPECT_EQ(second.state(), State::inUse);
            EXPECT_EQ(second.holderPid(), self);
        }
    }
}

// Where the lock file can be neither made nor read (not for root, whom
// modes do not stop).
// Modes do not stop root, and CI runs as root: there the test runs itself
// again as an unprivileged user and is judged by that run.
TEST(ProfileLock, AFolderThatCannotHoldALockAndALockThatCannotBeRead) {
    if (::geteuid() == 0) {
        if (qEnvironmentVariableIsSet("VELTRANO_TEST_UNPRIVILEGED")) FAIL() << "still root after dropping privileges";
        QProcess self;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRANO_TEST_UNPRIVILEGED"), QStringLiteral("1"));
        // The temporary folders must be the unprivileged user's to make.
        env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        self.setProcessEnvironment(env);
        self.setProcessChannelMode(QProcess::MergedChannels);
        self.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                    QStringLiteral("--gtest_filter=ProfileLock.AFolderThatCannotHoldALockAndALockThatCannotBeRead")});
        ASSERT_TRUE(self.waitForStarted(30000)) << "setpriv could not be started";
        ASSERT_TRUE(self.waitForFinished(120000)) << "the unprivileged run did not end";
        const QByteArray out = self.readAll();
        // A test binary the unprivileged user cannot reach (a build folder
        // closed to others) cannot be judged this way: say so, never pass.
        if (out.contains("Permission denied") && !out.contains("[ RUN      ]"))
            GTEST_SKIP() << "the build folder is closed to an unprivileged user: " << out.toStdString();
        EXPECT_EQ(self.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }
    {
        SCOPED_TRACE("a settings folder that cannot be made");
        Profile p;
        const QString above = QFileInfo(p.config).absolutePath();
        QDir().mkpath(above);
        ASSERT_EQ(::chmod(QFile::encodeName(above).constData(), 0500), 0);
        const ProfileLock lock = ProfileLock::take(p.folders);
        EXPECT_EQ(lock.state(), State::unguarded);
        EXPECT_EQ(lock.file(), p.configLock);
        EXPECT_TRUE(lock.problem().startsWith(QLatin1String("cannot be made"))) << lock.problem().toStdString();
        // The data folder's is held all the same.
        EXPECT_EQ(ProfileLock::take({p.data}).state(), State::inUse);
        ::chmod(QFile::encodeName(above).constData(), 0700);
    }
    {
        SCOPED_TRACE("a lock file nobody may read");
        Profile p;
        writeText(p.dataLock, "pid=1\n");
        ASSERT_EQ(::chmod(QFile::encodeName(p.dataLock).constData(), 0), 0);
        const ProfileLock lock = ProfileLock::take(p.folders);
        EXPECT_EQ(lock.state(), State::unusable);
        EXPECT_EQ(lock.file(), p.dataLock);
        EXPECT_TRUE(lock.problem().startsWith(QLatin1String("cannot be read"))) << lock.problem().toStdString();
        EXPECT_FALSE(ProfileLock::inUse({p.config}));
    }
}

// A browser the app opens for directions, or the card program, outlives the
// app: it must not keep the app's profile.
TEST(ProfileLock, AProgramTheAppStartsDoesNotKeepItsProfile) {
    Profile p;
    std::optional<ProfileLock> lock(ProfileLock::take(p.folders));
    ASSERT_EQ(lock->state(), State::held);
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(10000));
    lock.reset();
    EXPECT_FALSE(ProfileLock::inUse(p.folders));
    EXPECT_EQ(ProfileLock::take(p.folders).state(), State::held);
    child.kill();
    child.waitForFinished(10000);
}

TEST(ProfileLock, LookingMakesNothingAndHoldsNothing) {
    Profile p;
    EXPECT_FALSE(ProfileLock::inUse(p.folders));
    EXPECT_FALSE(QFileInfo::exists(p.dir.filePath(QStringLiteral("config"))));
    EXPECT_FALSE(QFileInfo::exists(p.dir.filePath(QStringLiteral("data"))));
    {
        const ProfileLock held = ProfileLock::take(p.folders);
        ASSERT_EQ(held.state(), State::held);
        EXPECT_TRUE(ProfileLock::inUse(p.folders));
        EXPECT_TRUE(ProfileLock::inUse({p.data}));
    }
    EXPECT_FALSE(ProfileLock::inUse(p.folders));
    // A look at a free profile leaves it free for the start after it.
    EXPECT_EQ(ProfileLock::take(p.folders).state(), State::held);
}

}  // namespace
