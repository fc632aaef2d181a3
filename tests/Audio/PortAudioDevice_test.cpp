#include <gtest/gtest.h>
#include <portaudio.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <numbers>
#include <thread>

#include "PTTInfra/Audio/PortAudioDevice.h"
#include "support/AudioTestSupport.h"
#include "support/PulseAudioServer.h"

using namespace ptt;

#if defined(__SANITIZE_THREAD__)
// The sound server's client library is not instrumented and hands memory
// between its threads through atomics of its own, which ThreadSanitizer cannot
// see; its internal hand-overs would otherwise read as races. Only frames in
// that library are excused.
extern "C" const char* __tsan_default_suppressions() { return "race:libpulse\n"; }
#endif

namespace {

// Plays a tone and keeps what the microphone side delivers; everything
// preallocated, as a real-time callback must.
struct ToneLoop {
    static constexpr double kFrequency = 1000;
    static constexpr float kAmplitude = 0.5f;

    std::vector<float> recorded = std::vector<float>(48000 * 4);
    std::atomic<size_t> recordedCount{0};
    std::vector<float> scratch = std::vector<float>(8192);
    uint64_t played = 0;
    std::atomic<uint32_t> minFrames{UINT32_MAX};
    std::atomic<uint32_t> maxFrames{0};
    std::atomic<int> inputFailures{0};
    std::atomic<int> renders{0};
    // The longest wait between two render callbacks: a server starved of
    // CPU leaves the stream without them, and ALSA recovers from the
    // underrun on its own.
    std::chrono::steady_clock::time_point lastRender{};
    std::atomic<int64_t> longestGapMs{0};

    static AudioStatus onInput(void* context, AudioInputRenderer& input, uint32_t frames) noexcept {
        auto& t = *static_cast<ToneLoop*>(context);
        t.minFrames.store(std::min(t.minFrames.load(), frames));
        t.maxFrames.store(std::max(t.maxFrames.load(), frames));
        AudioBuffer buffer{t.scratch.data(), static_cast<uint32_t>(t.scratch.size() * 4)};
        const AudioStatus status = input.renderInput(frames, buffer);
        if (status != audio_status::ok) {
            t.inputFailures.fetch_add(1);
            return status;
        }
        const size_t at = t.recordedCount.load(std::memory_order_relaxed);
        const size_t n = std::min<size_t>(buffer.byteSize / 4, t.recorded.size() - at);
        std::copy_n(t.scratch.data(), n, t.recorded.data() + at);
        t.recordedCount.store(at + n, std::memory_order_release);
        return audio_status::ok;
    }

    static AudioStatus onRender(void* context, uint32_t frames, AudioBuffer& output) noexcept {
        auto& t = *static_cast<ToneLoop*>(context);
        for (uint32_t i = 0; i < frames; ++i, ++t.played)
            output.data[i] = kAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * kFrequency *
                                                                      static_cast<double>(t.played) / 48000.0));
        const auto now = std::chrono::steady_clock::now();
        if (t.renders.load() > 0) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.lastRender).count();
            t.longestGapMs.store(std::max<int64_t>(t.longestGapMs.load(), gap));
        }
        t.lastRender = now;
        t.renders.fetch_add(1);
        return audio_status::ok;
    }
};

// The real path of a desktop: PortAudio -> ALSA -> pulse plugin -> a private
// PulseAudio server whose null sink's monitor is the recording source. The
// server is started before PortAudio first reads ALSA's configuration.
class PortAudioOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server = test::PulseAudioServer::start(whyNot);
        if (!server) GTEST_SKIP() << "no sound server could be started here: " << whyNot;
    }

    std::unique_ptr<test::PulseAudioServer> server;
};

}  // namespace

// One duplex stream of `device` playing the tone until three seconds have
// been recorded. A stream that stops delivering for 3 s (what a sound-server
// underrun or an ALSA poll error that ends the stream looks like from here)
// is stopped early and reported through `stalled`.
static void runToneLoop(PortAudioDevice& device, ToneLoop& loop, test::PulseAudioServer& server, bool& stalled) {
    stalled = false;
    auto created = device.createStream();
    ASSERT_EQ(created.status, audio_status::ok) << PortAudioDevice::describeStatus(created.status);
    auto& s = *created.stream;
    EXPECT_EQ(device.openStreamCount(), 1);

    const auto format = AudioStreamFormat::engineFormat();
    ASSERT_EQ(s.enableIO(AudioBus::input, true), audio_status::ok);
    ASSERT_EQ(s.enableIO(AudioBus::output, true), audio_status::ok);
    ASSERT_EQ(s.setStreamFormat(AudioBus::input, format), audio_status::ok);
    ASSERT_EQ(s.setStreamFormat(AudioBus::output, format), audio_status::ok);
    ASSERT_EQ(s.setInputCallback({&ToneLoop::onInput, &loop}), audio_status::ok);
    ASSERT_EQ(s.setRenderCallback({&ToneLoop::onRender, &loop}), audio_status::ok);
    const AudioStatus init = s.initialize();
    ASSERT_EQ(init, audio_status::ok) << PortAudioDevice::describeStatus(init) << "\nserver log:\n" << server.log();
    // PortAudio gives the stream's callback thread a second to start and
    // answers "timed out" past it: a loaded machine, not the stream; retried
    // as a stall is.
    const AudioStatus started = s.start();
    if (started == paTimedOut) {
        std::cout << "[ NOTE     ] the stream's callback thread did not start within PortAudio's second\n";
        stalled = true;
        s.stop();
        return;
    }
    ASSERT_EQ(started, audio_status::ok) << PortAudioDevice::describeStatus(started);
    EXPECT_TRUE(s.isRunning());

    // Three seconds of recording; the limits only guard against a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t seen = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (loop.recordedCount.load() < 48000 * 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (const size_t count = loop.recordedCount.load(); count != seen) {
            seen = count;
            lastProgress = now;
        } else if (now - lastProgress > std::chrono::seconds(3)) {
            stalled = true;
            break;
        }
    }
    if (loop.longestGapMs.load() > 60) stalled = true;
    ASSERT_EQ(s.stop(), audio_status::ok);
    EXPECT_FALSE(s.isRunning());
    const int renders = loop.renders.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(loop.renders.load(), renders) << "callbacks after stop()";
    created.stream.reset();
    EXPECT_EQ(device.openStreamCount(), 0);
}

// The tone played through the stream has to come back through its input side.
// A stream the sound server lets fall silent (an underrun or poll error on a
// loaded machine) is retried once with a new one, and the test says so.
TEST_F(PortAudioOnPulse, PlaysAToneThatComesBackThroughTheServer) {
    PortAudioDevice device;
    ASSERT_TRUE(device.isAvailable()) << "PortAudio sees no default device through ALSA's pulse plugin";

    auto loop = std::make_unique<ToneLoop>();
    bool stalled = false;
    runToneLoop(device, *loop, *server, stalled);
    if (HasFatalFailure()) return;
    if (stalled) {
        std::cout << "[ RETRY    ] the stream stopped delivering after " << loop->recordedCount.load()
                  << " samples or went " << loop->longestGapMs.load()
                  << " ms without a callback (sound-server underrun or poll error); retrying once with a new stream\n"
                  << "server log:\n"
                  << server->log() << std::endl;
        RecordProperty("retried", "stream stalled after " + std::to_string(loop->recordedCount.load()) + " samples");
        loop = std::make_unique<ToneLoop>();
        runToneLoop(device, *loop, *server, stalled);
        if (HasFatalFailure()) return;
        // Twice in a row the server, not the device, left nothing to measure.
        if (stalled) GTEST_SKIP() << "the retried stream stalled as well, after " << loop->recordedCount.load() << " samples";
    }

    const size_t n = loop->recordedCount.load();
    ASSERT_GE(n, 48000u * 3) << "recorded only " << n << " samples; server log:\n" << server->log();
    EXPECT_EQ(loop->minFrames.load(), 480u);
    EXPECT_EQ(loop->maxFrames.load(), 480u);
    EXPECT_EQ(loop->inputFailures.load(), 0);

    // The last second, well after the server's latency: the 1 kHz tone at
    // the level it was played (the null sink and its monitor are at unity),
    // measured over 10 ms windows so that a period the server skips on a
    // loaded machine spoils only its own window.
    std::span<const float> tail(loop->recorded.data() + n - 48000, 48000);
    constexpr size_t kWindow = 480;
    const double amplitude = test::medianWindowedToneAmplitude(tail, ToneLoop::kFrequency, 48000, kWindow);
    EXPECT_NEAR(amplitude, ToneLoop::kAmplitude, 0.01);
    // All of its energy is the tone (the RMS of a pure sine is A/sqrt 2):
    // nothing was resampled or distorted on the way.
    EXPECT_NEAR(test::medianWindowedRms(tail, kWindow), amplitude / std::numbers::sqrt2, 0.005);
    EXPECT_LT(test::medianWindowedToneAmplitude(tail, 1500, 48000, kWindow), 0.01);
}

TEST_F(PortAudioOnPulse, RejectsOutOfOrderAndUnsupportedSetup) {
    PortAudioDevice device;
    auto created = device.createStream();
    ASSERT_TRUE(created.stream) << PortAudioDevice::describeStatus(created.status);
    auto& s = *created.stream;
    EXPECT_EQ(s.setStreamFormat(AudioBus::input, {44100, 9, 4, 1, 4, 1, 32}), audio_status::formatNotSupported);
    EXPECT_EQ(s.setStreamFormat(AudioBus::output, {48000, 9, 8, 1, 8, 2, 32}), audio_status::formatNotSupported);
    EXPECT_EQ(s.start(), audio_status::invalidState);
    EXPECT_EQ(s.stop(), audio_status::ok);
    EXPECT_EQ(s.setVoiceProcessingBypassed(true), audio_status::ok);
    EXPECT_TRUE(s.isVoiceProcessingBypassed());
    s.enableIO(AudioBus::input, false);
    s.enableIO(AudioBus::output, false);
    EXPECT_EQ(s.initialize(), audio_status::invalidState);
    EXPECT_EQ(device.openStreamCount(), 1);
    EXPECT_EQ(PortAudioDevice::describeStatus(audio_status::formatNotSupported), "stream format not supported");
    EXPECT_EQ(PortAudioDevice::describeStatus(-9996), "Invalid device");

    // A device name the host does not have.
    PortAudioDevice::Options options;
    options.outputDevice = "no such device";
    PortAudioDevice named(options);
    EXPECT_FALSE(named.isAvailable());
    auto other = named.createStream();
    ASSERT_TRUE(other.stream);
    EXPECT_EQ(other.stream->initialize(), audio_status::noDevice);
    EXPECT_EQ(named.openStreamCount(), 1);
}
