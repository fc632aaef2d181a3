#include "Veltrano/Screens/Palette.h"

#include <utility>

namespace ptt::screens::palette {

QColor named(const QString& name) {
    // The light-appearance values of the phone's system colours.
    static const std::pair<const char*, QRgb> kColors[] = {
        {"red", 0xFF3B30},        {"green", 0x34C759},      {"blue", 0x007AFF},
        {"orange", 0xFF9500},     {"yellow", 0xFFCC00},     {"pink", 0xFF2D55},
        {"purple", 0xAF52DE},     {"indigo", 0x5856D6},     {"teal", 0x30B0C7},
        {"cyan", 0x32ADE6},       {"gray", 0x8E8E93},       {"systemGray", 0x8E8E93},
        {"systemGray2", 0xAEAEB2}, {"systemGray3", 0xC7C7CC}, {"systemGray6", 0xF2F2F7},
        {"systemGroupedBackground", 0xF2F2F7}, {"systemBackground", 0xFFFFFF},
        {"secondarySystemBackground", 0xF2F2F7},
        {"primary", 0x000000},    {"white", 0xFFFFFF},
    };
    for (const auto& [key, value] : kColors) {
        if (name == QLatin1String(key)) return QColor::fromRgb(value);
    }
    if (name == QLatin1String("secondary")) return QColor::fromRgbF(60 / 255.0f, 60 / 255.0f, 67 / 255.0f, 0.6f);
    return QColor(Qt::black);
}

QColor rgb(double r, double g, double b, double alpha) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                            static_cast<float>(alpha));
}

}  // namespace ptt::screens::palette
