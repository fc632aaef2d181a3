// The voice service end to end: two stations (each a PTTService on the real
// engine and its own virtual device) talking through the KZV21 test peer on
// loopback.
//
// BM_MouthToEar*/<codec>: from A's microphone to B's speaker at zero jitter,
// measured on the audio itself: a 1 kHz burst is placed in A's input and its
// onset found in B's captured output. The two devices are stepped together
// in simulated time, one 10 ms cycle each per period, so sample indices of
// both lie on one time line; the loopback transit (well under 1 ms) falls
// within the period it happens in. Every iteration moves the burst by 3 ms
// against the 10 ms cycle and the 20 ms packet. latency_ms is the mean,
// max_ms the worst. FirstTurn: a fresh pair per turn; BackToBack: a turn
// every 2 s, settled.
//
// BM_ConnectedIdle, BM_EngineAloneIdle, BM_FullDuplexTalk: process CPU time
// on real threads and real time (the system runtime, devices paced by their
// own threads), per second of wall time. Idle: one connected station, no
// voice; the engine alone (same device, no service) is the baseline it adds
// to. Full duplex: both stations talk at once (tones at both microphones);
// cpu_ms_per_audio_s covers both stations, per_station half of it;
// threads is the process's OS threads at the end of the window;
// switches_per_s the process's context switches per second of the window.
//
//   build/default/bench/ptt_service_bench

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

constexpr double kRate = 48000;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The peer without its own records of every datagram: copying and growing
// them is the test peer's cost, not the stations'.
KZV21TestPeer::Options quietPeer() {
    KZV21TestPeer::Options options;
    options.keepRecords = false;
    return options;
}

// Silence, then 20 ms of a 1 kHz tone at half scale, then silence.
VirtualInputSource burstAt(size_t onset) {
    std::vector<float> samples(onset + 48000, 0.0f);
    for (size_t i = 0; i < 960; ++i)
        samples[onset + i] =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / kRate));
    return VirtualInputSource::samples(std::move(samples));
}

// First sample whose magnitude reaches a tenth of the block's peak.
std::optional<size_t> onsetOf(const std::vector<float>& out) {
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    if (peak < 0.01f) return std::nullopt;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs(out[i]) >= peak / 10) return i;
    return std::nullopt;
}

// Two connected stations stepped together in simulated time.
struct Pair {
    explicit Pair(AudioCodec codec) {
        connectStation(rt, a, peer, configFor(peer, "BG5AAA", 1));
        connectStation(rt, b, peer, configFor(peer, "BG5BBB", 2));
        a.service->setTxCodec(codec);
    }
    ~Pair() {
        a.service->disconnect();
        b.service->disconnect();
    }
    // Period by period; each voice datagram A sends reaches B within the
    // period it leaves in, as on an idle machine, so that a loaded machine's
    // late loopback delivery does not count as network jitter.
    void run(Duration d) {
        for (Duration done{}; done < d; done += 10ms) {
            runStationsFor(rt, {a.device.get(), b.device.get()}, 10ms);
            pumpUntil(rt, [&] { return b.service->stats().packetsReceived >= a.service->stats().packetsSent; });
        }
    }

    // One turn of A with the burst `onset` samples in; the latency in ms, or
    // nothing when the burst did not come out.
    std::optional<double> turn(size_t onset) {
        a.service->startTalking();
        a.device->setInputSource(burstAt(onset));
        b.device->takeCapturedOutput();
        run(1s);
        a.service->stopTalking();
        run(1s);
        const auto out = b.device->takeCapturedOutput();
        const auto at = onsetOf(out);
        if (!at || *at <= onset) return std::nullopt;
        return static_cast<double>(*at - onset) * 1000.0 / kRate;
    }

    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation a{rt};
    VoiceStation b{rt};
};

// 300 ms into the turn, plus 3 ms per iteration (seven phases).
size_t onsetFor(int iteration) { return 14400 + static_cast<size_t>(iteration % 7) * 144; }

void report(benchmark::State& state, const std::vector<double>& latencies, int attempts) {
    double sum = 0, worst = 0;
    for (double l : latencies) {
        sum += l;
        worst = std::max(worst, l);
    }
    state.counters["latency_ms"] = latencies.empty() ? -1 : sum / static_cast<double>(latencies.size());
    state.counters["max_ms"] = worst;
    state.counters["missed"] = attempts - static_cast<int>(latencies.size());
}

// The app's log, for the benches that measure cost: the flood guard in front
// of a sink that writes nothing and, as standard error without
// VELTRANO_LOG=debug, takes no debug lines (so loggers skip building them).
// A capturing sink would hold every line and take them all.
void useAppLog() {
    struct Discard final : LogSink {
        void write(const LogEntry&) override {}
        bool wantsDebug() const override { return false; }
    };
    LogRouter::setSink(std::make_shared<FloodGuardLogSink>(std::make_shared<Discard>()));
}

// The first turn after connect: the receiver's buffers at their initial size.
void BM_MouthToEarFirstTurn(benchmark::State& state) {
    const AudioCodec codec = state.range(0) ? AudioCodec::opus : AudioCodec::g711;
    LogRouter::setSink(std::make_shared<CapturingLogSink>());  // keep the output readable
    std::vector<double> latencies;
    int iteration = 0;
    for (auto _ : state) {
        Pair pair(codec);
        if (auto l = pair.turn(onsetFor(iteration++))) latencies.push_back(*l);
    }
    report(state, latencies, iteration);
    LogRouter::setSink(nullptr);
}
BENCHMARK(BM_MouthToEarFirstTurn)->Arg(0)->Arg(1)->ArgName("opus")->Iterations(7)->Unit(benchmark::kMillisecond);

// A turn every 2 s: whether the delay stays where it started (the pause
// between turns must not count as an underrun of the playback ring, or the
// prebuffer and the jitter buffer's target grow with every turn). Only the
// last seven of fourteen turns, the settled state, are counted.
void BM_MouthToEarBackToBack(benchmark::State& state) {
    const AudioCodec codec = state.range(0) ? AudioCodec::opus : AudioCodec::g711;
    LogRouter::setSink(std::make_shared<CapturingLogSink>());
    Pair pair(codec);
    std::vector<double> latencies;
    int iteration = 0;
    for (auto _ : state) {
        const auto l = pair.turn(onsetFor(iteration++));
        if (l && iteration > 7) latencies.push_back(*l);
    }
    report(state, latencies, iteration - 7);
    LogRouter::setSink(nullptr);
}
BENCHMARK(BM_MouthToEarBackToBack)->Arg(0)->Arg(1)->ArgName("opus")->Iterations(14)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- memory under a flood

long residentKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) kb = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return kb;
}

// BM_ReceiveFloodMemory/<case>: one connected station (simulated time, its
// device stepped) while the server sends one speaker's voice datagrams at
// 1000/s for 30 s, one turn that never ends. Case 0: 4000-byte Opus
// payloads (over the payload bound, dropped at the door); 1: 1276-byte Opus
// payloads (the largest taken in: the turn's record stops at 8 MB); 2:
// 500-byte G.711 payloads (likewise). rss_mb: the process's resident size
// at the end, max_rss_mb the largest seen once a second, grown_mb what the
// flood added. Run alone (--benchmark_filter=BM_ReceiveFloodMemory) for
// figures of this flood only.
void BM_ReceiveFloodMemory(benchmark::State& state) {
    useAppLog();
    std::vector<uint8_t> payload;
    uint8_t type = 8;
    switch (state.range(0)) {
        case 0: payload.assign(4000, 0x0B); break;
        case 1: payload.assign(1276, 0x0B); break;
        default: payload.assign(500, 0x55); type = 1; break;
    }
    for (auto _ : state) {
        SimulatedRuntime rt;
        KZV21TestPeer peer(quietPeer());
        VoiceStation station(rt);
        callWhilePumping(rt, [&] { station.service->connect(configFor(peer, "BG5ME", 1)); });
        if (!pumpUntil(rt, [&] { return !peer.clients().empty(); })) {
            state.SkipWithError("the station did not reach the peer");
            break;
        }
        auto datagram = kzv21::opus("BG5FLD", 1, 0, payload);
        datagram.type = type;
        const long before = residentKb("VmRSS:");
        long most = before;
        uint16_t seq = 0;
        for (int period = 0; period < 3000; ++period) {  // 10 ms each
            for (int i = 0; i < 10; ++i) {
                datagram.seq = ++seq;
                peer.sendTo(peer.clients().at(0), datagram);
            }
            runStationsFor(rt, {station.device.get()}, 10ms, std::chrono::microseconds(300));
            if (period % 100 == 99) most = std::max(most, residentKb("VmRSS:"));
        }
        const long after = residentKb("VmRSS:");
        state.counters["rss_mb"] = static_cast<double>(after) / 1024.0;
        state.counters["max_rss_mb"] = static_cast<double>(std::max(most, after)) / 1024.0;
        state.counters["grown_mb"] = static_cast<double>(std::max(most, after) - before) / 1024.0;
        state.counters["received"] = static_cast<double>(station.service->stats().packetsReceived);
        station.service->disconnect();
    }
    LogRouter::setSink(nullptr);
}
BENCHMARK(BM_ReceiveFloodMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- CPU on real threads

constexpr auto kWindow = std::chrono::seconds(3);

// Context switches of the whole process: on a virtual machine each costs
// tens of microseconds and the CPU figures swing with the host's load, while
// this count says how the work is arranged.
long processContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void measureWindow(benchmark::State& state, double seconds, double perUnit, const char* name) {
    const double cpu0 = processCpuSeconds();
    const long switches0 = processContextSwitches();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = processCpuSeconds() - cpu0;
    const long switches = processContextSwitches() - switches0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters[name] = cpu * 1000.0 / wall / perUnit;
    state.counters["switches_per_s"] = static_cast<double>(switches) / wall;
}

void BM_EngineAloneIdle(benchmark::State& state) {
    useAppLog();
    VirtualAudioDevice::Options options;
    options.pacing = VirtualAudioDevice::Pacing::realTime;
    options.captureCapacityFrames = 0;
    auto device = std::make_shared<VirtualAudioDevice>(options);
    auto engine = std::make_shared<AudioUnitEngine>(Runtime::system(), device, std::make_shared<AudioSession>());
    engine->start();
    for (auto _ : state) measureWindow(state, std::chrono::duration<double>(kWindow).count(), 1, "cpu_ms_per_s");
    engine->stop();
    LogRouter::setSink(nullptr);
}
BENCHMARK(BM_EngineAloneIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectedIdle(benchmark::State& state) {
    useAppLog();
    KZV21TestPeer peer(quietPeer());
    VoiceStation a(Runtime::system(), VirtualAudioDevice::Pacing::realTime);
    a.service->connect(configFor(peer, "BG5AAA", 1));
    for (auto _ : state) measureWindow(state, std::chrono::duration<double>(kWindow).count(), 1, "cpu_ms_per_s");
    a.service->disconnect();
    LogRouter::setSink(nullptr);
}
BENCHMARK(BM_ConnectedIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullDuplexTalk(benchmark::State& state) {
    const AudioCodec codec = state.range(0) ? AudioCodec::opus : AudioCodec::g711;
    useAppLog();
    KZV21TestPeer peer(quietPeer());
    VoiceStation a(Runtime::system(), VirtualAudioDevice::Pacing::realTime);
    VoiceStation b(Runtime::system(), VirtualAudioDevice::Pacing::realTime);
    a.service->connect(configFor(peer, "BG5AAA", 1));
    b.service->connect(configFor(peer, "BG5BBB", 2));
    a.device->setInputSource(VirtualInputSource::tone(700, 0.3f));
    b.device->setInputSource(VirtualInputSource::tone(1100, 0.3f));
    for (auto* s : {&a, &b}) {
        s->service->setTxCodec(codec);
        s->service->startTalking();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both streams under way
    for (auto _ : state) {
        measureWindow(state, std::chrono::duration<double>(kWindow).count(), 1, "cpu_ms_per_audio_s");
        state.counters["per_station"] = state.counters["cpu_ms_per_audio_s"].value / 2;
        state.counters["threads"] = static_cast<double>(countThreads());
    }
    for (auto* s : {&a, &b}) {
        s->service->stopTalking();
        s->service->disconnect();
    }
    LogRouter::setSink(nullptr);
}
BENCHMARK(BM_FullDuplexTalk)->Arg(0)->Arg(1)->ArgName("opus")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
