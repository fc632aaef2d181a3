// The talk-button effects' numbers: levels, counts, radii, opacities and
// widths of chosen frames.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "Veltrano/Voice/EffectGeometry.h"

using namespace ptt;
using namespace ptt::voice;

namespace {
constexpr double pi = std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default 70 x 70 space gives m = 70 and the centre (35, 35), the numbers most expectations
// below are worked out from.
EffectFrame frameOf(PTTEffectType type, double amplitude, double w = 70, double h = 70, double t = 0,
                    DotMatrixState s = {}) {
    EffectFrame f;
    computeEffectFrame(f, type, amplitude, w, h, t, s);
    return f;
}

// A circle with a line width is a stroked ring, one without is a filled disc. Spectrum therefore
// counts its 24 lines but not its single disc, and ripple counts its rings but not the 9 core
// discs.
std::size_t strokes(const EffectFrame& f) {
    std::size_t n = f.lineCount;
    for (std::size_t i = 0; i < f.circleCount; ++i) n += f.circles[i].lineWidth > 0;
    return n;
}
}  // namespace

TEST(EffectLevel, IsTheLinearFunctionOfEachEffectLimitedToOne) {
    struct Row {
        PTTEffectType type;
        double amplitude, level;
    };
    // Each effect has its own base and slope, cut off at 1. Ripple is 0.1 + 1.8a, so 0.25 gives
    // 0.55 and 0.5 just reaches 1.0. The others rise by 1.5a from 0.2 (dot matrix, glow pulse),
    // 0.15 (spectrum) or 0.1 (particle): dot matrix at 1/8 gives 0.2 + 0.1875 = 0.3875.
    const Row rows[] = {
        {PTTEffectType::ripple, 0, 0.1},        {PTTEffectType::ripple, 0.25, 0.55},
        {PTTEffectType::ripple, 0.5, 1.0},      {PTTEffectType::ripple, 0.9, 1.0},
        {PTTEffectType::dotMatrix, 0, 0.2},     {PTTEffectType::dotMatrix, 1.0 / 8, 0.3875},
        {PTTEffectType::dotMatrix, 0.6, 1.0},   {PTTEffectType::spectrum, 0, 0.15},
        {PTTEffectType::spectrum, 0.35, 0.675}, {PTTEffectType::spectrum, 0.6, 1.0},
        {PTTEffectType::particle, 0, 0.1},      {PTTEffectType::particle, 0.5, 0.85},
        {PTTEffectType::particle, 0.6, 1.0},    {PTTEffectType::glowPulse, 0.33, 0.695},
        {PTTEffectType::glowPulse, 0.65, 1.0},
        // Inputs that are no level: not a number and negative count as
        // silence, infinity as full level.
        {PTTEffectType::ripple, kNaN, 0.1},      {PTTEffectType::ripple, -0.8, 0.1},
        {PTTEffectType::particle, -5, 0.1},     {PTTEffectType::particle, inf, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << rawValue(r.type) << " " << r.amplitude);
        EXPECT_NEAR(effectLevel(r.type, r.amplitude), r.level, 1e-12);
    }
    EXPECT_DOUBLE_EQ(effectFrameInterval(PTTEffectType::spectrum), 0.033);
    EXPECT_DOUBLE_EQ(effectFrameInterval(PTTEffectType::ripple), 0.016);
}

TEST(EffectShapes, CountsFollowTheLevelAndStayWithinTheirBudget) {
    struct Row {
        PTTEffectType type;
        double amplitude;
        std::size_t circles, strokes;
    };
    // Particle draws two circles for each particle plus 4 core discs, with floor(20L) + 15
    // particles: L = 0.1 gives 17 and so 38 circles, L = 1 gives 35 and so 74. Dot matrix has the
    // same 73 at every level: the disc at index 0, 40 outer dots, and 32 more from index 41 on.
    const Row rows[] = {
        {PTTEffectType::ripple, 0, 3 + 9, 3},          // 3 rings, 9 core discs
        {PTTEffectType::ripple, 1.0 / 8, 3 + 9, 3},    // L = 0.325: floor(0.975) + 3
        {PTTEffectType::ripple, 0.2, 4 + 9, 4},        // L = 0.46: floor(1.38) + 3
        {PTTEffectType::ripple, 1, 6 + 9, 6},
        {PTTEffectType::dotMatrix, 0, 73, 0},
        {PTTEffectType::dotMatrix, 1, 73, 0},
        {PTTEffectType::spectrum, 0, 1, 24},
        {PTTEffectType::particle, 0, 2 * 17 + 4, 0},
        {PTTEffectType::particle, 0.5, 2 * 32 + 4, 0},  // L = 0.85: floor(17) + 15
        {PTTEffectType::particle, 1, 2 * 35 + 4, 0},
        {PTTEffectType::glowPulse, 0.5, 4 + 9, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << rawValue(r.type) << " " << r.amplitude);
        const EffectFrame f = frameOf(r.type, r.amplitude);
        EXPECT_EQ(f.circleCount, r.circles);
        EXPECT_EQ(strokes(f), r.strokes);
    }
}

TEST(EffectShapes, RippleRingsSpreadEaseOutAndFade) {
    // m = 70: b = 10.5, B = 33.6. At t = 0 the cycle position is 0.
    const EffectFrame f = frameOf(PTTEffectType::ripple, 0, 70, 70, 0);
    // The level at amplitude 0. Even silence draws something, so the opacities below are small but
    // not zero.
    const double L = 0.1;
    // Ring 0 is born at the inner radius, invisible and at full width.
    EXPECT_NEAR(f.circles[0].radius, 10.5, 1e-9);
    EXPECT_NEAR(f.circles[0].opacity, 0, 1e-12);
    EXPECT_NEAR(f.circles[0].lineWidth, 3 * L + 2.5, 1e-12);
    // Ring 1 of 3: p = 1/3, q = 2/3, e = 5/9.
    EXPECT_NEAR(f.circles[1].radius, 10.5 + 23.1 * 5 / 9, 1e-9);
    // The eased position is e = 1 - q² = 1 - 4/9 = 5/9, which puts ring 1 at radius 23.33, with
    // opacity 0.46 x 2/3 x 0.7 = 0.215 and line width 2.8 x 0.722 = 2.02.
    EXPECT_NEAR(f.circles[1].opacity, (0.4 + 0.6 * L) * (2.0 / 3) * 0.7, 1e-12);
    EXPECT_NEAR(f.circles[1].lineWidth, (3 * L + 2.5) * (1 - 0.5 * 5 / 9), 1e-12);
    // The same instant a whole cycle later, and one far in the epoch.
    const EffectFrame later = frameOf(PTTEffectType::ripple, 0, 70, 70, 1.5 * 1'000'000'000);
    // Looser than the 1e-9 used elsewhere: near 1.5e9 neighbouring doubles are about 2.4e-7 apart,
    // so a phase offset added to such a time can be rounded.
    EXPECT_NEAR(later.circles[1].radius, f.circles[1].radius, 1e-6);
    // Core glow: h from 1 down to 0.2, brighter inwards.
    const EffectCircle& outer = f.circles[3];
    // Index 3 is the first disc after the three rings and index 11 the last of the nine. The
    // opacity factor is 1.3 - h, hence 0.3 at h = 1 and 1.1 at h = 0.2.
    const EffectCircle& inner = f.circles[11];
    EXPECT_NEAR(outer.radius, (0.8 + 0.4 * L) * 10.5, 1e-9);
    EXPECT_NEAR(outer.opacity, 0.03 * L * 0.3, 1e-12);
    EXPECT_NEAR(inner.radius, (0.8 + 0.4 * L) * 10.5 * 0.2, 1e-9);
    EXPECT_NEAR(inner.opacity, 0.03 * L * 1.1, 1e-12);
    // A negative time is taken modulo the cycle like any other.
    const EffectFrame before = frameOf(PTTEffectType::ripple, 0, 70, 70, -1.5);
    // Ring 1 runs a third of the 1.5 s cycle ahead, so its time is -1.5 + 0.5 = -1.0. A plain
    // std::fmod would leave that negative and the ring would be born at the wrong radius; wrapped
    // into the cycle it is 0.5, which is p = 1/3 again.
    EXPECT_NEAR(before.circles[1].radius, f.circles[1].radius, 1e-9);
}

TEST(EffectShapes, DotMatrixRingsAndPhase) {
    const double m = 70, cx = 35, cy = 35;
    const EffectFrame f = frameOf(PTTEffectType::dotMatrix, 0);  // L = 0.2, phase 0
    // The backing disc: 5.6 + 22.4 + 0.84 = 28.84. Only the last term depends on the level.
    EXPECT_NEAR(f.circles[0].radius, 0.08 * m + 0.32 * m + 0.06 * m * 0.2, 1e-9);
    EXPECT_NEAR(f.circles[0].opacity, 0.08 * 0.2, 1e-12);
    // The first outer dot lies to the right of the centre, diameter 3L + 3.
    EXPECT_NEAR(f.circles[1].cx, cx + 0.42 * m, 1e-9);
    EXPECT_NEAR(f.circles[1].cy, cy, 1e-9);
    // The frame holds radii while the dot sizes are given as diameters, hence the halving: 3.6
    // becomes 1.8.
    EXPECT_NEAR(f.circles[1].radius, (3 * 0.2 + 3) / 2, 1e-12);
    EXPECT_DOUBLE_EQ(f.circles[1].opacity, 0.4);
    // Inner dot 0 (after the 40 outer ones): phase 0 puts it on radius b.
    EXPECT_NEAR(f.circles[41].cx, cx + 0.32 * m, 1e-9);
    EXPECT_NEAR(f.circles[41].radius, (6 * 0.2 + 5) / 2, 1e-12);
    EXPECT_DOUBLE_EQ(f.circles[41].opacity, 0.9);
    // Once shown the phase is 2π: dot 0 of the outer ring moves by
    // swing x sin(1.3 x 2π); the pulse scales the drawing.
    const EffectFrame shown = frameOf(PTTEffectType::dotMatrix, 1, 70, 70, 0, {2 * pi, 1.08});
    // sin(1.3 x 2π) is sin(108°) = 0.951, so the dot moves 8.4 x 0.951 = 7.99 outwards to x =
    // 72.39. The 1.08 is not worked into the coordinates; it is handed on in scale, so whoever
    // draws the frame has to apply it.
    EXPECT_NEAR(shown.circles[1].cx, cx + 0.42 * m + 0.12 * m * std::sin(1.3 * 2 * pi), 1e-9);
    EXPECT_DOUBLE_EQ(shown.scale, 1.08);
}

TEST(EffectShapes, DotMatrixPulseSwingsBetweenOneAndItsTarget) {
    struct Row {
        double amplitude, since, scale;
    };
    // The peak is 1 + 0.08 x amplitude, reached at 0.3 s and gone at 0.6 s. Amplitude 5 is limited
    // to 1 and one that is not a number gives no pulse. A negative time counts as the start and is
    // not wrapped: -2 taken modulo 0.6 would be 0.4, in the middle of the fall.
    const Row rows[] = {{1, 0, 1.0},  {1, 0.3, 1.08}, {1, 0.6, 1.0},  {1, 0.45, 1.04}, {0.5, 0.3, 1.04},
                        {5, 0.3, 1.08}, {kNaN, 0.3, 1.0}, {1, kNaN, 1.0}, {1, -2, 1.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.amplitude << " at " << r.since);
        EXPECT_NEAR(dotMatrixPulseScale(r.amplitude, r.since), r.scale, 1e-9);
    }
}

TEST(EffectShapes, SpectrumBarsStartUpAndGrowWithTheLevel) {
    const double m = 70, cx = 35, cy = 35, r0 = 0.22 * m;
    for (const double amplitude : {0.0, 0.35, 1.0}) {
        SCOPED_TRACE(amplitude);
        const double t = 0.25;
        const EffectFrame f = frameOf(PTTEffectType::spectrum, amplitude, m, m, t);
        const double L = effectLevel(PTTEffectType::spectrum, amplitude);
        // Bar 0 points straight up.
        EXPECT_NEAR(f.lines[0].x0, cx, 1e-9);
        // Up is the smaller y, so the bar starts at 35 - 15.4 = 19.6.
        EXPECT_NEAR(f.lines[0].y0, cy - r0, 1e-9);
        // The first, one in between and the last of the 24 bars; each is 1.5 rad further along the
        // wave than its neighbour.
        for (const int i : {0, 5, 23}) {
            // The wave keeps k between 0.4L and L, so a bar never vanishes or passes the level. At
            // silence L = 0.15, and bar 0 has sin(2) = 0.909, k = 0.146 and a length of 17.5k =
            // 2.55.
            const double k = L * (0.3 * std::sin(8 * t + 1.5 * i) + 0.7);
            const EffectLine& l = f.lines[static_cast<std::size_t>(i)];
            // Measured along the bar, so the check holds whatever direction the bar points in.
            EXPECT_NEAR(std::hypot(l.x1 - l.x0, l.y1 - l.y0), k * 0.25 * m, 1e-9);
            EXPECT_NEAR(l.opacity, 0.5 * k + 0.5, 1e-12);
            EXPECT_NEAR(l.lineWidth, 0.04 * m, 1e-12);
        }
        // The centre disc keeps its radius of 9.24 at each level; only its opacity follows L.
        EXPECT_NEAR(f.circles[0].radius, 0.132 * m, 1e-9);
        EXPECT_NEAR(f.circles[0].opacity, 0.1 * L, 1e-12);
    }
}

TEST(EffectShapes, ParticlesDriftOutwardAndFade) {
    const double m = 70, cx = 35, cy = 35, t = 10;
    const EffectFrame f = frameOf(PTTEffectType::particle, 0, m, m, t);  // L = 0.1, n = 17
    const double L = 0.1, S = 5 * L + 3;
    for (const int i : {0, 7, 16}) {
        // Each particle has its own lifetime P, from 2 s up to just under 3 s, and its own start
        // within it. Particle 7 has fr = 0.412 and P = 2.412: 10 + 0.993 modulo 2.412 is 1.346, so
        // u = 0.558. Particle 0 is exactly at a rebirth here, u = 0.
        const double fr = i / 17.0, P = fr + 2;
        const double u = std::fmod(t + fr * P, P) / P;
        const double theta = 0.5 * t + 2 * pi * fr;
        const double d = 0.12 * m + (0.45 * m - 0.12 * m) * u;
        // Fades in over the first third of the life while already fading out, so the peak is 2/3
        // of L at u = 1/3 and the opacity is 0 at both ends. A particle can therefore jump back to
        // the centre unseen.
        const double a = L * (1 - u) * std::min(3 * u, 1.0);
        // Each particle takes two neighbouring circles, halo then core, so 17 particles fill
        // indices 0 to 33 and the core discs start at 34.
        const EffectCircle& halo = f.circles[static_cast<std::size_t>(2 * i)];
        const EffectCircle& core = f.circles[static_cast<std::size_t>(2 * i + 1)];
        EXPECT_NEAR(halo.cx, cx + d * std::cos(theta), 1e-9);
        EXPECT_NEAR(halo.cy, cy + d * std::sin(theta), 1e-9);
        EXPECT_NEAR(halo.radius, S * (1 - 0.5 * u), 1e-9);
        EXPECT_NEAR(halo.opacity, 0.3 * a, 1e-12);
        EXPECT_NEAR(core.radius, halo.radius / 2, 1e-12);
        EXPECT_NEAR(core.opacity, a, 1e-12);
    }
    // Four core discs, h = 1.0, 0.8, 0.6, 0.4.
    EXPECT_NEAR(f.circles[34].radius, 0.15 * m * (0.8 + 0.4 * L), 1e-9);
    EXPECT_NEAR(f.circles[37].radius, 0.15 * m * (0.8 + 0.4 * L) * 0.4, 1e-9);
    EXPECT_NEAR(f.circles[37].opacity, 0.05 * L * 0.9, 1e-12);
}

TEST(EffectShapes, GlowPulseRingsBreatheAndSwingByTheLevel) {
    const double m = 70;
    // At t = π/4 the swing sin(2t + 0) is 1 for ring 1.
    const double t = pi / 4;
    const EffectFrame f = frameOf(PTTEffectType::glowPulse, 0, m, m, t);  // L = 0.2
    // The breathing term is at most 0.15L, here 0.03 x 0.854, so S = 0.8756; W = 3.4.
    const double L = 0.2, S = 0.85 + 0.15 * L * (0.5 + 0.5 * std::sin(3 * t)), W = 2 * L + 3;
    // Taking off the breathing radius leaves the swing alone: 0.2 x 0.02 x 70 x 1 = 0.28.
    EXPECT_NEAR(f.circles[0].radius - 0.25 * m * S, 0.004 * m, 1e-9);
    const double factors[] = {0.25, 0.30, 0.35, 0.40};
    // Neighbouring rings swing an eighth of a turn apart. At this t the third ring has sin(π) = 0
    // and sits exactly on its breathing radius, 24.5 x 0.8756 = 21.45, while the fourth swings
    // inwards.
    const double offsets[] = {0, pi / 4, pi / 2, 3 * pi / 4};
    const double opacities[] = {0.6, 0.51, 0.42, 0.33};
    const double widths[] = {1, 0.925, 0.85, 0.775};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(f.circles[i].radius, factors[i] * m * S + L * 0.02 * m * std::sin(2 * t + offsets[i]), 1e-9);
        EXPECT_NEAR(f.circles[i].opacity, opacities[i] * L, 1e-12);
        EXPECT_NEAR(f.circles[i].lineWidth, widths[i] * W, 1e-12);
    }
    // Index 4 is the first core disc, right after the four rings.
    EXPECT_NEAR(f.circles[4].radius, 0.2 * m * S, 1e-9);
    EXPECT_NEAR(f.circles[4].opacity, 0.08 * L * 0.2, 1e-12);
}

TEST(EffectShapes, NonSquareAndBrokenSpacesStayCentredAndFinite) {
    const EffectFrame f = frameOf(PTTEffectType::dotMatrix, 0.3, 100, 60);
    // m = 60 and the centre is the middle of the space.
    EXPECT_NEAR(f.circles[1].cx, 50 + 0.42 * 60, 1e-9);
    EXPECT_NEAR(f.circles[1].cy, 30, 1e-9);
    for (const PTTEffectType type : {PTTEffectType::ripple, PTTEffectType::dotMatrix, PTTEffectType::spectrum,
                                     PTTEffectType::particle, PTTEffectType::glowPulse}) {
        // Width, height and time are broken one at a time and then all together. The amplitude,
        // phase and scale passed below are broken in each case too, so no input can be relied on
        // to hide another.
        const std::array<std::array<double, 3>, 4> spaces{
            {{kNaN, 70.0, 0.0}, {70.0, -10.0, 0.0}, {70.0, 70.0, inf}, {inf, inf, kNaN}}};
        for (const auto& [w, h, t] : spaces) {
            SCOPED_TRACE(testing::Message() << rawValue(type) << " " << w << "x" << h << " t " << t);
            const EffectFrame g = frameOf(type, kNaN, w, h, t, {kNaN, inf});
            for (std::size_t i = 0; i < g.circleCount; ++i) {
                ASSERT_TRUE(std::isfinite(g.circles[i].cx) && std::isfinite(g.circles[i].radius) &&
                            std::isfinite(g.circles[i].opacity));
            }
            for (std::size_t i = 0; i < g.lineCount; ++i) ASSERT_TRUE(std::isfinite(g.lines[i].x1));
            ASSERT_TRUE(std::isfinite(g.scale));
        }
    }
}

// The pictures the item keeps: a repeating effect's frame at a time is the
// frame at the nearest step of its cycle, one period later or earlier the
// same; a level's step keeps the ripple's ring count of the exact level.
TEST(EffectPictures, CyclesRepeatOnTheirStepsAndLevelStepsKeepTheRingCount) {
    for (const PTTEffectType type : {PTTEffectType::ripple, PTTEffectType::spectrum, PTTEffectType::glowPulse}) {
        SCOPED_TRACE(static_cast<int>(type));
        const auto cycle = effectCycle(type);
        // Has to be an assertion that stops the test, as the optional is dereferenced from here
        // on.
        ASSERT_TRUE(cycle.has_value());
        // About the voice's 50 ms cadence apart.
        EXPECT_NEAR(cycle->period / cycle->steps, 0.05, 0.002);
        for (const int step : {0, 1, cycle->steps / 2, cycle->steps - 1}) {
            const double at = effectCycleTime(*cycle, step);
            EXPECT_EQ(effectCycleStep(*cycle, at), step);
            EXPECT_EQ(effectCycleStep(*cycle, at + 7 * cycle->period + 0.004), step);
            // 4 ms is well inside half a step of about 25 ms, so the nearest step must not change.
            // For step 0 this time lies just before the end of a cycle: it rounds up to the step
            // count, which has to wrap to 0 and not come back as an index past the last picture.
            EXPECT_EQ(effectCycleStep(*cycle, at - 3 * cycle->period - 0.004), step);
            EffectFrame a, b;
            computeEffectFrameAtLevel(a, type, 0.5, 140, 140, at);
            computeEffectFrameAtLevel(b, type, 0.5, 140, 140, at + 5 * cycle->period);
            // Equal counts come first, since the loops below index both frames by the count of
            // one.
            ASSERT_EQ(a.circleCount, b.circleCount);
            ASSERT_EQ(a.lineCount, b.lineCount);
            for (std::size_t i = 0; i < a.circleCount; ++i) {
                EXPECT_NEAR(a.circles[i].radius, b.circles[i].radius, 1e-6);
                EXPECT_NEAR(a.circles[i].opacity, b.circles[i].opacity, 1e-6);
                EXPECT_NEAR(a.circles[i].lineWidth, b.circles[i].lineWidth, 1e-6);
            }
            for (std::size_t i = 0; i < a.lineCount; ++i) EXPECT_NEAR(a.lines[i].x1, b.lines[i].x1, 1e-6);
        }
        // The last step's end wraps to the first.
        EXPECT_EQ(effectCycleStep(*cycle, cycle->period - 0.001), 0);
    }
    // The same 0.6 s after which the pulse is back at 1.0 in the pulse test.
    EXPECT_EQ(effectCycle(PTTEffectType::dotMatrix)->period, 0.6);
    // Particle lifetimes differ from one another, so the whole picture has no short period to keep
    // frames for.
    EXPECT_FALSE(effectCycle(PTTEffectType::particle).has_value());

    for (int i = 0; i <= 1000; ++i) {
        const double amplitude = i / 1000.0;
        const int step = effectLevelStep(PTTEffectType::ripple, amplitude);
        const double exact = effectLevel(PTTEffectType::ripple, amplitude);
        ASSERT_GE(step, 0);
        ASSERT_LE(step, effectLevelSteps);
        // The step is the level rounded down, so it lies at or below the exact level and the next
        // step above it. The small allowance covers levels that fall right on a step.
        EXPECT_LE(static_cast<double>(step) / effectLevelSteps, exact + 1e-12);
        EXPECT_GT(static_cast<double>(step + 1) / effectLevelSteps, exact);
        // Rounding down is not enough by itself. The count floor(3L) + 3 changes at L = 1/3 and
        // 2/3, so these must be steps themselves, which needs a step count divisible by 3;
        // otherwise a level just over 1/3 would fall back from 4 rings to 3.
        EXPECT_EQ(rippleRingCount(static_cast<double>(step) / effectLevelSteps), rippleRingCount(exact)) << amplitude;
    }
    // Also ties down the step count: 0.1 rounds down to step 1 only with 10 to 19 steps.
    EXPECT_EQ(effectLevelStep(PTTEffectType::ripple, std::nan("")), 1);  // L = 0.1 at silence
    // Amplitude 5 is limited to level 1, which is the last step itself, so there is one more level
    // step than effectLevelSteps says.
    EXPECT_EQ(effectLevelStep(PTTEffectType::glowPulse, 5), effectLevelSteps);
}
