// The location records: the GCJ-02 conversion, distances, bearings and
// their texts, online states, the ring and the track thresholds.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "Veltrano/Location/LocationModels.h"

using namespace ptt::location;

// Checks the location helpers and the two containers built for positions, mostly with small tables
// that a loop runs through. Times are plain seconds handed in by the caller, so nothing waits on a
// real clock. The helpers hold no state, while the ring and the track are tested as sequences
// whose later checks depend on the earlier appends.
TEST(Gcj02, ConvertsInsideTheBoxAndLeavesOthersUnchanged) {
    struct Case {
        Coordinate in;
        Coordinate out;
    };
    const Case cases[] = {
        {{39.9087, 116.3975}, {39.910103499, 116.403743573}},
        {{31.230416, 121.473701}, {31.228473742, 121.478224057}},
        {{55.8272, 137.8347}, {55.8272, 137.8347}},  // just north of the box
        {{48.8566, 2.3522}, {48.8566, 2.3522}},
        {{30.0, 10.0}, {30.0, 10.0}},
    };
    for (const auto& c : cases) {
        const auto got = gcj02(c.in);
        EXPECT_NEAR(got.latitude, c.out.latitude, 1e-8) << c.in.latitude << "," << c.in.longitude;
        EXPECT_NEAR(got.longitude, c.out.longitude, 1e-8) << c.in.latitude << "," << c.in.longitude;
    }
    // The box's corner is inside (limits inclusive) and moves.
    const Coordinate edge{55.8271, 137.8347};
    EXPECT_NE(gcj02(edge), edge);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(gcj02({nan, 116.0}).latitude));
    // A NaN longitude leaves the latitude exactly as given, so a half-broken coordinate passes
    // through unconverted.
    EXPECT_EQ(gcj02({39.9, nan}).latitude, 39.9);
}

TEST(Geodesy, DistancesAndBearingsOnTheEllipsoid) {
    // One degree along the equator is 6378137 × π / 180 = 111319 m on the ellipsoid. A mean-radius
    // sphere of 6371 km would give 111.2km, so this text tells the two apart.
    EXPECT_EQ(formatDistance(distanceMeters({0, 0}, {0, 1})), "111.3km");
    struct Case {
        Coordinate from, to;
        double bearing;
    };
    const Case cases[] = {
        {{0, 0}, {0, 1}, 90},
        {{0, 0}, {0, -1}, 270},
        {{10, 20}, {9, 20}, 180},
        {{39.9087, 116.3975}, {31.230416, 121.473701}, 153},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(bearingDegrees(c.from, c.to), c.bearing, 0.5) << c.to.latitude << "," << c.to.longitude;
}

TEST(Texts, DistanceAndUpdateTimeAreLocaleFree) {
    // A comma-decimal locale must not reach the texts.
    const char* old = std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct DistanceCase {
        double meters;
        const char* text;
    };
    // The unit is picked from the unrounded distance: 999.6 is still below 1000, so it reads
    // "1000m" and not "1.0km".
    for (const auto& c : {DistanceCase{0, "0m"}, DistanceCase{999.4, "999m"}, DistanceCase{999.6, "1000m"},
                          DistanceCase{1000, "1.0km"}, DistanceCase{12345, "12.3km"}})
        EXPECT_EQ(formatDistance(c.meters), c.text) << c.meters;
    EXPECT_EQ(formatFixed(31.2284737, 6), "31.228474");
    struct TimeCase {
        double age;
        const char* text;
    };
    // Elapsed time is cut, not rounded (59.9 gives 59s), and hours run on past a day: 90000 / 3600
    // = 25h. A time ahead of now counts as zero.
    for (const auto& c : {TimeCase{0, "0s"}, TimeCase{59.9, "59s"}, TimeCase{60, "1m"}, TimeCase{3599, "59m"},
                          TimeCase{3600, "1h"}, TimeCase{-5, "0s"}, TimeCase{90000, "25h"}})
        EXPECT_EQ(formatElapsed(1000, 1000 + c.age), c.text) << c.age;
    // The locale is process-wide, so it must go back for later tests. A null result means the
    // German locale isn't installed and nothing was changed.
    if (old) std::setlocale(LC_ALL, "C");
}

TEST(OnlineStatusTest, AgeLimitsAreInclusive) {
    struct Case {
        double age;
        OnlineStatus status;
    };
    const Case cases[] = {{-10, OnlineStatus::online}, {0, OnlineStatus::online},   {30, OnlineStatus::online},
                          {31, OnlineStatus::recent},  {120, OnlineStatus::recent}, {121, OnlineStatus::offline}};
    for (const auto& c : cases) EXPECT_EQ(onlineStatus(500, 500 + c.age), c.status) << c.age;
}

TEST(RingBufferTest, KeepsTheNewestOldestFirst) {
    RingBuffer<int> ring(3);
    EXPECT_FALSE(ring.last());
    ring.append(1);
    ring.append(2);
    EXPECT_EQ(ring.toArray(), (std::vector<int>{1, 2}));
    ring.append(3);
    ring.append(4);
    EXPECT_EQ(ring.count(), 3);
    EXPECT_EQ(ring.last(), 4);
    EXPECT_EQ(ring.toArray(), (std::vector<int>{2, 3, 4}));
    ring.clear();
    EXPECT_EQ(ring.count(), 0);
    EXPECT_EQ(ring.capacity(), 3);
    EXPECT_TRUE(ring.toArray().empty());
}

TEST(UserTrackTest, ThresholdsDecideWhetherAPointIsKept) {
    // One degree of latitude near 31° N is about 110.85 km.
    const double metre = 1.0 / 110850.0;
    struct Case {
        double metres, seconds;
        int points;
    };
    // Either threshold is enough alone: 11 m after 2 s is kept, and so is 3 m after 6 s. 4 m after
    // 3 s meets neither, and 5 s without movement is still too short.
    const Case cases[] = {
        {4, 3, 1}, {3, 2, 1}, {11, 6, 2}, {11, 2, 2}, {3, 6, 2}, {0, 5, 1},
    };
    for (const auto& c : cases) {
        UserTrack track("BG7ABC-1", 2000);
        track.addPoint(31.0, 121.0, 100);
        track.addPoint(31.0 + c.metres * metre, 121.0, 100 + c.seconds);
        EXPECT_EQ(track.pointCount(), c.points) << c.metres << " m, " << c.seconds << " s";
    }
    UserTrack track("BG7ABC-1", 2000);
    // The 6 s spacing alone gets these motionless points kept. Of 2100 the first 100 are
    // overwritten, so the oldest left is number 100. The one-minute window below ends at 12600 s
    // and starts exactly on point 2090, which leaves 2090 to 2099.
    for (int i = 0; i < 2100; ++i) track.addPoint(31.0, 121.0, i * 6.0);
    EXPECT_EQ(track.pointCount(), 2000);
    EXPECT_EQ(track.points().front().timestamp, 100 * 6.0);
    // A point exactly at the window's limit stays.
    EXPECT_EQ(track.points(1, 2090 * 6.0 + 60).size(), 10u);
    track.clear();
    EXPECT_TRUE(track.isEmpty());
}

TEST(MapDisplayTypeTest, OnlyTheThreeExactTexts) {
    EXPECT_EQ(mapDisplayTypeFrom("satellite"), MapDisplayType::satellite);
    EXPECT_EQ(mapDisplayTypeFrom("terrain"), MapDisplayType::terrain);
    EXPECT_EQ(mapDisplayTypeFrom("standard"), MapDisplayType::standard);
    // Case and spaces count, and an unknown text gives no value instead of a default, so the
    // caller has to choose one.
    for (const char* text : {"Standard", "SATELLITE", "", "hybrid", " terrain"})
        EXPECT_FALSE(mapDisplayTypeFrom(text)) << text;
    EXPECT_EQ(callsignKey("BG7ABC", 7), "BG7ABC-7");
}
