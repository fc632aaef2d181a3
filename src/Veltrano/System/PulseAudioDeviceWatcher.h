#pragma once

// Tells the audio session when the sound server gains or loses a device: a
// sink or source that appears is a route change "new device available", one
// that goes away is "old device unavailable". The new route names the
// server's default sink and source at that moment. The session is raised from
// libpulse's own thread; the session is thread safe and its observers choose
// the queue they hear it on (the voice service hears it on its own queue).

#include <chrono>
#include <memory>

namespace ptt {

class AudioSession;

class PulseAudioDeviceWatcher {
public:
    // Connects to the server named by the environment in the background and
    // returns at once; without a server it stays silent and tries again, and
    // when the server goes away (restarted, stopped) it connects again once
    // one answers, backing off from 100 ms to 3 s. Null only when libpulse
    // cannot set up its loop. `session` must outlive the watcher.
    static std::unique_ptr<PulseAudioDeviceWatcher> start(AudioSession& session);
    ~PulseAudioDeviceWatcher();
    PulseAudioDeviceWatcher(const PulseAudioDeviceWatcher&) = delete;
    PulseAudioDeviceWatcher& operator=(const PulseAudioDeviceWatcher&) = delete;

    // Whether the subscription is in place: events before it are not heard.
    bool isWatching() const;

private:
    struct Pulse;
    PulseAudioDeviceWatcher();
    std::unique_ptr<Pulse> pulse_;
};

}  // namespace ptt
