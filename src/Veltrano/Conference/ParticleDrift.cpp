#include "Veltrano/Conference/ParticleDrift.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ptt::conference {

namespace {

constexpr double kClockPeriod = 20.0;

bool usable(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

int ParticleDrift::squareSide(double size, double devicePixelRatio) {
    const double side = std::ceil((size + 2) * devicePixelRatio);
    if (!std::isfinite(side) || side < 1) return 1;
    return side > 4096 ? 4096 : static_cast<int>(side);
}

void ParticleDrift::setArea(double width, double height, double devicePixelRatio) {
    const double dpr = usable(devicePixelRatio) ? devicePixelRatio : 1.0;
    if (width == width_ && height == height_ && dpr == dpr_) return;
    width_ = width;
    height_ = height;
    dpr_ = dpr;
    placed_ = false;
}

void ParticleDrift::setParticles(const std::array<Particle, kParticleCount>& particles) {
    particles_ = particles;
    placed_ = false;
}

double ParticleDrift::topRow(const Particle& p, double t) const {
    const double side = squareSide(p.size, dpr_);
    return particleFraction(p, t) * height_ * dpr_ - side / 2 + 0.5;
}

ParticleDrift::Moved ParticleDrift::moveTo(double seconds) {
    Moved moved;
    if (!usable(width_) || !usable(height_)) return moved;
    const double t = particleClock(seconds);
    for (size_t i = 0; i < particles_.size(); ++i) {
        const Particle& p = particles_[i];
        PixelSquare s;
        s.side = squareSide(p.size, dpr_);
        // A dot built outside the area (or from bad numbers) stays off it
        // rather than overflowing the cast.
        const double left = std::floor(p.x * width_ * dpr_ - s.side / 2.0 + 0.5);
        const double top = std::floor(topRow(p, t));
        constexpr double kFar = 1 << 24;
        s.x = std::isfinite(left) ? static_cast<int>(std::clamp(left, -kFar, kFar)) : -s.side;
        s.y = std::isfinite(top) ? static_cast<int>(std::clamp(top, -kFar, kFar)) : -s.side;
        if (!placed_ || s.x != squares_[i].x || s.y != squares_[i].y || s.side != squares_[i].side) moved.set(i);
        squares_[i] = s;
    }
    placed_ = true;
    return moved;
}

double ParticleDrift::secondsToNextMove(double seconds) const {
    constexpr double kNever = std::numeric_limits<double>::infinity();
    if (!usable(width_) || !usable(height_) || !std::isfinite(seconds)) return kNever;
    // The clock restarts every 20 seconds, and every dot with it.
    double next = kClockPeriod * std::floor(seconds / kClockPeriod) + kClockPeriod - seconds;
    const double t = particleClock(seconds);
    for (const Particle& p : particles_) {
        if (!std::isfinite(p.speed) || p.speed == 0 || !std::isfinite(p.y)) continue;
        const double row = topRow(p, t);
        const double fraction = particleFraction(p, t);
        const double rowsPerSecond = std::abs(p.speed) * height_ * dpr_;
        double cross;
        double wrap;
        if (p.speed > 0) {
            // Up: the next whole row below the top edge, then the top of the area.
            cross = (row - std::floor(row)) / rowsPerSecond;
            wrap = fraction / p.speed;
        } else {
            cross = (std::floor(row) + 1 - row) / rowsPerSecond;
            wrap = (1 - fraction) / -p.speed;
        }
        next = std::min({next, cross, wrap});
    }
    return std::max(next, 0.0);
}

}  // namespace ptt::conference
