// The bridge WebSocket link against a loopback bridge peer: what it sends,
// how it reports the bridge's messages, its pings and its reconnection
// back-off (on simulated time), and how it treats malformed input.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <random>
#include <thread>

#include "PTTInfra/Network/WSVoiceClient.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/qt/BridgeTestPeer.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;
using State = WSVoiceClient::State;

namespace {

// Every callback of the client as one line of text, in delivery order.
struct Recorder {
    QStringList events;

    // Replaces the client's callbacks with ones that hold a bare this, so the recorder must stay
    // in place while the client can report. Each line starts with the kind of event, which lets a
    // test compare order and content in one list.
    void attach(WSVoiceClient& client) {
        client.onStateChanged = [this](State s) { events << "state:" + s.description(); };
        client.onDMRStateChanged = [this](QString t) { events << "dmr:" + t; };
        client.onDisabled = [this](QString t) { events << "disabled:" + t; };
        client.onRxStart = [this](uint32_t id, QString c) { events << QStringLiteral("rxstart:%1:%2").arg(id).arg(c); };
        client.onRxEnd = [this] { events << "rxend"; };
        client.onTGListReceived = [this](QList<TGItem> list) {
            QStringList items;
            for (const TGItem& item : list) items << QStringLiteral("%1=%2").arg(item.tgID).arg(item.name);
            // An empty list gives "tglist:" with nothing after it, which differs from no report at
            // all.
            events << "tglist:" + items.join(',');
        };
        client.onTGChanged = [this](int tg) { events << QStringLiteral("tgchanged:%1").arg(tg); };
        client.onError = [this](QString t) { events << "error:" + t; };
        client.onVoiceReceived = [this](const QByteArray& frame) { events << "voice:" + QString::fromLatin1(frame.toHex()); };
    }
    // Matches whole lines, not prefixes: "state:error" would not count "state:error(bad id)".
    int count(const QString& event) const { return static_cast<int>(events.count(event)); }
};

class BridgeLink : public ::testing::Test {
protected:
    // Two clocks are at work. The client's timers follow this runtime and move only when a test
    // advances it, while socket traffic takes real time and needs the Qt event loop, hence spinFor
    // and waitUntil. It is declared before the client, which is built on it and must be destroyed
    // first.
    SimulatedRuntime runtime;
    BridgeTestPeer peer;
    WSVoiceClient client{runtime};
    Recorder recorder;

    void SetUp() override { recorder.attach(client); }

    // Moves simulated time on and lets the Qt side handle what became due.
    void advance(Duration d) {
        runtime.advance(d);
        spinFor(2ms);
    }

    // Leaves an active link and an empty record, so a test sees only its own events. The reply is
    // set before the connect because the peer needs it as soon as the configuration arrives.
    void connectActive() {
        peer.setConfigReply(BridgeTestPeer::configOk(QStringLiteral("connected")));
        client.connect(peer.config());
        ASSERT_TRUE(waitUntil([&] { return client.state() == State::active(); }));
        // Reports that follow the change to active, such as the DMR state, land here and not after
        // the record is cleared.
        spinFor(5ms);
        recorder.events.clear();
    }

    // Seconds of simulated time, in 0.1 s steps, until the client opens a new
    // link (it reports "connecting"); nothing within `limit`.
    std::optional<double> secondsUntilReconnect(double limit = 40) {
        // Compared with a count taken now, so earlier links in the record do not end the search.
        const int before = recorder.count(QStringLiteral("state:connecting"));
        // The sum of 0.1 steps is not exact; the small margin keeps the last step from being lost
        // to rounding. The result is the end of the step in which the link opened, which is why
        // callers allow a tolerance.
        for (double t = 0.1; t <= limit + 1e-9; t += 0.1) {
            advance(100ms);
            if (recorder.count(QStringLiteral("state:connecting")) > before) return t;
        }
        return std::nullopt;
    }

    void dropAndWaitForLoss() {
        peer.dropConnection();
        // Compares the kind only, since the state after a loss also carries the reason and the
        // delay until the next try.
        ASSERT_TRUE(waitUntil([&] { return client.state().kind == State::Kind::disconnected; }));
        spinFor(5ms);
    }
};

TEST_F(BridgeLink, ConfigurationIsTheFirstFrameAndConfigOkReportsInOrder) {
    DMRBridgeConfig config = peer.config();
    config.networkType = DMRNetworkType::xlx;
    config.module = QStringLiteral("C");
    // The entries show the rules for one item: an id given as text or a missing name drops that
    // item alone, and 9.7 is cut to 9. The report is ordered by id, and the two items with 9 keep
    // the order in which they were sent.
    const QJsonArray tgList{
        QJsonObject{{"tg_id", 91}, {"name", "World"}},   QJsonObject{{"tg_id", 9}, {"name", "Local"}},
        QJsonObject{{"tg_id", "5"}, {"name", "Text"}},   QJsonObject{{"tg_id", 46001}, {"name", "China"}},
        QJsonObject{{"tg_id", 8}},                       QJsonObject{{"tg_id", 9.7}, {"name", "Also9"}},
    };
    peer.setConfigReply(BridgeTestPeer::configOk(QStringLiteral("linked"), tgList));
    client.connect(config);
    EXPECT_EQ(client.state(), State::connected()) << "connected at once, before the handshake";

    // Waits for the five expected reports; the short spin after it gives an unwanted sixth time to
    // appear.
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() >= 5; }));
    spinFor(20ms);
    EXPECT_EQ(peer.requestPaths(), QList<QString>{QStringLiteral("/ws/voice")});
    ASSERT_FALSE(peer.frames().isEmpty());
    EXPECT_EQ(peer.frames().front().json(), config.toConfigMessage());
    EXPECT_EQ(recorder.events,
              QStringList({"state:connecting", "state:connected", "state:active", "dmr:linked",
                           "tglist:9=Local,9=Also9,91=World,46001=China"}));
    EXPECT_EQ(client.dmrState(), QStringLiteral("linked"));
}

TEST_F(BridgeLink, ControlMessagesFromTheBridge) {
    connectActive();
    struct Case {
        const char* message;
        QStringList expected;
    };
    // The rows share one link, so state carries over from row to row. A list holding something
    // that is no object is dropped whole, unlike a list with one bad field. A number field of the
    // wrong type counts as 0, while -1 and 1e30 both give 4294967295 for the source id. Of the
    // talk groups 46002, 0, 0 and 91, the last is the one remembered at the end.
    const Case cases[] = {
        {R"({"type":"config_ok"})", {"state:active"}},
        {R"({"type":"config_ok","tg_list":[]})", {"state:active", "tglist:"}},
        {R"({"type":"config_ok","tg_list":[{"tg_id":1,"name":"a"},7]})", {"state:active"}},
        {R"({"type":"config_ok","tg_list":{"tg_id":1}})", {"state:active"}},
        {R"({"type":"status","dmr_state":"linked"})", {"dmr:linked"}},
        {R"({"type":"status","dmr_state":3})", {}},
        {R"({"type":"status"})", {}},
        {R"({"type":"tg_changed","talkgroup":46002})", {"tgchanged:46002"}},
        {R"({"type":"tg_changed"})", {"tgchanged:0"}},
        {R"({"type":"tg_changed","talkgroup":"9"})", {"tgchanged:0"}},
        {R"({"type":"tg_changed","talkgroup":91.8})", {"tgchanged:91"}},
        {R"({"type":"rx_start","src_id":4600001,"callsign":"BG7XYZ"})", {"rxstart:4600001:BG7XYZ"}},
        {R"({"type":"rx_start","src_id":"4600001"})", {"rxstart:0:"}},
        {R"({"type":"rx_start","src_id":-1,"callsign":7})", {"rxstart:4294967295:"}},
        {R"({"type":"rx_start","src_id":1e30})", {"rxstart:4294967295:"}},
        {R"({"type":"rx_end","src_id":1})", {"rxend"}},
        {R"({"type":"error","error":"busy"})", {"error:busy"}},
        {R"({"type":"error"})", {"error:未知错误"}},
        {R"({"type":"disabled","message":"banned"})", {"disabled:banned"}},
        {R"({"type":"disabled"})", {"disabled:已被禁用"}},
        {R"({"type":"unknown"})", {}},
        {R"({"type":7})", {}},
        {R"(["config_ok"])", {}},
        {R"(not json)", {}},
        {R"({"type":"config_error","error":"bad id"})", {"state:error(bad id)", "error:bad id"}},
        {R"({"type":"config_error"})", {"state:error(配置错误)", "error:配置错误"}},
        // The bridge's words come in without controls and direction
        // overrides, whatever it sends.
        {R"({"type":"status","dmr_state":"link\u0007ed\u202e"})", {"dmr:linked"}},
        {R"({"type":"config_ok","tg_list":[{"tg_id":1,"name":"\u202edlroW\u0000"}]})", {"state:active", "tglist:1=dlroW"}},
        {R"({"type":"rx_start","src_id":1,"callsign":"BG\u001b[1m7XYZ"})", {"rxstart:1:BG[1m7XYZ"}},
        {R"({"type":"error","error":"\u202ebusy\u202c \u05e9\u05dc\u05d5\u05dd"})", {"error:busy \u05e9\u05dc\u05d5\u05dd"}},
        {R"({"type":"disabled","message":"ban\u0085ned"})", {"disabled:ban\nned"}},
    };
    for (const Case& c : cases) {
        recorder.events.clear();
        ASSERT_TRUE(peer.sendText(QString::fromUtf8(c.message)));
        // A marker message whose report shows that the case has been handled.
        ASSERT_TRUE(peer.sendJson(QJsonObject{{"type", "rx_end"}}));
        // The marker and an "rx_end" row report the same line. Such a row must wait for two of
        // them, or the wait would end on its own event with the marker still to come.
        ASSERT_TRUE(waitUntil([&] { return recorder.events.contains(QStringLiteral("rxend")) &&
                                           (QString::fromUtf8(c.message).contains("rx_end") ? recorder.count("rxend") == 2 : true); }))
            << c.message;
        QStringList got = recorder.events;
        // Takes off the marker's line, so that what is left belongs to the case.
        got.removeLast();
        EXPECT_EQ(got, c.expected) << c.message;
    }
    // "tg_changed" with a talk group of 1 or more is remembered; 0 is not.
    EXPECT_EQ(client.configuredTalkgroup(), 91);
}

// The tag alone is an empty voice frame (the receiver plays it as silence).
TEST_F(BridgeLink, VoiceFramesNeedTheTag) {
    connectActive();
    // Lengths are given explicitly so that each array holds exactly the bytes meant. Only the two
    // frames that start with 0x02 are delivered, without that byte; the empty one and those with
    // 0x01 or 0x03 are dropped.
    for (const QByteArray& frame : {QByteArray(), QByteArray("\x02", 1), QByteArray("\x01\xAA\xBB", 3),
                                    QByteArray("\x03\xAA", 2), QByteArray("\x02\xAA\xBB", 3)}) {
        ASSERT_TRUE(peer.sendBinary(frame));
    }
    // Sent last on the same link, so its report shows that all five frames have been handled.
    ASSERT_TRUE(peer.sendJson(QJsonObject{{"type", "rx_end"}}));
    ASSERT_TRUE(waitUntil([&] { return recorder.events.contains(QStringLiteral("rxend")); }));
    EXPECT_EQ(recorder.events, QStringList({"voice:", "voice:aabb", "rxend"}));
}

TEST_F(BridgeLink, NothingIsSentWithoutALink) {
    client.pttStart();
    // Without a link the talk group is neither sent nor remembered, as the empty value below
    // shows.
    client.changeTG(91);
    const uint8_t frame[] = {1, 2, 3};
    client.sendVoiceFrame(frame);
    client.pttStop();
    EXPECT_EQ(client.configuredTalkgroup(), std::nullopt);
    spinFor(20ms);

    // The first frame of the first link is still the configuration.
    client.connect(peer.config());
    ASSERT_TRUE(waitUntil([&] { return !peer.frames().isEmpty(); }));
    spinFor(20ms);
    // Exactly one frame: had the earlier calls been queued, they would have followed or preceded
    // the configuration here.
    ASSERT_EQ(peer.frames().size(), 1);
    EXPECT_EQ(peer.frames().front().json().value("type"), QJsonValue("config"));
}

TEST_F(BridgeLink, OutgoingMessagesAndFramesKeepTheirOrderAcrossThreads) {
    connectActive();
    client.pttStart();
    std::thread drain([&] {
        for (uint8_t i = 0; i < 50; ++i) {
            // Two bytes that identify the frame: 17 gives 0x11 and 0xA1. The receiving side
            // rebuilds them from the position alone.
            const uint8_t frame[] = {i, static_cast<uint8_t>(0xA0 + (i & 0x0F))};
            client.sendVoiceFrame(frame);
        }
    });
    // The join puts all 50 frames ahead of the stop message. Without it the order of the two
    // threads would be open.
    drain.join();
    client.pttStop();
    client.changeTG(91);
    client.disconnect();  // everything queued leaves before the close

    // One configuration, one start, 50 voice frames and two closing messages make 54. They sit at
    // index 0, 1, 2 to 51, 52 and 53.
    ASSERT_TRUE(waitUntil([&] { return peer.frames().size() >= 1 + 1 + 50 + 2; }));
    const QList<BridgeTestPeer::Frame> frames = peer.frames();
    EXPECT_EQ(frames[1].json(), (QJsonObject{{"type", "ptt"}, {"state", "start"}}));
    for (int i = 0; i < 50; ++i) {
        const BridgeTestPeer::Frame& f = frames[2 + i];
        ASSERT_TRUE(f.binary);
        // Outgoing voice carries 0x01 in front, unlike incoming voice, which carries 0x02.
        EXPECT_EQ(f.bytes, QByteArray::fromHex("01") + QByteArray(1, char(i)) + QByteArray(1, char(0xA0 + (i & 0x0F))));
    }
    EXPECT_EQ(frames[52].json(), (QJsonObject{{"type", "ptt"}, {"state", "stop"}}));
    EXPECT_EQ(frames[53].json(), (QJsonObject{{"type", "change_tg"}, {"talkgroup", 91}}));
    EXPECT_EQ(client.state(), State::disconnected());
    EXPECT_EQ(client.dmrState(), QStringLiteral("disconnected"));
}

TEST_F(BridgeLink, ReconnectionWaitsDoubleAndConfigOkResetsThem) {
    client.connect(peer.config());  // no reply: the link stays "connected"
    ASSERT_TRUE(waitUntil([&] { return peer.texts("config").size() == 1; }));

    // Counts the configurations the peer has seen. Each new link sends one, so this tells a
    // completed reconnection from one that has only begun.
    int links = 1;
    // None of these links gets a config_ok, so reaching "connected" alone does not reset the delay
    // and it doubles from loss to loss.
    for (double expected : {1.0, 2.0, 4.0}) {
        dropAndWaitForLoss();
        EXPECT_EQ(recorder.events.mid(recorder.events.size() - 2),
                  QStringList({"state:disconnected", "dmr:disconnected"}));
        const auto waited = secondsUntilReconnect();
        ASSERT_TRUE(waited.has_value());
        EXPECT_NEAR(*waited, expected, 0.3);
        ++links;
        ASSERT_TRUE(waitUntil([&] { return peer.texts("config").size() == links; }));
    }
    // The reconnected link asks for the talk group changed meanwhile.
    client.changeTG(95);

    peer.sendJson(BridgeTestPeer::configOk());
    ASSERT_TRUE(waitUntil([&] { return client.state() == State::active(); }));
    dropAndWaitForLoss();
    const auto waited = secondsUntilReconnect();
    ASSERT_TRUE(waited.has_value());
    // The next delay in the series would have been 8 s; becoming active brought it back to 1 s.
    EXPECT_NEAR(*waited, 1.0, 0.3);
    // Five in all: the first link, three reconnections while doubling and this one.
    ASSERT_TRUE(waitUntil([&] { return peer.texts("config").size() == 5; }));
    EXPECT_EQ(peer.texts("config").back().value("talkgroup"), QJsonValue(95));
}

TEST_F(BridgeLink, DisabledEndsReconnection) {
    connectActive();
    peer.sendJson(BridgeTestPeer::disabled());
    ASSERT_TRUE(waitUntil([&] { return recorder.events.contains(QStringLiteral("disabled:已被禁用")); }));
    EXPECT_EQ(client.state(), State::active()) << "the state waits for the bridge to close";
    peer.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return client.state().kind == State::Kind::disconnected; }));
    spinFor(10ms);
    // Sixty seconds are far beyond the first delay of 1 s, so a reconnection that was merely late
    // would be seen too.
    EXPECT_EQ(secondsUntilReconnect(60), std::nullopt);
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(BridgeLink, PendingReconnectionIsCancelledByConnectAndDisconnect) {
    connectActive();
    dropAndWaitForLoss();
    // Called while the reconnection after the loss is still waiting for its time.
    client.disconnect();
    EXPECT_EQ(secondsUntilReconnect(5), std::nullopt);

    client.connect(peer.config());
    ASSERT_TRUE(waitUntil([&] { return peer.openConnectionCount() == 1; }));
    dropAndWaitForLoss();
    client.connect(peer.config());  // the loss's reconnection must not replace this link
    // The three are the first link, the one after the disconnect and the replacement just made. A
    // fourth would be the reconnection left over from the loss.
    ASSERT_TRUE(waitUntil([&] { return peer.connectionCount() == 3; }));
    EXPECT_EQ(secondsUntilReconnect(10), std::nullopt);
    EXPECT_EQ(peer.connectionCount(), 3);
}

TEST_F(BridgeLink, ReplacingALiveSocketCausesNoSecondReconnection) {
    connectActive();
    client.connect(peer.config());  // the old socket closes with "going away"
    // Waits until the peer has seen the old socket close as well, so the client's handling of that
    // close falls within this test.
    ASSERT_TRUE(waitUntil([&] { return peer.connectionCount() == 2 && peer.openConnectionCount() == 1; }));
    spinFor(50ms);
    EXPECT_EQ(recorder.count(QStringLiteral("state:disconnected")), 0);
    EXPECT_EQ(secondsUntilReconnect(10), std::nullopt);
    EXPECT_EQ(peer.connectionCount(), 2);

    // One loss of the new socket: exactly one reconnection.
    dropAndWaitForLoss();
    EXPECT_EQ(recorder.count(QStringLiteral("state:disconnected")), 1);
    EXPECT_TRUE(secondsUntilReconnect(5).has_value());
    // The search goes on after the one expected reconnection; a second timer left from the same
    // loss would open another link here.
    EXPECT_EQ(secondsUntilReconnect(40), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return peer.connectionCount() == 3; }));
}

TEST_F(BridgeLink, PingsEveryFifteenSecondsAndAnsweredPingsKeepTheLink) {
    connectActive();
    // Four rounds cover a minute of pings. The real pause in each lets the pong arrive before
    // simulated time moves on, since a ping still unanswered when the next is due costs the link.
    for (int i = 0; i < 4; ++i) {
        advance(15s);
        spinFor(30ms);  // the peer's pong comes back
    }
    EXPECT_EQ(recorder.count(QStringLiteral("state:disconnected")), 0);
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST(BridgeLinkSilentPeer, AnUnansweredPingLosesTheLink) {
    SimulatedRuntime runtime;
    SilentBridgePeer peer;
    WSVoiceClient client(runtime);
    Recorder recorder;
    recorder.attach(client);
    client.connect(loopbackBridgeConfig(peer.port()));
    ASSERT_TRUE(waitUntil([&] { return peer.textCount() == 1; })) << "the configuration";

    // Uses a longer real pause than the fixture's advance, as this test depends on pings and
    // closes that cross a socket.
    auto step = [&](Duration d) {
        runtime.advance(d);
        spinFor(20ms);
    };
    // The steps bracket the ping times: 14.7 s is just before the first ping and 15.3 s just after
    // it, then 29.7 s and 30.3 s do the same for the second, at which the unanswered first one
    // ends the link.
    step(14700ms);
    EXPECT_EQ(peer.pingCount(), 0);
    step(600ms);
    // The ping crosses a real socket: wait for it rather than trust one short spin.
    ASSERT_TRUE(waitUntil([&] { return peer.pingCount() == 1; }));
    EXPECT_EQ(client.state(), State::connected());
    step(14400ms);
    EXPECT_EQ(client.state(), State::connected()) << "the pong may come until the next ping";
    step(600ms);
    ASSERT_TRUE(waitUntil([&] { return client.state().kind == State::Kind::disconnected; }));
    EXPECT_EQ(recorder.count(QStringLiteral("dmr:disconnected")), 1);
    // Just over the first reconnect delay of 1 s.
    step(1100ms);
    ASSERT_TRUE(waitUntil([&] { return peer.connectionCount() == 2; }));
}

TEST_F(BridgeLink, ARefusedConnectionIsALossLikeAnyOther) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. It is released when the probe leaves the
        // scope, so a connection to it is refused.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    client.connect(loopbackBridgeConfig(closedPort));
    ASSERT_TRUE(waitUntil([&] { return client.state().kind == State::Kind::disconnected; }));
    spinFor(10ms);
    EXPECT_EQ(recorder.count(QStringLiteral("state:disconnected")), 1) << "one loss per socket";
    // The state says why the link was lost and when it is tried again.
    EXPECT_EQ(client.state(), State::retrying(BridgeLinkFailure::refused, 1.0));
    // Each retry is refused as well, so the waits grow as they do after the loss of a working
    // link.
    for (double expected : {1.0, 2.0}) {
        const auto waited = secondsUntilReconnect();
        ASSERT_TRUE(waited.has_value());
        EXPECT_NEAR(*waited, expected, 0.3);
        ASSERT_TRUE(waitUntil([&] { return client.state().kind == State::Kind::disconnected; }));
        spinFor(10ms);
    }
    client.disconnect();
}

// The real reason reaches the state whichever way the socket reports it: a
// secure socket (any bridge not on this machine or a private network) tells a
// name that does not resolve as a disconnection first and its error after.
TEST_F(BridgeLink, ALossSaysWhyEvenWhenTheSocketTellsItsErrorLast) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // Names under .invalid are reserved and never resolve, so the first case fails in the name
    // lookup and the second at the connection itself.
    struct Case {
        const char* server;
        quint16 port;
        BridgeLinkFailure failure;
    } cases[] = {
        {"bridge.example.invalid", 443, BridgeLinkFailure::hostNotFound},  // wss
        {"127.0.0.1", closedPort, BridgeLinkFailure::refused},             // ws
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        DMRBridgeConfig config = peer.config();
        config.bridgeServer = QString::fromLatin1(c.server);
        config.bridgePort = c.port;
        client.connect(config);
        // Waits for the retrying state, which is the one that carries the reason.
        ASSERT_TRUE(waitUntil([&] { return client.state().isRetrying(); }));
        spinFor(10ms);
        EXPECT_EQ(client.state().failure, c.failure);
        // Ends the pending retry, so that the next case starts from a fresh connect.
        client.disconnect();
    }
}

TEST_F(BridgeLink, AddressesThatFormNoUsableUrlAreRefused) {
    // The cases mix hosts that would change the URL's meaning, such as a path, a user, a query or
    // a fragment, with IPv6 addresses lacking one or both brackets and ports outside 1 to 65535.
    for (const auto& [server, port] : std::vector<std::pair<QString, int>>{
             {"bad host", 443}, {"127.0.0.1/evil", 443}, {"user@127.0.0.1", 443}, {"127.0.0.1", 70000},
             {"127.0.0.1", 0}, {"::1", 443}, {"127.0.0.1?x=1", 443}, {"[::1", 443}, {"127.0.0.1#x", 443}}) {
        recorder.events.clear();
        DMRBridgeConfig config = peer.config();
        config.bridgeServer = server;
        config.bridgePort = port;
        client.connect(config);
        spinFor(5ms);
        // A single event: no "connecting" comes before it and onError is not called.
        EXPECT_EQ(recorder.events, QStringList({"state:error(无效的服务器地址)"})) << server.toStdString();
        // Three seconds exceed the first reconnect delay, so a refused address is seen to start no
        // retries.
        EXPECT_EQ(secondsUntilReconnect(3), std::nullopt);
    }
    EXPECT_EQ(peer.connectionCount(), 0);
}

TEST_F(BridgeLink, ManyConnectAndDisconnectCyclesLeaveNothingBehind) {
    peer.setConfigReply(BridgeTestPeer::configOk());
    for (int i = 0; i < 300; ++i) {
        client.connect(peer.config());
        // Every third round reaches the active state; the others are dropped at whatever point the
        // connect has got to.
        if (i % 3 == 0) {
            ASSERT_TRUE(waitUntil([&] { return client.state() == State::active(); })) << i;
        }
        // Every fifth round replaces a link that has just been made, so two sockets have to go.
        if (i % 5 == 0) client.connect(peer.config());
        client.disconnect();
        // Time moves on now and then, so a timer that a disconnect left behind would fire during
        // the loop.
        if (i % 7 == 0) advance(1s);
    }
    // Closing takes real time for several hundred sockets, hence the longer limit. Both ends are
    // checked, because the client could let go of a socket that the peer still sees open.
    ASSERT_TRUE(waitUntil([&] { return client.socketCount() == 0 && peer.openConnectionCount() == 0; }, 15s))
        << client.socketCount() << " sockets, " << peer.openConnectionCount() << " open at the peer";
    advance(60s);
    EXPECT_EQ(runtime.pendingCount(), 0u) << "no timer outlives the links";
    EXPECT_EQ(client.state(), State::disconnected());
}

TEST_F(BridgeLink, NeitherPasswordNorDeviceTokenIsLogged) {
    // Starts before the connect, so the sending of the first configuration is covered too.
    ScopedLogCapture capture;
    connectActive();
    // From here the test visits the paths likely to log: bad text, a refused configuration, a
    // loss, a reconnection and the second configuration.
    peer.sendText(QStringLiteral("not json"));
    peer.sendJson(QJsonObject{{"type", "config_error"}, {"error", "bad"}});
    dropAndWaitForLoss();
    ASSERT_TRUE(secondsUntilReconnect().has_value());
    ASSERT_TRUE(waitUntil([&] { return peer.texts("config").size() == 2; }));
    client.disconnect();
    spinFor(20ms);
    // Without a single captured line the loop below would pass having checked nothing.
    ASSERT_FALSE(capture->messages().empty());
    for (const std::string& line : capture->messages()) {
        EXPECT_EQ(line.find(peer.config().password.toStdString()), std::string::npos) << line;
        EXPECT_EQ(line.find(peer.config().deviceToken.toStdString()), std::string::npos) << line;
    }
}

// Malformed control messages and frames, chosen by a seeded generator: each
// is ignored with one log line, nothing crashes, and the link goes on. Huge
// texts stay below one outgoing frame of the peer (Qt splits larger ones
// inside multi-byte characters, which the receiving side refuses).
TEST_F(BridgeLink, RandomMalformedInputIsIgnoredWithALogLine) {
    connectActive();
    // Begins once the link is active, so the lines of its setup stay out of the capture.
    ScopedLogCapture capture;
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(20261214);
    // Gives 0 to n - 1; n must be at least 1.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto randomText = [&](int length) {
        QString s;
        // Characters run from 0x20 to 0x2FFF, well below the surrogates at 0xD800, so each one is
        // a complete character by itself.
        for (int i = 0; i < length; ++i) s.append(QChar(static_cast<char16_t>(0x20 + pick(0x2FE0))));
        return s;
    };
    // One of six JSON values, text among them, so a caller that needs something other than text
    // has to replace that case. The last one lies far outside every integer range.
    auto wrongValue = [&]() -> QJsonValue {
        switch (pick(6)) {
            case 0: return QJsonValue::Null;
            case 1: return QJsonArray{1, "x"};
            case 2: return QJsonObject{{"a", 1}};
            case 3: return true;
            case 4: return randomText(pick(3) == 0 ? 30000 : 8);
            default: return -1e300;
        }
    };

    int ignored = 0;  // messages the link must ignore (one log line each)
    int binaries = 0;
    // Every binary frame of 0 to 4 bytes that is no voice (the voice tag
    // alone is an empty voice frame).
    for (int length = 0; length <= 4; ++length) {
        for (uint8_t tag : {0x00, 0x01, 0x02, 0x03, 0xFF}) {
            // Length 0 has no tag and is sent once, for the first tag only. Lengths 1 to 4 go out
            // with four tags each, which makes 17 frames in all.
            if (length >= 1 && tag == 0x02) continue;
            QByteArray frame(length, '\x7F');
            if (length > 0) frame[0] = static_cast<char>(tag);
            if (length == 0 && tag != 0x00) continue;
            peer.sendBinary(frame);
            ++ignored;
            ++binaries;
        }
    }
    for (int i = 0; i < 400; ++i) {
        switch (pick(7)) {
            case 0:  // not JSON at all
                // The leading '#' ensures that the text cannot parse as JSON, whatever characters
                // follow. One time in four the length may run up to 150000.
                peer.sendText(randomText(1 + pick(pick(4) == 0 ? 150000 : 40)).prepend('#'));
                ++ignored;
                break;
            case 1:  // JSON, but no object
                peer.sendText(QStringList{"[]", "42", "\"config_ok\"", "null", "[{\"type\":\"config_ok\"}]"}[pick(5)]);
                ++ignored;
                break;
            case 2: {  // a "type" that is no text, or missing
                QJsonObject o{{"dmr_state", "x"}};
                if (pick(2)) o.insert("type", wrongValue());
                // Random text would belong to the unknown types, so it becomes the number 7 here.
                // An object without a "type" passes unchanged, since a missing value is no string.
                if (o.value("type").isString()) o.insert("type", 7);
                peer.sendJson(o);
                ++ignored;
                break;
            }
            case 3:  // an unknown type
                // The final "?" keeps the text from ever being a known type.
                peer.sendJson(QJsonObject{{"type", randomText(1 + pick(pick(3) == 0 ? 50000 : 20)) + "?"}});
                ++ignored;
                break;
            case 4: {  // "status" without a text state
                QJsonValue state = wrongValue();
                // A text would be a valid state and would be reported, so it is replaced.
                if (state.isString()) state = 7;
                peer.sendJson(QJsonObject{{"type", "status"}, {"dmr_state", state}});
                ++ignored;
                break;
            }
            case 5: {  // known events with wrongly typed fields: defaults, no state change
                const char* type = std::array{"rx_start", "tg_changed", "error", "rx_end"}[static_cast<size_t>(pick(4))];
                // Every type gets all four fields, whether it uses them or not. These messages are
                // handled with default values and not ignored, so they do not add to the expected
                // log lines.
                peer.sendJson(QJsonObject{{"type", type}, {"src_id", wrongValue()}, {"callsign", wrongValue()},
                                          {"talkgroup", wrongValue()}, {"error", wrongValue()}});
                break;
            }
            default: {  // binary frames of 0 to 4 bytes that are no voice
                const int length = pick(5);
                QByteArray frame(length, '\0');
                for (auto& b : frame) b = static_cast<char>(rng());
                // With 0x02 in front the frame would be voice, be delivered and leave no log line,
                // which would upset the count.
                if (length >= 1 && frame[0] == '\x02') frame[0] = '\x05';
                peer.sendBinary(frame);
                ++ignored;
                ++binaries;
                break;
            }
        }
    }
    // The random states are never text, so this value can come only from here, and seeing it means
    // that everything sent before has been handled.
    peer.sendJson(QJsonObject{{"type", "status"}, {"dmr_state", "still-here"}});
    ASSERT_TRUE(waitUntil([&] { return client.dmrState() == QStringLiteral("still-here"); }, 30s))
        << client.state().description().toStdString();
    spinFor(10ms);

    int logLines = 0;
    for (const std::string& line : capture->messages()) {
        if (line.find("[WS] 忽略") != std::string::npos) ++logLines;
    }
    // Equality catches both an input dropped without a line and one that logged twice.
    EXPECT_EQ(logLines, ignored);
    EXPECT_GT(binaries, 0);
    EXPECT_EQ(client.state(), State::active());
    EXPECT_EQ(peer.connectionCount(), 1);
    EXPECT_EQ(recorder.count(QStringLiteral("state:disconnected")), 0);
    // The record was emptied once the link was active, so any state line here was caused by the
    // malformed input.
    for (const QString& event : recorder.events) {
        EXPECT_FALSE(event.startsWith("voice:")) << event.toStdString();
        EXPECT_FALSE(event.startsWith("state:")) << event.toStdString();
    }
}

// A bridge flooding the link with malformed frames and messages whose sizes
// and types vary, for 20 s of the log's (simulated) time: the log keeps a
// few lines a second of each kind and says how many it left out.
TEST_F(BridgeLink, AVaryingFloodOfMalformedInputKeepsTheLogToAFewLinesASecond) {
    connectActive();
    // A clock for the log alone. The fixture's runtime stands still, so the client sends no pings
    // and starts no retries during the flood.
    SimulatedRuntime logTime;
    auto lines = std::make_shared<CapturingLogSink>();
    // Installed after the link is up, so its setup is not counted. The sink it replaces is kept,
    // because the router is shared and has to get it back at the end.
    const auto previous = LogRouter::setSink(std::make_shared<FloodGuardLogSink>(lines, logTime.clock(), FloodGuardLogSink::Options{}));
    std::mt19937 rng(391);
    int sent = 0;
    std::vector<size_t> linesPerSecond;
    for (int second = 0; second < 20; ++second) {
        const size_t before = lines->entries().size();
        for (int tenth = 0; tenth < 10; ++tenth) {
            // Each tenth of a second sends 30 binary frames, 3 texts that are no JSON and 3
            // objects of unknown type. Only the binary frames count in sent, 6000 in the whole
            // run.
            for (int i = 0; i < 30; ++i, ++sent) {
                QByteArray frame(static_cast<int>(rng() % 300), '\0');
                for (auto& b : frame) b = static_cast<char>(rng());
                // A tagged frame of two bytes or more would be delivered as voice and not ignored,
                // so its tag is changed.
                if (frame.size() >= 2 && frame[0] == '\x02') frame[0] = '\x05';
                peer.sendBinary(frame);
                if (i % 10 == 0) peer.sendText(QStringLiteral("#%1").arg(rng()));
                if (i % 10 == 5) peer.sendJson(QJsonObject{{"type", QStringLiteral("kind-%1").arg(rng() % 1000)}});
            }
            const QString mark = QStringLiteral("mark-%1-%2").arg(second).arg(tenth);
            peer.sendJson(QJsonObject{{"type", "status"}, {"dmr_state", mark}});
            // The mark is new in each tenth, so seeing it means that the batch has been handled
            // and logged before the log's clock moves. Otherwise lines could fall into a later
            // second.
            ASSERT_TRUE(waitUntil([&] { return client.dmrState() == mark; }, 30s));
            logTime.advance(100ms);
        }
        linesPerSecond.push_back(lines->entries().size() - before);
    }
    logTime.advance(1s);
    LogRouter::sink()->write(LogEntry{"test", "test", LogLevel::notice, "end", 0, {}});  // closes the last windows
    // The capture has ended, so later log lines go to the sink that was there before.
    LogRouter::setSink(previous);

    size_t ignoredLines = 0;
    uint64_t summarised = 0;
    for (const auto& e : lines->entries()) {
        if (e.message.find("[WS] 忽略") == std::string::npos) continue;
        ++ignoredLines;
        // The marker text is 14 characters long, so the number starts right behind it, and stoull
        // stops at the first character that is no digit.
        if (const auto at = e.message.find(" ... repeated "); at != std::string::npos)
            summarised += std::stoull(e.message.substr(at + 14));
    }
    // Three kinds: their first three lines, then one summary a second each.
    for (size_t second = 0; second < linesPerSecond.size(); ++second)
        EXPECT_LE(linesPerSecond[second], 12u) << "second " << second;
    // Nine first lines and three summaries a second for 20 s come to 69, so 100 leaves some room
    // while staying far below the thousands of inputs.
    EXPECT_LT(ignoredLines, 100u);
    // The 6000 frames and 1200 messages should nearly all turn up in the summaries; the limit of
    // 5400 makes sure that left-out lines are counted and not just lost.
    EXPECT_GT(summarised, static_cast<uint64_t>(sent) * 9 / 10);
    EXPECT_EQ(client.state(), State::active());
}

}  // namespace
