// Cost of one 20 ms block through the resampler and the three-band processor,
// and of the whole playback chain the engine runs per received packet
// (upsample, scale, process, queue, render read). Beside them the same
// conversions through libsoxr and speexdsp as a reference.
//
// Target: the playback chain for one block well under 100 us on one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "PTTInfra/Audio/AudioFloatRingBuffer.h"
#include "PTTInfra/Audio/AudioResampler.h"
#include "PTTInfra/Audio/MultibandAudioProcessor.h"

#if PTT_HAVE_REFERENCE_RESAMPLERS
#include <soxr.h>
#include <speex/speex_resampler.h>
#endif

using namespace ptt;

namespace {

// Speech-like test signal: a few partials, on the float full scale.
std::vector<float> voiceFloat(int rate, int count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        // The amplitudes sum to 0.6, so the signal never reaches full scale, and the highest
        // partial, 2900 Hz, lies below the 4000 Hz limit of the lowest rate used here, 8 kHz.
        v[size_t(i)] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                             0.2 * std::sin(2 * std::numbers::pi * 1250 * t) +
                             0.1 * std::sin(2 * std::numbers::pi * 2900 * t));
    }
    return v;
}

// Multiplying by 32767 cannot overflow the cast because voiceFloat stays within 0.6: the largest
// possible value is about 19660. The cast truncates toward zero.
std::vector<int16_t> voiceInt16(int rate, int count) {
    std::vector<int16_t> out;
    for (float f : voiceFloat(rate, count)) out.push_back(int16_t(f * 32767));
    return out;
}

// Brings upsampled blocks from the 16-bit scale to the float full scale: -32768 becomes -1.0 and
// 32767 just under 1.0.
constexpr float kInt16ToFloat = 1.0f / 32768.0f;

// The resampler and its input are built before the loop, so only the conversion of 160 samples (20
// ms at 8 kHz) is timed. The same block is fed again each time; 220 Hz makes 4.4 cycles in it, so
// the wave jumps at each join, which matters for sound but not for this cost figure.
void BM_Upsample8kTo48k(benchmark::State& state) {
    AudioResampler r;
    const auto in = voiceInt16(8000, 160);
    for (auto _ : state) benchmark::DoNotOptimize(r.upsample8kTo48k(in));
}
BENCHMARK(BM_Upsample8kTo48k);

void BM_Upsample16kTo48k(benchmark::State& state) {
    AudioResampler r;
    const auto in = voiceInt16(16000, 320);
    for (auto _ : state) benchmark::DoNotOptimize(r.upsample16kTo48k(in));
}
BENCHMARK(BM_Upsample16kTo48k);

void BM_Downsample48kTo8k(benchmark::State& state) {
    AudioResampler r;
    // 960 samples are 20 ms at 48 kHz, the same span as the upsampling cases, so the times compare
    // block for block.
    const auto in = voiceFloat(48000, 960);
    for (auto _ : state) benchmark::DoNotOptimize(r.downsample48kTo8k(in));
}
BENCHMARK(BM_Downsample48kTo8k);

void BM_Downsample48kTo16k(benchmark::State& state) {
    AudioResampler r;
    const auto in = voiceFloat(48000, 960);
    for (auto _ : state) benchmark::DoNotOptimize(r.downsample48kTo16k(in));
}
BENCHMARK(BM_Downsample48kTo16k);

void BM_ThreeBandProcess(benchmark::State& state) {
    MultibandAudioProcessor p(48000);
    const auto in = voiceFloat(48000, 960);
    std::vector<float> block;
    for (auto _ : state) {
        // The processor works in place, so each pass starts from a fresh copy; otherwise it would
        // process its own previous output and the level would drift. The copy of 960 floats is
        // part of the measured time.
        block = in;
        p.process(block);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_ThreeBandProcess);

// What the engine does for one received packet, plus the render callback's
// read of the same 20 ms.
template <int Rate>
void BM_PlaybackChain(benchmark::State& state) {
    AudioResampler r;
    MultibandAudioProcessor p(48000);
    AudioFloatRingBuffer ring(SystemClock::instance(), 2000, 48000, 2, 960, true);
    // Rate / 50 is 20 ms: 160 samples at 8 kHz or 320 at 16 kHz. Both come to 960 at 48 kHz, the
    // amount read back below.
    const auto in = voiceInt16(Rate, Rate / 50);
    std::vector<float> render(960);
    for (auto _ : state) {
        // Every Rate other than 8000 takes the 16 kHz path, so instantiate this only with 8000 or
        // 16000.
        auto block = Rate == 8000 ? r.upsample8kTo48k(in) : r.upsample16kTo48k(in);
        for (float& v : block) v *= kInt16ToFloat;
        p.process(block);
        // Write and read are paired in each pass so that the ring does not fill up over the run.
        // Both happen on this thread, so the figure holds no contention between a writer and a
        // reader.
        ring.write(block);
        ring.read(render.data(), 960);
        benchmark::DoNotOptimize(render.data());
    }
}
BENCHMARK(BM_PlaybackChain<8000>)->Name("BM_PlaybackChain8k");
BENCHMARK(BM_PlaybackChain<16000>)->Name("BM_PlaybackChain16k");

#if PTT_HAVE_REFERENCE_RESAMPLERS

// libsoxr, streaming, one thread. Low quality is its setting closest to our
// short filters; medium for comparison.
template <bool Int16In>
void soxrConvert(benchmark::State& state, int inRate, int outRate, unsigned long quality) {
    // Int16In picks both ends: 16-bit in and float out, or float in and 16-bit out. The buffers
    // passed to soxr_process must match this choice, since it takes untyped pointers and the
    // compiler cannot catch a mismatch.
    const auto io = Int16In ? soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I) : soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    const auto q = soxr_quality_spec(quality, 0);
    const auto rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(inRate, outRate, 1, &err, &io, &q, &rt);
    if (err) {
        state.SkipWithError(err);
        return;
    }
    const int inCount = inRate / 50;
    const auto inF = voiceFloat(inRate, inCount);
    const auto inI = voiceInt16(inRate, inCount);
    // Twice the nominal block, for example 1920 samples where 960 are expected, because a
    // streaming resampler may hand out uneven amounts per call.
    std::vector<float> outF(size_t(outRate / 50 * 2));
    std::vector<int16_t> outI(outF.size());
    for (auto _ : state) {
        size_t idone = 0, odone = 0;
        if constexpr (Int16In)
            soxr_process(s, inI.data(), inI.size(), &idone, outF.data(), outF.size(), &odone);
        else
            soxr_process(s, inF.data(), inF.size(), &idone, outI.data(), outI.size(), &odone);
        benchmark::DoNotOptimize(odone);
    }
    soxr_delete(s);
}

void BM_Soxr8kTo48kLQ(benchmark::State& s) { soxrConvert<true>(s, 8000, 48000, SOXR_LQ); }
void BM_Soxr16kTo48kLQ(benchmark::State& s) { soxrConvert<true>(s, 16000, 48000, SOXR_LQ); }
void BM_Soxr48kTo8kLQ(benchmark::State& s) { soxrConvert<false>(s, 48000, 8000, SOXR_LQ); }
void BM_Soxr48kTo16kLQ(benchmark::State& s) { soxrConvert<false>(s, 48000, 16000, SOXR_LQ); }
void BM_Soxr8kTo48kMQ(benchmark::State& s) { soxrConvert<true>(s, 8000, 48000, SOXR_MQ); }
void BM_Soxr48kTo8kMQ(benchmark::State& s) { soxrConvert<false>(s, 48000, 8000, SOXR_MQ); }
BENCHMARK(BM_Soxr8kTo48kLQ);
BENCHMARK(BM_Soxr16kTo48kLQ);
BENCHMARK(BM_Soxr48kTo8kLQ);
BENCHMARK(BM_Soxr48kTo16kLQ);
BENCHMARK(BM_Soxr8kTo48kMQ);
BENCHMARK(BM_Soxr48kTo8kMQ);

// speexdsp at its VoIP quality (3): 16-bit in and out going up, float going
// down (as our engine's recording path does).
void speexConvert(benchmark::State& state, int inRate, int outRate) {
    int err = 0;
    // The state lives across all iterations, so the blocks are converted as one continuous stream
    // and setup is not timed.
    SpeexResamplerState* st = speex_resampler_init(1, spx_uint32_t(inRate), spx_uint32_t(outRate),
                                                   SPEEX_RESAMPLER_QUALITY_VOIP, &err);
    if (!st) {
        state.SkipWithError("speex_resampler_init failed");
        return;
    }
    const int inCount = inRate / 50;
    const auto inF = voiceFloat(inRate, inCount);
    const auto inI = voiceInt16(inRate, inCount);
    std::vector<float> outF(size_t(outRate / 50 * 2));
    std::vector<int16_t> outI(outF.size());
    for (auto _ : state) {
        // Both lengths are in-out: the call replaces them with the samples consumed and produced.
        // They must be set again on every pass, or the output room of 1920 would shrink to what
        // the last call produced.
        spx_uint32_t ilen = spx_uint32_t(inCount), olen = spx_uint32_t(outF.size());
        if (inRate < outRate)
            speex_resampler_process_int(st, 0, inI.data(), &ilen, outI.data(), &olen);
        else
            speex_resampler_process_float(st, 0, inF.data(), &ilen, outF.data(), &olen);
        benchmark::DoNotOptimize(olen);
    }
    speex_resampler_destroy(st);
}

void BM_Speex8kTo48k(benchmark::State& s) { speexConvert(s, 8000, 48000); }
void BM_Speex16kTo48k(benchmark::State& s) { speexConvert(s, 16000, 48000); }
void BM_Speex48kTo8k(benchmark::State& s) { speexConvert(s, 48000, 8000); }
void BM_Speex48kTo16k(benchmark::State& s) { speexConvert(s, 48000, 16000); }
BENCHMARK(BM_Speex8kTo48k);
BENCHMARK(BM_Speex16kTo48k);
BENCHMARK(BM_Speex48kTo8k);
BENCHMARK(BM_Speex48kTo16k);

#endif

}  // namespace
