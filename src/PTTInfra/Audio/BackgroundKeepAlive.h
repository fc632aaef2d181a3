#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "PTTInfra/Audio/AudioPlaybackSink.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/Runtime.h"

namespace ptt {

// Keeps the engine's output fed while the app is in the background, so the
// system does not suspend a process that is waiting for voice: once a second
// it queues one second of exact zeros into the playback ring. While real voice
// flows (sent, received or a record played back) the voice itself keeps the
// output busy and the ticks stay quiet, except when an audio interruption was
// announced and no restart confirmed since: then voice reported active for
// more than 3 s is not trusted to reach the speaker, and silence is forced.
//
// The voice service owns one and calls it from its own threads; ticks run on
// the serial queue "com.veltrano.keepalive".
class BackgroundKeepAlive {
public:
    static constexpr double silenceInterval = 1.0;  // seconds between ticks
    static constexpr int silenceDurationMs = 1000;  // silence queued per tick
    // Voice may hold off the silence this long after an interruption notice.
    static constexpr double voiceActiveSafetyLimit = 3.0;

    explicit BackgroundKeepAlive(Runtime& runtime);
    // Stops (and logs that it stopped) like stop().
    ~BackgroundKeepAlive();
    BackgroundKeepAlive(const BackgroundKeepAlive&) = delete;
    BackgroundKeepAlive& operator=(const BackgroundKeepAlive&) = delete;

    // Starts feeding `audioEngine` (held weakly): the first tick runs at once,
    // then one every second. Does nothing when already running.
    void start(std::weak_ptr<AudioPlaybackSink> audioEngine);
    // Cancels the ticks (no tick starts after it returns), forgets the engine
    // and the voice start time; the voice flag stays as it is.
    void stop();
    bool isRunning() const noexcept { return isRunning_.load(std::memory_order_acquire); }

    bool isVoiceActive() const;
    // Voice is being sent, received or played back. Only a change is recorded
    // and logged.
    void setVoiceActive(bool active);

    // The engine was restarted successfully after an interruption.
    void notifyAudioRestarted();
    // An audio interruption began; enables the safety rule.
    void notifyAudioInterrupted();

private:
    void tick(const std::weak_ptr<AudioPlaybackSink>& audioEngine);

    Runtime& runtime_;
    QueuePtr timerQueue_;

    // Serialises start() and stop(): the voice service stops from its idle
    // check queue while the main thread may be starting.
    std::mutex lifecycleMutex_;
    std::shared_ptr<ScheduledWork> timer_;
    std::atomic<bool> isRunning_{false};

    mutable UnfairLock stateLock_;
    int64_t silenceCount_ = 0;
    bool isVoiceActive_ = false;
    std::optional<TimePoint> voiceActiveStartTime_;
    bool audioEngineConfirmedWorking_ = true;
};

}  // namespace ptt
