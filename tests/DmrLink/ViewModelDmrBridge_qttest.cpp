// The real view model with a real DMR bridge session against the loopback
// bridge peer, on one real audio engine shared with a real voice service that
// is connected to the KZV21 peer. The engine runs on a virtual device that
// the Qt event loop steps, 10 ms of simulated time per turn, and the test
// listens to what the device's speaker plays: DMR voice is heard with the DMR
// room closed, and in the room the voice link plays nothing until it is left.
#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <cmath>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/App/Adapters/KZVDMRBridgeSession.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/App/Adapters/UnitAudioEngineControl.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoicePayloads.h"
#include "support/VoiceStation.h"
#include "support/qt/BridgeTestPeer.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;
using LinkState = DmrBridgeStatus::LinkState;

namespace {

float peak(const std::vector<float>& samples) {
    float p = 0;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
}

class ViewModelDmrBridge : public ViewModelFixture {
protected:
    SimulatedRuntime simulated;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    KZV21TestPeer voiceServer;
    BridgeTestPeer bridgePeer;
    std::shared_ptr<PTTVoiceService> realVoice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
    QTimer driver;
    // What the speaker played since the last clearOutput().
    std::vector<float> output;
    uint16_t linkSeq = 0;

    void SetUp() override {
        bridgePeer.setConfigReply(BridgeTestPeer::configOk(QStringLiteral("connected")));
        connectStation(simulated, *station, voiceServer, configFor(voiceServer, "BG5ME", 1, 42));

        AppServices s = services();
        s.voice = realVoice;
        s.audioEngine = std::make_shared<UnitAudioEngineControl>(station->engine);
        s.dmrBridges = [this](std::shared_ptr<AudioUnitEngine> shared) -> std::shared_ptr<DmrBridgeSession> {
            return std::make_shared<KZVDMRBridgeSession>(std::move(shared), simulated);
        };
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        vm->setDmrBridgeConfig(bridgePeer.config());

        QObject::connect(&driver, &QTimer::timeout, [this] {
            runStationsFor(simulated, {station->device.get()}, 10ms, 0us);
            const std::vector<float> played = station->device->takeCapturedOutput();
            output.insert(output.end(), played.begin(), played.end());
        });
        driver.start(1);
    }
    void TearDown() override {
        // The view model drops its bridge session, which runs on the
        // simulated runtime and plays into the station's engine.
        vm.reset();
        driver.stop();
    }

    void clearOutput() { output.clear(); }
    // Lets `d` of simulated time pass.
    void runFor(Duration d) {
        const TimePoint until = simulated.now() + d;
        ASSERT_TRUE(pumpUntil([&] { return simulated.now() >= until; }, 30s));
    }

    void connectBridge() {
        vm->connectKZVDMR();
        ASSERT_TRUE(pumpUntil([&] { return vm->dmrConnectionState() == LinkState::active; }));
    }
    // One second of DMR voice from the bridge.
    void sendDmrVoice() {
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(bridgePeer.sendVoice(BridgeTestPeer::encodeToneFrame(i)));
    }
    // Half a second of voice-link voice from another station, each datagram
    // handled by the service before the next is sent.
    void sendLinkVoice() {
        const auto handled = [&] { return station->service->stats().packetsReceived; };
        for (int i = 0; i < 25; ++i) {
            const auto before = handled();
            voiceServer.sendTo(voiceServer.clients().at(0), kzv21::voice("BG5AAA", 1, ++linkSeq, g711SquarePayload()));
            ASSERT_TRUE(pumpUntil([&] { return handled() > before; }));
        }
    }
};

TEST_F(ViewModelDmrBridge, DmrVoiceIsHeardWithTheRoomClosedWhileTheLinkIsConnectedAndQuiet) {
    connectBridge();
    ASSERT_FALSE(vm->isInKZVDMRMode());
    ASSERT_TRUE(station->service->isConnected());
    runFor(200ms);
    clearOutput();
    sendDmrVoice();
    EXPECT_TRUE(pumpUntil([&] { return peak(output) > 0.05f; }))
        << "the bridge's voice never reached the speaker; peak " << peak(output);
}

TEST_F(ViewModelDmrBridge, InTheRoomTheVoiceLinkPlaysNothingUntilTheRoomIsLeft) {
    // With the room closed the link's voice is heard: the setup plays it.
    sendLinkVoice();
    ASSERT_TRUE(pumpUntil([&] { return peak(output) > 0.05f; })) << "peak " << peak(output);
    runFor(1s);  // the link's turn ends

    connectBridge();
    vm->joinKZVDMR();
    ASSERT_TRUE(vm->isInKZVDMRMode());
    runFor(100ms);
    clearOutput();
    sendLinkVoice();
    runFor(1s);
    EXPECT_EQ(peak(output), 0.0f) << "the voice link was played in the DMR room";

    // The bridge's voice still is.
    clearOutput();
    sendDmrVoice();
    EXPECT_TRUE(pumpUntil([&] { return peak(output) > 0.05f; })) << "peak " << peak(output);
    runFor(1500ms);

    // Leaving hands the speaker back to the voice link.
    vm->leaveKZVDMR();
    ASSERT_FALSE(vm->isInKZVDMRMode());
    runFor(100ms);
    clearOutput();
    sendLinkVoice();
    EXPECT_TRUE(pumpUntil([&] { return peak(output) > 0.05f; })) << "peak " << peak(output);
}

}  // namespace
