// The backdrop's dots on whole device pixels and the wait until the next of
// them moves: walked along real trajectories, the predicted wait is never
// late (no dot moves before it) and never early (one moves right after).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Veltrano/Conference/ParticleDrift.h"

using namespace ptt::conference;

namespace {

// Deterministic "random" parts: a fixed walk through 0..1.
std::array<Particle, kParticleCount> sampleParticles() {
    double state = 0.137;
    return makeParticles([&state](double from, double to) {
        state = std::fmod(state * 7.31 + 0.219, 1.0);
        return from + (to - from) * state;
    });
}

std::array<Particle, kParticleCount> sameParticles(double y, double speed) {
    std::array<Particle, kParticleCount> particles{};
    for (Particle& p : particles) p = Particle{0.5, y, 2, speed, 0.5};
    return particles;
}

}  // namespace

TEST(ParticleDriftTest, TheWaitEndsExactlyWhenTheFirstDotMoves) {
    struct Case {
        const char* name;
        double width;
        double height;
        double dpr;
        double start;  // seconds since 2001
    };
    const Case cases[] = {
        {"phone", 390, 844, 1, 800'000'003.25},
        {"desktop", 1280, 800, 1, 800'000'011.5},
        {"phone-hidpi", 390, 844, 2, 800'000'000.0},
        {"fractional-ratio", 333.3, 517.7, 1.25, 800'000'007.125},
        {"tiny", 40, 30, 1, 15.0},
        {"across-the-clock-wrap", 390, 844, 1, 800'000'019.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleDrift drift;
        drift.setParticles(sampleParticles());
        drift.setArea(c.width, c.height, c.dpr);
        EXPECT_EQ(drift.moveTo(c.start).count(), static_cast<size_t>(kParticleCount));  // first placement
        double now = c.start;
        for (int step = 0; step < 400; ++step) {
            const double wait = drift.secondsToNextMove(now);
            ASSERT_TRUE(std::isfinite(wait));
            ASSERT_GE(wait, 0.0);
            // Just before: nothing has moved. The probe keeps a margin far
            // above the clock's rounding at these magnitudes (1e-7 s).
            if (wait > 2e-6) {
                ParticleDrift probe = drift;
                ASSERT_TRUE(probe.moveTo(now + wait - 1e-6).none()) << "late at step " << step;
            }
            const auto before = drift.squares();
            const bool clockWraps = std::floor((now + wait + 1e-6) / 20) != std::floor(now / 20);
            now += wait + 1e-6;
            const auto moved = drift.moveTo(now);
            ASSERT_TRUE(moved.any()) << "early at step " << step;
            for (size_t i = 0; i < moved.size(); ++i) {
                if (!moved.test(i)) continue;
                const auto& after = drift.squares()[i];
                EXPECT_EQ(after.x, before[i].x);
                // Up one row a move, unless the dot wrapped to the bottom or the clock restarted.
                if (!clockWraps && after.y < before[i].y) {
                    EXPECT_EQ(after.y, before[i].y - 1) << i;
                }
            }
        }
    }
}

TEST(ParticleDriftTest, ASlowDotStepsOneRowPerCrossing) {
    // Half a device pixel a second: a row every two seconds, all dots together.
    ParticleDrift drift;
    drift.setParticles(sameParticles(0.5, 0.5 / 100.0));
    drift.setArea(100, 100, 1);
    const double start = 800'000'000.0;  // the clock at 0: it wraps 20 s later
    drift.moveTo(start);
    const int firstRow = drift.squares()[0].y;
    double now = start;
    int moves = 0;
    while (true) {
        const double wait = drift.secondsToNextMove(now);
        if (now + wait >= start + 19.5) break;
        EXPECT_NEAR(wait, moves == 0 ? 1.0 : 2.0, 1e-5);
        now += wait + 1e-6;
        EXPECT_EQ(drift.moveTo(now).count(), static_cast<size_t>(kParticleCount));
        ++moves;
        EXPECT_EQ(drift.squares()[0].y, firstRow - moves);
    }
    EXPECT_EQ(moves, 10);  // at 1, 3, ..., 19 s
}

TEST(ParticleDriftTest, SquaresAreTheDotAndItsEdgeOnWholePixels) {
    struct Case {
        double size;
        double dpr;
        int side;
    };
    const Case cases[] = {{2, 1, 4}, {4, 1, 6}, {3, 2, 10}, {2, 1.25, 5}, {3, 1.5, 8}};
    for (const Case& c : cases) EXPECT_EQ(ParticleDrift::squareSide(c.size, c.dpr), c.side) << c.size << " " << c.dpr;

    // Dot 2 built at y = 0.1 (speed 0.06) stands at half the height at t = 10,
    // in the third column: its 6-pixel square centred there.
    ParticleDrift drift;
    drift.setParticles(makeParticles([](double from, double to) { return to == 1.0 ? 0.1 : from; }));
    drift.setArea(390, 844, 1);
    drift.moveTo(20.0 * 1000 + 10.0);
    const PixelSquare s = drift.squares()[2];
    EXPECT_EQ(s.side, 6);
    EXPECT_EQ(s.x, 156 - 3);
    EXPECT_EQ(s.y, 422 - 3);
}

TEST(ParticleDriftTest, NothingMovesWithoutAnAreaOrFromBadNumbers) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double width;
        double height;
        double dpr;
        double seconds;
    };
    const Case still[] = {
        {"no width", 0, 844, 1, 100},
        {"no height", 390, 0, 1, 100},
        {"negative", -5, 844, 1, 100},
        {"nan area", kNaN, 844, 1, 100},
        {"nan time", 390, 844, 1, kNaN},
        {"infinite time", 390, 844, 1, kInf},
    };
    for (const Case& c : still) {
        SCOPED_TRACE(c.name);
        ParticleDrift drift;
        drift.setParticles(sampleParticles());
        drift.setArea(c.width, c.height, c.dpr);
        drift.moveTo(c.seconds);
        EXPECT_TRUE(std::isinf(drift.secondsToNextMove(c.seconds)));
    }

    // Dots built from bad numbers stand still or off the area; the others go on.
    auto particles = sampleParticles();
    particles[0].speed = kNaN;
    particles[1].y = kInf;
    particles[2].x = 1e300;
    particles[3].size = kNaN;
    particles[4].speed = 0;
    ParticleDrift drift;
    drift.setParticles(particles);
    drift.setArea(390, 844, 0);  // no ratio: one pixel a point
    EXPECT_EQ(drift.devicePixelRatio(), 1.0);
    drift.moveTo(800'000'001.0);
    const double wait = drift.secondsToNextMove(800'000'001.0);
    EXPECT_TRUE(std::isfinite(wait));
    EXPECT_GE(drift.squares()[3].side, 1);
}
