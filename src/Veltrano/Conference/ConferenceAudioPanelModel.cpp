#include "Veltrano/Conference/ConferenceAudioPanelModel.h"

#include <utility>

namespace ptt::conference {

namespace {

AudioControl controlFromText(const QString& text) {
    if (text == QLatin1String("speaker")) return AudioControl::speaker;
    if (text == QLatin1String("mic")) return AudioControl::mic;
    return AudioControl::none;
}

}  // namespace

ConferenceAudioPanelModel::ConferenceAudioPanelModel(std::shared_ptr<ConferenceActions> actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

QString ConferenceAudioPanelModel::activeControlText() const {
    switch (activeControl_) {
        case AudioControl::speaker: return QStringLiteral("speaker");
        case AudioControl::mic: return QStringLiteral("mic");
        case AudioControl::none: break;
    }
    return QString();
}

QString ConferenceAudioPanelModel::muteIcon() const {
    return muted_ ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill");
}

QString ConferenceAudioPanelModel::muteColor() const { return QString::fromLatin1(muted_ ? kRed : kCyan); }

void ConferenceAudioPanelModel::toggleMute() {
    muted_ = !muted_;
    emit mutedChanged();
    if (actions_) actions_->setMuted(muted_);
}

void ConferenceAudioPanelModel::tapVolumeButton(const QString& control) {
    const AudioControl tapped = controlFromText(control);
    if (tapped == AudioControl::none) return;
    const AudioControl next = afterVolumeButtonTap(activeControl_, tapped);
    if (next == activeControl_) return;
    activeControl_ = next;
    emit activeControlChanged();
}

void ConferenceAudioPanelModel::dragSlider(const QString& control, double y, double height) {
    const AudioControl which = controlFromText(control);
    if (which == AudioControl::speaker) {
        const float value = sliderValue(y, height, speakerVolume_);
        if (value == speakerVolume_) return;
        speakerVolume_ = value;
        emit speakerVolumeChanged();
        if (actions_) actions_->setSpeakerVolume(value);
    } else if (which == AudioControl::mic) {
        const float value = sliderValue(y, height, micVolume_);
        if (value == micVolume_) return;
        micVolume_ = value;
        emit micVolumeChanged();
        if (actions_) actions_->setMicVolume(value);
    }
}

}  // namespace ptt::conference
