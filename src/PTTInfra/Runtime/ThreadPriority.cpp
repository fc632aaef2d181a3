/*
 * Raises the scheduling of audio threads and records what each was granted. A thread notes itself
 * in the registry, which raises it at once through the installed way or leaves it waiting until
 * one is installed. The direct way tries bounded real-time scheduling for I/O threads and falls
 * back to the nice level, which the other role gets from the start. A refused system call comes
 * back as an outcome with its reason in text. One mutex guards the thread list, the installed way
 * and the logged lines, and stays held during the raise itself.
 */
#include "PTTInfra/Runtime/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

namespace {

const Logger& logger() {
    static const Logger& log = *new Logger("com.morvane.veltrano.native", "ThreadPriority");
    return log;
}

}  // namespace

const char* toString(ThreadRole role) noexcept {
    switch (role) {
        case ThreadRole::audioIo:
            return "audio I/O";
        case ThreadRole::audioWork:
            return "audio work";
    }
    // Reached only by a value outside the enum.
    return "audio";
}

const char* toString(ThreadPriorityGrant grant) noexcept {
    switch (grant) {
        case ThreadPriorityGrant::realtime:
            return "real-time";
        case ThreadPriorityGrant::raisedNice:
            return "raised nice level";
        case ThreadPriorityGrant::normal:
            return "normal";
    }
    return "normal";
}

// The kernel's id, which setpriority() and sched_setscheduler() take, not the pthread handle.
pid_t currentThreadId() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)); }

ThreadPriorityOutcome NiceThreadPriority::raise(pid_t tid, ThreadRole role) {
    const int nice = role == ThreadRole::audioIo ? ioNice : workNice;
    // On Linux a thread id names that one thread here.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0)
        return {ThreadPriorityGrant::raisedNice, strf("nice %d", nice)};
    // Saved at once, since building the text may overwrite errno.
    const int error = errno;
    return {ThreadPriorityGrant::normal, strf("nice %d: %s", nice, std::strerror(error))};
}

std::string boundRealtimeCpuTime(long long boundUs) {
    // The limit type is unsigned, so a negative bound would turn into a huge one.
    if (boundUs <= 0) return "no real-time budget";
    const auto bound = static_cast<rlim_t>(boundUs);
    rlimit current{};
    // A hard limit at or below the bound caps the soft one too, so nothing needs changing: with a
    // bound of 200000 µs, a hard limit of 100000 stays, while 500000 is lowered.
    if (::getrlimit(RLIMIT_RTTIME, &current) == 0 && current.rlim_max != RLIM_INFINITY && current.rlim_max <= bound)
        return {};
    // Sets soft and hard limit alike, for the whole process; raising the hard one again takes
    // privilege.
    const rlimit wanted{bound, bound};
    if (::setrlimit(RLIMIT_RTTIME, &wanted) == 0) return {};
    const int error = errno;
    return strf("RLIMIT_RTTIME: %s", std::strerror(error));
}

ThreadPriorityOutcome DirectThreadPriority::raise(pid_t tid, ThreadRole role) {
    if (role != ThreadRole::audioIo) return nice_.raise(tid, role);
    // The limit comes first: real time is requested only once the CPU bound is in place.
    std::string why = boundRealtimeCpuTime(rtTimeBoundUs);
    if (why.empty()) {
        sched_param param{};
        param.sched_priority = ioPriority;
        // The reset flag keeps threads and processes created by this thread from inheriting real
        // time.
        if (::sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
            return {ThreadPriorityGrant::realtime, strf("SCHED_RR %d", ioPriority)};
        const int error = errno;
        why = strf("SCHED_RR %d: %s", ioPriority, std::strerror(error));
    }
    ThreadPriorityOutcome outcome = nice_.raise(tid, role);
    // Keeps both reasons, for example "SCHED_RR 4: Operation not permitted; nice -11".
    outcome.detail = why + "; " + outcome.detail;
    return outcome;
}

ThreadPriorityRegistry& ThreadPriorityRegistry::process() {
    // Never destroyed: the shared pool's threads outlive main and may note
    // themselves while the process exits; a registry torn down by the exit
    // handlers would be written to after its destruction.
    static ThreadPriorityRegistry* const registry = new ThreadPriorityRegistry;
    return *registry;
}

// The caller holds the mutex, so a way must not call back into the registry from raise().
ThreadPriorityOutcome ThreadPriorityRegistry::raiseLocked(Entry& entry, ThreadPriority& way) {
    entry.outcome = way.raise(entry.tid, entry.role);
    // Set even when the raise was refused, so a later install does not try this thread again.
    entry.raised = true;
    // One line per kind of outcome: the pool's eight threads granted the
    // same say it once.
    std::string line = strf("%s threads: %s (%s)", toString(entry.role), toString(entry.outcome.grant),
                            entry.outcome.detail.c_str());
    if (std::find(logged_.begin(), logged_.end(), line) == logged_.end()) {
        logged_.push_back(line);
        if (entry.outcome.grant == ThreadPriorityGrant::normal)
            logger().notice(line + "; they run at normal priority");
        else
            logger().info(line);
    }
    return entry.outcome;
}

void ThreadPriorityRegistry::install(std::shared_ptr<ThreadPriority> way) {
    std::lock_guard lock(mutex_);
    way_ = std::move(way);
    if (!way_) return;
    // Threads raised through an earlier way keep the outcome they got then.
    for (Entry& entry : threads_)
        if (!entry.raised) raiseLocked(entry, *way_);
}

ThreadPriorityOutcome ThreadPriorityRegistry::noteCurrentThread(ThreadRole role) {
    const pid_t tid = currentThreadId();
    std::lock_guard lock(mutex_);
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const Entry& e) { return e.tid == tid; });
    if (it == threads_.end()) {
        threads_.push_back(Entry{tid, role, false, {}});
        // Looked up again because push_back may have moved the elements.
        it = threads_.end() - 1;
    } else {
        // A reused id: a new thread.
        *it = Entry{tid, role, false, {}};
    }
    // The entry stays unraised with its default outcome, normal, and waits for install.
    if (!way_) return it->outcome;
    return raiseLocked(*it, *way_);
}

void ThreadPriorityRegistry::forgetThread(pid_t tid) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [&](const Entry& e) { return e.tid == tid; });
}

ThreadPriorityRegistry::Summary ThreadPriorityRegistry::summary() const {
    std::lock_guard lock(mutex_);
    Summary s;
    // Per role, how many threads got each outcome.
    std::map<std::pair<int, std::string>, int> counts;
    for (const Entry& e : threads_) {
        // Its outcome is only the default so far, so it must not count as normal.
        if (!e.raised) {
            ++s.waiting;
            continue;
        }
        switch (e.outcome.grant) {
            case ThreadPriorityGrant::realtime:
                ++s.realtime;
                break;
            case ThreadPriorityGrant::raisedNice:
                ++s.raisedNice;
                break;
            case ThreadPriorityGrant::normal:
                ++s.normal;
                break;
        }
        // The role leads the key, so the map groups the text by role; equal role and outcome text
        // share a count. Eight pool threads at nice -11 give "audio work: 8 raised nice level
        // (nice -11)".
        counts[{static_cast<int>(e.role), strf("%s (%s)", toString(e.outcome.grant), e.outcome.detail.c_str())}] += 1;
    }
    for (const auto& [key, n] : counts) {
        if (!s.text.empty()) s.text += "; ";
        s.text += strf("%s: %d %s", toString(static_cast<ThreadRole>(key.first)), n, key.second.c_str());
    }
    if (s.text.empty()) s.text = "no audio thread yet";
    return s;
}

}  // namespace ptt
