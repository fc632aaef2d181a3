// Codec costs: G.711 throughput in samples per second, and Opus time per
// 20 ms frame through OpusCodec beside the same work done by direct libopus
// calls, so the wrapper's own cost (locks, byte conversion, the returned
// vector) shows as the difference between neighbouring rows.
//
// On a loaded machine neighbouring rows drift apart by more than the
// wrapper costs, so the *_Paired rows time a direct call and a wrapper call
// on twin states within each iteration and report both means and the
// wrapper's overhead in percent. The second call of a pair replays the first
// exactly (same frame, same state) and finds the branch predictors trained,
// so the two take turns going first.
//
//   build/default/bench/codec_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <opus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "support/AudioSignals.h"

using namespace ptt;
using ptt::test::voiceLike;

namespace {

// ---- signals ---------------------------------------------------------------

std::vector<uint8_t> littleEndian(const std::vector<int16_t>& samples) {
    // Each sample becomes two bytes, low byte first. Going through uint16_t keeps negative samples
    // free of sign extension: -2 is 0xFFFE and is stored as 0xFE, 0xFF.
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        bytes.push_back(uint8_t(uint16_t(s) & 0xFF));
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return bytes;
}

constexpr int kFrames = 50;  // one second of voice, cycled
// Passed to the direct libopus calls as their frame size, so it has to be a frame length Opus
// accepts at the 16000 Hz those encoders and decoders are created with.
constexpr int kFrame = OpusCodec::frameSize;

// The same voice in three forms, index for index: frames[f] as samples, frameBytes[f] as
// little-endian bytes, packets[f] as the encoded frame. The rows can only be compared while one f
// means the same audio in all three.
struct OpusInput {
    std::vector<std::vector<int16_t>> frames;
    std::vector<std::vector<uint8_t>> frameBytes;
    std::vector<std::vector<uint8_t>> packets;

    OpusInput() {
        const auto signal = voiceLike(kFrames * kFrame, OpusCodec::sampleRate);
        // One codec encodes all frames in order, so the packets form one continuous stream, as a
        // decoder that carries state from packet to packet expects.
        OpusCodec codec;
        for (int f = 0; f < kFrames; ++f) {
            // Frame f covers samples f * kFrame up to but not including (f + 1) * kFrame; the last
            // one ends at kFrames * kFrame, the length asked of voiceLike.
            frames.emplace_back(signal.begin() + f * kFrame, signal.begin() + (f + 1) * kFrame);
            frameBytes.push_back(littleEndian(frames.back()));
            packets.push_back(codec.encode(frameBytes.back()));
        }
    }
};

const OpusInput& opusInput() {
    // Built on the first call and shared by every Opus benchmark after that. Each of them calls
    // this before its timed loop, so generating and encoding the voice is never timed.
    static const OpusInput input;
    return input;
}

// The encoder exactly as OpusCodec sets it up, through the library's own
// variadic control call.
OpusEncoder* directEncoder() {
    int error = 0;
    // The caller owns the encoder and must release it with opus_encoder_destroy. The settings
    // below decide how much work a frame takes; if they differ from those in OpusCodec, the gap
    // between direct and wrapper rows no longer measures the wrapper.
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(8));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_DTX(1));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    // In-band FEC adds redundancy only when the expected loss is above zero, so this value is
    // needed for the previous setting to have an effect.
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(10));
    return encoder;
}

// ---- G.711 -----------------------------------------------------------------

void BM_G711Encode(benchmark::State& state) {
    // The argument is a number of samples: 160 is 20 ms at 8 kHz, 65536 about 8.2 s, so per-call
    // costs weigh on the first and per-sample costs on the second.
    const auto samples = voiceLike(std::size_t(state.range(0)), 8000);
    // The returned temporary is destroyed within the iteration, so releasing it is timed too.
    for (auto _ : state) benchmark::DoNotOptimize(G711Codec::encode(samples));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_G711Encode)->Arg(160)->Arg(1 << 16);

void BM_G711EncodeFromData(benchmark::State& state) {
    const auto bytes = littleEndian(voiceLike(std::size_t(state.range(0)), 8000));
    for (auto _ : state) benchmark::DoNotOptimize(G711Codec::encodeFromData(bytes));
    // Counts samples, not the two bytes each takes, so the rate compares directly with
    // BM_G711Encode.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_G711EncodeFromData)->Arg(160)->Arg(1 << 16);

void BM_G711Decode(benchmark::State& state) {
    // G.711 stores one byte per sample, so the argument is the size of the input as well as the
    // number of samples decoded.
    const auto alaw = G711Codec::encode(voiceLike(std::size_t(state.range(0)), 8000));
    for (auto _ : state) benchmark::DoNotOptimize(G711Codec::decode(alaw));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_G711Decode)->Arg(160)->Arg(1 << 16);

void BM_G711DecodeToData(benchmark::State& state) {
    const auto alaw = G711Codec::encode(voiceLike(std::size_t(state.range(0)), 8000));
    for (auto _ : state) benchmark::DoNotOptimize(G711Codec::decodeToData(alaw));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_G711DecodeToData)->Arg(160)->Arg(1 << 16);

// ---- Opus encode -----------------------------------------------------------

void BM_OpusEncode_Direct(benchmark::State& state) {
    const auto& input = opusInput();
    OpusEncoder* encoder = directEncoder();
    std::array<uint8_t, 4000> packet;
    std::size_t f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            opus_encode(encoder, input.frames[f].data(), kFrame, packet.data(), opus_int32(packet.size())));
        // Nothing reads the packet afterwards; the barrier makes the compiler treat the written
        // bytes as used.
        benchmark::ClobberMemory();
        // After frame 49 comes frame 0 again, while the encoder keeps its state across the jump.
        // The wrapper rows cycle the same way.
        f = (f + 1) % kFrames;
    }
    opus_encoder_destroy(encoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusEncode_Direct)->Unit(benchmark::kMicrosecond);

void BM_OpusEncode_Wrapper(benchmark::State& state) {
    const auto& input = opusInput();
    OpusCodec codec;
    std::size_t f = 0;
    for (auto _ : state) {
        // Takes the frame as bytes, so the conversion to samples is part of the time.
        benchmark::DoNotOptimize(codec.encode(input.frameBytes[f]));
        f = (f + 1) % kFrames;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusEncode_Wrapper)->Unit(benchmark::kMicrosecond);

void BM_OpusEncode_WrapperSamples(benchmark::State& state) {
    const auto& input = opusInput();
    OpusCodec codec;
    std::size_t f = 0;
    for (auto _ : state) {
        // Takes the samples directly; set against BM_OpusEncode_Wrapper, it shows what byte input
        // costs.
        benchmark::DoNotOptimize(codec.encode(input.frames[f]));
        f = (f + 1) % kFrames;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusEncode_WrapperSamples)->Unit(benchmark::kMicrosecond);

// ---- Opus decode -----------------------------------------------------------

void BM_OpusDecode_Direct(benchmark::State& state) {
    const auto& input = opusInput();
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    std::array<int16_t, kFrame> pcm;
    std::size_t f = 0;
    for (auto _ : state) {
        const auto& packet = input.packets[f];
        // The capacity passed is exactly one frame, so a packet holding more audio gives an error
        // code instead of a write past pcm. The final 0 asks for normal decoding, not for recovery
        // from FEC data.
        benchmark::DoNotOptimize(
            opus_decode(decoder, packet.data(), opus_int32(packet.size()), pcm.data(), kFrame, 0));
        benchmark::ClobberMemory();
        f = (f + 1) % kFrames;
    }
    opus_decoder_destroy(decoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecode_Direct)->Unit(benchmark::kMicrosecond);

void BM_OpusDecode_Wrapper(benchmark::State& state) {
    const auto& input = opusInput();
    OpusCodec codec(/*decoderOnly=*/true);
    std::size_t f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.decode(input.packets[f]));
        f = (f + 1) % kFrames;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecode_Wrapper)->Unit(benchmark::kMicrosecond);

void BM_OpusDecode_WrapperSamples(benchmark::State& state) {
    const auto& input = opusInput();
    OpusCodec codec(/*decoderOnly=*/true);
    std::size_t f = 0;
    for (auto _ : state) {
        // Returns samples where decode is the byte form, so the two wrapper rows differ by the
        // output conversion.
        benchmark::DoNotOptimize(codec.decodeSamples(input.packets[f]));
        f = (f + 1) % kFrames;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecode_WrapperSamples)->Unit(benchmark::kMicrosecond);

// ---- paired: direct and wrapper alternately, same frames, twin states ------

using Clock = std::chrono::steady_clock;

template <class F>
double elapsedNs(F&& f) {
    // Reading the clock costs a little on each measurement. Both sides of a pair carry it, so it
    // cancels in their difference but slightly raises both means.
    const auto start = Clock::now();
    f();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

template <class A, class B>
void runInTurn(bool& aFirst, A&& a, B&& b) {
    // Both callables run exactly once per call, and the caller's flag flips afterwards: a b, then
    // b a, then a b. The flag must therefore outlive the loop iteration.
    if (aFirst) {
        a();
        b();
    } else {
        b();
        a();
    }
    aFirst = !aFirst;
}

void reportPaired(benchmark::State& state, double directNs, double wrapperNs) {
    // Call this after the loop, when the iteration count is final. With 1000 iterations,
    // 50,000,000 ns direct and 51,000,000 ns wrapped give 50 us, 51 us and an overhead of 2
    // percent.
    const double n = double(state.iterations());
    state.counters["direct_us"] = directNs / n / 1000;
    state.counters["wrapper_us"] = wrapperNs / n / 1000;
    state.counters["overhead_pct"] = 100 * (wrapperNs - directNs) / directNs;
}

void BM_OpusEncode_Paired(benchmark::State& state) {
    const auto& input = opusInput();
    OpusEncoder* encoder = directEncoder();
    OpusCodec codec;
    std::array<uint8_t, 4000> packet;
    double directNs = 0, wrapperNs = 0;
    std::size_t f = 0;
    bool directFirst = true;
    for (auto _ : state) {
        // The benchmark's own time column covers both calls and the clock reads; the counters hold
        // the separate figures.
        auto direct = [&] {
            directNs += elapsedNs([&] {
                benchmark::DoNotOptimize(
                    opus_encode(encoder, input.frames[f].data(), kFrame, packet.data(), opus_int32(packet.size())));
                benchmark::ClobberMemory();
            });
        };
        auto wrapper = [&] { wrapperNs += elapsedNs([&] { benchmark::DoNotOptimize(codec.encode(input.frameBytes[f])); }); };
        runInTurn(directFirst, direct, wrapper);
        // Moves on only after both sides have handled frame f, which keeps the two encoder states
        // in step.
        f = (f + 1) % kFrames;
    }
    opus_encoder_destroy(encoder);
    reportPaired(state, directNs, wrapperNs);
}
BENCHMARK(BM_OpusEncode_Paired)->Unit(benchmark::kMicrosecond);

void BM_OpusDecode_Paired(benchmark::State& state) {
    const auto& input = opusInput();
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    OpusCodec codec(/*decoderOnly=*/true);
    std::array<int16_t, kFrame> pcm;
    double directNs = 0, wrapperNs = 0;
    std::size_t f = 0;
    bool directFirst = true;
    for (auto _ : state) {
        // Both lambdas read this one packet, so the two decoders see an identical stream and their
        // states stay alike.
        const auto& packet = input.packets[f];
        auto direct = [&] {
            directNs += elapsedNs([&] {
                benchmark::DoNotOptimize(
                    opus_decode(decoder, packet.data(), opus_int32(packet.size()), pcm.data(), kFrame, 0));
                benchmark::ClobberMemory();
            });
        };
        auto wrapper = [&] { wrapperNs += elapsedNs([&] { benchmark::DoNotOptimize(codec.decode(packet)); }); };
        runInTurn(directFirst, direct, wrapper);
        f = (f + 1) % kFrames;
    }
    opus_decoder_destroy(decoder);
    reportPaired(state, directNs, wrapperNs);
}
BENCHMARK(BM_OpusDecode_Paired)->Unit(benchmark::kMicrosecond);

}  // namespace
