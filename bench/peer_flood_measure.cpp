// A busy group against the whole app, in-process: VeltranoApp with its real
// screens in an offscreen window (software renderer), logged in at the local
// demo servers on 127.0.0.1, and a sender thread playing the group through
// the voice server. Three phases, each reported with the longest event-loop
// stall (a 5 ms timer on the main thread: the largest gap beyond its
// period), resident memory (start, peak, end, and the mean of the last
// third against the first third, to see whether it keeps growing) and how
// long the app took after the flood ended to show its last message:
//
//   group:  500 stations each sending a position every 3 s, the map tab
//           open, plus 50 group texts a second;
//   texts:  group texts at 1,000 a second;
//   radio:  radio "state" texts at 5,000 a second into the radio panel's
//           model (the panel's model over its session; no panel window).
//
//   peer_flood_measure [--seconds N] [--long] [--phase group|texts|radio] [--tab 0..3] [--shot FILE.png] [--why]
//                      [--text-bytes N] [--text-rate N] [--settle S] [--voice-style radio|classic] [--load N|cores]
//   peer_flood_measure --phase fulldisk [--free-kb N] [--text-bytes N] [--shot FILE.png]
//   peer_flood_measure --phase start [--journal-lines N]
//
// --tab picks the tab shown during the run (2, the map, by default; 0 the
// voice tab), to tell the map's drawing from the rest. --shot saves the
// window as it stands after the group phase, to see what was drawn. --why
// names the longest event deliveries of each phase (receiver, event type,
// and for the window's frames the time spent polishing, synchronising and
// rendering), to tell what a stall was made of.
//
// --text-bytes makes the texts phase send texts of about N bytes of UTF-8
// (lines of mixed scripts: Latin, Chinese, Cyrillic, Greek, emoji) instead
// of short ones, --text-rate N a second (1,000 by default): what a hostile
// station sends, a datagram's worth each. Each phase reports the bytes the
// process wrote (to disk and in all) while it ran, and with --settle S the
// resident memory S seconds after it. --voice-style picks the voice screen
// the voice tab shows; --load N starts N busy processes at normal priority for
// the run ("cores": twice the cores), each ended by its pid. The texts phase
// also reports how long a received text waited before it was on disk (in
// the text store or its journal, as a start after a crash would read them):
// from the list's change that showed it (once a frame) to the end of the
// store's write that put it there, the longest during the flood and that of
// the flood's last text.
//
// Two phases run only when named. fulldisk: the data folder on a file
// system of its own (a tmpfs; mounting takes root) with --free-kb of room
// (120 by default) once logged in, 60 texts of --text-bytes (6,000 by
// default) at 20 a second, then the room given back: how many texts
// showed, how many were on disk while it was full and what the screen
// said, then how long after the room came back until all were on disk and
// the sentence had gone (--shot: the window while it was full). start: a
// text journal of --journal-lines lines (200,000 by default, some 32 MB, as
// a loop of crashes leaves) before the app starts: the longest main-loop
// stall from the window's launch until the stores are read, how long that
// took, and how long until the journal was folded into the store.
//
// 60 s a phase by default, --long for 600 s. A measurement, not a test: it
// judges nothing. The machine's load average is printed beside the figures.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Services/PTTService.h"
#include "PTTInfra/Services/PttApiService.h"
#include "PTTInfra/Storage/KeychainHelper.h"
#include "Veltrano/App/Adapters/KeychainSecretStore.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/App/Adapters/SystemMicrophonePermission.h"
#include "Veltrano/App/Adapters/UnitAudioEngineControl.h"
#include "Veltrano/App/VeltranoApp.h"
#include "Veltrano/Core/QtMainQueue.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Location/PositionSource.h"
#include "Veltrano/RadioPanel/RadioPanelModel.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/Stores/TextJournal.h"
#include "Veltrano/Watch/WatchTransport.h"
#include "support/KZV21TestCodec.h"
#include "support/SmallFileSystem.h"
#include "support/qt/LocalDemoServers.h"
#include "support/qt/MemoryKeychain.h"

using namespace ptt;
using Steady = std::chrono::steady_clock;

namespace {

class StillSource final : public location::PositionSource {
public:
    void setEvents(Events) override {}
    location::LocationAuthorization authorizationStatus() const override {
        return location::LocationAuthorization::notDetermined;
    }
    void requestWhenInUseAuthorization() override {}
    void startUpdating() override {}
    void stopUpdating() override {}
};

class NullSink final : public LogSink {
public:
    void write(const LogEntry&) override {}
    bool wantsDebug() const override { return false; }
};

double rssMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// CPU seconds of the main thread (the process's first) so far.
double mainThreadCpu() {
    std::ifstream f("/proc/self/task/" + std::to_string(getpid()) + "/schedstat");
    double ns = 0;
    f >> ns;
    return ns / 1e9;
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The process's write counters: bytes that reached the storage layer
// ("write_bytes") and bytes handed to write calls of any kind ("wchar").
struct WriteCounters {
    uint64_t disk = 0;
    uint64_t all = 0;
};

WriteCounters writeCounters() {
    std::ifstream f("/proc/self/io");
    WriteCounters c;
    std::string key;
    uint64_t value = 0;
    while (f >> key >> value) {
        if (key == "write_bytes:") c.disk = value;
        if (key == "wchar:") c.all = value;
    }
    return c;
}

// Busy processes at normal priority, stopped by their pids (and with this
// process should it die first).
class BusyLoad {
public:
    explicit BusyLoad(int count) {
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                volatile uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoad() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> pids_;
};

// A text of about `bytes` bytes of UTF-8 (never more), lines of mixed
// scripts, numbered so that no two are alike.
std::string largeText(int64_t index, size_t bytes) {
    static const char* const lines[] = {
        "Station report %lld: signal five nine, antenna up, all well here.\n",
        "第%lld段：今天天气很好，信号清楚，大家注意安全。\n",
        "Строка %lld: приём хороший, слышу вас отлично.\n",
        "Γραμμή %lld: λήψη καλή, ακούω καθαρά. 📻🙂\n",
    };
    std::string out;
    out.reserve(bytes);
    for (size_t i = 0;; ++i) {
        char line[256];
        std::snprintf(line, sizeof line, lines[i % 4], static_cast<long long>(index * 1000 + static_cast<int64_t>(i)));
        const size_t n = std::strlen(line);
        if (out.size() + n > bytes) break;
        out += line;
    }
    return out;
}

// Runs the Qt event loop until `done` holds or `limit` passes, sleeping
// while there is nothing to do (a 10 ms timer wakes it to look).
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Steady::now() + limit;
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (Steady::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The largest gap between ticks of a 5 ms timer beyond its period, and
// resident memory once a second.
class Probe {
public:
    Probe() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(5);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const auto now = Steady::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count() - 5.0;
            if (gap > stallMs) stallMs = gap;
            if (gap > 100.0)
                longStalls.emplace_back(std::chrono::duration<double>(now - started_).count(), gap);
            last_ = now;
            if (now - lastSample_ >= std::chrono::seconds(1)) {
                lastSample_ = now;
                const double mb = rssMb();
                samples.push_back(mb);
                if (mb > peakMb) peakMb = mb;
            }
        });
    }
    void start() {
        stallMs = 0;
        peakMb = 0;
        samples.clear();
        longStalls.clear();
        started_ = last_ = lastSample_ = Steady::now();
        tick_.start();
    }
    void stop() { tick_.stop(); }

    double stallMs = 0;
    double peakMb = 0;
    std::vector<double> samples;
    // (seconds into the phase, stall in ms) of every stall beyond 100 ms.
    std::vector<std::pair<double, double>> longStalls;

private:
    Steady::time_point started_;
    QTimer tick_;
    Steady::time_point last_;
    Steady::time_point lastSample_;
};

// Every top-level event delivery on the main thread, timed (wall and the
// thread's own CPU: the difference is time the machine gave to others);
// the longest kept with what received them. Frames are split by the
// window's signals.
struct Delivery {
    double atS = 0;
    double ms = 0;
    std::string what;
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class TimedApplication final : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!timing || depth_ > 0) return QGuiApplication::notify(receiver, event);
        ++depth_;
        const auto start = Steady::now();
        const double cpuStart = threadCpuMs();
        frameMarks.clear();
        // Taken before: the delivery may delete the receiver (a deferred
        // delete) and the event.
        const char* className = receiver->metaObject()->className();
        const int type = static_cast<int>(event->type());
        const QPointer<QObject> alive(receiver);
        const bool handled = QGuiApplication::notify(receiver, event);
        const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        --depth_;
        if (ms >= 20.0) {
            char cpu[32];
            std::snprintf(cpu, sizeof cpu, " (cpu %.0f ms)", threadCpuMs() - cpuStart);
            std::string what = std::string(className) + "#" + std::to_string(type) + cpu;
            if (alive && !alive->objectName().isEmpty()) what += "(" + alive->objectName().toStdString() + ")";
            for (const auto& [mark, at] : frameMarks) {
                char item[64];
                std::snprintf(item, sizeof item, " %s@%.0f", mark, std::chrono::duration<double, std::milli>(at - start).count());
                what += item;
            }
            slow.push_back({std::chrono::duration<double>(start - phaseStart).count(), ms, what});
        }
        return handled;
    }

    void mark(const char* name) {
        if (depth_ > 0) frameMarks.emplace_back(name, Steady::now());
    }

    bool timing = false;
    Steady::time_point phaseStart;
    std::vector<Delivery> slow;
    std::vector<std::pair<const char*, Steady::time_point>> frameMarks;

private:
    int depth_ = 0;
};

TimedApplication* timedApp = nullptr;

void printSlow(const std::string& phase) {
    if (!timedApp || !timedApp->timing) return;
    auto slow = timedApp->slow;
    std::sort(slow.begin(), slow.end(), [](const auto& a, const auto& b) { return a.ms > b.ms; });
    std::printf("{\"phase\":\"%s\",\"deliveries_over_20ms\":%zu}\n", phase.c_str(), slow.size());
    if (slow.size() > 15) slow.resize(15);
    for (const auto& d : slow) std::printf("  %.1f s  %.0f ms  %s\n", d.atS, d.ms, d.what.c_str());
    timedApp->slow.clear();
    std::fflush(stdout);
}

// The number of a flood's text: largeText(i) starts "Station report <i * 1000>:",
// a short one "flood text <i>"; -1 for any other.
int64_t floodIndex(const std::string& content) {
    static const std::string large = "Station report ";
    static const std::string small = "flood text ";
    if (content.rfind(large, 0) == 0) return std::strtoll(content.c_str() + large.size(), nullptr, 10) / 1000;
    if (content.rfind(small, 0) == 0) return std::strtoll(content.c_str() + small.size(), nullptr, 10);
    return -1;
}

// When each flood text reached the list and when it was first on disk. The
// disk is read (never written) on the disk queue right after each write of
// the text store, before the next can start: after a whole write the store
// and its journal from the start (both were replaced, and a new file may
// get the number and the size of the one it replaced, so neither tells a
// new file from the old), after an append the journal from where the last
// look ended.
class OnDiskWatch {
public:
    explicit OnDiskWatch(QString store) : store_(std::move(store)), journal_(textJournalPath(store_)) {}

    // Main thread: the list changed; its newest text and all before it are in.
    void listChanged(const std::vector<TextMessage>& texts) {
        if (texts.empty()) return;
        const int64_t newest = floodIndex(texts.front().content());
        if (newest < 0) return;
        const auto now = Steady::now();
        std::lock_guard lock(mutex_);
        for (int64_t i = nextArrival_; i <= newest; ++i) arrived_[i] = now;
        nextArrival_ = std::max(nextArrival_, newest + 1);
    }

    // The disk queue: a write of the text store ended.
    void written(const StoreWriter::Written& w) {
        const auto now = Steady::now();
        std::vector<int64_t> found;
        if (w.bytes > 0) {
            journalRead_ = 0;
            QFile file(store_);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                const auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
                if (parsed.is_array())
                    for (const auto& t : parsed)
                        if (t.is_object() && t.value("content", nlohmann::json()).is_string())
                            found.push_back(floodIndex(t["content"].get<std::string>()));
            }
        }
        if (QFile::exists(journal_)) {
            QFile file(journal_);
            if (file.open(QIODevice::ReadOnly) && file.seek(journalRead_)) {
                const QByteArray bytes = file.readAll();
                qsizetype at = 0;
                for (qsizetype end; (end = bytes.indexOf('\n', at)) >= 0; at = end + 1) {
                    const QByteArray line = bytes.mid(at, end - at);
                    const auto parsed = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
                    if (parsed.is_object() && parsed.contains("add") && parsed["add"].is_object() &&
                        parsed["add"].value("content", nlohmann::json()).is_string())
                        found.push_back(floodIndex(parsed["add"]["content"].get<std::string>()));
                }
                journalRead_ += at;
            }
        } else {
            journalRead_ = 0;
        }
        std::lock_guard lock(mutex_);
        for (int64_t i : found)
            if (i >= 0) onDisk_.emplace(i, now);
    }

    bool isOnDisk(int64_t index) {
        std::lock_guard lock(mutex_);
        return onDisk_.count(index) > 0;
    }

    struct Waits {
        double longestMs = -1;
        int64_t longestIndex = -1;
        double lastMs = -1;  // the last text that arrived
        size_t arrived = 0;
        size_t neverOnDisk = 0;
    };
    Waits waits() {
        std::lock_guard lock(mutex_);
        Waits w;
        w.arrived = arrived_.size();
        for (const auto& [index, at] : arrived_) {
            auto disk = onDisk_.find(index);
            if (disk == onDisk_.end()) {
                ++w.neverOnDisk;
                continue;
            }
            const double ms = std::chrono::duration<double, std::milli>(disk->second - at).count();
            if (ms > w.longestMs) {
                w.longestMs = ms;
                w.longestIndex = index;
            }
            if (index == nextArrival_ - 1) w.lastMs = ms;
        }
        return w;
    }
    int64_t lastArrived() {
        std::lock_guard lock(mutex_);
        return nextArrival_ - 1;
    }

private:
    const QString store_;
    const QString journal_;
    qint64 journalRead_ = 0;
    std::mutex mutex_;
    std::map<int64_t, Steady::time_point> arrived_;
    std::map<int64_t, Steady::time_point> onDisk_;
    int64_t nextArrival_ = 0;
};

// The flood's texts a start would read now from the text store and its
// journal (copies: reading may move a damaged file aside), by number.
std::set<int64_t> floodTextsOnDisk(const QString& store) {
    QTemporaryDir copy;
    const QString copied = copy.filePath(QStringLiteral("text_messages.json"));
    QFile::copy(store, copied);
    QFile::copy(textJournalPath(store), textJournalPath(copied));
    std::set<int64_t> found;
    for (const TextMessage& t : loadTextStore(copied, 1.7e9, 200).texts) {
        if (const int64_t i = floodIndex(t.content()); i >= 0) found.insert(i);
    }
    return found;
}

double msSince(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

double mean(const std::vector<double>& v, size_t from, size_t to) {
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += v[i];
    return sum / static_cast<double>(to - from);
}

// Sends `perSecond` texts a second for `seconds`, in 10 ms slices, from a
// thread of its own; `make(i)` gives the i-th datagram.
void sendPaced(test::KZV21TestPeer& server, const test::Endpoint& to, int perSecond, int seconds,
               const std::function<test::kzv21::Datagram(int64_t)>& make, std::atomic<bool>& done) {
    const auto start = Steady::now();
    int64_t sent = 0;
    const int64_t total = static_cast<int64_t>(perSecond) * seconds;
    while (sent < total) {
        const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
        const auto due = std::min<int64_t>(total, static_cast<int64_t>(elapsed * perSecond) + 1);
        while (sent < due) server.sendTo(to, make(sent++));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
}

struct PhaseResult {
    std::string name;
    double stallMs = 0;
    double startMb = 0;
    double peakMb = 0;
    double endMb = 0;
    double firstThirdMb = 0;
    double lastThirdMb = 0;
    double catchUpMs = -1;  // -1: the last message never showed
    double mainCpuPercent = 0;
    double settledMb = -1;  // with --settle: resident memory that long after the phase
    WriteCounters written;
    std::vector<std::pair<double, double>> longStalls;
    std::string loadBefore;
    std::string loadAfter;
};

void print(const PhaseResult& r) {
    std::printf(
        "{\"phase\":\"%s\",\"longest_stall_ms\":%.1f,\"rss_start_mb\":%.1f,\"rss_peak_mb\":%.1f,\"rss_end_mb\":%.1f,"
        "\"rss_first_third_mb\":%.1f,\"rss_last_third_mb\":%.1f,\"caught_up_after_ms\":%.0f,"
        "\"main_thread_cpu_percent\":%.0f,\"rss_settled_mb\":%.1f,\"written_disk_mb\":%.2f,\"written_all_mb\":%.2f,"
        "\"load_before\":\"%s\",\"load_after\":\"%s\"}\n",
        r.name.c_str(), r.stallMs, r.startMb, r.peakMb, r.endMb, r.firstThirdMb, r.lastThirdMb, r.catchUpMs,
        r.mainCpuPercent, r.settledMb, static_cast<double>(r.written.disk) / 1e6,
        static_cast<double>(r.written.all) / 1e6, r.loadBefore.c_str(), r.loadAfter.c_str());
    // How many stalls went beyond 100 ms, and the ten longest with when
    // they came (seconds into the phase).
    auto longest = r.longStalls;
    std::sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (longest.size() > 10) longest.resize(10);
    std::string stalls;
    for (const auto& [at, ms] : longest) {
        char item[48];
        std::snprintf(item, sizeof item, "%s[%.1f,%.0f]", stalls.empty() ? "" : ",", at, ms);
        stalls += item;
    }
    std::printf("{\"phase\":\"%s\",\"stalls_over_100ms\":%zu,\"longest_stalls_at_s_ms\":[%s]}\n", r.name.c_str(),
                r.longStalls.size(), stalls.c_str());
    std::fflush(stdout);
    printSlow(r.name);
}

// One phase: the senders run while the probe watches the main loop; then
// the time until `caughtUp` holds once the senders are done.
int settleSeconds = 0;

PhaseResult runPhase(const std::string& name, std::vector<std::function<void(std::atomic<bool>&)>> senders,
                     const std::function<void()>& sendMarker, const std::function<bool()>& caughtUp) {
    PhaseResult r;
    r.name = name;
    r.loadBefore = loadAverage();
    r.startMb = rssMb();
    const WriteCounters writtenBefore = writeCounters();
    const double cpuStart = mainThreadCpu();
    const auto wallStart = Steady::now();
    Probe probe;
    probe.start();
    if (timedApp) {
        timedApp->slow.clear();
        timedApp->phaseStart = Steady::now();
    }
    std::vector<std::unique_ptr<std::atomic<bool>>> done;
    std::vector<std::thread> threads;
    for (auto& send : senders) {
        done.push_back(std::make_unique<std::atomic<bool>>(false));
        threads.emplace_back([&send, flag = done.back().get()] { send(*flag); });
    }
    runUntil(
        [&] {
            for (const auto& d : done)
                if (!*d) return false;
            return true;
        },
        std::chrono::hours(1));
    const auto ended = Steady::now();
    // The last message, a few times over: a datagram lost on the way would
    // read as never caught up.
    for (int i = 0; i < 3; ++i) sendMarker();
    if (runUntil(caughtUp, std::chrono::seconds(30)))
        r.catchUpMs = std::chrono::duration<double, std::milli>(Steady::now() - ended).count();
    runUntil([] { return false; }, std::chrono::milliseconds(500));
    probe.stop();
    r.mainCpuPercent = 100.0 * (mainThreadCpu() - cpuStart) /
                       std::chrono::duration<double>(Steady::now() - wallStart).count();
    for (auto& t : threads) t.join();
    r.stallMs = probe.stallMs;
    r.longStalls = probe.longStalls;
    r.peakMb = probe.peakMb;
    r.endMb = rssMb();
    const size_t n = probe.samples.size();
    r.firstThirdMb = mean(probe.samples, 0, n / 3);
    r.lastThirdMb = mean(probe.samples, n - n / 3, n);
    if (settleSeconds > 0) {
        runUntil([] { return false; }, std::chrono::seconds(settleSeconds));
        r.settledMb = rssMb();
    }
    const WriteCounters writtenAfter = writeCounters();
    r.written = {writtenAfter.disk - writtenBefore.disk, writtenAfter.all - writtenBefore.all};
    r.loadAfter = loadAverage();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    std::string only;
    int tab = 2;  // the map
    QString shot;
    bool why = false;
    size_t textBytes = 0;
    int textRate = 1000;
    QString style;
    int load = 0;
    int freeKb = 120;
    int journalLines = 200000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--long") seconds = 600;
        if (arg == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
        if (arg == "--phase" && i + 1 < argc) only = argv[++i];
        if (arg == "--tab" && i + 1 < argc) tab = std::atoi(argv[++i]);
        if (arg == "--shot" && i + 1 < argc) shot = QString::fromLocal8Bit(argv[++i]);
        if (arg == "--why") why = true;
        if (arg == "--text-bytes" && i + 1 < argc) textBytes = static_cast<size_t>(std::max(0, std::atoi(argv[++i])));
        if (arg == "--text-rate" && i + 1 < argc) textRate = std::max(1, std::atoi(argv[++i]));
        if (arg == "--settle" && i + 1 < argc) settleSeconds = std::max(0, std::atoi(argv[++i]));
        if (arg == "--voice-style" && i + 1 < argc) style = QString::fromLocal8Bit(argv[++i]);
        if (arg == "--free-kb" && i + 1 < argc) freeKb = std::max(0, std::atoi(argv[++i]));
        if (arg == "--journal-lines" && i + 1 < argc) journalLines = std::max(0, std::atoi(argv[++i]));
        if (arg == "--load" && i + 1 < argc) {
            const std::string n = argv[++i];
            load = n == "cores" ? 2 * static_cast<int>(std::thread::hardware_concurrency()) : std::max(0, std::atoi(n.c_str()));
        }
    }
    // Before any thread: the small file system is this process's own.
    const bool privateMounts = only == "fulldisk" && test::enterPrivateMounts();
    // The process as the app's main sets it up.
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    TimedApplication qtApp(argc, argv);
    timedApp = &qtApp;
    // The app's own lines would cost the measurement (and the terminal).
    LogRouter::setSink(std::make_shared<NullSink>());

    QTemporaryDir dir;
    if (!style.isEmpty()) {
        UserDefaults defaults(AppPaths::under(dir.path()).settingsFile);
        defaults.set(stored::voiceUIStyle, style);
        defaults.sync();
    }
    const AppPaths paths = AppPaths::under(dir.path());
    std::unique_ptr<test::SmallFileSystem> disk;
    if (only == "fulldisk") {
        QDir().mkpath(paths.dataDirectory);
        disk = std::make_unique<test::SmallFileSystem>(paths.dataDirectory.toStdString(), 8 * 1024 * 1024);
        if (!disk->mounted()) {
            std::fprintf(stderr, "no file system of its own for the data folder: %s%s\n", disk->why().c_str(),
                         privateMounts ? "" : " (no private mounts)");
            return 1;
        }
    }
    if (only == "start") {
        // As a loop of crashes leaves it: each start appended what came in.
        QDir().mkpath(paths.dataDirectory);
        QFile journal(textJournalPath(paths.dataFile(QStringLiteral("text_messages.json"))));
        if (!journal.open(QIODevice::WriteOnly)) return 1;
        TextJournalQueue queue(static_cast<size_t>(journalLines));
        for (int i = 0; i < journalLines; ++i)
            queue.add(TextMessage("BG" + std::to_string(i % 100), 1, "flood text " + std::to_string(i) + " " +
                                  std::string(6, 'x'), 7.8e8 + i, false, 1));
        journal.write(TextJournalQueue::lines(queue.take()));
        journal.close();
        std::printf("{\"phase\":\"start\",\"journal_lines\":%d,\"journal_mb\":%.1f}\n", journalLines,
                    static_cast<double>(journal.size()) / 1e6);
    }
    // The plain servers, keeping no datagrams: the flood would fill them.
    test::LocalDemoServers::Options serverOptions;
    serverOptions.keepRecords = false;
    test::LocalDemoServers servers(serverOptions);
    auto secrets = std::make_shared<test::MemoryKeychainBackend::Items>();
    KeychainHelper keychain{std::make_unique<test::MemoryKeychainBackend>(secrets)};
    installQtMainQueue(Runtime::system());
    AppProcessSteps steps{
        .endLiveActivities = [] {},
        .startCrashMonitoring = [] {},
        .checkForUpdate = [] {},
        .appActiveChanged = nullptr,
        .updateService = nullptr,
        .watchAudioDevices = nullptr,
        .makePositionSource = [] { return std::make_shared<StillSource>(); },
        .openUrl = [](const QUrl&) { return true; },
    };
    AppOptions options{.platformUrl = servers.platformOrigin(), .voiceHost = QStringLiteral("127.0.0.1"),
                       .voicePort = servers.voicePort()};
    auto makeServices = [&] {
        Runtime& runtime = Runtime::system();
        VirtualAudioDevice::Options pacing;
        pacing.pacing = VirtualAudioDevice::Pacing::realTime;
        auto engine = std::make_shared<AudioUnitEngine>(runtime, std::make_shared<VirtualAudioDevice>(pacing));
        AppServices s;
        s.runtime = &runtime;
        s.clock = std::make_shared<QtAppClock>();
        s.paths = AppPaths::under(dir.path());
        s.audioEngine = std::make_shared<UnitAudioEngineControl>(engine);
        s.platform = std::make_shared<PttPlatformClient>();
        s.voice = std::make_shared<PTTVoiceService>(runtime, std::make_shared<PTTService>(runtime, engine));
        s.secrets = std::make_shared<KeychainSecretStore>(keychain);
        s.microphone = std::make_shared<SystemMicrophonePermission>();
        s.watch = std::make_shared<WatchSessionManager>(std::make_shared<UnsupportedWatchTransport>());
        s.dmrBridges = kzvDmrBridgeFactory();
        return s;
    };
    auto app = std::make_unique<VeltranoApp>(options, makeServices, steps);
    const auto launched = Steady::now();
    if (!app->launch()) {
        std::fprintf(stderr, "the window did not load\n");
        return 1;
    }
    app->window()->resize(390, 844);
    if (only == "start") {
        // From the window's launch: what the main loop went through while
        // the stores were read, and until the journal was folded.
        Probe probe;
        probe.start();
        const double launchMs = msSince(launched);
        PTTViewModel& started = *app->viewModel();
        runUntil([&] { return started.isStartupFinished(); }, std::chrono::seconds(120));
        const double readMs = msSince(launched);
        const QString journal = textJournalPath(paths.dataFile(QStringLiteral("text_messages.json")));
        runUntil([&] { return !QFile::exists(journal); }, std::chrono::seconds(60));
        const double foldedMs = QFile::exists(journal) ? -1 : msSince(launched);
        runUntil([] { return false; }, std::chrono::seconds(1));
        probe.stop();
        std::printf("{\"phase\":\"start\",\"launch_ms\":%.0f,\"stores_read_after_ms\":%.0f,"
                    "\"journal_folded_after_ms\":%.0f,\"longest_stall_after_launch_ms\":%.0f,\"texts\":%zu,"
                    "\"rss_peak_mb\":%.1f,\"rss_end_mb\":%.1f,\"load\":\"%s\"}\n",
                    launchMs, readMs, foldedMs, probe.stallMs, started.textMessages().size(), probe.peakMb, rssMb(),
                    loadAverage().c_str());
        std::fflush(stdout);
        app.reset();
        return 0;
    }
    if (why) {
        QQuickWindow* w = app->window();
        QObject::connect(w, &QQuickWindow::beforeSynchronizing, w, [] { timedApp->mark("sync"); }, Qt::DirectConnection);
        QObject::connect(w, &QQuickWindow::beforeRendering, w, [] { timedApp->mark("render"); }, Qt::DirectConnection);
        QObject::connect(w, &QQuickWindow::afterRendering, w, [] { timedApp->mark("rendered"); }, Qt::DirectConnection);
        QObject::connect(w, &QQuickWindow::frameSwapped, w, [] { timedApp->mark("swapped"); }, Qt::DirectConnection);
    }
    PTTViewModel& vm = *app->viewModel();
    runUntil([&] { return vm.isStartupFinished(); }, std::chrono::seconds(20));
    vm.setServerUrl(servers.platformOrigin());
    vm.setServerHost(QStringLiteral("127.0.0.1"));
    vm.setServerPort(servers.voicePort());
    vm.setUsername(QStringLiteral("demo1"));
    vm.setPassword(servers.password());
    QCoro::Task<void> login = vm.login();
    Q_UNUSED(login);
    // Logged in, and the voice server has heard the client (on its own
    // thread, which a loaded machine may keep waiting).
    if (!runUntil([&] {
            return vm.isLoggedIn() && vm.isConnected() && vm.currentGroup().has_value() &&
                   !servers.voice().clients().empty();
        }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "no login at the local servers: %s\n", vm.loginErrorText().toStdString().c_str());
        return 1;
    }
    const test::Endpoint client = servers.voice().clients().front();
    QObject* root = app->window()->property("rootState").value<QObject*>();
    if (root) root->setProperty("selectedTab", tab);
    runUntil([] { return false; }, std::chrono::seconds(1));
    qtApp.timing = why;
    // Started before the first figure, so the load average has risen by then.
    BusyLoad busy(load);
    if (load > 0) runUntil([] { return false; }, std::chrono::seconds(20));
    std::printf("{\"seconds_per_phase\":%d,\"rss_logged_in_mb\":%.1f,\"tab\":%d,\"busy_processes\":%d,"
                "\"text_bytes\":%zu,\"text_rate\":%d,\"load\":\"%s\"}\n",
                seconds, rssMb(), root ? tab : -1, load, textBytes, textRate, loadAverage().c_str());

    using test::kzv21::text;
    if (only == "fulldisk") {
        const QString store = paths.dataFile(QStringLiteral("text_messages.json"));
        const size_t bytes = textBytes > 0 ? textBytes : 6000;
        constexpr int count = 60;
        // The sentence is read by its name: a build without it reads empty.
        const auto notice = [&] { return vm.property("storageNotice").toString(); };
        // Each change of what the screen says, looked at every 10 ms.
        int noticeChanges = 0;
        QString lastNotice;
        QTimer noticeWatch;
        QObject::connect(&noticeWatch, &QTimer::timeout, [&] {
            if (notice() != lastNotice) ++noticeChanges;
            lastNotice = notice();
        });
        noticeWatch.start(10);
        if (!disk->fillLeaving(static_cast<uint64_t>(freeKb) * 1024)) std::fprintf(stderr, "could not fill the disk\n");
        const uint64_t freeBefore = disk->freeBytes();
        const auto shown = [&] {
            size_t n = 0;
            for (const TextMessage& t : vm.textMessages()) n += floodIndex(t.content()) >= 0;
            return n;
        };
        Probe probe;
        probe.start();
        const auto started = Steady::now();
        std::atomic<bool> done{false};
        std::thread sender([&] {
            sendPaced(servers.voice(), client, 20, count / 20,
                      [bytes](int64_t i) { return text("F1", 1, largeText(i, bytes)); }, done);
        });
        runUntil([&] { return done.load() && shown() == count; }, std::chrono::seconds(30));
        sender.join();
        const double shownMs = msSince(started);
        // As the tester looked: a few seconds after the flood.
        runUntil([] { return false; }, std::chrono::seconds(5));
        const size_t shownWhileFull = shown();
        const size_t onDiskWhileFull = floodTextsOnDisk(store).size();
        const QString noticeWhileFull = notice();
        if (!shot.isEmpty() && !app->window()->grabWindow().save(shot))
            std::fprintf(stderr, "could not save the window to %s\n", shot.toLocal8Bit().constData());
        runUntil([] { return false; }, std::chrono::seconds(25));
        const size_t onDiskAfter30s = floodTextsOnDisk(store).size();
        disk->freeUp();
        const auto freed = Steady::now();
        double allOnDiskMs = -1;
        double noticeGoneMs = -1;
        runUntil([&] {
            if (allOnDiskMs < 0 && floodTextsOnDisk(store).size() == count) allOnDiskMs = msSince(freed);
            if (noticeGoneMs < 0 && notice().isEmpty()) noticeGoneMs = msSince(freed);
            return allOnDiskMs >= 0 && noticeGoneMs >= 0;
        }, std::chrono::seconds(60));
        // The watch sees the sentence go too.
        runUntil([] { return false; }, std::chrono::milliseconds(200));
        probe.stop();
        std::printf("{\"phase\":\"fulldisk\",\"free_kb_before\":%.0f,\"texts_sent\":%d,\"text_bytes\":%zu,"
                    "\"texts_shown\":%zu,\"shown_after_ms\":%.0f,\"on_disk_while_full\":%zu,"
                    "\"on_disk_30s_after_flood\":%zu,\"notice_while_full\":\"%s\",\"notice_changes\":%d,"
                    "\"all_on_disk_after_freed_ms\":%.0f,\"notice_gone_after_freed_ms\":%.0f,"
                    "\"on_disk_at_end\":%zu,\"longest_stall_ms\":%.0f,\"load\":\"%s\"}\n",
                    static_cast<double>(freeBefore) / 1024.0, count, bytes, shownWhileFull, shownMs, onDiskWhileFull,
                    onDiskAfter30s, noticeWhileFull.toStdString().c_str(), noticeChanges, allOnDiskMs, noticeGoneMs,
                    floodTextsOnDisk(store).size(), probe.stallMs, loadAverage().c_str());
        std::string stalls;
        for (const auto& [at, ms] : probe.longStalls) {
            char item[48];
            std::snprintf(item, sizeof item, "%s[%.1f,%.0f]", stalls.empty() ? "" : ",", at, ms);
            stalls += item;
        }
        std::printf("{\"phase\":\"fulldisk\",\"freed_at_s\":%.1f,\"stalls_over_100ms_at_s_ms\":[%s]}\n",
                    std::chrono::duration<double>(freed - started).count(), stalls.c_str());
        std::fflush(stdout);
        printSlow("fulldisk");
        noticeWatch.stop();
        app.reset();
        return 0;
    }
    if (only.empty() || only == "group") {
        // 500 stations a position every 3 s (their turns spread evenly),
        // each walking a few metres, and 50 texts a second from 5 stations.
        std::mt19937 rng(7);
        std::vector<std::pair<double, double>> where(500);
        for (auto& w : where) w = {39.8 + std::uniform_real_distribution<double>(0, 0.2)(rng),
                                   116.3 + std::uniform_real_distribution<double>(0, 0.2)(rng)};
        auto positions = [&](std::atomic<bool>& done) {
            std::mt19937 walk(11);
            sendPaced(servers.voice(), client, 500 / 3, seconds, [&](int64_t i) {
                auto& w = where[static_cast<size_t>(i % 500)];
                w.first += std::uniform_real_distribution<double>(-2e-4, 2e-4)(walk);
                w.second += std::uniform_real_distribution<double>(-2e-4, 2e-4)(walk);
                char body[64];
                std::snprintf(body, sizeof body, "[loc]%.6f,%.6f", w.first, w.second);
                return text("P" + std::to_string(i % 500), 1, body);
            }, done);
        };
        auto chat = [&](std::atomic<bool>& done) {
            sendPaced(servers.voice(), client, 50, seconds, [](int64_t i) {
                return text("T" + std::to_string(i % 5), 1, "group text " + std::to_string(i));
            }, done);
        };
        print(runPhase(
            "group", {positions, chat}, [&] { servers.voice().sendTo(client, text("T0", 1, "group end")); },
            [&] { return !vm.textMessages().empty() && vm.textMessages().front().content() == "group end"; }));
        if (!shot.isEmpty() && !app->window()->grabWindow().save(shot))
            std::fprintf(stderr, "could not save the window to %s\n", shot.toLocal8Bit().constData());
        std::printf("{\"phase\":\"group\",\"stations_known\":%zu,\"texts_dropped\":%" PRIu64 "}\n",
                    app->locationService()->peers().size(), vm.droppedReceivedTexts());
    }
    // What the stores' writer wrote (whole files, and lines appended to the
    // text store's journal), to tell it from the rest of the bytes.
    std::atomic<uint64_t> storeBytes{0};
    std::atomic<uint64_t> storeAppended{0};
    std::atomic<uint64_t> storeWrites{0};
    const QString textStore = AppPaths::under(dir.path()).dataFile(QStringLiteral("text_messages.json"));
    OnDiskWatch onDisk(textStore);
    vm.storeWriter().setObserver([&](const StoreWriter::Written& w) {
        storeBytes += w.bytes;
        storeAppended += w.appended;
        ++storeWrites;
        if (w.path == textStore) onDisk.written(w);
    });
    if (only.empty() || only == "texts") {
        storeBytes = 0;
        storeAppended = 0;
        storeWrites = 0;
        const QMetaObject::Connection arrivals = QObject::connect(
            &vm, &PTTViewModel::textMessagesChanged, &vm, [&] { onDisk.listChanged(vm.textMessages()); });
        print(runPhase("texts", {[&](std::atomic<bool>& done) {
                           sendPaced(servers.voice(), client, textRate, seconds, [textBytes](int64_t i) {
                               if (textBytes > 0) return text("F1", 1, largeText(i, textBytes));
                               return text("F1", 1, "flood text " + std::to_string(i));
                           }, done);
                       }},
                       [&] { servers.voice().sendTo(client, text("F1", 1, "flood end")); },
                       [&] { return !vm.textMessages().empty() && vm.textMessages().front().content() == "flood end"; }));
        QObject::disconnect(arrivals);
        // The flood's last text, on disk within a few seconds.
        const int64_t last = onDisk.lastArrived();
        runUntil([&] { return onDisk.isOnDisk(last); }, std::chrono::seconds(30));
        const OnDiskWatch::Waits waits = onDisk.waits();
        // What a start would read now, against the list: the list's flood
        // texts missing from the disk, lost to a restart.
        size_t listedNotOnDisk = 0;
        {
            const std::set<int64_t> found = floodTextsOnDisk(textStore);
            for (const TextMessage& t : vm.textMessages())
                if (const int64_t i = floodIndex(t.content()); i >= 0 && !found.count(i)) ++listedNotOnDisk;
        }
        // What the app keeps of what was sent, to weigh the bytes written;
        // what was sent, datagrams' text.
        const std::string kept = textBytes > 0 ? boundReceivedText(largeText(0, textBytes)) : std::string();
        const size_t sentBytes = textBytes > 0 ? largeText(0, textBytes).size() : std::string("flood text 10000").size();
        const double written = static_cast<double>(storeBytes.load() + storeAppended.load());
        const double texts = static_cast<double>(textRate) * seconds;
        std::printf("{\"phase\":\"texts\",\"texts_dropped\":%" PRIu64 ",\"texts_sent\":%d,\"kept_text_bytes\":%zu,"
                    "\"kept_texts_mb\":%.2f,\"received_text_mb\":%.2f,\"store_writes\":%" PRIu64
                    ",\"store_written_mb\":%.2f,\"store_whole_mb\":%.2f,\"store_appended_mb\":%.2f,"
                    "\"written_per_kept\":%.2f,\"written_per_received\":%.3f}\n",
                    vm.droppedReceivedTexts(), textRate * seconds, kept.size(),
                    static_cast<double>(kept.size()) * texts / 1e6, static_cast<double>(sentBytes) * texts / 1e6,
                    storeWrites.load(), written / 1e6, static_cast<double>(storeBytes.load()) / 1e6,
                    static_cast<double>(storeAppended.load()) / 1e6,
                    kept.empty() ? 0.0 : written / (static_cast<double>(kept.size()) * texts),
                    written / (static_cast<double>(sentBytes) * texts));
        std::printf("{\"phase\":\"texts\",\"texts_arrived\":%zu,\"never_on_disk\":%zu,\"longest_wait_to_disk_ms\":%.0f,"
                    "\"longest_wait_text\":%" PRId64 ",\"last_text_wait_to_disk_ms\":%.0f,"
                    "\"listed_not_on_disk_at_end\":%zu,\"load\":\"%s\"}\n",
                    waits.arrived, waits.neverOnDisk, waits.longestMs, waits.longestIndex, waits.lastMs,
                    listedNotOnDisk, loadAverage().c_str());
        std::fflush(stdout);
    }
    if (only.empty() || only == "radio") {
        radiopanel::RadioPanelSource source(&vm, dir.filePath("radio.ini"));
        radiopanel::RadioPanelModel panel;
        panel.setSourceObject(&source);
        panel.appear();
        const int radioSeconds = std::min(seconds, 60);
        print(runPhase("radio", {[&](std::atomic<bool>& done) {
                           sendPaced(servers.voice(), client, 5000, radioSeconds, [](int64_t i) {
                               return text("RIG", 1, R"([json]{"kind":"radio","op":"state","hz":)" +
                                                         std::to_string(14000000 + i) + R"(,"smeter":)" +
                                                         std::to_string(i % 16) + R"(,"swr":1.)" +
                                                         std::to_string(i % 10) + "}");
                           }, done);
                       }},
                       [&] {
                           servers.voice().sendTo(client,
                                                  text("RIG", 1, R"([json]{"kind":"radio","op":"state","hz":7000000})"));
                       },
                       [&] { return panel.session()->frequencyHz() == 7000000u; }));
        std::printf("{\"phase\":\"radio\",\"radio_texts_dropped\":%" PRIu64 "}\n", panel.session()->droppedTexts());
        panel.disappear();
    }
    vm.storeWriter().setObserver(nullptr);
    app.reset();
    PttApiService::setPlatformOrigin(QString());
    return 0;
}
