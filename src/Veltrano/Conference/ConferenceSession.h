#pragma once

// What the conference screen reads of the session and asks of it: the
// current room, the rooms to switch to, the room's devices, who is heard,
// the group's texts and the caption; joining a room, reloading its devices,
// sending a comment; and the voice side's volumes and mute flag as they
// are (the audio controls start from them; their changes go through the
// room's ConferenceActions). The app's
// session is ViewModelConferenceSession (over the view model and the voice
// service); tests script their own. Main thread; each change is announced
// by the signal of its group.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include "PTTInfra/Services/PTTRecords.h"
#include "PTTInfra/Services/PttApiGroupModels.h"

namespace ptt::conference {

struct AudioSettings {
    float speakerVolume = 1;
    float micVolume = 1;
    bool muted = false;
};

class ConferenceSession : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // ---- the room (roomChanged)
    virtual std::optional<PttGroup> currentGroup() const = 0;
    virtual QList<PttGroup> groups() const = 0;
    virtual std::optional<GroupDetail> groupDetail() const = 0;

    // ---- the station and the floor (stationChanged, floorChanged)
    virtual QString callSign() const = 0;
    virtual int64_t ssid() const = 0;
    virtual std::optional<QString> currentSpeaker() const = 0;
    virtual bool isTalking() const = 0;
    virtual std::optional<int> latency() const = 0;
    // The talk button's inputs: the live level (levelChanged), the talk
    // clock's seconds (talkClockChanged) and the mode, "hold" or "toggle"
    // (floorChanged).
    virtual float level() const = 0;
    virtual int talkingDuration() const = 0;
    virtual QString pttMode() const = 0;

    // ---- texts and caption (textsChanged, captionChanged)
    // The current group's texts, newest first.
    virtual std::vector<TextMessage> groupTexts() const = 0;
    virtual QString caption() const = 0;
    // The session's notice (the keyring did not keep the remembered login;
    // noticeChanged), empty when there is none, and its close control (not
    // shown again while the app runs).
    virtual QString notice() const = 0;
    virtual void dismissNotice() = 0;

    // The voice side's volumes and mute flag as they are now.
    virtual AudioSettings audioSettings() const = 0;

    // ---- operations
    // Joins the room; fails with the text to show.
    virtual QCoro::Task<void> joinGroup(PttGroup group) = 0;
    // Re-reads which room the own device is in and reloads its devices;
    // never fails.
    virtual QCoro::Task<void> refreshGroupDetail() = 0;
    // Sends a text to the current group (the session decides what a
    // disconnected link does with it).
    virtual void sendText(const QString& text) = 0;

signals:
    void roomChanged();
    void stationChanged();
    void floorChanged();
    void levelChanged();
    void talkClockChanged();
    void textsChanged();
    void captionChanged();
    void noticeChanged();
};

}  // namespace ptt::conference
