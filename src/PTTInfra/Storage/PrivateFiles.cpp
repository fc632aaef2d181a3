#include "PTTInfra/Storage/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ptt::private_files {

namespace {
constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// makeDirectory, telling why it failed: 0 when the folder is there, else the
// error of the step that failed.
int makeDirectoryOrError(const QString& path) {
    if (path.isEmpty()) return ENOENT;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The missing components, deepest last; each is made 0700 (the umask can
    // only take bits away from that).
    QStringList missing;
    for (QString at = clean; !QFileInfo::exists(at); at = QFileInfo(at).absolutePath()) {
        missing.prepend(at);
        if (at == QFileInfo(at).absolutePath()) break;  // the root
    }
    for (const QString& dir : missing) {
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0) {
            const int code = errno;
            if (!QFileInfo(dir).isDir()) return code;
        }
    }
    if (!QFileInfo(clean).isDir()) return ENOTDIR;
    setMode(clean, 0700);
    return 0;
}

bool fail(WriteFailure* failure, int code, const QString& what) {
    if (failure) {
        failure->code = code;
        failure->text = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
    }
    return false;
}

// Writes all of `bytes` at the file's offset: 0, or the error that stopped
// it. A write that takes nothing is a full disk.
int writeAll(int fd, const char* data, qsizetype size) {
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        done += n;
    }
    return 0;
}

bool toQString(const WriteFailure& failure, QString* error) {
    if (error) *error = failure.text;
    return false;
}
}  // namespace

bool makeDirectory(const QString& path) {
    return makeDirectoryOrError(path) == 0;
}

void narrow(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.exists()) return;
    setMode(path, info.isDir() ? 0700 : 0600);
}

bool prepareFile(const QString& path) {
    if (!makeDirectory(QFileInfo(path).absolutePath())) return false;
    if (QFileInfo::exists(path)) {
        narrow(path);
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return QFileInfo::exists(path);
    file.setPermissions(kFile);
    return true;
}

bool write(const QString& path, const QByteArray& bytes, QString* error) {
    WriteFailure failure;
    return write(path, bytes, &failure) || toQString(failure, error);
}

bool write(const QString& path, const QByteArray& bytes, WriteFailure* failure) {
    QString target = path;
    if (const QFileInfo info(path); info.isSymLink()) target = info.symLinkTarget();
    const QString dir = QFileInfo(target).absolutePath();
    if (const int code = makeDirectoryOrError(dir); code != 0)
        return fail(failure, code, QStringLiteral("cannot create ") + dir);
    const QByteArray name = QFile::encodeName(target);
    // The new file is 0600 from its first moment and keeps that through the
    // rename.
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return fail(failure, errno, QStringLiteral("cannot create a file in ") + dir);
    int code = writeAll(fd, bytes.constData(), bytes.size());
    QString what = QStringLiteral("cannot write ") + target;
    if (code == 0 && ::fdatasync(fd) != 0) {
        code = errno;
        what = QStringLiteral("cannot sync ") + target;
    }
    if (::close(fd) != 0 && code == 0) {
        code = errno;
        what = QStringLiteral("cannot write ") + target;
    }
    if (code == 0 && ::rename(temporary.constData(), name.constData()) != 0) {
        code = errno;
        what = QStringLiteral("cannot replace ") + target;
    }
    if (code == 0) return true;
    ::unlink(temporary.constData());
    return fail(failure, code, what);
}

bool append(const QString& path, const QByteArray& bytes, bool startOnNewLine, QString* error) {
    WriteFailure failure;
    return append(path, bytes, startOnNewLine, &failure) || toQString(failure, error);
}

bool append(const QString& path, const QByteArray& bytes, bool startOnNewLine, WriteFailure* failure) {
    const QString dir = QFileInfo(path).absolutePath();
    if (const int code = makeDirectoryOrError(dir); code != 0)
        return fail(failure, code, QStringLiteral("cannot create ") + dir);
    // 0600 from its first moment when it is made; the umask only takes bits away.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(failure, errno, QStringLiteral("cannot open ") + path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(failure, errno, QStringLiteral("cannot read ") + path);
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        return fail(failure, errno, QStringLiteral("cannot narrow ") + path);
    QByteArray out;
    if (startOnNewLine && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) != 1) return fail(failure, errno, QStringLiteral("cannot read ") + path);
        if (last != '\n') out.append('\n');
    }
    out.append(bytes);
    int code = writeAll(fd, out.constData(), out.size());
    QString what = QStringLiteral("cannot write ") + path;
    if (code == 0 && ::fdatasync(fd) != 0) {
        code = errno;
        what = QStringLiteral("cannot sync ") + path;
    }
    if (code == 0) return true;
    // What got in of a failed append is cut off again: the file ends where it
    // did, so that no torn line sits between what was there and what comes
    // next, and a later try appends it whole.
    if (::ftruncate(fd, st.st_size) != 0) what += QStringLiteral(" (and cannot cut it back)");
    return fail(failure, code, what);
}

std::unique_ptr<QSettings> openSettings(const QString& path) {
    prepareFile(path);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QmlCacheKeeper::QmlCacheKeeper() {
    if (qEnvironmentVariableIsSet("QML_DISK_CACHE_PATH") || qEnvironmentVariableIsSet("QML_DISABLE_DISK_CACHE")) return;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !makeDirectory(cache)) return;
    folder_ = cache + QStringLiteral("/qmlcache");
    if (!makeDirectory(folder_)) {
        folder_.clear();
        return;
    }
    narrowContents();
    watcher_ = std::make_unique<QFileSystemWatcher>(QStringList{folder_});
    // A file the engine writes appears under a temporary name and is renamed;
    // each change of the folder narrows whatever is not yet private.
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(),
                     [this] { narrowContents(); });
}

QmlCacheKeeper::~QmlCacheKeeper() = default;

void QmlCacheKeeper::narrowContents() const {
    QDirIterator it(folder_, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only what is not yet private is changed: a change of mode is itself
        // a change the watcher reports.
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != wanted) setMode(path, wanted);
    }
}

}  // namespace ptt::private_files
