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
//   at 8 kHz with the voice processing on, each block encoded to G.711; 2:
//   at 16 kHz, each 20 ms encoded to Opus) and while receiving (1: a 16 kHz
//   voice block played every 20 ms, as the receive path does); CPU per
//   second and wake-ups per second of the sound server's loop threads
//   ("threaded-ml"), of the runtime's pool ("ptt.pool.N") and of the whole
//   process, over 10 s, and what the server sent the loop thread per second
//   (capture deliveries, playback requests, timing replies) next to the
//   duplex cycles run; each busy thread's own figures are printed below the
//   run (bench/ThreadCpu.h reads them).
// Numbers are reported, never judged.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Audio/PortAudioDevice.h"
#include "PTTInfra/Audio/PulseAudioDevice.h"
#include "PTTInfra/Runtime/TimerSlot.h"
#include "ThreadCpu.h"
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
        const auto threads0 = bench::threadTimes();
        const double cpu = cpuSeconds();
        const auto begin = SteadyClock::now();
        std::this_thread::sleep_for(10s);
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        const auto all = bench::threadGroupUse(bench::threadUses(threads0, bench::threadTimes(), elapsed), "");
        state.counters["wakeups_per_s"] = all.wakeups;
        state.counters["preemptions_per_s"] = all.preemptions;
        state.counters["cpu_ms_per_s"] = (cpuSeconds() - cpu) * 1000 / elapsed;
        engine->stop();
    }
}
BENCHMARK(BM_ConnectedIdleWakeups)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

namespace {

void BM_AudioPathCost(benchmark::State& state) {
    const bool talking = state.range(0) != 1;
    const bool opus = state.range(0) == 2;
    auto server = startServer(state);
    if (!server) return;
    for (auto _ : state) {
        ThreadRuntime runtime;
        auto device = std::make_shared<PulseAudioDevice>();
        auto engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
        std::atomic<uint64_t> encodedBytes{0};
        std::vector<uint8_t> encoded;
        OpusCodec opusEncoder(false);
        std::vector<int16_t> opusPending;
        constexpr auto kOpusFrame = static_cast<size_t>(OpusCodec::frameSize);
        engine->setOnPCMRecorded([&](std::span<const int16_t> block) {
            if (opus) {
                opusPending.insert(opusPending.end(), block.begin(), block.end());
                size_t taken = 0;
                for (; opusPending.size() - taken >= kOpusFrame; taken += kOpusFrame)
                    encodedBytes.fetch_add(
                        opusEncoder.encode(std::span<const int16_t>(opusPending).subspan(taken, kOpusFrame)).size(),
                        std::memory_order_relaxed);
                opusPending.erase(opusPending.begin(), opusPending.begin() + static_cast<std::ptrdiff_t>(taken));
                return;
            }
            encoded.resize(block.size());
            for (size_t i = 0; i < block.size(); ++i) encoded[i] = G711Codec::encode(block[i]);
            encodedBytes.fetch_add(encoded.size(), std::memory_order_relaxed);
        });
        if (!startEngine(state, *engine)) return;
        engine->setVoiceProcessingEnabled(true);
        TimerSlot player;
        auto playerQueue = runtime.makeSerialQueue("bench.receive");
        if (talking) {
            engine->setRecordingOutputMode(opus ? AudioUnitEngine::RecordingOutputMode::rate16k
                                                : AudioUnitEngine::RecordingOutputMode::rate8k);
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
        const auto threads0 = bench::threadTimes();
        const auto counters0 = device->counters();
        const auto begin = SteadyClock::now();
        std::this_thread::sleep_for(10s);
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        const auto uses = bench::threadUses(threads0, bench::threadTimes(), elapsed);
        const auto counters1 = device->counters();
        player.cancel();
        if (talking) engine->stopRecording();
        engine->stop();
        const auto report = [&state](const std::string& key, const bench::ThreadUse& use) {
            state.counters[key + "_cpu_ms_per_s"] = use.cpuMs;
            state.counters[key + "_wakeups_per_s"] = use.wakeups;
        };
        report("loop", bench::threadGroupUse(uses, "threaded-ml"));
        report("pool", bench::threadGroupUse(uses, "ptt.pool"));
        report("process", bench::threadGroupUse(uses, ""));
        // What the server sent the loop thread, per second.
        const auto rate = [&](uint64_t PulseAudioDevice::Counters::*field) {
            return static_cast<double>(counters1.*field - counters0.*field) / elapsed;
        };
        state.counters["cycles_per_s"] = rate(&PulseAudioDevice::Counters::cycles);
        state.counters["capture_deliveries_per_s"] = rate(&PulseAudioDevice::Counters::captureDeliveries);
        state.counters["playback_requests_per_s"] = rate(&PulseAudioDevice::Counters::playbackRequests);
        state.counters["timing_updates_per_s"] = rate(&PulseAudioDevice::Counters::timingUpdates);
        state.counters["dropped_playback_cycles"] =
            static_cast<double>(counters1.droppedPlaybackCycles - counters0.droppedPlaybackCycles);
        state.counters["playback_underruns"] =
            static_cast<double>(counters1.playbackUnderruns - counters0.playbackUnderruns);
        // Each busy thread on its own: which pool thread runs what varies.
        for (const auto& use : uses)
            if (use.cpuMs >= 0.1 || use.wakeups >= 1)
                std::fprintf(stderr, "  %-16s %6.2f ms/s %6.1f wake-ups/s %5.1f preemptions/s\n", use.name.c_str(),
                             use.cpuMs, use.wakeups, use.preemptions);
        state.counters["load"] = [] {
            double load[1] = {0};
            return ::getloadavg(load, 1) == 1 ? load[0] : 0.0;
        }();
        if (talking && encodedBytes.load() == 0) state.SkipWithError("nothing was recorded");
    }
}
BENCHMARK(BM_AudioPathCost)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
