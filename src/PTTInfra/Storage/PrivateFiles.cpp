#include "PTTInfra/Storage/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ptt::private_files {

namespace {
constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}
}  // namespace

bool makeDirectory(const QString& path) {
    if (path.isEmpty()) return false;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The missing components, deepest last; each is made 0700 (the umask can
    // only take bits away from that).
    QStringList missing;
    for (QString at = clean; !QFileInfo::exists(at); at = QFileInfo(at).absolutePath()) {
        missing.prepend(at);
        if (at == QFileInfo(at).absolutePath()) break;  // the root
    }
    for (const QString& dir : missing) {
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && !QFileInfo(dir).isDir()) return false;
    }
    if (!QFileInfo(clean).isDir()) return false;
    setMode(clean, 0700);
    return true;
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
    const QString dir = QFileInfo(path).absolutePath();
    if (!makeDirectory(dir)) {
        if (error) *error = QStringLiteral("cannot create ") + dir;
        return false;
    }
    QSaveFile file(path);
    // The new file takes this mode before its first byte and keeps it
    // through the rename.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kFile) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool append(const QString& path, const QByteArray& bytes, bool startOnNewLine, QString* error) {
    const auto fail = [&](const QString& what) {
        if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    const QString dir = QFileInfo(path).absolutePath();
    if (!makeDirectory(dir)) {
        if (error) *error = QStringLiteral("cannot create ") + dir;
        return false;
    }
    // 0600 from its first moment when it is made; the umask only takes bits away.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(QStringLiteral("cannot open ") + path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(QStringLiteral("cannot read ") + path);
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return fail(QStringLiteral("cannot narrow ") + path);
    QByteArray out;
    if (startOnNewLine && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) != 1) return fail(QStringLiteral("cannot read ") + path);
        if (last != '\n') out.append('\n');
    }
    out.append(bytes);
    for (qsizetype done = 0; done < out.size();) {
        const ssize_t n = ::write(fd, out.constData() + done, static_cast<size_t>(out.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(QStringLiteral("cannot write ") + path);
        }
        done += n;
    }
    if (::fdatasync(fd) != 0) return fail(QStringLiteral("cannot sync ") + path);
    return true;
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
