// The DMR screens' models over the real view model with a real bridge
// session against the loopback bridge peer, on a real audio engine whose
// virtual device the Qt event loop steps: listening from the settings form
// reaches the ready room, the talk key sends start, voice and stop (a short
// tap included), the sheet switches talk groups, and received calls show as
// RX and then LAST.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTimer>

#include "Dmr/DmrTestSupport.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/App/Adapters/KZVDMRBridgeSession.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/App/Adapters/UnitAudioEngineControl.h"
#include "Veltrano/Dmr/DmrCardModel.h"
#include "Veltrano/Dmr/DmrRoomModel.h"
#include "Veltrano/Dmr/DmrSettingsModel.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"
#include "support/qt/BridgeTestPeer.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::dmr;
using namespace ptt::test;
using namespace std::chrono_literals;
using LinkState = DmrBridgeStatus::LinkState;

namespace {

// Fixture that puts the view model, the settings form and the room on a real KZVDMRBridgeSession
// talking to bridgePeer, with the audio engine on the simulated runtime. After SetUp, simulated
// time moves when driver fires, and driver fires only while Qt's event loop runs. A test therefore
// waits with pumpUntil, spinFor or runFor; a blocking wait would stop the clock it waits for.
// Checks read the models on one side and the messages the peer received on the other.
class DmrRoomEndToEnd : public ::testing::Test {
protected:
    // gtest runs this before it builds the first fixture object, so the application object exists
    // before the QTimer and the other Qt-based members do.
    static void SetUpTestSuite() { ensureGuiApplication(); }

    // The members depend on declaration order: paths is made from dir, store from paths and
    // keychain, station from simulated. Destruction runs in reverse, so the temporary directory
    // outlives everything that uses files in it.
    QTemporaryDir dir;
    AppPaths paths = AppPaths::under(dir.path());
    MemoryKeychain keychain;
    std::shared_ptr<BridgeSettingsStore> store =
        std::make_shared<BridgeSettingsStore>(paths.settingsFile, QString(), keychain.helper);
    SimulatedRuntime simulated;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    KZV21TestPeer voiceServer;
    BridgeTestPeer bridgePeer;
    QTimer driver;
    std::unique_ptr<PTTViewModel> vm;
    std::unique_ptr<DmrSettingsModel> form;
    std::unique_ptr<DmrRoomModel> room;

    void SetUp() override {
        // The reply has to be in place before a link opens. Its two talk groups are the ones
        // listenAndEnter counts, and its "connected" is what the DMR lamp later shows as ready.
        bridgePeer.setConfigReply(BridgeTestPeer::configOk(
            QStringLiteral("connected"),
            QJsonArray{QJsonObject{{"tg_id", 46001}, {"name", "China"}}, QJsonObject{{"tg_id", 91}, {"name", "World"}}}));
        connectStation(simulated, *station, voiceServer, configFor(voiceServer, "BG5ME", 1, 42));

        AppServices s;
        s.runtime = &Runtime::system();
        s.clock = std::make_shared<ManualClock>();
        s.paths = paths;
        s.audioEngine = std::make_shared<UnitAudioEngineControl>(station->engine);
        s.platform = std::make_shared<FakePlatformClient>();
        s.voice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
        s.secrets = std::make_shared<FakeSecretStore>();
        // The session runs on the simulated runtime, while the view model and the voice service
        // get the system one. The factory captures this, so the view model holding it must go
        // before the fixture does.
        s.dmrBridges = [this](std::shared_ptr<AudioUnitEngine> shared) -> std::shared_ptr<DmrBridgeSession> {
            return std::make_shared<KZVDMRBridgeSession>(std::move(shared), simulated);
        };
        s.microphone = std::make_shared<FakeMicrophonePermission>();
        s.liveActivity = std::make_shared<FakeLiveActivity>();
        s.watch = std::make_shared<WatchSessionManager>(std::make_shared<FakeWatchTransport>());
        // Both callbacks hold their own shared pointer to the store that the tests read back, so
        // what the view model saves can be checked through store and keychain.
        s.saveDmrBridgeConfig = [settings = store](DMRBridgeConfig config, bool passwordKnown) {
            return settings->save(std::move(config), passwordKnown);
        };
        s.dmrKeyringAnswered = [settings = store] { return settings->keyringAnswered(); };
        vm = std::make_unique<PTTViewModel>(s);
        // The bridge configuration is set only after startup has finished, so it is the later of
        // the two and the tests begin from the peer's address.
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        vm->setDmrBridgeConfig(bridgePeer.config());
        // Both models are built on the link object that vm hands out, which is why TearDown drops
        // them before vm.
        form = std::make_unique<DmrSettingsModel>(*vm->dmrLink());
        room = std::make_unique<DmrRoomModel>(*vm->dmrLink());

        // Each timeout advances simulated time by 10 ms and comes at most once per real
        // millisecond, so 500 ms of audio takes about 50 timeouts. The captured output is taken
        // and dropped at each step because no test here reads it.
        QObject::connect(&driver, &QTimer::timeout, [this] {
            runStationsFor(simulated, {station->device.get()}, 10ms, 0us);
            (void)station->device->takeCapturedOutput();
        });
        driver.start(1);
    }
    // Users go before what they use: room and form first, then vm. The timer stops last, so the
    // audio device keeps being stepped while the view model shuts down.
    void TearDown() override {
        room.reset();
        form.reset();
        vm.reset();
        driver.stop();
    }

    // Gives the states in the order the bridge received them, so comparing the whole list also
    // catches a doubled or swapped start and stop.
    QStringList pttStates() const {
        QStringList states;
        for (const QJsonObject& m : bridgePeer.texts(QStringLiteral("ptt"))) states << m.value("state").toString();
        return states;
    }
    // Lets `d` of simulated time pass.
    void runFor(Duration d) {
        // The end is fixed once from the current simulated time, so the wait can overshoot by a
        // step but never end early. A 5 s wait needs about 500 steps.
        const TimePoint until = simulated.now() + d;
        ASSERT_TRUE(pumpUntil([&] { return simulated.now() >= until; }, 30s));
    }
    // Listening from the settings screen, then entering the room.
    void listenAndEnter() {
        form->shown();
        form->listen();
        // The room is joined only once the link is active. The talk-group list is waited for
        // separately below, so tests can use its entries straight away.
        ASSERT_TRUE(pumpUntil([&] { return vm->dmrConnectionState() == LinkState::active; }));
        vm->joinKZVDMR();
        room->shown();
        ASSERT_TRUE(pumpUntil([&] { return vm->kzvdmrTGList().size() == 2; }));
    }
};

TEST_F(DmrRoomEndToEnd, ListeningReachesAReadyRoomWithTheAnnouncedTalkGroups) {
    listenAndEnter();
    // The two lamps have different sources: the first follows the link state, the second the DMR
    // state announced in the config reply.
    EXPECT_EQ(room->dashboard()[QStringLiteral("wsText")].toString(), QStringLiteral("就绪"));
    EXPECT_EQ(room->dashboard()[QStringLiteral("dmrText")].toString(), QStringLiteral("就绪"));
    EXPECT_EQ(room->dashboard()[QStringLiteral("tgName")].toString(), QStringLiteral("China"));
    EXPECT_EQ(room->talkKey()[QStringLiteral("label")].toString(), QStringLiteral("按住说话"));
    EXPECT_EQ(form->link()[QStringLiteral("text")].toString(), QStringLiteral("监听中"));
    // Listening and then entering the room must share one connection; a second config message
    // would mean the room had opened its own.
    EXPECT_EQ(bridgePeer.texts(QStringLiteral("config")).size(), 1);
}

// A bridge set up in this session: the first save makes the device token,
// which the settings row shows, the keychain keeps and every later save
// keeps; "监听" right after a save (the keyring answering late) waits for
// it, so the bridge's config message carries the token, and so does the
// one after a reconnect.
TEST_F(DmrRoomEndToEnd, OneDeviceTokenIsMadeShownKeptAndSentAlsoAfterAReconnect) {
    // Token, call sign and ID are blanked to act out a first setup, while the peer's address stays
    // so that the link can still be made.
    DMRBridgeConfig fresh = bridgePeer.config();
    fresh.deviceToken.clear();
    fresh.callsign.clear();
    fresh.dmrID = 0;
    vm->setDmrBridgeConfig(fresh);
    keychain.items->answerAfter = 20ms;
    const auto stored = [&] { return QString::fromUtf8(keychain.items->byAccount.value("kzvdmr_device_token")); };

    form->shown();
    EXPECT_EQ(form->deviceToken(), "");
    form->setCallsign("BG7TST");
    form->setDmrID("4600001");
    form->save();
    form->listen();  // the keyring has not answered yet
    // Checked without running the event loop: listen() must show connecting at once, although the
    // save it waits for is unfinished.
    EXPECT_EQ(vm->dmrConnectionState(), LinkState::connecting);
    ASSERT_TRUE(pumpUntil([&] { return vm->dmrConnectionState() == LinkState::active; }));
    const QString token = form->deviceToken();
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(stored(), token);
    EXPECT_EQ(vm->dmrBridgeConfig().deviceToken, token);
    ASSERT_EQ(bridgePeer.texts(QStringLiteral("config")).size(), 1);
    EXPECT_EQ(bridgePeer.texts(QStringLiteral("config")).front().value("device_token").toString(), token);

    // A second save that changes only the password must leave the token alone. The password's
    // arrival in the keychain shows that this save has been written before the tokens are
    // compared.
    form->setPassword("hotspot-Secret-9");
    form->save();
    ASSERT_TRUE(pumpUntil(
        [&] { return QString::fromUtf8(keychain.items->byAccount.value("kzvdmr_password")) == "hotspot-Secret-9"; }));
    EXPECT_EQ(form->deviceToken(), token);
    EXPECT_EQ(stored(), token);

    // Nobody calls listen() again here; the second config message has to come from the link's own
    // retry.
    bridgePeer.dropConnection();
    ASSERT_TRUE(pumpUntil([&] { return bridgePeer.texts(QStringLiteral("config")).size() == 2; }, 30s));
    for (const QJsonObject& config : bridgePeer.texts(QStringLiteral("config")))
        EXPECT_EQ(config.value("device_token").toString(), token);
    EXPECT_EQ(form->deviceToken(), token);
    EXPECT_EQ(stored(), token);
}

// A bridge address where nothing answers: "监听" does not go quiet. The
// screen says the link failed, why and when it is tried again, and "停止重试"
// ends the retries; the card's button stops them too.
TEST_F(DmrRoomEndToEnd, AFailingLinkSaysWhyAndWhenAndItsRetriesCanBeStopped) {
    DMRBridgeConfig unreachable = bridgePeer.config();
    unreachable.bridgePort = 9;  // nothing listens on the discard port
    vm->setDmrBridgeConfig(unreachable);
    // The card shares the link with the form. As a local it is destroyed at the end of the test
    // body, before TearDown resets vm.
    DmrCardModel card(*vm->dmrLink());
    form->shown();
    form->listen();
    ASSERT_TRUE(pumpUntil([&] { return form->link()["controls"].toString() == "retrying"; }));
    EXPECT_EQ(form->link()["text"].toString(), "连接失败：桥接服务器拒绝连接，1 秒后重试");
    EXPECT_EQ(card.look()["statusText"].toString(), "连接失败，重试中");
    // 1100 ms passes the first delay of 1 s, so the second attempt is made and fails, and the
    // announced delay grows to 2 s.
    runFor(1100ms);
    ASSERT_TRUE(pumpUntil([&] { return form->link()["text"].toString().contains("2 秒后重试"); }));

    form->stopListening();
    EXPECT_EQ(form->link()["controls"].toString(), "listen");
    EXPECT_EQ(form->link()["text"].toString(), "未连接");
    // 5 s is longer than the 2 s delay that was pending, so a retry that survived the stop would
    // show up in the text.
    runFor(5s);
    EXPECT_EQ(form->link()["text"].toString(), "未连接") << "no retry after stopping";

    // The card: connect, then the same button stops the retries.
    card.connectTapped();
    ASSERT_TRUE(pumpUntil([&] { return card.look()["connectText"].toString() == "停止"; }));
    card.connectTapped();
    EXPECT_EQ(card.look()["statusText"].toString(), "未连接");
    runFor(5s);
    EXPECT_EQ(card.look()["statusText"].toString(), "未连接");
}

TEST_F(DmrRoomEndToEnd, HoldingTheKeySendsStartVoiceAndStop) {
    listenAndEnter();
    room->pressKey();
    ASSERT_TRUE(pumpUntil([&] { return vm->isKZVDMRPTTActive(); }));
    EXPECT_EQ(room->talkKey()[QStringLiteral("label")].toString(), QStringLiteral("松开结束"));
    runFor(500ms);
    ASSERT_TRUE(pumpUntil([&] { return bridgePeer.binaries().size() >= 5; }))
        << "voice frames: " << bridgePeer.binaries().size();
    for (const QByteArray& frame : bridgePeer.binaries()) {
        ASSERT_TRUE(BridgeTestPeer::decodeVoice(frame).has_value());
    }
    room->releaseKey();
    ASSERT_TRUE(pumpUntil([&] { return pttStates().size() == 2; }));
    EXPECT_EQ(pttStates(), QStringList({"start", "stop"}));
    // The flag may fall after the stop message has gone out, so it is waited for and not read at
    // once.
    EXPECT_TRUE(pumpUntil([&] { return !vm->isKZVDMRPTTActive(); }));
}

TEST_F(DmrRoomEndToEnd, AThirtyMillisecondTapSendsStartAndStop) {
    listenAndEnter();
    room->pressKey();
    // Released before the transmitting flag has reached the screen.
    QTimer::singleShot(30, [&] { room->releaseKey(); });
    ASSERT_TRUE(pumpUntil([&] { return pttStates().size() == 2; }));
    EXPECT_EQ(pttStates(), QStringList({"start", "stop"}));
    // Gives a late transmitting flag time to arrive, so the check would see a key that stuck on
    // after the short tap.
    runFor(300ms);
    EXPECT_FALSE(vm->isKZVDMRPTTActive());
}

TEST_F(DmrRoomEndToEnd, SheetRowsSwitchTheTalkGroupAndTheCheckedRowSendsNothing) {
    listenAndEnter();
    room->openTGPicker();
    room->selectTalkGroup(46001);  // the current one
    // That nothing is sent cannot be waited for as an event, so the loop runs for a fixed time
    // before the check.
    spinFor(200ms);
    EXPECT_TRUE(bridgePeer.texts(QStringLiteral("change_tg")).isEmpty());

    room->openTGPicker();
    room->selectTalkGroup(91);
    ASSERT_TRUE(pumpUntil([&] { return bridgePeer.texts(QStringLiteral("change_tg")).size() == 1; }));
    const QJsonObject change = bridgePeer.texts(QStringLiteral("change_tg")).first();
    EXPECT_EQ(change, (QJsonObject{{"type", "change_tg"}, {"talkgroup", 91}}));
    // The chosen group is already in the configuration before the bridge has confirmed it; the
    // dashboard shows the switching text until then.
    EXPECT_EQ(vm->dmrBridgeConfig().talkgroup, 91);
    ASSERT_TRUE(pumpUntil([&] { return vm->isSwitchingKZVDMRTG(); }));
    EXPECT_EQ(room->dashboard()[QStringLiteral("tgNumber")].toString(), QStringLiteral("切换中..."));
    // The test sends the confirmation itself, so the switching state above lasts until it has been
    // checked.
    ASSERT_TRUE(bridgePeer.sendJson(BridgeTestPeer::tgChanged(91)));
    ASSERT_TRUE(pumpUntil([&] { return !vm->isSwitchingKZVDMRTG(); }));
    EXPECT_EQ(room->dashboard()[QStringLiteral("tgName")].toString(), QStringLiteral("World"));
    // Stored for the next connection.
    EXPECT_EQ(runTask(store->load()).value.value_or(DMRBridgeConfig::LoadResult{}).config.talkgroup, 91);
}

TEST_F(DmrRoomEndToEnd, ReceivedCallsShowRxThenLastWithCallsignAndId) {
    listenAndEnter();
    ASSERT_TRUE(bridgePeer.sendJson(BridgeTestPeer::rxStart(4605555, QStringLiteral("BG5XYZ"))));
    ASSERT_TRUE(pumpUntil([&] { return vm->isKZVDMRReceiving(); }));
    EXPECT_EQ(room->dashboard()[QStringLiteral("rxLabel")].toString(), QStringLiteral("RX"));
    EXPECT_EQ(room->dashboard()[QStringLiteral("caller")].toString(), QStringLiteral("BG5XYZ"));
    EXPECT_EQ(room->dashboard()[QStringLiteral("idLine")].toString(), QStringLiteral("ID: 4605555"));
    EXPECT_EQ(room->talkKey()[QStringLiteral("statusKind")].toString(), QStringLiteral("rx"));
    ASSERT_TRUE(pumpUntil([&] { return room->lastHeard().size() == 1; }));
    EXPECT_EQ(room->lastHeard()[0].toMap()[QStringLiteral("mark")].toString(), QStringLiteral("RX"));

    ASSERT_TRUE(bridgePeer.sendJson(BridgeTestPeer::rxEnd()));
    ASSERT_TRUE(pumpUntil([&] { return !vm->isKZVDMRReceiving(); }));
    // The end of a call changes the label only; caller and ID stay from the call that just ended.
    EXPECT_EQ(room->dashboard()[QStringLiteral("rxLabel")].toString(), QStringLiteral("LAST"));
    EXPECT_EQ(room->dashboard()[QStringLiteral("caller")].toString(), QStringLiteral("BG5XYZ"));
    EXPECT_EQ(room->dashboard()[QStringLiteral("idLine")].toString(), QStringLiteral("ID: 4605555"));
}

}  // namespace
