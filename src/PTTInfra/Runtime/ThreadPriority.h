#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ptt {

// What a thread of the audio path asks of the scheduler when it starts.
enum class ThreadRole {
    // Moves sound between the device and the engine's rings every cycle (a
    // sound-server stream's loop, the virtual device's pacer): short work
    // with a deadline each 10 ms. Asks for real-time scheduling.
    audioIo,
    // Runs the rest of the audio path between the rings and the socket (the
    // runtime's pool: the recording drain, the codecs, the jitter buffer;
    // the UDP poller). These threads also run work without a deadline, so
    // they ask for a raised nice level only, never real time.
    audioWork,
};

const char* toString(ThreadRole role) noexcept;

enum class ThreadPriorityGrant { normal, raisedNice, realtime };

const char* toString(ThreadPriorityGrant grant) noexcept;

struct ThreadPriorityOutcome {
    ThreadPriorityGrant grant = ThreadPriorityGrant::normal;
    // How it was got ("RealtimeKit, real-time priority 4", "nice -11"), or
    // why nothing was ("RealtimeKit: not on the system bus; nice: not
    // permitted").
    std::string detail;
};

// The way the process raises one of its threads. Called on an ordinary
// thread (never the device's callback, never with an audio lock held); it
// may block for a short system or bus call.
class ThreadPriority {
public:
    virtual ~ThreadPriority() = default;
    virtual ThreadPriorityOutcome raise(pid_t tid, ThreadRole role) = 0;
};

// A raised nice level through setpriority(), where the process may lower
// its threads' nice values (CAP_SYS_NICE or RLIMIT_NICE). Never real time:
// a nice level cannot shut the rest of the desktop out.
class NiceThreadPriority final : public ThreadPriority {
public:
    // A sound server's own raised level, for both roles: the pool's jitter
    // buffer and decoding feed a playback ring that holds a few tens of ms,
    // and at -6 a loaded desktop still left it dry inside turns.
    static constexpr int ioNice = -11;
    static constexpr int workNice = -11;

    ThreadPriorityOutcome raise(pid_t tid, ThreadRole role) override;
};

// The kernel's own scheduling where the process may set it without a
// broker (a desktop's audio group gets RLIMIT_RTPRIO; CAP_SYS_NICE): an
// I/O thread gets SCHED_RR at `ioPriority`, bounded as RealtimeKit bounds
// it (RLIMIT_RTTIME, `rtTimeBoundUs`: a real-time thread that never
// blocks is stopped rather than freezing the desktop; the children the
// process starts get normal scheduling back). Anything else, or where
// real time is refused, gets `NiceThreadPriority`'s level.
class DirectThreadPriority final : public ThreadPriority {
public:
    static constexpr int ioPriority = 4;
    static constexpr long long rtTimeBoundUs = 200'000;

    ThreadPriorityOutcome raise(pid_t tid, ThreadRole role) override;

private:
    NiceThreadPriority nice_;
};

// Lowers the process's RLIMIT_RTTIME to `boundUs` unless it is that low
// already; answers an empty text, or why it could not.
std::string boundRealtimeCpuTime(long long boundUs);

// The audio threads of the process and what each was granted. A thread
// notes itself when it starts (`noteCurrentThread`); while no way to raise
// is installed the note is kept, and `install` raises the threads noted so
// far, so a pool started before the app has installed its way is raised
// too. Logs one line per distinct outcome (a process whose threads all run
// normally says so once) and keeps a summary for the app's diagnostics.
// Thread safe.
class ThreadPriorityRegistry {
public:
    // The process's registry, which the audio threads note themselves in.
    static ThreadPriorityRegistry& process();

    // `way` null uninstalls (later threads are only noted).
    void install(std::shared_ptr<ThreadPriority> way);
    // Called on the thread itself. Answers what it was granted (normal while
    // nothing is installed).
    ThreadPriorityOutcome noteCurrentThread(ThreadRole role);
    // Forgets a thread that ends (by its id); one noted but never raised
    // would otherwise be raised by a later install under a reused id.
    void forgetThread(pid_t tid);

    struct Summary {
        int realtime = 0;
        int raisedNice = 0;
        int normal = 0;
        int waiting = 0;  // noted while nothing was installed
        // One sentence per role, for the app's diagnostics.
        std::string text;
    };
    Summary summary() const;

private:
    struct Entry {
        pid_t tid = 0;
        ThreadRole role = ThreadRole::audioWork;
        bool raised = false;
        ThreadPriorityOutcome outcome;
    };

    ThreadPriorityOutcome raiseLocked(Entry& entry, ThreadPriority& way);

    mutable std::mutex mutex_;
    std::shared_ptr<ThreadPriority> way_;
    std::vector<Entry> threads_;
    std::vector<std::string> logged_;
};

// The calling thread's kernel id.
pid_t currentThreadId() noexcept;

}  // namespace ptt
