// The map tab's rules: projection, pin geometry, scale texts, tag values,
// detail rows, the directions address and the lists the tab hands the map.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Veltrano/Map/MapRules.h"

using namespace ptt::map;
using ptt::location::UserTrack;

namespace {
// Checks the calculations behind a map screen: coordinates, times and settings go in as arguments,
// and geometry, texts or lists come out, so no window is needed. The helper here builds the
// station records for the tag, detail and list tests. It gives id and callsign the same key and
// both timestamps the same moment, so a station's age and status hang on one number. Those tests
// pick their own now and write ages as now minus seconds. The own-entry test changes a single
// TabInputs step by step, so the order of its statements matters.
PeerLocation peer(const std::string& key, double lat, double lon, double heard,
                  std::optional<int64_t> rssi = std::nullopt, std::optional<double> snr = std::nullopt) {
    PeerLocation p;
    p.id = p.callsign = key;
    p.latitude = lat;
    p.longitude = lon;
    p.updatedAt = p.lastHeardAt = heard;
    p.rssi = rssi;
    p.snr = snr;
    return p;
}
}  // namespace

TEST(Projection, RoundTripsWithinANanodegreeAtEveryZoom) {
    // Both hemispheres, points just inside the latitude limit and points beside the antimeridian,
    // where a sign or wrapping mistake would show first.
    const Coordinate cases[] = {{39.9, 116.4}, {-33.86882, 151.20929}, {0, 0}, {85.05, -179.999}, {-85.05, 179.999},
                                {51.4778, -0.0015}};
    for (double zoom : {1.0, 7.5, 13.0, 19.0}) {
        for (const auto& c : cases) {
            const Coordinate back = unproject(project(c, zoom), zoom);
            EXPECT_NEAR(back.latitude, c.latitude, 1e-9) << zoom;
            EXPECT_NEAR(back.longitude, c.longitude, 1e-9) << zoom;
        }
    }
    // The world's corners and centre, and the clamp beyond the limit.
    EXPECT_DOUBLE_EQ(project({0, 0}, 0).x, 128);
    // The world is a square of 256 px at zoom 0 and doubles with each level, so its centre is at
    // 128 and at zoom 2 it is 1024 px wide.
    EXPECT_NEAR(project({0, 0}, 0).y, 128, 1e-9);
    EXPECT_NEAR(project({kMaxLatitude, -180}, 2).y, 0, 1e-6);
    // The Mercator y of a pole is infinite, so latitude 90 has to land on the same top edge as
    // kMaxLatitude.
    EXPECT_NEAR(project({90, 180}, 2).y, 0, 1e-6);
    // Longitude 180 is the right edge and must not wrap round to 0.
    EXPECT_DOUBLE_EQ(project({0, 180}, 2).x, 1024);
}

TEST(Projection, GcjPositionsGoBackToTheBaseMapsDatum) {
    for (const Coordinate wgs : {Coordinate{39.9, 116.4}, Coordinate{31.230416, 121.473701}, Coordinate{22.3, 114.1}}) {
        // The shift varies from place to place, so subtracting the one computed at the already
        // shifted point would miss by far more than the 1e-8 degree, about a millimetre, allowed
        // here.
        const Coordinate back = wgs84FromGcj02(ptt::location::gcj02(wgs));
        EXPECT_NEAR(back.latitude, wgs.latitude, 1e-8);
        EXPECT_NEAR(back.longitude, wgs.longitude, 1e-8);
    }
    // Outside mainland China nothing is shifted either way.
    EXPECT_EQ(wgs84FromGcj02({51.5, -0.12}), (Coordinate{51.5, -0.12}));
}

TEST(Projection, RegionAndZoomAgree) {
    const Region start{{39.9, 116.4}, 0.1, 0.1};
    // 0.1° across 390 px means a world 390 / 0.1 × 360 = 1404000 px wide, which is 256 × 2^12.42,
    // so the zoom is about 12.42.
    const double zoom = zoomForRegion(start, 390, 700);
    const Region shown = regionForView(start.center, zoom, 390, 700);
    // The longitude span decides on a tall view; the whole span is visible.
    EXPECT_NEAR(shown.longitudeDelta, 0.1, 1e-9);
    // At that zoom 700 px cover about 0.1 × 700 / 390 × cos 39.9° = 0.138° of latitude, more than
    // the 0.1° asked for.
    EXPECT_GE(shown.latitudeDelta, 0.1 - 1e-9);
    // An empty span would ask for endless zoom and ends at the maximum. The whole world, or a view
    // that has no width yet, gives the minimum.
    EXPECT_EQ(zoomForRegion({{0, 0}, 0, 0}, 390, 700), kMaxZoom);
    EXPECT_EQ(zoomForRegion({{0, 0}, 170, 360}, 390, 700), kMinZoom);
    EXPECT_EQ(zoomForRegion(start, 0, 700), kMinZoom);
}

TEST(Pins, GeometryPutsThePointerTipOnTheCoordinate) {
    struct Case {
        double w, h, W, H;
    } cases[] = {{50, 14, 78, 30}, {0, 0, 28, 24}, {10, 5, 38, 24}, {120, 30, 148, 46}};
    // The body is the label plus 28 wide and plus 16 high, but never lower than 24: a label 5 high
    // would give 21 and gets 24. All values are whole or half numbers, which doubles hold exactly,
    // so plain equality works.
    for (const auto& c : cases) {
        const PinGeometry g = pinGeometry(c.w, c.h);
        EXPECT_EQ(g.width, c.W);
        EXPECT_EQ(g.bodyHeight, c.H);
        // The extra 10 is the pointer below the body. The checks that follow centre an 8 px dot
        // and the label vertically, and a 10 px wide arrow horizontally.
        EXPECT_EQ(g.height, c.H + 10);
        EXPECT_EQ(g.dotY, (c.H - 8) / 2);
        EXPECT_EQ(g.labelY, (c.H - c.h) / 2);
        EXPECT_EQ(g.arrowX, (c.W - 10) / 2);
        EXPECT_EQ(g.arrowY, c.H);
        // Tip: bottom centre of the pin, at the coordinate's point.
        EXPECT_EQ(g.offsetX + g.width / 2, 0);
        EXPECT_EQ(g.offsetY + g.height, 0);
    }
}

TEST(Scale, TextsFollowTheOneTwoFiveSeries) {
    struct Span {
        double degrees;
        const char* text;
    } spans[] = {{0.1, "5.0km"}, {0.01, "500m"}, {1, "50km"}, {0, "0m"}, {-1, "0m"},
                 {std::numeric_limits<double>::quiet_NaN(), "0m"}};
    for (const auto& s : spans) EXPECT_EQ(scaleText(s.degrees), s.text) << s.degrees;
    struct Metres {
        double metres;
        const char* text;
    } metres[] = {{61, "100m"}, {780, "1000m"}, {1000, "1.0km"}, {10000, "10km"}, {50, "50m"}, {100, "100m"},
                  {1500, "2.0km"}, {2226.4, "5.0km"}, {60000, "100km"}, {0.3, "0m"}, {1.5, "2m"}};
    // Distances go up to the next 1, 2 or 5 times a power of ten, and one already in the series
    // stays. The unit follows the distance before rounding, so 780 gives "1000m" while 1000 gives
    // "1.0km". Kilometres lose their decimal from 10 on.
    for (const auto& m : metres) EXPECT_EQ(scaleTextForMeters(m.metres), m.text) << m.metres;
}

// The bar covers exactly the distance its text names, at the map's real
// scale: metres per pixel shrink with the cosine of the latitude.
TEST(Scale, TheBarIsAsLongAsItsTextAtTheRealScale) {
    // The equator's 2π × 6378137 m spread over 256 px. At 60° the cosine halves it, and zoom 13
    // divides it by 2^13 = 8192.
    EXPECT_NEAR(metersPerPixel(0, 0), 156543.034, 0.001);
    EXPECT_NEAR(metersPerPixel(60, 0), 156543.034 / 2, 0.001);
    EXPECT_NEAR(metersPerPixel(39.9, 13), 156543.034 * std::cos(39.9 * M_PI / 180) / 8192, 1e-6);
    struct Case {
        double metersPerPixel;
        const char* text;
        double metres;  // what the text names
    } cases[] = {
        {1.0, "100m", 100},           // 80 m under 80 px
        {0.5, "50m", 50},             // 40 m
        {21.875, "2.0km", 2000},      // 1750 m
        {12.5, "1.0km", 1000},        // exactly 1000 m
        {125, "10km", 10000},
        {700, "100km", 100000},       // 56 km
        {0.001, "0m", 0},             // below a metre: the 80 px bar
    };
    for (const auto& c : cases) {
        // The bar starts from the distance under 80 px, rounds it up and is stretched to match. At
        // 21.875 m per pixel, 1750 m becomes 2000 m, and 2000 / 21.875 makes it 91.4 px wide.
        const ScaleBar bar = scaleBar(c.metersPerPixel);
        EXPECT_EQ(bar.text, c.text) << c.metersPerPixel;
        const double width = c.metres > 0 ? c.metres / c.metersPerPixel : 80;
        EXPECT_NEAR(bar.width, width, 1e-9) << c.metersPerPixel;
        EXPECT_GE(bar.width, 80) << c.metersPerPixel;
        // The widest step in the series is from just over 2 up to 5, a factor of 2.5, so the bar
        // can't pass 80 × 2.5 = 200 px.
        EXPECT_LE(bar.width, 200) << c.metersPerPixel;
    }
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(scaleBar(bad).text, "0m");
        EXPECT_EQ(scaleBar(bad).width, 80);
    }
}

TEST(Locate, SaysWhyThereIsNoPositionToCentreOn) {
    using ptt::location::LocationAuthorization;
    struct Case {
        bool hasFix;
        LocationAuthorization authorization;
        bool sharing;
        const char* contains;  // "" for no notice
    } cases[] = {
        {true, LocationAuthorization::restricted, false, ""},
        {false, LocationAuthorization::restricted, true, "没有可用的定位来源"},
        {false, LocationAuthorization::denied, true, "拒绝"},
        {false, LocationAuthorization::authorizedWhenInUse, false, "位置共享已关闭"},
        {false, LocationAuthorization::authorizedWhenInUse, true, "还没有收到你的位置"},
        {false, LocationAuthorization::notDetermined, true, "还没有收到你的位置"},
    };
    // A fix silences every notice, even with restricted access and sharing off. An authorisation
    // that is still undecided reads like waiting for the first fix.
    for (const auto& c : cases) {
        const std::string notice = locateNotice(c.hasFix, c.authorization, c.sharing);
        // Searching for an empty text succeeds in any string, so the case without a notice needs
        // its own equality check.
        if (*c.contains == 0)
            EXPECT_EQ(notice, "");
        else
            EXPECT_NE(notice.find(c.contains), std::string::npos) << notice;
    }
}

TEST(Bearings, GreatCircleOnTheSphere) {
    EXPECT_DOUBLE_EQ(greatCircleBearing({0, 0}, {10, 0}), 0);
    EXPECT_NEAR(greatCircleBearing({0, 0}, {0, 10}), 90, 1e-12);
    EXPECT_NEAR(greatCircleBearing({0, 0}, {-10, 0}), 180, 1e-12);
    EXPECT_NEAR(greatCircleBearing({0, 0}, {0, -10}), 270, 1e-12);
    // A great circle to a point on the same northern parallel sets off slightly north of east. The
    // meridians turn by 0.1° × sin 39.9° = 0.064° between the two, and half of that is taken off
    // 90°.
    EXPECT_NEAR(greatCircleBearing({39.9, 116.4}, {39.9, 116.5}), 89.968, 1e-3);
}

TEST(Texts, ShortestDoubles) {
    EXPECT_EQ(shortestText(39.9), "39.9");
    // Whole numbers keep their ".0". Otherwise the text has just the digits needed to read back
    // the same double, which is why 0.1 + 0.2 shows its long tail.
    EXPECT_EQ(shortestText(116.0), "116.0");
    EXPECT_EQ(shortestText(-33.86882), "-33.86882");
    EXPECT_EQ(shortestText(0.1 + 0.2), "0.30000000000000004");
}

TEST(Tags, DistanceAndBearingOnlyWithAnOwnFixAndTheSetting) {
    const double now = 1000;
    // Due east of the own position, and heard 31 s ago, one second past the limit for online.
    const auto p = peer("BG1-1", 0, 0.01, now - 31);
    const std::optional<std::string> me = "ME-7";
    const Coordinate here{0, 0};

    const auto shown = tagValues(p, me, std::nullopt, here, true, now);
    EXPECT_FALSE(shown.isMe);
    EXPECT_EQ(shown.distance, p.formattedDistance(here));
    ASSERT_TRUE(shown.bearing);
    EXPECT_NEAR(*shown.bearing, 90, 1e-9);
    EXPECT_EQ(shown.age, "31s");
    EXPECT_EQ(shown.status, OnlineStatus::recent);

    // Losing either the own fix or the setting removes distance and bearing together, while the
    // age stays.
    for (const auto& t : {tagValues(p, me, std::nullopt, std::nullopt, true, now),
                          tagValues(p, me, std::nullopt, here, false, now)}) {
        EXPECT_FALSE(t.distance);
        EXPECT_FALSE(t.bearing);
        EXPECT_EQ(t.age, "31s");
    }
    // The own tag: no distance, arrow or age; selected by exact key.
    const auto own = tagValues(peer("ME-7", 0, 0, now), me, std::string("ME-7"), here, true, now);
    EXPECT_TRUE(own.isMe);
    EXPECT_TRUE(own.isSelected);
    EXPECT_FALSE(own.distance);
    EXPECT_FALSE(own.age);
    // Without an own callsign nothing is the own tag.
    EXPECT_FALSE(tagValues(peer("ME-7", 0, 0, now), std::nullopt, std::nullopt, here, true, now).isMe);
    // Keys are compared with their case, so "bg1-1" doesn't select BG1-1.
    EXPECT_FALSE(tagValues(p, me, std::string("bg1-1"), here, true, now).isSelected);
}

TEST(DetailSheet, FourOrSixRowsWithTheirTexts) {
    const double now = 5000;
    const auto bare = peer("VK2-1", -33.86882, 151.20929, now - 75);
    // Without an own fix and without signal values only the coordinate and the time are left.
    const auto rows = detailRows(bare, std::nullopt, now);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (DetailRow{"mappin.and.ellipse", "坐标", "-33.86882, 151.20929"}));
    EXPECT_EQ(rows[1], (DetailRow{"clock", "更新时间", "1m 前"}));

    // The own position is due south on the same meridian, so the bearing is 0°. Distance and
    // bearing go in front of the coordinate.
    const auto withFix = detailRows(bare, Coordinate{-34, 151.20929}, now);
    ASSERT_EQ(withFix.size(), 4u);
    EXPECT_EQ(withFix[0].label, "距离");
    EXPECT_EQ(withFix[1], (DetailRow{"location.north.fill", "方位", "0°"}));

    const auto full = detailRows(peer("VK2-1", 0, -0.0001, now, -87, 12.25), Coordinate{0, 0}, now);
    ASSERT_EQ(full.size(), 6u);
    EXPECT_EQ(full[1].value, "270°");
    EXPECT_EQ(full[4], (DetailRow{"antenna.radiowaves.left.and.right", "RSSI", "-87 dBm"}));
    // 12.25 is exact in binary and so a real tie, which goes to the even digit: 12.2.
    EXPECT_EQ(full[5].value, "12.2 dB");

    EXPECT_EQ(statusText(OnlineStatus::online), "在线");
    EXPECT_EQ(statusText(OnlineStatus::recent), "最近活跃");
    EXPECT_EQ(statusText(OnlineStatus::offline), "离线");
    EXPECT_EQ(trackCountText(0), "");
    EXPECT_EQ(trackCountText(25), "(25点)");
}

TEST(Directions, AddressOverAnHttpBaseOnly) {
    EXPECT_EQ(directionsAddress("https://maps.example.org", {39.9, 116.4}),
              "https://maps.example.org/?daddr=39.9,116.4&dirflg=d");
    // A slash already at the end of the base isn't doubled.
    EXPECT_EQ(directionsAddress("http://127.0.0.1:8080/", {-33.5, 151.0}),
              "http://127.0.0.1:8080/?daddr=-33.5,151.0&dirflg=d");
    // The base needs http or https and a host, and may not bring a query, a user name or a space,
    // because the path and query are appended to it as text.
    for (const char* bad : {"", "file:///etc", "javascript:alert(1)", "https://", "https://a/b?x", "https://u@h",
                            "ftp://h", "https://h x"})
        EXPECT_FALSE(directionsAddress(bad, {39.9, 116.4})) << bad;
    EXPECT_FALSE(directionsAddress("https://h", {std::numeric_limits<double>::quiet_NaN(), 0}));
}

TEST(TabLists, OwnEntryFirstOnceAndGreyWhileNotSharing) {
    TabInputs in;
    in.now = 10000;
    in.myCallsign = "ME-7";
    in.myLocation = Coordinate{39.9, 116.4};
    // The list also holds the own station at an outdated 1, 1. That entry has to give way to the
    // one made from myLocation, or the user would appear twice.
    in.filteredPeers = {peer("A-1", 39.91, 116.41, in.now - 10), peer("ME-7", 1, 1, in.now),
                        peer("B-2", 39.8, 116.3, in.now - 500)};

    const auto tags = peersWithMe(in);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].callsign, "ME-7");
    EXPECT_EQ(tags[0].latitude, 39.9);
    EXPECT_EQ(tags[0].status(in.now), OnlineStatus::online);
    EXPECT_EQ(tags[1].callsign, "A-1");
    EXPECT_EQ(tags[2].callsign, "B-2");

    auto pins = annotations(in);
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins[0], (MapAnnotationItem{"ME-7", "ME-7", {39.9, 116.4}, OnlineStatus::online}));
    EXPECT_EQ(pins[1].status, OnlineStatus::online);
    // 500 s is past the 120 s limit, but an offline station still gets its pin.
    EXPECT_EQ(pins[2].status, OnlineStatus::offline);

    in.locationShareEnabled = false;
    EXPECT_EQ(peersWithMe(in)[0].status(in.now), OnlineStatus::offline);
    EXPECT_EQ(annotations(in)[0].status, OnlineStatus::offline);
    // The own detail: heard now whatever the setting.
    const std::map<std::string, PeerLocation> peers{{"A-1", in.filteredPeers[0]}};
    const auto own = peerFor("ME-7", in, peers);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->lastHeardAt, in.now);
    EXPECT_EQ(peerFor("A-1", in, peers)->latitude, 39.91);
    EXPECT_FALSE(peerFor("Z-9", in, peers));

    // No own fix: no own entry, and the own key is looked up among peers.
    in.myLocation.reset();
    // The own station in the filtered list stays left out even though no fix replaces it, so A-1
    // and B-2 remain.
    EXPECT_EQ(peersWithMe(in).size(), 2u);
    EXPECT_EQ(annotations(in).size(), 2u);
    EXPECT_FALSE(peerFor("ME-7", in, peers));
    // No own callsign: nothing is left out.
    in.myCallsign.reset();
    EXPECT_EQ(peersWithMe(in).size(), 3u);
}

TEST(TabLists, TracksCutToTheFilterWindow) {
    std::map<std::string, std::unique_ptr<UserTrack>> tracks;
    tracks["A-1"] = std::make_unique<UserTrack>("A-1", 100);
    tracks["B-2"] = std::make_unique<UserTrack>("B-2", 100);
    tracks["C-3"] = std::make_unique<UserTrack>("C-3", 100);
    const double now = 100000;
    // The points are a whole degree apart, so the distance threshold keeps them although the first
    // two are only 1 s apart.
    tracks["A-1"]->addPoint(1, 1, now - 301);
    tracks["A-1"]->addPoint(1, 2, now - 300);  // exactly at the cut-off: kept
    tracks["A-1"]->addPoint(1, 3, now - 10);
    tracks["B-2"]->addPoint(2, 2, now - 1000);
    tracks["C-3"]->addPoint(3, 3, now - 5);

    // The result follows the order of the keys passed in, not the map's sorting. Z-9 has no track
    // and B-2 has nothing within 5 minutes, so neither yields an item.
    const auto items = trackOverlays({"C-3", "Z-9", "B-2", "A-1"}, tracks, 5, now);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "C-3");
    EXPECT_EQ(items[0].points.size(), 1u);  // an item, but no line to draw
    EXPECT_EQ(items[1].id, "A-1");
    ASSERT_EQ(items[1].points.size(), 2u);
    EXPECT_EQ(items[1].points[0].longitude, 2);
    EXPECT_EQ(items[1].points[1].longitude, 3);
    // The colour depends on the key alone, so a station keeps it wherever it stands in the list,
    // and it stays below kTrackColors.
    EXPECT_EQ(items[1].colorIndex, trackColorIndex("A-1"));
    EXPECT_GE(items[1].colorIndex, 0);
    EXPECT_LT(items[1].colorIndex, kTrackColors);
}
