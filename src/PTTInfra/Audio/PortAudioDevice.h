#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioDevice.h"

namespace ptt {

// The desktop's sound device through PortAudio: one duplex stream on the
// default (or a named) input and output device, 32-bit float mono at
// 48000 Hz with 480-frame callbacks; PortAudio adapts the host's buffer sizes
// to that. On Linux it reaches ALSA and, through ALSA's pulse plugin,
// PulseAudio and PipeWire.
//
// The setup steps only record their settings; initialize() opens the PortAudio
// stream and answers PortAudio's error code on failure. A duplex stream whose
// capture has fallen behind for good (held up for longer than its speaker's
// buffer) restarts itself, dropping the backlog, so that it records fresh
// again. A sound card has no
// voice processing: the stream keeps the bypass and gain-control settings and
// asks the engine to process the microphone in software, telling it the
// round-trip latency from the callbacks' time stamps.
class PortAudioDevice final : public AudioDevice {
public:
    struct Options {
        // PortAudio device names (exact); empty: the host's default devices.
        std::string inputDevice;
        std::string outputDevice;
        // Seconds; 0: each device's default low latency.
        double suggestedLatency = 0;
    };

    PortAudioDevice();
    explicit PortAudioDevice(Options options);
    ~PortAudioDevice() override;

    std::string name() const override;
    bool isAvailable() override;
    AudioStreamCreation createStream() override;
    int openStreamCount() const noexcept override;
    // Times a stream of this device was restarted to drop a capture backlog
    // it could not catch up (see PortAudioDevice.cpp); never reset.
    uint64_t captureBacklogsDropped() const noexcept;

    // Names of the devices PortAudio sees that have inputs and outputs, for
    // diagnostics and a device picker.
    std::vector<std::string> inputDeviceNames();
    std::vector<std::string> outputDeviceNames();

    // PortAudio's text for one of its error codes, or the device layer's.
    static std::string describeStatus(AudioStatus status);

    class Library;

private:
    std::shared_ptr<Library> library();

    const Options options_;
    std::mutex mutex_;
    std::shared_ptr<Library> library_;
    std::shared_ptr<std::atomic<int>> openStreams_;
    std::shared_ptr<std::atomic<uint64_t>> backlogsDropped_;
};

}  // namespace ptt
