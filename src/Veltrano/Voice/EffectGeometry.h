#pragma once

// The talk-button effects as plain geometry: every frame is computed afresh
// from the amplitude, the size of the space and the time, into a fixed
// buffer of circles and lines (no allocation per frame). Painting only walks
// the buffer.

#include <array>
#include <cstddef>
#include <optional>

#include "Veltrano/Appearance/AppearanceTypes.h"

namespace ptt::voice {

struct EffectCircle {
    double cx = 0, cy = 0, radius = 0;
    double opacity = 0;    // multiplies the effect colour's opacity
    double lineWidth = 0;  // 0: a filled disc; otherwise a stroked circle
};

struct EffectLine {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double opacity = 0;
    double lineWidth = 0;  // round caps
};

// One frame. Lines are drawn first, then circles, each in buffer order.
struct EffectFrame {
    static constexpr std::size_t maxCircles = 80;
    static constexpr std::size_t maxLines = 24;
    std::array<EffectCircle, maxCircles> circles{};
    std::array<EffectLine, maxLines> lines{};
    std::size_t circleCount = 0;
    std::size_t lineCount = 0;
    // The whole drawing is scaled by this about the centre (dot matrix pulse).
    double scale = 1.0;
    double level = 0;  // L of the frame

    void addCircle(const EffectCircle& c) {
        if (circleCount < maxCircles) circles[circleCount++] = c;
    }
    void addLine(const EffectLine& l) {
        if (lineCount < maxLines) lines[lineCount++] = l;
    }
};

// The dot matrix's two stored values: phase is 0 until the view has been
// shown and 2π from then on; pulseScale swings between 1 and 1 + 0.08 x the
// amplitude at appearance.
struct DotMatrixState {
    double phase = 0;
    double pulseScale = 1.0;
};

// An amplitude as the effects use it: not a number or negative gives 0.
double effectAmplitude(double amplitude);
// L of an effect: its linear function of the amplitude, at most 1.
double effectLevel(PTTEffectType type, double amplitude);
// The timeline's minimum interval of an effect, in seconds.
double effectFrameInterval(PTTEffectType type);

// The frame of `type` for a space of width x height at time t (seconds since
// 1970). The state is used by the dot matrix only.
void computeEffectFrame(EffectFrame& out, PTTEffectType type, double amplitude, double width, double height,
                        double t, const DotMatrixState& dotMatrix = {});

// The same frame at a given L (0 ... 1) rather than an amplitude.
void computeEffectFrameAtLevel(EffectFrame& out, PTTEffectType type, double level, double width, double height,
                               double t, const DotMatrixState& dotMatrix = {});

// Where an effect repeats: its frames cycle every `period` seconds and are
// shown at `steps` instants of it, about the voice's frame cadence apart.
// The ripple's 1.5 s fall on the 50 ms frame grid exactly; the spectrum's
// and the glow pulse's periods (pi/4 and 2 pi) are cut in 16 and 128; the
// dot matrix repeats its 0.6 s pulse, counted from when it was shown. The
// particles never repeat (each travels on a period of its own): none.
struct EffectCycle {
    double period = 0;
    int steps = 0;
};
std::optional<EffectCycle> effectCycle(PTTEffectType type);
// The step of the cycle nearest to t, in 0 ... steps - 1, and the time of a step.
int effectCycleStep(const EffectCycle& cycle, double t);
double effectCycleTime(const EffectCycle& cycle, int step);

// L in steps of 1/effectLevelSteps, taken down: a multiple of 1/3, so that
// the ripple's ring count (a step at each third) is that of the exact L.
inline constexpr int effectLevelSteps = 12;
int effectLevelStep(PTTEffectType type, double amplitude);

// The dot matrix's pulse, `sinceShown` seconds after it was shown: eased in
// and out over 0.3 s, repeating forever with reversal.
double dotMatrixPulseScale(double amplitudeAtAppearance, double sinceShown);

// Counts the effect uses, for tests and the painted item.
int rippleRingCount(double level);
int particleCount(double level);

}  // namespace ptt::voice
