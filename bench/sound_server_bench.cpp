// The audio engine on the desktop's sound server (a private PulseAudio
// started for the run, its null sink's monitor as the microphone):
// - BM_CaptureAgeWithStalls: a recording of 60 s of a stepped signal with
//   three stalls of a second (the drain held up twice, the sound server
//   stopped once); the age of every block handed to the handler, as the
//   engine measures it and as the stepped signal shows it, median and worst,
//   and how much was dropped for being too old.
// - BM_ConnectedIdleWakeups: a started, idle engine (no recording, nothing
//   played) for 10 s; the process's voluntary context switches per second
//   (each a thread waking), its preemptions and its CPU time per second, on
//   the native device (0) and on PortAudio through ALSA's pulse plugin (1).
// Numbers are reported, never judged.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/PortAudioDevice.h"
#include "PTTInfra/Audio/PulseAudioDevice.h"
#include "support/PulseAudioServer.h"
#include "support/SteppedSignalWriter.h"

using namespace ptt;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Context switches of every thread of this process so far: the voluntary
// ones (a thread going to sleep, so each is a wake-up to come) or the
// involuntary ones (a thread preempted, which a loaded machine adds).
uint64_t processContextSwitches(bool voluntary) {
    const std::string key = voluntary ? "voluntary_ctxt_switches:" : "nonvoluntary_ctxt_switches:";
    uint64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0) total += std::stoull(line.substr(key.size()));
    }
    return total;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<test::PulseAudioServer> startServer(benchmark::State& state) {
    std::string whyNot;
    auto server = test::PulseAudioServer::start(whyNot);
    if (!server) state.SkipWithError(("no sound server: " + whyNot).c_str());
    return server;
}

void BM_CaptureAgeWithStalls(benchmark::State& state) {
    const auto seconds = std::chrono::seconds(state.range(0));
    auto server = startServer(state);
    if (!server) return;
    for (auto _ : state) {
        ThreadRuntime runtime;
        auto session = std::make_shared<AudioSession>();
        auto device = std::make_shared<PulseAudioDevice>();
        auto engine = std::make_shared<AudioUnitEngine>(runtime, device, session);
        test::SteppedSignalWriter writer;
        std::mutex mutex;
        std::vector<double> engineAges, measuredAges;
        std::atomic<bool> hold{false};
        engine->setOnPCMRecorded([&](std::span<const int16_t> block) {
            const auto now = SteadyClock::now();
            const double engineAge = engine->captureStats().lastBlockAgeMs;
            const auto measured = writer.ageOf(block, 8000, now);
            {
                std::lock_guard lock(mutex);
                engineAges.push_back(engineAge);
                if (measured) measuredAges.push_back(static_cast<double>(measured->middle().count()));
            }
            if (hold.exchange(false)) std::this_thread::sleep_for(1s);
        });
        try {
            engine->start();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        engine->setVoiceProcessingEnabled(false);
        writer.start();
        std::this_thread::sleep_for(2s);  // the server's and the writer's start
        engine->startRecording();
        const auto begin = SteadyClock::now();
        const auto stallAt = [&](double fraction) { return begin + std::chrono::duration_cast<SteadyClock::duration>(seconds * fraction); };
        std::this_thread::sleep_until(stallAt(0.25));
        hold = true;  // the drain, held up by its handler
        std::this_thread::sleep_until(stallAt(0.5));
        ::kill(server->pid(), SIGSTOP);  // the sound server, stopped
        std::this_thread::sleep_for(1s);
        ::kill(server->pid(), SIGCONT);
        std::this_thread::sleep_until(stallAt(0.75));
        hold = true;
        std::this_thread::sleep_until(begin + seconds);
        engine->stopRecording();
        const auto counters = device->counters();
        const auto stats = engine->captureStats();
        engine->stop();
        writer.stop();
        std::lock_guard lock(mutex);
        state.counters["blocks"] = static_cast<double>(engineAges.size());
        state.counters["engine_age_median_ms"] = median(engineAges);
        state.counters["engine_age_worst_ms"] = worst(engineAges);
        state.counters["measured_age_median_ms"] = median(measuredAges);
        state.counters["measured_age_worst_ms"] = worst(measuredAges);
        state.counters["dropped_ms"] = stats.droppedMs;
        state.counters["playback_underruns"] = static_cast<double>(counters.playbackUnderruns);
        state.counters["capture_overruns"] = static_cast<double>(counters.captureOverruns);
    }
}
BENCHMARK(BM_CaptureAgeWithStalls)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ConnectedIdleWakeups(benchmark::State& state) {
    const bool portAudio = state.range(0) == 1;
    auto server = startServer(state);
    if (!server) return;
    for (auto _ : state) {
        ThreadRuntime runtime;
        std::shared_ptr<AudioDevice> device;
        if (portAudio)
            device = std::make_shared<PortAudioDevice>();
        else
            device = std::make_shared<PulseAudioDevice>();
        auto engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
        try {
            engine->start();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        std::this_thread::sleep_for(2s);  // settled
        const uint64_t wakeups = processContextSwitches(true);
        const uint64_t preemptions = processContextSwitches(false);
        const double cpu = cpuSeconds();
        const auto begin = SteadyClock::now();
        std::this_thread::sleep_for(10s);
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        state.counters["wakeups_per_s"] = static_cast<double>(processContextSwitches(true) - wakeups) / elapsed;
        state.counters["preemptions_per_s"] =
            static_cast<double>(processContextSwitches(false) - preemptions) / elapsed;
        state.counters["cpu_ms_per_s"] = (cpuSeconds() - cpu) * 1000 / elapsed;
        engine->stop();
    }
}
BENCHMARK(BM_ConnectedIdleWakeups)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
