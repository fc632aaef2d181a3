#pragma once

// CPU time and wake-ups of this process's threads, the one reader the
// benchmarks share. CPU comes from /proc/self/task/*/schedstat, which counts
// nanoseconds (the clock-tick counts of /stat are too coarse for a few
// milliseconds a second); wake-ups are a thread's voluntary context switches
// (each time it went to sleep, so each a wake-up to come), preemptions its
// involuntary ones (which a loaded machine adds). Threads that ended between
// two snapshots drop out; the process total from clock_gettime stays exact.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace ptt::bench {

struct ThreadTimes {
    std::string name;
    uint64_t cpuNs = 0;
    uint64_t runs = 0;  // times put on a CPU
    uint64_t wakeups = 0;
    uint64_t preemptions = 0;
};

using ThreadSnapshot = std::map<long, ThreadTimes>;

inline ThreadSnapshot threadTimes() {
    ThreadSnapshot out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        ThreadTimes t;
        std::ifstream comm(base + "/comm");
        std::getline(comm, t.name);
        std::ifstream sched(base + "/schedstat");
        uint64_t waitNs = 0;
        if (!(sched >> t.cpuNs >> waitNs >> t.runs)) continue;
        std::ifstream status(base + "/status");
        const std::string voluntary = "voluntary_ctxt_switches:", involuntary = "nonvoluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(voluntary, 0) == 0) t.wakeups = std::stoull(line.substr(voluntary.size()));
            if (line.rfind(involuntary, 0) == 0) t.preemptions = std::stoull(line.substr(involuntary.size()));
        }
        out[std::stol(entry->d_name)] = t;
    }
    closedir(dir);
    return out;
}

// One thread's (or a group's) use between two snapshots, per second of wall
// time.
struct ThreadUse {
    std::string name;
    double cpuMs = 0;
    double wakeups = 0;
    double preemptions = 0;
};

// Each thread alive at the second snapshot, busiest first.
inline std::vector<ThreadUse> threadUses(const ThreadSnapshot& before, const ThreadSnapshot& after,
                                         double wallSeconds) {
    std::vector<ThreadUse> out;
    if (!(wallSeconds > 0)) return out;
    for (const auto& [tid, a] : after) {
        const auto b = before.find(tid);
        const ThreadTimes zero;
        const ThreadTimes& was = b == before.end() ? zero : b->second;
        out.push_back({a.name, static_cast<double>(a.cpuNs - was.cpuNs) / 1e6 / wallSeconds,
                       static_cast<double>(a.wakeups - was.wakeups) / wallSeconds,
                       static_cast<double>(a.preemptions - was.preemptions) / wallSeconds});
    }
    std::sort(out.begin(), out.end(), [](const ThreadUse& x, const ThreadUse& y) { return x.cpuMs > y.cpuMs; });
    return out;
}

// The threads whose names start with `prefix` (all of them for an empty one),
// summed.
inline ThreadUse threadGroupUse(const std::vector<ThreadUse>& uses, const std::string& prefix) {
    ThreadUse sum{prefix};
    for (const auto& u : uses) {
        if (u.name.rfind(prefix, 0) != 0) continue;
        sum.cpuMs += u.cpuMs;
        sum.wakeups += u.wakeups;
        sum.preemptions += u.preemptions;
    }
    return sum;
}

// Milliseconds of CPU per second of wall time and wake-ups per second of
// the main thread, between two snapshots `wallSeconds` apart: the main (GUI)
// thread, Qt Quick's render threads and the rest (pools, loaders, D-Bus).
struct ThreadSplit {
    double mainMs = 0;
    double renderMs = 0;
    double otherMs = 0;
    double mainWakeups = 0;
};

inline ThreadSplit threadSplit(const ThreadSnapshot& before, const ThreadSnapshot& after, double wallSeconds) {
    ThreadSplit s;
    if (!(wallSeconds > 0)) return s;
    const long mainTid = static_cast<long>(getpid());
    for (const auto& [tid, a] : after) {
        const auto b = before.find(tid);
        const uint64_t cpu = a.cpuNs - (b == before.end() ? 0 : b->second.cpuNs);
        const uint64_t runs = a.runs - (b == before.end() ? 0 : b->second.runs);
        const double ms = static_cast<double>(cpu) / 1e6 / wallSeconds;
        if (tid == mainTid) {
            s.mainMs += ms;
            s.mainWakeups += static_cast<double>(runs) / wallSeconds;
        } else if (a.name.rfind("QSGRender", 0) == 0) {
            s.renderMs += ms;
        } else {
            s.otherMs += ms;
        }
    }
    return s;
}

}  // namespace ptt::bench
