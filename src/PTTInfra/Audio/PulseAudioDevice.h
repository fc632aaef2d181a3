#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "PTTInfra/Audio/AudioDevice.h"

namespace ptt {

class AudioSession;

// The desktop's sound server spoken to directly (PulseAudio, or PipeWire's
// pulse server) through libpulse's asynchronous API on a threaded main loop
// of its own per stream: a capture stream and a playback stream of 32-bit
// float mono at 48000 Hz with explicit low-latency buffer attributes.
//
// One duplex cycle per 480 captured frames: what the capture stream delivers
// (10 ms fragments, or smaller pieces) is cut into cycles, each runs the
// input callback and then the render callback, whose block is written to
// the playback stream. The playback stream so runs on the microphone's
// clock, as a duplex sound card does, and the engine's echo reference lines
// up with what was recorded in the same cycle. The playback stream is kept
// near its target length: a cycle that finds it full (after a burst of
// captured backlog) is rendered but not written, so neither side's latency
// grows after a stall.
//
// While the microphone is not wanted (setInputActive) there is no capture
// stream: the server hands nothing over, and the playback stream's requests
// pace cycles without an input callback. While it is, and the speaker has
// been given only silence for a while, the playback stream rests (corked)
// until a cycle has sound, so the loop wakes for one side only.
//
// A paused stream (setPaused) has its playback stream corked and its
// capture stream closed: the server sends and asks for nothing, no cycle
// runs and the loop thread sleeps. Resuming makes a new capture stream,
// which holds nothing captured before it was asked for: until the server
// has sent timing for it, a block's age is bounded by the time since that
// request less what the stream has handed over since, so the first block
// recorded after a resume was captured after it.
//
// A stream whose server goes away (killed, restarted) or whose device is
// removed is reopened on its own, after a back-off that doubles from 100 ms
// to 3 s (a timer of the main loop, never a poll); while it is away no
// callback runs. When it is back, the audio session given in the options, if
// any, hears of it as a route change (a new device available), so the voice
// service settles its engine as after any device change.
class PulseAudioDevice final : public AudioDevice {
public:
    struct Options {
        // The source and sink by the server's name; empty: the one
        // PULSE_SOURCE / PULSE_SINK names, else the server's default.
        std::string source;
        std::string sink;
        // Frames per capture fragment (the cycle; a server may deliver it in
        // smaller pieces, which are read together).
        uint32_t fragmentFrames = kAudioDeviceFramesPerCallback;  // 10 ms
        // Frames the playback stream holds queued at most (its target). Every
        // frame of it is latency added to what is heard, but a server that
        // hands capture over in 20 ms bursts (two cycles back to back, as a
        // graph quantum of 1024 frames does) needs three while the capture
        // paces the speaker: with two, the second cycle of a burst finds the
        // queue full and its sound is lost. The server keeps part of it as
        // the sink's own latency and grants the stream the rest. Outside a
        // recording the speaker's own requests pace it and keep its queue
        // where it needs it; 40 ms (tried) only put 10 ms more between a
        // talker and a listener.
        uint32_t playbackTargetFrames = 3 * kAudioDeviceFramesPerCallback;  // 30 ms
        // Capture the server keeps for a client that does not read (beyond
        // it the server drops it); two cycles at least.
        uint32_t captureMaxFrames = 24000;  // 500 ms
        std::chrono::milliseconds connectTimeout{3000};
        // Told of a stream that came back after losing its server or device.
        std::shared_ptr<AudioSession> session;
        // Called on the stream's loop thread each time it has asked the
        // server for its streams, before they are ready (tests hold the
        // server there).
        std::function<void()> onStreamsRequested;
    };

    static constexpr size_t kHeldBuckets = 64;
    static constexpr uint64_t kHeldBucketUsec = 500;

    // What the device's streams met so far. Any thread. A capture stream is
    // not told what its server dropped for it (libpulse reports overflows of
    // playback streams only); capture that comes too late is the engine's to
    // drop and count.
    struct Counters {
        uint64_t playbackUnderruns = 0;  // the server ran out of played audio
        uint64_t droppedPlaybackCycles = 0;  // capture-paced cycles that found the playback queue full (not rendered)
        uint64_t losses = 0;      // server or device lost
        uint64_t recoveries = 0;  // reopened after a loss
        uint64_t cycles = 0;      // duplex cycles run (the device's wake-ups)
        uint64_t pauses = 0;      // times the streams were paused (setPaused)
        // What the server sent (each may wake the loop thread): blocks of
        // capture handed over, requests for more playback, timing replies.
        uint64_t captureDeliveries = 0;
        uint64_t playbackRequests = 0;
        uint64_t timingUpdates = 0;
        // Rendered frames written to the playback stream: every frame the
        // engine's render callback gave is, or it was lost.
        uint64_t playbackFramesWritten = 0;
        // Frames the server asked for while its requests paced the cycles
        // (no capture stream handing over): what the speaker took in that
        // time, on its own clock. A server held up (a loaded machine) asks
        // for less than the time that passed, and never for the rest.
        uint64_t playbackFramesRequested = 0;
        // Silence put before sound to give the queue its margin (not
        // rendered, not counted as written).
        uint64_t playbackFramesPadded = 0;
        // Cycles of received sound written beyond one per capture cycle, to
        // give the queue its margin back.
        uint64_t playbackTopUps = 0;
        // Speaker's requests that waited for received sound a little late,
        // rather than render it short (see AudioRenderCallback::ready).
        uint64_t playbackWaits = 0;
        // Cycles rendered for a request although the received stream could
        // not fill them: the server's queue was down to a cycle (the server
        // or the loop held up, or the stream later than the queue lasts).
        uint64_t playbackShortRenders = 0;
        // Waits that ran to their deadline, the sound still not there:
        // rendered short while the server still held enough to take it.
        uint64_t playbackWaitDeadlines = 0;
        // What the server held ahead of the speaker when it asked for more
        // (its queue of the stream and the sink's latency: the time an
        // answer has before the server runs dry), for the requests the
        // speaker answered, in steps of kHeldBucketUsec; the last step takes
        // the rest.
        std::array<uint64_t, kHeldBuckets> playbackHeldAtRequest{};
    };

    PulseAudioDevice();
    explicit PulseAudioDevice(Options options);
    ~PulseAudioDevice() override;

    std::string name() const override;
    // Whether a sound server answers (a short connection, without starting
    // one: a server is never spawned by us).
    bool isAvailable() override;
    AudioStreamCreation createStream() override;
    int openStreamCount() const noexcept override;

    Counters counters() const;

    // libpulse's text for a status of this device, or the device layer's.
    static std::string describeStatus(AudioStatus status);
    // Statuses of this device: kStatusBase minus libpulse's error number.
    static constexpr AudioStatus kStatusBase = -20000;

    struct Shared;

private:
    const Options options_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace ptt
