#pragma once

// Where the backdrop's dots stand in whole device pixels, and when the next
// of them will stand somewhere else. A dot is drawn as its square texture
// placed on whole device pixels, so between two such moments nothing on
// screen changes and nothing needs drawing; the backdrop sleeps until the
// earliest one instead of redrawing on a fixed tick.

#include <array>
#include <bitset>

#include "Veltrano/Conference/ConferenceRules.h"

namespace ptt::conference {

struct PixelSquare {
    int x = 0;  // top-left, device pixels
    int y = 0;
    int side = 0;
};

class ParticleDrift {
public:
    using Moved = std::bitset<kParticleCount>;

    // The area in logical pixels and its device pixel ratio. Nothing sits
    // in an area without size.
    void setArea(double width, double height, double devicePixelRatio);
    void setParticles(const std::array<Particle, kParticleCount>& particles);
    const std::array<Particle, kParticleCount>& particles() const { return particles_; }
    double devicePixelRatio() const { return dpr_; }

    // Places the dots as they stand at `seconds` (since 2001 UTC) and says
    // which squares are not where the previous call (or a change of area
    // or dots: all of them) left them.
    Moved moveTo(double seconds);
    const std::array<PixelSquare, kParticleCount>& squares() const { return squares_; }

    // Seconds from `seconds` until the first moment a dot's square stands
    // elsewhere: a dot crosses into the next row of pixels, wraps from the
    // top to the bottom, or the clock wraps. Infinity when nothing moves.
    double secondsToNextMove(double seconds) const;

    // The side of a dot's square in device pixels: the dot and a pixel of
    // soft edge each side.
    static int squareSide(double size, double devicePixelRatio);

private:
    // The square's top row as a real number; its pixel is the floor.
    double topRow(const Particle& p, double t) const;

    std::array<Particle, kParticleCount> particles_{};
    std::array<PixelSquare, kParticleCount> squares_{};
    double width_ = 0;
    double height_ = 0;
    double dpr_ = 1;
    bool placed_ = false;
};

}  // namespace ptt::conference
