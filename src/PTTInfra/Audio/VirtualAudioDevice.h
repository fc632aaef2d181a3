#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "PTTInfra/Audio/AudioDevice.h"

namespace ptt {

// A WAV file that cannot serve as a test source; what() tells why.
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the virtual microphone hears, at 48000 Hz on the float full scale.
// Immutable: sample k is a pure function of k, counted from the moment the
// source was installed, so it can be read from the real-time thread without
// any shared state.
class VirtualInputSource {
public:
    static VirtualInputSource silence();
    // amplitude * sin(2 pi f k / 48000). Throws std::invalid_argument for a
    // frequency outside [0, 24000] or a non-finite amplitude.
    static VirtualInputSource tone(double frequencyHz, float amplitude);
    // The given samples, then silence (or again from the start when looping).
    static VirtualInputSource samples(std::vector<float> samples, bool loop = false);
    // A RIFF/WAVE file of 16-bit integer or 32-bit float PCM at 48000 Hz; of
    // several channels the first is used. Throws AudioFileError.
    static VirtualInputSource wavFile(const std::filesystem::path& path, bool loop = false);
    // The same from the bytes of such a file.
    static VirtualInputSource wavData(const uint8_t* data, size_t size, bool loop = false);

    // Writes samples [index, index + count) to out. Real-time safe.
    void render(uint64_t index, float* out, uint32_t count) const noexcept;

private:
    enum class Kind { silence, tone, samples };
    VirtualInputSource() = default;

    Kind kind_ = Kind::silence;
    double frequency_ = 0;
    float amplitude_ = 0;
    std::shared_ptr<const std::vector<float>> samples_;
    bool loop_ = false;
};

// The steps of building and running a stream, for failure injection and for
// the record of calls.
enum class AudioSetupStep {
    findComponent,         // isAvailable()
    createInstance,        // createStream()
    enableInput,           // enableIO(input, ...)
    enableOutput,          // enableIO(output, ...)
    inputFormat,           // setStreamFormat(input, ...)
    outputFormat,          // setStreamFormat(output, ...)
    inputCallback,         // setInputCallback
    renderCallback,        // setRenderCallback
    initialize,
    start,
    stop,
    voiceProcessingBypass, // setVoiceProcessingBypassed
    automaticGainControl,  // setAutomaticGainControlEnabled
};
std::string_view toString(AudioSetupStep step) noexcept;

// A sound device made of memory, for tests and headless machines. Its
// microphone plays a VirtualInputSource, its speaker is captured for the test
// to read. It runs either paced by a real-time thread of its own (one cycle
// every 10 ms, like a sound card) or stepped by the test, one cycle per
// step(). Any setup step can be told to fail with a given status, and every
// step is recorded.
//
// It has one microphone and one speaker: several streams may be open, but
// only one may run at a time (start() of a second answers deviceBusy).
//
// The cycle path (paced thread or step) takes no lock and allocates nothing
// while a stream runs: sources, buffers and the capture ring are prepared by
// the control calls.
class VirtualAudioDevice final : public AudioDevice {
public:
    enum class Pacing { manual, realTime };

    struct Options {
        Pacing pacing = Pacing::manual;
        uint32_t framesPerCallback = kAudioDeviceFramesPerCallback;
        // Largest cycle stepFrames() may ask for.
        uint32_t maxFramesPerCallback = 8192;
        // Rendered output kept until taken; when full, newer output is dropped
        // and counted. 0 turns capturing off.
        size_t captureCapacityFrames = 48000 * 30;
        // Whether the engine processes this device's microphone in software
        // (echo cancellation, noise suppression), as it does a sound card's.
        // Off by default, so that what is recorded is exactly what the source
        // plays.
        bool softwareVoiceProcessing = false;
        // Longest delay setEchoPath() accepts.
        uint32_t maxEchoDelayFrames = 48000;
        // Whether its streams can be paused (AudioStream::setPaused), as a
        // sound server's can; a paused stream's cycles do nothing.
        bool pausable = false;
    };

    // Records one call of a setup step on a stream (stream 0: the device itself).
    struct SetupCall {
        AudioSetupStep step;
        int stream;
        AudioStatus status;
        friend bool operator==(const SetupCall&, const SetupCall&) = default;
    };

    static constexpr int kAlways = -1;

    VirtualAudioDevice();
    explicit VirtualAudioDevice(Options options);
    ~VirtualAudioDevice() override;

    // AudioDevice
    std::string name() const override;
    bool isAvailable() override;
    AudioStreamCreation createStream() override;
    int openStreamCount() const noexcept override;

    const Options& options() const noexcept;

    // --- the microphone
    // Takes effect at the next cycle; the new source starts at its sample 0.
    void setInputSource(VirtualInputSource source);
    // Makes renderInput() answer this status (0 again to stop failing).
    void setInputRenderStatus(AudioStatus status);
    // From the next cycle on, each block's last sample was recorded this
    // long before its input callback (a device or sound server holding a
    // backlog, as after a stall). 0 by default.
    void setInputAge(std::chrono::microseconds age);
    // From the next cycle on, each block's age is unknown (kInputAgeUnknown),
    // as a sound server's is until it has sent timing; setInputAge() ends it.
    void setInputAgeUnknown();

    // --- the room
    // From the next cycle on, the microphone also hears the speaker: every
    // played sample comes back `delayFrames` frames later, times `gain`, on
    // top of the source. The speaker's output of the current cycle is not
    // played yet when its microphone is read, so a delay shorter than a cycle
    // loses part of the echo. Throws std::invalid_argument for a delay of 0
    // or above maxEchoDelayFrames, or a gain that is not finite.
    void setEchoPath(uint32_t delayFrames, float gain);
    void clearEchoPath();

    // --- failure injection
    // The next `times` calls of the step (kAlways: every call) answer `status`
    // without doing anything. For findComponent the device reports itself
    // absent; for createInstance a status of 0 means "no stream and no error
    // status".
    void failStep(AudioSetupStep step, AudioStatus status, int times = kAlways);
    void clearFailures();

    // --- the system silencing the device
    // The running stream stays started and reports nothing, but neither its
    // microphone nor its speaker calls back any more (as after a phone call
    // took the audio unit away); a stream started afterwards runs normally.
    // Answers whether a stream was running.
    bool stallRunningStream();
    // Whether the running stream is paused (setPaused on a pausable device).
    bool isRunningStreamPaused() const;
    // Whether the running stream's microphone is wanted (setInputActive);
    // while it is not, its cycles skip the input callback.
    bool isRunningStreamInputActive() const;

    // --- stepping (manual pacing)
    // Runs `cycles` cycles of the running stream on the calling thread and
    // answers how many ran: 0 when no stream runs or the device paces itself.
    int step(int cycles = 1);
    // One cycle of `frameCount` frames (1 to maxFramesPerCallback).
    bool stepFrames(uint32_t frameCount);

    // --- what happened
    std::vector<SetupCall> setupCalls() const;
    void clearSetupCalls();
    int runningStreamCount() const noexcept;
    uint64_t cycleCount() const noexcept;
    uint64_t renderedFrameCount() const noexcept;
    AudioStatus lastInputCallbackStatus() const noexcept;
    uint64_t failedInputCallbackCount() const noexcept;
    // The last values set on any stream.
    bool isVoiceProcessingBypassed() const noexcept;
    bool isAutomaticGainControlEnabled() const noexcept;

    // Everything rendered since the last take, oldest first.
    std::vector<float> takeCapturedOutput();
    size_t capturedFrameCount() const noexcept;
    uint64_t droppedCaptureFrameCount() const noexcept;

    // Waits (real time) until at least `cycles` cycles have run in total.
    // For the real-time pacing; answers whether they did within the timeout.
    bool waitForCycles(uint64_t cycles, std::chrono::milliseconds timeout) const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace ptt
