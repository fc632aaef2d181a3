#include "Veltrano/Conference/NeonLayerItem.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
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

void paintRing(QPainter& p, QPointF centre, double outer, double level) {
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

void NeonLayerItem::setAngle(double angle) {
    if (angle_ == angle) return;
    angle_ = angle;
    emit angleChanged();
    if (part_ == QLatin1String("halo")) update();
}

void NeonLayerItem::paint(QPainter* painter) {
    ++paintCount_;
    const double side = std::min(width(), height());
    if (part_ == QLatin1String("halo")) {
        if (!(side > 0)) return;
        const QQuickWindow* win = window();
        const double dpr = win ? win->effectiveDevicePixelRatio() : 1.0;
        const int px = static_cast<int>(std::ceil(side * dpr));
        const double scale = px / kHaloSquare;
        if (!halo_ || halo_->pixels() != QSize(px, px) || halo_->scale() != scale) {
            halo_.emplace(QSize(px, px), scale);
            haloPixels_ = QImage();
        }
        halo_->render(haloPixels_, color_, angle_);
        haloPixels_.setDevicePixelRatio(dpr);
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->drawImage(QPointF((width() - side) / 2, (height() - side) / 2), haloPixels_);
        return;
    }
    painter->save();
    painter->translate((width() - side) / 2, (height() - side) / 2);
    paintLayer(*painter, part_, color_, level_, side, angle_);
    painter->restore();
}

void NeonLayerItem::paintLayer(QPainter& p, const QString& part, const QColor& color, double level, double side,
                               double angle) {
    if (!(side > 0)) return;
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(side / 2, side / 2);
    // Lengths are of a button 180 across in a square of 260 (the halo: in
    // its own square of 232, centred on the same point).
    const double k = side / (part == QLatin1String("halo") ? kHaloSquare : kNeonSquare);
    if (part == QLatin1String("ring")) {
        // The level ring, 240 across.
        paintRing(p, c, 120 * k, level);
    } else if (part == QLatin1String("body")) {
        // What changes only with the colour: the outer rim (190) with its
        // glow, the body (180) with its drop shadow and edge.
        paintSoftRing(p, c, 95 * k, 15 * k, color, 0.45);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(color, 0.8), 3 * k));
        p.drawEllipse(c, 95 * k, 95 * k);
        const double r = 90 * k;
        paintSoftRing(p, c + QPointF(0, 5 * k), r - 5 * k, 10 * k, QColor(0, 0, 0), 0.5);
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
        p.setPen(QPen(QBrush(edge), 2 * k));
        p.drawEllipse(c, r - k, r - k);
    } else if (part == QLatin1String("pulse")) {
        // What breathes: the glow (a disc of 210 blurred by 20, seen only
        // outside the opaque body) and the inner rim (160) with its glow.
        // The layer's opacity swings them together.
        const double outer = 125 * k;
        const double body = 89 * k;
        QRadialGradient g(c, outer);
        const QColor glow = withAlpha(color, 0.25);
        g.setColorAt(0.0, glow);
        g.setColorAt(85.0 / 125.0, glow);
        g.setColorAt(105.0 / 125.0, withAlpha(color, 0.125));
        g.setColorAt(1.0, withAlpha(color, 0));
        QPainterPath annulus;
        annulus.addEllipse(c, outer, outer);
        annulus.addEllipse(c, body, body);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(annulus);
        paintSoftRing(p, c, 80 * k, 8 * k, color, 0.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(color, 0.7), 2 * k));
        p.drawEllipse(c, 80 * k, 80 * k);
    } else if (part == QLatin1String("halo")) {
        // The line 220 across, 4 wide, through the colour at 0, .3, .6, .3,
        // 0, turned clockwise by `angle`: the item's pixels.
        const int px = static_cast<int>(std::ceil(side));
        QImage pixels;
        HaloRaster(QSize(px, px), px / kHaloSquare).render(pixels, color, angle);
        p.drawImage(QPointF(0, 0), pixels);
    }
}

}  // namespace ptt::conference
