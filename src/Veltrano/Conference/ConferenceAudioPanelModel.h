#pragma once

// The conference room's audio row: mute, speaker volume and microphone
// volume with their pop-up sliders, and the fixed codec badge. The values
// start at 0.8, 0.8 and unmuted on every showing without telling the voice
// side; each change after that (a tap, a slider move to another value) is
// passed on once. One pop-up is open at most.

#include <QObject>
#include <QString>

#include <memory>

#include "Veltrano/Conference/ConferenceActions.h"
#include "Veltrano/Conference/ConferenceRules.h"

namespace ptt::conference {

class ConferenceAudioPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(float speakerVolume READ speakerVolume NOTIFY speakerVolumeChanged)
    Q_PROPERTY(float micVolume READ micVolume NOTIFY micVolumeChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    // "speaker", "mic" or "" (none open).
    Q_PROPERTY(QString activeControl READ activeControlText NOTIFY activeControlChanged)
    Q_PROPERTY(QString speakerPercent READ speakerPercent NOTIFY speakerVolumeChanged)
    Q_PROPERTY(QString micPercent READ micPercent NOTIFY micVolumeChanged)
    // The mute button: icon, colour, and whether it is drawn active.
    Q_PROPERTY(QString muteIcon READ muteIcon NOTIFY mutedChanged)
    Q_PROPERTY(QString muteColor READ muteColor NOTIFY mutedChanged)
    Q_PROPERTY(bool muteActive READ muteActive NOTIFY mutedChanged)
    Q_PROPERTY(QString codecText READ codecText CONSTANT)

public:
    explicit ConferenceAudioPanelModel(std::shared_ptr<ConferenceActions> actions, QObject* parent = nullptr);

    float speakerVolume() const { return speakerVolume_; }
    float micVolume() const { return micVolume_; }
    bool muted() const { return muted_; }
    AudioControl activeControl() const { return activeControl_; }
    QString activeControlText() const;
    QString speakerPercent() const { return volumePercentText(speakerVolume_); }
    QString micPercent() const { return volumePercentText(micVolume_); }
    QString muteIcon() const;
    QString muteColor() const;
    bool muteActive() const { return !muted_; }
    QString codecText() const { return QStringLiteral("G711"); }

    Q_INVOKABLE void toggleMute();
    // A tap on a volume button ("speaker" or "mic"): opens its pop-up, or
    // closes it when it is open.
    Q_INVOKABLE void tapVolumeButton(const QString& control);
    // A touch at y on the open slider's track of height h.
    Q_INVOKABLE void dragSlider(const QString& control, double y, double height);

signals:
    void speakerVolumeChanged();
    void micVolumeChanged();
    void mutedChanged();
    void activeControlChanged();

private:
    std::shared_ptr<ConferenceActions> actions_;
    float speakerVolume_ = 0.8f;
    float micVolume_ = 0.8f;
    bool muted_ = false;
    AudioControl activeControl_ = AudioControl::none;
};

}  // namespace ptt::conference
