#include "Veltrano/Conference/NeonLayerItem.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "Veltrano/Conference/ConferenceRules.h"

namespace ptt::conference {

namespace {

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

// A soft halo around a circle of radius r: the colour fades out over
// `spread` outside (and a little inside) the line, as a shadow would.
void paintSoftRing(QPainter& p, QPointF centre, double r, double spread, const QColor& color, double alpha) {
    const double outer = r + spread;
    if (outer <= 0) return;
    QRadialGradient g(centre, outer);
    const double inner = std::max(0.0, (r - spread * 0.5) / outer);
    const double line = std::clamp(r / outer, 0.0, 1.0);
    g.setColorAt(0.0, withAlpha(color, 0));
    g.setColorAt(inner, withAlpha(color, 0));
    g.setColorAt(line, withAlpha(color, alpha));
    g.setColorAt(1.0, withAlpha(color, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, outer, outer);
}

QPainterPath segmentPath(QPointF centre, double outer, double inner, int index, int total) {
    const SegmentAngles a = segmentAngles(index, total);
    // Screen angles grow clockwise; QPainterPath's grow counter-clockwise.
    QPainterPath path;
    const QRectF outerRect(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerRect(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
    path.arcMoveTo(outerRect, -a.start);
    path.arcTo(outerRect, -a.start, -(a.end - a.start));
    path.arcTo(innerRect, -a.end, a.end - a.start);
    path.closeSubpath();
    return path;
}

void paintRing(QPainter& p, QPointF centre, double side, double level) {
    const double outer = side / 2;
    const double inner = outer - 6;
    if (inner <= 0) return;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < kRingSegments; ++i) {
        const QPainterPath path = segmentPath(centre, outer, inner, i, kRingSegments);
        p.setBrush(QColor(255, 255, 255, 26));
        p.drawPath(path);
        if (!segmentLit(i, static_cast<float>(level))) continue;
        const QColor c(segmentColor(i));
        // The segment's own glow: a wider, faint copy under it.
        p.setBrush(withAlpha(c, 0.25));
        p.drawPath(segmentPath(centre, outer + 2, inner - 2, i, kRingSegments));
        p.setBrush(c);
        p.drawPath(path);
    }
}

}  // namespace

NeonLayerItem::NeonLayerItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void NeonLayerItem::setPart(const QString& part) {
    if (part_ == part) return;
    part_ = part;
    emit partChanged();
    update();
}

void NeonLayerItem::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    emit colorChanged();
    update();
}

void NeonLayerItem::setLevel(double level) {
    if (level_ == level) return;
    const int litBefore = litSegmentCount(static_cast<float>(level_));
    level_ = level;
    emit levelChanged();
    // Only the ring shows the level, and it repaints only when a segment
    // turns on or off (the animated level passes many values in between).
    if (part_ == QLatin1String("ring") && litSegmentCount(static_cast<float>(level)) != litBefore) update();
}

void NeonLayerItem::paint(QPainter* painter) {
    ++paintCount_;
    const double side = std::min(width(), height());
    painter->save();
    painter->translate((width() - side) / 2, (height() - side) / 2);
    paintLayer(*painter, part_, color_, level_, side);
    painter->restore();
}

void NeonLayerItem::paintLayer(QPainter& p, const QString& layer, const QColor& color, double level, double side) {
    if (!(side > 0)) return;
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(side / 2, side / 2);
    if (layer == QLatin1String("ring")) {
        paintRing(p, c, side, level);
    } else if (layer == QLatin1String("halo")) {
        // A 4-wide line turning through the colour at 0, .3, .6, .3, 0.
        QConicalGradient g(c, 0);
        g.setColorAt(0.0, withAlpha(color, 0));
        g.setColorAt(0.25, withAlpha(color, 0.3));
        g.setColorAt(0.5, withAlpha(color, 0.6));
        g.setColorAt(0.75, withAlpha(color, 0.3));
        g.setColorAt(1.0, withAlpha(color, 0));
        const double r = side / 2 - 2;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QBrush(g), 4));
        p.drawEllipse(c, r, r);
    } else if (layer == QLatin1String("glow")) {
        // A disc 40 smaller than the square, blurred by 20: full up to 20
        // inside its edge, fading to nothing at the square's edge.
        const double r = side / 2;
        QRadialGradient g(c, r);
        const double core = std::max(0.0, (r - 40) / r);
        g.setColorAt(0.0, color);
        g.setColorAt(core, color);
        g.setColorAt((1.0 + core) / 2, withAlpha(color, 0.5));
        g.setColorAt(1.0, withAlpha(color, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, r, r);
    } else if (layer == QLatin1String("outerRim")) {
        const double r = side / 2 - 16;
        paintSoftRing(p, c, r, 15, color, 0.45);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(color, 0.8), 3));
        p.drawEllipse(c, r, r);
    } else if (layer == QLatin1String("innerRim")) {
        const double r = side / 2 - 10;
        paintSoftRing(p, c, r, 8, color, 0.7);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2));
        p.drawEllipse(c, r, r);
    } else if (layer == QLatin1String("body")) {
        const double r = side / 2 - 10;
        // The drop shadow, 5 down.
        paintSoftRing(p, c + QPointF(0, 5), r - 5, 10, QColor(0, 0, 0), 0.5);
        QRadialGradient g(c, r);
        g.setColorAt(0.0, QColor(0x2A, 0x2A, 0x3E));
        g.setColorAt(0.5, QColor(0x1A, 0x1A, 0x2E));
        g.setColorAt(1.0, QColor(0x0D, 0x0D, 0x1A));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, r, r);
        QLinearGradient edge(c - QPointF(r, r), c + QPointF(r, r));
        edge.setColorAt(0.0, QColor(255, 255, 255, 51));
        edge.setColorAt(0.5, QColor(0, 0, 0, 0));
        edge.setColorAt(1.0, QColor(0, 0, 0, 77));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QBrush(edge), 2));
        p.drawEllipse(c, r - 1, r - 1);
    }
}

}  // namespace ptt::conference
