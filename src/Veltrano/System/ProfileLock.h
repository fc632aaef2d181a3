#pragma once

// One app per profile. Two apps on the same settings and data folders each
// append what they receive to the same journal and the last to quit writes
// its whole store over the other's, so a start first takes the lock of each
// folder of its profile and goes no further when another app holds one.
//
// The lock is a `flock` on the file "instance.lock" in each folder, held
// until the process ends: the kernel lets go of it when the app dies, killed
// or not, so nothing a dead app left behind blocks the next start, and a pid
// used again by another process means nothing. The file also says which
// process holds it ("key=value" lines: pid, its start time in clock ticks
// since boot, the boot's id, the host), for the message, and for file
// systems that refuse `flock` (an NFS mount without its lock service): there
// the lock counts as held while the process it names lives with the start
// time it names on this boot, and is taken over otherwise.
//
// The files are opened without following a link and without waiting on a
// named pipe; something other than a regular file in a lock's place, or one
// that cannot be read, is never replaced: the start says what is there and
// what to do. A folder where the file can be neither made nor opened (a
// read-only profile) cannot hold an app's lock either, so the start goes on
// unguarded and says so.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace ptt {

class ProfileLock {
public:
    enum class State {
        held,       // every folder's lock is this process's
        inUse,      // another app holds a folder's lock (file(), holderPid(), holderHost())
        unusable,   // a lock's place holds what cannot be a lock (file(), problem())
        unguarded,  // a folder cannot hold a lock file (file(), problem()); nothing is held there
    };

    struct Options {
        // The lock call, `flock(fd, LOCK_EX | LOCK_NB)` unless a test gives
        // one (a file system that refuses locks answers -1 with ENOLCK).
        std::function<int(int fd)> lockFile;
    };

    static constexpr const char* kFileName = "instance.lock";

    // Takes the lock of each folder, in order, making a missing folder (0700,
    // as every folder of the app). Folders that are the same folder are
    // locked once. On anything but `held` (or `unguarded`, which holds what
    // it could) nothing stays held and no lock file was written.
    static ProfileLock take(const QStringList& folders, const Options& options = {});
    // Whether another process holds the lock of one of `folders`; makes and
    // writes nothing (a folder or file that is not there is free).
    static bool inUse(const QStringList& folders, const Options& options = {});

    ProfileLock(ProfileLock&& other) noexcept;
    ProfileLock& operator=(ProfileLock&& other) noexcept;
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;
    // Lets go of what is held.
    ~ProfileLock();

    State state() const { return state_; }
    // The lock file the state is about (empty when `held`).
    const QString& file() const { return file_; }
    // What is wrong with file() (English, for the program's error line), and
    // the same in the UI's words.
    const QString& problem() const { return problem_; }
    const QString& problemForUser() const { return problemForUser_; }
    // What the lock file says of the app holding it: 0 when it says nothing
    // readable; the host only when it is another machine.
    qint64 holderPid() const { return holderPid_; }
    const QString& holderHost() const { return holderHost_; }

    // Keeps what is held until the process ends, whatever happens to this
    // object: the app's last writes may run after main() has returned.
    void keepUntilExit();

private:
    ProfileLock() = default;
    void release();

    State state_ = State::held;
    QString file_;
    QString problem_;
    QString problemForUser_;
    qint64 holderPid_ = 0;
    QString holderHost_;
    std::vector<int> fds_;
};

}  // namespace ptt
