// The link: connect, heartbeat, offline detection and return, disconnect,
// against the KZV21 test peer on loopback with simulated time.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/FakeDatagramConnection.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;
using Kind = PTTServiceState::Kind;

namespace {

// Drives a PTTService through its link states and checks the events it reports, the lines it logs
// and the datagrams that reach a peer. Two clocks run side by side: heartbeat and offline timing
// follow the simulated clock and move with `rt`, while datagrams cross loopback in real time, so
// the tests poll or sleep briefly before counting them. LinkTest holds one station that each test
// connects when it needs to. The failure and race tests build their own stations, because they
// need a connection that never becomes ready or a fresh state per case.
std::vector<Kind> kinds(const std::vector<PTTServiceState>& states) {
    std::vector<Kind> out;
    for (const auto& s : states) out.push_back(s.kind());
    return out;
}

// Connecting is left to the tests rather than done in SetUp, so a test can set a location first or
// act on a service that was never connected.
class LinkTest : public ::testing::Test {
protected:
    explicit LinkTest(KZV21TestPeer::Options options = silentPeer()) : peer(options) {}

    // Declaration order matters: `logs` comes first so that it captures from before the station is
    // built until after it is gone, `station` needs `rt`, `service` refers into `station`, and
    // `config` is made from `peer`.
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation station{rt};
    PTTService& service = *station.service;
    UserConfig config = configFor(peer, "BG5ABC", 7);
    TimePoint t0{};

    void connect() {
        connectStation(rt, station, peer, config);
        t0 = rt.now();
    }
    size_t heartbeatsAtPeer() const { return peer.receivedOfType(kzv21::kHeartbeat).size(); }
    // Waits (real time, with a limit a loaded machine cannot reach) until the
    // peer holds `n` heartbeats; a little longer when checking that nothing
    // more arrives.
    size_t settledHeartbeats(size_t n) const {
        // The result of the wait is dropped on purpose of the count: after a timeout the number
        // returned is too small, and the caller's comparison fails showing it.
        peer.waitUntil([&](const auto& r) { return countOfType(r, kzv21::kHeartbeat) >= n; },
                       std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return heartbeatsAtPeer();
    }
    // A datagram from the server, handled at the current simulated instant.
    void serverSends(std::span<const uint8_t> bytes) {
        // The three counters are read before sending. Read afterwards, they could already include
        // this datagram, and the wait below would never see them grow.
        const auto received = service.stats().packetsReceived;
        const auto heartbeats = station.events.heartbeats().size();
        const auto states = station.events.states().size();
        // Needs a client already known to the peer, so connect() has to come first.
        peer.sendTo(peer.clients().at(0), bytes);
        // Anything the service reports shows that the datagram was handled;
        // a bare datagram in the offline state shows it by the state.
        ASSERT_TRUE(pumpUntil(rt, [&] {
            return service.stats().packetsReceived > received || station.events.heartbeats().size() > heartbeats ||
                   station.events.states().size() > states;
        }));
    }
    void serverHeartbeat() { serverSends(kzv21::heartbeat("SERVER", 1).encode()); }
};

TEST_F(LinkTest, ConnectSendsAHeartbeatAtOnceThenEveryTwoSecondsUntilDisconnect) {
    connect();
    EXPECT_TRUE(service.isConnected());
    EXPECT_TRUE(station.engine->isEngineRunning());
    EXPECT_EQ(kinds(station.events.states()), std::vector<Kind>{Kind::connected});
    EXPECT_TRUE(logs->contains(strf("🔌 Connecting to 127.0.0.1:%hu...", peer.port())));

    const auto first = peer.receivedOfType(kzv21::kHeartbeat);
    // ASSERT rather than EXPECT, because the lines below index the first element.
    ASSERT_EQ(first.size(), 1u);
    const auto& hb = *first[0].datagram;
    EXPECT_EQ(first[0].bytes.size(), 48u);
    EXPECT_EQ(hb.callSignText(), "BG5ABC");
    EXPECT_EQ(hb.ssid, 7);
    EXPECT_EQ(hb.seq, 0);
    // No location has been set in this test, so the position field is zero.
    EXPECT_EQ(hb.latitude(), 0.0f);

    // One millisecond short of the first tick, so only the heartbeat sent by connect() is there.
    // The next millisecond brings the second, and 4 s more bring the ticks at 4 s and 6 s, four in
    // all.
    rt.advance(1999ms);
    EXPECT_EQ(settledHeartbeats(1), 1u);
    rt.advance(1ms);
    EXPECT_EQ(settledHeartbeats(2), 2u);
    rt.advance(4s);
    EXPECT_EQ(settledHeartbeats(4), 4u);
    EXPECT_TRUE(service.isConnected());  // 6000 ms of silence is not yet offline

    service.disconnect();
    EXPECT_FALSE(service.isConnected());
    EXPECT_FALSE(station.engine->isEngineRunning());
    EXPECT_EQ(station.events.states().back().kind(), Kind::disconnected);
    EXPECT_TRUE(logs->contains("🔌 Disconnecting... (wasConnected=true)"));
    // Counts datagrams of every type, so anything sent after the disconnect would show, not just a
    // heartbeat. The 20 s that follow would hold ten ticks.
    const size_t total = peer.receivedTotal();
    rt.advance(20s);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(peer.receivedTotal(), total);
    // Disconnecting keeps the configuration; clearUserConfig() is what removes it.
    EXPECT_EQ(service.userConfig(), config);
}

TEST_F(LinkTest, HeartbeatsCarryTheOwnPositionWhenOneIsSet) {
    // Set before connecting, because the heartbeat examined here is the one that leaves at
    // connect. Both coordinates are exact in binary floating point, so they can be compared for
    // equality after the narrowing to float.
    service.setCurrentLocation(PTTService::Location{30.25, 120.5});
    connect();
    const auto hb = peer.receivedOfType(kzv21::kHeartbeat).at(0).datagram;
    EXPECT_EQ(hb->latitude(), 30.25f);
    EXPECT_EQ(hb->longitude(), 120.5f);
}

// The tick at t0 + 8 s sees the last datagram 6000 ms old (not offline) or
// 6001 ms old (offline); once offline, later ticks report nothing more and
// heartbeats go on; any datagram, even one that does not parse, brings the
// link back.
TEST_F(LinkTest, OfflineOnlyAfterMoreThan6000msOfSilenceAndBackWithTheNextDatagram) {
    struct Case {
        Duration lastDatagram;
        bool offlineAt8s;
    };
    for (const Case c : {Case{2000ms, false}, Case{1999ms, true}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.lastDatagram).count());
        // Each case gets its own peer, clock, station and log capture, since the counts below are
        // totals from the start of the link.
        KZV21TestPeer p(silentPeer());
        SimulatedRuntime r;
        VoiceStation s(r);
        ScopedLogCapture capture;
        connectStation(r, s, p, configFor(p, "BG5ABC", 7));
        const auto start = r.now();

        r.advanceTo(start + c.lastDatagram);
        const auto before = s.events.heartbeats().size();
        p.sendTo(p.clients().at(0), kzv21::heartbeat("SERVER", 1).encode());
        // The datagram must be handled before time moves on; otherwise its arrival would be
        // stamped later than the case intends and the 1 ms difference would be lost.
        ASSERT_TRUE(pumpUntil(r, [&] { return s.events.heartbeats().size() > before; }));

        r.advanceTo(start + 8s);
        EXPECT_EQ(s.service->isConnected(), !c.offlineAt8s);
        // By now both cases are offline: the one still connected at 8 s goes down at the 10 s
        // tick, when its last datagram is 8000 ms old. The further ticks up to 20 s must not
        // report it again.
        r.advanceTo(start + 20s);
        EXPECT_FALSE(s.service->isConnected());
        EXPECT_EQ(s.events.stateCount(Kind::disconnected), 1u);
        EXPECT_EQ(capture->count("⚠️ Offline: 无响应超过 6000ms"), 1u);
        // One heartbeat at connect plus ten ticks from 2 s to 20 s make 11, so going offline
        // skipped none.
        EXPECT_TRUE(p.waitUntil([&](const auto& got) { return countOfType(got, kzv21::kHeartbeat) == 11; }));

        // Not a KZV21 datagram at all: still a sign of life.
        const std::vector<uint8_t> garbage{1, 2, 3};
        p.sendTo(p.clients().at(0), garbage);
        ASSERT_TRUE(pumpUntil(r, [&] { return s.service->isConnected(); }));
        EXPECT_EQ(s.events.states().back().kind(), Kind::connected);
        EXPECT_EQ(capture->count("📥 RX - 恢复在线"), 1u);
    }
}

TEST_F(LinkTest, BackOnlineWhileTransmittingReportsTalking) {
    connect();
    // The peer has sent nothing, so silence counts from the connect: 6000 ms at the 6 s tick is
    // still allowed, 8000 ms at this one is not.
    rt.advance(8s);
    ASSERT_FALSE(service.isConnected());
    service.startTalking();
    serverHeartbeat();
    EXPECT_TRUE(service.isConnected());
    const auto states = kinds(station.events.states());
    // One `talking` is for the press made while offline, the other for the return of the link,
    // which would report `connected` if nobody were transmitting. The earlier connected and
    // disconnected states ensure there are two elements to step back over.
    EXPECT_EQ(std::vector<Kind>(states.end() - 2, states.end()), (std::vector<Kind>{Kind::talking, Kind::talking}));
    service.stopTalking();
}

TEST_F(LinkTest, AnInterruptionHoldsOffTheOfflineDecisionUntilItEnds) {
    connect();
    station.session->beginInterruption();
    rt.runUntilIdle();
    ASSERT_TRUE(service.isAudioInterrupted());

    rt.advance(30s);
    EXPECT_TRUE(service.isConnected());
    EXPECT_EQ(station.events.stateCount(Kind::disconnected), 0u);
    // The heartbeat from connect plus the 15 ticks in 30 s. The log line counted below comes from
    // ticks alone, hence 15 there.
    EXPECT_EQ(settledHeartbeats(16), 16u);
    const auto messages = logs->messages();
    const auto interruptedTicks = std::count_if(messages.begin(), messages.end(), [](const auto& m) {
        return m.find("| interrupted, send HB only") != std::string::npos;
    });
    EXPECT_EQ(interruptedTicks, 15);

    station.session->endInterruption(true);
    rt.runUntilIdle();
    EXPECT_FALSE(service.isAudioInterrupted());
    EXPECT_TRUE(logs->contains("🔔 Interruption lasted 30s"));
    // The next tick falls at 32 s. Silence during the interruption still counts, so this first
    // ordinary tick finds far more than 6000 ms and takes the link down at once.
    rt.advance(2s);
    EXPECT_FALSE(service.isConnected());
    EXPECT_EQ(station.events.stateCount(Kind::disconnected), 1u);
}

TEST_F(LinkTest, WithoutAConfigurationTicksSendNothing) {
    connect();
    service.clearUserConfig();
    EXPECT_TRUE(logs->contains("🚪 User config cleared (logout)"));
    // Five ticks pass, yet the peer still holds just the heartbeat sent at connect.
    rt.advance(10s);
    EXPECT_EQ(settledHeartbeats(1), 1u);
    EXPECT_FALSE(service.userConfig().has_value());
}

TEST_F(LinkTest, DisconnectOfANeverConnectedServiceStillReportsDisconnected) {
    service.disconnect();
    EXPECT_EQ(kinds(station.events.states()), std::vector<Kind>{Kind::disconnected});
    EXPECT_TRUE(logs->contains("🔌 Disconnecting... (wasConnected=false)"));
}

// Each failure leaves the engine stopped, nothing connected and the new
// configuration stored; only a failure that closes a link that was up
// reports `disconnected`.
TEST(LinkFailureTest, AFailedConnectStopsTheEngineAndPassesTheErrorOn) {
    struct Case {
        const char* name;
        bool connectFirst;
        bool neverReady;     // the UDP association never becomes ready
        bool failEngine;     // the device refuses to start
        uint16_t port;       // 0: no usable port
        std::string error;   // what() of the thrown error
        bool failureLogged;  // "❌ Connection failed, ..."
        std::vector<Kind> states;
    };
    const Case cases[] = {
        {"invalid port", false, false, false, 0, "Invalid port: 0", true, {}},
        {"not ready within 3 s", false, true, false, 1, "Connection timeout", true, {}},
        {"engine cannot start", false, false, true, 1, "AudioUnit start failed: -1", false, {}},
        {"reconnect of a connected link fails", true, false, false, 0, "Invalid port: 0", true,
         {Kind::connected, Kind::disconnected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        KZV21TestPeer peer(silentPeer());
        SimulatedRuntime rt;
        FakeNetwork network;
        // Associations made by this network stay pending after their start, so a connect using
        // them can only run into its time limit.
        network.setOnStart(FakeNetwork::OnStart::nothing);
        VoiceStation station(rt, VirtualAudioDevice::Pacing::manual,
                             c.neverReady ? network.factory() : DatagramConnectionFactory{});
        // Uses another call sign and SSID than the failing attempt below, so the later check of
        // userConfig() can tell the new configuration from the old.
        if (c.connectFirst) connectStation(rt, station, peer, configFor(peer, "BG5ABC", 7));
        if (c.failEngine) station.device->failStep(AudioSetupStep::start, -1);

        auto config = configFor(peer, "BG5XYZ", 3);
        // Port 1 in the table means "keep the peer's real port"; any other value, here 0, replaces
        // it.
        if (c.port != 1) config.port = c.port;
        std::string what;
        try {
            // connect() blocks until it has an outcome, so the runtime is pumped meanwhile. The
            // never-ready case also needs simulated time to move, or its 3 s limit would not pass;
            // the others fail without any time passing.
            callWhilePumping(rt, [&] { station.service->connect(config); }, c.neverReady ? 100ms : Duration::zero());
        } catch (const std::exception& e) {
            what = e.what();
        }
        EXPECT_EQ(what, c.error);
        EXPECT_FALSE(station.service->isConnected());
        EXPECT_FALSE(station.engine->isEngineRunning());
        EXPECT_EQ(station.service->userConfig(), config);
        EXPECT_EQ(kinds(station.events.states()), c.states);
        // Compares in both directions: the engine failure must not produce this line, and the
        // other failures must.
        EXPECT_EQ(logs->contains("❌ Connection failed, audio engine stopped: " + c.error), c.failureLogged);

        // Nothing keeps ticking: no heartbeat leaves after the failure.
        const auto total = peer.receivedTotal();
        rt.advance(10s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(peer.receivedTotal(), total);
    }
}

// A disconnect while a connect waits for the UDP link wins: the connect
// fails as cancelled, and the old association reporting ready afterwards
// cannot bring the service up.
TEST(LinkRaceTest, ADisconnectDuringConnectWins) {
    SimulatedRuntime rt;
    FakeNetwork network;
    network.setOnStart(FakeNetwork::OnStart::nothing);
    VoiceStation station(rt, VirtualAudioDevice::Pacing::manual, network.factory());
    // connect() waits for the link, so it runs on a second thread while this one pumps the runtime
    // and calls disconnect().
    auto connecting = std::async(std::launch::async, [&]() -> std::string {
        try {
            station.service->connect(UserConfig{"127.0.0.1", 60050, "BG5ABC", 7, 1, std::nullopt});
            return "connected";
        } catch (const std::exception& e) {
            return e.what();
        }
    });
    // An association in the network shows that the connect has got as far as the link.
    // Disconnecting earlier would test a different order of events.
    ASSERT_TRUE(pumpUntil(rt, [&] { return network.count() == 1; }));
    station.service->disconnect();
    ASSERT_TRUE(pumpUntil(rt, [&] {
        // Polls without blocking so that pumping continues; get() is called only once the result
        // is there.
        return connecting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(connecting.get(), "Connection cancelled");

    network.at(0)->emit(DatagramConnection::State::ready);
    // Long enough to pass the 3 s connect limit and several heartbeat periods, so a late timer or
    // tick would show in the checks below.
    rt.advance(10s);
    EXPECT_FALSE(station.service->isConnected());
    EXPECT_FALSE(station.engine->isEngineRunning());
    // The single state comes from disconnect(); the cancelled connect adds none of its own.
    EXPECT_EQ(kinds(station.events.states()), std::vector<Kind>{Kind::disconnected});
}

TEST_F(LinkTest, VolumesMuteAndConferenceMode) {
    service.setMuted(true);
    service.setSpeakerVolume(0.3f);
    // The volume set while muted is remembered but not applied: the engine stays at 0 until
    // unmuting brings in the 0.3.
    EXPECT_EQ(station.engine->playbackVolume(), 0.0f);
    service.setMuted(false);
    EXPECT_EQ(station.engine->playbackVolume(), 0.3f);
    service.setPlaybackVolume(0.8f);  // the property writes through, even when muted
    EXPECT_EQ(station.engine->playbackVolume(), 0.8f);
    service.setMicVolume(0.5f);
    EXPECT_EQ(station.engine->recordingVolume(), 0.5f);
    EXPECT_EQ(service.recordingVolume(), 0.5f);

    // Drops the calls recorded so far, so that the count below covers the mode switch alone.
    station.session->clearCalls();
    service.setConferenceMode(true);
    // Repeating the same mode must do nothing: one category call and one log line are expected for
    // the two calls.
    service.setConferenceMode(true);
    rt.runUntilIdle();
    const auto calls = station.session->calls();
    const auto voiceChat = std::count_if(calls.begin(), calls.end(), [](const AudioSessionCall& call) {
        return call.operation == AudioSessionOperation::setCategory && call.mode == AudioSessionMode::voiceChat;
    });
    EXPECT_EQ(voiceChat, 1);
    EXPECT_EQ(logs->count("🎤 Conference mode: ON"), 1u);
}

}  // namespace
