#pragma once

// A file system of a few hundred kilobytes for a test, so that the app's
// writes meet a real full disk (ENOSPC from the kernel, a write cut short
// half way) rather than a stand-in: a tmpfs of the size asked for, mounted
// on a folder the test names.
//
// Mounting takes the right to mount (the tests run as root in CI). The
// mounts are made in a mount namespace of the test process's own, entered
// before any thread starts (`enterPrivateMounts` from a static initializer
// of the test's file): they are nobody else's, and they go with the process
// however it ends. Without that right `mounted()` is false and `why()` says
// why; the test then skips itself saying so.

#include <cstdint>
#include <string>

namespace ptt::test {

// Gives the process a mount namespace of its own whose mounts reach no
// other. Only while the process has one thread (threads keep the namespace
// they started in): call it from a static initializer. Once; later calls
// return the first one's answer.
bool enterPrivateMounts();

class SmallFileSystem {
public:
    // Mounts a tmpfs of `bytes` (rounded up to whole pages) on `folder`,
    // which is made when missing and must be empty.
    SmallFileSystem(std::string folder, uint64_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& folder() const { return folder_; }

    // What a file may still take, in bytes.
    uint64_t freeBytes() const;
    // Takes room with a file of its own until about `leave` bytes are free.
    bool fillLeaving(uint64_t leave);
    // Gives the room back.
    void freeUp();

private:
    std::string folder_;
    std::string filler_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace ptt::test
