#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <numbers>
#include <thread>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/PortAudioDevice.h"
#include "support/AudioSignals.h"
#include "support/AudioTestSupport.h"
#include "support/PulseAudioServer.h"

using namespace ptt;

namespace {

// Waits for the render callbacks with a limit against a hang. A loaded sound
// server can fail the stream's first poll (ALSA reports a poll error and no
// callback ever comes); the engine then gets one restart, and says so.
bool waitForCallbacks(AudioUnitEngine& engine) {
    const auto waitFor = [&](std::chrono::seconds span) {
        const auto limit = std::chrono::steady_clock::now() + span;
        while (!engine.isPlaybackCallbackActive(200) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return engine.isPlaybackCallbackActive(200);
    };
    if (waitFor(std::chrono::seconds(10))) return true;
    std::cout << "[ RETRY    ] no render callback within 10 s (sound-server poll error); restarting the engine once\n";
    engine.forceRestart();
    return waitFor(std::chrono::seconds(10));
}

}  // namespace

// The whole engine on the desktop's path: PortAudio -> ALSA -> a private
// PulseAudio whose null sink's monitor is the microphone, on real threads. A
// tone handed to playInt16 must come back through onPCMRecorded.
TEST(AudioUnitEngineOnPulse, APlayedToneComesBackThroughTheRecordingPath) {
    std::string whyNot;
    auto server = test::PulseAudioServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no sound server could be started here: " << whyNot;

    ThreadRuntime runtime;
    auto engine = std::make_shared<AudioUnitEngine>(runtime, std::make_shared<PortAudioDevice>(),
                                                    std::make_shared<AudioSession>());
    try {
        engine->start();
    } catch (const std::exception& e) {
        FAIL() << e.what() << "\nserver log:\n" << server->log();
    }
    // The path itself: echo cancellation would take the tone away again.
    engine->setVoiceProcessingEnabled(false);

    std::mutex mutex;
    std::vector<int16_t> recorded;
    size_t blocks = 0, oddBlocks = 0;
    engine->setOnPCMRecorded([&](std::span<const int16_t> block) {
        std::lock_guard lock(mutex);
        recorded.insert(recorded.end(), block.begin(), block.end());
        ++blocks;
        if (block.size() != 160) ++oddBlocks;
    });
    engine->startRecording();

    // The sound server takes a moment (about 2 s here) before the first
    // callback.
    ASSERT_TRUE(waitForCallbacks(*engine)) << "no callbacks; server log:\n" << server->log();

    // Three seconds of a 1 kHz tone in 20 ms packets, handed over at the pace
    // a voice stream arrives.
    constexpr double kAmplitude = 3000;
    auto next = std::chrono::steady_clock::now();
    for (size_t b = 0; b < 150; ++b) {
        std::vector<int16_t> packet(160);
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = static_cast<int16_t>(std::lround(
                kAmplitude * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(b * 160 + i) / 8000)));
        engine->playInt16(packet, 8000);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    EXPECT_TRUE(engine->isPlaybackCallbackActive(1500));
    engine->stopRecording();
    engine->stop();

    std::lock_guard lock(mutex);
    ASSERT_GE(recorded.size(), 8000u * 2) << "server log:\n" << server->log();
    EXPECT_LE(oddBlocks, 1u) << "only the flush at the end may be short";
    // A second of the middle of the tone, well clear of its start and end.
    const std::vector<float> window(recorded.end() - 12000, recorded.end() - 4000);
    // Measured over 10 ms windows: a period the server skips on a loaded
    // machine shifts the tone's phase and spoils only its own window.
    constexpr size_t kWindow = 80;
    const double amplitude = test::medianWindowedToneAmplitude(window, 1000, 8000, kWindow);
    EXPECT_GT(amplitude, 0.2 * 32767) << "the tone did not come back";
    // Essentially nothing but the tone.
    EXPECT_NEAR(test::medianWindowedRms(window, kWindow), amplitude / std::numbers::sqrt2, amplitude * 0.05);
}

// The same path with the voice processing on: the null sink's monitor hears
// exactly what was played, a perfect echo, and the echo canceller, told the
// round-trip latency PortAudio's time stamps show, takes it out. With bypass
// the echo is back at full level.
TEST(AudioUnitEngineOnPulse, ThePlayedSoundIsCancelledFromTheRecording) {
    std::string whyNot;
    auto server = test::PulseAudioServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no sound server could be started here: " << whyNot;

    ThreadRuntime runtime;
    auto engine = std::make_shared<AudioUnitEngine>(runtime, std::make_shared<PortAudioDevice>(),
                                                    std::make_shared<AudioSession>());
    try {
        engine->start();
    } catch (const std::exception& e) {
        FAIL() << e.what() << "\nserver log:\n" << server->log();
    }
    std::mutex mutex;
    std::vector<int16_t> recorded;
    engine->setOnPCMRecorded([&](std::span<const int16_t> block) {
        std::lock_guard lock(mutex);
        recorded.insert(recorded.end(), block.begin(), block.end());
    });
    engine->setRecordingOutputMode(AudioUnitEngine::RecordingOutputMode::rate16k);
    engine->startRecording();
    ASSERT_TRUE(waitForCallbacks(*engine)) << "no callbacks; server log:\n" << server->log();

    // A talker in 20 ms packets at the pace a voice stream arrives; answers
    // the level recorded over the last two seconds.
    const auto far = test::talker(16000 * 12, 16000, 150, 0.3f, 3);
    size_t packet = 0;
    const auto talkFor = [&](int packets) {
        {
            std::lock_guard lock(mutex);
            recorded.clear();
        }
        auto next = std::chrono::steady_clock::now();
        for (int p = 0; p < packets; ++p, ++packet) {
            std::vector<int16_t> pcm(320);
            for (size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = static_cast<int16_t>(std::lround(far[(packet * 320 + i) % far.size()] * 32767.0f));
            engine->playInt16(pcm, 16000);
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        std::lock_guard lock(mutex);
        const size_t n = std::min<size_t>(recorded.size(), 32000);
        std::vector<float> tail(recorded.end() - static_cast<std::ptrdiff_t>(n), recorded.end());
        return test::rms(tail);
    };
    const double processed = talkFor(250);  // 5 s: 3 to converge, 2 measured
    const int toldDelayMs = engine->voiceProcessingDelayMs();
    engine->setVoiceProcessingEnabled(false);
    const double bypassed = talkFor(150);
    engine->stopRecording();
    engine->stop();

    RecordProperty("told_delay_ms", toldDelayMs);
    RecordProperty("echo_reduction_db", static_cast<int>(20 * std::log10(bypassed / std::max(processed, 1e-9))));
    EXPECT_GE(toldDelayMs, 0);
    EXPECT_LE(toldDelayMs, 500);
    ASSERT_GT(bypassed, 1000) << "the monitor must hear the speaker";
    EXPECT_GT(20 * std::log10(bypassed / std::max(processed, 1e-9)), 10.0);
}
