// The test peer and its KZV21 codec are what later voice-link tests trust,
// so they are checked here against hand-written bytes and plain sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/KZV21TestPeer.h"

using namespace std::chrono_literals;
namespace kzv21 = ptt::test::kzv21;
using ptt::test::Endpoint;
using ptt::test::KZV21TestPeer;
using ptt::test::LoopbackSocket;

namespace {

// Collects until nothing arrives for the quiet time, then returns the first payload byte of each
// datagram in order of arrival. The quiet time must be longer than any gap the peer's settings can
// cause.
std::vector<uint8_t> receiveAll(LoopbackSocket& s, std::chrono::milliseconds quiet = 100ms) {
    std::vector<std::vector<uint8_t>> all;
    while (auto d = s.receive(quiet)) all.push_back(*d);
    std::vector<uint8_t> seqs;
    for (const auto& d : all) seqs.push_back(kzv21::Datagram::decode(d)->payload.at(0));
    return seqs;
}

TEST(KZV21TestCodec, HeaderFieldsSitAtTheirOffsets) {
    // Eight characters go in and only the first six fit the field. The two payload bytes are
    // filled up to 160, giving 48 + 160 = 208 bytes with 158 of filler.
    auto d = kzv21::voice("BG7ABCDE", 200, 0x1234, std::vector<uint8_t>{0xAA, 0xBB});
    d.dmrId = 1234567;  // 12 D6 87
    // As single-precision floats these are 0x42B40000 and 0xC3340000, the eight bytes expected
    // from offset 32.
    d.withPosition(90.0f, -180.0f);
    const auto b = d.encode();
    ASSERT_EQ(b.size(), 208u);
    const std::vector<uint8_t> header{
        'K', 'Z', 'V', '2', 0, 48,  0x12, 0xD6, 0x87, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0-19
        1,   1,   0x12, 0x34,                                                              // 20-23
        'B', 'G', '7', 'A', 'B', 'C', 200, 0x6A,                                           // 24-31
        0x42, 0xB4, 0, 0, 0xC3, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};                      // 32-47
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 48), header);
    EXPECT_EQ(b[48], 0xAA);
    EXPECT_EQ(b[49], 0xBB);
    EXPECT_EQ(std::count(b.begin() + 50, b.end(), 0x55), 158);

    const auto back = kzv21::Datagram::decode(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
    EXPECT_EQ(back->callSignText(), "BG7ABC");
    EXPECT_EQ(back->latitude(), 90.0f);
    EXPECT_EQ(back->longitude(), -180.0f);
    // One byte short of a full header.
    EXPECT_FALSE(kzv21::Datagram::decode(std::vector<uint8_t>(47, 0)));

    auto origin = kzv21::Datagram{}.withOrigin("XYZ", 7, 0xC0A80101).encode();
    EXPECT_EQ(std::vector<uint8_t>(origin.begin() + 32, origin.begin() + 43),
              (std::vector<uint8_t>{'X', 'Y', 'Z', 0, 0, 0, 7, 192, 168, 1, 1}));
    // Each of the two characters takes three bytes in UTF-8.
    EXPECT_EQ(kzv21::text("AB", 3, "你好").encode().size(), 48u + 6u);
}

class KZV21TestPeerTest : public ::testing::Test {
protected:
    // A client socket that has introduced itself with a heartbeat.
    void greet(LoopbackSocket& s, const char* call, uint8_t ssid) {
        // Waiting for the answer ensures the peer has registered this client before the next one
        // greets, which fixes the order of clients().
        ASSERT_TRUE(s.sendTo(peer.endpoint(), kzv21::heartbeat(call, ssid).encode()));
        const auto answer = s.receive(2s);
        ASSERT_TRUE(answer);
        const auto d = kzv21::Datagram::decode(*answer);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->type, kzv21::kHeartbeat);
        EXPECT_EQ(d->stationKey(), "PEER-9");
    }

    KZV21TestPeer peer{KZV21TestPeer::Options{"PEER", 9}};
};

TEST_F(KZV21TestPeerTest, RelaysVoiceAndTextToTheOtherClientsOfTheSameGroupOnly) {
    LoopbackSocket a, b, c;
    // Set before the client is known; it takes effect once a datagram with this key arrives.
    peer.setGroup("BG7CCC-1", 7);
    greet(a, "BG7AAA", 1);
    greet(b, "BG7BBB", 1);
    greet(c, "BG7CCC", 1);
    EXPECT_EQ(peer.clients(), (std::vector<Endpoint>{a.endpoint(), b.endpoint(), c.endpoint()}));
    EXPECT_EQ(peer.clientOf("BG7BBB-1"), b.endpoint());

    const auto voice = kzv21::voice("BG7AAA", 1, 1, std::vector<uint8_t>(160, 0xD5)).encode();
    const auto text = kzv21::text("BG7AAA", 1, "hello").encode();
    const auto opus = kzv21::opus("BG7CCC", 1, 2, std::vector<uint8_t>{1, 2, 3}).encode();
    a.sendTo(peer.endpoint(), voice);
    a.sendTo(peer.endpoint(), text);
    c.sendTo(peer.endpoint(), opus);
    EXPECT_EQ(b.receive(2s), voice);
    EXPECT_EQ(b.receive(2s), text);
    // By now b has read both datagrams from a, so anything further could only be the one from c.
    EXPECT_FALSE(b.receive(100ms)) << "group 7's voice reached group 0";
    EXPECT_FALSE(a.receive(50ms)) << "a sender hears itself";
    EXPECT_FALSE(c.receive(50ms));

    // Malformed datagrams are recorded, never answered or relayed.
    auto bad = kzv21::heartbeat("BG7AAA", 1);
    bad.magic = {'K', 'Z', 'V', '1'};
    a.sendTo(peer.endpoint(), bad.encode());
    a.sendTo(peer.endpoint(), std::vector<uint8_t>{1, 2, 3});
    // Three greetings, two datagrams from a, one from c and these two make eight, so the malformed
    // ones sit at indexes 6 and 7.
    ASSERT_TRUE(peer.waitForCount(8));
    EXPECT_FALSE(a.receive(100ms));
    const auto rec = peer.received();
    EXPECT_FALSE(rec[6].isValid());
    EXPECT_FALSE(rec[7].datagram);
    EXPECT_EQ(rec[7].from, a.endpoint());
    // The datagram with the wrong magic also has the heartbeat type, yet it is left out because
    // only valid records are matched.
    EXPECT_EQ(peer.receivedOfType(kzv21::kHeartbeat).size(), 3u);
}

TEST_F(KZV21TestPeerTest, ImpairsWhatItSendsAsConfigured) {
    LoopbackSocket s;
    greet(s, "BG7AAA", 1);
    // The number is the whole one-byte payload, which receiveAll reads back.
    auto numbered = [](uint8_t i) { return kzv21::text("PEER", 9, std::string(1, static_cast<char>(i))); };
    auto sendBurst = [&](int n) {
        for (int i = 1; i <= n; ++i) peer.sendTo(s.endpoint(), numbered(static_cast<uint8_t>(i)));
    };

    peer.setImpairment({.reorderRate = 1.0});
    sendBurst(6);
    // 1 is held, 2 goes out and releases 1, and so on in pairs. An even burst leaves nothing held
    // to disturb the next step.
    EXPECT_EQ(receiveAll(s), (std::vector<uint8_t>{2, 1, 4, 3, 6, 5}));

    // Naming only one field puts the reorder rate back to 0.
    peer.setImpairment({.duplicateRate = 1.0});
    sendBurst(3);
    EXPECT_EQ(receiveAll(s), (std::vector<uint8_t>{1, 1, 2, 2, 3, 3}));

    peer.setImpairment({.dropRate = 1.0});
    sendBurst(3);
    EXPECT_TRUE(receiveAll(s).empty());

    peer.setImpairment({.dropRate = 0.5}, 42);
    sendBurst(200);
    const auto kept = receiveAll(s).size();
    // About 100 of the 200 should survive. The wide bounds keep the test independent of how a
    // standard library turns generator output into a real number.
    EXPECT_GT(kept, 60u);
    EXPECT_LT(kept, 140u);

    // A reordered datagram with no successor still goes out.
    peer.setImpairment({.reorderRate = 1.0, .reorderHoldLimit = 50ms});
    sendBurst(1);
    // The quiet time has to outlast the 50 ms hold limit, or the wait would end before the held
    // datagram is released.
    EXPECT_EQ(receiveAll(s, 500ms), std::vector<uint8_t>{1});

    peer.setImpairment({.delay = 150ms});
    // Taken before the send, so the elapsed time checked at the end cannot come out shorter than
    // the delay.
    const auto sentAt = std::chrono::steady_clock::now();
    sendBurst(1);
    EXPECT_FALSE(s.receive(50ms)) << "arrived before its delay";
    EXPECT_TRUE(s.receive(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 150ms);
}

TEST_F(KZV21TestPeerTest, InboundDropsAreNeitherRecordedNorAnswered) {
    LoopbackSocket s;
    peer.setInboundDropRate(1.0);
    s.sendTo(peer.endpoint(), kzv21::heartbeat("BG7AAA", 1).encode());
    // The wait also gives the worker time to read and drop the datagram before the counters are
    // checked.
    EXPECT_FALSE(s.receive(100ms));
    EXPECT_EQ(peer.receivedCount(), 0u);
    EXPECT_EQ(peer.inboundDropped(), 1u);
}

TEST_F(KZV21TestPeerTest, RestartsOnTheSamePortAndForgetsItsClients) {
    LoopbackSocket s;
    greet(s, "BG7AAA", 1);
    const auto port = peer.port();
    peer.stop();
    EXPECT_FALSE(peer.isRunning());
    // endpoint() still gives the old port, because stop() leaves it in place, but no socket is
    // bound there now.
    s.sendTo(peer.endpoint(), kzv21::heartbeat("BG7AAA", 1).encode());
    EXPECT_FALSE(s.receive(100ms));

    peer.start();
    EXPECT_EQ(peer.port(), port);
    EXPECT_TRUE(peer.clients().empty());
    greet(s, "BG7AAA", 1);
    // One heartbeat from before the stop and one from after the restart; the one sent in between
    // reached no socket.
    EXPECT_EQ(peer.receivedOfType(kzv21::kHeartbeat).size(), 2u) << "records survive a restart";
}

}  // namespace
