// The multi-speaker room's whole receive path: N remote speakers talking at
// once, each sending one Opus frame per 20 ms, through the service's UDP
// client (a scripted socket), the owner's parse and filter, every speaker's
// jitter buffer and decoder, the mixer's 20 ms tick and the engine's playback
// path to a stepped virtual device, all in simulated time on this thread.
//
// One iteration is one second of audio, so the CPU time per iteration is the
// CPU the room costs per second of speech (Arg 0: connected, in the room,
// nobody talking: the baseline of engine, device and timers).
//
//   build/default/bench/sfu_room_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Network/KZV21Protocol.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/AudioTestSupport.h"
#include "support/FakeDatagramConnection.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// 50 frames (one second) of a tone per speaker, sent round and round.
std::vector<Bytes> toneFrames(double hz) {
    OpusCodec encoder(false);
    std::vector<Bytes> frames;
    size_t n = 0;
    for (int f = 0; f < 50; ++f) {
        std::vector<int16_t> pcm(320);
        for (auto& s : pcm)
            s = static_cast<int16_t>(
                std::lround(3000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n++) / 16000)));
        frames.push_back(encoder.encode(std::span<const int16_t>(pcm)));
    }
    return frames;
}

void BM_RoomReceivePath(benchmark::State& state) {
    const int speakers = static_cast<int>(state.range(0));
    ScopedLogCapture logs;  // keeps the log lines off the terminal
    SimulatedRuntime rt;
    FakeNetwork network;
    network.setOnStart(FakeNetwork::OnStart::ready);
    VoiceStation station(rt, VirtualAudioDevice::Pacing::manual, network.factory());
    station.device->setInputSource(VirtualInputSource::silence());
    callWhilePumping(rt, [&] {
        station.service->connect(UserConfig{"127.0.0.1", 60050, "BG5ME", 1, 1, std::nullopt});
    });
    station.service->setCurrentGroupType(10);
    rt.runUntilIdle();
    const auto connection = network.last();

    std::vector<std::vector<Bytes>> frames;
    std::vector<KZV21Protocol::BuildInfo> who;
    for (int s = 0; s < speakers; ++s) {
        frames.push_back(toneFrames(200.0 + 37.0 * s));
        who.push_back({"BG" + std::to_string(1000 + s), 1 + s % 200, std::nullopt});
    }
    uint16_t seq = 0;
    for (auto _ : state) {
        for (int period = 0; period < 50; ++period) {
            ++seq;
            for (int s = 0; s < speakers; ++s)
                connection->deliver(KZV21Protocol::buildOpusPacket(frames[static_cast<size_t>(s)][static_cast<size_t>(period)],
                                                                   seq, who[static_cast<size_t>(s)]));
            runAudioFor(rt, *station.device, std::chrono::milliseconds(20));
            (void)station.device->takeCapturedOutput();
        }
    }
    state.counters["speakers"] = speakers;
    state.counters["in_room"] = static_cast<double>(station.service->snapshotActiveSpeakers().size());
    station.service->disconnect();
}

}  // namespace

BENCHMARK(BM_RoomReceivePath)->Arg(0)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(5);
