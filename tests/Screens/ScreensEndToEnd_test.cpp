#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Services/PTTService.h"
#include "PTTInfra/Services/PttApiService.h"
#include "PTTInfra/Storage/KeychainHelper.h"
#include "Veltrano/App/VeltranoApp.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Core/QtMainQueue.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/App/Adapters/SystemMicrophonePermission.h"
#include "Veltrano/App/Adapters/UnitAudioEngineControl.h"
#include "Veltrano/App/Adapters/KeychainSecretStore.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/Watch/WatchTransport.h"
#include "support/KZV21TestCodec.h"
#include "support/VoicePayloads.h"
#include "support/qt/LocalDemoServers.h"
#include "support/qt/MemoryKeychain.h"

using namespace ptt;

namespace {

// Items and popups (which are no items) by objectName.
QObject* findObject(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (QObject* child : from->children()) {
        if (QObject* hit = findObject(child, name)) return hit;
    }
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* hit = findObject(child, name)) return hit;
        }
    }
    return nullptr;
}

QQuickItem* findItem(QObject* from, const QString& name) { return qobject_cast<QQuickItem*>(findObject(from, name)); }

bool visibleItem(QQuickWindow& window, const QString& name) {
    QObject* object = findObject(window.contentItem(), name);
    return object && object->property("visible").toBool();
}

// The app over the local servers: every real service but the sound card
// (a virtual device, paced in real time) and the keychain (in memory).
struct LocalApp {
    QTemporaryDir dir;
    test::LocalDemoServers servers;
    std::shared_ptr<test::MemoryKeychainBackend::Items> secrets = std::make_shared<test::MemoryKeychainBackend::Items>();
    KeychainHelper keychain{std::make_unique<test::MemoryKeychainBackend>(secrets)};
    std::vector<std::string> processSteps;
    std::unique_ptr<VeltranoApp> app;

    LocalApp() {
        installQtMainQueue(Runtime::system());
        AppProcessSteps steps{
            .endLiveActivities = [this] { processSteps.emplace_back("endLiveActivities"); },
            .startCrashMonitoring = [this] { processSteps.emplace_back("startCrashMonitoring"); },
            .checkForUpdate = [this] { processSteps.emplace_back("checkForUpdate"); },
            .appActiveChanged = nullptr,
        };
        AppOptions options{.platformUrl = servers.platformOrigin(), .voiceHost = {}, .voicePort = {}};
        app = std::make_unique<VeltranoApp>(options, [this] { return services(); }, steps);
    }

    ~LocalApp() {
        app.reset();
        PttApiService::setPlatformOrigin(QString());
    }

    AppServices services() {
        Runtime& runtime = Runtime::system();
        VirtualAudioDevice::Options pacing;
        pacing.pacing = VirtualAudioDevice::Pacing::realTime;
        auto engine = std::make_shared<AudioUnitEngine>(runtime, std::make_shared<VirtualAudioDevice>(pacing));
        AppServices s;
        s.runtime = &runtime;
        s.clock = std::make_shared<QtAppClock>();
        s.paths = AppPaths::under(dir.path());
        s.audioEngine = std::make_shared<UnitAudioEngineControl>(engine);
        s.platform = std::make_shared<PttPlatformClient>();
        s.voice = std::make_shared<PTTVoiceService>(runtime, std::make_shared<PTTService>(runtime, engine));
        s.secrets = std::make_shared<KeychainSecretStore>(keychain);
        s.microphone = std::make_shared<SystemMicrophonePermission>();
        s.watch = std::make_shared<WatchSessionManager>(std::make_shared<UnsupportedWatchTransport>());
        s.dmrBridges = kzvDmrBridgeFactory();
        return s;
    }
};

}  // namespace

// The whole app against the local servers, driven through its window: the
// start-up order, no login of its own, then a login through the login
// screen with the server picked from the list, up to heartbeats at the
// voice server.
TEST(ScreensEndToEnd, LogsInThroughTheLoginScreenAgainstTheLocalServers) {
    LocalApp local;
    VeltranoApp& app = *local.app;
    test::LocalDemoServers& servers = local.servers;
    ASSERT_TRUE(app.launch());
    QQuickWindow& window = *app.window();
    PTTViewModel& vm = *app.viewModel();

    // Start-up: the three steps up to the window in order, the stores after
    // the view model's constructor, the first frame's steps once it is shown.
    using Trace = std::vector<std::string>;
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.trace().size() >= 7 && vm.isStartupFinished(); }, 10000));
    const Trace& trace = app.trace();
    EXPECT_EQ(Trace(trace.begin(), trace.begin() + 3), (Trace{"queueActivityCleanup", "createViewModel", "showRootView"}));
    Trace afterWindow(trace.begin() + 3, trace.end());
    afterWindow.erase(std::remove(afterWindow.begin(), afterWindow.end(), "storesLoaded"), afterWindow.end());
    EXPECT_EQ(afterWindow, (Trace{"startCrashMonitoring", "installTerminationHook", "checkForUpdate"}));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "storesLoaded"), 1);
    // The queued clean-up runs once, whenever the event loop gets to it.
    Trace process = local.processSteps;
    EXPECT_EQ(std::erase(process, "endLiveActivities"), 1u);
    EXPECT_EQ(process, (Trace{"startCrashMonitoring", "checkForUpdate"}));

    const auto click = [&](const QString& name) {
        QQuickItem* target = findItem(window.contentItem(), name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        QTest::qWait(50);
    };
    const auto type = [&](const QString& text) {
        for (const QChar c : text) QTest::keyClick(&window, c.toLatin1());
    };
    const auto shoot = [&](const QString& name, QSize size) {
        window.resize(size);
        QTest::qWait(150);
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        EXPECT_TRUE(screens::saveWindowImage(window, QStringLiteral(SCREENSHOT_DIR "/") + name + ".png")) << name.toStdString();
    };

    // The login screen fetched the public list; nothing logged in by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.platformServers().isEmpty(); }, 5000));
    EXPECT_FALSE(vm.isLoggedIn());
    EXPECT_TRUE(servers.platform().requests("/user/login").isEmpty());
    EXPECT_TRUE(visibleItem(window, "loginView"));

    click("agreementCheckbox");
    shoot("local-login-desktop", QSize(1280, 800));
    shoot("local-login", QSize(390, 844));
    click("serverRow");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleItem(window, "serverPicker"); }, 2000));
    QTest::qWait(300);
    shoot("local-server-picker", QSize(390, 844));
    const QString row = QStringLiteral("serverRow_127.0.0.1:%1").arg(servers.voicePort());
    click(row);
    EXPECT_FALSE(visibleItem(window, "serverPicker"));
    // The entry of the given platform's host logs in at that platform; the
    // voice server is the entry's.
    EXPECT_EQ(vm.serverUrl(), servers.platformOrigin());
    EXPECT_EQ(vm.serverHost(), "127.0.0.1");
    EXPECT_EQ(vm.serverPort(), servers.voicePort());

    click("usernameField");
    type(QStringLiteral("demo1"));
    click("passwordField");
    type(servers.password());
    EXPECT_EQ(vm.username(), "demo1");
    click("loginButton");

    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.isLoggedIn(); }, 15000)) << vm.loginErrorText().toStdString();
    EXPECT_EQ(servers.platform().requests("/user/login").size(), 1);
    EXPECT_FALSE(servers.platform().requests("/user/info").isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleItem(window, "mainContent"); }, 2000));
    EXPECT_EQ(findItem(window.contentItem(), "loginView"), nullptr);

    // The voice link is up: DEMO1's heartbeats reach the voice server.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto beats = servers.voice().receivedOfType(test::kzv21::kHeartbeat);
            return std::any_of(beats.begin(), beats.end(), [](const auto& r) {
                return r.datagram && std::string(r.datagram->callSign.begin(), r.datagram->callSign.begin() + 5) == "DEMO1";
            });
        },
        15000))
        << vm.errorMessageText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.currentGroup().has_value(); }, 5000));
    EXPECT_EQ(findItem(window.contentItem(), "headerServerName")->property("text").toString(), "本地演示服务器");
    shoot("local-main", QSize(390, 844));
    shoot("local-main-desktop", QSize(1280, 800));
    window.resize(390, 844);
    QTest::qWait(100);

    // Room switching through the header: the platform moves the device, the
    // group detail is read, the picker closes and the header follows.
    EXPECT_EQ(vm.currentGroup()->id, 1);
    click("groupButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleItem(window, "roomPicker"); }, 2000));
    const qsizetype detailReads = servers.platform().requests("/device/db/list").size();
    click("roomRow_2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleItem(window, "roomPicker"); }, 10000));
    EXPECT_EQ(vm.currentGroup()->id, 2);
    EXPECT_FALSE(servers.platform().requests("/device/update").isEmpty());
    EXPECT_GT(servers.platform().requests("/device/db/list").size(), detailReads);
    EXPECT_EQ(findItem(window.contentItem(), "headerGroupName")->property("text").toString(), "演示群组二");

    // The groups tab over the same platform, with the current group's card lit.
    click("tab1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleItem(window, "groupsGrid"); }, 5000));
    EXPECT_TRUE(findItem(window.contentItem(), "groupCard_2"));
    shoot("local-groups", QSize(390, 844));
    click("tab0");
    QTest::qWait(100);

    // A turn received on each voice screen: the classic screen's speaking
    // bar and the radio screen's centre follow it, and neither screen reads
    // a property that does not say when it changes (the QML warnings fail
    // the test, see ScreensTestMain.cpp).
    const std::vector<test::Endpoint> clients = servers.voice().clients();
    ASSERT_EQ(clients.size(), 1u);
    uint16_t seq = 0;
    const auto receiveTurn = [&] {
        const std::vector<uint8_t> payload = test::g711SquarePayload();
        for (int i = 0; i < 40; ++i) {
            servers.voice().sendTo(clients.front(), test::kzv21::voice("DEMO2", 0, seq++, payload));
            QTest::qWait(20);
        }
    };
    QObject* settings =
        qmlContext(findItem(window.contentItem(), "mainContent"))->contextProperty("settings").value<QObject*>();
    ASSERT_NE(settings, nullptr);
    for (const char* style : {"classic", "radio"}) {
        SCOPED_TRACE(style);
        settings->setProperty("voiceUIStyle", QString::fromLatin1(style));
        QTest::qWait(100);
        receiveTurn();
        EXPECT_EQ(vm.currentSpeakerText(), "DEMO2-0");
        EXPECT_EQ(vm.property("receiveCodec").toString(), "g711");
        if (QByteArray(style) == "classic") {
            EXPECT_TRUE(visibleItem(window, "speakingBar"));
        } else {
            EXPECT_EQ(findItem(window.contentItem(), "radioCentreStatus")->property("text").toString(), "正在接收");
        }
        shoot(QStringLiteral("local-receiving-%1").arg(QLatin1String(style)), QSize(390, 844));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.hasCurrentSpeaker(); }, 5000));
    }
}
