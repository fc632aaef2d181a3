/*
 * Exposes the press logic to QML as properties, invokable touch methods and signals. Touches and
 * talking reports go through run, which compares the latch before and after the step and signals a
 * change. Start and stop requests come back from the controller through the private TalkActions
 * base and leave as signals while the step is still running.
 */
#include "Veltrano/Voice/TalkButton.h"

#include <QColor>

#include <cmath>

namespace ptt::voice {

// The lambda captures this before elapsed_ exists, which works because the controller's
// constructor only stores the clock; it is first read on a press.
TalkButton::TalkButton(QObject* parent)
    : TalkButton([this] { return static_cast<double>(elapsed_.nsecsElapsed()) / 1e9; }, parent) {}

TalkButton::TalkButton(TalkButtonController::Clock clock, QObject* parent)
    : QObject(parent), controller_(*this, std::move(clock)) {
    elapsed_.start();
}

template <class F>
void TalkButton::run(F step) {
    const bool wasLocked = controller_.isToggleLocked();
    step();
    // Emitted after the step, so a stop request reaches its slots before this signal, though the
    // latch already reads as released.
    if (controller_.isToggleLocked() != wasLocked) emit toggleLockedChanged();
}

void TalkButton::setTalking(bool talking) {
    if (talking == controller_.isTalking()) return;
    run([&] { controller_.setTalking(talking); });
    emit talkingChanged();
}

void TalkButton::setConnected(bool connected) {
    if (connected == controller_.isConnected()) return;
    // Needs no run, since the connection state does not touch the latch.
    controller_.setConnected(connected);
    emit connectedChanged();
}

void TalkButton::touchDown() {
    run([&] { controller_.touchDown(); });
}
void TalkButton::touchMoved() {
    run([&] { controller_.touchMoved(); });
}
void TalkButton::touchUp() {
    run([&] { controller_.touchUp(); });
}
void TalkButton::touchCancelled() {
    run([&] { controller_.touchCancelled(); });
}

}  // namespace ptt::voice

namespace ptt::voice {

QVariantMap TalkButton::look(bool talking, bool hasCurrentSpeaker, bool opusReceive) const {
    const TalkButtonColors c = talkButtonColors(talking, hasCurrentSpeaker, opusReceive);
    return {{QStringLiteral("border"), toQColor(c.border)},       {QStringLiteral("icon"), toQColor(c.icon)},
            {QStringLiteral("fillTop"), toQColor(c.fillTop)},     {QStringLiteral("fillBottom"), toQColor(c.fillBottom)},
            {QStringLiteral("effect"), toQColor(c.effect)},       {QStringLiteral("scale"), c.scale},
            {QStringLiteral("showsEffect"), c.showsEffect}};
}

bool TalkButton::insideRing(double x, double y, double width, double height) {
    // The negated tests also reject sizes that are not numbers. In a 100 x 60 area the circle has
    // radius 30 around (50, 30): x = 80 at mid-height is inside, 81 is not.
    if (!(width > 0) || !(height > 0)) return false;
    const double r = std::min(width, height) / 2;
    return std::hypot(x - width / 2, y - height / 2) <= r;
}

}  // namespace ptt::voice
