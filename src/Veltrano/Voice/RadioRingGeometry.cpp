#include "Veltrano/Voice/RadioRingGeometry.h"

#include <algorithm>
#include <cmath>

namespace ptt::voice {

double ringIntensity(double amplitude) { return std::min(2.5 * effectAmplitude(amplitude) + 0.3, 1.0); }

namespace {
double breathPhase(double t) { return 0.5 + 0.5 * std::sin(2.094 * (std::isfinite(t) ? t : 0.0)); }
}  // namespace

double idleBreathScale(double t) { return 1 + 0.03 * breathPhase(t); }
double idleBreathOpacity(double t) { return 0.3 + 0.3 * breathPhase(t); }

void addIdleBreath(EffectFrame& out, double size, double cx, double cy, double t) {
    out.addCircle({cx, cy, size / 2 * idleBreathScale(t), idleBreathOpacity(t), idleBreathLineWidth});
}

void addRxRipples(EffectFrame& out, double size, double amplitude, double cx, double cy, double t) {
    const double intensity = ringIntensity(amplitude);
    const double base = std::fmod(t, 1.5) / 1.5;
    for (int k = 0; k < 3; ++k) {
        const double shifted = base + k / 3.0;
        const double q = shifted - std::floor(shifted);
        const double radius = 0.425 * size + (0.7 * size - 0.425 * size) * q;
        out.addCircle({cx, cy, radius, intensity * (1 - q) * 0.6, 2 * (1 - 0.3 * q)});
    }
}

void addTxPulse(EffectFrame& out, double size, double amplitude, double cx, double cy, double t) {
    const double intensity = ringIntensity(amplitude);
    const double s = 0.5 + 0.5 * std::sin(3.927 * t);
    const double f = 0.95 + 0.15 * s;
    const double h = 0.3 + 0.5 * s;
    out.addCircle({cx, cy, 0.5 * size * f, intensity * 0.08 * h, 0});
    out.addCircle({cx, cy, 0.59 * size * f, intensity * 0.03 * h, 0});
    out.addCircle({cx, cy, 0.5 * size, 0.4 + 0.3 * s, 2 + 2 * intensity * s});
}

void computeRingFrames(RingFrames& out, RingEffect effect, double size, double amplitude, double width, double height,
                       double t) {
    out.back.circleCount = out.back.lineCount = 0;
    out.front.circleCount = out.front.lineCount = 0;
    out.back.scale = out.front.scale = 1.0;
    const double cx = width / 2;
    const double cy = height / 2;
    // A clock that is not a number draws the frame of time 0.
    const double now = std::isfinite(t) ? t : 0.0;
    switch (effect) {
        case RingEffect::idleBreath: addIdleBreath(out.back, size, cx, cy, now); break;
        case RingEffect::rxRipple: addRxRipples(out.back, size, amplitude, cx, cy, now); break;
        case RingEffect::txPulse: addTxPulse(out.back, size, amplitude, cx, cy, now); break;
        case RingEffect::fullDuplex:
            // The transmit pulse always runs at full strength; only the
            // receive ripples follow the level.
            addTxPulse(out.back, 1.05 * size, 0.3, cx, cy, now);
            addRxRipples(out.front, 0.9 * size, amplitude, cx, cy, now);
            break;
    }
}

}  // namespace ptt::voice
