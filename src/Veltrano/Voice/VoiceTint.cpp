/*
 * Turns a Tint into the sRGB colour to paint with: a named one is looked up in the switch, an rgb
 * one uses its own components, and the opacity goes on last.
 */
#include "Veltrano/Voice/VoiceTint.h"

#include <algorithm>
#include <cmath>

namespace ptt::voice {

QColor baseColor(ColorName name) {
    switch (name) {
        case ColorName::red: return QColor(255, 59, 48);
        case ColorName::blue: return QColor(0, 122, 255);
        case ColorName::green: return QColor(52, 199, 89);
        case ColorName::purple: return QColor(175, 82, 222);
        case ColorName::orange: return QColor(255, 149, 0);
        case ColorName::white: return QColor(255, 255, 255);
        case ColorName::gray: return QColor(142, 142, 147);
        case ColorName::teal: return QColor(48, 176, 199);
        case ColorName::systemGray5: return QColor(229, 229, 234);
        case ColorName::systemGray6: return QColor(242, 242, 247);
        case ColorName::black:
        case ColorName::rgb: break;
    }
    // Black ends up here, and so does rgb when asked for directly, since a name alone carries no
    // components.
    return QColor(0, 0, 0);
}

namespace {
// std::clamp would hand NaN back unchanged, so non-finite input is caught first; +infinity
// therefore gives 0, not 1.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
}  // namespace

QColor toQColor(const Tint& tint) {
    QColor c = tint.name == ColorName::rgb ? QColor::fromRgbF(static_cast<float>(unit(tint.red)),
                                                              static_cast<float>(unit(tint.green)),
                                                              static_cast<float>(unit(tint.blue)))
                                           : baseColor(tint.name);
    c.setAlphaF(static_cast<float>(unit(tint.opacity)));
    return c;
}

}  // namespace ptt::voice
