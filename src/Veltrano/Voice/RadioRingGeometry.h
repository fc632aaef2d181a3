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

}  // namespace ptt::voice
