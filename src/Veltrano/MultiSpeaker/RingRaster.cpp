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
      glowWidth_(usable(glowWidth) ? glowWidth : 0),
      // Nothing is drawn farther from the circle than half the wider stroke
      // (the caps are discs centred on it); half a pixel more for the edge.
      reach_(std::max(lineWidth_, glowWidth_) / 2 + 0.5) {
    const double cx = pixels_.width() / 2.0;
    const double cy = pixels_.height() / 2.0;
    for (int y = 0; y < pixels_.height(); ++y) {
        for (int x = 0; x < pixels_.width(); ++x) {
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            const double onCircle = std::abs(std::hypot(dx, dy) - radius_);
            if (onCircle >= reach_) continue;
            // atan2(x, -y): 0 at twelve o'clock, growing clockwise on screen.
            double angle = std::atan2(dx, -dy);
            if (angle < 0) angle += kTwoPi;
            band_.push_back(BandPixel{y * pixels_.width() + x, static_cast<float>(dx), static_cast<float>(dy),
                                      static_cast<float>(angle),
                                      static_cast<float>(1 - kFaint * coverage(onCircle, lineWidth_ / 2)),
                                      static_cast<float>(coverage(onCircle, lineWidth_ / 2)),
                                      static_cast<float>(coverage(onCircle, glowWidth_ / 2))});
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
    const int r = color.red(), g = color.green(), b = color.blue();
    // Only pixels this close to an end can be lit by its cap.
    const double capReach2 = reach_ * reach_;

    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    for (const BandPixel& p : band_) {
        // What is left unlit by each layer, multiplied: the layers share
        // one colour, so drawing them over each other only adds opacity.
        double clear = p.trackClear;
        if (s > 0) {
            if (s >= 1 || p.angle <= end) {
                clear *= (1 - kFaint * p.glowCover) * (1 - arcAlpha * p.arcCover);
            } else {
                const double toStart2 = p.dx * p.dx + (p.dy - startY) * (p.dy - startY);
                const double toEnd2 = (p.dx - endX) * (p.dx - endX) + (p.dy - endY) * (p.dy - endY);
                const double nearest2 = std::min(toStart2, toEnd2);
                if (nearest2 < capReach2) {
                    const double fromArc = std::sqrt(nearest2);
                    clear *= (1 - kFaint * coverage(fromArc, glow)) * (1 - arcAlpha * coverage(fromArc, track));
                }
            }
        }
        const int a = static_cast<int>((1 - clear) * 255 + 0.5);
        pixels[p.index] = qRgba((r * a + 127) / 255, (g * a + 127) / 255, (b * a + 127) / 255, a);
    }
}

}  // namespace ptt::multispeaker
