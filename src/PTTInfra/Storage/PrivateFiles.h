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
// Replaces the file atomically with `bytes`, private, making its folder as
// makeDirectory does. On failure `error` (when given) says why.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// An INI settings file over a file prepared as prepareFile does: Qt keeps
// the mode of the file it replaces.
std::unique_ptr<QSettings> openSettings(const QString& path);

}  // namespace ptt::private_files
