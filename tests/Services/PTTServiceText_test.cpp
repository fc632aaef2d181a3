// Group texts on the voice link, through the KZV21 test peer on loopback.

#include <gtest/gtest.h>

#include <thread>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

class TextTest : public ::testing::Test {
protected:
    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation a{rt};
    VoiceStation b{rt};

    void connectBoth() {
        connectStation(rt, a, peer, configFor(peer, "BG5AAA", 1));
        connectStation(rt, b, peer, configFor(peer, "BG5BBB", 2));
    }
    size_t textsAtPeer() const { return peer.receivedOfType(kzv21::kText).size(); }
    // A text datagram from the server to station b, handled at once.
    void serverSendsText(const std::string& callSign, uint8_t ssid, const std::string& payload) {
        const auto endpoint = peer.clientOf("BG5BBB-2");
        ASSERT_TRUE(endpoint.has_value());
        auto d = kzv21::text(callSign, ssid, "");
        d.payload.assign(payload.begin(), payload.end());
        peer.sendTo(*endpoint, d);
    }
};

TEST_F(TextTest, ATextTravelsAsOneCompactDatagramAndArrivesAsAMessage) {
    connectBoth();
    std::string text;
    for (int i = 0; i < 100; ++i) text += "你";  // 300 bytes of UTF-8
    a.service->sendText("");
    a.service->sendText(text);
    ASSERT_TRUE(peer.waitUntil([&](const auto& r) { return countOfType(r, kzv21::kText) == 1; }));
    const auto sent = peer.receivedOfType(kzv21::kText).at(0);
    EXPECT_EQ(sent.bytes.size(), 348u);
    EXPECT_EQ(sent.datagram->callSignText(), "BG5AAA");
    EXPECT_EQ(sent.datagram->ssid, 1);
    EXPECT_EQ(sent.datagram->seq, 0);
    EXPECT_EQ(std::string(sent.datagram->payload.begin(), sent.datagram->payload.end()), text);

    ASSERT_TRUE(pumpUntil(rt, [&] { return b.events.texts().size() == 1; }));
    const auto message = b.events.texts().at(0);
    EXPECT_EQ(message.sender(), "BG5AAA");
    EXPECT_EQ(message.ssid(), 1);
    EXPECT_EQ(message.content(), text);
    EXPECT_FALSE(message.isSelf());
    EXPECT_EQ(message.groupId(), 0);
    EXPECT_EQ(message.timestamp(), rt.clock().wallSecondsSinceReferenceDate());
    EXPECT_EQ(message.id().size(), 36u);

    // The compact form is also what sendCompactText sends.
    a.service->sendCompactText("[loc]30.000000,120.000000");
    ASSERT_TRUE(peer.waitUntil([&](const auto& r) { return countOfType(r, kzv21::kText) == 2; }));
    EXPECT_EQ(peer.receivedOfType(kzv21::kText).at(1).bytes.size(), 48u + 25u);
}

TEST_F(TextTest, NothingIsSentWithoutAConfiguration) {
    connectBoth();
    a.service->clearUserConfig();
    a.service->sendText("hello");
    b.service->sendText("marker");
    ASSERT_TRUE(peer.waitUntil([&](const auto& r) { return countOfType(r, kzv21::kText) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(textsAtPeer(), 1u);
    EXPECT_EQ(peer.receivedOfType(kzv21::kText).at(0).datagram->callSignText(), "BG5BBB");
}

// Payloads as they may arrive: padded, with control and format characters
// around the text, or not text at all.
TEST_F(TextTest, ReceivedTextsAreCheckedAndTrimmed) {
    connectBoth();
    struct Case {
        std::string payload;
        std::optional<std::string> content;  // nothing: dropped
    };
    const Case cases[] = {
        {std::string("hello") + std::string(155, '\0'), "hello"},
        {std::string("\x01\x02\0\0\x7f", 5), std::nullopt},
        {"\xe2\x80\x8b\xe2\x80\xae hi there\r\n\t", " hi there"},  // ZWSP and RLO are format characters
        {"line one\nline two", "line one\nline two"},
        {"  spaced  ", "  spaced  "},
        {"\xef\xbb\xbf\xe4\xbd\xa0\xe5\xa5\xbd", "你好"},  // byte-order mark
        {"\xff\xfe", std::nullopt},                        // not UTF-8
        {"\xc0\xaf", std::nullopt},                        // overlong
        {"ok\xed\xa0\x80", std::nullopt},                  // surrogate
        {"\xe4\xbd", std::nullopt},                        // cut short
        {"", std::nullopt},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        serverSendsText("BG5CCC", 3, c.payload);
        if (c.content) expected.push_back(*c.content);
    }
    // A last one that surely arrives; the ones before it were handled first.
    serverSendsText("BG5CCC", 3, "end");
    expected.push_back("end");
    ASSERT_TRUE(pumpUntil(rt, [&] { return b.events.texts().size() == expected.size(); }));
    std::vector<std::string> got;
    for (const auto& m : b.events.texts()) got.push_back(m.content());
    EXPECT_EQ(got, expected);
}

TEST_F(TextTest, OwnTextsAreRecognisedOnlyWhileTheConfigurationIsKnown) {
    connectBoth();
    serverSendsText("BG5BBB", 2, "mine");
    serverSendsText("BG5BBB", 9, "other ssid");
    serverSendsText("BG5XYZ", 2, "other call");
    ASSERT_TRUE(pumpUntil(rt, [&] { return b.events.texts().size() == 3; }));
    b.service->clearUserConfig();
    serverSendsText("BG5BBB", 2, "mine, after logout");
    ASSERT_TRUE(pumpUntil(rt, [&] { return b.events.texts().size() == 4; }));

    const auto texts = b.events.texts();
    EXPECT_TRUE(texts[0].isSelf());
    EXPECT_FALSE(texts[1].isSelf());
    EXPECT_FALSE(texts[2].isSelf());
    EXPECT_FALSE(texts[3].isSelf());
    EXPECT_EQ(texts[3].sender(), "BG5BBB");
}

// Headers carry six characters of a call sign: a station with a longer one
// knows its own texts by those, and still tells apart the stations whose
// headers differ.
TEST_F(TextTest, ALongCallSignRecognisesItsOwnTextsByWhatTheHeaderCarries) {
    struct Case {
        const char* sender;
        uint8_t ssid;
        bool isSelf;
    };
    const Case cases[] = {
        {"BG5LON", 3, true},   // what "BG5LONG" writes
        {"BG5LON", 4, false},  // another SSID
        {"BG5LOX", 3, false},
        {"BG5LONG", 3, true},  // a header is six characters: the seventh never arrives
    };
    connectStation(rt, a, peer, configFor(peer, "BG5LONG", 3));
    const auto endpoint = peer.clientOf("BG5LON-3");
    ASSERT_TRUE(endpoint.has_value());
    for (const auto& c : cases) {
        auto d = kzv21::text(c.sender, c.ssid, "");
        const std::string payload = "hello";
        d.payload.assign(payload.begin(), payload.end());
        peer.sendTo(*endpoint, d);
    }
    ASSERT_TRUE(pumpUntil(rt, [&] { return a.events.texts().size() == std::size(cases); }));
    const auto texts = a.events.texts();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(texts[i].isSelf(), cases[i].isSelf) << cases[i].sender << "-" << int{cases[i].ssid};
}

}  // namespace
