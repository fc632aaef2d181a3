// The bridge's device identifier and hotspot password through the real
// store (the bridge settings store over the keychain helper) up to what the
// DMR settings screen shows, for each answer a keyring may give: only a
// keyring that looked and has no such item leads to a new identifier; one
// that could not look makes none and writes none, the identifier stays
// where it is, and the link waits for it (while the keyring's unlock window
// is open) or does not go out, and the screen says so, naming what the user
// can do then. Without any keyring the identifier is one for the run, new
// at every start, and the screen says that instead of the keyring keeping it.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "Dmr/DmrTestSupport.h"
#include "PTTInfra/Storage/KeychainHelper.h"
#include "support/qt/OwnProcess.h"
#include "support/qt/SecretServiceSession.h"
#include "support/qt/TaskRunner.h"
#include "Veltrano/Dmr/DmrRules.h"
#include "Veltrano/Dmr/DmrSettingsModel.h"

using namespace ptt;
using namespace ptt::dmr;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

using Lock = MemoryKeychainBackend::Items::Lock;

const QString kStoredToken = QStringLiteral("03008164-5e2a-4c1b-9d7f-0a1b2c3d4e5f");
const QByteArray kStoredPassword = "hotspot-Stored-1";
const QRegularExpression kLowerUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

// A bridge set up in an earlier run: its record in the settings file (the
// secrets blanked, as a save leaves it).
void writeEarlierRecord(const QString& settingsFile) {
    DMRBridgeConfig record = configuredBridge();
    record.deviceToken.clear();
    QSettings settings(settingsFile, QSettings::IniFormat);
    settings.setValue(DMRBridgeConfig::settingsKey, QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact));
}

// One start of the app over its own settings file and keychain: the view
// model loads the bridge settings through the store, and the settings screen
// is open. Started again, it is the next start over the same files.
// The store's load, counted once it has answered.
QCoro::Task<DMRBridgeConfig::LoadResult> countedLoad(std::shared_ptr<BridgeSettingsStore> store,
                                                     std::shared_ptr<int> loads) {
    DMRBridgeConfig::LoadResult loaded = co_await store->load();
    ++*loads;
    co_return loaded;
}

struct AppRun {
    QTemporaryDir dir;
    std::shared_ptr<BridgeSettingsStore> store;
    std::shared_ptr<int> loads = std::make_shared<int>(0);
    std::unique_ptr<PTTViewModel> vm;
    std::unique_ptr<DmrSettingsModel> form;

    // `setUp`: a bridge set up in an earlier run; else none was ever saved.
    explicit AppRun(KeychainHelper& keychain, bool setUp = true) {
        const AppPaths paths = AppPaths::under(dir.path());
        if (setUp) writeEarlierRecord(paths.settingsFile);
        store = std::make_shared<BridgeSettingsStore>(paths.settingsFile, QString(), keychain);
    }
    // Starts the app; true once the stored settings arrived.
    bool start(AppServices services) {
        form.reset();
        vm.reset();
        const int loadsBefore = *loads;
        vm = std::make_unique<PTTViewModel>(std::move(services));
        if (!pumpUntil([&] { return vm->isStartupFinished() && *loads > loadsBefore; }, 20s)) return false;
        QCoreApplication::sendPostedEvents();  // the load's answer reaches the model
        form = std::make_unique<DmrSettingsModel>(*vm->dmrLink());
        form->shown();
        return true;
    }
    QString linkText() const { return form->link()[QStringLiteral("text")].toString(); }
};

// What the device-token section's notice asks the user to do can be done
// there: it names "监听" only while that button is shown, and while a
// connect waits for the keyring (the link row shows "等待密钥环..." instead)
// it names the keyring's window.
void expectTheNoticeNamesWhatCanBeDone(const DmrSettingsModel& f) {
    const QString notice = f.secretsNotice();
    const QString controls = f.link()[QStringLiteral("controls")].toString();
    if (notice.contains(QStringLiteral("“监听”"))) {
        EXPECT_EQ(controls, QStringLiteral("listen")) << notice.toStdString();
    }
    if (controls == QStringLiteral("connecting") && !notice.isEmpty()) {
        EXPECT_TRUE(notice.contains(QStringLiteral("在系统弹出的窗口中解锁密钥环"))) << notice.toStdString();
    }
}

class DmrKeyring : public DmrFixture {
protected:
    // The app's services for a run: its folder and its store.
    AppServices servicesFor(AppRun& run) {
        AppServices s = services();
        s.paths = AppPaths::under(run.dir.path());
        s.secrets = std::make_shared<FakeSecretStore>();
        s.loadDmrBridgeConfig = [st = run.store, loads = run.loads] { return countedLoad(st, loads); };
        s.saveDmrBridgeConfig = [st = run.store](DMRBridgeConfig config, bool passwordKnown) {
            return st->save(std::move(config), passwordKnown);
        };
        s.dmrKeyringAnswered = [st = run.store] { return st->keyringAnswered(); };
        return s;
    }
};

TEST_F(DmrKeyring, WhatTheKeyringAnswersDecidesTheIdentifier) {
    enum class Identifier { keptAndUsed, madeAndSaved, noneMadeNoneSaved, madeForThisRun };
    struct Row {
        const char* name;
        bool itemThere;  // an earlier setup left its identifier in the keyring
        Lock lock;
        bool failReads;
        Identifier expected;
        // The keyring's window is still open: the link goes on waiting.
        bool linkStillWaits;
    };
    const Row rows[] = {
        {"the item is there", true, Lock::open, false, Identifier::keptAndUsed, false},
        {"no such item", false, Lock::open, false, Identifier::madeAndSaved, false},
        {"locked, its window cancelled", true, Lock::cancelled, false, Identifier::noneMadeNoneSaved, false},
        {"locked, its window cancelled, no item either", false, Lock::cancelled, false,
         Identifier::noneMadeNoneSaved, false},
        {"locked, its window unanswered past the time limit", true, Lock::unanswered, false,
         Identifier::noneMadeNoneSaved, true},
        {"the keyring refuses to unlock", true, Lock::refused, false, Identifier::noneMadeNoneSaved, false},
        {"the read fails", true, Lock::open, true, Identifier::noneMadeNoneSaved, false},
        {"no keyring at all", false, Lock::none, false, Identifier::madeForThisRun, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryKeychain ring;
        ring.items->byAccount.insert(DMRBridgeConfig::passwordKey, kStoredPassword);
        if (row.itemThere) ring.items->byAccount.insert(DMRBridgeConfig::deviceTokenKey, kStoredToken.toUtf8());
        ring.items->lock = row.lock;
        ring.items->failReads = row.failReads;
        ring.items->answerAfter = 50ms;  // the time limit, and the window's answer, shortened
        AppRun run(ring.helper);
        ASSERT_TRUE(run.start(servicesFor(run)));
        DmrSettingsModel& f = *run.form;
        const auto itemsBefore = ring.items->byAccount;
        const size_t bridgesBefore = dmrBridges.made.size();

        f.listen();  // "监听": saves the form, then connects
        switch (row.expected) {
            case Identifier::keptAndUsed:
            case Identifier::madeAndSaved: {
                ASSERT_TRUE(pumpUntil([&] { return dmrBridges.made.size() > bridgesBefore; }));
                const QString shown = f.deviceToken();
                if (row.expected == Identifier::keptAndUsed) {
                    EXPECT_EQ(shown, kStoredToken);
                } else {
                    EXPECT_TRUE(kLowerUuid.match(shown).hasMatch()) << shown.toStdString();
                }
                EXPECT_EQ(ring.items->byAccount.value(DMRBridgeConfig::deviceTokenKey), shown.toUtf8());
                ASSERT_EQ(dmrBridges.made.back()->configs.size(), 1u);
                EXPECT_EQ(dmrBridges.made.back()->configs[0].deviceToken, shown);
                EXPECT_EQ(f.secretsNotice(), QString());
                EXPECT_TRUE(f.tokenNote().contains(QStringLiteral("保存在系统密钥环中"))) << f.tokenNote().toStdString();
                break;
            }
            case Identifier::madeForThisRun: {
                // Said as soon as the settings are loaded, before any save.
                EXPECT_EQ(f.secretsNotice(), DmrLinkModel::secretsNoKeyringText);
                ASSERT_TRUE(pumpUntil([&] { return dmrBridges.made.size() > bridgesBefore; }));
                const QString first = f.deviceToken();
                EXPECT_TRUE(kLowerUuid.match(first).hasMatch()) << first.toStdString();
                EXPECT_EQ(dmrBridges.made.back()->configs.at(0).deviceToken, first);
                EXPECT_EQ(ring.items->byAccount, itemsBefore) << "nowhere to keep anything";
                // The screen says it is new at every start, and nowhere that
                // the keyring keeps it.
                EXPECT_EQ(f.secretsNotice(), DmrLinkModel::secretsNoKeyringText);
                EXPECT_TRUE(f.tokenNote().contains(QStringLiteral("每次启动都会生成新的标识"))) << f.tokenNote().toStdString();
                EXPECT_FALSE(f.tokenNote().contains(QStringLiteral("保存在系统密钥环中")));
                EXPECT_FALSE(f.tokenNote().contains(QStringLiteral("仍然保留")));
                // The next start: a new identifier, and the same words.
                ASSERT_TRUE(run.start(servicesFor(run)));
                ASSERT_TRUE(pumpUntil([&] { return !run.form->deviceToken().isEmpty(); }));
                EXPECT_NE(run.form->deviceToken(), first);
                EXPECT_EQ(run.form->secretsNotice(), DmrLinkModel::secretsNoKeyringText);
                EXPECT_EQ(run.form->tokenNote(), f.tokenNote());
                break;
            }
            case Identifier::noneMadeNoneSaved: {
                const QString unread =
                    row.linkStillWaits ? DmrLinkModel::secretsAwaitedText : DmrLinkModel::secretsUnreadText;
                ASSERT_TRUE(pumpUntil([&] {
                    return f.secretsNotice() == unread &&
                           run.vm->dmrLink()->isWaitingForKeyring() == row.linkStillWaits;
                }));
                expectTheNoticeNamesWhatCanBeDone(f);
                // None is in use: nothing says one lasts this run.
                EXPECT_EQ(f.tokenNote(), deviceTokenNote(DeviceTokenKeeping::keyring));
                QTest::qWait(200);  // a link or a write would have come by now
                EXPECT_EQ(f.deviceToken(), QString()) << "none made up";
                EXPECT_EQ(dmrBridges.made.size(), bridgesBefore) << "no link without the identifier";
                EXPECT_EQ(run.linkText(), row.linkStillWaits ? keyringWaitText() : QStringLiteral("未连接"));
                EXPECT_EQ(ring.items->byAccount, itemsBefore) << "nothing written over";
                // "保存" meanwhile writes nothing over them either.
                f.save();
                QTest::qWait(200);
                EXPECT_EQ(ring.items->byAccount, itemsBefore);
                EXPECT_EQ(f.deviceToken(), QString());
                break;
            }
        }
        ring.items->closeWindow(false);
        run.vm.reset();
    }
}

// Before any bridge is set up the screen already says where the identifier
// that the setup makes will be kept, and the setup does not change what it
// said: in the keyring wherever there is one (locked or not: nothing is
// unlocked or read for it, no window opens), for one run only where there
// is none.
TEST_F(DmrKeyring, BeforeTheFirstSetupTheScreenSaysWhereTheIdentifierWillBeKept) {
    struct Row {
        const char* name;
        Lock lock;
        DeviceTokenKeeping keeping;
        QString notice;
    };
    const Row rows[] = {
        {"a keyring", Lock::open, DeviceTokenKeeping::keyring, QString()},
        {"a locked keyring", Lock::cancelled, DeviceTokenKeeping::keyring, QString()},
        {"a locked keyring nobody answers", Lock::unanswered, DeviceTokenKeeping::keyring, QString()},
        {"no keyring at all", Lock::none, DeviceTokenKeeping::noKeyring, DmrLinkModel::secretsNoKeyringText},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryKeychain ring;
        ring.items->lock = row.lock;
        ring.items->answerAfter = 20ms;  // as a desktop keyring's answers come
        AppRun run(ring.helper, /*setUp=*/false);
        ASSERT_TRUE(run.start(servicesFor(run)));
        DmrSettingsModel& f = *run.form;
        ASSERT_FALSE(run.vm->dmrBridgeConfig().isConfigured());
        EXPECT_EQ(f.tokenNote().toStdString(), deviceTokenNote(row.keeping).toStdString());
        EXPECT_EQ(f.secretsNotice().toStdString(), row.notice.toStdString());
        EXPECT_EQ(ring.items->unlocks, 0) << "nothing unlocked for a bridge not set up";
        EXPECT_EQ(ring.items->windowsOpened, 0);
        EXPECT_EQ(ring.items->reads, 0);
        if (row.lock != Lock::open && row.lock != Lock::none) continue;

        // The first setup: the same words once its identifier is there.
        const size_t bridgesBefore = dmrBridges.made.size();
        f.setCallsign(QStringLiteral("BG7ABC"));
        f.setDmrID(QStringLiteral("4601234"));
        f.listen();
        ASSERT_TRUE(pumpUntil([&] { return dmrBridges.made.size() > bridgesBefore && !f.deviceToken().isEmpty(); }));
        settle();
        EXPECT_EQ(f.tokenNote().toStdString(), deviceTokenNote(row.keeping).toStdString());
        EXPECT_EQ(f.secretsNotice().toStdString(), row.notice.toStdString());
        EXPECT_EQ(ring.items->byAccount.contains(DMRBridgeConfig::deviceTokenKey),
                  row.keeping == DeviceTokenKeeping::keyring);
        run.vm.reset();
    }
}

// The keyring locked at start and its window cancelled, then unlocked on
// the desktop, then "保存": the identifier and the hotspot password of the
// earlier setup stay, and the screen shows them.
TEST_F(DmrKeyring, ASaveAfterUnlockingKeepsTheStoredIdentifierAndPassword) {
    MemoryKeychain ring;
    ring.items->byAccount.insert(DMRBridgeConfig::deviceTokenKey, kStoredToken.toUtf8());
    ring.items->byAccount.insert(DMRBridgeConfig::passwordKey, kStoredPassword);
    ring.items->lock = Lock::cancelled;
    AppRun run(ring.helper);
    ASSERT_TRUE(run.start(servicesFor(run)));
    DmrSettingsModel& f = *run.form;
    ASSERT_TRUE(pumpUntil([&] { return f.secretsNotice() == DmrLinkModel::secretsUnreadText; }));
    EXPECT_EQ(f.deviceToken(), QString());
    EXPECT_EQ(f.password(), QString()) << "the record's blank stands in";

    ring.items->lock = Lock::open;  // unlocked on the desktop
    f.save();
    ASSERT_TRUE(pumpUntil([&] { return f.deviceToken() == kStoredToken && f.secretsNotice().isEmpty(); }));
    EXPECT_EQ(ring.items->byAccount.value(DMRBridgeConfig::deviceTokenKey), kStoredToken.toUtf8());
    EXPECT_EQ(ring.items->byAccount.value(DMRBridgeConfig::passwordKey), kStoredPassword);
    EXPECT_EQ(run.vm->dmrBridgeConfig().password, QString::fromUtf8(kStoredPassword));
    f.shown();
    EXPECT_EQ(f.password(), QString::fromUtf8(kStoredPassword));

    // A password the operator types is theirs and is stored.
    f.setPassword(QStringLiteral("hotspot-Typed-2"));
    f.listen();
    ASSERT_TRUE(pumpUntil([&] { return !dmrBridges.made.empty(); }));
    EXPECT_EQ(dmrBridges.made.back()->configs.at(0).deviceToken, kStoredToken);
    EXPECT_EQ(dmrBridges.made.back()->configs.at(0).password, QStringLiteral("hotspot-Typed-2"));
    EXPECT_EQ(ring.items->byAccount.value(DMRBridgeConfig::passwordKey), QByteArray("hotspot-Typed-2"));
}

// The keyring's window left open at start: "监听" waits for it as long as it
// stays open, and once the operator unlocks the keyring there the link goes
// out with the stored identifier.
TEST_F(DmrKeyring, TheLinkWaitsForAnOpenWindowAndGoesOutOnceItIsUnlocked) {
    MemoryKeychain ring;
    ring.items->byAccount.insert(DMRBridgeConfig::deviceTokenKey, kStoredToken.toUtf8());
    ring.items->byAccount.insert(DMRBridgeConfig::passwordKey, kStoredPassword);
    ring.items->lock = Lock::unanswered;
    ring.items->answerAfter = 50ms;
    AppRun run(ring.helper);
    ASSERT_TRUE(run.start(servicesFor(run)));
    DmrSettingsModel& f = *run.form;
    EXPECT_TRUE(ring.items->windowOpen);
    ASSERT_TRUE(pumpUntil([&] { return f.secretsNotice() == DmrLinkModel::secretsUnreadText; }));
    expectTheNoticeNamesWhatCanBeDone(f);
    f.listen();
    ASSERT_TRUE(pumpUntil([&] { return ring.items->unlocks >= 2; }));
    QTest::qWait(300);  // past the time limit several times over
    EXPECT_TRUE(dmrBridges.made.empty());
    EXPECT_EQ(run.linkText(), keyringWaitText());
    EXPECT_EQ(f.secretsNotice(), DmrLinkModel::secretsAwaitedText) << "the window, not \"监听\", is there to answer";
    expectTheNoticeNamesWhatCanBeDone(f);

    ring.items->closeWindow(true);
    ASSERT_TRUE(pumpUntil([&] { return !dmrBridges.made.empty(); }));
    EXPECT_EQ(dmrBridges.made.back()->configs.at(0).deviceToken, kStoredToken);
    EXPECT_EQ(dmrBridges.made.back()->configs.at(0).password, QString::fromUtf8(kStoredPassword));
    EXPECT_EQ(f.deviceToken(), kStoredToken);
    ASSERT_TRUE(pumpUntil([&] { return f.secretsNotice().isEmpty(); }));
    EXPECT_EQ(ring.items->byAccount.value(DMRBridgeConfig::deviceTokenKey), kStoredToken.toUtf8());
}

// The same against a real Secret Service (gnome-keyring on a private bus),
// its keyring locked behind a window that is cancelled or that nobody
// answers: the identifier of the earlier setup is not replaced by a new one
// on the screen or on the link.
class DmrKeyringSecretService : public DmrKeyring {
protected:
    void runLocked(SecretServiceSession::UnlockWindow window) {
        SecretServiceSession session;
        if (!session.isRunning()) GTEST_SKIP() << "no private Secret Service: " << session.failure().toStdString();
        KeychainHelper ring(std::make_unique<QtKeychainBackend>(std::chrono::milliseconds(3000)));
        ASSERT_TRUE(runTask(ring.save(kStoredToken, DMRBridgeConfig::deviceTokenKey)).value.value_or(false));
        ASSERT_TRUE(runTask(ring.save(QString::fromUtf8(kStoredPassword), DMRBridgeConfig::passwordKey))
                        .value.value_or(false));
        ASSERT_TRUE(session.lock(window));
        const bool waits = window == SecretServiceSession::UnlockWindow::unanswered;

        AppRun run(ring);
        ASSERT_TRUE(run.start(servicesFor(run)));
        DmrSettingsModel& f = *run.form;
        ASSERT_TRUE(pumpUntil([&] { return f.secretsNotice() == DmrLinkModel::secretsUnreadText; }, 20s));
        EXPECT_EQ(f.deviceToken(), QString()) << "none made up";
        EXPECT_EQ(ring.unlockWindowOpen(), waits);

        f.listen();
        ASSERT_TRUE(pumpUntil([&] { return run.vm->dmrLink()->isWaitingForKeyring() == waits; }, 20s));
        QTest::qWait(waits ? 3500 : 500);  // past the time limit
        EXPECT_TRUE(dmrBridges.made.empty()) << "no link without the identifier";
        EXPECT_EQ(run.linkText(), waits ? keyringWaitText() : QStringLiteral("未连接"));
        EXPECT_EQ(f.deviceToken(), QString());
        EXPECT_EQ(f.secretsNotice(), waits ? DmrLinkModel::secretsAwaitedText : DmrLinkModel::secretsUnreadText);
        expectTheNoticeNamesWhatCanBeDone(f);
        EXPECT_EQ(session.itemsHeld(KeychainHelper::serviceName()), 2) << "the two items, no more";
        run.vm.reset();
    }
};

// Without any Secret Service on the session bus: the bridge works with an
// identifier for the run, a new one at the next start, and the screen says
// so instead of the keyring keeping it.
TEST_F(DmrKeyringSecretService, WithoutAnySecretServiceTheIdentifierIsNewAtEachStartAndTheScreenSaysSo) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    QTemporaryDir busDir;
    ASSERT_TRUE(busDir.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", SecretServiceSession::deadBusAddress(busDir).toUtf8());
    KeychainHelper ring(std::make_unique<QtKeychainBackend>(std::chrono::milliseconds(3000)));
    AppRun run(ring);
    ASSERT_TRUE(run.start(servicesFor(run)));
    ASSERT_TRUE(pumpUntil([&] { return !run.form->deviceToken().isEmpty(); }, 20s));
    const QString first = run.form->deviceToken();
    EXPECT_TRUE(kLowerUuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(run.form->secretsNotice(), DmrLinkModel::secretsNoKeyringText);
    EXPECT_EQ(run.form->tokenNote(), deviceTokenNote(DeviceTokenKeeping::noKeyring));
    run.form->listen();
    ASSERT_TRUE(pumpUntil([&] { return !dmrBridges.made.empty(); }, 20s));
    EXPECT_EQ(dmrBridges.made.back()->configs.at(0).deviceToken, first);
    EXPECT_EQ(run.form->secretsNotice(), DmrLinkModel::secretsNoKeyringText) << "the save could not keep them either";

    ASSERT_TRUE(run.start(servicesFor(run)));
    ASSERT_TRUE(pumpUntil([&] { return !run.form->deviceToken().isEmpty(); }, 20s));
    EXPECT_NE(run.form->deviceToken(), first);
    EXPECT_EQ(run.form->secretsNotice(), DmrLinkModel::secretsNoKeyringText);
    run.vm.reset();
}

// Before any bridge is set up, on a session bus where no Secret Service
// runs: the screen says at once that the identifier will last a run.
TEST_F(DmrKeyringSecretService, BeforeTheFirstSetupOnABusWithoutAnySecretServiceTheScreenSaysSo) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession bus(SecretServiceSession::Keyring::none);
    if (!bus.isRunning()) GTEST_SKIP() << "no private session bus: " << bus.failure().toStdString();
    KeychainHelper ring(std::make_unique<QtKeychainBackend>(std::chrono::milliseconds(3000)));
    AppRun run(ring, /*setUp=*/false);
    ASSERT_TRUE(run.start(servicesFor(run)));
    EXPECT_FALSE(run.vm->dmrBridgeConfig().isConfigured());
    EXPECT_EQ(run.form->tokenNote().toStdString(), deviceTokenNote(DeviceTokenKeeping::noKeyring).toStdString());
    EXPECT_EQ(run.form->secretsNotice().toStdString(), DmrLinkModel::secretsNoKeyringText.toStdString());
    run.vm.reset();
}

// ... and with a keyring, locked: the keyring keeps it, and nothing asked
// the user to unlock it.
TEST_F(DmrKeyringSecretService, BeforeTheFirstSetupALockedKeyringIsNamedWithoutAWindow) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession session;
    if (!session.isRunning()) GTEST_SKIP() << "no private Secret Service: " << session.failure().toStdString();
    ASSERT_TRUE(session.lock());
    KeychainHelper ring(std::make_unique<QtKeychainBackend>(std::chrono::milliseconds(3000)));
    AppRun run(ring, /*setUp=*/false);
    ASSERT_TRUE(run.start(servicesFor(run)));
    EXPECT_EQ(run.form->tokenNote().toStdString(), deviceTokenNote(DeviceTokenKeeping::keyring).toStdString());
    EXPECT_EQ(run.form->secretsNotice().toStdString(), QString().toStdString());
    EXPECT_EQ(session.promptsAsked(), 0);
    EXPECT_FALSE(ring.unlockWindowOpen());
    run.vm.reset();
}

TEST_F(DmrKeyringSecretService, ALockedKeyringWhoseWindowIsCancelledKeepsTheIdentifier) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    runLocked(SecretServiceSession::UnlockWindow::cancelled);
}

TEST_F(DmrKeyringSecretService, ALockedKeyringNobodyUnlocksKeepsTheLinkWaiting) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    runLocked(SecretServiceSession::UnlockWindow::unanswered);
}

}  // namespace
