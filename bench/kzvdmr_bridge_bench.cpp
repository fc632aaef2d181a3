// CPU time of the DMR bridge session per second of voice (50 frames of
// 20 ms), in each direction:
//
// - Transmit: the engine's recording drain hands the session 50 blocks of
//   320 speech-like samples at 16 kHz; each is encoded and queued as one
//   tagged frame on the live link to a loopback bridge peer (the WebSocket
//   framing included; the socket write and the peer's reading happen after
//   the timed part).
// - Receive: 50 Opus frames of the same speech arrive from the link; each is
//   decoded and played into the shared engine (upsampling to 48 kHz, the
//   three-band processing, the playback ring).
//
// One iteration is one second of voice, so the time per iteration is the
// bridge's CPU cost per second of voice in that direction.
//
//   build/default/bench/kzvdmr_bridge_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "PTTInfra/Audio/AudioSession.h"
#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Services/KZVDMRBridge.h"
#include "support/AudioSignals.h"
#include "support/qt/BridgeTestPeer.h"

namespace ptt {

// Reaches the session's received-voice path as the link would.
struct KZVDMRBridgeProbe {
    static void receive(KZVDMRBridge& bridge, const QByteArray& frame) { bridge.handleReceivedVoice(frame); }
};

}  // namespace ptt

using namespace ptt;
using namespace ptt::test;

namespace {

constexpr int kFramesPerSecond = 50;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "kzvdmr_bridge_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// A session on an engine of a virtual device, active on a loopback peer.
struct ActiveSession {
    std::shared_ptr<AudioUnitEngine> engine =
        std::make_shared<AudioUnitEngine>(Runtime::system(), std::make_shared<VirtualAudioDevice>(),
                                          std::make_shared<AudioSession>());
    BridgeTestPeer peer;
    std::unique_ptr<KZVDMRBridge> bridge = std::make_unique<KZVDMRBridge>(engine, Runtime::system());
    bool ready = false;

    ActiveSession() {
        peer.setConfigReply(BridgeTestPeer::configOk());
        bridge->connect(peer.config());
        ready = waitUntil([&] { return bridge->state.value() == WSVoiceClient::State::active(); });
    }
};

// One second of speech-like audio as 50 blocks of 320 samples.
std::vector<std::vector<int16_t>> speechBlocks() {
    const std::vector<int16_t> speech = voiceLike(320 * kFramesPerSecond, 16000);
    std::vector<std::vector<int16_t>> blocks;
    for (int i = 0; i < kFramesPerSecond; ++i) {
        blocks.emplace_back(speech.begin() + i * 320, speech.begin() + (i + 1) * 320);
    }
    return blocks;
}

void BM_BridgeTransmitPerSecondOfVoice(benchmark::State& state) {
    app();
    ActiveSession session;
    if (!session.ready) {
        state.SkipWithError("the loopback bridge peer did not accept the configuration");
        return;
    }
    session.bridge->pttDown();
    const AudioUnitEngine::PCMHandler handler = session.engine->onPCMRecorded();
    if (!handler) {
        state.SkipWithError("no recording handler after the press");
        return;
    }
    const auto blocks = speechBlocks();
    for (auto _ : state) {
        for (const auto& block : blocks) handler(block);
        state.PauseTiming();
        spinFor(std::chrono::milliseconds(1));
        session.peer.clearFrames();
        state.ResumeTiming();
    }
    session.bridge->pttUp();
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerSecond,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeTransmitPerSecondOfVoice)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BridgeReceivePerSecondOfVoice(benchmark::State& state) {
    app();
    ActiveSession session;
    if (!session.ready) {
        state.SkipWithError("the loopback bridge peer did not accept the configuration");
        return;
    }
    OpusCodec encoder;
    std::vector<QByteArray> frames;
    for (const auto& block : speechBlocks()) {
        const std::vector<uint8_t> packet = encoder.encode(std::span<const int16_t>(block));
        frames.emplace_back(reinterpret_cast<const char*>(packet.data()), static_cast<qsizetype>(packet.size()));
    }
    for (auto _ : state) {
        for (const QByteArray& frame : frames) KZVDMRBridgeProbe::receive(*session.bridge, frame);
        state.PauseTiming();
        session.engine->clearPlayBuffer();  // the 2 s ring would fill up
        state.ResumeTiming();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerSecond,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeReceivePerSecondOfVoice)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
