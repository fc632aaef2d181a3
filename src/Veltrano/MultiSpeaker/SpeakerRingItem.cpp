#include "Veltrano/MultiSpeaker/SpeakerRingItem.h"

#include <QPainter>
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

SpeakerRingItem::SpeakerRingItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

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
    if (arcEnd_ <= 0) return;

    // Qt's angles run counter-clockwise from three o'clock in 1/16 degrees:
    // start at twelve and sweep clockwise.
    const int start = 90 * 16;
    const int span = -static_cast<int>(std::lround(arcEnd_ * 360 * 16));
    QPen glow(withAlpha(color_, 0.2), lineWidth_ + 5, Qt::SolidLine, Qt::RoundCap);
    painter->setPen(glow);
    painter->drawArc(box, start, span);
    QPen arc(color_, lineWidth_, Qt::SolidLine, Qt::RoundCap);
    painter->setPen(arc);
    painter->drawArc(box, start, span);
}

SpeakerHaloItem::SpeakerHaloItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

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
