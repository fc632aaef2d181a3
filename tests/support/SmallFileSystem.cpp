/*
 * Mounts a tmpfs of limited size for a test, fills it to a chosen level and empties it again.
 * enterPrivateMounts() has to succeed first: its one result is kept for the whole process, and the
 * constructor mounts nothing without it. A failed step leaves the object unmounted with the reason
 * in why_.
 */
#include "SmallFileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ptt::test {

namespace {

std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

struct PrivateMounts {
    bool entered = false;
    std::string why;
};

PrivateMounts enter() {
    PrivateMounts s;
    if (::unshare(CLONE_NEWNS) != 0) {
        s.why = failure("no mount namespace of its own");
        return s;
    }
    // Mounts made here stay here, whatever the parent's propagation.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        s.why = failure("the mounts cannot be made private");
        return s;
    }
    // Set only after both steps, so a namespace whose mounts could not be made private does not
    // count as entered.
    s.entered = true;
    return s;
}

// Set only by enterPrivateMounts: a namespace taken later, from a thread
// among others, would hold that thread alone.
const PrivateMounts* taken = nullptr;

}  // namespace

bool enterPrivateMounts() {
    // A function-local static is initialised once, so a second call cannot take another namespace.
    static const PrivateMounts state = enter();
    taken = &state;
    return state.entered;
}

SmallFileSystem::SmallFileSystem(std::string folder, uint64_t bytes)
    : folder_(std::move(folder)), filler_(folder_ + "/.filler") {
    if (!taken || !taken->entered) {
        why_ = taken ? taken->why : "the test took no mount namespace of its own before its threads started";
        return;
    }
    ::mkdir(folder_.c_str(), 0700);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = failure("cannot mount a small file system on " + folder_);
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
    // Detaching works even while a file in the folder is still open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

uint64_t SmallFileSystem::freeBytes() const {
    struct statvfs s {};
    if (::statvfs(folder_.c_str(), &s) != 0) return 0;
    // f_bavail counts in units of f_frsize: 10 blocks of 4096 are 40960 bytes.
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

bool SmallFileSystem::fillLeaving(uint64_t leave) {
    const uint64_t free = freeBytes();
    if (free <= leave) return true;
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'f');
    uint64_t left = free - leave;
    bool ok = true;
    // Only whole blocks are written, so up to 4095 bytes beyond `leave` stay free: with 20000 free
    // and 10000 to leave, two blocks go in and 1808 bytes are not taken.
    while (left >= block.size()) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0) {
            ok = false;
            break;
        }
        // A write may be cut short, so what was really taken is subtracted.
        left -= static_cast<uint64_t>(n);
    }
    ::close(fd);
    return ok;
}

void SmallFileSystem::freeUp() {
    ::unlink(filler_.c_str());
}

}  // namespace ptt::test
