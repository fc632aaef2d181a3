#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/PortAudioDevice.h"
#include "support/AudioTestSupport.h"
#include "support/PulseAudioServer.h"

using namespace ptt;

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
    // callback; wait for it, with a limit against a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!engine->isPlaybackCallbackActive(200) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(engine->isPlaybackCallbackActive(200)) << "no callbacks; server log:\n" << server->log();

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
