/*
 * Runs a repeating timer whose ticks queue short stretches of silence into a playback engine
 * unless voice is keeping the output busy. The voice and interruption calls only record state
 * under stateLock_; tick() copies that state on the timer queue and decides from the copy.
 * Starting and stopping go through a separate mutex, so waiting for a tick to finish cannot block
 * on the lock that the tick itself needs. Engine calls and logging happen with stateLock_
 * released.
 */
#include "PTTInfra/Audio/BackgroundKeepAlive.h"

#include "PTTInfra/Runtime/DateTime.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

namespace {
const Logger& log() {
    // Allocated once and never deleted, so a keep-alive destroyed during program exit can still
    // log from its destructor.
    static const Logger& logger = *new Logger("com.morvane.veltrano.native", "KeepAlive");
    return logger;
}
}  // namespace

BackgroundKeepAlive::BackgroundKeepAlive(Runtime& runtime)
    : runtime_(runtime), timerQueue_(runtime.makeSerialQueue("com.veltrano.keepalive", QoS::userInitiated)) {}

BackgroundKeepAlive::~BackgroundKeepAlive() { stop(); }

void BackgroundKeepAlive::start(std::weak_ptr<AudioPlaybackSink> audioEngine) {
    std::lock_guard lifecycle(lifecycleMutex_);
    // Relaxed is enough here because both writers of the flag hold lifecycleMutex_; the release
    // stores serve isRunning(), which reads without it.
    if (isRunning_.load(std::memory_order_relaxed)) return;
    isRunning_.store(true, std::memory_order_release);
    stateLock_.withLock([&] {
        silenceCount_ = 0;
        audioEngineConfirmedWorking_ = true;
    });
    // Each timer carries the engine it was started with; stop() cancels the
    // timer before returning, so a tick never outlives the keep-alive.
    timer_ = timerQueue_->scheduleRepeating(
        Duration::zero(), fromSeconds(silenceInterval), 100ms,
        [this, engine = std::move(audioEngine)] { tick(engine); });
    log().info(strf("🟢 KeepAlive started (interval=%fs, duration=%ldms)", silenceInterval,
                    static_cast<long>(silenceDurationMs)));
}

void BackgroundKeepAlive::stop() {
    std::shared_ptr<ScheduledWork> timer;
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        timer = std::move(timer_);
        // Waits for a tick under way; the tick never takes lifecycleMutex_.
        if (timer) timer->cancel();
        isRunning_.store(false, std::memory_order_release);
    }
    // Cleared only after the cancel, when no tick can be reading it any more.
    stateLock_.withLock([&] { voiceActiveStartTime_.reset(); });
    log().info("🔴 KeepAlive stopped");
}

bool BackgroundKeepAlive::isVoiceActive() const {
    return stateLock_.withLock([&] { return isVoiceActive_; });
}

void BackgroundKeepAlive::setVoiceActive(bool active) {
    const auto now = runtime_.clock().now();
    const bool changed = stateLock_.withLock([&] {
        // A repeated true must not move the start time, or the elapsed time in tick() would begin
        // again with each call.
        if (isVoiceActive_ == active) return false;
        isVoiceActive_ = active;
        if (active) {
            voiceActiveStartTime_ = now;
        } else {
            voiceActiveStartTime_.reset();
        }
        return true;
    });
    if (!changed) return;
    // Every turn starts and ends it: a debug line.
    log().debug(active ? "🎙 Voice active started" : "🎙 Voice active ended");
}

void BackgroundKeepAlive::notifyAudioRestarted() {
    stateLock_.withLock([&] {
        audioEngineConfirmedWorking_ = true;
        voiceActiveStartTime_.reset();
    });
    log().info("🔔 Audio engine restarted notification received");
}

void BackgroundKeepAlive::notifyAudioInterrupted() {
    stateLock_.withLock([&] { audioEngineConfirmedWorking_ = false; });
    log().info("🔔 Audio interrupted notification received, safety mechanism enabled");
}

void BackgroundKeepAlive::tick(const std::weak_ptr<AudioPlaybackSink>& audioEngine) {
    bool voiceActive = false;
    std::optional<TimePoint> voiceStart;
    bool confirmedWorking = true;
    stateLock_.withLock([&] {
        voiceActive = isVoiceActive_;
        voiceStart = voiceActiveStartTime_;
        confirmedWorking = audioEngineConfirmedWorking_;
    });

    bool safety = false;
    if (voiceActive && voiceStart) {
        // Counted from the start of voice, not from the interruption: if voice has run 10 s when
        // the interruption is announced, the next tick already forces silence. At exactly 3.0 s it
        // still holds off, since the comparison is strict.
        const double elapsed = toSeconds(runtime_.clock().now() - *voiceStart);
        if (!confirmedWorking && elapsed > voiceActiveSafetyLimit) {
            log().error(strf("⚠️ Voice active timeout (%lds), forcing silence playback for safety",
                             static_cast<long>(elapsed)));
            safety = true;
        }
    }
    if (voiceActive && !safety) return;

    // The locked pointer keeps the engine alive for the whole call, even if its owner lets go
    // meanwhile.
    if (auto engine = audioEngine.lock()) {
        engine->playSilenceDirectly(silenceDurationMs);
        // Counts only ticks that reached an engine, so the debug line comes at 10, 20, 30 and so
        // on.
        const int64_t count = stateLock_.withLock([&] { return ++silenceCount_; });
        if (count % 10 == 0 && Logger::debugEnabled()) {
            log().debug(
                strf("🔇 KeepAlive running (%ld cycles)%s", static_cast<long>(count), safety ? " (SAFETY MODE)" : ""));
        }
    } else {
        log().error(strf("⚠️ No audio engine at %s",
                         ReferenceDate::clockText(runtime_.clock().wallSecondsSinceReferenceDate()).c_str()));
    }
}

}  // namespace ptt
