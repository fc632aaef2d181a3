/*
 * Turns an effect type, a loudness level and a time into circles and lines for one frame.
 * computeEffectFrameAtLevel() resets the frame, cleans the inputs and hands them to one drawing
 * function per effect, which scales its shapes by the smaller side of the area. The shapes follow
 * from the arguments alone, with no state kept between frames. That lets effectCycle() and its
 * step functions describe the repeating effects as a fixed number of frames.
 */
#include "Veltrano/Voice/EffectGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ptt::voice {

namespace {

constexpr double pi = std::numbers::pi;

// x modulo m into 0 ... m (also for negative x).
double positiveModulo(double x, double m) {
    // fmod keeps the sign of x, so negative results are shifted up by m: -0.5 modulo 1.5 gives
    // 1.0.
    double r = std::fmod(x, m);
    if (r < 0) r += m;
    return r;
}

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Concentric discs from the largest (h = 1) down to `last`, each with an
// opacity of scale x (top - h).
void coreGlow(EffectFrame& f, double cx, double cy, double radius, int count, double step, double scale, double top) {
    // For the ripple (9 discs, step 0.1, top 1.3) h runs from 1.0 to 0.2 and the opacity factor
    // from 0.3 to 1.1. The discs overlap, so the glow builds up towards the centre.
    for (int k = 0; k < count; ++k) {
        const double h = 1.0 - step * k;
        f.addCircle({cx, cy, radius * h, scale * (top - h), 0});
    }
}

void ripple(EffectFrame& f, double L, double m, double cx, double cy, double t) {
    const double b = 0.15 * m;
    const double B = 0.48 * m;
    const int n = rippleRingCount(L);
    const double c = positiveModulo(t, 1.5) / 1.5;
    for (int i = 0; i < n; ++i) {
        // The rings share one 1.5 s cycle, spaced evenly. With three rings and c = 0.5, p is 0.5,
        // 0.83 and, once the whole part is removed, 0.17.
        double p = c + static_cast<double>(i) / n;
        p -= std::floor(p);
        const double q = 1 - p;
        // Fast at first, then slowing: at p = 0.5, e is 0.75, so the ring has covered three
        // quarters of its way.
        const double e = 1 - q * q;
        const double r = b + (B - b) * e;
        // Opacity is zero at both p = 0 and p = 1, which hides the jump as a ring returns from the
        // outer radius to the inner one.
        const double opacity = (0.4 + 0.6 * L) * q * std::min(4 * p, 1.0) * 0.7;
        f.addCircle({cx, cy, r, opacity, (3 * L + 2.5) * (1 - 0.5 * e)});
    }
    coreGlow(f, cx, cy, (0.8 + 0.4 * L) * b, 9, 0.1, 0.03 * L, 1.3);
}

void dotMatrix(EffectFrame& f, double L, double m, double cx, double cy, const DotMatrixState& s) {
    constexpr int dotCount = 32;
    // Movement here comes from the state's phase and pulse scale, not from the frame time.
    const double phase = finiteOr(s.phase, 0);
    f.scale = std::max(0.0, finiteOr(s.pulseScale, 1.0));
    const double b = 0.32 * m;
    const double w = 0.18 * m * L;
    f.addCircle({cx, cy, 0.08 * m + b + 0.06 * m * L, 0.08 * L, 0});

    const int outer = dotCount + 8;
    const double swing = 0.12 * m * L;
    const double outerRadius = (3 * L + 3) / 2;
    for (int i = 0; i < outer; ++i) {
        const double theta = 2 * pi * i / outer;
        const double rho = 0.42 * m + swing * std::sin(4 * theta + 1.3 * phase);
        f.addCircle({cx + rho * std::cos(theta), cy + rho * std::sin(theta), outerRadius, 0.4, 0});
    }
    const double innerRadius = (6 * L + 5) / 2;
    for (int i = 0; i < dotCount; ++i) {
        const double theta = 2 * pi * i / dotCount;
        // Whole multiples of theta make the wavy outline close on itself after a full turn.
        const double rho = b + w * std::sin(3 * theta + phase) + 0.4 * w * std::sin(5 * theta - 0.7 * phase);
        f.addCircle({cx + rho * std::cos(theta), cy + rho * std::sin(theta), innerRadius, 0.9, 0});
    }
}

void spectrum(EffectFrame& f, double L, double m, double cx, double cy, double t) {
    constexpr int barCount = 24;
    const double r0 = 0.22 * m;
    const double lengthScale = 0.25 * m;
    for (int i = 0; i < barCount; ++i) {
        // The quarter turn back puts bar 0 straight above the centre, at the smallest y.
        const double theta = 2 * pi * i / barCount - pi / 2;
        const double v = std::sin(8 * t + 1.5 * i);
        // v lies in -1 ... 1, so k stays between 0.4 L and L and the bars keep some length at any
        // level above zero.
        const double k = L * (0.3 * v + 0.7);
        const double r1 = r0 + k * lengthScale;
        f.addLine({cx + r0 * std::cos(theta), cy + r0 * std::sin(theta), cx + r1 * std::cos(theta),
                   cy + r1 * std::sin(theta), 0.5 * k + 0.5, 0.04 * m});
    }
    f.addCircle({cx, cy, 0.6 * r0, 0.1 * L, 0});
}

void particle(EffectFrame& f, double L, double m, double cx, double cy, double t) {
    const int n = particleCount(L);
    const double omega = 0.5 * t;
    const double r0 = 0.12 * m;
    const double travel = 0.45 * m - r0;
    const double S = 5 * L + 3;
    for (int i = 0; i < n; ++i) {
        const double fr = static_cast<double>(i) / n;
        // Each particle has its own lifetime, from 2 s to just under 3 s, and starts at u = fr
        // when t is 0. That spreads the particles along the path.
        const double P = fr + 2;
        const double u = positiveModulo(t + fr * P, P) / P;
        const double theta = omega + 2 * pi * fr;
        const double d = r0 + travel * u;
        const double x = cx + d * std::cos(theta);
        const double y = cy + d * std::sin(theta);
        const double z = S * (1 - 0.5 * u);
        // Fades in over the first third of the path and out to zero at its end, so the return to
        // the inner radius does not show.
        const double a = L * (1 - u) * std::min(3 * u, 1.0);
        f.addCircle({x, y, z, 0.3 * a, 0});
        f.addCircle({x, y, z / 2, a, 0});
    }
    coreGlow(f, cx, cy, 0.15 * m * (0.8 + 0.4 * L), 4, 0.2, 0.05 * L, 1.3);
}

void glowPulse(EffectFrame& f, double L, double m, double cx, double cy, double t) {
    // At full level S swings between 0.85 and 1.0; at level 0 it rests at 0.85.
    const double S = 0.85 + 0.15 * L * (0.5 + 0.5 * std::sin(3 * t));
    const double W = 2 * L + 3;
    const double phi = 2 * t;
    struct Ring {
        double factor, offset, opacity, width;
    };
    const Ring rings[] = {{0.25, 0, 0.6, 1.0},
                          {0.30, pi / 4, 0.51, 0.925},
                          {0.35, pi / 2, 0.42, 0.85},
                          {0.40, 3 * pi / 4, 0.33, 0.775}};
    for (const Ring& r : rings)
        f.addCircle({cx, cy, r.factor * m * S + L * 0.02 * m * std::sin(phi + r.offset), r.opacity * L, r.width * W});
    coreGlow(f, cx, cy, 0.2 * m * S, 9, 0.1, 0.08 * L, 1.2);
}

}  // namespace

double effectAmplitude(double amplitude) {
    if (std::isnan(amplitude) || amplitude < 0) return 0;
    // Anything above 1 draws as 1 in every effect; keeping it there keeps
    // the dot matrix's pulse within its 1.08.
    return std::min(amplitude, 1.0);
}

double effectLevel(PTTEffectType type, double amplitude) {
    const double a = effectAmplitude(amplitude);
    double L = 0;
    switch (type) {
        // Silence still gives 0.1, and the level reaches its cap of 1 at an amplitude of 0.5 (1.8
        // x 0.5 + 0.1). The other effects cap a little later.
        case PTTEffectType::ripple: L = 1.8 * a + 0.1; break;
        case PTTEffectType::dotMatrix: L = 1.5 * a + 0.2; break;
        case PTTEffectType::spectrum: L = 1.5 * a + 0.15; break;
        case PTTEffectType::particle: L = 1.5 * a + 0.1; break;
        case PTTEffectType::glowPulse: L = 1.5 * a + 0.2; break;
    }
    return std::min(L, 1.0);
}

double effectFrameInterval(PTTEffectType type) { return type == PTTEffectType::spectrum ? 0.033 : 0.016; }

// Level 0 gives 3 rings, 0.5 gives 4, and only a full 1 gives 6.
int rippleRingCount(double level) { return static_cast<int>(std::floor(3 * std::clamp(level, 0.0, 1.0))) + 3; }
int particleCount(double level) { return static_cast<int>(std::floor(20 * std::clamp(level, 0.0, 1.0))) + 15; }

void computeEffectFrame(EffectFrame& out, PTTEffectType type, double amplitude, double width, double height, double t,
                        const DotMatrixState& dotMatrixState) {
    computeEffectFrameAtLevel(out, type, effectLevel(type, amplitude), width, height, t, dotMatrixState);
}

void computeEffectFrameAtLevel(EffectFrame& out, PTTEffectType type, double level, double width, double height,
                               double t, const DotMatrixState& dotMatrixState) {
    // Resetting the counts lets the caller reuse one frame object; without it new shapes would be
    // added after the old ones.
    out.circleCount = 0;
    out.lineCount = 0;
    out.scale = 1.0;
    const double w = std::isfinite(width) ? std::max(width, 0.0) : 0.0;
    const double h = std::isfinite(height) ? std::max(height, 0.0) : 0.0;
    const double time = finiteOr(t, 0);
    const double m = std::min(w, h);
    const double cx = w / 2;
    const double cy = h / 2;
    const double L = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    out.level = L;
    switch (type) {
        case PTTEffectType::ripple: ripple(out, L, m, cx, cy, time); break;
        case PTTEffectType::dotMatrix: dotMatrix(out, L, m, cx, cy, dotMatrixState); break;
        case PTTEffectType::spectrum: spectrum(out, L, m, cx, cy, time); break;
        case PTTEffectType::particle: particle(out, L, m, cx, cy, time); break;
        case PTTEffectType::glowPulse: glowPulse(out, L, m, cx, cy, time); break;
    }
}

std::optional<EffectCycle> effectCycle(PTTEffectType type) {
    switch (type) {
        // Each period must match the motion in its drawing function: 1.5 s for the ripple's
        // modulo, pi / 4 for the spectrum's sin(8 t), and 2 pi for the glow, where sin(3 t) and
        // sin(2 t + offset) come round together. Changing a speed there means changing it here.
        case PTTEffectType::ripple: return EffectCycle{1.5, 30};
        case PTTEffectType::dotMatrix: return EffectCycle{0.6, 12};
        case PTTEffectType::spectrum: return EffectCycle{pi / 4, 16};
        case PTTEffectType::glowPulse: return EffectCycle{2 * pi, 128};
        case PTTEffectType::particle: return std::nullopt;
    }
    return std::nullopt;
}

int effectCycleStep(const EffectCycle& cycle, double t) {
    if (!(cycle.period > 0) || cycle.steps <= 0) return 0;
    const double u = positiveModulo(finiteOr(t, 0), cycle.period) / cycle.period;
    // Rounding can reach the step count itself: u = 0.99 with 30 steps rounds to 30, which the
    // remainder brings back to step 0, the same picture.
    return static_cast<int>(std::lround(u * cycle.steps)) % cycle.steps;
}

double effectCycleTime(const EffectCycle& cycle, int step) {
    if (cycle.steps <= 0) return 0;
    return cycle.period * step / cycle.steps;
}

int effectLevelStep(PTTEffectType type, double amplitude) {
    // Rounds down, so only a level of exactly 1 reaches effectLevelSteps itself.
    return static_cast<int>(std::floor(effectLevel(type, amplitude) * effectLevelSteps));
}

double dotMatrixPulseScale(double amplitudeAtAppearance, double sinceShown) {
    const double target = 1 + 0.08 * effectAmplitude(amplitudeAtAppearance);
    const double s = std::isfinite(sinceShown) ? std::max(sinceShown, 0.0) : 0.0;
    const double u = positiveModulo(s, 0.6);
    // A triangle wave, up for 0.3 s and down for 0.3 s, which the cosine then smooths at both
    // ends. At full amplitude, 0.15 s gives x = 0.5, eased = 0.5 and a scale of 1.04.
    const double x = u < 0.3 ? u / 0.3 : (0.6 - u) / 0.3;
    const double eased = 0.5 - 0.5 * std::cos(pi * x);
    return 1 + (target - 1) * eased;
}

}  // namespace ptt::voice
