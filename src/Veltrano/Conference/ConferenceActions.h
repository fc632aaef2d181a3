#pragma once

// What the conference room's controls ask of the voice side: every call is
// one of the view model's own operations, so the room has one road to the
// voice service. Called on the main thread; the talk operations never fail
// towards the room (the view model reports through its error message).

#include <QCoroTask>

namespace ptt::conference {

class ConferenceActions {
public:
    virtual ~ConferenceActions() = default;

    // Start a transmission; the view model remembers a release that comes
    // while the start is still under way and carries it out when it
    // completes, so a short tap leaves nothing running.
    virtual QCoro::Task<void> pttDown() = 0;
    // End this station's transmission (stops the talk clock first).
    virtual QCoro::Task<void> pttUp() = 0;
    // Toggle: stop a running transmission, else start one.
    virtual QCoro::Task<void> pttTap() = 0;

    virtual void setMuted(bool muted) = 0;
    virtual void setSpeakerVolume(float volume) = 0;
    virtual void setMicVolume(float volume) = 0;
};

}  // namespace ptt::conference
