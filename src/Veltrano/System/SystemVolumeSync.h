#pragma once

// Keeps the view model's speaker volume and the system output volume in step
// in both directions. The view model owns one and wires it:
//
//   SystemVolumeSync sync(runtime.clock(), SystemVolumeHelper::shared(),
//                         {[this] { return speakerVolume(); },
//                          [this](float v) { setSpeakerVolume(v); }});
//   // at start-up: adopt the system's value, which the observer then sets
//   // back (and stamps), as every app-made change does
//   if (auto v = sync.systemOutputVolume()) setSpeakerVolume(*v);
//   // in speakerVolume's observer, after pushing the value to the voice service:
//   sync.speakerVolumeAssigned(speakerVolume());
//   // while a speaker-volume slider shows, every kPollInterval:
//   sync.pollTick();
//
// App to system: an assignment made by the app stamps the time and sets the
// system volume. System to app: a value the system reports (or a poll tick
// reads) is adopted only when more than kEchoGuard has passed since the app
// last set the system volume and it differs from the speaker volume by more
// than kChangeThreshold. Adopting assigns the speaker volume with
// isUpdatingFromSystem() true, so that assignment neither sets the system
// volume again nor renews the guard. All on the main thread.

#include <QObject>

#include <functional>
#include <optional>

#include "PTTInfra/Runtime/Clock.h"

namespace ptt {

class SystemVolumeHelper;

class SystemVolumeSync {
public:
    static constexpr Duration kEchoGuard = std::chrono::milliseconds(300);
    static constexpr float kChangeThreshold = 0.01f;
    static constexpr Duration kPollInterval = std::chrono::milliseconds(150);

    struct SpeakerVolume {
        std::function<float()> read;
        // Assigns the view model's speaker volume (running its observer).
        std::function<void(float)> assign;
    };

    // Follows `helper`'s reports from now on; `clock` gives the times of the
    // echo guard.
    SystemVolumeSync(const Clock& clock, SystemVolumeHelper& helper, SpeakerVolume speakerVolume);
    ~SystemVolumeSync();
    SystemVolumeSync(const SystemVolumeSync&) = delete;
    SystemVolumeSync& operator=(const SystemVolumeSync&) = delete;

    // The speaker volume's observer calls this on every assignment.
    void speakerVolumeAssigned(float value);
    // A value reported by the system (the helper's reports arrive here).
    void systemVolumeObserved(float value);
    // One tick of the poll: reads the system volume and adopts it by the same
    // rules.
    void pollTick();

    bool isUpdatingFromSystem() const { return updatingFromSystem_; }
    // None until the app first sets the system volume (the distant past).
    std::optional<TimePoint> lastAppVolumeSetTime() const { return lastAppVolumeSetTime_; }
    std::optional<float> systemOutputVolume() const;

private:
    bool guardHasPassed() const;
    void adopt(float value);

    const Clock& clock_;
    SystemVolumeHelper& helper_;
    SpeakerVolume speakerVolume_;
    bool updatingFromSystem_ = false;
    std::optional<TimePoint> lastAppVolumeSetTime_;
    QObject context_;  // ends the subscription to the helper with this object
};

}  // namespace ptt
