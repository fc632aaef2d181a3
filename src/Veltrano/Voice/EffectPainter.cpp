#include "Veltrano/Voice/EffectPainter.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace ptt::voice {

namespace {
QColor withOpacity(const QColor& base, double opacity) {
    QColor c = base;
    c.setAlphaF(static_cast<float>(std::clamp(base.alphaF() * opacity, 0.0, 1.0)));
    return c;
}
}  // namespace

void paintEffectFrame(QPainter& painter, const EffectFrame& frame, const QColor& color, double width, double height) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (frame.scale != 1.0) {
        painter.translate(width / 2, height / 2);
        painter.scale(frame.scale, frame.scale);
        painter.translate(-width / 2, -height / 2);
    }
    QPen pen;
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setBrush(Qt::NoBrush);
    for (std::size_t i = 0; i < frame.lineCount; ++i) {
        const EffectLine& l = frame.lines[i];
        pen.setColor(withOpacity(color, l.opacity));
        pen.setWidthF(l.lineWidth);
        painter.setPen(pen);
        painter.drawLine(QPointF(l.x0, l.y0), QPointF(l.x1, l.y1));
    }
    pen.setCapStyle(Qt::FlatCap);
    for (std::size_t i = 0; i < frame.circleCount; ++i) {
        const EffectCircle& c = frame.circles[i];
        if (!(c.radius > 0)) continue;
        const QColor tint = withOpacity(color, c.opacity);
        if (c.lineWidth > 0) {
            pen.setColor(tint);
            pen.setWidthF(c.lineWidth);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
        }
        painter.drawEllipse(QPointF(c.cx, c.cy), c.radius, c.radius);
    }
    painter.restore();
}

}  // namespace ptt::voice
