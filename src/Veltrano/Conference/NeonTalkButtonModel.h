#pragma once

// The neon talk button's state. The hosting screen hands in the view
// model's published state (talking, whether a station is heard, the level, the talk
// clock's seconds, the talk mode); the button's touch arrives as press and
// release. Hold mode: a touch starts a transmission once, however far it
// moves, and its end (lift, grab lost, cancelled gesture) always ends it,
// also before the start completed. Toggle mode: each touch toggles, the
// lift does nothing.

#include <QObject>
#include <QString>

#include <memory>

#include "Veltrano/Conference/ConferenceActions.h"

namespace ptt::conference {

class NeonTalkButtonModel : public QObject {
    Q_OBJECT
    // Inputs.
    Q_PROPERTY(bool talking READ talking WRITE setTalking NOTIFY talkingChanged)
    Q_PROPERTY(bool hasSpeaker READ hasSpeaker WRITE setHasSpeaker NOTIFY speakerChanged)
    Q_PROPERTY(float level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(int talkingDuration READ talkingDuration WRITE setTalkingDuration NOTIFY talkingDurationChanged)
    // "hold" or "toggle" (the view model's raw values); anything else holds.
    Q_PROPERTY(QString pttMode READ pttMode WRITE setPttMode NOTIFY pttModeChanged)
    // What the button shows.
    Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)
    Q_PROPERTY(bool ringActive READ ringActive NOTIFY lookChanged)
    Q_PROPERTY(float ringLevel READ ringLevel NOTIFY ringLevelChanged)
    Q_PROPERTY(QString accentColor READ accentColor NOTIFY lookChanged)
    Q_PROPERTY(QString iconName READ iconName NOTIFY lookChanged)
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)
    // The waves run while this station talks (the halo turns and the glow
    // breathes for as long as the button is shown).
    Q_PROPERTY(bool wavesRunning READ wavesRunning NOTIFY talkingChanged)

public:
    explicit NeonTalkButtonModel(std::shared_ptr<ConferenceActions> actions, QObject* parent = nullptr);

    bool talking() const { return talking_; }
    void setTalking(bool talking);
    bool hasSpeaker() const { return hasSpeaker_; }
    void setHasSpeaker(bool has);
    float level() const { return level_; }
    void setLevel(float level);
    int talkingDuration() const { return talkingDuration_; }
    void setTalkingDuration(int seconds);
    QString pttMode() const { return toggleMode_ ? QStringLiteral("toggle") : QStringLiteral("hold"); }
    void setPttMode(const QString& mode);

    bool pressed() const { return pressed_; }
    bool ringActive() const { return talking_ || hasSpeaker_; }
    float ringLevel() const { return ringLevel_; }
    bool wavesRunning() const { return talking_; }
    QString accentColor() const;
    QString iconName() const;
    QString label() const;

    // A touch began; a touch ended (lifted anywhere, or the gesture was
    // cancelled: grab lost, window deactivated).
    Q_INVOKABLE void press();
    Q_INVOKABLE void release();

signals:
    void talkingChanged();
    void speakerChanged();
    void levelChanged();
    void talkingDurationChanged();
    void pttModeChanged();
    void pressedChanged();
    void lookChanged();
    void ringLevelChanged();
    void labelChanged();

private:
    void setRingLevel(float level);
    void setRingActivity(bool wasActive);

    std::shared_ptr<ConferenceActions> actions_;
    bool talking_ = false;
    bool hasSpeaker_ = false;
    float level_ = 0;
    int talkingDuration_ = 0;
    bool toggleMode_ = false;
    bool pressed_ = false;
    // The touch under way pressed in hold mode: its end stops.
    bool holdPress_ = false;
    float ringLevel_ = 0;
};

}  // namespace ptt::conference
