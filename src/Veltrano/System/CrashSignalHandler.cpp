/*
 * Writes a marker into an already open file when a fatal signal arrives, then lets the signal take
 * its earlier course. install() fills the globals and registers onFatalSignal, which has
 * writeMarker() format the text through the small write helpers, restores the action saved in
 * g_previous and raises the signal again. The two atomics decide which thread writes when several
 * crash together. install() and uninstall() change plain globals without a lock, so calls to them
 * must not overlap.
 */
#include "Veltrano/System/CrashSignalHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace ptt::crash_signals {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));
constexpr size_t kMaxHeader = 2048;
constexpr int kMaxFrames = 64;

// Everything the handler reads is prepared at install time: it may not
// allocate, lock or call anything that is not async-signal-safe.
struct sigaction g_previous[kSignalCount];
int g_fd = -1;
char g_header[kMaxHeader];
size_t g_headerLength = 0;
std::string g_path;
bool g_installed = false;
std::atomic<int> g_entered{0};
std::atomic<int> g_written{0};
// A stack of its own, so that a stack overflow can still be reported.
alignas(16) char g_alternateStack[64 * 1024];

static_assert(std::atomic<int>::is_always_lock_free);

// write() may take only part of the data, so the loop goes on from where it stopped and retries
// after EINTR. Any other error, or a write of zero bytes, ends it silently: inside a handler there
// is nobody to tell.
void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

void writeDecimal(int fd, long long value) {
    char buffer[24];
    size_t at = sizeof(buffer);
    const bool negative = value < 0;
    // Negating as unsigned keeps the smallest long long defined, where -value would overflow; for
    // -5 this gives 5. The digits are then filled in from the end of the buffer, and the do-loop
    // makes 0 come out as "0".
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        buffer[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && at > 1);
    if (negative) buffer[--at] = '-';
    writeAll(fd, buffer + at, sizeof(buffer) - at);
}

void writeHex(int fd, uintptr_t value) {
    char buffer[2 + 2 * sizeof(uintptr_t)];
    size_t at = sizeof(buffer);
    do {
        buffer[--at] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0 && at > 2);
    buffer[--at] = 'x';
    buffer[--at] = '0';
    writeAll(fd, buffer + at, sizeof(buffer) - at);
}

bool isFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

int indexOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal) return i;
    }
    return -1;
}

void writeMarker(int signal, const siginfo_t* info) {
    const int fd = g_fd;
    if (fd < 0) return;
    writeAll(fd, g_header, g_headerLength);
    writeText(fd, "signal=");
    writeDecimal(fd, signal);
    writeText(fd, "\ntime=");
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    writeDecimal(fd, static_cast<long long>(now.tv_sec));
    writeText(fd, "\n");
    // A signal such as SIGABRT carries no fault address, and what si_addr would read there is not
    // one, so the line is left out.
    if (info != nullptr && isFault(signal)) {
        writeText(fd, "address=");
        writeHex(fd, reinterpret_cast<uintptr_t>(info->si_addr));
        writeText(fd, "\n");
    }
    writeText(fd, "backtrace:\n");
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (g_entered.exchange(1) == 0) {
        writeMarker(signal, info);
        g_written.store(1);
    } else {
        // Another thread is writing the marker: let it finish (for a while)
        // before this signal takes the process down.
        for (int i = 0; i < 200 && g_written.load() == 0; ++i) {
            // Ten milliseconds a round, so about two seconds for the 200 rounds; the bound matters
            // when the writing thread never gets to set g_written.
            timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    // Hand the signal on to what was there before (by default: terminate,
    // with a core where the system keeps them). It is blocked while this
    // handler runs and is delivered again when it returns.
    const int index = indexOf(signal);
    struct sigaction next {};
    if (index >= 0) next = g_previous[index];
    // An earlier SIG_IGN is replaced by the default action, since the raised signal would
    // otherwise be discarded and the process would carry on after the crash.
    if (index < 0 || next.sa_handler == SIG_IGN) {
        next = {};
        next.sa_handler = SIG_DFL;
    }
    ::sigaction(signal, &next, nullptr);
    errno = savedErrno;
    ::raise(signal);
}

}  // namespace

bool install(const std::string& markerPath, const std::string& header) {
    // Without this, g_previous would save onFatalSignal as its own predecessor, and handing the
    // signal on would lead back into it without end.
    if (g_installed) uninstall();
    const int fd = ::open(markerPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::flock(fd, LOCK_EX | LOCK_NB);

    const size_t length = header.size() < kMaxHeader ? header.size() : kMaxHeader;
    std::memcpy(g_header, header.data(), length);
    g_headerLength = length;
    g_path = markerPath;
    g_entered.store(0);
    g_written.store(0);

    // The first backtrace() loads the unwinder, which allocates: do it here,
    // not in the handler.
    void* warmUp[2];
    (void)::backtrace(warmUp, 2);

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof(g_alternateStack);
    ::sigaltstack(&stack, nullptr);

    // Set before the first handler is registered, because writeMarker() writes nothing while g_fd
    // is negative.
    g_fd = fd;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    g_installed = true;
    return true;
}

void uninstall() {
    if (!g_installed) return;
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    struct stat status {};
    // Checked after the earlier handlers are back, so that a later signal adds nothing through
    // g_fd. A failed fstat() counts as not empty and keeps the file.
    const bool empty = ::fstat(g_fd, &status) == 0 && status.st_size == 0;
    if (empty) ::unlink(g_path.c_str());
    ::close(g_fd);
    g_fd = -1;
    g_installed = false;
}

bool isInstalled() {
    return g_installed;
}

const int* handledSignals(int& count) {
    count = kSignalCount;
    return kSignals;
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        default: return "SIG" + std::to_string(signal);
    }
}

}  // namespace ptt::crash_signals
