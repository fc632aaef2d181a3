#pragma once

// The start's claim on its profile (its settings folder and its data
// folder, the standard ones or those `--profile DIR` points at): taken in
// main() before anything reads or writes them (ProfileLock). What a start
// that cannot have its profile tells the user: one line for stderr, and the
// same in the window's words with the command line that starts a second
// app on a profile of its own, next to the one in use and free.

#include <QProcessEnvironment>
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

// A profile folder for a second app beside the one in use, never inside
// it: "DIR-2", "DIR-3", ... for `profileDir`, or for the standard profile
// (`profileDir` empty) the same beside its data folder (".../Veltrano-2",
// which is also where scripts/run.sh --local starts its second app); the
// first that no app holds.
QString freeProfileBeside(const QString& profileDir, const QString& standardDataFolder);

// The program's arguments (without the program itself) minus a `--profile
// DIR` or `--profile=DIR`.
QStringList withoutProfileOption(const QStringList& arguments);
// Words joined as a POSIX shell reads them back.
QString shellCommand(const QStringList& words);

// Set by a starter that passes the app more than its arguments (the
// environment, a register of its apps: scripts/run.sh --local): the shell
// line that starts another app as it started this one, to which
// `--profile DIR` is added.
inline constexpr const char* kStartCommandVariable = "VELTRANO_START_COMMAND";
// The variables that say which servers and programs the app uses (the
// platform, the maker's site and its crash reports, the DMR bridge, the
// card program).
QStringList serverVariables();
// The line that starts a second app on `profile` that works as this one:
// the starter's line (kStartCommandVariable) with `--profile profile`, or
// else the program with its arguments but the profile, after the server
// variables the environment sets, as NAME=value words a shell passes on.
QString secondAppCommand(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                         const QString& profile);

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
