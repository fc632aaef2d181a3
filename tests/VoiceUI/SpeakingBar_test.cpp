// The speaking status bar and its preview: amplitude, bar heights, colours,
// level dots, the style read from the store and the layout tables.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Veltrano/Voice/SpeakingBar.h"
#include "Veltrano/Voice/VoiceUi.h"

using namespace ptt;
using namespace ptt::voice;
using namespace ptt::voice::speaking_bar;

namespace {
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
}

TEST(SpeakingBar, AmplitudeSaturatesAtAFifthAndClampsBrokenLevels) {
    const std::pair<float, double> rows[] = {{0.0f, 0.3},  {0.1f, 0.65}, {0.2f, 1.0}, {0.9f, 1.0},
                                             {-1.0f, 0.3}, {kNaNf, 0.3}, {std::numeric_limits<float>::infinity(), 1.0}};
    for (const auto& [level, a] : rows) EXPECT_NEAR(amplitude(level), a, 1e-6) << level;
}

TEST(SpeakingBar, BarHeightsAtRestAndAtFullLevel) {
    const double classic0[] = {10.52, 13.4, 15.2, 12.68, 10.88};
    const double classic1[] = {16.4, 26, 32, 23.6, 17.6};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(classicBarHeight(i, 0, 0), classic0[i], 1e-9) << i;
        EXPECT_NEAR(classicBarHeight(i, 1, 0), classic1[i], 1e-9) << i;
        // Every level from 0.2 on gives the same heights.
        EXPECT_NEAR(classicBarHeight(i, 0.2f, 0), classic1[i], 1e-6) << i;
        // The preview's classic bars ignore the phase.
        EXPECT_NEAR(previewClassicBarHeight(i, 1), classic1[i], 1e-9) << i;
        EXPECT_NEAR(previewBarHeight(SpectrumStyle::classic, i, 1, 0.7), classic1[i], 1e-9) << i;
    }
    // The live classic bars sway with the phase: bar 0 by +0.1 per unit.
    EXPECT_NEAR(classicBarHeight(0, 1, 1), 24 * 0.45 + 8, 1e-9);
    const double symmetric0[] = {7.98, 9.87, 9.211, 10.673, 12.589, 11.731, 12.069, 12.921};
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(symmetricBarHeight(k, 0, 0), symmetric0[k], 5e-4) << k;
    // Past the table the base stays at its last entry, the sine takes the index.
    EXPECT_NEAR(symmetricBarHeight(9, 0, 0), 0.3 * (0.9 + 0.15 * std::sin(18.0)) * 22 + 6, 1e-9);
}

// Bars are drawn at whole pixels, so a swing or level that moves a bar by
// less than one asks for no repaint; what the formulas cannot give (not a
// number, nothing, below nothing) still draws a sliver.
TEST(SpeakingBar, ShownHeightsMoveByWholePixels) {
    const std::pair<double, double> rows[] = {{14.49, 14}, {14.5, 15}, {31.1057, 31}, {0.4, 1}, {0, 1},
                                              {-3, 1},     {std::nan(""), 1}, {std::numeric_limits<double>::infinity(), 1}};
    for (const auto& [height, shown] : rows) EXPECT_EQ(shownBarHeight(height), shown) << height;
    // What QML reads is the shown height: the same for two phases a hair apart.
    VoiceUi ui;
    EXPECT_EQ(ui.barHeight("symmetric", 3, 0.5, 0.2, false), ui.barHeight("symmetric", 3, 0.5, 0.2001, false));
    EXPECT_EQ(ui.barHeight("symmetric", 3, 0.5, 0.2, false),
              std::round(liveBarHeight(SpectrumStyle::symmetric, 3, 0.5f, 0.2)));
}

TEST(SpeakingBar, SpectrumHeightsAndColours) {
    // Standard bar 0 at full level is clamped to 0.1: 6.8 high and green.
    EXPECT_NEAR(spectrumNormalizedHeight(0, 15, 1, 0), 0.1, 1e-12);
    EXPECT_NEAR(liveBarHeight(SpectrumStyle::standard, 0, 1, 0), 6.8, 1e-9);
    EXPECT_EQ(liveBarColor(SpectrumStyle::standard, 0, 1, 0), Tint::named(ColorName::green));
    // Standard bar 7: the centre is 7.5 (n / 2 is exact).
    EXPECT_NEAR(spectrumNormalizedHeight(7, 15, 1, 0), 0.8068, 1e-4);
    EXPECT_NEAR(liveBarHeight(SpectrumStyle::standard, 7, 1, 0), 26.59, 5e-3);
    const Tint c = spectrumGradientColor(7, 15, 1, 0);
    EXPECT_EQ(c.name, ColorName::rgb);
    EXPECT_DOUBLE_EQ(c.red, 1);
    EXPECT_NEAR(c.green, 0.644, 1e-3);
    EXPECT_DOUBLE_EQ(c.blue, 0);
    // At rest every spectrum bar of every count is green (h at most 0.36).
    for (const int n : {8, 10, 15, 20})
        for (int i = 0; i < n; ++i) {
            EXPECT_LE(spectrumNormalizedHeight(i, n, 0, 0), 0.36 + 1e-12);
            EXPECT_EQ(spectrumGradientColor(i, n, 0, 0).name, ColorName::green);
        }
    // Colour bands at their edges.
    struct Band {
        double h;
        Tint tint;
    };
    const Band bands[] = {{0.39, Tint::named(ColorName::green)}, {0.4, Tint::srgb(0, 1, 0)},
                          {0.55, Tint::srgb(0.5, 1, 0)},          {0.7, Tint::srgb(1, 1, 0)},
                          {0.85, Tint::srgb(1, 0.5, 0)},          {1.0, Tint::srgb(1, 0, 0)}};
    for (const Band& b : bands) {
        const Tint t = spectrumColorForHeight(b.h);
        EXPECT_EQ(t.name, b.tint.name) << b.h;
        EXPECT_NEAR(t.red, b.tint.red, 1e-9) << b.h;
        EXPECT_NEAR(t.green, b.tint.green, 1e-9) << b.h;
    }
}

TEST(SpeakingBar, PreviewHeightsAndColoursMatchTheLiveRules) {
    // WideBar in the preview: (32 - 4) x h + 4; at h = 0.1 6.8 where the live bar is 8.6.
    EXPECT_NEAR(previewBarHeight(SpectrumStyle::wideBar, 0, 0, 0), 6.8, 1e-9);
    EXPECT_NEAR(liveBarHeight(SpectrumStyle::wideBar, 0, 0, 0), 8.6, 1e-9);
    EXPECT_NEAR(previewSpectrumHeight(4, 8, 32, 1, 0), 28 * spectrumNormalizedHeight(4, 8, 1, 0) + 4, 1e-12);
    // The preview's colour rule on the unclamped value equals the live one.
    for (const float level : {0.0f, 0.05f, 0.2f, 1.0f})
        for (const double phase : {0.0, 0.4, 1.0})
            for (const int n : {8, 10, 15, 20})
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(previewGradientColor(i, n, level, phase), spectrumGradientColor(i, n, level, phase));
}

TEST(SpeakingBar, LevelDotsCompareIn32BitFloat) {
    struct Row {
        float level;
        bool second, third;
        double compact;
    };
    const Row rows[] = {{0.0f, false, false, 0.4}, {0.3499f, false, false, 0.4}, {0.35f, true, false, 0.4},
                        {0.5f, true, false, 0.4},  {0.5001f, true, false, 1.0},  {0.65f, true, true, 1.0},
                        {kNaNf, false, false, 0.4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        EXPECT_TRUE(levelDotBright(0, r.level));
        EXPECT_EQ(levelDotBright(1, r.level), r.second);
        EXPECT_EQ(levelDotBright(2, r.level), r.third);
        EXPECT_DOUBLE_EQ(levelDotOpacity(1, r.level), r.second ? 0.9 : 0.3);
        EXPECT_DOUBLE_EQ(compactDotOpacity(r.level), r.compact);
    }
    EXPECT_DOUBLE_EQ(pulseLayerOpacity(1.0, 0), 0);
    EXPECT_NEAR(pulseLayerOpacity(0.3, 1), 0.045, 1e-12);
}

TEST(SpeakingBar, StyleCodecAndTexts) {
    EXPECT_EQ(styleFromStored(std::nullopt), SpectrumStyle::symmetric);
    EXPECT_EQ(styleFromStored(QString()), SpectrumStyle::standard);
    EXPECT_EQ(styleFromStored(QStringLiteral("Classic")), SpectrumStyle::standard);
    EXPECT_EQ(styleFromStored(QStringLiteral("compact")), SpectrumStyle::compact);
    EXPECT_EQ(backgroundColor(AudioCodec::opus), ColorName::purple);
    EXPECT_EQ(backgroundColor(AudioCodec::g711), ColorName::green);
    EXPECT_EQ(speakerLine(QStringLiteral("BG7ABC-5")), QStringLiteral("BG7ABC-5 正在讲话..."));
    // A call sign from a datagram with a control in it looks odd, not valid.
    EXPECT_EQ(speakerLine(QString("A") + QChar(0x1B) + "B-5"), QStringLiteral("A\u2770U+001B\u2771B-5 正在讲话..."));
    EXPECT_EQ(dmrLine(SpectrumStyle::classic, QStringLiteral("4601234")), QStringLiteral("DMR ID: 4601234"));
    EXPECT_EQ(dmrLine(SpectrumStyle::textTop, QStringLiteral("7")), QStringLiteral("DMR: 7"));
    EXPECT_EQ(dmrLine(SpectrumStyle::compact, QStringLiteral("7")), QStringLiteral("DMR: 7"));
    EXPECT_EQ(dmrLine(SpectrumStyle::standard, QString()), std::nullopt);
    EXPECT_EQ(dmrLine(SpectrumStyle::standard, std::nullopt), std::nullopt);
}

TEST(SpeakingBar, GroupsOverflowTheirFramesWhereTheyMust) {
    struct Row {
        SpectrumStyle style;
        double content, frame;
    };
    const Row rows[] = {{SpectrumStyle::classic, 32, 32},   {SpectrumStyle::standard, 73, 60},
                        {SpectrumStyle::wideBar, 69, 60},   {SpectrumStyle::symmetric, 38, 36},
                        {SpectrumStyle::compact, 38.5, 36}};
    for (const Row& r : rows) {
        SCOPED_TRACE(rawValue(r.style));
        EXPECT_DOUBLE_EQ(barGroupContentWidth(r.style), r.content);
        EXPECT_DOUBLE_EQ(barGroup(r.style).frameWidth, r.frame);
        // The tallest bar fits its frame's height.
        double tallest = 0;
        for (const double phase : {0.0, 0.25, 0.5, 0.75, 1.0})
            for (int i = 0; i < barGroup(r.style).bars; ++i)
                tallest = std::max(tallest, liveBarHeight(r.style, i, 1, phase));
        EXPECT_LE(tallest, barGroup(r.style).frameHeight + 1e-9);
    }
    EXPECT_EQ(symmetricIndex(true, 0), 7);
    EXPECT_EQ(symmetricIndex(true, 7), 0);
    EXPECT_EQ(symmetricIndex(false, 3), 3);
    EXPECT_TRUE(styleFrame(SpectrumStyle::textTop).column);
    EXPECT_DOUBLE_EQ(styleFrame(SpectrumStyle::classic).paddingHorizontal, 20);
}

// The swing and the pulse as formulas of the bar's frame clock: the same
// eased 0.3 s and 0.4 s halves the bar's animations had, repeating.
TEST(SpeakingBar, SwingAndPulseFollowTheClock) {
    const ptt::voice::VoiceUi ui;
    const struct {
        double t, phase, pulse;
    } cases[] = {{0, 0, 1},   {0.15, 0.5, 0.803125}, {0.3, 1, 0.3875}, {0.4, 7.0 / 9, 0.3},
                 {0.6, 0, 0.65}, {0.8, 7.0 / 9, 1},      {1.2, 0, 0.3}};
    for (const auto& c : cases) {
        EXPECT_NEAR(ui.barPhase(c.t), c.phase, 1e-9) << c.t;
        EXPECT_NEAR(ui.barPulse(c.t), c.pulse, 1e-9) << c.t;
    }
    EXPECT_EQ(ui.barPhase(std::numeric_limits<double>::quiet_NaN()), 0);
}
