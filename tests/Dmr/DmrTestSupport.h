#pragma once

// The DMR screens' tests: a GUI application (offscreen, software rendering)
// for the models, the QML and the screenshots, and a view model over fakes
// whose bridge settings are stored through the real store into a temporary
// settings file and an in-memory keychain.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include "Veltrano/Dmr/DmrScreens.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Settings/BridgeSettingsStore.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/MemoryKeychain.h"

namespace ptt::test {

// The first object named `name` below `from`, through items and children.
inline QObject* findByName(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* hit = findByName(child, name)) return hit;
        }
    }
    for (QObject* child : from->children()) {
        if (QObject* hit = findByName(child, name)) return hit;
    }
    return nullptr;
}

inline void ensureGuiApplication() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "dmr_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    screens::installScreenFonts();
}

// A configured bridge (what the form saves when filled in).
inline DMRBridgeConfig configuredBridge() {
    DMRBridgeConfig c;
    c.bridgeServer = QStringLiteral("127.0.0.1");
    c.bridgePort = 9;
    c.callsign = QStringLiteral("BG7ABC");
    c.dmrID = 4601234;
    c.deviceToken = QStringLiteral("3f2c1a9e-8b7d-4c6e-9f01-23456789abcd");
    return c;
}

class DmrFixture : public ViewModelFixture {
protected:
    MemoryKeychain keychain;
    std::shared_ptr<BridgeSettingsStore> store =
        std::make_shared<BridgeSettingsStore>(paths.settingsFile, QString(), keychain.helper);

    static void SetUpTestSuite() { ensureGuiApplication(); }

    AppServices dmrServices() {
        AppServices s = services();
        s.saveDmrBridgeConfig = [settings = store](DMRBridgeConfig config, bool passwordKnown) {
            return settings->save(std::move(config), passwordKnown);
        };
        s.dmrKeyringAnswered = [settings = store] { return settings->keyringAnswered(); };
        return s;
    }
    void startDmr() {
        vm = std::make_unique<PTTViewModel>(dmrServices());
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
    }
    FakeDmrBridgeSession& bridge() { return *dmrBridges.made.back(); }
    // The bridge reports `status`; the view model mirrors it.
    void report(const DmrBridgeStatus& status) {
        bridge().report(status);
        settle();
    }
    static DmrBridgeStatus activeStatus(QList<TGItem> tgs = {}) {
        DmrBridgeStatus s;
        s.state = DmrBridgeStatus::LinkState::active;
        s.dmrState = QStringLiteral("connected");
        s.tgList = std::move(tgs);
        return s;
    }
    std::vector<std::string> bridgeCalls() { return dmrBridges.made.empty() ? std::vector<std::string>{} : bridge().calls; }
};

}  // namespace ptt::test
