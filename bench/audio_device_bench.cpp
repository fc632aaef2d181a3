// Cost of one I/O cycle of the virtual device: what the device itself adds to
// every 10 ms of audio, around callbacks that do next to nothing.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "PTTInfra/Audio/VirtualAudioDevice.h"

using namespace ptt;

namespace {

struct Loopback {
    float scratch[8192];
    uint32_t frames = 0;

    static AudioStatus onInput(void* context, AudioInputRenderer& input, uint32_t frameCount) noexcept {
        auto& l = *static_cast<Loopback*>(context);
        AudioBuffer buffer{l.scratch, sizeof(l.scratch)};
        const AudioStatus status = input.renderInput(frameCount, buffer);
        l.frames = buffer.byteSize / 4;
        return status;
    }
    static AudioStatus onRender(void* context, uint32_t frameCount, AudioBuffer& output) noexcept {
        auto& l = *static_cast<Loopback*>(context);
        std::copy_n(l.scratch, std::min(frameCount, l.frames), output.data);
        return audio_status::ok;
    }
};

std::unique_ptr<AudioStream> startLoopback(VirtualAudioDevice& device, Loopback& loop) {
    auto stream = device.createStream().stream;
    stream->setInputCallback({&Loopback::onInput, &loop});
    stream->setRenderCallback({&Loopback::onRender, &loop});
    stream->initialize();
    stream->start();
    return stream;
}

// Arguments: source (0 silence, 1 tone), capture on (1) or off (0).
void BM_VirtualDeviceCycle(benchmark::State& state) {
    VirtualAudioDevice::Options options;
    options.captureCapacityFrames = state.range(1) ? 48000 * 60 : 0;
    VirtualAudioDevice device(options);
    if (state.range(0) == 1) device.setInputSource(VirtualInputSource::tone(1000, 0.5f));
    Loopback loop;
    auto stream = startLoopback(device, loop);
    int sinceTake = 0;
    for (auto _ : state) {
        device.step(1);
        if (options.captureCapacityFrames != 0 && ++sinceTake == 5000) {
            state.PauseTiming();
            benchmark::DoNotOptimize(device.takeCapturedOutput());
            sinceTake = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * options.framesPerCallback);
    // Audio seconds produced per second of CPU: how far above real time.
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * options.framesPerCallback / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VirtualDeviceCycle)->ArgNames({"tone", "capture"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

}  // namespace
