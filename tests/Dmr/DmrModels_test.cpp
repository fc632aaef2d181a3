// The DMR screens' models over the view model with a scripted bridge
// session: the settings form (load with its change handlers, the talk-group
// pair, stepper limits, save into the real store, toasts, listen, enter),
// the room (talk key per touch, the sheet, leaving the screen) and the card.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Dmr/DmrTestSupport.h"
#include "support/qt/TaskRunner.h"
#include "Veltrano/Dmr/DmrCardModel.h"
#include "Veltrano/Dmr/DmrRoomModel.h"
#include "Veltrano/Dmr/DmrSettingsModel.h"

using namespace ptt;
using namespace ptt::dmr;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

using Calls = std::vector<std::string>;

class DmrSettingsForm : public DmrFixture {
protected:
    void SetUp() override { startDmr(); }
    std::unique_ptr<DmrSettingsModel> form = nullptr;
    DmrSettingsModel& open() {
        if (!form) form = std::make_unique<DmrSettingsModel>(*vm->dmrLink());
        form->shown();
        return *form;
    }
    QJsonObject storedRecord() {
        QSettings settings(paths.settingsFile, QSettings::IniFormat);
        return QJsonDocument::fromJson(settings.value(DMRBridgeConfig::settingsKey).toByteArray()).object();
    }
};

TEST_F(DmrSettingsForm, LoadRunsTheLoadedNetworksPresetOnce) {
    // HBLink saved with an empty server stores the BrandMeister master...
    DmrSettingsModel& f = open();
    f.setNetworkIndex(3);  // hblink
    EXPECT_EQ(f.dmrServer(), QString());
    EXPECT_EQ(f.dmrPort(), 62031);
    f.save();
    EXPECT_EQ(vm->dmrBridgeConfig().networkType, DMRNetworkType::hblink);
    EXPECT_EQ(vm->dmrBridgeConfig().dmrServer, DMRBridgeConfig::defaultDmrServer);
    // ...and reopening shows an empty server again.
    open();
    EXPECT_EQ(f.dmrServer(), QString());
    EXPECT_EQ(f.networkIndex(), 3);

    // A stored 8601 network with the common port shows its own port.
    DMRBridgeConfig c = configuredBridge();
    c.networkType = DMRNetworkType::dmr8601;
    c.dmrPort = 62031;
    c.dmrServer = QStringLiteral("my.8601.example");
    vm->setDmrBridgeConfig(c);
    open();
    EXPECT_EQ(f.dmrPort(), 62035);
    EXPECT_EQ(f.dmrServer(), QStringLiteral("my.8601.example"));

    // XLX keeps its module (and shows the row); the module rule applies.
    c.networkType = DMRNetworkType::xlx;
    c.module = QStringLiteral("b1");
    vm->setDmrBridgeConfig(c);
    open();
    EXPECT_TRUE(f.showsModule());
    EXPECT_EQ(f.module(), QStringLiteral("B"));
    EXPECT_EQ(f.dmrPort(), 62030);
    f.setNetworkIndex(0);
    EXPECT_FALSE(f.showsModule());
    EXPECT_EQ(f.module(), QString());
}

TEST_F(DmrSettingsForm, PresetsFollowTheChosenNetwork) {
    DmrSettingsModel& f = open();
    EXPECT_EQ(f.dmrServer(), DMRBridgeConfig::defaultDmrServer);
    f.setNetworkIndex(3);  // hblink
    EXPECT_EQ(f.dmrServer(), QString());
    EXPECT_EQ(f.dmrPort(), 62031);
    f.setNetworkIndex(4);  // 8601
    EXPECT_EQ(f.dmrPort(), 62035);
    f.setNetworkIndex(5);  // xlx
    EXPECT_EQ(f.dmrPort(), 62030);
    EXPECT_TRUE(f.showsModule());
    f.setModule(QStringLiteral("b1"));
    EXPECT_EQ(f.module(), QStringLiteral("B"));
    f.setModule(QStringLiteral("AB"));
    EXPECT_EQ(f.module(), QStringLiteral("A"));
    EXPECT_EQ(f.hint(), QStringLiteral("XLX 反射器，需要选择模块字母（A-Z）"));
}

TEST_F(DmrSettingsForm, CustomTalkGroupAndPickerStayInStep) {
    DmrSettingsModel& f = open();
    EXPECT_EQ(f.customTG(), QStringLiteral("46001"));
    for (const char* ignored : {"0", "-7", "abc", " 91", ""}) {
        f.setCustomTG(QString::fromLatin1(ignored));
        EXPECT_EQ(f.talkgroup(), 46001) << ignored;
    }
    f.setCustomTG(QStringLiteral("91"));
    EXPECT_EQ(f.talkgroup(), 91);
    // The entry keeps what was typed while it sets the number.
    f.setCustomTG(QStringLiteral("+092"));
    EXPECT_EQ(f.talkgroup(), 92);
    EXPECT_EQ(f.customTG(), QStringLiteral("+092"));
    // Choosing in the picker writes the number into the entry.
    f.setTalkgroup(2);
    EXPECT_EQ(f.customTG(), QStringLiteral("2"));
}

TEST_F(DmrSettingsForm, PickerListsAnnouncedTalkGroupsOnlyWhileThereAreSome) {
    DMRBridgeConfig c = configuredBridge();
    c.talkgroup = 91;
    vm->setDmrBridgeConfig(c);
    DmrSettingsModel& f = open();
    EXPECT_TRUE(f.talkGroupOptions().isEmpty());
    vm->connectKZVDMR();
    report(activeStatus({{46001, QStringLiteral("China")}, {91, QStringLiteral("World")}}));
    ASSERT_EQ(f.talkGroupOptions().size(), 2);
    EXPECT_EQ(f.talkGroupOptions()[0].toMap()[QStringLiteral("text")].toString(), QStringLiteral("91 - World"));
    EXPECT_EQ(f.talkGroupIndex(), 0);
    f.setTalkgroup(46001);
    EXPECT_EQ(f.talkGroupIndex(), 1);
    f.setCustomTG(QStringLiteral("777"));
    EXPECT_EQ(f.talkGroupIndex(), -1);
}

TEST_F(DmrSettingsForm, SteppersStopAtTheirLimits) {
    DmrSettingsModel& f = open();
    ASSERT_EQ(f.colorCode(), 1);
    f.decreaseColorCode();
    EXPECT_EQ(f.colorCode(), 0);
    EXPECT_FALSE(f.colorCodeCanDecrease());
    f.decreaseColorCode();
    EXPECT_EQ(f.colorCode(), 0);
    for (int i = 0; i < 20; ++i) f.increaseColorCode();
    EXPECT_EQ(f.colorCode(), 15);
    EXPECT_FALSE(f.colorCodeCanIncrease());

    ASSERT_EQ(f.slot(), 2);
    EXPECT_FALSE(f.slotCanIncrease());
    f.increaseSlot();
    EXPECT_EQ(f.slot(), 2);
    f.decreaseSlot();
    f.decreaseSlot();
    EXPECT_EQ(f.slot(), 1);
    EXPECT_FALSE(f.slotCanDecrease());

    f.stepEssid(-1);
    EXPECT_EQ(f.essid(), 0);
    EXPECT_EQ(f.essidLine(), QString());
    f.setDmrID(QStringLiteral("1234567"));
    f.stepEssid(5);
    EXPECT_EQ(f.essidLine(), QStringLiteral("BM 后台显示：1234567-05"));
    for (int i = 0; i < 200; ++i) f.stepEssid(1);
    EXPECT_EQ(f.essid(), 99);
}

TEST_F(DmrSettingsForm, SaveStoresTheRecordWithoutSecretsAndShowsTheToast) {
    DmrSettingsModel& f = open();
    EXPECT_EQ(f.password(), QString());  // no built-in password
    f.setCallsign(QStringLiteral(" BG7ABC "));
    f.setDmrID(QStringLiteral(" 1234567 "));
    f.setPassword(QStringLiteral("hotspot-pw"));
    f.setCustomTG(QStringLiteral("91"));
    f.save();
    EXPECT_TRUE(f.showSavedToast());
    ASSERT_TRUE(pumpUntil([&] { return !storedRecord().isEmpty(); }));

    const QJsonObject stored = storedRecord();
    EXPECT_EQ(stored.size(), 15);
    EXPECT_EQ(stored[QStringLiteral("password")].toString(QStringLiteral("x")), QString());
    EXPECT_EQ(stored[QStringLiteral("deviceToken")].toString(QStringLiteral("x")), QString());
    EXPECT_TRUE(stored[QStringLiteral("dmrID")].isDouble());
    EXPECT_EQ(stored[QStringLiteral("dmrID")].toInt(), 1234567);
    EXPECT_EQ(stored[QStringLiteral("callsign")].toString(), QStringLiteral("BG7ABC"));
    EXPECT_EQ(stored[QStringLiteral("talkgroup")].toInt(), 91);
    // The password goes to the keychain only.
    EXPECT_EQ(keychain.items->byAccount.value(DMRBridgeConfig::passwordKey), QByteArray("hotspot-pw"));
    EXPECT_EQ(vm->dmrBridgeConfig().password, QStringLiteral("hotspot-pw"));

    f.setDmrID(QStringLiteral("12a"));
    f.save();
    EXPECT_EQ(vm->dmrBridgeConfig().dmrID, 0);

    // Each tap ends its own showing, 1.5 s after it.
    clock->advance(1000ms);
    f.save();
    clock->advance(500ms);
    EXPECT_FALSE(f.showSavedToast());
    // Saving never touched a bridge.
    EXPECT_TRUE(dmrBridges.made.empty());
}

TEST_F(DmrSettingsForm, ListenSavesThenConnectsWithTheFormsSettings) {
    DmrSettingsModel& f = open();
    f.setCallsign(QString());  // incomplete settings still connect
    f.setCustomTG(QStringLiteral("91"));
    f.listen();
    ASSERT_EQ(dmrBridges.made.size(), 1u);
    ASSERT_EQ(bridge().configs.size(), 1u);
    EXPECT_EQ(bridge().configs[0].talkgroup, 91);
    EXPECT_EQ(vm->dmrBridgeConfig().talkgroup, 91);

    report(activeStatus());
    EXPECT_EQ(f.link()[QStringLiteral("controls")].toString(), QStringLiteral("linked"));
    EXPECT_EQ(f.link()[QStringLiteral("text")].toString(), QStringLiteral("监听中"));
    // Saving while linked leaves the link alone.
    f.setCustomTG(QStringLiteral("92"));
    f.save();
    EXPECT_EQ(bridge().calls, (Calls{"connect"}));
    f.stopListening();
    EXPECT_EQ(f.link()[QStringLiteral("controls")].toString(), QStringLiteral("listen"));
}

TEST_F(DmrSettingsForm, EnterJoinsOnceAfterTheScreenCloses) {
    vm->setDmrBridgeConfig(configuredBridge());
    DmrSettingsModel& f = open();
    QSignalSpy closed(&f, &DmrSettingsModel::closeRequested);
    QSignalSpy entered(&f, &DmrSettingsModel::roomEntered);
    f.enterRoom();
    f.enterRoom();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(vm->isInKZVDMRMode());
    clock->advance(299ms);
    EXPECT_FALSE(vm->isInKZVDMRMode());
    clock->advance(1ms);
    EXPECT_TRUE(vm->isInKZVDMRMode());
    EXPECT_EQ(entered.count(), 1);
    EXPECT_EQ(dmrBridges.made.size(), 1u);
    // A later showing starts afresh.
    open();
    EXPECT_FALSE(f.isJoining());
}

// A locked keyring whose unlock window nobody answers: "监听" saves first
// (the device token and the password go to the keychain) and its connect
// waits for that. The screen says it waits for the keyring, and goes on
// waiting past the time limit while the window is open, with no token made
// up; once the operator unlocks the keyring there, the secrets are stored
// (a new token: none was there) and the link goes ahead with it.
TEST_F(DmrSettingsForm, ListenWithALockedKeyringWaitsForItsWindowAndSaysSo) {
    keychain.items->lock = MemoryKeychainBackend::Items::Lock::unanswered;
    keychain.items->answerAfter = 200ms;  // the time limit, shortened
    DmrSettingsModel& f = open();
    f.setCallsign(QStringLiteral("BG7ABC"));
    f.setDmrID(QStringLiteral("4601234"));
    f.listen();
    EXPECT_TRUE(dmrBridges.made.empty()) << "the connect waits for the device token";
    EXPECT_EQ(f.link()[QStringLiteral("text")].toString(), keyringWaitText());
    EXPECT_EQ(f.link()[QStringLiteral("busyText")].toString(), QStringLiteral("等待密钥环..."));
    EXPECT_EQ(f.link()[QStringLiteral("controls")].toString(), QStringLiteral("connecting"));
    EXPECT_EQ(f.secretsNotice(), QString());

    // While the connect waits, "监听" is not there to press: the notice
    // names the keyring's window, which is.
    ASSERT_TRUE(pumpUntil([&] { return f.secretsNotice() == DmrLinkModel::secretsAwaitedText; }));
    EXPECT_FALSE(f.secretsNotice().contains(QStringLiteral("“监听”")));
    EXPECT_TRUE(f.secretsNotice().contains(QStringLiteral("在系统弹出的窗口中解锁密钥环")));
    QTest::qWait(400);  // past the time limit
    EXPECT_TRUE(dmrBridges.made.empty());
    EXPECT_EQ(keychain.items->unlocks, 1) << "one wait for the keyring";
    EXPECT_EQ(keychain.items->writes, 0);
    EXPECT_EQ(f.link()[QStringLiteral("text")].toString(), keyringWaitText());
    EXPECT_EQ(f.deviceToken(), QString());

    keychain.items->closeWindow(true);
    ASSERT_TRUE(pumpUntil([&] { return !dmrBridges.made.empty(); }));
    ASSERT_EQ(bridge().configs.size(), 1u);
    EXPECT_FALSE(bridge().configs[0].deviceToken.isEmpty());
    EXPECT_EQ(keychain.items->byAccount.value(DMRBridgeConfig::deviceTokenKey), bridge().configs[0].deviceToken.toUtf8());
    EXPECT_EQ(f.link()[QStringLiteral("text")].toString(), QStringLiteral("未连接")) << "the link's own report next";
    EXPECT_EQ(f.secretsNotice(), QString());
    report(activeStatus());
    EXPECT_EQ(f.link()[QStringLiteral("text")].toString(), QStringLiteral("监听中"));
}

// "N 秒后重试" counts down on the app's clock, telling the screen at each
// whole second, and keeps saying a retry is coming until the link reports it.
TEST_F(DmrSettingsForm, TheRetryCountsDownOnTheClock) {
    vm->setDmrBridgeConfig(configuredBridge());
    DmrSettingsModel& f = open();
    f.listen();
    DmrBridgeStatus lost;
    lost.state = DmrBridgeStatus::LinkState::disconnected;
    lost.failure = BridgeLinkFailure::hostNotFound;
    lost.retryInSeconds = 4;
    report(lost);
    const auto text = [&] { return f.link()[QStringLiteral("text")].toString(); };
    EXPECT_EQ(text(), QStringLiteral("连接失败：找不到桥接服务器的地址（域名无法解析），4 秒后重试"));
    QSignalSpy told(&f, &DmrSettingsModel::linkChanged);
    for (const char* expected : {"3 秒后重试", "2 秒后重试", "1 秒后重试"}) {
        clock->advance(999ms);
        EXPECT_FALSE(text().endsWith(QString::fromUtf8(expected))) << expected;
        const int before = static_cast<int>(told.count());
        clock->advance(1ms);
        EXPECT_TRUE(text().endsWith(QString::fromUtf8(expected))) << text().toStdString();
        EXPECT_GT(told.count(), before) << "the screen is told";
    }
    clock->advance(1500ms);
    EXPECT_TRUE(text().endsWith(QStringLiteral("1 秒后重试")));
    EXPECT_EQ(f.link()[QStringLiteral("controls")].toString(), QStringLiteral("retrying"));
    DmrBridgeStatus again;
    again.state = DmrBridgeStatus::LinkState::connecting;
    report(again);
    EXPECT_EQ(text(), QStringLiteral("连接中..."));
}

// A locked keyring keeps the start-up load of the stored settings waiting;
// settings saved meanwhile are newer and stay when the load ends.
TEST_F(DmrSettingsForm, SettingsSavedWhileTheStoredOnesLoadStay) {
    {
        DMRBridgeConfig stored = configuredBridge();
        stored.callsign = QStringLiteral("BG7OLD");
        ASSERT_TRUE(runTask(store->save(stored)).succeeded());
    }
    keychain.items->answerAfter = 300ms;
    AppServices s = dmrServices();
    s.loadDmrBridgeConfig = [settings = store] { return settings->load(); };
    vm = std::make_unique<PTTViewModel>(s);
    ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
    form.reset();
    DmrSettingsModel& f = open();
    f.setCallsign(QStringLiteral("BG7NEW"));
    f.setDmrID(QStringLiteral("4601234"));
    f.save();
    EXPECT_EQ(vm->dmrBridgeConfig().callsign, QStringLiteral("BG7NEW"));
    ASSERT_TRUE(pumpUntil([&] { return keychain.items->reads >= 2 && !vm->dmrBridgeConfig().deviceToken.isEmpty(); }));
    QTest::qWait(800);  // both keychain actions done
    EXPECT_EQ(vm->dmrBridgeConfig().callsign, QStringLiteral("BG7NEW"));
}

class DmrRoom : public DmrFixture {
protected:
    void SetUp() override {
        startDmr();
        vm->setDmrBridgeConfig(configuredBridge());
        vm->joinKZVDMR();
        room = std::make_unique<DmrRoomModel>(*vm->dmrLink());
        room->shown();
    }
    std::unique_ptr<DmrRoomModel> room;
    void transmitting(bool on) {
        DmrBridgeStatus s = activeStatus(tgs);
        s.isPTTActive = on;
        report(s);
    }
    QList<TGItem> tgs = {{46001, QStringLiteral("China")}, {91, QStringLiteral("World")}};
    Calls keyCalls() {
        Calls out;
        for (const std::string& c : bridge().calls) {
            if (c == "pttDown" || c == "pttUp" || c == "changeTG") out.push_back(c);
        }
        return out;
    }
};

TEST_F(DmrRoom, NotReadyKeyIgnoresPressesWithoutHaptic) {
    report([] {
        DmrBridgeStatus s;
        s.state = DmrBridgeStatus::LinkState::connected;
        return s;
    }());
    EXPECT_EQ(room->talkKey()[QStringLiteral("label")].toString(), QStringLiteral("未就绪"));
    EXPECT_EQ(room->talkKey()[QStringLiteral("statusText")].toString(), QStringLiteral("等待 DMR 就绪..."));
    room->pressKey();
    room->releaseKey();
    EXPECT_EQ(keyCalls(), Calls{});
    EXPECT_TRUE(room->haptics().played().isEmpty());
}

TEST_F(DmrRoom, AShortTapSendsStartAndStopWithOneHaptic) {
    report(activeStatus(tgs));
    room->pressKey();
    room->pressKey();  // the same touch again before the flag is drawn
    room->releaseKey();
    EXPECT_EQ(keyCalls(), (Calls{"pttDown", "pttUp"}));
    EXPECT_EQ(room->haptics().played(), QList<HapticStyle>{HapticStyle::heavy});
}

TEST_F(DmrRoom, AHeldKeyShowsTransmittingAndReleasesOnLift) {
    report(activeStatus(tgs));
    room->pressKey();
    transmitting(true);
    EXPECT_EQ(room->talkKey()[QStringLiteral("look")].toString(), QStringLiteral("transmitting"));
    EXPECT_EQ(room->talkKey()[QStringLiteral("statusKind")].toString(), QStringLiteral("tx"));
    EXPECT_EQ(room->meterValue()[QStringLiteral("label")].toString(), QStringLiteral("TX"));
    room->releaseKey();
    // A second end while the flag is still drawn sends another stop, which
    // the bridge ignores; once the key is drawn up, an end sends nothing.
    room->releaseKey();
    transmitting(false);
    room->releaseKey();
    EXPECT_EQ(keyCalls(), (Calls{"pttDown", "pttUp", "pttUp"}));
}

TEST_F(DmrRoom, LeavingTheScreenWhileTransmittingReleasesTheKey) {
    report(activeStatus(tgs));
    transmitting(true);
    room->hidden();
    EXPECT_EQ(keyCalls(), (Calls{"pttUp"}));
    transmitting(false);
    room->hidden();
    EXPECT_EQ(keyCalls(), (Calls{"pttUp"}));
}

TEST_F(DmrRoom, SheetRowsChangeTheTalkGroupOnlyWhenItDiffers) {
    room->openTGPicker();
    EXPECT_FALSE(room->showTGPicker());  // nothing announced yet
    report(activeStatus(tgs));
    room->openTGPicker();
    ASSERT_TRUE(room->showTGPicker());
    const QVariantList rows = room->talkGroupRowList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap()[QStringLiteral("tgID")].toInt(), 91);
    EXPECT_TRUE(rows[1].toMap()[QStringLiteral("checked")].toBool());

    room->selectTalkGroup(46001);  // the checked row
    EXPECT_FALSE(room->showTGPicker());
    EXPECT_EQ(keyCalls(), Calls{});

    room->openTGPicker();
    room->selectTalkGroup(91);
    EXPECT_FALSE(room->showTGPicker());
    EXPECT_EQ(keyCalls(), Calls{"changeTG"});
    EXPECT_EQ(bridge().talkGroups, std::vector<int64_t>{91});
    EXPECT_EQ(vm->dmrBridgeConfig().talkgroup, 91);
    EXPECT_TRUE(pumpUntil([&] {
        QSettings settings(paths.settingsFile, QSettings::IniFormat);
        return QJsonDocument::fromJson(settings.value(DMRBridgeConfig::settingsKey).toByteArray())
                   .object()[QStringLiteral("talkgroup")]
                   .toInt() == 91;
    }));

    // While a switch is pending the button neither opens nor shows the number.
    DmrBridgeStatus switching = activeStatus(tgs);
    switching.isSwitchingTG = true;
    report(switching);
    room->openTGPicker();
    EXPECT_FALSE(room->showTGPicker());
    EXPECT_EQ(room->dashboard()[QStringLiteral("tgNumber")].toString(), QStringLiteral("切换中..."));
}

TEST_F(DmrRoom, ReceivedCallShowsRxThenLast) {
    report(activeStatus(tgs));
    DmrBridgeStatus rx = activeStatus(tgs);
    rx.isReceiving = true;
    rx.rxCallsign = QStringLiteral("BG5XYZ");
    rx.rxDMRID = 4605555;
    rx.audioLevel = 0.5f;
    report(rx);
    EXPECT_EQ(room->dashboard()[QStringLiteral("rxLabel")].toString(), QStringLiteral("RX"));
    EXPECT_EQ(room->dashboard()[QStringLiteral("idLine")].toString(), QStringLiteral("ID: 4605555"));
    EXPECT_EQ(room->talkKey()[QStringLiteral("statusKind")].toString(), QStringLiteral("rx"));
    rx.isReceiving = false;
    report(rx);
    EXPECT_EQ(room->dashboard()[QStringLiteral("rxLabel")].toString(), QStringLiteral("LAST"));
    EXPECT_EQ(room->dashboard()[QStringLiteral("caller")].toString(), QStringLiteral("BG5XYZ"));
}

class DmrCard : public DmrFixture {
protected:
    void SetUp() override {
        startDmr();
        card = std::make_unique<DmrCardModel>(*vm->dmrLink());
    }
    std::unique_ptr<DmrCardModel> card;
};

TEST_F(DmrCard, ConnectNeedsCompleteSettingsAndTogglesTheLink) {
    // Nothing set up: the card says what is missing and the button opens
    // the settings instead of doing nothing.
    EXPECT_EQ(card->look()[QStringLiteral("statusText")].toString(), QStringLiteral("请先设置呼号和 DMR ID"));
    card->connectTapped();
    EXPECT_TRUE(dmrBridges.made.empty());
    EXPECT_TRUE(card->navigateToConfig());
    card->settingsClosed();

    vm->setDmrBridgeConfig(configuredBridge());
    card->connectTapped();
    ASSERT_EQ(dmrBridges.made.size(), 1u);
    EXPECT_EQ(card->look()[QStringLiteral("statusText")].toString(), QStringLiteral("未连接"));
    DmrBridgeStatus connecting;
    connecting.state = DmrBridgeStatus::LinkState::connecting;
    report(connecting);
    card->connectTapped();  // disabled while connecting
    EXPECT_EQ(dmrBridges.made.size(), 1u);
    report(activeStatus());
    EXPECT_EQ(card->look()[QStringLiteral("statusText")].toString(), QStringLiteral("TG46001"));
    card->connectTapped();
    EXPECT_EQ(bridge().calls.back(), "disconnect");
    EXPECT_EQ(card->haptics().played(),
              (QList<HapticStyle>{HapticStyle::light, HapticStyle::light, HapticStyle::light}));
}

TEST_F(DmrCard, EnterAndSettingsAreTheShellsToShow) {
    QSignalSpy enter(card.get(), &DmrCardModel::enterRequested);
    card->enterTapped();
    EXPECT_EQ(enter.count(), 1);
    EXPECT_EQ(card->haptics().played(), QList<HapticStyle>{HapticStyle::medium});
    card->cardTapped();
    EXPECT_TRUE(card->navigateToConfig());
    card->settingsClosed();
    EXPECT_FALSE(card->navigateToConfig());
    // In the room the card is blue whatever the link.
    vm->joinKZVDMR();
    EXPECT_EQ(card->look()[QStringLiteral("background")].value<QColor>(), systemColor("blue"));
}

}  // namespace
