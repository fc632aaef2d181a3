// The desktop's software voice processing (echo cancellation, noise
// suppression, high-pass, optional gain control):
// - what it costs per second of audio, alone (one 10 ms frame per iteration,
//   with an echo and a near-end talker to work on, the speaker playing or
//   silent with the echo canceller resting) and inside the engine's
//   full-duplex second, with and without it;
// - what it adds to the recording latency: a click at the microphone is
//   found in the delivered blocks with the processing off and on, at 16
//   positions within 20 ms, and the latency runs from when the microphone
//   heard it to the delivery of the block that holds it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/AudioVoiceProcessor.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/AudioSignals.h"
#include "support/AudioTestSupport.h"

using namespace ptt;

namespace {

constexpr size_t kFrame = AudioVoiceProcessor::kFrameSamples;

// CPU ms per second of audio, for a loop whose iterations are 10 ms frames.
benchmark::Counter perAudioSecond(benchmark::State& state, double audioSecondsPerIteration) {
    return benchmark::Counter(static_cast<double>(state.iterations()) * audioSecondsPerIteration / 1000.0,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: gain control off (0) or on (1), the rate the processed frame is
// handed back at (48000 in place, or the recording rates 16000 and 8000, as
// the engine asks for it), and whether the speaker plays (1) or is silent
// (0, the echo canceller resting). Ten seconds of a far-end talker and its
// echo 60 ms later, with a near-end talker in the second half, processed
// frame by frame, round and round; with the speaker silent the microphone
// still hears both talkers, but nothing is played.
void BM_VoiceProcessorFrame(benchmark::State& state) {
    constexpr size_t kSamples = 48000 * 10;
    const auto far = test::talker(kSamples, 48000, 150, 0.3f, 3);
    const auto nearTalker = test::talker(kSamples, 48000, 240, 0.3f, 7);
    std::vector<float> mic(kSamples, 0.0f);
    for (size_t i = 0; i < kSamples; ++i)
        mic[i] = (i >= 2880 ? 0.5f * far[i - 2880] : 0.0f) + (i >= kSamples / 2 ? nearTalker[i] : 0.0f);

    AudioVoiceProcessor processor;
    processor.setGainControlEnabled(state.range(0) != 0);
    const auto outRate = static_cast<size_t>(state.range(1));
    const bool speakerPlays = state.range(2) != 0;
    const std::vector<float> silence(kFrame, 0.0f);
    std::vector<float> frame(kFrame);
    std::vector<float> out(kFrame * outRate / 48000);
    size_t at = 0;
    for (auto _ : state) {
        std::copy_n(mic.begin() + static_cast<std::ptrdiff_t>(at), kFrame, frame.begin());
        processor.analyzeRender(speakerPlays ? std::span<const float>(far).subspan(at, kFrame)
                                             : std::span<const float>(silence));
        if (outRate == 48000)
            processor.processCapture(frame);
        else
            processor.processCapture(frame, out);
        benchmark::DoNotOptimize(frame.data());
        benchmark::DoNotOptimize(out.data());
        at = (at + kFrame) % kSamples;
    }
    state.counters["cpu_ms_per_audio_s"] = perAudioSecond(state, 0.01);
    // The echo's 60 ms as the canceller finds it, told 0 ms (it counts from
    // its own buffering, some 12 ms in).
    state.counters["found_echo_delay_ms"] = processor.diagnostics().estimatedDelayMedianMs;
}
BENCHMARK(BM_VoiceProcessorFrame)->ArgsProduct({{0, 1}, {48000, 16000, 8000}, {1, 0}});

struct Rig {
    explicit Rig(bool processing) {
        VirtualAudioDevice::Options options;
        options.softwareVoiceProcessing = processing;
        options.captureCapacityFrames = 0;
        device = std::make_shared<VirtualAudioDevice>(options);
        engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
    }
    SimulatedRuntime runtime;
    std::shared_ptr<VirtualAudioDevice> device;
    std::shared_ptr<AudioUnitEngine> engine;
};

// Argument: processing off (0) or on (1). One iteration is one second of
// full-duplex voice at 16 kHz on the engine: 100 device cycles, 50 packets
// played, 50 blocks recorded, with the speaker echoing into the microphone.
void BM_EngineFullDuplexSecondWithVoiceProcessing(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    rig.device->setEchoPath(48 * 60, 0.5f);
    rig.device->setInputSource(VirtualInputSource::samples(test::talker(48000 * 5, 48000, 240, 0.3f, 7), true));
    auto& engine = *rig.engine;
    engine.start();
    engine.setOnPCMRecorded([](std::span<const int16_t> block) { benchmark::DoNotOptimize(block.data()); });
    engine.setRecordingOutputMode(AudioUnitEngine::RecordingOutputMode::rate16k);
    engine.startRecording();
    const auto far = test::talker(16000, 16000, 150, 0.3f, 3);
    std::vector<std::vector<int16_t>> packets;
    for (size_t p = 0; p < 50; ++p) {
        std::vector<int16_t> packet(320);
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = static_cast<int16_t>(std::lround(far[p * 320 + i] * 32767.0f));
        packets.push_back(std::move(packet));
    }
    for (auto _ : state) {
        for (const auto& packet : packets) {
            engine.playInt16(packet, 16000);
            test::runAudioFor(rig.runtime, *rig.device, 20ms);
        }
    }
    state.counters["cpu_ms_per_audio_s"] = perAudioSecond(state, 1.0);
    engine.stopRecording();
    engine.stop();
}
BENCHMARK(BM_EngineFullDuplexSecondWithVoiceProcessing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arguments: processing off (0) or on (1); the recording rate (16000 for
// Opus, 8000 for G.711: the module works at the rate it hands back). The
// speaker plays nothing, so the echo canceller rests and what is measured is
// the rest of the processing: signal_delay_ms 6.4 at both rates (awake, it
// holds 14 ms more back at 8 kHz and 7 at 16 kHz). Each iteration records on
// a fresh engine, as an app's first turn does. As the engine's
// recording-latency benchmark: cycle n hands over the 10 ms heard before it,
// so input sample k was heard at (k - 480) / 48 ms; the latency runs from
// then to the delivery of the block that holds the click's peak.
// `signal_delay_ms` is how far the peak sits later in the recorded stream
// than the click.
void BM_RecordingLatencyWithVoiceProcessing(benchmark::State& state) {
    double sumMs = 0, maxMs = 0, sumSignalMs = 0;
    int measured = 0;
    for (auto _ : state) {
        const size_t click = 48000 + static_cast<size_t>(measured) * 60;  // 1.25 ms apart
        // A little room noise, as a microphone has, and the click.
        auto input = test::talker(48000 * 2, 48000, 200, 0.001f, 11);
        input[click] = 0.9f;
        Rig rig(state.range(0) != 0);
        rig.device->setInputSource(VirtualInputSource::samples(input));
        auto& engine = *rig.engine;
        const TimePoint origin = rig.runtime.now();
        struct Block {
            size_t first, count;
            TimePoint at;
        };
        std::vector<Block> blocks;
        std::vector<int16_t> recorded;
        engine.setOnPCMRecorded([&](std::span<const int16_t> block) {
            blocks.push_back({recorded.size(), block.size(), rig.runtime.now()});
            recorded.insert(recorded.end(), block.begin(), block.end());
        });
        engine.start();
        engine.setRecordingOutputMode(state.range(1) == 8000 ? AudioUnitEngine::RecordingOutputMode::rate8k
                                                             : AudioUnitEngine::RecordingOutputMode::rate16k);
        engine.startRecording();
        test::runAudioFor(rig.runtime, *rig.device, 1500ms);
        const auto peak =
            static_cast<size_t>(std::max_element(recorded.begin(), recorded.end(),
                                                 [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }) -
                                recorded.begin());
        const auto block = std::find_if(blocks.begin(), blocks.end(),
                                        [&](const Block& b) { return peak >= b.first && peak < b.first + b.count; });
        const double deliveredMs = toSeconds(block->at - origin) * 1000;
        const double heardMs = (static_cast<double>(click) - 480) / 48.0;
        sumMs += deliveredMs - heardMs;
        maxMs = std::max(maxMs, deliveredMs - heardMs);
        sumSignalMs += static_cast<double>(peak) * 1000.0 / static_cast<double>(state.range(1)) -
                       static_cast<double>(click) / 48.0;
        ++measured;
        engine.stopRecording();
    }
    state.counters["latency_ms"] = sumMs / measured;
    state.counters["max_latency_ms"] = maxMs;
    state.counters["signal_delay_ms"] = sumSignalMs / measured;
}
BENCHMARK(BM_RecordingLatencyWithVoiceProcessing)
    ->ArgsProduct({{0, 1}, {16000, 8000}})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);

}  // namespace
