// The UDP client on real sockets against the loopback voice-server peer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <vector>

#include "PTTInfra/Network/UDPClient.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "support/KZV21TestPeer.h"

using namespace ptt;
using namespace std::chrono_literals;
namespace kzv21 = ptt::test::kzv21;

namespace {

// Runs the UDP client over real loopback sockets and checks that datagrams pass whole both ways
// and that connects, losses and drops leave it usable with nothing left open. The fixture attaches
// an Inbox before the test body runs, so what the client delivers lands in one mutex-guarded list.
// connectAndGreet then connects and swaps one heartbeat, which puts the peer's answer at index 0
// and gives the tests the client's address. Callbacks arrive on other threads, so results are
// awaited before they are read, for kWait unless a call sets its own limit.
constexpr auto kWait = 5s;

// Byte i is seed + 7i modulo 256, so seed 100 gives 100, 107, 114. The run repeats only after 256
// bytes, which makes a small shift or a mix-up of two seeds show as a mismatch.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// What the client hands to its owner, collected across its queue's threads.
class Inbox {
public:
    void attach(UDPClient& client) {
        client.setOnReceive([this](std::span<const uint8_t> d) {
            std::lock_guard lock(mutex_);
            // The span is only a view, so the bytes are copied into an owned vector while the lock
            // is held.
            datagrams_.emplace_back(d.begin(), d.end());
            changed_.notify_all();
        });
    }
    // Counts everything since attach, including what came before the call, and is never reset.
    // Callers therefore ask for a running total, not for a number of new datagrams.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return datagrams_.size() >= n; });
    }
    // Returns a copy, so a caller can index it without the lock while more datagrams arrive.
    std::vector<std::vector<uint8_t>> datagrams() {
        std::lock_guard lock(mutex_);
        return datagrams_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> datagrams_;
};

// Turns the asynchronous connect into a blocking call that returns "ok", the error's text, or "no
// result" after kWait. The completion shares ownership of the promise, so one that comes after the
// wait was given up still has a valid place to write.
std::string connectAndWait(UDPClient& client, const std::string& host, uint16_t port) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    client.connect(host, port, [promise](const std::optional<NetworkError>& r) {
        promise->set_value(r ? describe(*r) : "ok");
    });
    if (future.wait_for(kWait) != std::future_status::ready) return "no result";
    return future.get();
}

// Polls every 2 ms. The condition is tested before the clock, so one that already holds succeeds
// at once; it may run many times and must be repeatable.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds timeout = kWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class UDPClientLoopback : public ::testing::Test {
protected:
    void SetUp() override { inbox.attach(*client); }

    // Connects and exchanges one heartbeat, so the peer knows the client.
    void connectAndGreet() {
        ASSERT_EQ(connectAndWait(*client, "127.0.0.1", peer.port()), "ok");
        ASSERT_TRUE(client->isConnected());
        // The wait is relative to this count, so it ends on the answer to this heartbeat and not
        // on an earlier datagram.
        const auto before = inbox.datagrams().size();
        client->sendAsync(kzv21::heartbeat("BG7ABC", 5).encode());
        ASSERT_TRUE(inbox.waitForCount(before + 1));
        ASSERT_EQ(peer.clients().size(), 1u);
        clientEndpoint = peer.clients().front();
    }

    test::KZV21TestPeer peer;
    std::shared_ptr<UDPClient> client = UDPClient::create(Runtime::system());
    Inbox inbox;
    test::Endpoint clientEndpoint;
};

TEST_F(UDPClientLoopback, HeartbeatGoesOutMarkedForVoiceAndTheAnswerComesBack) {
    connectAndGreet();
    const auto hb = peer.receivedOfType(kzv21::kHeartbeat);
    ASSERT_EQ(hb.size(), 1u);
    EXPECT_EQ(hb[0].datagram->stationKey(), "BG7ABC-5");
    EXPECT_EQ(hb[0].bytes.size(), 48u);
    // DSCP EF (46) in the traffic-class byte.
    EXPECT_EQ(hb[0].trafficClass, 0xB8);

    const auto answer = kzv21::Datagram::decode(inbox.datagrams().at(0));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, kzv21::kHeartbeat);
    EXPECT_EQ(answer->stationKey(), "SERVER-1");
    EXPECT_EQ(client->stats().packetsReceived, 1u);
    // Polled, so the check does not depend on the send being counted before the answer is back.
    EXPECT_TRUE(eventually([&] { return client->stats().packetsSent == 1; }));
}

TEST_F(UDPClientLoopback, DatagramsOfEverySizeArriveWholeInBothDirections) {
    connectAndGreet();
    // The sizes include both sides of some limits: 1472 is a 1500-byte Ethernet packet less 28
    // bytes of IPv4 and UDP headers, and 65507 is the largest UDP payload over IPv4.
    const size_t sizes[] = {1, 2, 47, 48, 49, 208, 1024, 1472, 1500, 9000, 65507};

    for (size_t i = 0; i < std::size(sizes); ++i) peer.sendTo(clientEndpoint, pattern(sizes[i], static_cast<uint8_t>(i)));
    ASSERT_TRUE(inbox.waitForCount(1 + std::size(sizes)));
    const auto got = inbox.datagrams();
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(got[1 + i], pattern(sizes[i], static_cast<uint8_t>(i))) << sizes[i] << " bytes";
    }

    // Drops the greeting's heartbeat so that index i below is the i-th datagram of this round.
    peer.clearReceived();
    std::atomic<int> confirmed{0};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        client->send(pattern(sizes[i], static_cast<uint8_t>(100 + i)), [&](const std::optional<NetworkError>& r) {
            // The message is evaluated only when the expectation fails, so the optional is read
            // only when it holds an error.
            EXPECT_FALSE(r) << describe(*r);
            ++confirmed;
        });
    }
    ASSERT_TRUE(peer.waitForCount(std::size(sizes)));
    ASSERT_TRUE(eventually([&] { return confirmed == static_cast<int>(std::size(sizes)); }));
    const auto at = peer.received();
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(at[i].bytes, pattern(sizes[i], static_cast<uint8_t>(100 + i))) << sizes[i] << " bytes";
    }
}

TEST_F(UDPClientLoopback, ARestartedPeerIsHeardAgainWithoutANewConnect) {
    ScopedLogCapture logs;
    connectAndGreet();
    peer.stop();
    // Sent to a closed port: the kernel answers "port unreachable", which the
    // connected socket reports on its next receive.
    client->sendAsync(kzv21::heartbeat("BG7ABC", 5).encode());
    ASSERT_TRUE(eventually([&] { return client->transientReceiveErrors() >= 1; }));
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(eventually([&] { return logs->containsSubstring("UDP receive error ignored"); }));

    // No connect follows, so the client's socket still points at the old port and the peer has to
    // come back on it.
    peer.start();
    client->sendAsync(kzv21::heartbeat("BG7ABC", 5).encode());
    ASSERT_TRUE(inbox.waitForCount(2)) << "the restarted peer's answer was not received";
    EXPECT_EQ(kzv21::Datagram::decode(inbox.datagrams()[1])->stationKey(), "SERVER-1");
}

TEST_F(UDPClientLoopback, DatagramsFromAnyOtherSenderAreNotDelivered) {
    connectAndGreet();
    test::LoopbackSocket stranger;
    const auto noise = kzv21::text("EVIL", 1, "not from the server").encode();
    ASSERT_TRUE(stranger.sendTo(clientEndpoint, noise));
    const auto marker = kzv21::text("SERVER", 1, "marker").encode();
    // Sent after the stranger's datagram, so the wait for two ends on this one if the filter
    // works.
    peer.sendTo(clientEndpoint, marker);
    ASSERT_TRUE(inbox.waitForCount(2));
    // An absence cannot be waited for; the pause gives a late stray datagram time to show up.
    std::this_thread::sleep_for(50ms);
    const auto got = inbox.datagrams();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], marker);
}

TEST_F(UDPClientLoopback, ConnectSucceedsWithoutAnyServerBecauseUDPHasNoHandshake) {
    uint16_t closedPort;
    {
        test::LoopbackSocket s;
        // The socket closes with the scope, which leaves a port number that was free a moment ago
        // and has no listener.
        closedPort = s.endpoint().port;
    }
    EXPECT_EQ(connectAndWait(*client, "127.0.0.1", closedPort), "ok");
    EXPECT_EQ(connectAndWait(*client, "127.0.0.1", 0), "Invalid port: 0");
    EXPECT_EQ(connectAndWait(*client, "", 60050), "Name or service not known");
    // The first connect succeeded, so this also shows that a later failed one does not leave the
    // old link reported as connected.
    EXPECT_FALSE(client->isConnected());
}

TEST_F(UDPClientLoopback, QuickConnectAndDisconnectCyclesLeakNoSocketsOrThreads) {
    // The client's own queue threads exist from here on.
    ASSERT_EQ(connectAndWait(*client, "127.0.0.1", peer.port()), "ok");
    client->disconnect();
    // Both baselines are compared for equality later, so whatever the first connect sets up for
    // good must exist by now.
    const size_t fdsBefore = test::countOpenFileDescriptors();
    const size_t threadsBefore = test::countThreads();

    std::atomic<int> completions{0};
    int connects = 0;
    // Counts an outcome of any kind. Three counted connects a round make 900, and each must
    // complete even when it was dropped or superseded.
    auto count = [&](const std::optional<NetworkError>&) { ++completions; };
    const auto hb = kzv21::heartbeat("BG7ABC", 5).encode();
    for (int i = 0; i < 300; ++i) {
        // Waited for, used, dropped.
        ASSERT_EQ(connectAndWait(*client, "127.0.0.1", peer.port()), "ok");
        client->sendAsync(hb);
        client->disconnect();
        // Dropped at once, mid-connect.
        client->connect("127.0.0.1", peer.port(), count);
        ++connects;
        client->disconnect();
        // Superseded by the next connect.
        client->connect("127.0.0.1", peer.port(), count);
        client->connect("localhost", peer.port(), count);
        connects += 2;
    }
    client->disconnect();
    ASSERT_TRUE(eventually([&] { return completions == connects; })) << completions << " of " << connects;
    EXPECT_TRUE(eventually([&] { return test::countOpenFileDescriptors() == fdsBefore; }, 2s))
        << test::countOpenFileDescriptors() << " descriptors open, " << fdsBefore << " before";
    EXPECT_TRUE(eventually([&] { return test::countThreads() == threadsBefore; }, 2s));

    // Whole clients made and dropped, mid-connect or connected.
    for (int i = 0; i < 20; ++i) {
        // The only handle goes at the end of each round: odd rounds destroy a connected client,
        // even ones a client still connecting.
        auto other = UDPClient::create(Runtime::system());
        if (i % 2) {
            ASSERT_EQ(connectAndWait(*other, "127.0.0.1", peer.port()), "ok");
        } else {
            other->connect("127.0.0.1", peer.port(), nullptr);
        }
    }
    EXPECT_TRUE(eventually([&] { return test::countOpenFileDescriptors() == fdsBefore; }, 2s))
        << test::countOpenFileDescriptors() << " descriptors open, " << fdsBefore << " before";
    EXPECT_TRUE(eventually([&] { return test::countThreads() == threadsBefore; }, 2s));
}

}  // namespace
