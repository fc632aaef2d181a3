#pragma once

// The multi-speaker room's seam to the session: what the room screen reads
// (the speakers with their levels and mute flags, the current group, the
// groups, the latency) and what it asks for (a speaker's local mute, a room
// switch). The app's is ViewModelSpeakerRoom over the view model; tests use
// a scripted fake (tests/MultiSpeaker/FakeSpeakerRoom.h).
//
// Every member is called on the main thread, and the change handlers run
// there: an implementation brings its sources' changes over as queued calls.

#include <QCoroTask>
#include <QList>

#include <functional>
#include <optional>
#include <vector>

#include "PTTInfra/Services/PttApiGroupModels.h"
#include "Veltrano/Groups/SpeakerInfo.h"

namespace ptt::multispeaker {

class SpeakerRoom {
public:
    virtual ~SpeakerRoom() = default;

    virtual std::vector<SpeakerInfo> activeSpeakers() const = 0;
    virtual std::optional<PttGroup> currentGroup() const = 0;
    virtual QList<PttGroup> groups() const = 0;
    virtual std::optional<int> latency() const = 0;
    // The station now heard, as the voice link names it; none when nobody is.
    virtual std::optional<QString> currentSpeaker() const = 0;
    virtual bool isTalking() const = 0;
    // This station: call sign, "-", SSID (the call sign as it is).
    virtual QString ownStation() const = 0;
    // The session's notice (the keyring did not keep the remembered login);
    // empty when there is none.
    virtual QString notice() const = 0;

    // The speakers changed (levels arrive up to 20 times a second).
    virtual void setOnSpeakersChanged(std::function<void()> handler) = 0;
    // The current group, the groups, the latency, the station heard, the
    // talk state, this station or the notice changed.
    virtual void setOnRoomChanged(std::function<void()> handler) = 0;

    // Flips this station's local mute of the speaker with that tile id;
    // nothing reaches the network.
    virtual void toggleSpeakerMute(const QString& speakerId) = 0;
    // The notice's close control: not shown again while the app runs.
    virtual void dismissNotice() = 0;
    // Joins the group at the platform (throws on failure), then re-reads the
    // group detail (never throws).
    virtual QCoro::Task<void> joinGroup(PttGroup group) = 0;
    virtual QCoro::Task<void> refreshGroupDetail() = 0;
};

}  // namespace ptt::multispeaker
