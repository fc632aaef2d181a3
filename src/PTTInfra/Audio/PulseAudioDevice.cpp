#include "PTTInfra/Audio/PulseAudioDevice.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "PTTInfra/Audio/AudioSession.h"
#include "PTTInfra/Audio/DesktopAudioStream.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Runtime/ThreadPriority.h"

namespace ptt {

struct PulseAudioDevice::Shared {
    std::atomic<int> openStreams{0};
    std::atomic<uint64_t> playbackUnderruns{0};
    std::atomic<uint64_t> droppedPlaybackCycles{0};
    std::atomic<uint64_t> losses{0};
    std::atomic<uint64_t> recoveries{0};
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> pauses{0};
    std::atomic<uint64_t> captureDeliveries{0};
    std::atomic<uint64_t> playbackRequests{0};
    std::atomic<uint64_t> timingUpdates{0};
    std::atomic<uint64_t> playbackFramesWritten{0};
    std::atomic<uint64_t> playbackFramesRequested{0};
    std::atomic<uint64_t> playbackFramesPadded{0};
    std::atomic<uint64_t> playbackTopUps{0};
    std::atomic<uint64_t> playbackWaits{0};
    std::atomic<uint64_t> playbackShortRenders{0};
    std::atomic<uint64_t> playbackWaitDeadlines{0};
    std::array<std::atomic<uint64_t>, PulseAudioDevice::kHeldBuckets> playbackHeldAtRequest{};
};

namespace {

constexpr uint32_t kBytesPerFrame = 4;
constexpr uint32_t kCycleFrames = kAudioDeviceFramesPerCallback;
constexpr size_t kCycleBytes = kCycleFrames * kBytesPerFrame;
constexpr uint32_t kQuarterCycleFrames = kCycleFrames / 4;
// A burst of captured backlog can leave many cycles in the ring; the delay
// keeping sheds what a longer one left.
constexpr uint32_t kMostCyclesLeftInRing = 3;
constexpr double kRate = kAudioDeviceSampleRate;
constexpr int kFirstRetryMs = 100;
constexpr int kLongestRetryMs = 3000;
// Cycles between two timing requests of a running stream. Between them
// libpulse interpolates the streams' clocks from the last replies, which the
// sound card's clock and ours keep close for far longer. A new capture
// stream asks after 1, 2, 4, ... cycles first: its interpolation starts
// from a few early replies, as the blocks' ages depend on it.
constexpr uint32_t kCyclesPerTimingRequest = 100;  // 1 s
// Cycles between two measurements of the round trip (it changes only with
// the playback queue, slowly).
constexpr uint32_t kCyclesPerRoundTrip = 10;
// A request waiting for a late packet is answered, short, once what the
// server holds is down to this: time for the answer to reach it.
constexpr std::chrono::microseconds kWaitGuard{5000};
// Silent cycles after which a speaker paced by the microphone rests: the
// playback queue holds nothing but silence by then.
constexpr uint32_t kSilentCyclesBeforeRest = 10;
constexpr const char* kClientName = "Veltrano";

const Logger& logger() {
    static const Logger& log = *new Logger("com.morvane.veltrano.native", "PulseAudio");
    return log;
}

AudioStatus pulseStatus(int error) {
    return PulseAudioDevice::kStatusBase - (error > 0 ? error : PA_ERR_UNKNOWN);
}

// The name given, else the one the environment gives, else none (the
// server's default).
std::string deviceName(const std::string& given, const char* variable) {
    if (!given.empty()) return given;
    const char* env = std::getenv(variable);
    return env != nullptr ? std::string(env) : std::string();
}

// Both streams: latency set by their buffer attributes, and timing asked
// for by us (see PulseAudioStream::requestTimingLocked) and interpolated
// in between, not polled by libpulse on a timer of its own.
pa_stream_flags_t streamFlags(bool corked) {
    return static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                          (corked ? PA_STREAM_START_CORKED : 0));
}

const pa_sample_spec& sampleSpec() {
    static const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(kRate), 1};
    return spec;
}

// A threaded main loop with one context, used by the streams and by the
// availability probe. Every member but the loop itself is guarded by the
// loop's lock; libpulse runs the callbacks with it held.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// A one-shot timer event of the loop that sets a flag and wakes the waiter.
struct Deadline {
    pa_mainloop_api* api = nullptr;
    pa_time_event* event = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    bool passed = false;

    Deadline(pa_threaded_mainloop* l, std::chrono::milliseconds span) : api(pa_threaded_mainloop_get_api(l)), loop(l) {
        timeval tv{};
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(span.count()) * PA_USEC_PER_MSEC);
        event = api->time_new(api, &tv, &Deadline::fire, this);
    }
    ~Deadline() {
        if (event != nullptr) api->time_free(event);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    static void fire(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Deadline*>(data);
        api->time_free(e);
        self->event = nullptr;
        self->passed = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }
};

class PulseAudioStream final : public DesktopAudioStream, private AudioInputRenderer {
public:
    PulseAudioStream(const PulseAudioDevice::Options& options, std::shared_ptr<PulseAudioDevice::Shared> shared)
        : options_(options),
          shared_(std::move(shared)),
          sourceName_(deviceName(options.source, "PULSE_SOURCE")),
          sinkName_(deviceName(options.sink, "PULSE_SINK")),
          input_(kCycleFrames, 0.0f),
          output_(kCycleFrames, 0.0f) {
        shared_->openStreams.fetch_add(1);
    }

    ~PulseAudioStream() override {
        shutDown();
        shared_->openStreams.fetch_sub(1);
    }

    AudioStatus initialize() override {
        if (initialized_) return audio_status::ok;
        if (!inputEnabled() && !outputEnabled()) return audio_status::invalidState;
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return pulseStatus(PA_ERR_INTERNAL);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return pulseStatus(PA_ERR_INTERNAL);
        }
        AudioStatus status = audio_status::ok;
        {
            LoopLock lock(loop_);
            // The loop's thread runs every cycle: raised from its own first
            // turn, without the loop's lock (the raise may wait for the bus).
            pa_threaded_mainloop_once_unlocked(loop_, &PulseAudioStream::raiseLoopThread, this);
            openLocked();
            Deadline deadline(loop_, options_.connectTimeout);
            while ((phase_ == Phase::connecting || phase_ == Phase::creatingStreams) && !deadline.passed)
                pa_threaded_mainloop_wait(loop_);
            if (phase_ == Phase::ready) {
                initialized_ = true;
            } else {
                status = pulseStatus(phase_ == Phase::lost ? lastError_ : PA_ERR_TIMEOUT);
                closeLocked();
            }
        }
        if (status != audio_status::ok) freeLoop();
        return status;
    }

    AudioStatus start() override {
        if (!initialized_) return audio_status::invalidState;
        if (running_.load(std::memory_order_relaxed)) return audio_status::ok;
        LoopLock lock(loop_);
        cycleFill_ = 0;
        running_.store(true, std::memory_order_release);
        // Streams that are away come back uncorked; until then the cycles
        // simply do not run.
        if (phase_ == Phase::ready && !paused_) resumeLocked();
        return audio_status::ok;
    }

    AudioStatus stop() override {
        if (!running_.load(std::memory_order_relaxed)) return audio_status::ok;
        // The callbacks run under the loop's lock: once it is held, none is
        // under way, and the next one sees the stream stopped.
        LoopLock lock(loop_);
        running_.store(false, std::memory_order_release);
        if (phase_ == Phase::ready && !paused_) pauseLocked();
        return audio_status::ok;
    }

    bool canPause() const noexcept override { return true; }

    void setPaused(bool paused) noexcept override {
        if (loop_ == nullptr) {
            paused_ = paused;
            return;
        }
        LoopLock lock(loop_);
        if (paused_ == paused) return;
        paused_ = paused;
        if (paused) shared_->pauses.fetch_add(1, std::memory_order_relaxed);
        // A stream that is stopped or away is corked already, and uncorked
        // by start() or its reopening only when not paused.
        if (phase_ != Phase::ready || !running_.load(std::memory_order_relaxed)) return;
        if (paused)
            pauseLocked();
        else
            resumeLocked();
    }

    bool isPausedStreamAlive() const noexcept override { return streamsReady_.load(std::memory_order_acquire); }

    // Without a capture stream the server hands nothing over and the
    // speaker's requests pace the cycles. A new one is made when the
    // microphone is wanted again, so it holds nothing from before.
    void setInputActive(bool active) noexcept override {
        if (loop_ == nullptr) {
            inputActive_ = active;
            return;
        }
        LoopLock lock(loop_);
        if (inputActive_ == active) return;
        inputActive_ = active;
        // Stopped, paused or away, the capture stream is made (or not) as
        // asked when the streams are uncorked or reopened.
        if (phase_ != Phase::ready || corked_ || !inputEnabled()) return;
        closeCaptureLocked();
        cycleFill_ = 0;
        wakeSpeakerLocked();
        if (active && !connectRecordLocked(false))
            lostFromCallbackLocked(context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL);
        if (!active) pumpFromCallbackLocked();
    }

    // A request waiting for received sound (see answerSpeakerLocked) is
    // answered from the loop, as soon as the call under way there returns.
    void playbackQueued() noexcept override {
        if (loop_ == nullptr || !speakerWaits_.load(std::memory_order_acquire)) return;
        LoopLock lock(loop_);
        if (speakerWaits_.load(std::memory_order_relaxed)) pumpFromCallbackLocked();
    }

    // Recording, the capture's cycles render and write the speaker (the
    // engine's echo reference is what each cycle played); otherwise the
    // speaker's requests do, and whatever they asked for while the capture
    // paced them is written at once.
    void setRenderWithCapture(bool together) noexcept override {
        if (loop_ == nullptr) {
            renderWithCapture_ = together;
            return;
        }
        LoopLock lock(loop_);
        if (renderWithCapture_ == together) return;
        renderWithCapture_ = together;
        cyclesLeftInRing_ = 0;
        if (!together) pumpFromCallbackLocked();
    }

    double roundTripLatency() const noexcept override { return roundTrip_.load(); }
    double outputLatency() const noexcept override { return outputLatency_.load(); }
    uint64_t outputUnderruns() const noexcept override {
        return shared_->playbackUnderruns.load(std::memory_order_relaxed);
    }

private:
    enum class Phase { idle, connecting, creatingStreams, ready, lost };

    bool initialized() const noexcept override { return initialized_; }

    static void unrefOperation(pa_operation* op) {
        if (op != nullptr) pa_operation_unref(op);
    }

    void corkLocked(bool cork) {
        for (pa_stream* s : {record_, playback_})
            if (s != nullptr) unrefOperation(pa_stream_cork(s, cork ? 1 : 0, nullptr, nullptr));
    }

    // Corked, the server asks for nothing: the loop sleeps. What the speaker
    // still had queued goes, so that it does not play ahead of the next
    // sound. The capture stream goes altogether: a corked one can hand over
    // sound from before the pause once it is uncorked (the server keeps
    // some history for a source's outputs), and a new one starts with what
    // the source captures from its creation on.
    void pauseLocked() {
        corked_ = true;
        speakerResting_ = false;
        corkLocked(true);
        if (playback_ != nullptr) unrefOperation(pa_stream_flush(playback_, nullptr, nullptr));
        closeCaptureLocked();
        cycleFill_ = 0;
    }

    // The capture stream is made anew (one made corked, to check the source
    // when the stream was opened, is replaced as well); until the server has
    // sent timing for it, its blocks are dated by the stream's own bound
    // (see onRead).
    void resumeLocked() {
        corked_ = false;
        speakerResting_ = false;
        silentCycles_ = 0;
        cycleFill_ = 0;
        closeCaptureLocked();
        corkLocked(false);
        if (inputEnabled() && inputActive_ && !connectRecordLocked(false))
            lostFromCallbackLocked(context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL);
        pumpFromCallbackLocked();
    }

    void requestCaptureTimingLocked() {
        if (record_ != nullptr) unrefOperation(pa_stream_update_timing_info(record_, &onTimingUpdated, this));
    }

    // Fresh timing for both streams: the capture side dates the blocks, the
    // playback side gives the round trip.
    void requestTimingLocked() {
        requestCaptureTimingLocked();
        if (playback_ != nullptr && pa_stream_get_state(playback_) == PA_STREAM_READY) {
            unrefOperation(pa_stream_update_timing_info(playback_, nullptr, nullptr));
            requestSinkLatencyLocked();
        }
    }

    // The sink's own latency as it runs, which other clients may set lower
    // than this stream asked for (the stream's timing tells only what it
    // asked): asked for with the stream's timing, once a second while
    // cycles run.
    void requestSinkLatencyLocked() {
        if (context_ == nullptr || playback_ == nullptr) return;
        const uint32_t sink = pa_stream_get_device_index(playback_);
        if (sink == PA_INVALID_INDEX) return;
        unrefOperation(pa_context_get_sink_info_by_index(context_, sink, &PulseAudioStream::onSinkInfo, this));
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
        if (eol != 0 || info == nullptr) return;
        auto* self = static_cast<PulseAudioStream*>(data);
        if (self->playback_ == nullptr || info->index != pa_stream_get_device_index(self->playback_)) return;
        self->sinkLatencyUsec_ = info->configured_latency;
    }

    static void onTimingUpdated(pa_stream* stream, int success, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        if (stream != self->record_ || self->captureTimingKnown_) return;
        if (success != 0)
            self->captureTimingKnown_ = true;
        else if (pa_stream_get_state(stream) == PA_STREAM_READY)
            // Without it the stream would never be trusted.
            self->requestCaptureTimingLocked();
    }

    // A capture stream moved to another source, or its source suspended or
    // resumed: the timing the server sent last describes the old path, and
    // interpolating from it would date blocks by the old latency (younger
    // than they are, if the new source holds more). Until fresh timing
    // arrives the blocks are dated by the stream's own bound, which can only
    // make them older.
    static void onCapturePathChanged(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        if (stream != self->record_) return;
        self->captureTimingKnown_ = false;
        self->cyclesSinceTiming_ = 0;
        self->cyclesPerTiming_ = 1;
        self->requestCaptureTimingLocked();
    }

    void closeCaptureLocked() {
        closeStreamLocked(record_);
        captureDelivers_ = false;
        captureMadeLive_ = false;
    }

    // Whether the capture stream is as the microphone is wanted: a press or
    // a release that came while the streams were being made found them not
    // ready, and they were made as the call before it asked.
    bool captureAsWantedLocked() const { return captureMadeLive_ == (inputEnabled() && inputActive_); }

    static void closeStreamLocked(pa_stream*& s) {
        if (s == nullptr) return;
        pa_stream_set_moved_callback(s, nullptr, nullptr);
        pa_stream_set_suspended_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_underflow_callback(s, nullptr, nullptr);
        pa_stream_set_latency_update_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
        pa_stream_unref(s);
        s = nullptr;
    }

    void freeLoop() {
        if (loop_ == nullptr) return;
        // libpulse frees what it holds for the loop's first turn
        // (raiseLoopThread) only when that turn runs, and a stopped loop
        // runs no more: a stream that failed at once (its server gone) would
        // leak it. The turn is due at once; it is waited for a moment.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!firstTurnDone_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        if (const pid_t tid = loopThread_.exchange(0); tid != 0) ThreadPriorityRegistry::process().forgetThread(tid);
    }

    static void raiseLoopThread(pa_threaded_mainloop*, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        self->loopThread_.store(currentThreadId());
        try {
            ThreadPriorityRegistry::process().noteCurrentThread(ThreadRole::audioIo);
        } catch (...) {
            // Nothing may unwind through libpulse: the loop runs normally.
        }
        self->firstTurnDone_.store(true, std::memory_order_release);
    }

    void shutDown() {
        if (loop_ == nullptr) return;
        {
            LoopLock lock(loop_);
            running_.store(false, std::memory_order_release);
            closing_ = true;
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            if (retry_ != nullptr) {
                api->time_free(retry_);
                retry_ = nullptr;
            }
            for (pa_defer_event** pending : {&lossPending_, &settlePending_, &pumpPending_})
                if (*pending != nullptr) {
                    api->defer_free(*pending);
                    *pending = nullptr;
                }
            closeLocked();
        }
        freeLoop();
    }

    // ---- connection (loop lock held)

    void openLocked() {
        phase_ = Phase::connecting;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
        if (context_ == nullptr) {
            lastError_ = PA_ERR_INTERNAL;
            lostLocked();
            return;
        }
        pa_context_set_state_callback(context_, &PulseAudioStream::onContextState, this);
        // Never spawn a server: a killed one is the user's (or the test's) to
        // bring back, and a spawned one would not be theirs.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            lastError_ = pa_context_errno(context_);
            lostLocked();
        }
    }

    void closeLocked() {
        cancelWaitDeadlineLocked();
        streamsReady_.store(false, std::memory_order_release);
        speakerResting_ = false;
        silentCycles_ = 0;
        closeCaptureLocked();
        closeStreamLocked(playback_);
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        cycleFill_ = 0;
    }

    // The server or a device went away: everything is closed and, for a
    // stream that was set up, reopened after the back-off.
    void lostLocked() {
        if (closing_) return;
        // One loss, one reopening: a connection refused at once is reported
        // both by pa_context_connect() and by the state callback it ran, and
        // a second timer would open a second context over the first (whose
        // streams would run on, unreachable).
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        if (lossPending_ != nullptr) {
            api->defer_free(lossPending_);
            lossPending_ = nullptr;
        }
        if (retry_ != nullptr) {
            api->time_free(retry_);
            retry_ = nullptr;
        }
        closeLocked();
        phase_ = Phase::lost;
        pa_threaded_mainloop_signal(loop_, 0);
        if (!initialized_) return;  // initialize() reports the failure
        if (!recovering_) {
            recovering_ = true;
            shared_->losses.fetch_add(1, std::memory_order_relaxed);
            logger().error(strf("sound server or device lost (%s); reopening", pa_strerror(lastError_)));
        }
        timeval tv{};
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(retryMs_) * PA_USEC_PER_MSEC);
        retry_ = api->time_new(api, &tv, &PulseAudioStream::onRetry, this);
        retryMs_ = std::min(retryMs_ * 2, kLongestRetryMs);
    }

    // Runs `Then` from the loop once the callback under way has returned
    // (an object of libpulse is not to be freed under its own callback), at
    // most once per pending slot.
    template <pa_defer_event* PulseAudioStream::*Pending, void (PulseAudioStream::*Then)()>
    void afterCallbackLocked() {
        if (closing_ || this->*Pending != nullptr) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        this->*Pending = api->defer_new(
            api,
            [](pa_mainloop_api* a, pa_defer_event* e, void* data) {
                auto* self = static_cast<PulseAudioStream*>(data);
                a->defer_free(e);
                self->*Pending = nullptr;
                (self->*Then)();
            },
            this);
    }

    // A failure met inside a callback of the context or of a stream: the
    // loss (which closes them) runs once the callback has returned.
    void lostFromCallbackLocked(int error) {
        lastError_ = error;
        afterCallbackLocked<&PulseAudioStream::lossPending_, &PulseAudioStream::lostLocked>();
    }

    // Uncorks or pauses the streams as start(), stop() and setPaused() last
    // asked, once the callback under way has returned (it replaces the
    // capture stream).
    void settleFromCallbackLocked() {
        afterCallbackLocked<&PulseAudioStream::settlePending_, &PulseAudioStream::settleLocked>();
    }

    // The server asks for playback once per amount it is missing, and a
    // request that found the stream stopped, corked or paced by its capture
    // was not answered: it is not asked again, and a stream paced by its
    // speaker would wait for it for ever. What the queue lacks is written
    // from the loop once the call under way has returned.
    void pumpFromCallbackLocked() {
        afterCallbackLocked<&PulseAudioStream::pumpPending_, &PulseAudioStream::pumpLocked>();
    }

    void pumpLocked() {
        const bool waited = speakerWaits_.load(std::memory_order_relaxed);
        speakerWaits_.store(false, std::memory_order_relaxed);
        if (phase_ != Phase::ready || corked_ || capturePacesSpeakerLocked() || speakerResting_ ||
            playback_ == nullptr || !running_.load(std::memory_order_relaxed))
            return;
        const size_t writable = pa_stream_writable_size(playback_);
        if (writable == static_cast<size_t>(-1)) return;
        noteSpeakerAskedLocked(writable);
        // A request that waited for sound is answered as it would have been
        // at once; requests left unanswered while the stream was stopped,
        // paused or paced by its capture fill the queue up to its prebuffer.
        answerSpeakerLocked(writable, waited ? Answer::request : Answer::fill);
    }

    void settleLocked() {
        if (phase_ != Phase::ready) return;  // lost again: the reopening makes them as asked
        const bool cycling = running_.load(std::memory_order_relaxed) && !paused_;
        if (corked_ != cycling) {
            // Running as asked; the capture stream is made anew if it is not.
            if (cycling && !captureAsWantedLocked()) resumeLocked();
            return;
        }
        if (cycling)
            resumeLocked();
        else
            pauseLocked();
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        api->time_free(e);
        self->retry_ = nullptr;
        if (!self->closing_) self->openLocked();
    }

    static void onContextState(pa_context* context, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: self->createStreamsLocked(); break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: self->lostFromCallbackLocked(pa_context_errno(context)); break;
        default: break;
        }
    }

    void createStreamsLocked() {
        phase_ = Phase::creatingStreams;
        pa_channel_map map;
        pa_channel_map_init_mono(&map);
        // Should a start, stop or pause come before the streams are ready,
        // they are brought in line then.
        corked_ = !running_.load(std::memory_order_relaxed) || paused_;
        // Runs under the context's state callback.
        const auto fail = [this] { lostFromCallbackLocked(pa_context_errno(context_)); };
        // A paused stream gets its capture stream when it resumes. One whose
        // microphone is not wanted gets a corked one, which sends nothing but
        // shows at once that the source is there.
        if (inputEnabled() && !paused_ && !connectRecordLocked(corked_ || !inputActive_)) return fail();
        if (outputEnabled()) {
            playback_ = pa_stream_new(context_, "Speaker", &sampleSpec(), &map);
            speakerOutstanding_ = 0;
            if (playback_ == nullptr) return fail();
            pa_stream_set_state_callback(playback_, &PulseAudioStream::onStreamState, this);
            pa_stream_set_underflow_callback(playback_, &PulseAudioStream::onUnderflow, this);
            // Without a microphone the speaker's requests pace the cycles.
            pa_stream_set_write_callback(playback_, &PulseAudioStream::onWrite, this);
            pa_stream_set_latency_update_callback(playback_, &PulseAudioStream::onLatencyUpdate, this);
            pa_buffer_attr attr;
            attr.maxlength = static_cast<uint32_t>(-1);
            attr.tlength = options_.playbackTargetFrames * kBytesPerFrame;
            // Playing starts again after an underrun once two cycles are in.
            attr.prebuf = std::min(options_.playbackTargetFrames, 2 * kCycleFrames) * kBytesPerFrame;
            attr.minreq = kCycleFrames * kBytesPerFrame;
            attr.fragsize = static_cast<uint32_t>(-1);
            if (pa_stream_connect_playback(playback_, sinkName_.empty() ? nullptr : sinkName_.c_str(), &attr,
                                           streamFlags(corked_), nullptr, nullptr) < 0)
                return fail();
        }
        if (options_.onStreamsRequested) options_.onStreamsRequested();
    }

    bool connectRecordLocked(bool corked) {
        pa_channel_map map;
        pa_channel_map_init_mono(&map);
        captureTimingKnown_ = false;
        captureDelivers_ = false;
        cyclesSinceTiming_ = 0;
        cyclesPerTiming_ = 1;
        recordAskedAt_ = std::chrono::steady_clock::now();
        recordFramesRead_ = 0;
        record_ = pa_stream_new(context_, "Microphone", &sampleSpec(), &map);
        if (record_ == nullptr) return false;
        pa_stream_set_state_callback(record_, &PulseAudioStream::onStreamState, this);
        pa_stream_set_read_callback(record_, &PulseAudioStream::onRead, this);
        pa_stream_set_latency_update_callback(record_, &PulseAudioStream::onLatencyUpdate, this);
        pa_stream_set_moved_callback(record_, &PulseAudioStream::onCapturePathChanged, this);
        pa_stream_set_suspended_callback(record_, &PulseAudioStream::onCapturePathChanged, this);
        pa_buffer_attr attr;
        // A delivery that leaves a cycle short waits in libpulse's queue for
        // the rest, and the queue holds at most this much: below two cycles a
        // cycle might never be complete, and nothing would be recorded.
        attr.maxlength = std::max(options_.captureMaxFrames, 2 * kCycleFrames) * kBytesPerFrame;
        attr.fragsize = options_.fragmentFrames * kBytesPerFrame;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        captureMadeLive_ = !corked;
        return pa_stream_connect_record(record_, sourceName_.empty() ? nullptr : sourceName_.c_str(), &attr,
                                        streamFlags(corked)) >= 0;
    }

    static void onStreamState(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (stream == self->record_)
                self->requestCaptureTimingLocked();
            else
                unrefOperation(pa_stream_update_timing_info(stream, nullptr, nullptr));
            self->streamReadyLocked();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            self->lostFromCallbackLocked(pa_context_errno(pa_stream_get_context(stream)));
            break;
        default: break;
        }
    }

    void streamReadyLocked() {
        for (pa_stream* s : {record_, playback_})
            if (s != nullptr && pa_stream_get_state(s) != PA_STREAM_READY) return;
        if (phase_ != Phase::creatingStreams) return;
        phase_ = Phase::ready;
        streamsReady_.store(true, std::memory_order_release);
        sinkLatencyUsec_ = 0;
        requestSinkLatencyLocked();
        retryMs_ = kFirstRetryMs;
        pa_threaded_mainloop_signal(loop_, 0);
        // A start, stop or pause that came while the streams were being made
        // found them not ready and left them as they were made.
        const bool cycling = running_.load(std::memory_order_relaxed) && !paused_;
        if (corked_ == cycling || (cycling && !captureAsWantedLocked())) settleFromCallbackLocked();
        if (!recovering_) return;
        recovering_ = false;
        shared_->recoveries.fetch_add(1, std::memory_order_relaxed);
        AudioSessionRoute route;
        if (record_ != nullptr)
            if (const char* name = pa_stream_get_device_name(record_)) route.inputs.push_back({"PulseAudioSource", name});
        if (playback_ != nullptr)
            if (const char* name = pa_stream_get_device_name(playback_))
                route.outputs.push_back({"PulseAudioSink", name});
        logger().notice("sound server streams reopened");
        // Observers hear it on their own queues.
        if (const auto& session = options_.session)
            session->changeRoute(std::move(route), audio_session_route_change::newDeviceAvailable);
    }

    static void onLatencyUpdate(pa_stream*, void* data) {
        static_cast<PulseAudioStream*>(data)->shared_->timingUpdates.fetch_add(1, std::memory_order_relaxed);
    }

    static void onUnderflow(pa_stream*, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        if (!self->running_.load(std::memory_order_relaxed)) return;
        self->shared_->playbackUnderruns.fetch_add(1, std::memory_order_relaxed);
    }

    // ---- cycles (loop thread, lock held)

    // Cuts what the server captured into cycles. The stream's latency is the
    // age of the oldest sample not yet read; the samples after it are younger
    // by their distance from it. Until the server has sent timing for a new
    // stream (after a resume or a reopening) its latency is not to be
    // trusted, but the stream itself bounds the age: it holds nothing
    // captured before it was asked for, and its samples were captured no
    // faster than they play, so the oldest unread one is at most the time
    // since the request less the time the samples read so far span. With
    // neither (a latency libpulse cannot tell) a block's age is unknown:
    // what is merely queued here says nothing of how long the server held
    // it.
    // Each call into libpulse costs a system call (its fork check): what it
    // hands over is read by the size given here, not peeked for until none
    // is left. A delivery that leaves the cycle short is not read at all:
    // libpulse keeps it and tells the whole queue with the next one, so a
    // cycle's pieces (a server may send its 10 ms in three) are read and
    // handed back to the server together when the cycle runs, at one wake
    // of the loop instead of one each (every hand-back is a message to the
    // server and a write to the loop's own wake-up pipe).
    static void onRead(pa_stream* stream, size_t readable, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        self->shared_->captureDeliveries.fetch_add(1, std::memory_order_relaxed);
        const bool running = self->running_.load(std::memory_order_relaxed);
        if (running) self->captureDelivers_ = true;
        // Most deliveries are part of a cycle: they are read, and the age
        // asked for, only when one completes.
        if (running && self->cycleFill_ + readable / kBytesPerFrame < kCycleFrames) return;
        double oldestAge = kInputAgeUnknown;
        if (running && self->captureTimingKnown_) {
            pa_usec_t latency = 0;
            int negative = 0;
            if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
                const double queued = static_cast<double>(readable / kBytesPerFrame) / kRate;
                oldestAge = std::max(negative != 0 ? 0.0 : static_cast<double>(latency) / 1e6, queued);
            }
        } else if (running) {
            const double sinceAsked =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - self->recordAskedAt_).count();
            oldestAge = std::max(0.0, sinceAsked - static_cast<double>(self->recordFramesRead_) / kRate);
        }
        uint64_t read = 0;  // frames read in this call
        for (size_t left = readable; left > 0;) {
            const void* bytes = nullptr;
            size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
            left -= std::min(size, left);
            if (running) {
                const auto* samples = static_cast<const float*>(bytes);  // null: a hole, silence
                size_t frames = size / kBytesPerFrame;
                size_t at = 0;
                while (at < frames) {
                    const size_t n = std::min<size_t>(frames - at, kCycleFrames - self->cycleFill_);
                    if (samples != nullptr)
                        std::copy_n(samples + at, n, self->input_.data() + self->cycleFill_);
                    else
                        std::fill_n(self->input_.data() + self->cycleFill_, n, 0.0f);
                    self->cycleFill_ += static_cast<uint32_t>(n);
                    at += n;
                    read += n;
                    self->recordFramesRead_ += n;
                    if (self->cycleFill_ == kCycleFrames) {
                        self->cycleFill_ = 0;
                        const double age = oldestAge - static_cast<double>(read - 1) / kRate;
                        self->runCycle(std::isnan(age) ? age : std::max(age, 0.0), true);
                    }
                }
            }
            if (!running) self->recordFramesRead_ += size / kBytesPerFrame;
            pa_stream_drop(stream);
        }
    }

    static void onWrite(pa_stream*, size_t bytes, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        self->shared_->playbackRequests.fetch_add(1, std::memory_order_relaxed);
        // While a capture stream delivers for a recording, its cycles write
        // the speaker. Otherwise (before its first delivery, without one, or
        // a microphone standing by) the speaker's requests pace cycles
        // without a microphone block. A paused stream's flush asks as well:
        // it is answered on resuming; a resting one's is not answered at all.
        if (self->capturePacesSpeakerLocked() || self->speakerResting_ || self->corked_ ||
            !self->running_.load(std::memory_order_relaxed))
            return;
        self->noteSpeakerAskedLocked(bytes);
        self->noteHeldAtRequestLocked(bytes);
        self->answerSpeakerLocked(bytes, Answer::request);
    }

    enum class Answer {
        request,   // what a request asks for, less what stays asked for (speakerKeepFramesLocked)
        fill,      // whole cycles for all of it: after a stop or a pause the
                   // server plays only once its prebuffer is in
        deadline   // a waiting request's latest answer: short if it must
    };

    // Renders what the speaker lacks (`missing` bytes) in blocks of a cycle
    // at most. A block the received stream cannot fill yet (its next packet
    // is a little late) waits while the server still holds enough to play
    // on: rendered now it would run the stream dry, a concealed glitch, and
    // the ring would wait for its whole prebuffer again, a delay kept for the
    // rest of the stream. It is rendered once the packet is queued
    // (playbackQueued), or at the latest when what the server holds is down
    // to kWaitGuard (waitForSoundLocked). The server's next request, the
    // latest answer before, comes once its queue is all but empty: the
    // sink's next read left the answer that read's time alone, 5 ms, or
    // 2.5 where another client runs the sink low, and the server ran dry
    // now and then on a quiet desktop (a 5 ms hole with its clicks).
    void answerSpeakerLocked(size_t missing, Answer how) {
        speakerWaits_.store(false, std::memory_order_relaxed);
        cancelWaitDeadlineLocked();
        const size_t frames = missing / kBytesPerFrame;
        size_t toWrite = frames;
        if (how == Answer::fill) {
            toWrite = (frames + kCycleFrames - 1) / kCycleFrames * kCycleFrames;
        } else {
            // What a sink of small blocks asks for varies by a few frames
            // from request to request: answered to the frame, each request
            // would be a cycle and a sliver. Answered in quarter cycles, a
            // part of a cycle is written only when the leftover moves by one.
            const size_t keep = speakerKeepFramesLocked(frames);
            const size_t wanted = frames > keep ? frames - keep : 0;
            toWrite = std::min(frames, (wanted + kQuarterCycleFrames / 2) / kQuarterCycleFrames * kQuarterCycleFrames);
        }
        while (toWrite > 0) {
            const auto block = static_cast<uint32_t>(std::min<size_t>(toWrite, kCycleFrames));
            if (renderWouldRunShortLocked(block)) {
                if (how != Answer::deadline && waitForSoundLocked(frames)) {
                    shared_->playbackWaits.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
                shared_->playbackShortRenders.fetch_add(1, std::memory_order_relaxed);
            }
            runCycle(0, false, block);
            toWrite -= block;
        }
        speakerOutstanding_ = pa_stream_writable_size(playback_);
    }

    // Whether a block the received stream cannot fill yet may wait for its
    // sound: while what the server holds (its queue: the target less all
    // that is asked for, `asked` frames; and the sink's latency) lasts
    // beyond kWaitGuard, a timer of the loop is armed for then and the
    // request waits. Requests that come late (a server held up) ask for
    // that much more, which leaves that much less to wait.
    bool waitForSoundLocked(size_t asked) {
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(playback_);
        if (context_ == nullptr || attr == nullptr) return false;
        const size_t target = attr->tlength / kBytesPerFrame;
        const auto queued = std::chrono::microseconds(
            static_cast<int64_t>(static_cast<double>(target > asked ? target - asked : 0) * 1e6 / kRate));
        const auto held = queued + std::chrono::microseconds(static_cast<int64_t>(sinkLatencyUsecLocked()));
        if (held <= kWaitGuard) return false;
        const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>((held - kWaitGuard).count());
        if (waitDeadline_ != nullptr)
            pa_context_rttime_restart(context_, waitDeadline_, at);
        else
            waitDeadline_ = pa_context_rttime_new(context_, at, &PulseAudioStream::onWaitDeadline, this);
        if (waitDeadline_ == nullptr) return false;
        speakerWaits_.store(true, std::memory_order_release);
        return true;
    }

    static void onWaitDeadline(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<PulseAudioStream*>(data);
        api->time_free(e);
        self->waitDeadline_ = nullptr;
        if (!self->speakerWaits_.load(std::memory_order_relaxed) || self->phase_ != Phase::ready ||
            self->playback_ == nullptr || self->corked_ || self->speakerResting_ || self->capturePacesSpeakerLocked() ||
            !self->running_.load(std::memory_order_relaxed))
            return;
        const size_t writable = pa_stream_writable_size(self->playback_);
        if (writable == static_cast<size_t>(-1)) return;
        self->shared_->playbackWaitDeadlines.fetch_add(1, std::memory_order_relaxed);
        self->noteSpeakerAskedLocked(writable);
        self->answerSpeakerLocked(writable, Answer::deadline);
    }

    void cancelWaitDeadlineLocked() {
        if (waitDeadline_ == nullptr) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        api->time_free(waitDeadline_);
        waitDeadline_ = nullptr;
    }

    // The sink's latency as it runs: as the server last told it, else what
    // the stream's timing says it asked for.
    pa_usec_t sinkLatencyUsecLocked() const {
        if (sinkLatencyUsec_ != 0) return sinkLatencyUsec_;
        const pa_timing_info* timing = playback_ != nullptr ? pa_stream_get_timing_info(playback_) : nullptr;
        return timing != nullptr ? timing->configured_sink_usec : 0;
    }

    // What a request leaves asked for and unwritten. The server asks once
    // its queue of the stream is down to the target less a request less
    // what is still asked for, whatever the sink holds beyond it; answered
    // in whole cycles, that leftover is the target's part of a cycle, and
    // what the server holds when it asks (the time an answer has before it
    // runs dry) is that queue and the sink's latency: 10 ms and the 5 the
    // stream asked of the sink. Another client may run the sink lower (an
    // idle voice client at 10 ms puts it at 2.5), which took that much off
    // the answer's time; that much less is left asked for then, so the
    // queue holds what the sink no longer does and the delay heard stays as
    // it was. Never more than whole cycles leave: a sink's latency above
    // what the stream asked is no margin (its reads are that much larger).
    size_t speakerKeepFramesLocked(size_t asked) const {
        const size_t wholeCycles = asked % kCycleFrames;
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(playback_);
        const pa_timing_info* timing = pa_stream_get_timing_info(playback_);
        if (attr == nullptr || timing == nullptr || sinkLatencyUsec_ == 0 ||
            sinkLatencyUsec_ >= timing->configured_sink_usec)
            return wholeCycles;
        const auto shortfall = static_cast<size_t>(
            static_cast<double>(timing->configured_sink_usec - sinkLatencyUsec_) * kRate / 1e6);
        const size_t leftover = (attr->tlength / kBytesPerFrame) % kCycleFrames;
        return leftover > shortfall ? leftover - shortfall : 0;
    }

    bool renderWouldRunShortLocked(uint32_t frames) const {
        if (renderCallback_.ready == nullptr) return false;
        const int32_t ready = renderCallback_.ready(renderCallback_.context);
        return ready >= 0 && ready < static_cast<int32_t>(frames);
    }

    // What the server holds when it asks, by its own account: it asks for
    // what its queue lacks of the target beyond what is still asked for, so
    // the queue is the target less all that is asked for now; the sink holds
    // its configured latency beyond that.
    void noteHeldAtRequestLocked(size_t asked) {
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(playback_);
        if (attr == nullptr) return;
        const size_t queued = attr->tlength > asked ? attr->tlength - asked : 0;
        const pa_usec_t sink = sinkLatencyUsecLocked();
        const auto held = static_cast<pa_usec_t>(static_cast<double>(queued / kBytesPerFrame) * 1e6 / kRate) + sink;
        auto& buckets = shared_->playbackHeldAtRequest;
        buckets[std::min<size_t>(held / PulseAudioDevice::kHeldBucketUsec, buckets.size() - 1)].fetch_add(
            1, std::memory_order_relaxed);
    }

    // libpulse tells each request as all that is asked for and not yet
    // written: what was left over last time (less than a cycle) is not
    // asked anew.
    void noteSpeakerAskedLocked(size_t bytes) {
        const size_t left = speakerOutstanding_ == static_cast<size_t>(-1) ? 0 : speakerOutstanding_;
        const size_t asked = bytes > left ? bytes - left : 0;
        shared_->playbackFramesRequested.fetch_add(asked / kBytesPerFrame, std::memory_order_relaxed);
    }

    void runCycle(double lastSampleAge, bool withInput, uint32_t speakerFrames = kCycleFrames) {
        shared_->cycles.fetch_add(1, std::memory_order_relaxed);
        if (++cyclesSinceTiming_ >= cyclesPerTiming_) {
            cyclesSinceTiming_ = 0;
            cyclesPerTiming_ = std::min(2 * cyclesPerTiming_, kCyclesPerTimingRequest);
            requestTimingLocked();
        }
        cycleAge_ = lastSampleAge;
        cycleFrames_ = kCycleFrames;
        if (withInput && inputCallback_.proc != nullptr) inputCallback_.proc(inputCallback_.context, *this, kCycleFrames);
        if (withInput && !capturePacesSpeakerLocked()) {
            // The speaker's requests render; a resting speaker has none, and
            // the capture's cycle looks for sound that wakes it.
            if (speakerResting_ && playback_ != nullptr) {
                renderCycleLocked();
                writeCycle(lastSampleAge, true);
            }
        } else if (withInput && playbackFullLocked()) {
            // The queue is at its target: a burst of captured backlog (the
            // loop or the server was held up). The cycle renders nothing,
            // so the received sound it would have taken waits in the ring
            // for the next cycle instead of being rendered and dropped: a
            // listener hears it a little later rather than never. (The echo
            // reference of a cycle without a render callback is silence.)
            shared_->droppedPlaybackCycles.fetch_add(1, std::memory_order_relaxed);
            cyclesLeftInRing_ = std::min(cyclesLeftInRing_ + 1, kMostCyclesLeftInRing);
        } else if (playback_ != nullptr) {
            blockFrames_ = withInput ? kCycleFrames : speakerFrames;
            renderCycleLocked();
            writeCycle(lastSampleAge, withInput);
            blockFrames_ = kCycleFrames;
            if (withInput) topUpSpeakerLocked();
        }
        cycleFrames_ = 0;
    }

    // Whether the capture's cycles render and write the speaker: they
    // deliver, and the engine wants each render in its capture's cycle.
    bool capturePacesSpeakerLocked() const { return captureDelivers_ && renderWithCapture_; }

    // Whether a speaker paced by the capture has no room for a cycle now.
    bool playbackFullLocked() const {
        if (phase_ != Phase::ready || playback_ == nullptr || speakerResting_) return false;
        return pa_stream_writable_size(playback_) == 0;
    }

    // A speaker uncorked after resting, or before the capture stream that
    // paced it goes.
    void wakeSpeakerLocked() {
        silentCycles_ = 0;
        if (!speakerResting_) return;
        speakerResting_ = false;
        if (playback_ != nullptr && !corked_) unrefOperation(pa_stream_cork(playback_, 0, nullptr, nullptr));
    }

    // One cycle of the render callback's sound into output_ (silence
    // without a callback).
    void renderCycleLocked() {
        std::fill(output_.begin(), output_.end(), 0.0f);
        if (renderCallback_.proc == nullptr) return;
        AudioBuffer buffer{output_.data(), blockFrames_ * kBytesPerFrame};
        renderCallback_.proc(renderCallback_.context, blockFrames_, buffer);
    }

    bool outputSilentLocked() const {
        return std::all_of(output_.begin(), output_.begin() + blockFrames_, [](float v) { return v == 0.0f; });
    }

    // Sound that wakes a resting speaker, whose queue was emptied. Written
    // alone it would start from the server's prebuffer with nothing behind
    // it, and the requests that follow would take the stream's first cycles
    // from the ring at once, which holds only its jitter's worth then. The
    // queue the server grants is filled with silence first: silence before
    // the sound, where the listener hears silence anyway. Never after the
    // server ran dry inside the sound: silence put there is a hole of its
    // own (10 ms steps to zero inside words), where the server, given the
    // sound that was late, plays it over the silence it has rendered.
    void padSpeakerLocked() {
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(playback_);
        if (attr == nullptr || attr->tlength < kCycleBytes) return;
        // Room left for the cycle about to be written.
        const size_t cycles = attr->tlength / kCycleBytes - 1;
        static const std::array<float, kCycleFrames> silence{};
        for (size_t i = 0; i < cycles; ++i) {
            if (pa_stream_write(playback_, silence.data(), kCycleBytes, nullptr, 0, PA_SEEK_RELATIVE) != 0) return;
            shared_->playbackFramesPadded.fetch_add(kCycleFrames, std::memory_order_relaxed);
        }
    }

    // After a sound cycle paced by the microphone. Two capture cycles that
    // came between the sink's blocks find the queue full the second time,
    // and that cycle's sound stays in the ring (see runCycle); the sink then
    // takes two blocks between captures and the queue is a cycle short for
    // the rest of the turn. A queue with room for a whole cycle gets the
    // sound so left behind, one cycle at a time. Only that: a cycle taken
    // early from a ring that holds just its jitter's worth runs it dry
    // (a concealed hole, and the ring then waits for its whole prebuffer
    // again, a delay kept for the rest of the turn). Never silence: that
    // would be a hole inside the sound.
    void topUpSpeakerLocked() {
        if (cyclesLeftInRing_ == 0) return;
        if (phase_ != Phase::ready || corked_ || speakerResting_ || silentCycles_ > 0 || playback_ == nullptr ||
            renderCallback_.proc == nullptr) {
            cyclesLeftInRing_ = 0;
            return;
        }
        const size_t writable = pa_stream_writable_size(playback_);
        if (writable == static_cast<size_t>(-1) || writable < kCycleBytes) return;
        renderCycleLocked();
        if (outputSilentLocked()) return;
        --cyclesLeftInRing_;
        if (pa_stream_write(playback_, output_.data(), kCycleBytes, nullptr, 0, PA_SEEK_RELATIVE) == 0) {
            shared_->playbackFramesWritten.fetch_add(kCycleFrames, std::memory_order_relaxed);
            shared_->playbackTopUps.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // While the microphone paces the cycles, a speaker that was given
    // nothing but silence for a while rests: corked and emptied (it held
    // only silence), so the server stops asking for more and the loop wakes
    // for the capture alone. The first cycle with sound uncorks it; played
    // from an empty queue, that sound is heard no later than it would have
    // been behind the silence.
    bool speakerWantedLocked() {
        if (!outputSilentLocked()) {
            if (speakerResting_) padSpeakerLocked();
            wakeSpeakerLocked();
            return true;
        }
        if (speakerResting_) return false;
        if (++silentCycles_ < kSilentCyclesBeforeRest) return true;
        // Enough silence written: nothing more is. Counted cycles come in a
        // burst after a stall, and the server may grant a longer queue than
        // asked, so sound written before the silence can still be queued:
        // the speaker rests once the server has played what it had, and the
        // flush then drops silence alone.
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(playback_);
        const size_t writable = pa_stream_writable_size(playback_);
        if (attr == nullptr || writable == static_cast<size_t>(-1) ||
            writable + kCycleFrames * kBytesPerFrame < attr->tlength)
            return false;
        speakerResting_ = true;
        unrefOperation(pa_stream_cork(playback_, 1, nullptr, nullptr));
        unrefOperation(pa_stream_flush(playback_, nullptr, nullptr));
        return false;
    }

    void writeCycle(double lastSampleAge, bool withInput) {
        // Ready streams only (a capture stream may be ready first); one that
        // failed since answers -1 here.
        if (phase_ != Phase::ready) return;
        // While a capture delivers, a speaker given only silence rests (its
        // cycles can wake it), whichever side paces it.
        if ((withInput || captureDelivers_) && !speakerWantedLocked()) return;
        const size_t writable = pa_stream_writable_size(playback_);
        if (writable == static_cast<size_t>(-1)) return;
        if (withInput && writable == 0) {
            // Not reached: a full queue skips the render (see runCycle).
            shared_->droppedPlaybackCycles.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        pa_usec_t latency = 0;
        int negative = 0;
        if (++cyclesSinceRoundTrip_ >= kCyclesPerRoundTrip &&
            pa_stream_get_latency(playback_, &latency, &negative) == 0 && negative == 0) {
            cyclesSinceRoundTrip_ = 0;
            outputLatency_.store(static_cast<float>(static_cast<double>(latency) / 1e6));
            if (withInput && !std::isnan(lastSampleAge)) {
                const double firstSampleAge = lastSampleAge + static_cast<double>(kCycleFrames - 1) / kRate;
                roundTrip_.store(static_cast<float>(firstSampleAge + static_cast<double>(latency) / 1e6));
            }
        }
        if (pa_stream_write(playback_, output_.data(), blockFrames_ * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) ==
            0)
            shared_->playbackFramesWritten.fetch_add(blockFrames_, std::memory_order_relaxed);
    }

    AudioStatus renderInput(uint32_t frameCount, AudioBuffer& buffer) noexcept override {
        if (frameCount > cycleFrames_ || (buffer.data == nullptr && buffer.byteSize != 0))
            return audio_status::invalidParameter;
        const uint32_t n = std::min(frameCount, buffer.byteSize / kBytesPerFrame);
        std::copy_n(input_.data(), n, buffer.data);
        buffer.byteSize = n * kBytesPerFrame;
        return audio_status::ok;
    }

    double inputAge() const noexcept override { return cycleAge_; }

    const PulseAudioDevice::Options options_;
    const std::shared_ptr<PulseAudioDevice::Shared> shared_;
    const std::string sourceName_;
    const std::string sinkName_;
    bool initialized_ = false;
    AtomicFloat roundTrip_;  // s
    AtomicFloat outputLatency_;  // s, what the playback stream holds ahead of a written block
    // Both streams are connected (phase_ is ready); read anywhere.
    std::atomic<bool> streamsReady_{false};

    pa_threaded_mainloop* loop_ = nullptr;
    // The loop thread's id once it has noted itself (see raiseLoopThread).
    std::atomic<pid_t> loopThread_{0};
    // The loop's first turn (raiseLoopThread) has run.
    std::atomic<bool> firstTurnDone_{false};
    // Guarded by the loop's lock.
    pa_context* context_ = nullptr;
    pa_stream* record_ = nullptr;
    pa_stream* playback_ = nullptr;
    pa_time_event* retry_ = nullptr;
    // When a request waiting for a late packet is answered at the latest
    // (see waitForSoundLocked).
    pa_time_event* waitDeadline_ = nullptr;
    // The playback sink's configured latency as the server last told it
    // (0: not yet; see requestSinkLatencyLocked).
    pa_usec_t sinkLatencyUsec_ = 0;
    pa_defer_event* lossPending_ = nullptr;
    pa_defer_event* settlePending_ = nullptr;
    pa_defer_event* pumpPending_ = nullptr;
    Phase phase_ = Phase::idle;
    int lastError_ = PA_OK;
    int retryMs_ = kFirstRetryMs;
    bool recovering_ = false;
    bool closing_ = false;
    bool paused_ = false;
    // The streams are corked (made so, or paused since): no cycle runs.
    bool corked_ = false;
    // The server has sent timing for the current capture stream:
    // pa_stream_get_latency() describes what is read now.
    bool captureTimingKnown_ = false;
    // The microphone is wanted (setInputActive), and the current capture
    // stream has handed something over since it was made: its cycles, not
    // the speaker's requests, pace the stream.
    bool inputActive_ = true;
    bool captureDelivers_ = false;
    // The capture stream was made uncorked, for a microphone that is wanted.
    bool captureMadeLive_ = false;
    // The speaker rests (corked while the microphone paces the cycles and
    // only silence is played), and the silent cycles in a row before it.
    bool speakerResting_ = false;
    uint32_t silentCycles_ = 0;
    // A speaker's request waits for the received stream's next packet (see
    // answerSpeakerLocked). Written under the loop's lock; read anywhere.
    std::atomic<bool> speakerWaits_{false};
    // Each render follows the capture's input callback (see
    // setRenderWithCapture).
    bool renderWithCapture_ = true;
    // Capture cycles that found the queue full and left their sound in the
    // ring, not yet made up for (see topUpSpeakerLocked).
    uint32_t cyclesLeftInRing_ = 0;
    // When the current capture stream was asked for, and the frames it has
    // handed over since.
    std::chrono::steady_clock::time_point recordAskedAt_;
    uint64_t recordFramesRead_ = 0;
    // The cycle being filled and run (loop thread).
    std::vector<float> input_;
    std::vector<float> output_;
    uint32_t cycleFill_ = 0;
    uint32_t cycleFrames_ = 0;
    // Frames of the speaker's block being rendered: a cycle, or less where a
    // request is answered to the frame (see answerSpeakerLocked).
    uint32_t blockFrames_ = kCycleFrames;
    // What the playback stream had asked for and not been given when the
    // speaker's requests were last answered (bytes; -1: not known).
    size_t speakerOutstanding_ = 0;
    // Cycles run since the last timing request and the last round trip.
    uint32_t cyclesSinceTiming_ = 0;
    uint32_t cyclesPerTiming_ = 1;
    uint32_t cyclesSinceRoundTrip_ = kCyclesPerRoundTrip;
    double cycleAge_ = 0;
};

}  // namespace

PulseAudioDevice::PulseAudioDevice() : PulseAudioDevice(Options{}) {}

PulseAudioDevice::PulseAudioDevice(Options options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

PulseAudioDevice::~PulseAudioDevice() = default;

std::string PulseAudioDevice::name() const { return "PulseAudio"; }

bool PulseAudioDevice::isAvailable() {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (loop == nullptr) return false;
    if (pa_threaded_mainloop_start(loop) < 0) {
        pa_threaded_mainloop_free(loop);
        return false;
    }
    struct Probe {
        pa_threaded_mainloop* loop;
        pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
        static void onState(pa_context* c, void* data) {
            auto* self = static_cast<Probe*>(data);
            self->state = pa_context_get_state(c);
            pa_threaded_mainloop_signal(self->loop, 0);
        }
    } probe{loop};
    bool answered = false;
    {
        LoopLock lock(loop);
        pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), kClientName);
        if (context != nullptr) {
            pa_context_set_state_callback(context, &Probe::onState, &probe);
            if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
                Deadline deadline(loop, options_.connectTimeout);
                while (!deadline.passed && probe.state != PA_CONTEXT_READY && probe.state != PA_CONTEXT_FAILED &&
                       probe.state != PA_CONTEXT_TERMINATED)
                    pa_threaded_mainloop_wait(loop);
                answered = probe.state == PA_CONTEXT_READY;
            }
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    return answered;
}

AudioStreamCreation PulseAudioDevice::createStream() {
    return {std::make_unique<PulseAudioStream>(options_, shared_), audio_status::ok};
}

int PulseAudioDevice::openStreamCount() const noexcept { return shared_->openStreams.load(); }

PulseAudioDevice::Counters PulseAudioDevice::counters() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    Counters out{shared_->playbackUnderruns.load(relaxed), shared_->droppedPlaybackCycles.load(relaxed),
            shared_->losses.load(relaxed),            shared_->recoveries.load(relaxed),
            shared_->cycles.load(relaxed),            shared_->pauses.load(relaxed),
            shared_->captureDeliveries.load(relaxed), shared_->playbackRequests.load(relaxed),
            shared_->timingUpdates.load(relaxed),     shared_->playbackFramesWritten.load(relaxed),
            shared_->playbackFramesRequested.load(relaxed), shared_->playbackFramesPadded.load(relaxed),
            shared_->playbackTopUps.load(relaxed),    shared_->playbackWaits.load(relaxed),
            shared_->playbackShortRenders.load(relaxed), shared_->playbackWaitDeadlines.load(relaxed)};
    for (size_t i = 0; i < out.playbackHeldAtRequest.size(); ++i)
        out.playbackHeldAtRequest[i] = shared_->playbackHeldAtRequest[i].load(relaxed);
    return out;
}

std::string PulseAudioDevice::describeStatus(AudioStatus status) {
    if (status <= kStatusBase && status > kStatusBase - 1000) return pa_strerror(static_cast<int>(kStatusBase - status));
    if (auto text = describeDeviceLayerStatus(status)) return *text;
    return strf("status %d", status);
}

}  // namespace ptt
