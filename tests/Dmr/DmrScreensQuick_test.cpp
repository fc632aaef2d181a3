// The DMR screens' QML over their models and the view model with a scripted
// bridge session, offscreen: the room in every link state, transmitting,
// receiving and with the sheet open; the settings screen for each network
// type and link state; the entry card in its states. Touches go through the
// window (the talk key, sheet rows, the card's buttons, the form's fields),
// every QML warning fails the test, and the pictures land in
// build/<preset>/screenshots/dmr at 390x844 and 1280x800.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Dmr/DmrTestSupport.h"
#include "support/qt/TaskRunner.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/Dmr/DmrCardModel.h"
#include "Veltrano/Dmr/DmrRoomModel.h"
#include "Veltrano/Dmr/DmrSettingsModel.h"
#include "support/qt/QmlWarnings.h"

using namespace ptt;
using namespace ptt::dmr;
using namespace ptt::test;
using namespace std::chrono_literals;
using LinkState = DmrBridgeStatus::LinkState;

namespace {

QString shotDir() {
    const QString dir = QStringLiteral(DMR_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

using Calls = std::vector<std::string>;

const QSize kSizes[] = {{390, 844}, {1280, 800}};

class DmrQuick : public DmrFixture {
protected:
    static void SetUpTestSuite() {
        ensureGuiApplication();
        registerDmrQmlTypes();
        failOnQmlWarnings();
    }

    void SetUp() override {
        startDmr();
        models = std::make_unique<DmrScreens>(*vm);
        models->install(engine);
        window = std::make_unique<QQuickWindow>();
        window->resize(390, 844);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        delete screen;
        screen = nullptr;
        window.reset();
    }

    void show(const QUrl& url, const QVariantMap& properties) {
        delete screen;
        QQmlComponent component(&engine, url);
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        screen = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
        ASSERT_NE(screen, nullptr) << component.errorString().toStdString();
        screen->setParentItem(window->contentItem());
        fit();
        settle();
    }
    void showRoom() { show(DmrScreens::roomUrl(), {{"room", QVariant::fromValue(models->room())}}); }
    void showSettings() { show(DmrScreens::settingsUrl(), {{"settings", QVariant::fromValue(models->settings())}}); }
    // The card in the first row of a two-column grid, after a group's card.
    void showCard() {
        delete screen;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Veltrano.Dmr
            import Veltrano.Style
            Rectangle {
                id: host
                required property var cardModel
                color: Colors.systemGroupedBackground
                Rectangle {
                    x: 16; y: 16; width: (host.width - 48) / 2; height: dmrCard.height
                    radius: 16; color: "white"
                    Text { anchors.centerIn: parent; text: "本地群组"; font.pixelSize: 17 }
                }
                DmrEntry {
                    id: dmrCard
                    x: 32 + (host.width - 48) / 2; y: 16; width: (host.width - 48) / 2
                    card: host.cardModel.card
                    settings: host.cardModel.settings
                }
            })",
                          QUrl("file:///dmr-card-host.qml"));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        screen = qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{"cardModel", QVariant::fromValue<QObject*>(models.get())}}));
        ASSERT_NE(screen, nullptr) << component.errorString().toStdString();
        screen->setParentItem(window->contentItem());
        fit();
        settle();
    }
    void resize(QSize size) {
        window->resize(size);
        fit();
        settle();
    }
    void fit() {
        if (screen) screen->setSize(QSizeF(window->width(), window->height()));
    }
    void settle() {
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 4; ++i) QTest::qWait(20);
    }
    void shoot(const QString& name) {
        for (QSize size : kSizes) {
            resize(size);
            const QString file = shotDir() + QStringLiteral("/%1_%2x%3.png").arg(name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
        }
        resize(kSizes[0]);
    }
    QQuickItem* item(const QString& name) {
        QObject* hit = findByName(screen, name);
        if (!hit) hit = findByName(window->contentItem(), name);
        return qobject_cast<QQuickItem*>(hit);
    }
    // Items, and popups (which are not items) by their visibility.
    bool showing(const QString& name) {
        if (QQuickItem* o = item(name)) return o->isVisible() && o->opacity() > 0;
        QObject* popup = findByName(screen, name);
        if (!popup) popup = findByName(window->contentItem(), name);
        return popup && popup->property("visible").toBool();
    }
    QString textOf(const QString& name) {
        QQuickItem* o = item(name);
        return o ? o->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    QPoint centreOf(const QString& name) {
        QQuickItem* target = item(name);
        EXPECT_NE(target, nullptr) << name.toStdString();
        if (!target) return {};
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    void click(const QString& name) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(name));
        settle();
    }
    // Scrolls the form that holds `name` to its end.
    void scrollToEnd(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        for (QQuickItem* p = target; p; p = p->parentItem()) {
            if (p->inherits("QQuickFlickable")) {
                p->setProperty("contentY", p->property("contentHeight").toDouble() - p->height());
                return;
            }
        }
    }
    void linkState(LinkState state, const QString& error = {}, double retryInSeconds = 0,
                   BridgeLinkFailure failure = BridgeLinkFailure::none) {
        DmrBridgeStatus s = activeStatus(tgs);
        s.state = state;
        s.errorText = error;
        s.retryInSeconds = retryInSeconds;
        s.failure = failure;
        s.dmrState = state == LinkState::active ? QStringLiteral("connected") : QStringLiteral("connecting");
        report(s);
        settle();
    }
    Calls keyCalls() {
        Calls out;
        for (const std::string& c : bridgeCalls()) {
            if (c == "pttDown" || c == "pttUp" || c == "changeTG") out.push_back(c);
        }
        return out;
    }

    QList<TGItem> tgs = {{46001, QStringLiteral("China")},
                         {91, QStringLiteral("World Wide")},
                         {46025, QStringLiteral("四川")},
                         {3100, QStringLiteral("USA")}};
    std::unique_ptr<DmrScreens> models;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* screen = nullptr;
};

TEST_F(DmrQuick, RoomInEachLinkState) {
    vm->setDmrBridgeConfig(configuredBridge());
    vm->joinKZVDMR();
    showRoom();
    EXPECT_EQ(textOf("dmrConnectionHint"), QStringLiteral("未连接"));
    EXPECT_EQ(textOf("dmrTalkKeyLabel"), QStringLiteral("未就绪"));
    shoot("room_disconnected");
    linkState(LinkState::connecting);
    shoot("room_connecting");
    linkState(LinkState::connected);
    EXPECT_EQ(textOf("dmrConnectionHint"), QStringLiteral("等待 DMR 就绪..."));
    shoot("room_connected");
    linkState(LinkState::error, QStringLiteral("无效的服务器地址"));
    EXPECT_EQ(textOf("dmrConnectionHint"), QStringLiteral("错误: 无效的服务器地址"));
    shoot("room_error");
    linkState(LinkState::active);
    EXPECT_FALSE(showing("dmrConnectionHint"));
    EXPECT_EQ(textOf("dmrTalkKeyLabel"), QStringLiteral("按住说话"));
    EXPECT_EQ(textOf("dmrTalkGroupNumber"), QStringLiteral("46001"));
    shoot("room_active");
}

TEST_F(DmrQuick, RoomTransmittingAndReceiving) {
    vm->setDmrBridgeConfig(configuredBridge());
    vm->joinKZVDMR();
    showRoom();
    linkState(LinkState::active);

    // Press and hold the key through the window; the bridge then reports
    // that it transmits.
    const QPoint key = centreOf("dmrTalkKey");
    QTest::mousePress(window.get(), Qt::LeftButton, {}, key);
    settle();
    EXPECT_EQ(keyCalls(), Calls{"pttDown"});
    DmrBridgeStatus tx = activeStatus(tgs);
    tx.isPTTActive = true;
    tx.audioLevel = 0.5f;
    report(tx);
    clock->advance(100ms);
    settle();
    EXPECT_EQ(textOf("dmrTalkKeyLabel"), QStringLiteral("松开结束"));
    EXPECT_EQ(textOf("dmrMeterReadout"), QStringLiteral("-6dB"));
    shoot("room_transmitting");
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, key + QPoint(100, 0));  // lifted outside the key
    settle();
    EXPECT_EQ(keyCalls(), (Calls{"pttDown", "pttUp"}));

    DmrBridgeStatus rx = activeStatus(tgs);
    rx.isReceiving = true;
    rx.rxCallsign = QStringLiteral("BG5XYZ");
    rx.rxDMRID = 4605555;
    rx.audioLevel = 0.3f;
    const double now = QDateTime::currentSecsSinceEpoch() - 978307200.0;
    for (int i = 0; i < 6; ++i) {
        KZVDMRLastHeardItem heard;
        heard.id = Uuid::random();
        heard.callsign = i == 2 ? QString() : QStringLiteral("BG%1ABC").arg(i);
        heard.dmrID = i == 3 ? 0 : 4600000 + static_cast<uint32_t>(i);
        heard.timestamp = now - 60 * i;
        heard.isTx = i == 1;
        rx.lastHeardList.append(heard);
    }
    report(rx);
    clock->advance(100ms);
    settle();
    EXPECT_EQ(textOf("dmrRxLabel"), QStringLiteral("RX"));
    EXPECT_EQ(textOf("dmrCaller"), QStringLiteral("BG5XYZ"));
    EXPECT_EQ(textOf("dmrLastHeardCount"), QStringLiteral("6"));
    shoot("room_receiving");

    rx.isReceiving = false;
    rx.audioLevel = 0;
    report(rx);
    clock->advance(100ms);
    settle();
    EXPECT_EQ(textOf("dmrRxLabel"), QStringLiteral("LAST"));
    EXPECT_EQ(textOf("dmrMeterReadout"), QString());
    shoot("room_last");
}

TEST_F(DmrQuick, RoomSheetSwitchesTalkGroups) {
    vm->setDmrBridgeConfig(configuredBridge());
    vm->joinKZVDMR();
    showRoom();
    linkState(LinkState::active);
    click("dmrTalkGroupButton");
    ASSERT_TRUE(showing("dmrTalkGroupSheet"));
    shoot("room_sheet");
    click("dmrTalkGroupRow_46001");  // the checked row
    EXPECT_FALSE(showing("dmrTalkGroupSheet"));
    EXPECT_EQ(keyCalls(), Calls{});
    // Escape closes the sheet on top, as on any desktop, and it opens again.
    click("dmrTalkGroupButton");
    ASSERT_TRUE(showing("dmrTalkGroupSheet"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(showing("dmrTalkGroupSheet"));
    click("dmrTalkGroupButton");
    click("dmrTalkGroupRow_91");
    EXPECT_FALSE(showing("dmrTalkGroupSheet"));
    EXPECT_EQ(keyCalls(), Calls{"changeTG"});
    EXPECT_EQ(vm->dmrBridgeConfig().talkgroup, 91);

    DmrBridgeStatus switching = activeStatus(tgs);
    switching.isSwitchingTG = true;
    report(switching);
    settle();
    EXPECT_EQ(textOf("dmrTalkGroupNumber"), QStringLiteral("切换中..."));
    shoot("room_switching");
    // The exit button asks the shell to leave.
    QSignalSpy exit(screen, SIGNAL(exitRequested()));
    click("dmrExit");
    EXPECT_EQ(exit.count(), 1);
}

TEST_F(DmrQuick, SettingsForEachNetworkType) {
    DMRBridgeConfig c = configuredBridge();
    c.essid = 5;
    c.dmrID = 1234567;
    vm->setDmrBridgeConfig(c);
    showSettings();
    EXPECT_EQ(textOf("dmrEssidLine"), QStringLiteral("BM 后台显示：1234567-05"));
    EXPECT_EQ(textOf("dmrPasswordField"), QString());
    const char* names[] = {"brandmeister", "freedmr", "tgif", "hblink", "8601", "xlx"};
    for (int i = 0; i < 6; ++i) {
        models->settings()->setNetworkIndex(i);
        settle();
        EXPECT_EQ(showing("dmrModuleField"), i == 5) << names[i];
        shoot(QStringLiteral("settings_%1").arg(QLatin1String(names[i])));
    }
    EXPECT_EQ(textOf("dmrPortField"), QStringLiteral("62030"));
}

TEST_F(DmrQuick, SettingsLinkSectionAndToast) {
    vm->setDmrBridgeConfig(configuredBridge());
    showSettings();
    // Typing into the custom entry sets the talk group.
    QQuickItem* field = item("dmrCustomTGField");
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_9);
    QTest::keyClick(window.get(), Qt::Key_1);
    settle();
    EXPECT_EQ(models->settings()->talkgroup(), 91);

    // The buttons sit low on the phone's screen.
    scrollToEnd("dmrListen");
    settle();
    click("dmrListen");
    ASSERT_EQ(dmrBridges.made.size(), 1u);
    EXPECT_EQ(bridge().configs.at(0).talkgroup, 91);
    linkState(LinkState::connecting);
    shoot("settings_connecting");
    linkState(LinkState::active);
    EXPECT_EQ(textOf("dmrLinkStatus"), QStringLiteral("监听中"));
    EXPECT_TRUE(showing("dmrEnterRoom"));
    click("dmrSettingsSave");
    EXPECT_TRUE(showing("dmrSavedToast"));
    shoot("settings_active_saved");
    clock->advance(1500ms);
    settle();
    QTest::qWait(400);
    EXPECT_FALSE(showing("dmrSavedToast"));
    linkState(LinkState::error, QStringLiteral("无效的服务器地址"));
    EXPECT_EQ(textOf("dmrLinkStatus"), QStringLiteral("错误: 无效的服务器地址"));
    shoot("settings_error");

    // A lost link tried again: why, when, and the way to stop it.
    linkState(LinkState::disconnected, {}, 8, BridgeLinkFailure::hostNotFound);
    EXPECT_EQ(textOf("dmrLinkStatus"), QStringLiteral("连接失败：找不到桥接服务器的地址（域名无法解析），8 秒后重试"));
    EXPECT_FALSE(showing("dmrListen"));
    ASSERT_TRUE(showing("dmrStopRetrying"));
    shoot("settings_retrying");
    click("dmrStopRetrying");
    EXPECT_EQ(bridgeCalls().back(), "disconnect");
}

// A locked or missing keyring: "保存" tells it once, on this screen, in a
// sentence; what was typed stays in the form and in the settings in use.
// Saving again once the keyring takes it clears the notice.
TEST_F(DmrQuick, ALockedKeyringIsToldOnTheScreenAndKeepsWhatWasTyped) {
    DMRBridgeConfig c = configuredBridge();
    c.deviceToken.clear();
    vm->setDmrBridgeConfig(c);
    keychain.items->failWrites = true;
    showSettings();
    EXPECT_FALSE(showing("dmrSecretsNotice"));
    models->settings()->setPassword(QStringLiteral("hotspot-Typed-7"));
    click("dmrSettingsSave");
    ASSERT_TRUE(showing("dmrSecretsNotice"));
    EXPECT_EQ(textOf("dmrSecretsNotice"), DmrLinkModel::secretsNotStoredText);
    EXPECT_EQ(models->settings()->password(), QStringLiteral("hotspot-Typed-7"));
    EXPECT_EQ(vm->dmrBridgeConfig().password, QStringLiteral("hotspot-Typed-7"));
    EXPECT_FALSE(textOf("dmrDeviceToken").isEmpty()) << "a token for this run all the same";
    shoot("settings_keyring_locked");

    keychain.items->failWrites = false;
    click("dmrSettingsSave");
    EXPECT_FALSE(showing("dmrSecretsNotice"));
    EXPECT_EQ(QString::fromUtf8(keychain.items->byAccount.value("kzvdmr_password")), "hotspot-Typed-7");
    EXPECT_EQ(QString::fromUtf8(keychain.items->byAccount.value("kzvdmr_device_token")), textOf("dmrDeviceToken"));
}

// The note under the device token says where the identifier lives, and
// that is so: the keyring keeps it when the app's own files are gone (a
// reinstall), and only an emptied keyring entry makes a new one.
TEST_F(DmrQuick, TheTokenNoteSaysTruthfullyWhereTheIdentifierLives) {
    DMRBridgeConfig c = configuredBridge();
    c.deviceToken.clear();
    vm->setDmrBridgeConfig(c);
    showSettings();
    click("dmrSettingsSave");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->dmrBridgeConfig().deviceToken.isEmpty(); }, 5000));
    const QString token = vm->dmrBridgeConfig().deviceToken;
    const QString note = textOf("dmrTokenNote");
    EXPECT_TRUE(note.contains(QStringLiteral("系统密钥环"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("重装 App 后仍然保留"))) << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("重装 App 后会生成新标识")));
    scrollToEnd("dmrTokenNote");
    clock->advance(1500ms);  // the saved toast gone
    QTest::qWait(400);
    settle();
    shoot("settings_token_note");

    // A reinstall: the app's settings file is new, the keyring the same.
    QTemporaryDir reinstalled;
    BridgeSettingsStore fresh(reinstalled.filePath(QStringLiteral("Veltrano.conf")), QString(), keychain.helper);
    const auto kept = runTask(fresh.save(c)).value;
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->deviceToken, token);
    // The keyring's entry removed: a new identifier.
    keychain.items->byAccount.remove(DMRBridgeConfig::deviceTokenKey);
    const auto made = runTask(fresh.save(c)).value;
    ASSERT_TRUE(made.has_value());
    EXPECT_NE(made->deviceToken, token);
}

// "监听" with a locked keyring whose unlock window is open: the link section
// says it waits for the keyring, past the time limit too; once the window is
// cancelled the link does not go out, and the device-token section says why
// (no identifier is made up).
TEST_F(DmrQuick, ListeningWhileTheKeyringIsLockedSaysWhatItWaitsFor) {
    keychain.items->lock = MemoryKeychainBackend::Items::Lock::unanswered;
    keychain.items->answerAfter = 300ms;
    DMRBridgeConfig c = configuredBridge();
    c.deviceToken.clear();
    vm->setDmrBridgeConfig(c);
    showSettings();
    scrollToEnd("dmrListen");
    settle();
    click("dmrListen");
    EXPECT_TRUE(dmrBridges.made.empty());
    EXPECT_EQ(textOf("dmrLinkBusy"), QStringLiteral("等待密钥环..."));
    EXPECT_EQ(textOf("dmrLinkStatus"), keyringWaitText());
    EXPECT_EQ(textOf("dmrDeviceToken"), QStringLiteral("正在等待系统密钥环给出…")) << "not an empty row";
    EXPECT_FALSE(showing("dmrCopyToken"));
    shoot("settings_waiting_for_keyring");
    ASSERT_TRUE(QTest::qWaitFor([&] { return keychain.items->unlocks >= 1 && showing("dmrSecretsNotice"); }, 10000));
    QTest::qWait(600);  // past the time limit
    settle();
    EXPECT_TRUE(dmrBridges.made.empty());
    EXPECT_EQ(textOf("dmrLinkStatus"), keyringWaitText());
    EXPECT_FALSE(showing("dmrListen"));
    EXPECT_EQ(textOf("dmrSecretsNotice"), DmrLinkModel::secretsAwaitedText) << "names the window, not \"监听\"";
    scrollToEnd("dmrSecretsNotice");
    settle();
    shoot("settings_keyring_awaited");

    keychain.items->closeWindow(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showing("dmrListen"); }, 10000));
    settle();
    EXPECT_TRUE(dmrBridges.made.empty());
    EXPECT_EQ(textOf("dmrLinkStatus"), QStringLiteral("未连接"));
    EXPECT_EQ(textOf("dmrSecretsNotice"), DmrLinkModel::secretsUnreadText);
    EXPECT_EQ(textOf("dmrDeviceToken"), QStringLiteral("暂时读不到（在系统密钥环中）"));
    EXPECT_FALSE(showing("dmrCopyToken")) << "nothing to copy";
    scrollToEnd("dmrSecretsNotice");
    settle();
    shoot("settings_keyring_unread");
}

// Without any keyring (no Secret Service on the bus) the identifier is one
// for this run: the section's notice and the note under the link say it is
// new at every start and why, and nothing on the screen says the keyring
// keeps it.
TEST_F(DmrQuick, WithoutAnyKeyringTheScreenSaysTheIdentifierIsNewAtEachStart) {
    keychain.items->lock = MemoryKeychainBackend::Items::Lock::none;
    DMRBridgeConfig c = configuredBridge();
    c.deviceToken.clear();
    vm->setDmrBridgeConfig(c);
    showSettings();
    click("dmrSettingsSave");
    ASSERT_TRUE(QTest::qWaitFor([&] { return showing("dmrSecretsNotice"); }, 5000));
    settle();
    EXPECT_EQ(textOf("dmrSecretsNotice"), DmrLinkModel::secretsNoKeyringText);
    EXPECT_FALSE(textOf("dmrDeviceToken").isEmpty()) << "a token for this run";
    const QString note = textOf("dmrTokenNote");
    EXPECT_TRUE(note.contains(QStringLiteral("没有密钥环服务"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("每次启动都会生成新的标识"))) << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("保存在系统密钥环中")));
    EXPECT_FALSE(note.contains(QStringLiteral("仍然保留")));
    EXPECT_TRUE(keychain.items->byAccount.isEmpty());
    clock->advance(1500ms);  // the saved toast gone
    QTest::qWait(400);
    scrollToEnd("dmrTokenNote");
    settle();
    shoot("settings_no_keyring");
}

TEST_F(DmrQuick, TypedFieldsReachTheSaveWhileStillFocused) {
    showSettings();
    const auto typeInto = [&](const char* field, const QList<Qt::Key>& keys) {
        QQuickItem* f = item(QString::fromLatin1(field));
        ASSERT_NE(f, nullptr) << field;
        f->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
        for (Qt::Key k : keys) QTest::keyClick(window.get(), k);
        settle();
    };
    models->settings()->setNetworkIndex(5);  // xlx: the module row
    settle();
    typeInto("dmrModuleField", {Qt::Key_B, Qt::Key_1});
    EXPECT_EQ(textOf("dmrModuleField"), QStringLiteral("B"));
    typeInto("dmrPortField", {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5});
    click("dmrSettingsSave");  // the field keeps the focus
    EXPECT_EQ(vm->dmrBridgeConfig().dmrPort, 12345);
    EXPECT_EQ(vm->dmrBridgeConfig().module, QStringLiteral("B"));
    EXPECT_EQ(vm->dmrBridgeConfig().networkType, DMRNetworkType::xlx);
    // The password is hidden until the eye asks.
    EXPECT_EQ(item("dmrPasswordField")->property("echoMode").toInt(), 2);  // TextInput.Password
    click("dmrPasswordEye");
    EXPECT_EQ(item("dmrPasswordField")->property("echoMode").toInt(), 0);
}

TEST_F(DmrQuick, CardStatesAndButtons) {
    showCard();
    EXPECT_EQ(textOf("dmrCardStatus"), QStringLiteral("请先设置呼号和 DMR ID"));
    shoot("card_unconfigured");
    click("dmrCardConnect");  // without settings it opens them
    EXPECT_TRUE(dmrBridges.made.empty());
    ASSERT_TRUE(showing("dmrSettingsScreen"));
    click("dmrSettingsBack");
    EXPECT_FALSE(models->card()->navigateToConfig());

    vm->setDmrBridgeConfig(configuredBridge());
    settle();
    click("dmrCardConnect");
    ASSERT_EQ(dmrBridges.made.size(), 1u);
    linkState(LinkState::connecting);
    shoot("card_connecting");
    linkState(LinkState::connected);
    EXPECT_EQ(textOf("dmrCardStatus"), QStringLiteral("已连接"));
    shoot("card_connected");
    linkState(LinkState::active);
    EXPECT_EQ(textOf("dmrCardStatus"), QStringLiteral("TG46001"));
    shoot("card_active");
    linkState(LinkState::error, QStringLiteral("x"));
    EXPECT_EQ(textOf("dmrCardStatus"), QStringLiteral("错误"));
    shoot("card_error");

    // A tap on the card opens the settings over the window; back closes it.
    click("dmrCardTap");
    ASSERT_TRUE(showing("dmrSettingsScreen"));
    shoot("card_settings_open");
    click("dmrSettingsBack");
    EXPECT_FALSE(models->card()->navigateToConfig());

    // "进入" asks the shell; in the room the card is blue.
    QSignalSpy enter(models->card(), &DmrCardModel::enterRequested);
    click("dmrCardEnter");
    EXPECT_EQ(enter.count(), 1);
    vm->joinKZVDMR();
    settle();
    shoot("card_in_room");
}

}  // namespace
