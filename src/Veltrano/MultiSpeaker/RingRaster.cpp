#include "Veltrano/MultiSpeaker/RingRaster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ptt::multispeaker {

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kFaint = 0.2;  // the track's and the glow's opacity

// How much of a pixel a stroke `halfWidth` either side covers when the
// pixel's centre lies `distance` from the stroke's middle.
double coverage(double distance, double halfWidth) { return std::clamp(halfWidth + 0.5 - distance, 0.0, 1.0); }

bool usable(double v) { return std::isfinite(v) && v >= 0; }
}  // namespace

RingRaster::RingRaster(QSize pixels, double radius, double lineWidth, double glowWidth)
    : pixels_(pixels.isValid() ? pixels : QSize(0, 0)),
      radius_(usable(radius) ? radius : 0),
      lineWidth_(usable(lineWidth) ? lineWidth : 0),
      glowWidth_(usable(glowWidth) ? glowWidth : 0) {
    // Nothing is drawn farther from the circle than half the wider stroke
    // (the caps are discs centred on it); half a pixel more for the edge.
    const double reach = std::max(lineWidth_, glowWidth_) / 2 + 0.5;
    const double cx = pixels_.width() / 2.0;
    const double cy = pixels_.height() / 2.0;
    for (int y = 0; y < pixels_.height(); ++y) {
        for (int x = 0; x < pixels_.width(); ++x) {
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            const double radial = std::hypot(dx, dy) - radius_;
            if (std::abs(radial) >= reach) continue;
            // atan2(x, -y): 0 at twelve o'clock, growing clockwise on screen.
            double angle = std::atan2(dx, -dy);
            if (angle < 0) angle += kTwoPi;
            band_.push_back(BandPixel{y * pixels_.width() + x, static_cast<float>(dx), static_cast<float>(dy),
                                      static_cast<float>(angle), static_cast<float>(radial)});
        }
    }
}

void RingRaster::render(QImage& image, const QColor& color, double sweep) const {
    if (image.size() != pixels_ || image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = QImage(pixels_, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (image.isNull()) return;
    const double s = std::isfinite(sweep) ? std::clamp(sweep, 0.0, 1.0) : 0.0;
    const double end = s * kTwoPi;
    // The arc's ends, for the round caps.
    const double endX = radius_ * std::sin(end);
    const double endY = -radius_ * std::cos(end);
    const double startY = -radius_;
    const double track = lineWidth_ / 2;
    const double glow = glowWidth_ / 2;
    const double arcAlpha = color.alphaF();
    const double r = color.redF(), g = color.greenF(), b = color.blueF();

    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    for (const BandPixel& p : band_) {
        const double onCircle = std::abs(p.radial);
        // What is left unlit by each layer, multiplied: the layers share
        // one colour, so drawing them over each other only adds opacity.
        double clear = 1 - kFaint * coverage(onCircle, track);
        if (s > 0) {
            double fromArc = onCircle;
            if (s < 1 && p.angle > end) {
                const double toStart = std::hypot(p.dx, p.dy - startY);
                const double toEnd = std::hypot(p.dx - endX, p.dy - endY);
                fromArc = std::min(toStart, toEnd);
            }
            clear *= 1 - kFaint * coverage(fromArc, glow);
            clear *= 1 - arcAlpha * coverage(fromArc, track);
        }
        const double a = 1 - clear;
        pixels[p.index] = qRgba(static_cast<int>(std::lround(r * a * 255)), static_cast<int>(std::lround(g * a * 255)),
                                static_cast<int>(std::lround(b * a * 255)), static_cast<int>(std::lround(a * 255)));
    }
}

}  // namespace ptt::multispeaker
