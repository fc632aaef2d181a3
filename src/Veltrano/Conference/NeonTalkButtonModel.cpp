#include "Veltrano/Conference/NeonTalkButtonModel.h"

#include <utility>

#include "Veltrano/Conference/ConferenceRules.h"

namespace ptt::conference {

NeonTalkButtonModel::NeonTalkButtonModel(std::shared_ptr<ConferenceActions> actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

void NeonTalkButtonModel::setTalking(bool talking) {
    if (talking_ == talking) return;
    const bool wasActive = ringActive();
    talking_ = talking;
    emit talkingChanged();
    emit lookChanged();
    emit labelChanged();
    setRingActivity(wasActive);
}

void NeonTalkButtonModel::setHasSpeaker(bool has) {
    if (hasSpeaker_ == has) return;
    const bool wasActive = ringActive();
    hasSpeaker_ = has;
    emit speakerChanged();
    emit lookChanged();
    setRingActivity(wasActive);
}

void NeonTalkButtonModel::setLevel(float level) {
    if (level_ == level) return;
    level_ = level;
    emit levelChanged();
    setRingLevel(ringLevelAfterLevelChange(level, ringActive()));
}

void NeonTalkButtonModel::setTalkingDuration(int seconds) {
    if (talkingDuration_ == seconds) return;
    talkingDuration_ = seconds;
    emit talkingDurationChanged();
    if (talking_) emit labelChanged();
}

void NeonTalkButtonModel::setPttMode(const QString& mode) {
    const bool toggle = mode == QLatin1String("toggle");
    if (toggleMode_ == toggle) return;
    toggleMode_ = toggle;
    emit pttModeChanged();
}

QString NeonTalkButtonModel::accentColor() const { return QString::fromLatin1(talking_ ? kRed : kCyan); }

QString NeonTalkButtonModel::iconName() const {
    return talking_ ? QStringLiteral("waveform") : QStringLiteral("mic.fill");
}

QString NeonTalkButtonModel::label() const {
    return talking_ ? talkClockText(talkingDuration_) : QStringLiteral("PTT");
}

void NeonTalkButtonModel::press() {
    if (pressed_) return;  // one start per touch, however far it moves
    pressed_ = true;
    holdPress_ = !toggleMode_;
    emit pressedChanged();
    if (!actions_) return;
    // Fire and forget: each runs to its end on the main thread.
    if (toggleMode_) {
        auto task = actions_->pttTap();
    } else {
        auto task = actions_->pttDown();
    }
}

void NeonTalkButtonModel::release() {
    if (!pressed_) return;
    pressed_ = false;
    const bool stop = holdPress_;
    holdPress_ = false;
    emit pressedChanged();
    if (stop && actions_) {
        auto task = actions_->pttUp();
    }
}

void NeonTalkButtonModel::setRingLevel(float level) {
    if (ringLevel_ == level) return;
    ringLevel_ = level;
    emit ringLevelChanged();
}

void NeonTalkButtonModel::setRingActivity(bool wasActive) {
    // Turning inactive puts the ring out; turning active waits for the next
    // level.
    if (wasActive && !ringActive()) setRingLevel(0.0f);
}

}  // namespace ptt::conference
