#include <gtest/gtest.h>
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/PortAudioDevice.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "support/AudioTestSupport.h"
#include "support/PlainCapture.h"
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

// What a run met that a loaded machine brings about: PortAudio did not see
// the stream's callback thread start within its second, the stream stopped
// delivering for 3 s (an ALSA poll error ends it), or a render callback came
// over 60 ms after the one before (the server starved of CPU, an underrun
// ALSA recovers from). Empty: none of these.
using Trouble = std::string;

// One duplex stream of `device` playing the tone until three seconds have
// been recorded, or until it stops delivering for 3 s; answers the trouble
// the run met.
static Trouble runToneLoop(PortAudioDevice& device, ToneLoop& loop, test::PulseAudioServer& server) {
    Trouble trouble;
    [&] {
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
        const AudioStatus started = s.start();
        if (started == paTimedOut) {
            trouble = "the stream's callback thread did not start within PortAudio's second";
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
                trouble = "the stream stopped delivering after " + std::to_string(count) + " samples";
                break;
            }
        }
        if (trouble.empty() && loop.longestGapMs.load() > 60)
            trouble = "a render callback came " + std::to_string(loop.longestGapMs.load()) + " ms after the one before";
        ASSERT_EQ(s.stop(), audio_status::ok);
        EXPECT_FALSE(s.isRunning());
        const int renders = loop.renders.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(loop.renders.load(), renders) << "callbacks after stop()";
        created.stream.reset();
        EXPECT_EQ(device.openStreamCount(), 0);
    }();
    return trouble;
}

// What is wrong with a run's recording, one line each; empty when it holds
// the tone as played.
static std::vector<std::string> faultsOf(const ToneLoop& loop) {
    std::vector<std::string> faults;
    const size_t n = loop.recordedCount.load();
    if (n < 48000u * 3) {
        faults.push_back("recorded only " + std::to_string(n) + " samples of 144000");
        return faults;
    }
    if (loop.minFrames.load() != 480u || loop.maxFrames.load() != 480u)
        faults.push_back(strf("callbacks of %u to %u frames, not 480", loop.minFrames.load(), loop.maxFrames.load()));
    if (loop.inputFailures.load() != 0)
        faults.push_back(std::to_string(loop.inputFailures.load()) + " input callbacks failed to render");

    // The last second, well after the server's latency: the 1 kHz tone at
    // the level it was played (the null sink and its monitor are at unity),
    // measured over 10 ms windows so that a period the server skips on a
    // loaded machine spoils only its own window.
    std::span<const float> tail(loop.recorded.data() + n - 48000, 48000);
    constexpr size_t kWindow = 480;
    const double amplitude = test::medianWindowedToneAmplitude(tail, ToneLoop::kFrequency, 48000, kWindow);
    if (std::abs(amplitude - ToneLoop::kAmplitude) > 0.01)
        faults.push_back(strf("the tone came back at %.4f, played at %.4f", amplitude, ToneLoop::kAmplitude));
    // All of its energy is the tone (the RMS of a pure sine is A/sqrt 2):
    // nothing was resampled or distorted on the way.
    const double rms = test::medianWindowedRms(tail, kWindow);
    if (std::abs(rms - amplitude / std::numbers::sqrt2) > 0.005)
        faults.push_back(strf("an RMS of %.4f beside a tone of %.4f: not all of it is the tone", rms, amplitude));
    const double other = test::medianWindowedToneAmplitude(tail, 1500, 48000, kWindow);
    if (other >= 0.01) faults.push_back(strf("%.4f at 1.5 kHz, where nothing was played", other));
    return faults;
}

// The tone played through the stream has to come back through its input
// side. A plain client records the same source meanwhile: where the server
// kept it waiting too, the machine held the server up. A run whose
// recording is wrong is done again with a new stream, twice at most, and
// the test says so; the last run is judged in full: its faults fail the
// test unless the server was held up for the plain client as well, which
// skips it. So a stream that stalls or brings the tone back wrong fails on
// a machine that lets a plain client through, and one that never starts or
// never delivers fails on any machine that gave the plain client two
// seconds of sound meanwhile: a loaded server delays a stream, it does not
// silence it for the whole run.
TEST_F(PortAudioOnPulse, PlaysAToneThatComesBackThroughTheServer) {
    PortAudioDevice device;
    ASSERT_TRUE(device.isAvailable()) << "PortAudio sees no default device through ALSA's pulse plugin";
    test::PlainCapture plain(nullptr);
    plain.start();
    plain.waitForFirstBlock();

    constexpr int kRuns = 3;
    for (int run = 1; run <= kRuns; ++run) {
        auto loop = std::make_unique<ToneLoop>();
        plain.restartWaits();
        const uint64_t plainBefore = plain.blocks();
        const Trouble trouble = runToneLoop(device, *loop, *server);
        const auto plainWait = plain.longestWait();
        const uint64_t plainBlocks = plain.blocks() - plainBefore;
        if (HasFatalFailure()) return;
        const std::vector<std::string> faults = faultsOf(*loop);
        if (faults.empty()) return;
        const std::string context = (trouble.empty() ? "" : trouble + "; ") + "a plain client waited " +
                                    std::to_string(plainWait.count()) + " ms at most for a block meanwhile and got " +
                                    std::to_string(plainBlocks) + " blocks of 10 ms";
        if (run < kRuns) {
            std::cout << "[ RETRY    ] run " << run << ": " << faults.front() << " (" << context
                      << "); again with a new stream\nserver log:\n"
                      << server->log() << std::endl;
            RecordProperty("retried_" + std::to_string(run), faults.front() + " (" + context + ")");
            continue;
        }
        const bool deliveredNothing = loop->recordedCount.load() == 0;
        // A stream that never delivers runs for 3 s without progress.
        constexpr uint64_t kTwoSecondsOfBlocks = 200;
        if (plainWait >= test::PlainCapture::kServerHeldUp && !(deliveredNothing && plainBlocks >= kTwoSecondsOfBlocks))
            GTEST_SKIP() << "a loaded machine held the server up; the last of " << kRuns << " runs: " << faults.front()
                         << " (" << context << ")";
        for (const auto& fault : faults)
            ADD_FAILURE() << "run " << run << " of " << kRuns << ": " << fault << " (" << context << ")\nserver log:\n"
                          << server->log();
    }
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

// A stream that ends without being stopped is started again by its keeper:
// the server ends it (as it does when the stream's device goes away; through
// ALSA a poll that fails on a loaded machine ends the stream's thread
// alike), and the stream, still running as far as the engine knows, makes a
// new stream on the server and runs its cycles again, recording as before.
// Ended on the speaker's side and on the microphone's: there ALSA's pulse
// plugin at times leaves PortAudio's thread spinning on a capture that is
// never ready instead of ending it (no callback, no end), which the keeper
// takes for an end once no callback came for a while. The spinning thread
// writes its error line to stderr without pause (gigabytes a minute): the
// test's stderr goes to /dev/null while a stream is ended.
TEST_F(PortAudioOnPulse, AStreamThatEndsOnItsOwnIsStartedAgain) {
    using Streams = test::PulseAudioServer::Streams;
    struct Case {
        const char* name;
        Streams ended;
    };
    const Case cases[] = {
        {"the server ends its playback stream", Streams::playback},
        {"the server ends its capture stream", Streams::capture},
    };
    PortAudioDevice device;
    ASSERT_TRUE(device.isAvailable()) << "PortAudio sees no default device through ALSA's pulse plugin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loop = std::make_unique<ToneLoop>();
        auto created = device.createStream();
        ASSERT_EQ(created.status, audio_status::ok) << PortAudioDevice::describeStatus(created.status);
        auto& s = *created.stream;
        const auto format = AudioStreamFormat::engineFormat();
        ASSERT_EQ(s.enableIO(AudioBus::input, true), audio_status::ok);
        ASSERT_EQ(s.enableIO(AudioBus::output, true), audio_status::ok);
        ASSERT_EQ(s.setStreamFormat(AudioBus::input, format), audio_status::ok);
        ASSERT_EQ(s.setStreamFormat(AudioBus::output, format), audio_status::ok);
        ASSERT_EQ(s.setInputCallback({&ToneLoop::onInput, loop.get()}), audio_status::ok);
        ASSERT_EQ(s.setRenderCallback({&ToneLoop::onRender, loop.get()}), audio_status::ok);
        ASSERT_EQ(s.initialize(), audio_status::ok);
        const AudioStatus started = s.start();
        if (started == paTimedOut) GTEST_SKIP() << "the stream's callback thread did not start within PortAudio's second";
        ASSERT_EQ(started, audio_status::ok) << PortAudioDevice::describeStatus(started);

        // A loaded machine may take a while to get a stream going; one that
        // never runs says nothing of a restart.
        const auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return done();
        };
        if (!waitFor([&] { return loop->recordedCount.load() >= 48000 / 2; }, std::chrono::seconds(20)))
            GTEST_SKIP() << "the stream never recorded half a second here (" << loop->recordedCount.load() << " samples)";

        struct QuietStderr {
            int saved = ::dup(STDERR_FILENO);
            QuietStderr() {
                const int null = ::open("/dev/null", O_WRONLY);
                if (null >= 0) {
                    ::dup2(null, STDERR_FILENO);
                    ::close(null);
                }
            }
            ~QuietStderr() {
                if (saved < 0) return;
                ::dup2(saved, STDERR_FILENO);
                ::close(saved);
            }
        } quiet;
        std::string whyNot;
        const auto ended = server->endClientStreams(c.ended, whyNot);
        ASSERT_TRUE(ended) << whyNot;
        ASSERT_EQ(ended->size(), 1u) << "the stream's own, and nothing else";
        const size_t recordedAtTheEnd = loop->recordedCount.load();
        const int rendersAtTheEnd = loop->renders.load();

        // Half a second more of cycles than the ended stream could have
        // given, and a stream on the server that is not the ended one.
        EXPECT_TRUE(waitFor(
            [&] {
                return loop->recordedCount.load() >= recordedAtTheEnd + 48000 / 2 &&
                       loop->renders.load() >= rendersAtTheEnd + 50;
            },
            std::chrono::seconds(20)))
            << "not started again: " << loop->recordedCount.load() - recordedAtTheEnd << " samples recorded and "
            << loop->renders.load() - rendersAtTheEnd << " cycles run since it ended";
        const auto now = server->clientStreams(c.ended, whyNot);
        ASSERT_TRUE(now) << whyNot;
        ASSERT_EQ(now->size(), 1u);
        EXPECT_NE(now->front(), ended->front()) << "the ended stream is still there: it never ended";
        EXPECT_TRUE(s.isRunning());

        ASSERT_EQ(s.stop(), audio_status::ok);
        const int renders = loop->renders.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(loop->renders.load(), renders) << "callbacks after stop()";
    }
}
