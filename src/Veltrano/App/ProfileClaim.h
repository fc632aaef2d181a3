#pragma once

// The start's claim on its profile (its settings folder and its data
// folder, the standard ones or those `--profile DIR` points at): taken in
// main() before anything reads or writes them (ProfileLock). What a start
// that cannot have its profile tells the user: one line for stderr, and the
// same in the window's words with the command line that starts a second
// app on a profile of its own, next to the one in use and free.

#include <QString>
#include <QStringList>

#include <optional>

#include "Veltrano/Screens/StartFailureNotice.h"
#include "Veltrano/System/ProfileLock.h"

namespace ptt {

// The program's exit status when its profile is another app's, or its lock
// cannot be used.
inline constexpr int kProfileRefusedExit = 3;

// The settings and data folders of the profile the standard locations name
// now (main points them into a `--profile` folder first).
QStringList currentProfileFolders();
// Those of the profile folder `dir` (as `--profile dir` makes them).
QStringList profileFoldersOf(const QString& dir);

// A profile folder for a second app: beside `profileDir` ("DIR-2", "DIR-3",
// ...), or for the standard profile (`profileDir` empty) "profiles/2", ...
// in its data folder; the first that no app holds.
QString freeProfileBeside(const QString& profileDir, const QString& standardDataFolder);

// The program's arguments (without the program itself) minus a `--profile
// DIR` or `--profile=DIR`.
QStringList withoutProfileOption(const QStringList& arguments);
// Words joined as a POSIX shell reads them back.
QString shellCommand(const QStringList& words);

struct ProfileRefusal {
    QString line;  // for stderr, without the line break
    screens::StartFailureNotice::Texts notice;
};

// What a start says when `lock` is not held: nothing for `held`; for
// `unguarded` only a warning line (the start goes on); otherwise the
// refusal. `command` is the line that starts a second app (for `inUse`).
std::optional<ProfileRefusal> profileRefusal(const ProfileLock& lock, const QString& command);
QString unguardedWarning(const ProfileLock& lock);

}  // namespace ptt
