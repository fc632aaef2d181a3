#pragma once

// CPU time of this process split by thread: the main (GUI) thread, Qt
// Quick's render threads and the rest (pools, loaders, D-Bus). Read from
// /proc/self/task/*/schedstat, which counts nanoseconds (the clock-tick
// counts of /stat are too coarse for a few milliseconds a second), and its
// third field, the times a thread was put on a CPU: about its wake-ups.
// Threads that ended between two snapshots drop out of the split; the
// process total from clock_gettime stays exact.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

namespace ptt::bench {

struct ThreadTimes {
    std::string name;
    uint64_t cpuNs = 0;
    uint64_t runs = 0;
};

inline std::map<long, ThreadTimes> threadTimes() {
    std::map<long, ThreadTimes> out;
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
        out[std::stol(entry->d_name)] = t;
    }
    closedir(dir);
    return out;
}

// Milliseconds of CPU per second of wall time and wake-ups per second of
// the main thread, between two snapshots `wallSeconds` apart.
struct ThreadSplit {
    double mainMs = 0;
    double renderMs = 0;
    double otherMs = 0;
    double mainWakeups = 0;
};

inline ThreadSplit threadSplit(const std::map<long, ThreadTimes>& before, const std::map<long, ThreadTimes>& after,
                               double wallSeconds) {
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
