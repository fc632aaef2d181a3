#include "Veltrano/Conference/HaloRaster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ptt::conference {

namespace {
constexpr double kRadius = 108;    // the middle of the line, 220 across less half its width
constexpr double kHalfLine = 2;    // a line 4 wide
constexpr double kSoftness = 1.5;  // the blur's reach on each side of the line's edge
}  // namespace

HaloRaster::HaloRaster(QSize pixels, double scale) : pixels_(pixels), scale_(scale) {
    if (pixels.isEmpty() || !(scale > 0)) return;
    const double cx = pixels.width() / 2.0;
    const double cy = pixels.height() / 2.0;
    const double r = kRadius * scale;
    const double half = kHalfLine * scale;
    const double soft = std::max(0.5, kSoftness * scale);
    const double reach = half + soft;
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - r - reach)));
    const int y1 = std::min(pixels.height() - 1, static_cast<int>(std::ceil(cy + r + reach)));
    for (int y = y0; y <= y1; ++y) {
        const double dy = y + 0.5 - cy;
        for (int x = 0; x < pixels.width(); ++x) {
            const double dx = x + 0.5 - cx;
            const double off = std::abs(std::hypot(dx, dy) - r);
            if (off >= reach) continue;
            // Full inside the line less the softness, fading to nothing a
            // softness beyond its edge.
            const double cover = std::clamp((reach - off) / (2 * soft), 0.0, 1.0);
            double turn = std::atan2(dy, dx) / (2 * std::numbers::pi);  // clockwise on screen: y grows down
            if (turn < 0) turn += 1;
            band_.push_back({y * pixels.width() + x, static_cast<float>(turn), static_cast<float>(cover)});
        }
    }
}

double HaloRaster::opacityAt(double turn) {
    const double t = turn - std::floor(turn);
    return 0.6 * (1 - std::abs(2 * t - 1));
}

void HaloRaster::render(QImage& image, const QColor& color, double degrees) const {
    if (image.size() != pixels_ || image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = QImage(pixels_, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (band_.empty()) return;
    auto* out = reinterpret_cast<QRgb*>(image.bits());
    const double shift = degrees / 360.0;
    const double r = color.redF(), g = color.greenF(), b = color.blueF(), a = color.alphaF();
    for (const BandPixel& p : band_) {
        const double alpha = a * p.cover * opacityAt(p.turn - shift);
        const auto c = [&](double v) { return static_cast<int>(std::lround(v * alpha * 255)); };
        out[p.index] = qRgba(c(r), c(g), c(b), static_cast<int>(std::lround(alpha * 255)));
    }
}

}  // namespace ptt::conference
