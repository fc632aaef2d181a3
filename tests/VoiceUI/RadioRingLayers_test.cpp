// The ring's frames as layers of repeating pictures: whatever the time and
// the level, a state only ever names its own few pictures (the cache of one
// state is bounded by them), and the layers follow the effect's formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include "Veltrano/Voice/RadioRingGeometry.h"

using namespace ptt::voice;

namespace {

int kindOf(int key) { return key - key % 100; }

}  // namespace

TEST(RadioRingLayers, EachStateNamesOnlyItsOwnFewPictures) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        RingEffect effect;
        int layers;
        std::size_t pictures;  // distinct pictures over every time and level
    };
    const Case cases[] = {
        {RingEffect::idleBreath, 1, 1},
        {RingEffect::rxRipple, 1, ripplePhases},
        // The glow, and the ring at five widths (2 to 4 px in half pixels).
        {RingEffect::txPulse, 2, 6},
        {RingEffect::fullDuplex, 3, 6 + ripplePhases},
    };
    const double levels[] = {0, 0.01, 0.1, 0.28, 0.5, 1, 7, -1, nan, inf};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.effect));
        std::set<int> keys;
        auto take = [&](double level, double t) {
            const RingLayers layers = ringLayers(c.effect, level, t);
            ASSERT_EQ(layers.count, c.layers);
            for (int i = 0; i < layers.count; ++i) {
                const RingLayer& l = layers.layer[i];
                keys.insert(l.key);
                EXPECT_GE(l.opacity, 0);
                EXPECT_LE(l.opacity, 1);
                EXPECT_TRUE(std::isfinite(l.scale));
            }
        };
        // Every 7 ms over four seconds (on and off the frame grid), then
        // clocks far off, negative and not a number.
        for (double t = 1000; t < 1004; t += 0.007) {
            for (const double level : levels) take(level, t);
        }
        for (const double t : {-3.21, 0.0, 1e12 + 0.3, nan, inf, -inf}) take(0.4, t);
        EXPECT_EQ(keys.size(), c.pictures);
        for (const int key : keys) {
            const int index = key % 100;
            EXPECT_GE(index, 0);
            if (kindOf(key) == static_cast<int>(RingPicture::ripple)) {
                EXPECT_LT(index, ripplePhases);
            }
        }
    }
}

// The ripples' picture is the frame's phase on the grid, faded by the level;
// the transmit ring's width steps by half a pixel with the pulse.
TEST(RadioRingLayers, LayersFollowThePhaseAndTheLevel) {
    struct Case {
        double t;
        int phase;
    };
    for (const Case& c : {Case{100.0, 0}, Case{100.05, 1}, Case{100.35, 7}, Case{100.47, 9}, Case{100.49, 0},
                          Case{101.45, 9}, Case{-0.05, 9}}) {
        SCOPED_TRACE(c.t);
        for (const double level : {0.0, 0.15, 0.6}) {
            const RingLayers rx = ringLayers(RingEffect::rxRipple, level, c.t);
            EXPECT_EQ(rx.layer[0].key, ringPictureKey(RingPicture::ripple, c.phase));
            EXPECT_DOUBLE_EQ(rx.layer[0].opacity, ringIntensity(level));
            EXPECT_EQ(rx.layer[0].scale, 1);
            // In full duplex the ripples lie over the pulse.
            EXPECT_EQ(ringLayers(RingEffect::fullDuplex, level, c.t).layer[2].key, rx.layer[0].key);
        }
    }
    // The pulse's peak (its sine at 1): the ring at its widest for a
    // loud voice, 2.5 px for the quietest; the glow at 1.1 times its size.
    const double peak = 0.5 * std::numbers::pi / 3.927;
    const RingLayers loud = ringLayers(RingEffect::txPulse, 1, peak);
    EXPECT_EQ(loud.layer[0].key, ringPictureKey(RingPicture::glow, 0));
    EXPECT_NEAR(loud.layer[0].scale, 1.1, 1e-9);
    EXPECT_NEAR(loud.layer[0].opacity, 0.8, 1e-9);
    EXPECT_EQ(loud.layer[1].key, ringPictureKey(RingPicture::ring, 4));
    EXPECT_NEAR(loud.layer[1].opacity, 0.7, 1e-9);
    EXPECT_EQ(ringLayers(RingEffect::txPulse, 0, peak).layer[1].key, ringPictureKey(RingPicture::ring, 1));
}
