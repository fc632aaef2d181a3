#pragma once

// Colours of the voice screens as the platform names them, with an opacity,
// so that the formulas can be compared without a colour space, and their
// sRGB values for painting.

#include <QColor>

namespace ptt::voice {

enum class ColorName { red, blue, green, purple, orange, white, gray, teal, systemGray5, systemGray6, black, rgb };

struct Tint {
    ColorName name = ColorName::black;
    double opacity = 1.0;
    // Only for ColorName::rgb: components 0...1.
    double red = 0, green = 0, blue = 0;

    static Tint named(ColorName n, double opacity = 1.0) { return Tint{n, opacity, 0, 0, 0}; }
    static Tint srgb(double r, double g, double b, double opacity = 1.0) {
        return Tint{ColorName::rgb, opacity, r, g, b};
    }
    Tint withOpacity(double o) const {
        Tint t = *this;
        t.opacity = o;
        return t;
    }
    bool operator==(const Tint&) const = default;
};

// The opaque colour behind a name.
QColor baseColor(ColorName name);
// The colour to paint with: base colour, opacity limited to 0...1.
QColor toQColor(const Tint& tint);

}  // namespace ptt::voice
