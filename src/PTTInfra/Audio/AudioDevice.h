#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ptt {

// The sound hardware behind the audio engine: one duplex stream of 32-bit
// float mono samples at 48000 Hz, called back from a real-time thread once per
// I/O cycle (480 frames, 10 ms). Building a stream is a sequence of small
// setup steps, each answering a status, so that the engine can tell the user
// exactly which step failed and with which code.
//
// Three implementations: PulseAudioDevice (the desktop's sound server,
// PulseAudio or PipeWire's pulse server, spoken to directly),
// PortAudioDevice (ALSA and whatever it reaches; the fallback where no sound
// server answers) and VirtualAudioDevice (tests and headless machines).
// makeAudioDevice() picks one.

// Result of a device operation: 0 is success, anything else a failure code.
// PortAudio's own error codes (-10000 and up) pass through unchanged; the
// codes below are the device layer's own.
using AudioStatus = int32_t;

namespace audio_status {
inline constexpr AudioStatus ok = 0;
// The call came in the wrong state: a property set after initialize(),
// start() before initialize(), a callback changed while running.
inline constexpr AudioStatus invalidState = -1;
// A stream format other than the one format the device layer carries.
inline constexpr AudioStatus formatNotSupported = -2;
// An argument out of range (a frame count larger than the callback's).
inline constexpr AudioStatus invalidParameter = -3;
// The device already runs another stream (virtual device: one at a time).
inline constexpr AudioStatus deviceBusy = -4;
// No usable input or output device.
inline constexpr AudioStatus noDevice = -5;
}  // namespace audio_status

// The two buses of a duplex stream, numbered as the phone's I/O unit numbers
// its elements: 1 is the microphone side, 0 the speaker side.
enum class AudioBus : uint32_t { output = 0, input = 1 };

inline constexpr uint32_t kAudioFormatFlagIsFloat = 0x1;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 0x8;

// Linear PCM stream description. The device layer carries exactly one format:
// engineFormat().
struct AudioStreamFormat {
    double sampleRate = 48000;
    uint32_t formatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;  // 9
    uint32_t bytesPerPacket = 4;
    uint32_t framesPerPacket = 1;
    uint32_t bytesPerFrame = 4;
    uint32_t channelsPerFrame = 1;
    uint32_t bitsPerChannel = 32;

    static constexpr AudioStreamFormat engineFormat() noexcept { return {}; }
    friend constexpr bool operator==(const AudioStreamFormat&, const AudioStreamFormat&) = default;
};

inline constexpr double kAudioDeviceSampleRate = 48000;
inline constexpr uint32_t kAudioDeviceFramesPerCallback = 480;

// A block of mono float samples. `byteSize` is the capacity on the way in and
// the bytes actually written on the way out.
struct AudioBuffer {
    float* data = nullptr;
    uint32_t byteSize = 0;
};

// An input block of unknown age (see AudioInputRenderer::inputAge()).
inline constexpr double kInputAgeUnknown = std::numeric_limits<double>::quiet_NaN();

// Handed to the input callback: copies the microphone samples of the current
// cycle into the caller's buffer. Real-time safe; only valid during the
// callback it was handed to.
class AudioInputRenderer {
public:
    // Writes min(frameCount, buffer capacity, frames of this cycle) samples and
    // sets buffer.byteSize to the bytes written. A frame count larger than the
    // cycle's answers invalidParameter and writes nothing.
    virtual AudioStatus renderInput(uint32_t frameCount, AudioBuffer& buffer) noexcept = 0;
    // Seconds since the last sample of this cycle's block was recorded: what
    // the device and the sound server held it for before this callback. A
    // stream that fell behind (a stall, a backlog in the server) hands over
    // blocks much older than its period. 0 when the device cannot measure it
    // at all; kInputAgeUnknown when it can but has no measure it trusts for
    // this block (the block may be old): such a block is never recorded.
    virtual double inputAge() const noexcept { return 0; }

protected:
    ~AudioInputRenderer() = default;
};

// Real-time callbacks. They run on the device's real-time thread and must not
// lock, allocate, log or call user code. `context` is the pointer given with
// the callback. The input callback runs first in each cycle, then the render
// callback, which must fill `output` (frameCount samples).
using AudioInputProc = AudioStatus (*)(void* context, AudioInputRenderer& input, uint32_t frameCount) noexcept;
using AudioRenderProc = AudioStatus (*)(void* context, uint32_t frameCount, AudioBuffer& output) noexcept;
// How many frames of a stream under way the render callback could give now,
// or a negative number when none is under way (nothing to play, or sound
// still gathering its prebuffer): a render then is never too early.
using AudioRenderReadyProc = int32_t (*)(void* context) noexcept;

struct AudioInputCallback {
    AudioInputProc proc = nullptr;
    void* context = nullptr;
};
struct AudioRenderCallback {
    AudioRenderProc proc = nullptr;
    void* context = nullptr;
    // Optional. A device whose speaker asks for sound ahead of playing it
    // (a sound server's queue) may hold a request back rather than render
    // a stream that has fallen a little behind short (see playbackQueued).
    AudioRenderReadyProc ready = nullptr;
};

// One duplex stream. Set it up (enableIO, setStreamFormat, the callbacks),
// initialize(), then start()/stop() as often as needed. Destroying it disposes
// of it: it stops first, and no callback runs after the destructor returns.
// The control calls are not thread safe against each other; the callbacks may
// run at any time between start() and the return of stop().
class AudioStream {
public:
    virtual ~AudioStream() = default;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Both buses are enabled until told otherwise. Before initialize() only.
    virtual AudioStatus enableIO(AudioBus bus, bool enabled) = 0;
    // `input`: the format of the recorded samples handed to the input
    // callback; `output`: the format the render callback supplies. Anything
    // but engineFormat() answers formatNotSupported. Before initialize() only.
    virtual AudioStatus setStreamFormat(AudioBus bus, const AudioStreamFormat& format) = 0;
    // Not while running. A null proc removes the callback.
    virtual AudioStatus setInputCallback(AudioInputCallback callback) = 0;
    virtual AudioStatus setRenderCallback(AudioRenderCallback callback) = 0;
    // Acquires the hardware with the settings made so far.
    virtual AudioStatus initialize() = 0;
    virtual AudioStatus start() = 0;
    // On return no callback is running and none starts until the next start().
    virtual AudioStatus stop() = 0;
    virtual bool isRunning() const noexcept = 0;

    // The phone's unit runs echo cancellation and noise suppression unless
    // bypassed; automatic gain control is part of that processing and off
    // until asked for. A desktop sound card has no such processing: the
    // stream keeps the settings and the engine does the processing in
    // software on the recording drain (needsSoftwareVoiceProcessing()).
    virtual AudioStatus setVoiceProcessingBypassed(bool bypassed) = 0;
    virtual AudioStatus setAutomaticGainControlEnabled(bool enabled) = 0;
    virtual bool isVoiceProcessingBypassed() const noexcept = 0;
    virtual bool isAutomaticGainControlEnabled() const noexcept = 0;
    // Whether the engine has to process this stream's microphone itself.
    virtual bool needsSoftwareVoiceProcessing() const noexcept = 0;
    // Seconds from the recording of a cycle's first input sample to the
    // playing of the same cycle's first output sample: the part of an echo's
    // delay that the device knows of (its buffers and the sound server's).
    // 0 when unknown. Any thread.
    virtual double roundTripLatency() const noexcept = 0;
    // Seconds from a block handed to the speaker to its playing: what the
    // device and the sound server hold queued ahead of it. 0 when unknown.
    // Any thread.
    virtual double outputLatency() const noexcept { return 0; }
    // Times the device ran out of what the render callbacks gave it and
    // played silence of its own: a hole after the engine, which no
    // concealment reaches. Diagnostics; any thread.
    virtual uint64_t outputUnderruns() const noexcept { return 0; }

    // Whether setPaused() does anything on this stream.
    virtual bool canPause() const noexcept { return false; }
    // Pauses a started stream while nobody needs sound (no callback runs and
    // the device costs nothing), and resumes it. A resumed stream hands over
    // only audio recorded after the resume. The pause outlives stop() and
    // start(): a paused stream that is started stays paused. Any thread but
    // the callbacks'.
    virtual void setPaused(bool /*paused*/) noexcept {}
    // Whether the microphone side is wanted now. A stream that can stop its
    // capture alone (a sound server's) does so while it is not, and its
    // speaker's requests pace the cycles, which then run the render callback
    // only: a stream that only plays costs one wake-up per played block, not
    // one per recorded one. Made wanted again it hands over only audio
    // recorded after the call. Wanted by default; may be set before
    // initialize(). Any thread but the callbacks'.
    virtual void setInputActive(bool /*active*/) noexcept {}
    // Whether each render must follow the input callback in the same cycle:
    // the engine keeps what it plays then as the echo reference of what it
    // records. Otherwise a stream whose microphone and speaker keep time of
    // their own (a sound server's two streams) lets its speaker's requests
    // pace the render, so the speaker's queue stays where the speaker needs
    // it whatever the capture does (a capture held up, or handing over two
    // cycles at a time, ran a capture-paced speaker dry inside words).
    // Together by default; may be set before initialize(). Any thread but
    // the callbacks'.
    virtual void setRenderWithCapture(bool /*together*/) noexcept {}
    // Sound was queued for the render callback: a speaker request held back
    // for it (see AudioRenderCallback::ready) is answered now. Any thread
    // but the callbacks'.
    virtual void playbackQueued() noexcept {}

    // Whether a paused stream still has its device and would call back once
    // resumed: false while its sound server or device is away. A paused
    // stream runs no callback, so this is the only sign of it being alive.
    // Any thread.
    virtual bool isPausedStreamAlive() const noexcept { return true; }

protected:
    AudioStream() = default;
};

struct AudioStreamCreation {
    std::unique_ptr<AudioStream> stream;  // null on failure
    AudioStatus status = audio_status::ok;
};

// A kind of sound device: finds out whether it is present and creates
// streams. Streams may outlive the device object that created them.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    virtual std::string name() const = 0;
    // False when the machine has no such device (no sound card or server).
    virtual bool isAvailable() = 0;
    virtual AudioStreamCreation createStream() = 0;
    // Streams created and not yet destroyed.
    virtual int openStreamCount() const noexcept = 0;
};

enum class AudioDeviceKind { automatic, pulseAudio, portAudio, virtualDevice };

// "auto", "pulse", "portaudio" or "virtual"; anything else gives nothing.
std::optional<AudioDeviceKind> audioDeviceKindFromName(std::string_view name) noexcept;
std::string_view toString(AudioDeviceKind kind) noexcept;

class AudioSession;

// The app's device. `automatic`: the sound server when one answers, else
// PortAudio, decided again at each isAvailable() (each engine start), so
// PortAudio (and its probing of ALSA and JACK) is only touched where no
// server runs. `session` hears of a sound-server stream that came back after
// losing its server or device (a route change).
std::shared_ptr<AudioDevice> makeAudioDevice(AudioDeviceKind kind = AudioDeviceKind::automatic,
                                             std::shared_ptr<AudioSession> session = nullptr);

}  // namespace ptt
