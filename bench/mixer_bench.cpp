// Multi-speaker room costs on one core.
//
// BM_MixerTick: the mixer's own 20 ms tick (one block taken from every
// speaker's queue, summed, clipped and handed to the engine), timed alone.
// BM_MixerWriteAndTick: the same plus the writes that fill the queues, i.e.
// all the mixer work one 20 ms period of a room costs.
// BM_DecodeAndMix: what a room costs per 20 ms with every speaker's frame
// decoded by its own OpusCodec (16 kHz, 20 ms) and written into the mixer,
// then one tick. `speakers_per_20ms` is how many speakers one core could
// serve at that rate: speakers x 20 ms / time per period.
//
//   build/default/bench/mixer_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "PTTInfra/Audio/MultipartyMixer.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "support/AudioSignals.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;
using ptt::test::voiceLike;

namespace {

// The engine's playback entry without the engine: the block is looked at and
// forgotten, so only the mixer's work is timed.
class DiscardingSink final : public AudioPlaybackSink {
public:
    void playInt16(std::span<const int16_t> samples, int sampleRate) override {
        benchmark::DoNotOptimize(samples.data());
        benchmark::DoNotOptimize(sampleRate);
        benchmark::ClobberMemory();
    }
    void playSilenceDirectly(int durationMs) override { benchmark::DoNotOptimize(durationMs); }
};

constexpr std::size_t kFrames = 50;  // one second of voice, cycled

const std::vector<std::vector<uint8_t>>& voicePackets() {
    static const auto packets = [] {
        const auto signal = voiceLike(kFrames * OpusCodec::frameSize, OpusCodec::sampleRate);
        OpusCodec encoder;
        std::vector<std::vector<uint8_t>> out;
        for (std::size_t f = 0; f < kFrames; ++f) {
            const auto* frame = signal.data() + f * OpusCodec::frameSize;
            out.push_back(encoder.encode(std::span<const int16_t>(frame, OpusCodec::frameSize)));
        }
        return out;
    }();
    return packets;
}

std::vector<std::string> speakerKeys(int64_t n) {
    std::vector<std::string> keys;
    for (int64_t i = 0; i < n; ++i) keys.push_back("BA" + std::to_string(i) + "XYZ-" + std::to_string(i % 16));
    return keys;
}

// One 20 ms block per speaker, different for each so the sum is not trivial.
std::vector<std::vector<int16_t>> speakerBlocks(std::size_t n) {
    const auto signal = voiceLike((n + 1) * MultipartyMixer::blockSize, MultipartyMixer::sampleRate);
    std::vector<std::vector<int16_t>> blocks;
    for (std::size_t i = 0; i < n; ++i) {
        const auto* b = signal.data() + i * MultipartyMixer::blockSize;
        blocks.emplace_back(b, b + MultipartyMixer::blockSize);
    }
    return blocks;
}

// Reading the clock costs about as much as a one-speaker tick on some
// machines, so the clock brackets a run of ticks over queues filled
// beforehand (untimed) and each iteration reports a run's mean.
void BM_MixerTick(benchmark::State& state) {
    constexpr std::size_t kTicksPerFill = MultipartyMixer::queueLimit / MultipartyMixer::blockSize;
    SimulatedRuntime rt;
    auto sink = std::make_shared<DiscardingSink>();
    MultipartyMixer mixer(rt, sink);
    const auto keys = speakerKeys(state.range(0));
    const auto blocks = speakerBlocks(keys.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            for (std::size_t t = 0; t < kTicksPerFill; ++t) mixer.write(keys[i], blocks[(i + t) % blocks.size()]);
        }
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t t = 0; t < kTicksPerFill; ++t) benchmark::DoNotOptimize(mixer.mixOnce());
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count() / double(kTicksPerFill));
    }
    state.counters["speakers"] = double(keys.size());
}
BENCHMARK(BM_MixerTick)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MixerWriteAndTick(benchmark::State& state) {
    SimulatedRuntime rt;
    auto sink = std::make_shared<DiscardingSink>();
    MultipartyMixer mixer(rt, sink);
    const auto keys = speakerKeys(state.range(0));
    const auto blocks = speakerBlocks(keys.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < keys.size(); ++i) mixer.write(keys[i], blocks[i]);
        benchmark::DoNotOptimize(mixer.mixOnce());
    }
    state.counters["speakers"] = double(keys.size());
}
BENCHMARK(BM_MixerWriteAndTick)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_DecodeAndMix(benchmark::State& state) {
    SimulatedRuntime rt;
    auto sink = std::make_shared<DiscardingSink>();
    MultipartyMixer mixer(rt, sink);
    const auto keys = speakerKeys(state.range(0));
    const auto& packets = voicePackets();
    std::vector<std::unique_ptr<OpusCodec>> decoders;
    for (std::size_t i = 0; i < keys.size(); ++i) decoders.push_back(std::make_unique<OpusCodec>(true));

    std::size_t frame = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Speakers are at different points of the utterance.
            const auto& packet = packets[(frame + i * 7) % kFrames];
            mixer.write(keys[i], decoders[i]->decodeSamples(packet));
        }
        benchmark::DoNotOptimize(mixer.mixOnce());
        ++frame;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double speakers = double(keys.size());
    state.counters["speakers"] = speakers;
    // One period's work took seconds / iterations; a core has 20 ms of it.
    state.counters["speakers_per_20ms"] = speakers * 0.020 * double(frame) / seconds;
}
BENCHMARK(BM_DecodeAndMix)->Arg(1)->Arg(8)->Arg(64)->Arg(100)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
