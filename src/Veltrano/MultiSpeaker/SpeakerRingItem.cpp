#include "Veltrano/MultiSpeaker/SpeakerRingItem.h"

#include "Veltrano/MultiSpeaker/MultiSpeakerRules.h"
#include "Veltrano/Voice/FrameClock.h"

#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace ptt::multispeaker {

namespace {
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}
}  // namespace

SpeakerRingItem::SpeakerRingItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), ticker_(new voice::FrameTicker(kArcFrame, [this] { step(); }, this)) {
    setAntialiasing(true);
}

void SpeakerRingItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void SpeakerRingItem::setArcEnd(double end) {
    const double clamped = std::isfinite(end) ? std::clamp(end, 0.0, 1.0) : 0.0;
    if (clamped == arcEnd_) return;
    arcEnd_ = clamped;
    emit arcEndChanged();
    if (!isVisible() || !voice::windowShowsFrames(window())) {
        // Nothing to ease on screen: draw the new end when shown.
        ticker_->setRunning(false);
        shown_ = arcEnd_;
        update();
        return;
    }
    // A new end while easing starts over from where the arc is drawn; the
    // drawing waits for the ticker's next step, so a level adds no frame of
    // its own.
    from_ = shown_;
    easeStart_ = ticker_->isRunning() ? static_cast<int>(ticker_->elapsedMs()) : 0;
    ticker_->setRunning(true);
}

void SpeakerRingItem::step() {
    const double next = easedArc(from_, arcEnd_, static_cast<int>(ticker_->elapsedMs()) - easeStart_);
    if (next == arcEnd_) ticker_->setRunning(false);
    if (next == shown_) return;
    shown_ = next;
    update();
}

void SpeakerRingItem::setLineWidth(double width) {
    if (!std::isfinite(width) || width == lineWidth_) return;
    lineWidth_ = std::max(0.0, width);
    emit lineWidthChanged();
    update();
}

void SpeakerRingItem::paint(QPainter* painter) {
    // The glow needs a few points around the ring: the ring's diameter is
    // the item's side less that margin.
    const double margin = 6;
    const double side = std::min(width(), height());
    const double diameter = side - 2 * margin;
    if (diameter <= 0) return;
    const QRectF box((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);
    painter->setRenderHint(QPainter::Antialiasing);

    QPen track(withAlpha(color_, 0.2), lineWidth_);
    painter->setPen(track);
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(box);
    if (shown_ <= 0) return;

    // Qt's angles run counter-clockwise from three o'clock in 1/16 degrees:
    // start at twelve and sweep clockwise.
    const int start = 90 * 16;
    const int span = -static_cast<int>(std::lround(shown_ * 360 * 16));
    QPen glow(withAlpha(color_, 0.2), lineWidth_ + 5, Qt::SolidLine, Qt::RoundCap);
    painter->setPen(glow);
    painter->drawArc(box, start, span);
    QPen arc(color_, lineWidth_, Qt::SolidLine, Qt::RoundCap);
    painter->setPen(arc);
    painter->drawArc(box, start, span);
}

SpeakerHaloItem::SpeakerHaloItem(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      ticker_(new voice::FrameTicker(kHaloFrame, [this] { step(); }, this)),
      onScreen_(new voice::OnScreenWatch(this, [this] { updateRunning(); })) {
    setAntialiasing(true);
    setOpacity(0);
    setVisible(false);
}

void SpeakerHaloItem::setTalking(bool talking) {
    if (talking == talking_) return;
    talking_ = talking;
    emit talkingChanged();
    phaseStart_ = ticker_->isRunning() ? static_cast<int>(ticker_->elapsedMs()) : 0;
    if (talking_) {
        // The breath starts at its low point at once.
        setBreath(haloBreath(0));
    } else {
        fadeFrom_ = breath_;
    }
    updateRunning();
}

void SpeakerHaloItem::updateRunning() {
    const bool wanted = talking_ || breath_ > 0;
    if (!onScreen_->onScreen()) {
        ticker_->setRunning(false);
        // Unseen, a fade has nothing to show; a breath starts over when seen.
        if (!talking_) setBreath(0);
        return;
    }
    if (wanted && !ticker_->isRunning()) {
        phaseStart_ = 0;
        if (talking_) setBreath(haloBreath(0));
    }
    ticker_->setRunning(wanted);
}

void SpeakerHaloItem::step() {
    const int elapsed = static_cast<int>(ticker_->elapsedMs()) - phaseStart_;
    if (talking_) {
        setBreath(haloBreath(elapsed / 1000.0));
        return;
    }
    setBreath(haloFade(fadeFrom_, elapsed));
    if (breath_ <= 0) ticker_->setRunning(false);
}

void SpeakerHaloItem::setBreath(double breath) {
    if (breath == breath_) return;
    breath_ = breath;
    // Opacity only: the disc itself is painted once.
    setOpacity(breath_);
    setVisible(breath_ > 0);
    emit breathChanged();
}

void SpeakerHaloItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void SpeakerHaloItem::paint(QPainter* painter) {
    const double r = std::min(width(), height()) / 2;
    if (r <= 0) return;
    // A blurred disc: full inside, fading out across its rim.
    QRadialGradient g(QPointF(width() / 2, height() / 2), r);
    g.setColorAt(0, color_);
    g.setColorAt(0.45, color_);
    g.setColorAt(1, withAlpha(color_, 0));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(g);
    painter->drawEllipse(QPointF(width() / 2, height() / 2), r, r);
}

}  // namespace ptt::multispeaker
