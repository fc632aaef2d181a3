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
// - BM_AudioPathCost: the engine's audio path while talking (0: recording
//   at 8 kHz with the voice processing on, each block encoded to G.711) and
//   while receiving (1: a 16 kHz voice block played every 20 ms, as the
//   receive path does); CPU per second and wake-ups per second of the sound
//   server's loop threads ("threaded-ml"), of the runtime's pool
//   ("ptt.pool.N") and of the whole process, over 10 s, and what the server
//   sent the loop thread per second (capture deliveries, playback requests,
//   timing replies) next to the duplex cycles run.
// Numbers are reported, never judged.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/PortAudioDevice.h"
#include "PTTInfra/Audio/PulseAudioDevice.h"
#include "PTTInfra/Runtime/TimerSlot.h"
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

// CPU seconds and voluntary context switches of this process's threads
// whose names start with `prefix` (every thread for an empty one).
struct ThreadUse {
    double cpuSeconds = 0;
    uint64_t wakeups = 0;
};

ThreadUse threadUse(const std::string& prefix) {
    ThreadUse use;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.compare(open + 1, prefix.size(), prefix) != 0) continue;
        // schedstat counts nanoseconds on the CPU; stat's clock ticks are
        // too coarse for a few milliseconds a second.
        std::ifstream sched(task.path() / "schedstat");
        uint64_t ns = 0;
        if (sched >> ns) {
            use.cpuSeconds += static_cast<double>(ns) / 1e9;
        } else {
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            double ticks = 0;
            for (int i = 0; i < 13 && fields >> field; ++i)
                if (i >= 11) ticks += std::stod(field);  // utime, stime
            use.cpuSeconds += ticks / tick;
        }
        std::ifstream status(task.path() / "status");
        std::string line;
        const std::string key = "voluntary_ctxt_switches:";
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0) use.wakeups += std::stoull(line.substr(key.size()));
    }
    return use;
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

// Starts the engine; a failure skips the benchmark with its reason.
bool startEngine(benchmark::State& state, AudioUnitEngine& engine) {
    try {
        engine.start();
        return true;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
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
        if (!startEngine(state, *engine)) return;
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
        if (!startEngine(state, *engine)) return;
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

namespace {

void BM_AudioPathCost(benchmark::State& state) {
    const bool talking = state.range(0) == 0;
    auto server = startServer(state);
    if (!server) return;
    for (auto _ : state) {
        ThreadRuntime runtime;
        auto device = std::make_shared<PulseAudioDevice>();
        auto engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
        std::atomic<uint64_t> encodedBytes{0};
        std::vector<uint8_t> encoded;
        engine->setOnPCMRecorded([&](std::span<const int16_t> block) {
            encoded.resize(block.size());
            for (size_t i = 0; i < block.size(); ++i) encoded[i] = G711Codec::encode(block[i]);
            encodedBytes.fetch_add(encoded.size(), std::memory_order_relaxed);
        });
        if (!startEngine(state, *engine)) return;
        engine->setVoiceProcessingEnabled(true);
        TimerSlot player;
        auto playerQueue = runtime.makeSerialQueue("bench.receive");
        if (talking) {
            engine->setRecordingOutputMode(AudioUnitEngine::RecordingOutputMode::rate8k);
            engine->startRecording();
        } else {
            // A 440 Hz tone in 20 ms blocks at 16 kHz, as decoded voice arrives.
            auto tone = std::make_shared<std::vector<int16_t>>(320);
            auto phase = std::make_shared<double>(0);
            engine->configureForRxCodec(AudioCodec::opus, 0);
            player.replace(playerQueue->scheduleRepeating(20ms, 20ms, Duration::zero(), [engine, tone, phase] {
                for (auto& s : *tone) {
                    s = static_cast<int16_t>(8000 * std::sin(*phase));
                    *phase += 2 * 3.14159265358979 * 440 / 16000;
                }
                engine->playInt16(*tone, 16000);
            }));
        }
        std::this_thread::sleep_for(2s);  // settled
        const ThreadUse loop0 = threadUse("threaded-ml"), pool0 = threadUse("ptt.pool"), all0 = threadUse("");
        const auto counters0 = device->counters();
        const auto begin = SteadyClock::now();
        std::this_thread::sleep_for(10s);
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        const ThreadUse loop1 = threadUse("threaded-ml"), pool1 = threadUse("ptt.pool"), all1 = threadUse("");
        const auto counters1 = device->counters();
        player.cancel();
        if (talking) engine->stopRecording();
        engine->stop();
        const auto perSecond = [elapsed](double v) { return v / elapsed; };
        state.counters["loop_cpu_ms_per_s"] = perSecond(1000 * (loop1.cpuSeconds - loop0.cpuSeconds));
        state.counters["loop_wakeups_per_s"] = perSecond(static_cast<double>(loop1.wakeups - loop0.wakeups));
        state.counters["pool_cpu_ms_per_s"] = perSecond(1000 * (pool1.cpuSeconds - pool0.cpuSeconds));
        state.counters["pool_wakeups_per_s"] = perSecond(static_cast<double>(pool1.wakeups - pool0.wakeups));
        // What the server sent the loop thread, per second.
        const auto rate = [&](uint64_t PulseAudioDevice::Counters::*field) {
            return perSecond(static_cast<double>(counters1.*field - counters0.*field));
        };
        state.counters["cycles_per_s"] = rate(&PulseAudioDevice::Counters::cycles);
        state.counters["capture_deliveries_per_s"] = rate(&PulseAudioDevice::Counters::captureDeliveries);
        state.counters["playback_requests_per_s"] = rate(&PulseAudioDevice::Counters::playbackRequests);
        state.counters["timing_updates_per_s"] = rate(&PulseAudioDevice::Counters::timingUpdates);
        state.counters["dropped_playback_cycles"] =
            static_cast<double>(counters1.droppedPlaybackCycles - counters0.droppedPlaybackCycles);
        state.counters["playback_underruns"] =
            static_cast<double>(counters1.playbackUnderruns - counters0.playbackUnderruns);
        state.counters["process_cpu_ms_per_s"] = perSecond(1000 * (all1.cpuSeconds - all0.cpuSeconds));
        state.counters["process_wakeups_per_s"] = perSecond(static_cast<double>(all1.wakeups - all0.wakeups));
        state.counters["load"] = [] {
            double load[1] = {0};
            return ::getloadavg(load, 1) == 1 ? load[0] : 0.0;
        }();
        if (talking && encodedBytes.load() == 0) state.SkipWithError("nothing was recorded");
    }
}
BENCHMARK(BM_AudioPathCost)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
