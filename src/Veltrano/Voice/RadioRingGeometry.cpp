/*
 * Turns an effect, a level and a time into circles or picture layers, in two ways that must agree.
 * computeRingFrames() writes a frame's circles directly; ringLayers() names pictures with an
 * opacity and a scale, and addRingPicture() draws the picture a key names. The transmit pulse's
 * constants stand in both ways, so a change in one needs the same change in the other.
 */
#include "Veltrano/Voice/RadioRingGeometry.h"

#include <algorithm>
#include <cmath>

namespace ptt::voice {

// Silence still shows at 0.3, and the cap is reached at an amplitude of 0.28; 0.1 gives 0.55.
double ringIntensity(double amplitude) { return std::min(2.5 * effectAmplitude(amplitude) + 0.3, 1.0); }

namespace {
// The full-duplex transmit pulse runs at this level whatever the voice's.
constexpr double kDuplexTxAmplitude = 0.3;

// 2.094 is about 2 pi / 3. At t = 0.75 the sine peaks: the phase is 1, the scale 1.03 and the
// opacity 0.6.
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
        // Wraps into 0 to 1, so a ring that reaches the outer edge starts again at the inner one:
        // t = 0.75 gives a base of 0.5 and q of 0.5, 0.83 and 0.17. The opacity falls to 0 as q
        // nears 1, which hides the jump.
        const double q = shifted - std::floor(shifted);
        const double radius = 0.425 * size + (0.7 * size - 0.425 * size) * q;
        out.addCircle({cx, cy, radius, intensity * (1 - q) * 0.6, 2 * (1 - 0.3 * q)});
    }
}

void addTxPulse(EffectFrame& out, double size, double amplitude, double cx, double cy, double t) {
    const double intensity = ringIntensity(amplitude);
    // 3.927 is about 2 pi / 1.6, one pulse in 1.6 s.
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
            addTxPulse(out.back, 1.05 * size, kDuplexTxAmplitude, cx, cy, now);
            addRxRipples(out.front, 0.9 * size, amplitude, cx, cy, now);
            break;
    }
}

namespace {
// The ripples' period: three rings a third of 1.5 s apart.
constexpr double kRipplePeriod = 0.5;
constexpr double kFrameSeconds = ringFrameStepMs / 1000.0;
double finiteTime(double t) { return std::isfinite(t) ? t : 0.0; }

void addTxLayers(RingLayers& out, double amplitude, double t) {
    const double intensity = ringIntensity(amplitude);
    const double s = 0.5 + 0.5 * std::sin(3.927 * t);
    out.layer[out.count++] = {ringPictureKey(RingPicture::glow, 0), intensity * (0.3 + 0.5 * s), 0.95 + 0.15 * s};
    const double width = 2 + 2 * intensity * s;
    // The stroke is 2 to 4 wide, so the step runs from 0 to 4: an intensity of 0.55 with s = 0.5
    // gives 2.55, which rounds to step 1, a width of 2.5.
    const int step = static_cast<int>(std::lround((width - 2) / ringWidthStep));
    out.layer[out.count++] = {ringPictureKey(RingPicture::ring, step), 0.4 + 0.3 * s, 1};
}

void addRippleLayer(RingLayers& out, double amplitude, double t) {
    const double phase = std::fmod(t, kRipplePeriod);
    int index = static_cast<int>(std::lround((phase < 0 ? phase + kRipplePeriod : phase) / kFrameSeconds));
    // A phase near the end rounds up into the next turn: 0.48 s is 9.6 steps, rounded to 10, which
    // wraps to picture 0.
    index %= ripplePhases;
    out.layer[out.count++] = {ringPictureKey(RingPicture::ripple, index), ringIntensity(amplitude), 1};
}
}  // namespace

RingLayers ringLayers(RingEffect effect, double amplitude, double t) {
    RingLayers out;
    const double now = finiteTime(t);
    switch (effect) {
        // Shown at rest, since RadioRingItem::tick() moves the whole item's scale and opacity.
        case RingEffect::idleBreath: out.layer[out.count++] = {ringPictureKey(RingPicture::breath, 0), 1, 1}; break;
        case RingEffect::rxRipple: addRippleLayer(out, amplitude, now); break;
        case RingEffect::txPulse: addTxLayers(out, amplitude, now); break;
        case RingEffect::fullDuplex:
            // Two layers and then one fill RingLayers::max exactly; a further layer needs a larger
            // max.
            addTxLayers(out, kDuplexTxAmplitude, now);
            addRippleLayer(out, amplitude, now);
            break;
    }
    return out;
}

void addRingPicture(RingFrames& out, RingEffect effect, int key, double size, double cx, double cy) {
    const bool duplex = effect == RingEffect::fullDuplex;
    const double txSize = duplex ? 1.05 * size : size;
    // A key is a kind in hundreds plus an index, so an index must stay below 100: 304 splits into
    // ring and 4, a stroke 4 wide.
    const int index = key % 100;
    switch (static_cast<RingPicture>(key - index)) {
        case RingPicture::breath: out.back.addCircle({cx, cy, size / 2, 1, idleBreathLineWidth}); break;
        case RingPicture::ripple:
            // Drawn at full strength (an amplitude of 1); the level fades it.
            addRxRipples(duplex ? out.front : out.back, duplex ? 0.9 * size : size, 1.0, cx, cy,
                         index * kFrameSeconds);
            break;
        case RingPicture::glow:
            // Level, pulse and scale are left out because the layer supplies them: 0.08 times the
            // layer's opacity is the value addTxPulse() uses.
            out.back.addCircle({cx, cy, 0.5 * txSize, 0.08, 0});
            out.back.addCircle({cx, cy, 0.59 * txSize, 0.03, 0});
            break;
        case RingPicture::ring: out.back.addCircle({cx, cy, 0.5 * txSize, 1, 2 + index * ringWidthStep}); break;
    }
}

}  // namespace ptt::voice
