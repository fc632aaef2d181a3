#pragma once

// The radio screen's status-ring effects as plain geometry, in the talk
// effects' frame buffers (EffectFrame) so that the same painter draws them.
// Every frame comes from the time alone (seconds since 1970): the effects
// keep no animation state and every ring on screen runs in step.

#include "Veltrano/Voice/EffectGeometry.h"
#include "Veltrano/Voice/RadioVoiceRules.h"

namespace ptt::voice {

// I = min(2.5 x amplitude + 0.3, 1); an amplitude that is not a number or
// negative counts as 0.
double ringIntensity(double amplitude);

// The idle breath, a 3-second swing of the ring at rest: its radius scales
// by 1 to 1.03, its opacity runs from 0.3 to 0.6.
double idleBreathScale(double t);
double idleBreathOpacity(double t);
inline constexpr double idleBreathLineWidth = 3;

// Circles centred at (cx, cy), appended to `out`.
void addIdleBreath(EffectFrame& out, double size, double cx, double cy, double t);
void addRxRipples(EffectFrame& out, double size, double amplitude, double cx, double cy, double t);
void addTxPulse(EffectFrame& out, double size, double amplitude, double cx, double cy, double t);

// One ring frame: `back` is painted first in the back colour (blue when
// idle, the codec colour when receiving, red when transmitting or in full
// duplex), then `front` in the receive colour (full duplex's ripples only).
struct RingFrames {
    EffectFrame back;
    EffectFrame front;
};
void computeRingFrames(RingFrames& out, RingEffect effect, double size, double amplitude, double width, double height,
                       double t);

// One picture of a ring frame and how it is shown: `key` names the picture
// (RingPicture), drawn at full strength; the frame fades it by `opacity` and
// scales it about the centre by `scale`.
struct RingLayer {
    int key = -1;
    double opacity = 0;
    double scale = 1;
};

struct RingLayers {
    static constexpr int max = 3;
    RingLayer layer[max];
    int count = 0;
};

// The pictures: what kind, and which phase or stroke step.
enum class RingPicture : int { breath = 0, ripple = 100, glow = 200, ring = 300 };
inline int ringPictureKey(RingPicture kind, int index) { return static_cast<int>(kind) + index; }

// Frames are drawn on a grid of this step (the voice's cadence); the receive
// ripples repeat every half second, so one picture per step of it.
inline constexpr int ringFrameStepMs = 50;
inline constexpr int ripplePhases = 500 / ringFrameStepMs;
// The transmit ring's stroke is drawn in steps of half a pixel.
inline constexpr double ringWidthStep = 0.5;

// A ring frame as layers of a few pictures that repeat: the layers of the
// frame at `t` (the ripples' phase rounded to the frame grid, the transmit
// ring's width to `ringWidthStep`), and the picture a key names (`cx`, `cy`
// the centre). Shown faded and scaled, the layers give the frame that
// computeRingFrames paints directly.
RingLayers ringLayers(RingEffect effect, double amplitude, double t);
void addRingPicture(RingFrames& out, RingEffect effect, int key, double size, double cx, double cy);

}  // namespace ptt::voice
