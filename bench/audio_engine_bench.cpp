// The audio engine on the virtual device in simulated time:
// - what one second of full-duplex voice costs (recording with delivery to a
//   handler, playback of one packet every 20 ms, the timers), and what the
//   real-time callbacks alone cost per 10 ms cycle;
// - the latency from playInt16 to the rendered output at the default
//   prebuffer, and from a sound at the microphone to the delivered recorded
//   block. Both are measured on the audio itself: a click is placed in the
//   input and found in the output, at several positions within a packet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/AudioTestSupport.h"

using namespace ptt;

namespace {

constexpr double kCycleMs = 10.0;  // 480 frames at 48 kHz

struct Rig {
    explicit Rig(VirtualAudioDevice::Options options = {}) : device(std::make_shared<VirtualAudioDevice>(options)) {}
    SimulatedRuntime runtime;
    std::shared_ptr<VirtualAudioDevice> device;
    std::shared_ptr<AudioUnitEngine> engine =
        std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
};

// A 1 kHz microphone tone that is cheap to produce: 100 ms of it, looped
// (a whole number of periods), so the device adds little to what is measured.
VirtualInputSource microphoneTone() {
    std::vector<float> samples(4800);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000));
    return VirtualInputSource::samples(std::move(samples), true);
}

std::vector<int16_t> tonePacket(int rate, size_t index) {
    const size_t n = static_cast<size_t>(rate / 50);
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(
            4000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(index * n + i) / rate));
    return out;
}

// Argument: the voice rate (8000 G.711, 16000 Opus). One iteration is one
// second of audio: 100 device cycles, 200 drain ticks, 50 packets played, 50
// blocks recorded and handed to a handler.
void BM_EngineFullDuplexSecond(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    VirtualAudioDevice::Options options;
    options.captureCapacityFrames = 0;
    Rig rig(options);
    rig.device->setInputSource(microphoneTone());
    auto& engine = *rig.engine;
    engine.start();
    int64_t delivered = 0;
    engine.setOnPCMRecorded([&](std::span<const int16_t> block) {
        delivered += static_cast<int64_t>(block.size());
        benchmark::DoNotOptimize(block.data());
    });
    engine.setRecordingOutputMode(rate == 16000 ? AudioUnitEngine::RecordingOutputMode::rate16k
                                                : AudioUnitEngine::RecordingOutputMode::rate8k);
    engine.startRecording();
    std::vector<std::vector<int16_t>> packets;
    for (size_t i = 0; i < 50; ++i) packets.push_back(tonePacket(rate, i));

    for (auto _ : state) {
        for (const auto& packet : packets) {
            engine.playInt16(packet, rate);
            test::runAudioFor(rig.runtime, *rig.device, 20ms);
        }
    }
    state.SetItemsProcessed(delivered);
    // Audio seconds per CPU second; its inverse is the share of one core.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    engine.stopRecording();
    engine.stop();
}
BENCHMARK(BM_EngineFullDuplexSecond)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

// One 10 ms cycle of the device with the engine's callbacks only: recording
// into the capture ring and reading the playback ring. The drain and the
// producers run outside the timed part.
void BM_EngineRealtimeCycle(benchmark::State& state) {
    VirtualAudioDevice::Options options;
    options.captureCapacityFrames = 0;
    Rig rig(options);
    rig.device->setInputSource(microphoneTone());
    auto& engine = *rig.engine;
    engine.start();
    engine.startRecording();
    const auto packet = tonePacket(8000, 0);
    int cycles = 0;
    for (auto _ : state) {
        rig.device->step(1);
        if (++cycles == 100) {
            state.PauseTiming();
            rig.runtime.advance(1s);  // drains what was recorded
            for (int i = 0; i < 50; ++i) engine.playInt16(packet, 8000);
            cycles = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 480);
    engine.stopRecording();
    engine.stop();
}
BENCHMARK(BM_EngineRealtimeCycle);

// Playback latency: 20 ms packets at 8 kHz are handed over one every 20 ms,
// in step with the device, from a freshly started engine (default prebuffer
// of 2 packets). Packet `kClickPacket` carries a click at one of 16 offsets;
// the latency is the time from the click's place in the handed-over stream
// (the call time plus its offset) to its place in the rendered output.
void BM_PlaybackLatency(benchmark::State& state) {
    constexpr int kPackets = 20;
    constexpr int kClickPacket = 10;
    double sumMs = 0, maxMs = 0;
    int measured = 0;
    for (auto _ : state) {
        const int offset = (measured * 10) % 160;  // samples into the packet
        Rig rig;
        rig.engine->start();
        for (int p = 0; p < kPackets; ++p) {
            std::vector<int16_t> packet(160, 0);
            if (p == kClickPacket) packet[static_cast<size_t>(offset)] = 20000;
            rig.engine->playInt16(packet, 8000);
            test::runAudioFor(rig.runtime, *rig.device, 20ms);
        }
        test::runAudioFor(rig.runtime, *rig.device, 100ms);
        const auto out = rig.device->takeCapturedOutput();
        const auto at = std::max_element(out.begin(), out.end(), [](float a, float b) {
            return std::fabs(a) < std::fabs(b);
        }) - out.begin();
        const double renderedMs = static_cast<double>(at) / 48.0;
        const double handedMs = kClickPacket * 20.0 + offset / 8.0;
        const double latency = renderedMs - handedMs;
        sumMs += latency;
        maxMs = std::max(maxMs, latency);
        ++measured;
    }
    state.counters["latency_ms"] = sumMs / measured;
    state.counters["max_latency_ms"] = maxMs;
    state.counters["prebuffer_ms"] = 1920 / 48.0;
}
BENCHMARK(BM_PlaybackLatency)->Iterations(16)->Unit(benchmark::kMillisecond);

// Recording latency: a click at one of 16 positions within 20 ms of the
// microphone signal. Cycle n hands over the 10 ms heard before it, so input
// sample k was heard at (k - 480) / 48 ms on the cycle clock; the latency runs
// from then to the delivery of the 8 kHz block that holds the click.
void BM_RecordingLatency(benchmark::State& state) {
    double sumMs = 0, maxMs = 0;
    int measured = 0;
    for (auto _ : state) {
        const size_t click = 48000 + static_cast<size_t>(measured) * 60;  // 1.25 ms apart
        std::vector<float> input(48000 * 2, 0.0f);
        input[click] = 0.9f;
        Rig rig;
        rig.device->setInputSource(VirtualInputSource::samples(input));
        auto& engine = *rig.engine;
        const TimePoint origin = rig.runtime.now();  // the first cycle runs at once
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
        engine.startRecording();
        test::runAudioFor(rig.runtime, *rig.device, 1500ms);
        const auto peak = static_cast<size_t>(
            std::max_element(recorded.begin(), recorded.end(), [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }) -
            recorded.begin());
        const auto block = std::find_if(blocks.begin(), blocks.end(),
                                        [&](const Block& b) { return peak >= b.first && peak < b.first + b.count; });
        const double deliveredMs = toSeconds(block->at - origin) * 1000;
        const double heardMs = (static_cast<double>(click) - 480) / 48.0;
        const double latency = deliveredMs - heardMs;
        sumMs += latency;
        maxMs = std::max(maxMs, latency);
        ++measured;
        engine.stopRecording();
    }
    state.counters["latency_ms"] = sumMs / measured;
    state.counters["max_latency_ms"] = maxMs;
    state.counters["io_buffer_ms"] = kCycleMs;
}
BENCHMARK(BM_RecordingLatency)->Iterations(16)->Unit(benchmark::kMillisecond);

}  // namespace
