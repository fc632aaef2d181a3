/*
 * Turns a computed effect frame into QPainter calls, and offers a way to run such painting as one
 * task on Qt's global thread pool. The frame painter walks the buffer twice, lines before circles,
 * and restores the painter's state at the end. The pool helper draws into a scratch image the
 * caller keeps, blocks until that is done, then copies it onto the target.
 */
#include "Veltrano/Voice/EffectPainter.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QSemaphore>
#include <QThreadPool>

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
        // Moves the centre to the origin, scales, and moves it back, so the centre stays put: at
        // width 70 and scale 1.08, x = 0 lands on -2.8.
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
        // Written negated so that a NaN radius is skipped along with zero and negative ones.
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

void paintOnPoolThread(QPainter& target, QImage& scratch, const std::function<void(QPainter&)>& paint) {
    QPaintDevice* device = target.device();
    if (device == nullptr) return;
    const QSize size(device->width(), device->height());
    const qreal ratio = device->devicePixelRatioF();
    if (scratch.size() != size || scratch.format() != QImage::Format_ARGB32_Premultiplied)
        scratch = QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (scratch.isNull()) return;
    scratch.setDevicePixelRatio(ratio);
    const QTransform transform = target.worldTransform();
    const auto draw = [&] {
        // The scratch image is reused between calls and still holds the previous picture.
        scratch.fill(Qt::transparent);
        QPainter painter(&scratch);
        painter.setTransform(transform);
        paint(painter);
    };
    QSemaphore done;
    // The task captures this function's locals by reference, so the wait below must finish before
    // they go. tryStart never queues: it either starts now or returns false.
    if (QThreadPool::globalInstance()->tryStart([&] {
            draw();
            done.release();
        })) {
        done.acquire();
    } else {
        draw();
    }
    target.save();
    // The scratch pixels already carry the target's transform; applying it again here would move
    // and scale them twice.
    target.resetTransform();
    target.setClipping(false);
    target.drawImage(QPointF(0, 0), scratch);
    target.restore();
}

}  // namespace ptt::voice
