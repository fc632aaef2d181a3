/*
 * Turns a sound level, an animation phase and a bar index into heights, colours and opacities, and
 * holds the layout numbers of each style. The level first passes through sanitizedLevel and
 * amplitude; a height formula then scales the result, and the spectrum colours are derived from
 * the normalized height. The live and preview functions share these helpers and differ mainly in
 * their scaling. Nothing here keeps state, so equal inputs give equal results.
 */
#include "Veltrano/Voice/SpeakingBar.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Veltrano/History/TextBounds.h"

namespace ptt::voice::speaking_bar {

namespace {

constexpr std::array<double, 5> kClassicBase{0.35, 0.75, 1.0, 0.65, 0.4};
// Factors for the phase, added to the base heights: the middle bar has 0 and stays still, and the
// outer two move in opposite directions.
constexpr std::array<double, 5> kClassicSway{0.1, -0.05, 0.0, 0.05, -0.1};
constexpr std::array<double, 8> kSymmetricBase{0.3, 0.45, 0.6, 0.75, 0.85, 0.95, 1.0, 0.9};
// Kept as floats to match the level's type: 0.35f is slightly below the double 0.35, so a table of
// doubles would leave the dot dim at exactly that level.
constexpr std::array<float, 3> kDotThresholds{0.0f, 0.35f, 0.65f};

// An infinite phase would make the sine not a number, and the height with it.
double finitePhase(double phase) { return std::isfinite(phase) ? phase : 0.0; }
std::size_t classicSlot(int index) { return static_cast<std::size_t>(std::clamp(index, 0, 4)); }

}  // namespace

// The explicit NaN test is needed because NaN < 0 is false and would let it through.
float sanitizedLevel(float level) { return (std::isnan(level) || level < 0) ? 0.0f : level; }

// Silence still gives 0.3, and the cap is reached at about level 0.2, since 3.5 x 0.2 + 0.3 = 1.
double amplitude(float level) { return std::min(3.5 * sanitizedLevel(level) + 0.3, 1.0); }

double spectrumHeightUnclamped(int index, int total, float level, double phase) {
    if (total <= 0) return 0;
    const double half = total / 2.0;
    const double d = std::pow(std::abs(index - half) / half, 1.5);
    const double s = std::sin(1.5 * index + 3.14 * finitePhase(phase));
    return amplitude(level) * (1 - d + 0.2 * s);
}

double spectrumNormalizedHeight(int index, int total, float level, double phase) {
    double h = spectrumHeightUnclamped(index, total, level, phase);
    // Written as a negation so that a height that is not a number also lands on 0.1; a huge finite
    // phase can still overflow inside the sine.
    if (!(h > 0.1)) h = 0.1;
    if (h > 1) h = 1;
    return h;
}

// Expects h up to 1, which both callers ensure. 0.55 lies halfway through the first ramp and gives
// red 0.5 with full green; 0.85 gives full red with green 0.5.
Tint spectrumColorForHeight(double h) {
    if (h < 0.4) return Tint::named(ColorName::green);
    if (h < 0.7) return Tint::srgb((h - 0.4) / 0.3, 1, 0);
    return Tint::srgb(1, 1 - (h - 0.7) / 0.3, 0);
}

Tint spectrumGradientColor(int index, int total, float level, double phase) {
    return spectrumColorForHeight(spectrumNormalizedHeight(index, total, level, phase));
}

Tint previewGradientColor(int index, int total, float level, double phase) {
    const double m = spectrumHeightUnclamped(index, total, level, phase);
    if (!(m > 0.1)) return Tint::named(ColorName::green);
    return spectrumColorForHeight(std::min(m, 1.0));
}

// The phase is a plain factor here, not the argument of a sine. At full amplitude bar 0 goes from
// 24 x 0.35 + 8 = 16.4 at phase 0 to 18.8 at phase 1, while the middle bar stays at 32.
double classicBarHeight(int index, float level, double phase) {
    const std::size_t i = classicSlot(index);
    return amplitude(level) * 24 * (kClassicBase[i] + kClassicSway[i] * finitePhase(phase)) + 8;
}

double symmetricBarHeight(int index, float level, double phase) {
    const std::size_t base = static_cast<std::size_t>(std::clamp(index, 0, 7));
    // The table takes the clamped index, the sine the index as given. Bar 0 at full amplitude and
    // phase 0 is 0.3 x 22 + 6 = 12.6 high.
    return amplitude(level) * (kSymmetricBase[base] + 0.15 * std::sin(2 * index + 2.5 * finitePhase(phase))) * 22 + 6;
}

double previewClassicBarHeight(int index, float level) {
    return amplitude(level) * 24 * kClassicBase[classicSlot(index)] + 8;
}

double previewSpectrumHeight(int index, int total, double maxHeight, float level, double phase) {
    return (maxHeight - 4) * spectrumNormalizedHeight(index, total, level, phase) + 4;
}

// The totals 15, 20, 8 and 10 repeat the bar counts in barGroup. They must change together,
// because liveBarColor takes its total from there and a bar's colour would no longer fit its
// height.
double liveBarHeight(SpectrumStyle style, int index, float level, double phase) {
    switch (style) {
        case SpectrumStyle::classic: return classicBarHeight(index, level, phase);
        case SpectrumStyle::standard: return 28 * spectrumNormalizedHeight(index, 15, level, phase) + 4;
        case SpectrumStyle::textTop: return 16 * spectrumNormalizedHeight(index, 20, level, phase) + 4;
        case SpectrumStyle::symmetric: return symmetricBarHeight(index, level, phase);
        case SpectrumStyle::wideBar: return 26 * spectrumNormalizedHeight(index, 8, level, phase) + 6;
        case SpectrumStyle::compact: return 16 * spectrumNormalizedHeight(index, 10, level, phase) + 4;
    }
    return 0;
}

double previewBarHeight(SpectrumStyle style, int index, float level, double phase) {
    switch (style) {
        case SpectrumStyle::classic: return previewClassicBarHeight(index, level);
        case SpectrumStyle::standard: return previewSpectrumHeight(index, 15, 32, level, phase);
        case SpectrumStyle::textTop: return previewSpectrumHeight(index, 20, 20, level, phase);
        case SpectrumStyle::symmetric: return symmetricBarHeight(index, level, phase);
        // Both wide-bar formulas reach 32, but their lowest heights differ: 28 x 0.1 + 4 = 6.8
        // here, 26 x 0.1 + 6 = 8.6 live.
        case SpectrumStyle::wideBar: return previewSpectrumHeight(index, 8, 32, level, phase);
        case SpectrumStyle::compact: return previewSpectrumHeight(index, 10, 20, level, phase);
    }
    return 0;
}

Tint liveBarColor(SpectrumStyle style, int index, float level, double phase) {
    const BarGroup g = barGroup(style);
    if (g.whiteBars) return Tint::named(ColorName::white);
    // For symmetric the colour comes from the spectrum formula over 8 bars, not from the height
    // symmetricBarHeight gives.
    return spectrumGradientColor(index, g.bars, level, phase);
}

bool levelDotBright(int index, float level) {
    const std::size_t i = static_cast<std::size_t>(std::clamp(index, 0, 2));
    // The first threshold is 0 and a sanitized level is never below it, so dot 0 is bright even in
    // silence.
    return sanitizedLevel(level) >= kDotThresholds[i];
}

double shownBarHeight(double height) {
    if (!std::isfinite(height)) return 1;
    return std::max(1.0, std::round(height));
}

double levelDotOpacity(int index, float level) { return levelDotBright(index, level) ? 0.9 : 0.3; }

double compactDotOpacity(float level) { return sanitizedLevel(level) > 0.5f ? 1.0 : 0.4; }

double pulseLayerOpacity(double pulseOpacity, float level) {
    // A pulse that is not finite counts as fully opaque. A pulse of 0.5 at level 0.4 gives 0.5 x
    // 0.15 x 0.4 = 0.03.
    const double p = std::isfinite(pulseOpacity) ? std::clamp(pulseOpacity, 0.0, 1.0) : 1.0;
    return p * 0.15 * sanitizedLevel(level);
}

ColorName backgroundColor(AudioCodec codec) {
    return codec == AudioCodec::opus ? ColorName::purple : ColorName::green;
}

SpectrumStyle styleFromStored(const std::optional<QString>& stored) {
    if (!stored) return kDefaultSpectrumStyle;
    return fromRawValue<SpectrumStyle>(stored->toStdString()).value_or(SpectrumStyle::standard);
}

StyleFrame styleFrame(SpectrumStyle style) {
    switch (style) {
        // The values fill StyleFrame by position: column, spacing, horizontal and vertical
        // padding. A field added in the middle would shift them without an error where the types
        // still convert.
        case SpectrumStyle::classic: return {false, 12, 20, 14};
        case SpectrumStyle::standard: return {false, 8, 16, 12};
        case SpectrumStyle::textTop: return {true, 6, 16, 10};
        case SpectrumStyle::symmetric: return {false, 0, 16, 12};
        case SpectrumStyle::wideBar: return {false, 10, 16, 12};
        case SpectrumStyle::compact: return {false, 8, 14, 10};
    }
    return {};
}

BarGroup barGroup(SpectrumStyle style) {
    switch (style) {
        case SpectrumStyle::classic: return {5, 1, 3, 32, 36, 4, 2, 0.1, 0.15, true};
        case SpectrumStyle::standard: return {15, 1, 2, 60, 36, 3, 1.5, 0.08, 0.12, false};
        case SpectrumStyle::textTop: return {20, 1, 2, 0, 20, 0, 1, 0.06, 0.1, false};
        case SpectrumStyle::symmetric: return {8, 2, 2, 36, 32, 3, 1.5, 0.08, 0.1, false};
        case SpectrumStyle::wideBar: return {8, 1, 3, 60, 36, 6, 2, 0.1, 0.12, false};
        case SpectrumStyle::compact: return {10, 1, 1.5, 36, 24, 2.5, 1, 0.06, 0.1, false};
    }
    return {};
}

double barGroupContentWidth(SpectrumStyle style) {
    const BarGroup g = barGroup(style);
    if (g.barWidth <= 0) return 0;
    // The gaps lie between bars, so there is one fewer: classic needs 5 x 4 + 4 x 3 = 32, its
    // frame width. Other styles can need more than their frame, as standard does with 73 against
    // 60.
    return g.bars * g.barWidth + (g.bars - 1) * g.spacing;
}

double previewLevelAnimation(SpectrumStyle style) { return barGroup(style).levelAnimation; }

int symmetricIndex(bool leftGroup, int slot) {
    const int s = std::clamp(slot, 0, 7);
    // Mirrors the left group, so that index 0 of both groups lies towards the middle and index 7
    // at the outer ends.
    return leftGroup ? 7 - s : s;
}

QString speakerLine(const QString& speaker) { return shownStationKey(speaker) + QStringLiteral(" 正在讲话..."); }

std::optional<QString> dmrLine(SpectrumStyle style, const std::optional<QString>& dmrID) {
    if (!dmrID || dmrID->isEmpty()) return std::nullopt;
    const bool shortForm = style == SpectrumStyle::textTop || style == SpectrumStyle::compact;
    return (shortForm ? QStringLiteral("DMR: ") : QStringLiteral("DMR ID: ")) + shownPeerName(*dmrID);
}

}  // namespace ptt::voice::speaking_bar
