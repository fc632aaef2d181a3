// The UDP client's state machine against a scripted socket layer, in
// simulated time: connect and its time-out, failures and reconnection,
// superseded and stale connections, sends and the receive chain.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "PTTInfra/Network/UDPClient.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/FakeDatagramConnection.h"

using namespace ptt;
using namespace std::chrono_literals;
using State = DatagramConnection::State;
using OnStart = test::FakeNetwork::OnStart;

namespace {

// Steps the UDP client through its states with fake connections and a clock that moves only when
// told, so time-outs and reconnect delays are checked to the millisecond. Harness ties the
// simulated runtime, the fake network and the client together and records what the client's
// callbacks report in vectors. A test scripts how new connections start, emits events on a chosen
// connection, lets the runtime run and then compares those vectors; without that run, queued work
// has not happened yet. Outcomes are compared as text, with "ok" for an empty optional.
std::string text(const std::optional<NetworkError>& result) { return result ? describe(*result) : "ok"; }

// Lets a datagram be written as a literal: bytes({2, 2}) has two bytes and bytes({}) is a datagram
// of none.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

// One client on a scripted network, with everything it reports recorded.
struct Harness {
    Harness() {
        // The callbacks keep a bare this, so a Harness must stay where it was built. They are set
        // before any connect, so no early report is missed.
        client->setOnReceive([this](std::span<const uint8_t> d) { received.emplace_back(d.begin(), d.end()); });
        client->setOnStateChanged([this](bool ready) { states.push_back(ready); });
        client->setOnError([this](const SocketError& e) { errors.push_back(e); });
    }

    // Each outcome is appended, so the size of results is the number of completions so far and a
    // second completion of one connect would show.
    void connect(uint16_t port = 60050) {
        client->connect("voice.example.org", port, [this](const std::optional<NetworkError>& r) {
            results.push_back(text(r));
        });
    }

    // Connections are numbered in the order the client made them, reconnections included: 0 is the
    // first connect's, 1 the next one's.
    std::shared_ptr<test::FakeDatagramConnection> connection(size_t i) const { return net.at(i); }

    SimulatedRuntime rt;
    test::FakeNetwork net;
    std::vector<std::string> results;  // connect outcomes
    std::vector<bool> states;
    std::vector<SocketError> errors;
    std::vector<std::vector<uint8_t>> received;
    // Declared last because it is built from rt and net. It is also destroyed first, while the
    // vectors its callbacks write to still exist.
    std::shared_ptr<UDPClient> client = UDPClient::create(rt, net.factory());
};

TEST(UDPClient, ConnectCompletesOnceWhenTheConnectionIsReadyAndStartsReceiving) {
    Harness h;
    h.connect();
    h.rt.runUntilIdle();
    EXPECT_EQ(h.results, std::vector<std::string>{"ok"});
    EXPECT_TRUE(h.client->isConnected());
    EXPECT_EQ(h.states, std::vector<bool>{true});
    ASSERT_EQ(h.net.count(), 1u);
    EXPECT_EQ(h.connection(0)->host, "voice.example.org");
    EXPECT_EQ(h.connection(0)->port, 60050);
    // A receive is already waiting although no datagram has come, so the client posted it itself
    // on becoming ready.
    EXPECT_TRUE(h.connection(0)->hasPendingReceive());

    h.rt.advance(10s);  // the time-out must not fire a second result
    EXPECT_EQ(h.results.size(), 1u);
}

// Every way a connect can fail, and that nothing is left trying afterwards.
TEST(UDPClient, FailedConnectsReportTheirErrorAndLeaveNothingTrying) {
    // The last column is the number of connections made in all. It is 0 for port 0, which is
    // turned down before a connection is created.
    const struct {
        const char* name;
        OnStart onStart;
        uint16_t port;
        Duration reportedAfter;
        std::string result;
        size_t connections;
    } cases[] = {
        {"no path, never ready", OnStart::waiting, 60050, 3s, "Connection timeout", 1},
        {"silent platform", OnStart::nothing, 60050, 3s, "Connection timeout", 1},
        {"connection failed", OnStart::fail, 60050, 0s, "Connection refused", 1},
        {"port 0", OnStart::ready, 0, 0s, "Invalid port: 0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The error matters only to the case that fails on start; the two that time out must
        // report the time-out instead.
        h.net.setOnStart(c.onStart, SocketError::posix(ECONNREFUSED));
        const auto start = h.rt.now();
        h.connect(c.port);
        // A timed case is first run to 1 ms before its limit, 2999 ms, to show that nothing is
        // reported early. With a limit of 0 that step would be negative, so it is left out.
        if (c.reportedAfter > 0s) {
            h.rt.advance(c.reportedAfter - 1ms);
            EXPECT_TRUE(h.results.empty()) << "reported early";
        }
        // For a limit of 0 this moves no time and only runs what is due now.
        h.rt.advanceTo(start + c.reportedAfter);
        EXPECT_EQ(h.results, std::vector<std::string>{c.result});
        EXPECT_FALSE(h.client->isConnected());
        EXPECT_TRUE(h.states.empty());
        ASSERT_EQ(h.net.count(), c.connections);
        if (c.connections) {
            EXPECT_TRUE(h.connection(0)->isCancelled());
        }

        h.rt.advance(30s);
        EXPECT_EQ(h.net.count(), c.connections) << "a failed connect must not reconnect in the background";
        EXPECT_EQ(h.results.size(), 1u);
    }
}

TEST(UDPClient, LateEventsOfAnAbandonedConnectionChangeNothing) {
    Harness h;
    h.net.setOnStart(OnStart::waiting);
    h.connect();
    h.rt.advance(3s);
    ASSERT_EQ(h.results, std::vector<std::string>{"Connection timeout"});
    auto abandoned = h.connection(0);

    // The fake still emits after the client has given it up, as an event already under way would.
    abandoned->emit(State::ready);  // too late
    h.rt.runUntilIdle();
    EXPECT_FALSE(h.client->isConnected());
    EXPECT_TRUE(h.states.empty());
    EXPECT_FALSE(abandoned->hasPendingReceive());

    h.net.setOnStart(OnStart::ready);
    h.connect();
    h.rt.runUntilIdle();
    ASSERT_EQ(h.results.back(), "ok");
    // The client is connected again, so these events must be told apart by their connection and
    // not by the client's state. Taken for the new link's, the failure would reach errors and
    // start a third connection within the 10 s.
    abandoned->emit(State::failed, SocketError::posix(ENETDOWN));
    abandoned->emit(State::cancelled);
    h.rt.advance(10s);
    EXPECT_TRUE(h.client->isConnected()) << "the old connection's end is not the new one's";
    EXPECT_TRUE(h.errors.empty());
    EXPECT_EQ(h.states, std::vector<bool>{true});
    EXPECT_EQ(h.net.count(), 2u);
}

TEST(UDPClient, ReadyAndTimeOutInTheSameInstantEndTheWaitExactlyOnce) {
    {
        SCOPED_TRACE("ready handled first");
        Harness h;
        // The ready event is due at the very instant of the time-out, so only the order in which
        // the two are handled decides the outcome.
        h.net.setOnStart(OnStart::ready, SocketError{}, UDPClient::kConnectTimeout);
        h.connect();
        h.rt.advance(UDPClient::kConnectTimeout);
        EXPECT_EQ(h.results, std::vector<std::string>{"ok"});
        EXPECT_TRUE(h.client->isConnected());
        h.rt.advance(10s);
        EXPECT_EQ(h.results.size(), 1u);
    }
    {
        SCOPED_TRACE("time-out handled first");
        Harness h;
        h.net.setOnStart(OnStart::nothing);
        h.connect();
        // Scheduled after connect has returned and so behind the time-out, which is handled first
        // at the shared instant. The ready event then finds the wait over.
        h.connection(0)->emitAfter(UDPClient::kConnectTimeout, State::ready);
        h.rt.advance(UDPClient::kConnectTimeout);
        EXPECT_EQ(h.results, std::vector<std::string>{"Connection timeout"});
        EXPECT_FALSE(h.client->isConnected());
        h.rt.advance(10s);
        EXPECT_EQ(h.results.size(), 1u);
    }
}

TEST(UDPClient, FailureOfAReadyLinkReconnectsEveryTwoSecondsUntilReady) {
    ScopedLogCapture logs;
    Harness h;
    h.connect();
    h.rt.runUntilIdle();
    ASSERT_TRUE(h.client->isConnected());

    h.connection(0)->emit(State::failed, SocketError::posix(ENETDOWN));
    h.rt.runUntilIdle();
    EXPECT_EQ(h.errors, std::vector<SocketError>{SocketError::posix(ENETDOWN)});
    EXPECT_EQ(h.states, std::vector<bool>{true}) << "a failure is reported through onError only";
    EXPECT_FALSE(h.client->isConnected());

    // Attempts 2 s apart while new connections keep failing.
    h.net.setOnStart(OnStart::fail, SocketError::posix(ENETUNREACH));
    // attempt is the number of connections expected so far. For 2, the count is still 1 after 1999
    // ms and becomes 2 with the last millisecond. Errors keep the same number: one from the lost
    // link and one from each failed retry.
    for (size_t attempt = 2; attempt <= 4; ++attempt) {
        h.rt.advance(UDPClient::kReconnectDelay - 1ms);
        EXPECT_EQ(h.net.count(), attempt - 1) << "attempt " << attempt << " came early";
        h.rt.advance(1ms);
        ASSERT_EQ(h.net.count(), attempt);
        EXPECT_EQ(h.connection(attempt - 1)->host, "voice.example.org");
        EXPECT_EQ(h.errors.size(), attempt);
    }

    h.net.setOnStart(OnStart::ready);
    h.rt.advance(UDPClient::kReconnectDelay);
    ASSERT_EQ(h.net.count(), 5u);
    EXPECT_TRUE(h.client->isConnected());
    // The second true comes from the reconnection. No false lies between them, because the failure
    // itself reported no change of state.
    EXPECT_EQ(h.states, (std::vector<bool>{true, true}));
    h.connection(4)->deliver(bytes({1, 2, 3}));
    h.rt.runUntilIdle();
    EXPECT_EQ(h.received, std::vector<std::vector<uint8_t>>{bytes({1, 2, 3})}) << "receiving restarted";

    h.rt.advance(20s);
    EXPECT_EQ(h.net.count(), 5u);
    EXPECT_EQ(h.results, std::vector<std::string>{"ok"}) << "reconnection is not a connect";
    EXPECT_TRUE(logs->containsSubstring("UDP reconnect to voice.example.org:60050"));
}

TEST(UDPClient, DisconnectEndsEverythingAndZeroesTheCounters) {
    Harness h;
    h.connect();
    h.rt.runUntilIdle();
    // One packet each way lifts the counters above zero, so that the zeros checked later mean
    // something.
    h.client->sendAsync(bytes({1}));
    h.connection(0)->deliver(bytes({2}));
    h.rt.runUntilIdle();
    ASSERT_EQ(h.client->stats().packetsSent, 1u);
    ASSERT_EQ(h.client->stats().packetsReceived, 1u);

    // A failure arms a reconnection; disconnect must cancel it.
    h.connection(0)->emit(State::failed, SocketError::posix(ENETDOWN));
    h.rt.runUntilIdle();
    h.client->disconnect();
    h.rt.advance(10s);
    EXPECT_EQ(h.net.count(), 1u);
    EXPECT_FALSE(h.client->isConnected());
    // The false comes from disconnect and not from the failure before it, although the link was
    // already down.
    EXPECT_EQ(h.states, (std::vector<bool>{true, false}));

    const auto s = h.client->stats();
    EXPECT_EQ(s.packetsReceived, 0u);
    EXPECT_EQ(s.packetsSent, 0u);
    EXPECT_EQ(s.packetsLost, 0u);
    EXPECT_EQ(s.outOfOrderRate, 0.0);
    EXPECT_EQ(s.currentJitterMs, 0);
    EXPECT_EQ(s.bufferDepthPackets, 0);
    EXPECT_EQ(s.bufferDepthMs, 0);

    // A connection dropped by disconnect whose failure still arrives.
    h.connect();
    h.rt.runUntilIdle();
    h.client->disconnect();
    // The failure reaches a connection already dropped: the one error counted below is the earlier
    // failure's, and no third connection is made.
    h.connection(1)->emit(State::failed, SocketError::posix(ENETDOWN));
    h.rt.advance(10s);
    EXPECT_EQ(h.net.count(), 2u);
    EXPECT_EQ(h.errors.size(), 1u);
}

TEST(UDPClient, ANewConnectOrADisconnectEndsAPendingConnectAtOnce) {
    Harness h;
    h.net.setOnStart(OnStart::nothing);
    h.connect();
    h.rt.advance(1s);
    // The script applies to connections made from now on. Connection 0 stays silent, so only the
    // second connect can end its wait.
    h.net.setOnStart(OnStart::ready);
    h.connect();
    h.rt.runUntilIdle();
    // The replaced connect is told of its end before the new one reports success.
    EXPECT_EQ(h.results, (std::vector<std::string>{"Connection cancelled", "ok"}));
    EXPECT_TRUE(h.connection(0)->isCancelled());
    h.connection(0)->emit(State::ready);
    h.connection(0)->emit(State::failed, SocketError::posix(EIO));
    h.rt.advance(10s);
    EXPECT_TRUE(h.errors.empty());
    EXPECT_EQ(h.results.size(), 2u);

    h.net.setOnStart(OnStart::nothing);
    h.connect();
    h.rt.advance(1s);
    h.client->disconnect();
    h.rt.runUntilIdle();
    EXPECT_EQ(h.results.back(), "Connection cancelled");
    // Runs well past the time-out of the connect just cancelled, which must not add a fourth
    // result to "cancelled", "ok" and "cancelled".
    h.rt.advance(10s);
    EXPECT_EQ(h.results.size(), 3u);
}

TEST(UDPClient, SendsReportConfirmationOrThePlatformsErrorUnchanged) {
    Harness h;
    std::vector<std::string> sends;
    auto record = [&](const std::optional<NetworkError>& r) { sends.push_back(text(r)); };

    // Without a connection only the send with a handler hears of it; the one without is dropped
    // silently.
    h.client->send(bytes({1}), record);
    h.client->sendAsync(bytes({2}));
    h.rt.runUntilIdle();
    EXPECT_EQ(sends, std::vector<std::string>{"Not connected"});
    EXPECT_TRUE(h.errors.empty()) << "a fire-and-forget send without connection reports nothing";

    h.connect();
    h.rt.runUntilIdle();
    h.client->send(bytes({3}), record);
    h.client->sendAsync(bytes({4}));
    h.rt.runUntilIdle();
    EXPECT_EQ(h.client->stats().packetsSent, 2u);

    h.connection(0)->setSendError(SocketError::posix(ENOBUFS));
    h.client->send(bytes({5}), [&](const std::optional<NetworkError>& r) {
        ASSERT_TRUE(r);
        // std::get throws if the variant holds another type, so this shows that the platform's
        // error arrives bare and not wrapped in UDPError::sendFailed, whose text would start with
        // "Send failed: ".
        EXPECT_EQ(std::get<SocketError>(*r), SocketError::posix(ENOBUFS));
        sends.push_back(text(r));
    });
    h.client->sendAsync(bytes({6}));
    h.rt.runUntilIdle();
    EXPECT_EQ(sends, (std::vector<std::string>{"Not connected", "ok", "No buffer space available"}));
    // Two sends failed but one error is listed: a failure goes to the send's own handler if it has
    // one, and otherwise to onError.
    EXPECT_EQ(h.errors, std::vector<SocketError>{SocketError::posix(ENOBUFS)});
    EXPECT_EQ(h.client->stats().packetsSent, 2u);
    // Lists what was handed to the connection, failed sends included, so it has four entries while
    // packetsSent stays at 2. The two sends made before the connect never got here.
    EXPECT_EQ(h.connection(0)->sent(), (std::vector<std::vector<uint8_t>>{bytes({3}), bytes({4}), bytes({5}), bytes({6})}));
}

TEST(UDPClient, ReceiveChainSurvivesTransientErrorsAndEndsOnARealFailure) {
    ScopedLogCapture logs;
    Harness h;
    h.connect();
    h.rt.runUntilIdle();
    auto c = h.connection(0);
    c->deliver(bytes({1}));
    c->deliverError(SocketError::posix(ECONNREFUSED));  // ICMP port unreachable
    c->deliverError(SocketError::posix(ECONNREFUSED));
    c->deliver(bytes({}));  // an empty datagram is still a datagram
    c->deliver(bytes({2, 2}));
    h.rt.runUntilIdle();
    EXPECT_EQ(h.received, (std::vector<std::vector<uint8_t>>{bytes({1}), bytes({}), bytes({2, 2})}));
    EXPECT_EQ(h.client->transientReceiveErrors(), 2u);
    EXPECT_EQ(h.client->stats().packetsReceived, 3u);
    EXPECT_TRUE(h.errors.empty());
    EXPECT_TRUE(h.client->isConnected());
    // Pins the line of the first ignored error with both of its counters at 1, and that it is
    // written once.
    EXPECT_EQ(logs->count("⚠️ UDP receive error ignored (1 in a row, 1 in all): Connection refused"), 1u);

    c->deliverError(SocketError::posix(EBADF));
    // Queued behind the fatal error, so it would be delivered only if the client posted another
    // receive.
    c->deliver(bytes({3}));
    h.rt.runUntilIdle();
    EXPECT_EQ(h.errors, std::vector<SocketError>{SocketError::posix(EBADF)});
    EXPECT_EQ(h.received.size(), 3u) << "the chain ends with a real failure";
    EXPECT_FALSE(c->hasPendingReceive());
}

TEST(UDPClient, DestroyingTheClientEndsAPendingConnectAndItsConnection) {
    std::vector<std::string> results;
    SimulatedRuntime rt;
    test::FakeNetwork net;
    net.setOnStart(OnStart::nothing);
    auto client = UDPClient::create(rt, net.factory());
    // The handler writes to results, which is declared before the client and so outlives it.
    client->connect("h", 1, [&](const std::optional<NetworkError>& r) { results.push_back(text(r)); });
    rt.runUntilIdle();
    client.reset();
    // Checked before the runtime runs again: the cancellation is reported during destruction, not
    // left to a later turn.
    EXPECT_EQ(results, std::vector<std::string>{"Connection cancelled"});
    EXPECT_TRUE(net.at(0)->isCancelled());
    rt.advance(10s);
    EXPECT_EQ(results.size(), 1u);
}

TEST(UDPClient, ErrorTexts) {
    EXPECT_EQ(UDPError::invalidPort(0).description(), "Invalid port: 0");
    EXPECT_EQ(UDPError::notConnected().description(), "Not connected");
    EXPECT_EQ(UDPError::timeout().description(), "Connection timeout");
    EXPECT_EQ(UDPError::cancelled().description(), "Connection cancelled");
    // The platform's own text follows the prefix, so this holds where EMSGSIZE reads "Message too
    // long".
    EXPECT_EQ(UDPError::sendFailed(SocketError::posix(EMSGSIZE)).description(), "Send failed: Message too long");
}

}  // namespace
