/*
 * Runs a virtual audio device through setup, callback cycles, injected failures, capture and
 * pacing, and checks the input sources that feed its microphone, the WAV reader and the choice of
 * device by name. In most device tests buildAndStart gives a stream a Probe's two callbacks, and
 * stepping then runs cycles. In a cycle the input callback pulls the source into the Probe's
 * scratch buffer, the render callback plays it back, and the device captures the result for
 * takeCapturedOutput. The stream holds a bare pointer to its Probe, so the Probe is declared first
 * and outlives it. The WAV tests build their files byte by byte in memory with small helpers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>

#include "PTTInfra/Audio/VirtualAudioDevice.h"

using namespace ptt;

namespace {

// Callbacks that record what the microphone gave and play it straight back
// (a loopback), so the captured output shows both directions and their order.
struct Probe {
    // The default holds five seconds at 48 kHz. Both buffers get their full size here, so the
    // callbacks never allocate.
    explicit Probe(size_t capacity = 48000 * 5) : heard(capacity), scratch(16384) {}

    std::vector<float> heard;
    // Counts the samples of heard that are complete. It is stored after the copy, so a reader on
    // another thread never looks past finished samples.
    std::atomic<size_t> heardCount{0};
    std::vector<float> scratch;
    // Hands the frame count from onInput to onRender. It needs no atomic because only the two
    // callbacks touch it.
    uint32_t scratchFrames = 0;
    uint32_t extraFramesAsked = 0;  // asks the renderer for more than the cycle has
    // Must not exceed the size of scratch, since the renderer is told it may write this many
    // frames there.
    uint32_t bufferFrames = 16384;  // capacity offered to the renderer
    std::atomic<uint32_t> lastInputFrames{0};
    std::atomic<int> inputCalls{0};
    std::atomic<int> renderCalls{0};
    std::atomic<std::thread::id> callbackThread{};

    // Pulls the cycle's input through the renderer, appends it to heard and leaves it in scratch
    // for onRender. The counters are stored before the pull, so a cycle whose input fails is still
    // counted and its size is known.
    static AudioStatus onInput(void* context, AudioInputRenderer& input, uint32_t frames) noexcept {
        auto& p = *static_cast<Probe*>(context);
        p.inputCalls.fetch_add(1);
        p.callbackThread.store(std::this_thread::get_id());
        p.lastInputFrames.store(frames);
        // The buffer size is in bytes, at 4 bytes for one mono float frame: 100 frames are offered
        // as 400 bytes.
        AudioBuffer buffer{p.scratch.data(), p.bufferFrames * 4};
        const AudioStatus status = input.renderInput(frames + p.extraFramesAsked, buffer);
        // Returning the renderer's status lets the device report it as the callback's own.
        // scratchFrames keeps the 0 that the last render left, so the render that follows plays
        // silence.
        if (status != audio_status::ok) return status;
        // byteSize now tells what was delivered, not what was offered: 480 frames put into room
        // for 16384 leave 1920 here.
        p.scratchFrames = buffer.byteSize / 4;
        const size_t at = p.heardCount.load(std::memory_order_relaxed);
        // Once heard is full, n becomes 0 and later samples are dropped instead of written past
        // the end.
        const size_t n = std::min<size_t>(p.scratchFrames, p.heard.size() - at);
        std::copy_n(p.scratch.data(), n, p.heard.data() + at);
        p.heardCount.store(at + n, std::memory_order_release);
        return audio_status::ok;
    }

    // Plays what onInput left in scratch and fills the rest with silence. With 100 frames in
    // scratch and a cycle of 480, the last 380 are zeros.
    static AudioStatus onRender(void* context, uint32_t frames, AudioBuffer& output) noexcept {
        auto& p = *static_cast<Probe*>(context);
        p.renderCalls.fetch_add(1);
        const uint32_t n = std::min(frames, p.scratchFrames);
        std::copy_n(p.scratch.data(), n, output.data);
        std::fill(output.data + n, output.data + frames, 0.0f);
        // Marks the samples as used, so a later cycle without input gives silence and does not
        // repeat them.
        p.scratchFrames = 0;
        return audio_status::ok;
    }

    std::vector<float> samples() const {
        // The acquire pairs with the release in onInput: the samples below the count read here are
        // visible to this thread.
        return {heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(heardCount.load(std::memory_order_acquire))};
    }
};

// Must name the same steps that buildAndStart checks, because the failure test injects a fault at
// each entry and expects the build to stop there.
constexpr AudioSetupStep kBuildOrder[] = {
    AudioSetupStep::findComponent, AudioSetupStep::createInstance, AudioSetupStep::enableInput,
    AudioSetupStep::enableOutput,  AudioSetupStep::inputFormat,    AudioSetupStep::outputFormat,
    AudioSetupStep::inputCallback, AudioSetupStep::renderCallback, AudioSetupStep::initialize,
    AudioSetupStep::start,
};

// An empty failedStep means the stream is running. After a failure the stream is still handed over
// if it was created, and the caller disposes of it.
struct Build {
    std::unique_ptr<AudioStream> stream;
    std::optional<AudioSetupStep> failedStep;
    AudioStatus status = audio_status::ok;
};

// The engine's sequence: every step in order, stopping at the first failure.
Build buildAndStart(AudioDevice& device, Probe& probe) {
    Build b;
    auto check = [&](AudioSetupStep step, AudioStatus status) {
        if (status == audio_status::ok) return true;
        b.failedStep = step;
        b.status = status;
        return false;
    };
    // Availability is a plain yes or no, so a failure here leaves status at ok.
    if (!device.isAvailable()) {
        b.failedStep = AudioSetupStep::findComponent;
        return b;
    }
    auto created = device.createStream();
    b.stream = std::move(created.stream);
    // The pointer decides, not the status: creation can fail and still report ok.
    if (!b.stream) {
        b.failedStep = AudioSetupStep::createInstance;
        b.status = created.status;
        return b;
    }
    auto& s = *b.stream;
    const auto format = AudioStreamFormat::engineFormat();
    // The && chain stops at the first check that returns false, so no later step reaches the
    // device. The order matters: buses and formats are refused once the stream is initialized, and
    // callbacks once it runs.
    check(AudioSetupStep::enableInput, s.enableIO(AudioBus::input, true)) &&
        check(AudioSetupStep::enableOutput, s.enableIO(AudioBus::output, true)) &&
        check(AudioSetupStep::inputFormat, s.setStreamFormat(AudioBus::input, format)) &&
        check(AudioSetupStep::outputFormat, s.setStreamFormat(AudioBus::output, format)) &&
        check(AudioSetupStep::inputCallback, s.setInputCallback({&Probe::onInput, &probe})) &&
        check(AudioSetupStep::renderCallback, s.setRenderCallback({&Probe::onRender, &probe})) &&
        check(AudioSetupStep::initialize, s.initialize()) && check(AudioSetupStep::start, s.start());
    return b;
}

// Computes each sample from its index, so no phase error builds up over a long run. At 1000 Hz a
// period is 48 samples, and sample 12 is the peak, equal to amplitude.
std::vector<float> tone(double hz, float amplitude, size_t count) {
    std::vector<float> out(count);
    for (size_t k = 0; k < count; ++k)
        out[k] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(k) / 48000.0));
    return out;
}

// The size check comes first so that the loop cannot index past the shorter vector. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance = 1e-6f) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tolerance) << "sample " << i;
}

}  // namespace

TEST(VirtualInputSource, RendersFromAnyIndex) {
    struct Case {
        const char* name;
        VirtualInputSource source;
        uint64_t index;
        std::vector<float> want;
    };
    const auto t = tone(1000, 0.5f, 48005);
    // The looping row starts at index 5 of 3 samples: 5 mod 3 is 2, so it gives the third sample,
    // 3, and then wraps to 1, 2, 3. Without looping, index 1 gives 2 and 3 and then silence.
    const Case cases[] = {
        {"silence", VirtualInputSource::silence(), 123456789, {0, 0, 0}},
        {"tone keeps its phase far in", VirtualInputSource::tone(1000, 0.5f), 48000, {t[48000], t[48001], t[48002]}},
        {"samples then silence", VirtualInputSource::samples({1, 2, 3}), 1, {2, 3, 0, 0}},
        {"looping samples wrap", VirtualInputSource::samples({1, 2, 3}, true), 5, {3, 1, 2, 3}},
        {"empty loop is silence", VirtualInputSource::samples({}, true), 7, {0, 0}},
    };
    for (const auto& c : cases) {
        // Filled with 99 so that a sample the source fails to write shows up, even where silence
        // is expected.
        std::vector<float> got(c.want.size(), 99.0f);
        c.source.render(c.index, got.data(), static_cast<uint32_t>(got.size()));
        SCOPED_TRACE(c.name);
        expectNear(got, c.want);
    }
    // At 48 kHz a tone can be represented only up to 24000 Hz.
    EXPECT_THROW(VirtualInputSource::tone(30000, 1), std::invalid_argument);
    EXPECT_THROW(VirtualInputSource::tone(-1, 1), std::invalid_argument);
    EXPECT_THROW(VirtualInputSource::tone(1000, NAN), std::invalid_argument);
}

TEST(VirtualAudioDevice, LoopbackCarriesTheSourceThroughInputThenRender) {
    VirtualAudioDevice device;
    device.setInputSource(VirtualInputSource::tone(1000, 0.5f));
    Probe probe;
    auto b = buildAndStart(device, probe);
    ASSERT_FALSE(b.failedStep);
    EXPECT_EQ(device.runningStreamCount(), 1);

    EXPECT_EQ(device.step(5), 5);
    // A stepped cycle is 480 frames, 10 ms at 48 kHz, so five cycles give 2400 samples.
    const auto want = tone(1000, 0.5f, 5 * 480);
    expectNear(probe.samples(), want);
    // The render callback of a cycle saw that cycle's input: the loopback
    // comes out without a cycle of delay.
    expectNear(device.takeCapturedOutput(), want);
    EXPECT_EQ(probe.lastInputFrames.load(), 480u);
    EXPECT_EQ(device.cycleCount(), 5u);
    EXPECT_EQ(device.renderedFrameCount(), 2400u);
    // With manual stepping the callbacks run on the thread that calls step.
    EXPECT_EQ(probe.callbackThread.load(), std::this_thread::get_id());

    // A new source starts at its own first sample.
    device.setInputSource(VirtualInputSource::samples({0.25f, -0.5f}));
    device.step(1);
    auto out = device.takeCapturedOutput();
    ASSERT_EQ(out.size(), 480u);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 0.0f);
    // Taking the captured output empties it.
    EXPECT_EQ(device.capturedFrameCount(), 0u);
}

TEST(VirtualAudioDevice, EverySetupStepFailsWithTheInjectedStatusAndThenRecovers) {
    // Lowered before each use, so the ten steps get -10851 to -10860. With a different status each
    // time, one step's result cannot pass for another's.
    AudioStatus status = -10850;
    for (AudioSetupStep step : kBuildOrder) {
        SCOPED_TRACE(std::string(toString(step)));
        VirtualAudioDevice device;
        Probe probe;
        device.failStep(step, --status, 1);
        auto failed = buildAndStart(device, probe);
        ASSERT_TRUE(failed.failedStep);
        EXPECT_EQ(*failed.failedStep, step);
        const auto calls = device.setupCalls();
        ASSERT_FALSE(calls.empty());
        // The build stops at the failing step, so that step is the last call the device has
        // logged.
        EXPECT_EQ(calls.back().step, step);
        EXPECT_EQ(calls.back().status, status);
        // For findComponent, buildAndStart sees only that the device is unavailable, so the
        // injected status shows in the device's log but not in the Build.
        if (step != AudioSetupStep::findComponent) {
            EXPECT_EQ(failed.status, status);
        }
        EXPECT_EQ(device.runningStreamCount(), 0);
        EXPECT_EQ(device.step(1), 0);
        // Whatever was created stays open until its owner disposes of it.
        EXPECT_EQ(device.openStreamCount(), failed.stream ? 1 : 0);

        // The failure was for one call only.
        failed.stream.reset();
        auto good = buildAndStart(device, probe);
        EXPECT_FALSE(good.failedStep);
        EXPECT_EQ(device.runningStreamCount(), 1);
        // One and not two, because the failed stream was disposed of before the second build.
        EXPECT_EQ(device.openStreamCount(), 1);
    }
}

// A null stream is a failure of its own, even with an ok status. This is the case for which
// buildAndStart tests the pointer.
TEST(VirtualAudioDevice, FailingCreationWithoutStatusGivesNoStream) {
    VirtualAudioDevice device;
    device.failStep(AudioSetupStep::createInstance, audio_status::ok, 1);
    auto created = device.createStream();
    EXPECT_EQ(created.stream, nullptr);
    EXPECT_EQ(created.status, audio_status::ok);
    EXPECT_EQ(device.openStreamCount(), 0);
    // The stream made here is a temporary and is disposed of at the end of the statement.
    EXPECT_NE(device.createStream().stream, nullptr);
}

TEST(VirtualAudioDevice, FailingControlStepsChangeNothing) {
    VirtualAudioDevice device;
    Probe probe;
    auto b = buildAndStart(device, probe);
    ASSERT_FALSE(b.failedStep);
    auto& s = *b.stream;

    device.failStep(AudioSetupStep::voiceProcessingBypass, -1);
    device.failStep(AudioSetupStep::automaticGainControl, -2);
    device.failStep(AudioSetupStep::stop, -3);
    EXPECT_EQ(s.setVoiceProcessingBypassed(true), -1);
    EXPECT_EQ(s.setAutomaticGainControlEnabled(true), -2);
    EXPECT_FALSE(s.isVoiceProcessingBypassed());
    EXPECT_FALSE(s.isAutomaticGainControlEnabled());
    // A stop that fails leaves the stream running, so the next step still carries out a cycle.
    EXPECT_EQ(s.stop(), -3);
    EXPECT_TRUE(s.isRunning());
    EXPECT_EQ(device.step(1), 1);

    device.clearFailures();
    EXPECT_EQ(s.setVoiceProcessingBypassed(true), audio_status::ok);
    EXPECT_EQ(s.setAutomaticGainControlEnabled(true), audio_status::ok);
    EXPECT_TRUE(device.isVoiceProcessingBypassed());
    EXPECT_TRUE(device.isAutomaticGainControlEnabled());
    EXPECT_EQ(s.stop(), audio_status::ok);
    EXPECT_EQ(device.step(1), 0);
}

TEST(VirtualAudioDevice, RejectsOutOfOrderAndUnsupportedSetup) {
    struct Case {
        const char* name;
        std::function<AudioStatus(AudioStream&)> act;
        AudioStatus want;
    };
    // These helpers bring a stream to the state a row needs and check the way there, so the status
    // a row returns comes from its last call alone.
    auto initialized = [](AudioStream& s) { EXPECT_EQ(s.initialize(), audio_status::ok); };
    auto running = [](AudioStream& s) {
        EXPECT_EQ(s.initialize(), audio_status::ok);
        EXPECT_EQ(s.start(), audio_status::ok);
    };
    // Each refused format departs in one respect, with its byte sizes adjusted to match: stereo
    // takes 8 bytes a frame, 16-bit samples take 2. The last two rows show that a repeated start
    // or an unneeded stop is not an error.
    const Case cases[] = {
        {"44.1 kHz", [](AudioStream& s) { return s.setStreamFormat(AudioBus::input, {44100, 9, 4, 1, 4, 1, 32}); },
         audio_status::formatNotSupported},
        {"stereo", [](AudioStream& s) { return s.setStreamFormat(AudioBus::output, {48000, 9, 8, 1, 8, 2, 32}); },
         audio_status::formatNotSupported},
        {"16-bit integer",
         [](AudioStream& s) { return s.setStreamFormat(AudioBus::input, {48000, 0xC, 2, 1, 2, 1, 16}); },
         audio_status::formatNotSupported},
        {"start before initialize", [](AudioStream& s) { return s.start(); }, audio_status::invalidState},
        {"enable after initialize", [&](AudioStream& s) { return initialized(s), s.enableIO(AudioBus::input, false); },
         audio_status::invalidState},
        {"format after initialize",
         [&](AudioStream& s) { return initialized(s), s.setStreamFormat(AudioBus::input, AudioStreamFormat::engineFormat()); },
         audio_status::invalidState},
        {"callback while running", [&](AudioStream& s) { return running(s), s.setInputCallback({}); },
         audio_status::invalidState},
        {"no bus enabled",
         [](AudioStream& s) {
             // Both buses have to be switched off by hand, since a new stream starts with both
             // enabled.
             s.enableIO(AudioBus::input, false);
             s.enableIO(AudioBus::output, false);
             return s.initialize();
         },
         audio_status::invalidState},
        {"start twice is fine", [&](AudioStream& s) { return running(s), s.start(); }, audio_status::ok},
        {"stop when stopped is fine", [](AudioStream& s) { return s.stop(); }, audio_status::ok},
    };
    for (const auto& c : cases) {
        VirtualAudioDevice device;
        auto created = device.createStream();
        ASSERT_TRUE(created.stream);
        EXPECT_EQ(c.act(*created.stream), c.want) << c.name;
    }
}

TEST(VirtualAudioDevice, CountsOpenStreamsAndRunsOneAtATime) {
    VirtualAudioDevice device;
    Probe first, second;
    auto a = buildAndStart(device, first);
    ASSERT_FALSE(a.failedStep);
    // The second stream passes every step up to start: being busy blocks running, not opening or
    // initializing.
    auto b = buildAndStart(device, second);
    ASSERT_TRUE(b.failedStep);
    EXPECT_EQ(*b.failedStep, AudioSetupStep::start);
    EXPECT_EQ(b.status, audio_status::deviceBusy);
    EXPECT_EQ(device.openStreamCount(), 2);
    EXPECT_EQ(device.runningStreamCount(), 1);

    device.step(2);
    EXPECT_EQ(first.renderCalls.load(), 2);
    EXPECT_EQ(second.renderCalls.load(), 0);

    // Disposing of the running stream frees the device; the other may start.
    a.stream.reset();
    EXPECT_EQ(device.openStreamCount(), 1);
    EXPECT_EQ(device.runningStreamCount(), 0);
    EXPECT_EQ(device.step(1), 0);
    // The refused start left the stream initialized, so it can start now without being set up
    // again.
    EXPECT_EQ(b.stream->start(), audio_status::ok);
    device.step(1);
    EXPECT_EQ(second.renderCalls.load(), 1);
    b.stream.reset();
    EXPECT_EQ(device.openStreamCount(), 0);
}

TEST(VirtualAudioDevice, InputRenderingAnswersForBadRequests) {
    struct Case {
        const char* name;
        uint32_t frames;          // cycle size
        uint32_t extraAsked;      // beyond the cycle
        uint32_t bufferFrames;    // capacity offered
        AudioStatus injected;     // render status told to the device
        AudioStatus want;
        uint32_t wantHeard;
    };
    // The third row asks for 481 frames of a 480-frame cycle and gets an error and no samples. A
    // buffer that is too small is no error: 100 of the 480 frames arrive.
    const Case cases[] = {
        {"normal cycle", 480, 0, 16384, 0, audio_status::ok, 480},
        {"large cycle", 2048, 0, 16384, 0, audio_status::ok, 2048},
        {"more than the cycle has", 480, 1, 16384, 0, audio_status::invalidParameter, 0},
        {"small buffer gets what fits", 480, 0, 100, 0, audio_status::ok, 100},
        {"injected render failure", 480, 0, 16384, -10863, -10863, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualAudioDevice device;
        device.setInputSource(VirtualInputSource::tone(440, 0.1f));
        device.setInputRenderStatus(c.injected);
        Probe probe;
        probe.extraFramesAsked = c.extraAsked;
        probe.bufferFrames = c.bufferFrames;
        auto b = buildAndStart(device, probe);
        ASSERT_FALSE(b.failedStep);
        ASSERT_TRUE(device.stepFrames(c.frames));
        EXPECT_EQ(probe.lastInputFrames.load(), c.frames);
        EXPECT_EQ(device.lastInputCallbackStatus(), c.want);
        EXPECT_EQ(device.failedInputCallbackCount(), c.want == audio_status::ok ? 0u : 1u);
        EXPECT_EQ(probe.samples().size(), c.wantHeard);
        // The capture has the full cycle in every row, because onRender fills what the input did
        // not supply with silence.
        EXPECT_EQ(device.takeCapturedOutput().size(), c.frames);
    }
    VirtualAudioDevice device;
    Probe probe;
    auto b = buildAndStart(device, probe);
    // A cycle must have at least one frame and at most maxFramesPerCallback.
    EXPECT_FALSE(device.stepFrames(0));
    EXPECT_FALSE(device.stepFrames(device.options().maxFramesPerCallback + 1));
}

TEST(VirtualAudioDevice, DisabledBusesAreLeftAlone) {
    for (AudioBus disabled : {AudioBus::input, AudioBus::output}) {
        VirtualAudioDevice device;
        Probe probe;
        auto s = device.createStream().stream;
        ASSERT_EQ(s->enableIO(disabled, false), audio_status::ok);
        // Both callbacks are set although one bus is off, so that a call on the disabled bus would
        // be counted.
        s->setInputCallback({&Probe::onInput, &probe});
        s->setRenderCallback({&Probe::onRender, &probe});
        ASSERT_EQ(s->initialize(), audio_status::ok);
        ASSERT_EQ(s->start(), audio_status::ok);
        device.step(3);
        const bool inputOn = disabled != AudioBus::input;
        EXPECT_EQ(probe.inputCalls.load(), inputOn ? 3 : 0);
        EXPECT_EQ(probe.renderCalls.load(), inputOn ? 0 : 3);
        // With the input off, the render callback still runs and captures 1440 frames of silence;
        // with the output off, nothing is captured.
        EXPECT_EQ(device.capturedFrameCount(), inputOn ? 0u : 3 * 480u);
    }
}

TEST(VirtualAudioDevice, FullCaptureKeepsTheOldestAndCountsTheDropped) {
    VirtualAudioDevice::Options options;
    options.captureCapacityFrames = 1000;
    VirtualAudioDevice device(options);
    // Each sample's value is its own index, so the first and last captured values tell which
    // frames were kept.
    std::vector<float> ramp(3000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    device.setInputSource(VirtualInputSource::samples(ramp));
    Probe probe;
    auto b = buildAndStart(device, probe);
    device.step(3);
    // Three cycles render 1440 frames into room for 1000, so the 440 newest are dropped and frames
    // 0 to 999 stay.
    EXPECT_EQ(device.droppedCaptureFrameCount(), 440u);
    auto out = device.takeCapturedOutput();
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out.front(), 0.0f);
    EXPECT_EQ(out.back(), 999.0f);
    // Room again after the take; the ring wraps around.
    device.step(2);
    out = device.takeCapturedOutput();
    ASSERT_EQ(out.size(), 960u);
    // The source moved on while frames were being dropped, so the capture resumes at frame 1440
    // and not at 1000.
    EXPECT_EQ(out.front(), 1440.0f);
    EXPECT_EQ(out.back(), 2399.0f);
}

TEST(VirtualAudioDevice, RealTimePacingCallsBackOnItsOwnThreadUntilStopped) {
    VirtualAudioDevice::Options options;
    options.pacing = VirtualAudioDevice::Pacing::realTime;
    VirtualAudioDevice device(options);
    device.setInputSource(VirtualInputSource::tone(1000, 0.5f));
    Probe probe;
    auto b = buildAndStart(device, probe);
    ASSERT_FALSE(b.failedStep);
    EXPECT_EQ(device.step(1), 0);  // it keeps its own time

    // The ten seconds are only a limit for a slow machine; five cycles take about 50 ms.
    ASSERT_TRUE(device.waitForCycles(5, std::chrono::seconds(10)));
    // Switching the source while the thread runs is safe.
    device.setInputSource(VirtualInputSource::silence());
    device.setInputSource(VirtualInputSource::tone(500, 0.25f));
    ASSERT_TRUE(device.waitForCycles(device.cycleCount() + 5, std::chrono::seconds(10)));
    EXPECT_NE(probe.callbackThread.load(), std::this_thread::get_id());

    ASSERT_EQ(b.stream->stop(), audio_status::ok);
    EXPECT_FALSE(b.stream->isRunning());
    // Read after stop has returned, when no callback may still be running. The pause below would
    // fit about five more cycles if the thread went on.
    const uint64_t cycles = device.cycleCount();
    const int renders = probe.renderCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(device.cycleCount(), cycles);
    EXPECT_EQ(probe.renderCalls.load(), renders);
    EXPECT_EQ(device.takeCapturedOutput().size(), cycles * 480);
    EXPECT_EQ(probe.samples().size(), cycles * 480);

    // It starts again, and disposing of a running stream stops it.
    ASSERT_EQ(b.stream->start(), audio_status::ok);
    ASSERT_TRUE(device.waitForCycles(cycles + 2, std::chrono::seconds(10)));
    b.stream.reset();
    EXPECT_EQ(device.runningStreamCount(), 0);
    EXPECT_EQ(device.openStreamCount(), 0);
}

// ------------------------------------------------------------ WAV sources

namespace {

// WAV numbers are little-endian: 0x1234 is written as 34 12.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}
// Writes the four id characters without a terminator, then the size and the body. An odd body gets
// a padding byte that the size leaves out: 3 bytes are stored as 4 with size 3.
void chunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& body) {
    b.insert(b.end(), id, id + 4);
    put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
}
std::vector<uint8_t> fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false) {
    std::vector<uint8_t> f;
    put16(f, extensible ? 0xFFFE : format);
    put16(f, channels);
    put32(f, rate);
    // Bytes per second, then bytes per frame: 48000 Hz stereo at 32 bits gives 384000 and 8.
    put32(f, rate * channels * bits / 8);
    put16(f, static_cast<uint16_t>(channels * bits / 8));
    put16(f, bits);
    if (extensible) {
        // The size of the extension: 2 bytes of valid bits, 4 of channel mask and 16 of
        // sub-format.
        put16(f, 22);
        put16(f, bits);
        put32(f, 0x4);
        put16(f, format);  // sub-format GUID, first two bytes
        f.resize(f.size() + 14, 0);
    }
    return f;
}
std::vector<uint8_t> wav(const std::vector<std::pair<const char*, std::vector<uint8_t>>>& chunks) {
    std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
    for (const auto& [id, data] : chunks) chunk(body, id, data);
    std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
    // The RIFF size counts WAVE and the chunks but not the 8 bytes of this header.
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}
std::vector<uint8_t> pcm16(std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> d;
    // The cast keeps the two's complement bits: -32768 becomes 0x8000, written as 00 80.
    for (int16_t s : samples) put16(d, static_cast<uint16_t>(s));
    return d;
}
std::vector<uint8_t> float32(std::initializer_list<float> samples) {
    std::vector<uint8_t> d;
    for (float s : samples) {
        uint32_t bits;
        // Copies the float's bit pattern, since a numeric conversion would turn 0.5 into 0.
        std::memcpy(&bits, &s, 4);
        put32(d, bits);
    }
    return d;
}
std::vector<float> firstSamples(const VirtualInputSource& s, size_t n) {
    std::vector<float> out(n);
    s.render(0, out.data(), static_cast<uint32_t>(n));
    return out;
}

}  // namespace

TEST(VirtualInputSource, ReadsWavDataOfBothSampleFormats) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<float> want;
    };
    // 16-bit samples are divided by 32768, so 16384 gives 0.5. The 9s fill the second channel and
    // would show if it were mixed in. The zeros at the end of most rows are the silence after the
    // data.
    const Case cases[] = {
        {"16-bit mono", wav({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcm16({16384, -32768, 0})}}), {0.5f, -1.0f, 0, 0}},
        {"float stereo takes the first channel",
         wav({{"fmt ", fmt(3, 2, 48000, 32)}, {"data", float32({0.25f, 9, -0.75f, 9})}}), {0.25f, -0.75f, 0}},
        {"extensible float, odd chunk padded before data",
         wav({{"fmt ", fmt(3, 1, 48000, 32, true)}, {"LIST", {1, 2, 3}}, {"data", float32({0.5f})}}), {0.5f, 0}},
        {"non-finite floats become silence", wav({{"fmt ", fmt(3, 1, 48000, 32)}, {"data", float32({NAN, INFINITY, 0.5f})}}),
         {0, 0, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(firstSamples(VirtualInputSource::wavData(c.file.data(), c.file.size()), c.want.size()), c.want);
    }

    // The process id keeps test runs at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("veltrano-wav-" + std::to_string(::getpid()) + ".wav");
    const auto file = wav({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcm16({8192, -8192})}});
    // The stream is a temporary, so the file is flushed and closed before it is read below.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    expectNear(firstSamples(VirtualInputSource::wavFile(path, true), 5), {0.25f, -0.25f, 0.25f, -0.25f, 0.25f});
    std::filesystem::remove(path);
}

TEST(VirtualInputSource, RejectsUnusableWavWithTheReason) {
    auto good = wav({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcm16({1, 2})}});
    auto truncated = good;
    // The data chunk still claims 4 bytes, but only 3 are left.
    truncated.resize(truncated.size() - 1);
    auto shortFmt = fmt(1, 1, 48000, 16);
    shortFmt.resize(10);
    auto badAlign = fmt(1, 1, 48000, 16);
    // Byte 12 is the low byte of the block alignment, after fields of 2, 2, 4 and 4 bytes. The
    // right value for 16-bit mono is 2.
    badAlign[12] = 3;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", {}, "not a RIFF/WAVE file"},
        {"other RIFF", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF/WAVE file"},
        {"truncated data", truncated, "runs past the end"},
        {"no data chunk", wav({{"fmt ", fmt(1, 1, 48000, 16)}}), "no data chunk"},
        {"data before format", wav({{"data", pcm16({1})}, {"fmt ", fmt(1, 1, 48000, 16)}}), "before the format"},
        {"short format", wav({{"fmt ", shortFmt}, {"data", pcm16({1})}}), "too short"},
        {"44.1 kHz", wav({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16({1})}}), "44100 Hz"},
        {"8-bit", wav({{"fmt ", fmt(1, 1, 48000, 8)}, {"data", {1, 2}}}), "unsupported sample format"},
        {"A-law", wav({{"fmt ", fmt(6, 1, 48000, 8)}, {"data", {1, 2}}}), "unsupported sample format"},
        {"no channels", wav({{"fmt ", fmt(1, 0, 48000, 16)}, {"data", pcm16({1})}}), "no channels"},
        {"bad alignment", wav({{"fmt ", badAlign}, {"data", pcm16({1})}}), "block alignment"},
    };
    for (const auto& c : cases) {
        try {
            VirtualInputSource::wavData(c.file.data(), c.file.size());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const AudioFileError& e) {
            // Looks for a part of the message only, so the wording around the reason may change.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
    try {
        VirtualInputSource::wavFile("/nonexistent/voice.wav");
        ADD_FAILURE() << "missing file accepted";
    } catch (const AudioFileError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/voice.wav"), std::string::npos);
    }
}

TEST(AudioDeviceKind, NamesAndTheAppsChoice) {
    // Each kind's name must lead back to the same kind. The lookup is exact, so another case or a
    // trailing space finds nothing.
    for (const auto kind : {AudioDeviceKind::automatic, AudioDeviceKind::pulseAudio, AudioDeviceKind::portAudio,
                            AudioDeviceKind::virtualDevice})
        EXPECT_EQ(audioDeviceKindFromName(toString(kind)), kind) << toString(kind);
    EXPECT_EQ(toString(AudioDeviceKind::virtualDevice), "virtual");
    for (const char* bad : {"", "PortAudio", "Pulse", "virtual "}) EXPECT_FALSE(audioDeviceKindFromName(bad)) << bad;

    // A virtual device made for the app keeps its own time.
    auto device = makeAudioDevice(AudioDeviceKind::virtualDevice);
    auto* v = dynamic_cast<VirtualAudioDevice*>(device.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->options().pacing, VirtualAudioDevice::Pacing::realTime);
    EXPECT_TRUE(device->isAvailable());

    // The app's device is the sound server's; where none answers, PortAudio.
    const char* old = std::getenv("PULSE_SERVER");
    // Copied because setenv may invalidate the text that getenv returned; afterwards the old
    // pointer is only compared with null.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/veltrano/pulse/native", 1);
    auto app = makeAudioDevice();
    // The fallback is not decided when the device is made: the name changes to PortAudio only
    // after isAvailable has found no server.
    EXPECT_EQ(app->name(), "PulseAudio");
#if !defined(__SANITIZE_ADDRESS__)
    // Not under the leak checker: ALSA's pulse plugin leaks when its server
    // cannot be reached and is unloaded before the check could name it.
    app->isAvailable();
    EXPECT_EQ(app->name(), "PortAudio");
#endif
    // Restores the environment for later tests in this process. The checks since it was changed
    // are EXPECTs, so this is reached even when one fails.
    if (old != nullptr)
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}
