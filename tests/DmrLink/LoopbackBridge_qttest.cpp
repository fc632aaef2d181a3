// The local demo's and the tests' bridge on this machine: only a loopback
// address is taken from the environment, and a session given one links
// there whatever server the stored settings name.
#include <gtest/gtest.h>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "Veltrano/App/Adapters/KZVDMRBridgeSession.h"
#include "support/qt/BridgeTestPeer.h"

using namespace ptt;
using namespace ptt::test;

TEST(LoopbackBridge, TakesOnlyALoopbackHostWithAPort) {
    const std::pair<const char*, std::optional<LoopbackBridge>> cases[] = {
        {"127.0.0.1:8080", LoopbackBridge{"127.0.0.1", 8080}},
        {"localhost:1", LoopbackBridge{"localhost", 1}},
        {"127.0.0.1:65535", LoopbackBridge{"127.0.0.1", 65535}},
        // Anything that could carry the hotspot password off the machine.
        {"dmr.example.org:443", std::nullopt},
        {"10.0.0.1:80", std::nullopt},
        {"127.0.0.1.evil.example:80", std::nullopt},
        {"user@127.0.0.1:80", std::nullopt},
        // No usable port.
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:+80", std::nullopt},
        {"127.0.0.1:80:80", std::nullopt},
        {":80", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(LoopbackBridge::parse(QString::fromLatin1(text)), expected) << text;
    }
}

TEST(LoopbackBridge, ASessionLinksToItInsteadOfTheStoredServer) {
    BridgeTestPeer peer;
    peer.setConfigReply(BridgeTestPeer::configOk(QStringLiteral("connected")));
    auto engine = std::make_shared<AudioUnitEngine>(Runtime::system(), std::make_shared<VirtualAudioDevice>());
    KZVDMRBridgeSession session(engine);
    session.setLoopbackBridge(LoopbackBridge{QStringLiteral("127.0.0.1"), peer.port()});

    DMRBridgeConfig stored = peer.config();
    stored.bridgeServer = QStringLiteral("dmr.morvane.example");
    stored.bridgePort = 443;
    session.connect(stored);
    EXPECT_TRUE(waitUntil([&] { return !peer.texts(QStringLiteral("config")).isEmpty(); }));
    EXPECT_EQ(peer.texts(QStringLiteral("config")).front().value("callsign").toString(), stored.callsign);
    session.disconnect();
}
