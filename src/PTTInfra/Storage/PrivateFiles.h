#pragma once

// Files and folders the app writes hold what the user said, heard, set and
// where they were: they are the user's alone (files 0600, folders 0700),
// whatever the umask the app was started with. Folders the app makes get
// 0700 from the start, so nothing is readable by others even for a moment;
// an existing file or folder of an earlier version is narrowed when it is
// written again.

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <memory>

class QFileSystemWatcher;

namespace ptt::private_files {

// Makes `path` and any missing parents (each 0700) and narrows `path` itself
// to 0700. False when it cannot be made.
bool makeDirectory(const QString& path);
// Narrows an existing file or folder to its owner (0600 for files, 0700 for
// folders); nothing when it does not exist.
void narrow(const QString& path);
// Makes the file empty and private when it does not exist, so that a library
// that later writes it in place (QSettings, Qt's position plugin) keeps that
// mode; narrows it when it does. Its folder is made as makeDirectory does.
bool prepareFile(const QString& path);
// Why a write failed: the system's error number (ENOSPC, EDQUOT, EROFS ...;
// 0 when the failure is none of the system's) and a line saying what could
// not be done and why.
struct WriteFailure {
    int code = 0;
    QString text;
};

// Replaces the file atomically with `bytes`, private, making its folder as
// makeDirectory does: the bytes go to a new file beside it, which is synced
// and then renamed over it. A write that fails half way (a full disk) leaves
// the file as it was and no new file behind. A link is followed: the file it
// names is replaced. On failure `error` (when given) says why.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);
bool write(const QString& path, const QByteArray& bytes, WriteFailure* failure);
// Appends `bytes` to the file and waits until they are on the disk (a crash
// right after loses nothing of them), making the file private when it is new
// (and narrowing it when it is not) and its folder as makeDirectory does.
// `startOnNewLine`: a file whose last byte is not a line break (a write cut
// short) gets one first, so that what follows is not glued to a torn line.
// All or nothing: an append that fails half way (a full disk, a write cut
// short) is cut off again, so the file ends as it did. On failure `error`
// (when given) says why.
bool append(const QString& path, const QByteArray& bytes, bool startOnNewLine, QString* error = nullptr);
bool append(const QString& path, const QByteArray& bytes, bool startOnNewLine, WriteFailure* failure);
// An INI settings file over a file prepared as prepareFile does: Qt keeps
// the mode of the file it replaces.
std::unique_ptr<QSettings> openSettings(const QString& path);

// Keeps Qt's compiled-QML cache of this program (<cache location>/qmlcache,
// where the QML engine writes when no QML_DISK_CACHE_PATH names another
// place) the user's alone. Made before the first engine (0700, the app's
// cache folder too; what an earlier version left is narrowed), then each
// file the engine adds is narrowed as it appears, while this object lives.
// The engine makes its files as the umask says; in a folder of 0700 nobody
// else reaches them in the meantime. Main thread.
class QmlCacheKeeper {
public:
    QmlCacheKeeper();
    ~QmlCacheKeeper();
    QmlCacheKeeper(const QmlCacheKeeper&) = delete;
    QmlCacheKeeper& operator=(const QmlCacheKeeper&) = delete;

    // The folder kept; empty when the engine writes elsewhere or not at all.
    const QString& folder() const { return folder_; }

private:
    void narrowContents() const;

    QString folder_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
};

}  // namespace ptt::private_files
