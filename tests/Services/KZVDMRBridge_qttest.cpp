// The DMR bridge session against the loopback bridge peer, on the real audio
// engine with a virtual device and simulated time: what a press sends, how
// received voice is played, the last-heard list, talk-group switches, and
// that no sequence of presses, releases and link losses leaves a transmitter
// or a borrowed recording handler behind.
#include <gtest/gtest.h>

#include <QJsonArray>

#include <random>

#include "PTTInfra/Audio/AudioSession.h"
#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/KZVDMRBridge.h"
#include "support/AudioTestSupport.h"
#include "support/qt/BridgeTestPeer.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;
using State = WSVoiceClient::State;

namespace {

class BridgeSession : public ::testing::Test {
protected:
    SimulatedRuntime runtime;
    std::shared_ptr<VirtualAudioDevice> device = std::make_shared<VirtualAudioDevice>();
    std::shared_ptr<AudioUnitEngine> engine =
        std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
    BridgeTestPeer peer;
    std::unique_ptr<KZVDMRBridge> bridge = std::make_unique<KZVDMRBridge>(engine, runtime);

    void SetUp() override {
        device->setInputSource(VirtualInputSource::tone(440, 0.3f));
        engine->start();
        peer.setConfigReply(BridgeTestPeer::configOk(QStringLiteral("linked")));
    }

    void TearDown() override {
        bridge.reset();
        engine->stop();
    }

    // Audio and simulated time for d, then the Qt side's turn.
    void pump(Duration d) {
        runAudioFor(runtime, *device, d);
        spinFor(2ms);
    }

    // Runs the audio in steps until `done`: what the engine's threads hand
    // over reaches this thread at the next tick after they ran, and a loaded
    // machine may run them ticks late.
    bool pumpUntil(const std::function<bool()>& done, Duration limit = 10s) {
        for (Duration ran{}; ran < limit; ran += 50ms) {
            if (done()) return true;
            pump(50ms);
        }
        return done();
    }

    void connectActive() {
        bridge->connect(peer.config());
        ASSERT_TRUE(waitUntil([&] { return bridge->state.value() == State::active(); }));
        peer.clearFrames();
    }

    // The "ptt" messages the peer received, as their "state" values.
    QStringList pttStates() const {
        QStringList states;
        for (const QJsonObject& m : peer.texts(QStringLiteral("ptt"))) states << m.value("state").toString();
        return states;
    }
};

TEST_F(BridgeSession, APressBeforeTheBridgeAcceptsSendsNothing) {
    peer.setConfigReply(std::nullopt);
    bridge->connect(peer.config());
    ASSERT_TRUE(waitUntil([&] { return bridge->state.value() == State::connected() && !peer.frames().isEmpty(); }));
    bridge->pttDown();
    pump(200ms);
    EXPECT_FALSE(bridge->isTransmitting());
    EXPECT_FALSE(bridge->holdsRecordingHandler());
    EXPECT_FALSE(engine->isRecording());
    EXPECT_EQ(peer.frames().size(), 1) << "only the configuration";
}

TEST_F(BridgeSession, ATransmissionSendsStartThenOneDecodableFramePerBlockThenStop) {
    connectActive();
    bridge->pttDown();
    EXPECT_TRUE(bridge->isTransmitting());
    EXPECT_FALSE(bridge->isPTTActive.value()) << "published a turn later";
    spinFor(5ms);
    EXPECT_TRUE(bridge->isPTTActive.value());
    EXPECT_TRUE(bridge->holdsRecordingHandler());
    EXPECT_EQ(engine->recordingOutputMode(), AudioUnitEngine::RecordingOutputMode::rate16k);

    pump(1000ms);
    bridge->pttUp();
    ASSERT_TRUE(waitUntil([&] { return pttStates().size() == 2; }));
    spinFor(5ms);

    const QList<BridgeTestPeer::Frame> frames = peer.frames();
    ASSERT_GE(frames.size(), 3);
    EXPECT_EQ(frames.front().json().value("state"), QJsonValue("start"));
    EXPECT_EQ(frames.back().json().value("state"), QJsonValue("stop"));
    const QList<QByteArray> voice = peer.binaries();
    EXPECT_EQ(voice.size(), frames.size() - 2) << "voice only between start and stop";
    EXPECT_NEAR(voice.size(), 50, 2) << "one frame per 20 ms block";
    for (const QByteArray& frame : voice) {
        const auto pcm = BridgeTestPeer::decodeVoice(frame);
        ASSERT_TRUE(pcm.has_value());
        EXPECT_EQ(pcm->size(), 320u);
    }
    EXPECT_FALSE(bridge->isPTTActive.value());
    EXPECT_FALSE(bridge->holdsRecordingHandler());
    EXPECT_FALSE(engine->onPCMRecorded());
    EXPECT_FALSE(engine->isRecording());
}

TEST_F(BridgeSession, EndingATransmissionInTheSameTurnAsThePressStillEndsIt) {
    struct Case {
        const char* name;
        std::function<void(KZVDMRBridge&)> end;
        bool linkStays;
    };
    const Case cases[] = {
        {"release", [](KZVDMRBridge& b) { b.pttUp(); }, true},
        {"stop audio", [](KZVDMRBridge& b) { b.stopAudioEngine(); }, true},
        {"disconnect", [](KZVDMRBridge& b) { b.disconnect(); }, false},
    };
    for (const Case& c : cases) {
        bridge = std::make_unique<KZVDMRBridge>(engine, runtime);
        peer.clearFrames();
        connectActive();
        bridge->pttDown();
        c.end(*bridge);
        EXPECT_FALSE(bridge->isTransmitting()) << c.name;
        EXPECT_FALSE(engine->onPCMRecorded()) << c.name;
        EXPECT_FALSE(engine->isRecording()) << c.name;
        ASSERT_TRUE(waitUntil([&] { return pttStates().size() == 2; })) << c.name;
        spinFor(10ms);
        EXPECT_EQ(pttStates(), QStringList({"start", "stop"})) << c.name;
        EXPECT_FALSE(bridge->isPTTActive.value()) << c.name;
        pump(200ms);
        EXPECT_TRUE(peer.binaries().isEmpty()) << c.name << ": nothing recorded after the end";
        EXPECT_EQ(bridge->state.value(), c.linkStays ? State::active() : State::disconnected()) << c.name;
    }
}

TEST_F(BridgeSession, AReleaseGivesBackOnlyItsOwnHandler) {
    connectActive();
    bridge->pttDown();
    // Someone else (the voice link) takes the recording meanwhile.
    int theirs = 0;
    engine->setOnPCMRecorded([&](std::span<const int16_t>) { ++theirs; });
    bridge->pttUp();
    EXPECT_TRUE(engine->onPCMRecorded()) << "their handler stays";
    pump(100ms);
    EXPECT_GT(theirs, 0);
    ASSERT_TRUE(waitUntil([&] { return pttStates().size() == 2; }));
}

TEST_F(BridgeSession, ReceivedVoiceIsPlayedAtSixteenKilohertzWheneverConnected) {
    connectActive();
    const int before = engine->playbackBufferedSamples();
    for (int i = 0; i < 10; ++i) peer.sendVoice(BridgeTestPeer::encodeToneFrame(i));
    peer.sendJson(QJsonObject{{"type", "rx_end"}});
    ASSERT_TRUE(waitUntil([&] { return engine->playbackBufferedSamples() - before >= 9600; }));
    spinFor(20ms);
    // 320 samples at 16 kHz become 960 at 48 kHz; at 8 kHz they would be 1920.
    EXPECT_EQ(engine->playbackBufferedSamples() - before, 9600);
    EXPECT_EQ(bridge->audioLevel.value(), 0.0f) << "no level without the level timer";

    // After disconnect the codec is gone: nothing more is played.
    bridge->disconnect();
    EXPECT_EQ(bridge->state.value(), State::disconnected());
    EXPECT_EQ(bridge->dmrState.value(), QStringLiteral("disconnected"));
}

// A pause comes as 1-byte DTX frames, 50 a second: each of them, an empty
// frame and a damaged one plays 20 ms of concealment, keeping the playout's
// pace, and is counted; none is logged.
TEST_F(BridgeSession, SilenceAndDamagedVoiceFramesPlayAsConcealmentAndAreCountedNotLogged) {
    struct Case {
        const char* name;
        QByteArray frame;
        OpusReceiveTally tally;  // after 2 tone frames and 20 of these
    };
    const std::vector<Case> cases{
        {"1-byte DTX", QByteArray("\x08", 1), {2, 20, 0}},
        {"empty", QByteArray(), {2, 20, 0}},
        {"2-byte, no frames", QByteArray("\xFF\x00", 2), {2, 0, 20}},
    };
    OpusReceiveTally total;
    connectActive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        // Nothing drains the ring here (the device does not run), which the
        // engine's delay keeping takes for a backlog and sheds from the
        // quiet concealment: what it shed counts as played.
        const auto shed = [&] {
            const auto t = engine->playbackTrimStats();
            return static_cast<int>(t.quietSamples + t.spedUpSamples);
        };
        const int before = engine->playbackBufferedSamples() + shed();
        for (int i = 0; i < 2; ++i) peer.sendVoice(BridgeTestPeer::encodeToneFrame(i));
        for (int i = 0; i < 20; ++i) peer.sendVoice(c.frame);
        const auto expected = OpusReceiveTally{total.decoded + c.tally.decoded, total.silence + c.tally.silence,
                                               total.undecodable + c.tally.undecodable};
        ASSERT_TRUE(waitUntil([&] { return bridge->receivedVoice() == expected; }));
        total = expected;
        EXPECT_EQ(engine->playbackBufferedSamples() + shed() - before, 22 * 960);
        EXPECT_TRUE(logs->messages().empty()) << logs->messages().front();
    }
}

TEST_F(BridgeSession, LastHeardKeepsTheNewestTwentyAndRxEndKeepsTheStation) {
    connectActive();
    for (uint32_t id = 1; id <= 21; ++id) {
        peer.sendJson(BridgeTestPeer::rxStart(4600000 + id, QStringLiteral("BG%1").arg(id)));
    }
    ASSERT_TRUE(waitUntil([&] { return bridge->rxDMRID.value() == 4600021u; }));
    spinFor(5ms);
    const QList<KZVDMRLastHeardItem> list = bridge->lastHeardList.value();
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list.front().dmrID, 4600021u);
    EXPECT_EQ(list.back().dmrID, 4600002u);
    EXPECT_EQ(bridge->rxCallsign.value(), QStringLiteral("BG21"));
    EXPECT_TRUE(bridge->isReceiving.value());

    // The same station twice is listed twice.
    peer.sendJson(BridgeTestPeer::rxStart(4600021, QStringLiteral("BG21")));
    peer.sendJson(BridgeTestPeer::rxEnd());
    ASSERT_TRUE(waitUntil([&] { return !bridge->isReceiving.value(); }));
    EXPECT_EQ(bridge->lastHeardList.value()[0].dmrID, 4600021u);
    EXPECT_EQ(bridge->lastHeardList.value()[1].dmrID, 4600021u);
    EXPECT_NE(bridge->lastHeardList.value()[0].id, bridge->lastHeardList.value()[1].id);
    EXPECT_EQ(bridge->rxCallsign.value(), QStringLiteral("BG21"));
    EXPECT_EQ(bridge->rxDMRID.value(), 4600021u);

    bridge->disconnect();
    EXPECT_EQ(bridge->lastHeardList.value().size(), 20) << "kept after disconnect";
}

TEST_F(BridgeSession, TalkGroupSwitchEndsOnConfirmationOrAfterTenSeconds) {
    bridge->changeTG(91);  // not connected: ignored
    spinFor(5ms);
    EXPECT_FALSE(bridge->isSwitchingTG.value());

    connectActive();
    bridge->changeTG(91);
    spinFor(5ms);
    EXPECT_TRUE(bridge->isSwitchingTG.value());
    ASSERT_TRUE(waitUntil([&] { return peer.texts(QStringLiteral("change_tg")).size() == 1; }));
    EXPECT_EQ(peer.texts(QStringLiteral("change_tg")).front().value("talkgroup"), QJsonValue(91));
    peer.sendJson(BridgeTestPeer::tgChanged(0));
    ASSERT_TRUE(waitUntil([&] { return !bridge->isSwitchingTG.value(); }));

    // Without a confirmation: 10 s from the latest request.
    bridge->changeTG(92);
    pump(6s);
    bridge->changeTG(93);
    pump(9700ms);
    EXPECT_TRUE(bridge->isSwitchingTG.value());
    pump(600ms);
    EXPECT_FALSE(bridge->isSwitchingTG.value());
}

TEST_F(BridgeSession, TheLevelFollowsTheMicrophoneWhileTransmitting) {
    connectActive();
    bridge->startAudioEngine();
    pump(200ms);
    EXPECT_EQ(bridge->audioLevel.value(), 0.0f);
    EXPECT_TRUE(bridge->isAudioEngineRunning.value());
    bridge->pttDown();
    EXPECT_TRUE(pumpUntil([&] { return bridge->audioLevel.value() > 0.1f; })) << bridge->audioLevel.value();
    bridge->pttUp();
    EXPECT_TRUE(pumpUntil([&] { return bridge->audioLevel.value() == 0.0f; })) << bridge->audioLevel.value();
    bridge->stopAudioEngine();
    spinFor(5ms);
    EXPECT_FALSE(bridge->isAudioEngineRunning.value());
}

TEST_F(BridgeSession, DisabledAndLinkValuesQueuedBeforeADisconnectDoNotComeBack) {
    connectActive();
    peer.sendJson(BridgeTestPeer::disabled());
    ASSERT_TRUE(waitUntil([&] { return bridge->state.value().isError(); }));
    EXPECT_EQ(bridge->state.value(), State::error(QStringLiteral("已被禁用: 已被禁用")));

    // A connect and a disconnect in one turn: the queued "connecting" and
    // "connected" must not land after the reset.
    auto second = std::make_unique<KZVDMRBridge>(engine, runtime);
    second->startAudioEngine();
    second->connect(peer.config());
    second->disconnect();
    spinFor(50ms);
    EXPECT_EQ(second->state.value(), State::disconnected());
    EXPECT_FALSE(second->isAudioEngineRunning.value());
}

TEST_F(BridgeSession, PublishedValuesAnnounceChangesAndReplayTheCurrentValue) {
    connectActive();
    int announced = 0;
    bridge->onObjectWillChange = [&] { ++announced; };
    QStringList seen;
    const int id = bridge->dmrState.subscribe([&](const QString& v) { seen << v; });
    peer.sendJson(QJsonObject{{"type", "status"}, {"dmr_state", "tx-ok"}});
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, QStringList({"linked", "tx-ok"}));
    EXPECT_GE(announced, 1);
    bridge->dmrState.unsubscribe(id);
}

TEST_F(BridgeSession, AnObserverMayDropTheSessionWhileBeingTold) {
    connectActive();
    bridge->pttDown();
    int told = 0;
    bridge->rxDMRID.subscribe([&](const uint32_t& id) {
        ++told;
        if (id != 0) bridge.reset();  // the app leaving the DMR room on a station's call
    });
    peer.sendJson(BridgeTestPeer::rxStart(4600001, QStringLiteral("BG1")));
    ASSERT_TRUE(waitUntil([&] { return bridge == nullptr; }));
    spinFor(50ms);
    EXPECT_EQ(told, 2);
    // The dropped session ended its transmission.
    EXPECT_FALSE(engine->onPCMRecorded());
    ASSERT_TRUE(waitUntil([&] { return peer.texts(QStringLiteral("ptt")).size() == 2; }));
    EXPECT_EQ(peer.texts(QStringLiteral("ptt")).back().value("state"), QJsonValue("stop"));
}

// Two minutes of random presses, releases, stops, talk-group requests and
// link losses (the link reconnects on its own) end, after a disconnect, with
// no transmission and no handler of the bridge left in the engine; and at
// every step a session that is not transmitting holds no handler.
TEST_F(BridgeSession, RandomTwoMinutesLeaveNoTransmitterBehind) {
    connectActive();
    bridge->startAudioEngine();
    std::mt19937 rng(4600021);
    int drops = 0;
    int presses = 0;
    for (int step = 0; step < 1200; ++step) {
        switch (rng() % 16) {
            case 0:
            case 1:
            case 2:
                if (bridge->state.value() == State::active()) ++presses;
                bridge->pttDown();
                break;
            case 3:
            case 4:
                bridge->pttUp();
                break;
            case 5:
                bridge->pttDown();
                bridge->pttUp();
                break;
            case 6:
                if (rng() % 4 == 0) {
                    peer.dropConnection();
                    ++drops;
                }
                break;
            case 7:
                bridge->changeTG(static_cast<int>(91 + rng() % 5));
                break;
            case 8:
                if (rng() % 3 == 0) bridge->stopAudioEngine();
                break;
            case 9:
                bridge->startAudioEngine();
                break;
            default:
                break;
        }
        pump(100ms);
        ASSERT_TRUE(bridge->isTransmitting() || !bridge->holdsRecordingHandler()) << "step " << step;
    }
    EXPECT_GT(drops, 3);
    EXPECT_GT(presses, 10);
    bridge->disconnect();
    spinFor(10ms);
    EXPECT_FALSE(bridge->isTransmitting());
    EXPECT_FALSE(bridge->isPTTActive.value());
    EXPECT_FALSE(engine->onPCMRecorded());
    EXPECT_FALSE(engine->isRecording());
}

}  // namespace

// The same transmission on real threads: the engine's drain runs on its own
// queue and hands each frame to the link thread without waiting for it. A
// loaded machine drops blocks that reach the drain too late, so a turn lasts
// until ten frames went out rather than a fixed time.
TEST(BridgeSessionThreads, FramesFromTheDrainThreadArriveInOrderBeforeStop) {
    VirtualAudioDevice::Options options;
    options.pacing = VirtualAudioDevice::Pacing::realTime;
    auto device = std::make_shared<VirtualAudioDevice>(options);
    device->setInputSource(VirtualInputSource::tone(440, 0.3f));
    auto engine = std::make_shared<AudioUnitEngine>(Runtime::system(), device, std::make_shared<AudioSession>());
    engine->start();
    BridgeTestPeer peer;
    peer.setConfigReply(BridgeTestPeer::configOk());
    auto bridge = std::make_unique<KZVDMRBridge>(engine, Runtime::system());
    bridge->connect(peer.config());
    ASSERT_TRUE(waitUntil([&] { return bridge->state.value() == State::active(); }));

    for (int turn = 0; turn < 3; ++turn) {
        peer.clearFrames();
        bridge->pttDown();
        ASSERT_TRUE(waitUntil([&] { return peer.binaries().size() >= 10; }, 10s))
            << "turn " << turn << ": " << peer.binaries().size() << " frames, "
            << engine->captureStats().droppedMs << " ms dropped as too old, " << engine->captureStats().blocks
            << " blocks handed over in all, recording " << engine->isRecording() << ", device cycles "
            << device->cycleCount();
        bridge->pttUp();
        ASSERT_TRUE(waitUntil([&] { return peer.texts(QStringLiteral("ptt")).size() == 2; }));
        spinFor(20ms);
        const QList<BridgeTestPeer::Frame> frames = peer.frames();
        EXPECT_EQ(frames.front().json().value("state"), QJsonValue("start"));
        EXPECT_EQ(frames.back().json().value("state"), QJsonValue("stop"));
        EXPECT_EQ(peer.binaries().size(), frames.size() - 2);
        for (const QByteArray& frame : peer.binaries()) {
            const auto pcm = BridgeTestPeer::decodeVoice(frame);
            ASSERT_TRUE(pcm.has_value());
            EXPECT_EQ(pcm->size(), 320u);
        }
        EXPECT_FALSE(engine->onPCMRecorded());
    }
    bridge.reset();
    engine->stop();
}
