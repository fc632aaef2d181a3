#include "Veltrano/System/ProfileLock.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "PTTInfra/Storage/PrivateFiles.h"

namespace ptt {

namespace {

// What a lock file says of the process that wrote it.
struct Record {
    qint64 pid = 0;
    QByteArray started;  // clock ticks since boot, as /proc/<pid>/stat says
    QByteArray boot;
    QByteArray host;
};

QByteArray readSmallFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

// Field 22 of /proc/<pid>/stat, counted after the command's closing
// parenthesis (the command may hold spaces and parentheses itself).
QByteArray startTimeOf(qint64 pid) {
    const QByteArray stat = readSmallFile(QByteArray("/proc/" + QByteArray::number(pid) + "/stat").constData());
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // Fields after the command start at 3 (the state); 22 is the start time.
    constexpr int kStartTime = 22 - 3;
    return fields.size() > kStartTime ? fields[kStartTime] : QByteArray();
}

QByteArray bootId() { return readSmallFile("/proc/sys/kernel/random/boot_id").trimmed(); }

QByteArray hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return QByteArray(name);
}

Record ownRecord() {
    const qint64 pid = ::getpid();
    return {pid, startTimeOf(pid), bootId(), hostName()};
}

QByteArray serialise(const Record& r) {
    return "pid=" + QByteArray::number(r.pid) + "\nstarted=" + r.started + "\nboot=" + r.boot + "\nhost=" + r.host +
           "\n";
}

// Whatever the file holds: a record, a part of one, or nothing readable.
Record readRecord(int fd) {
    char buffer[1024];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    Record r;
    if (n <= 0) return r;
    for (const QByteArray& line : QByteArray(buffer, int(n)).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "pid") {
            bool ok = false;
            const qint64 pid = value.toLongLong(&ok);
            r.pid = ok && pid > 0 ? pid : 0;
        } else if (key == "started") {
            r.started = value;
        } else if (key == "boot") {
            r.boot = value;
        } else if (key == "host") {
            r.host = value;
        }
    }
    return r;
}

void writeRecord(int fd, const QByteArray& text) {
    // The record only serves the message and the file systems without
    // locks; a lock taken through a file opened read-only holds without it.
    // What the app writes is its user's alone, a file an earlier hand left
    // wider too.
    ::fchmod(fd, 0600);
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size()) return;
}

// Where the file system refuses locks: whether the record names an app that
// still runs. A pid alone would count any later process given that number;
// with its start time and the boot it means that very process.
bool recordedHolderLives(const Record& r) {
    if (r.pid <= 0) return false;
    // Another machine's process cannot be looked at from here.
    if (!r.host.isEmpty() && r.host != hostName()) return true;
    if (!r.boot.isEmpty() && r.boot != bootId()) return false;
    if (!r.started.isEmpty()) return startTimeOf(r.pid) == r.started;
    return ::kill(pid_t(r.pid), 0) == 0 || errno == EPERM;
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

struct Kind {
    const char* english;
    const char* user;
};

Kind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return {"a folder", "一个文件夹"};
    if (S_ISFIFO(mode)) return {"a named pipe", "一个命名管道"};
    if (S_ISSOCK(mode)) return {"a socket", "一个套接字"};
    if (S_ISCHR(mode) || S_ISBLK(mode)) return {"a device", "一个设备文件"};
    if (S_ISLNK(mode)) return {"a link", "一个链接"};
    return {"something other than a file", "一个特殊文件"};
}

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

ProfileLock::ProfileLock(ProfileLock&& other) noexcept { *this = std::move(other); }

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept {
    if (this == &other) return *this;
    release();
    state_ = other.state_;
    file_ = std::move(other.file_);
    problem_ = std::move(other.problem_);
    problemForUser_ = std::move(other.problemForUser_);
    holderPid_ = other.holderPid_;
    holderHost_ = std::move(other.holderHost_);
    fds_ = std::move(other.fds_);
    other.fds_.clear();
    return *this;
}

ProfileLock::~ProfileLock() { release(); }

void ProfileLock::release() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
}

void ProfileLock::keepUntilExit() { fds_.clear(); }

ProfileLock ProfileLock::take(const QStringList& folders, const Options& options) {
    const auto lockFile = options.lockFile ? options.lockFile : [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); };
    ProfileLock lock;
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<int> writable;

    auto fail = [&lock](State state, const QString& file, QString problem = {}, QString forUser = {}) {
        lock.release();
        lock.state_ = state;
        lock.file_ = file;
        lock.problem_ = std::move(problem);
        lock.problemForUser_ = std::move(forUser);
        return std::move(lock);
    };
    auto unguarded = [&lock](const QString& file, int error) {
        // The first folder that cannot hold a lock is the one told about.
        if (lock.state_ == State::unguarded) return;
        lock.state_ = State::unguarded;
        lock.file_ = file;
        lock.problem_ = QStringLiteral("cannot be made (%1)").arg(errorText(error));
        lock.problemForUser_ = QStringLiteral("无法创建（%1）").arg(errorText(error));
    };

    // What cannot be a lock is said before anything is made in any folder.
    for (const QString& folder : folders) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(kFileName);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            const Kind kind = kindOf(st.st_mode);
            return fail(State::unusable, path, QStringLiteral("is %1, not a regular file").arg(QLatin1String(kind.english)),
                        QStringLiteral("是%1，不是普通文件").arg(QString::fromUtf8(kind.user)));
        }
    }

    for (const QString& folder : folders) {
        private_files::makeDirectory(folder);
        const QString path = folder + QLatin1Char('/') + QLatin1String(kFileName);
        const QByteArray name = QFile::encodeName(path);
        bool canWrite = true;
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | kOpenFlags, 0600);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // A read-only folder or file: a lock that is there can still be
            // taken or found held; one that is not cannot be made by anyone.
            const int writeError = errno;
            canWrite = false;
            fd = ::open(name.constData(), O_RDONLY | kOpenFlags);
            if (fd < 0 && errno == ENOENT) {
                unguarded(path, writeError);
                continue;
            }
        }
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP) return fail(State::unusable, path, QStringLiteral("is a link, not a regular file"),
                                            QStringLiteral("是一个链接，不是普通文件"));
            if (error == EISDIR) return fail(State::unusable, path, QStringLiteral("is a folder, not a regular file"),
                                             QStringLiteral("是一个文件夹，不是普通文件"));
            if (error == ENXIO) return fail(State::unusable, path, QStringLiteral("is a socket, not a regular file"),
                                            QStringLiteral("是一个套接字，不是普通文件"));
            if (error == ENOENT || error == ENOTDIR) {
                // The folder itself could not be made: nothing is kept there.
                unguarded(path, error);
                continue;
            }
            if (error == EACCES) return fail(State::unusable, path, QStringLiteral("cannot be read (%1)").arg(errorText(error)),
                                             QStringLiteral("无法读取（%1）").arg(errorText(error)));
            return fail(State::unusable, path, QStringLiteral("cannot be opened (%1)").arg(errorText(error)),
                        QStringLiteral("无法打开（%1）").arg(errorText(error)));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const Kind kind = kindOf(st.st_mode);
            ::close(fd);
            return fail(State::unusable, path, QStringLiteral("is %1, not a regular file").arg(QLatin1String(kind.english)),
                        QStringLiteral("是%1，不是普通文件").arg(QString::fromUtf8(kind.user)));
        }
        // The data and settings folders may be one folder: locked once.
        const auto id = std::make_pair(st.st_dev, st.st_ino);
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
            ::close(fd);
            continue;
        }
        int locked = lockFile(fd);
        while (locked != 0 && errno == EINTR) locked = lockFile(fd);
        if (locked != 0) {
            const int error = errno;
            const Record holder = readRecord(fd);
            const bool held = error == EWOULDBLOCK || error == EAGAIN || recordedHolderLives(holder);
            if (held) {
                ::close(fd);
                ProfileLock refused = fail(State::inUse, path);
                refused.holderPid_ = holder.pid;
                if (holder.host != hostName()) refused.holderHost_ = QString::fromUtf8(holder.host);
                return refused;
            }
            // A file system without locks, and the process the record
            // names is gone: the record is taken over.
        }
        seen.push_back(id);
        lock.fds_.push_back(fd);
        if (canWrite) writable.push_back(fd);
    }
    const QByteArray record = serialise(ownRecord());
    for (const int fd : writable) writeRecord(fd, record);
    return lock;
}

bool ProfileLock::inUse(const QStringList& folders, const Options& options) {
    const auto lockFile = options.lockFile ? options.lockFile : [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); };
    for (const QString& folder : folders) {
        const QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kFileName));
        const int fd = ::open(name.constData(), O_RDONLY | kOpenFlags);
        if (fd < 0) continue;
        struct stat st {};
        bool held = false;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockFile(fd) != 0) {
            held = errno == EWOULDBLOCK || errno == EAGAIN || recordedHolderLives(readRecord(fd));
        }
        // Closing lets go of a lock taken only to look.
        ::close(fd);
        if (held) return true;
    }
    return false;
}

}  // namespace ptt
