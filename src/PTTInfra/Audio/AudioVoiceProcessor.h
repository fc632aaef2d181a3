#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace ptt {

// The desktop's stand-in for the phone unit's voice processing: echo
// cancellation against what the speaker played, noise suppression and a
// high-pass on the microphone, and (only when asked) automatic gain control.
// It wraps the WebRTC audio processing module as packaged for the desktop.
//
// It works on 10 ms frames of 48 kHz mono floats on the full scale. For every
// captured frame, first hand it the frame the speaker played at the same time
// (analyzeRender), then process the captured frame in place (processCapture).
// The delay it is told (setStreamDelayMs) is the time from a sample being
// played to its echo being recorded, as far as the sound device can tell; the
// echo canceller estimates the rest (room, sound server) by itself.
//
// The echo canceller rests (off) from construction and from every reset
// until the speaker plays something. Its wake in mid-recording delays the
// output by the canceller's own delay; the module's output over the wake's
// first 30 ms (a gap, then a transient) is replaced by the recording's last
// pitch period repeated, faded in and out, so the stream neither drops out
// nor clicks.
//
// Not thread safe: one thread at a time (the engine's recording drain). It
// allocates only when constructed, reset, when the output rate changes, and
// perhaps when its echo canceller wakes from a rest.
class AudioVoiceProcessor {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kFrameSamples = 480;  // 10 ms
    // The largest delay the processing module accepts.
    static constexpr int kMaxStreamDelayMs = 500;

    // Echo cancellation (resting), noise suppression and the high-pass on,
    // gain control off. Throws std::runtime_error when the module cannot be created.
    AudioVoiceProcessor();
    ~AudioVoiceProcessor();
    AudioVoiceProcessor(const AudioVoiceProcessor&) = delete;
    AudioVoiceProcessor& operator=(const AudioVoiceProcessor&) = delete;

    // Adaptive digital gain toward -3 dBFS with a limiter.
    void setGainControlEnabled(bool enabled);
    bool isGainControlEnabled() const noexcept { return gainControl_; }

    // Clamped to [0, kMaxStreamDelayMs].
    void setStreamDelayMs(int delayMs) noexcept;
    int streamDelayMs() const noexcept { return delayMs_; }

    // One frame of what was played. Anything but kFrameSamples samples is
    // ignored. Answers whether the module took it; a silent frame while the
    // echo canceller rests (from a reset until the first sound) is taken
    // and left unused.
    bool analyzeRender(std::span<const float> frame) noexcept;
    // One recorded frame, processed in place. On a failure (or a frame of the
    // wrong size) the frame is left as it was and false is answered.
    bool processCapture(std::span<float> frame) noexcept;
    // One recorded frame, processed into `out` at a lower rate: 80 samples
    // for 8 kHz, 160 for 16 kHz (480 is 48 kHz). The module then works at
    // that rate, converting the frame with its own resampler: at 8 kHz it
    // costs about half of what it costs at 48 kHz, where it splits every
    // frame into three bands. Answers false, `out` unspecified, on a failure
    // or sizes it does not take. A change of rate starts the module's
    // filters afresh.
    bool processCapture(std::span<const float> frame, std::span<float> out) noexcept;

    // Starts every filter afresh, keeping the settings: for a recording that
    // does not continue the one before (a new turn, or a gap where stale
    // audio was skipped), whose first frame would otherwise carry the tail
    // of the audio before it. Its echo canceller then rests until the
    // speaker plays something. Answers whether the module took it.
    bool reset();

    // What the echo canceller has found since the last call, for
    // diagnostics. The delay is the echo's delay beyond the one it is told,
    // in ms (-1 while unknown); the enhancement is its echo attenuation.
    struct Diagnostics {
        int estimatedDelayMedianMs = -1;
        int echoReturnLossEnhancementDb = 0;
        bool streamHasEcho = false;
    };
    Diagnostics diagnostics() const;

private:
    struct Module;

    std::unique_ptr<Module> module_;
    bool gainControl_ = false;
    int delayMs_ = 0;
    bool echoResting_ = true;
};

}  // namespace ptt
