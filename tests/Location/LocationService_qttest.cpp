// The location service in simulated time: the 3 s send tick, the lifecycle,
// authorisation, peers and tracks, the map's order and filter, the stored
// settings.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Location/ScriptedPositionSource.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/support/ManualClock.h"

using namespace ptt;
using namespace ptt::location;
using namespace std::chrono_literals;

namespace {

class LocationServiceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file = dir.filePath("settings.ini");
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(file);
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::shared_ptr<test::ScriptedPositionSource> source = std::make_shared<test::ScriptedPositionSource>();
    std::unique_ptr<LocationService> service = make();
    std::vector<Coordinate> sent;

    std::unique_ptr<LocationService> make() {
        auto s = std::make_unique<LocationService>(clock, source, *defaults);
        s->onSendLocation = [this](double lat, double lon) { sent.push_back({lat, lon}); };
        return s;
    }
};

TEST_F(LocationServiceTest, SendsTheConvertedFixEveryThreeSecondsOnceOneExists) {
    service->startLocating();
    EXPECT_TRUE(service->isLocating());
    clock->advance(3000ms);
    EXPECT_TRUE(sent.empty());  // no fix yet
    source->deliver(31.230416, 121.473701);
    clock->advance(2999ms);
    EXPECT_TRUE(sent.empty());
    clock->advance(1ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].latitude, 31.228473742, 1e-8);
    EXPECT_NEAR(sent[0].longitude, 121.478224057, 1e-8);
    clock->advance(6000ms);
    EXPECT_EQ(sent.size(), 3u);
    // Starting again restarts the tick rather than adding a second one.
    service->startLocating();
    clock->advance(2999ms);
    EXPECT_EQ(sent.size(), 3u);
    clock->advance(1ms);
    EXPECT_EQ(sent.size(), 4u);
}

TEST_F(LocationServiceTest, BackgroundStopsAndForegroundRestartsWhileSharing) {
    source->deliver(10, 10);
    service->startLocating();
    source->deliver(10, 10);
    service->appDidEnterBackground();
    EXPECT_FALSE(service->isLocating());
    EXPECT_FALSE(source->updating);
    clock->advance(30s);
    EXPECT_TRUE(sent.empty());
    service->appWillEnterForeground();
    EXPECT_TRUE(service->isLocating());
    EXPECT_TRUE(source->updating);
    clock->advance(3s);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(LocationServiceTest, WithSharingOffNothingStartsOrIsSent) {
    service->mutableSettings().locationShareEnabled = false;
    service->appWillEnterForeground();
    source->authorize(LocationAuthorization::authorizedWhenInUse);
    service->startLocating();
    EXPECT_FALSE(service->isLocating());
    EXPECT_FALSE(source->updating);
    clock->advance(30s);
    EXPECT_TRUE(sent.empty());

    // Switched off while locating: the running tick sends nothing more.
    service->mutableSettings().locationShareEnabled = true;
    service->startLocating();
    source->deliver(1, 1);
    service->mutableSettings().locationShareEnabled = false;
    clock->advance(9s);
    EXPECT_TRUE(sent.empty());
}

TEST_F(LocationServiceTest, OnlyWhenInUseAuthorisationStartsLocating) {
    source->authorize(LocationAuthorization::authorizedAlways);
    EXPECT_EQ(service->authorizationStatus(), LocationAuthorization::authorizedAlways);
    EXPECT_FALSE(service->isLocating());
    source->authorize(LocationAuthorization::denied);
    EXPECT_FALSE(service->isLocating());
    source->authorize(LocationAuthorization::authorizedWhenInUse);
    EXPECT_TRUE(service->isLocating());
    service->requestAuthorization();
    EXPECT_EQ(source->authorizationRequests, 1);
}

TEST_F(LocationServiceTest, PeersAreUpdatedAndTracksFollowTheThresholds) {
    const double metre = 1.0 / 110850.0;
    service->updatePeer("BG7ABC-1", 31.0, 121.0, 5, 2.5);
    clock->advance(3s);
    service->updatePeer("BG7ABC-1", 31.0 + 4 * metre, 121.0);
    const auto& peer = service->peers().at("BG7ABC-1");
    EXPECT_EQ(peer.id, "BG7ABC-1");
    EXPECT_DOUBLE_EQ(peer.latitude, 31.0 + 4 * metre);
    EXPECT_EQ(peer.lastHeardAt, clock->now());
    EXPECT_FALSE(peer.rssi);
    EXPECT_FALSE(peer.snr);
    ASSERT_NE(service->getTrack("BG7ABC-1"), nullptr);
    EXPECT_EQ(service->getTrack("BG7ABC-1")->pointCount(), 1);
    clock->advance(3s);
    service->updatePeer("BG7ABC-1", 31.0 + 11 * metre, 121.0);
    EXPECT_EQ(service->getTrack("BG7ABC-1")->pointCount(), 2);

    service->clearAllTracks();
    EXPECT_TRUE(service->getTrack("BG7ABC-1")->isEmpty());

    service->mutableSettings().trackLocalRecordingEnabled = false;
    service->updatePeer("BH4XYZ-2", 1, 1);
    EXPECT_EQ(service->getTrack("BH4XYZ-2"), nullptr);
    EXPECT_EQ(service->peers().size(), 2u);
}

TEST_F(LocationServiceTest, MapOrderAndFilter) {
    service->updatePeer("OLD-1", 30, 120);  // heard 10 minutes before the others
    clock->advance(600s);
    service->updatePeer("ME-1", 0, 0);
    service->updatePeer("RECENT-1", 30, 120);
    clock->advance(60s);
    service->updatePeer("FAR-1", 40, 120);
    clock->advance(1s);
    service->updatePeer("NEAR-1", 30.1, 120);

    auto keys = [](const std::vector<PeerLocation>& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p.callsign);
        return out;
    };
    // No own position: online peers by last-heard time.
    EXPECT_EQ(keys(service->sortedPeers(std::nullopt)),
              (std::vector<std::string>{"NEAR-1", "FAR-1", "ME-1", "RECENT-1", "OLD-1"}));
    source->status = LocationAuthorization::authorizedWhenInUse;
    service->startLocating();
    source->deliver(45, 10);  // outside the conversion box: stays as given
    EXPECT_EQ(keys(service->sortedPeers(std::string("OLD-1"))),
              (std::vector<std::string>{"OLD-1", "FAR-1", "NEAR-1", "ME-1", "RECENT-1"}));

    // Filter: OLD-1 (10 min) is out of the 5-minute window unless it is the own key.
    EXPECT_EQ(keys(service->filteredPeers(std::nullopt, {}, false, {})),
              (std::vector<std::string>{"FAR-1", "NEAR-1", "ME-1", "RECENT-1"}));
    EXPECT_EQ(keys(service->filteredPeers(std::string("OLD-1"), QStringLiteral("ne"), false, {})),
              (std::vector<std::string>{"NEAR-1"}));
    EXPECT_EQ(keys(service->filteredPeers(std::string("OLD-1"), {}, true, {"ME-1"})),
              (std::vector<std::string>{"OLD-1", "ME-1"}));
}

TEST_F(LocationServiceTest, SettingsAreStoredAndRead) {
    EXPECT_EQ(service->settings(), LocationSettings{});
    service->mutableSettings().showDistance = false;
    service->mutableSettings().filterMinutes = 30;
    service->mutableSettings().mapType = MapDisplayType::satellite;
    service->mutableSettings().trackUploadEnabled = true;
    service->saveSettings();
    service.reset();
    defaults->sync();
    defaults = std::make_unique<UserDefaults>(file);
    service = make();
    LocationSettings expected;
    expected.showDistance = false;
    expected.filterMinutes = 30;
    expected.mapType = MapDisplayType::satellite;
    EXPECT_EQ(service->settings(), expected);

    defaults->set(QStringLiteral("location_map_type"), QStringLiteral("Satellite"));
    defaults->remove(QStringLiteral("location_filter_minutes"));
    service = make();
    EXPECT_EQ(service->settings().mapType, MapDisplayType::standard);
    EXPECT_EQ(service->settings().filterMinutes, 5);
}

// A settings file written by an earlier version, under the keys it used,
// reads back as that user's settings.
TEST_F(LocationServiceTest, SettingsStoredByEarlierVersionsStayReadable) {
    defaults->set(QStringLiteral("location_share_enabled"), false);
    defaults->set(QStringLiteral("track_local_recording"), false);
    defaults->set(QStringLiteral("location_show_distance"), false);
    defaults->set(QStringLiteral("location_filter_minutes"), 60);
    defaults->set(QStringLiteral("location_map_type"), QStringLiteral("terrain"));
    service = make();
    LocationSettings expected;
    expected.locationShareEnabled = false;
    expected.trackLocalRecordingEnabled = false;
    expected.showDistance = false;
    expected.filterMinutes = 60;
    expected.mapType = MapDisplayType::terrain;
    EXPECT_EQ(service->settings(), expected);
}

}  // namespace

namespace {

// A group reporting faster than the window redraws: the screens hear once
// a frame, a station costs the slots of the points it sent (not a whole
// track up front), and stations not heard for a day, or beyond the cap,
// are forgotten with their tracks.
TEST_F(LocationServiceTest, ABusyGroupStaysBoundedAndTheScreensHearOnceAFrame) {
    int told = 0;
    QObject::connect(service.get(), &LocationService::peersChanged, [&] { ++told; });
    for (int i = 0; i < 500; ++i) service->updatePeer("S" + std::to_string(i) + "-1", 30 + i * 1e-3, 120);
    EXPECT_EQ(told, 1);  // the first at once, the rest at the frame's end
    clock->advance(16ms);
    EXPECT_EQ(told, 2);
    EXPECT_EQ(service->peers().size(), 500u);
    for (const auto& [key, track] : service->tracks()) {
        EXPECT_EQ(track->pointCount(), 1);
        EXPECT_LE(track->heldSlots(), 2u);
    }

    // A track grows with its points up to its cap, and no further.
    for (int i = 1; i < 2100; ++i) {
        clock->advance(6s);
        service->updatePeer("S0-1", 30 + i * 1e-3, 120);
    }
    const UserTrack* track = service->getTrack("S0-1");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->pointCount(), LocationService::kTrackPoints);
    EXPECT_LE(track->heldSlots(), 2 * static_cast<size_t>(LocationService::kTrackPoints));
    service->clearAllTracks();
    EXPECT_EQ(track->heldSlots(), 0u);

    // 2100 × 6 s later the other 499 were last heard over 3.5 hours ago;
    // a day later only the stations still reporting remain.
    clock->advance(std::chrono::hours(24));
    service->updatePeer("S0-1", 31, 120);
    EXPECT_EQ(service->peers().size(), 1u);
    EXPECT_EQ(service->tracks().size(), 1u);
    EXPECT_EQ(service->forgottenPeers(), 499u);

    // Made-up call signs beyond the cap push out those heard longest ago.
    for (size_t i = 0; i < LocationService::kMaxPeers + 200; ++i) {
        clock->advance(1ms);
        service->updatePeer("X" + std::to_string(i) + "-1", 30, 120);
    }
    EXPECT_EQ(service->peers().size(), LocationService::kMaxPeers);
    EXPECT_FALSE(service->peers().contains("S0-1"));
    EXPECT_FALSE(service->peers().contains("X0-1"));
    EXPECT_TRUE(service->peers().contains("X1199-1"));
    EXPECT_EQ(service->tracks().size(), LocationService::kMaxPeers);
}

TEST(RingBufferSlots, SlotsAreTakenAsElementsArrive) {
    RingBuffer<int> ring(2000);
    EXPECT_EQ(ring.heldSlots(), 0u);
    ring.append(1);
    ring.append(2);
    EXPECT_LE(ring.heldSlots(), 2u);
    EXPECT_EQ(ring.toArray(), (std::vector<int>{1, 2}));
    // Past the capacity the oldest is overwritten, order kept.
    RingBuffer<int> small(3);
    for (int i = 1; i <= 7; ++i) small.append(i);
    EXPECT_EQ(small.toArray(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(small.last(), 7);
    small.clear();
    small.append(9);
    EXPECT_EQ(small.toArray(), std::vector<int>{9});
}

}  // namespace
