// The DMR bridge settings live in the app's one settings file: an upgrade
// from a build that kept them in a second file keeps them and removes that
// file; the stored keys are spelt once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QSet>
#include <QTemporaryDir>

#include "Veltrano/Core/AppPaths.h"
#include "Veltrano/Settings/BridgeSettingsStore.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "support/qt/MemoryKeychain.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::test;

namespace {

class BridgeSettingsUpgrade : public ::testing::Test {
protected:
    QTemporaryDir dir;
    AppPaths paths = AppPaths::under(dir.path());
    MemoryKeychain keychain;

    DMRBridgeConfig load() {
        BridgeSettingsStore store(paths.settingsFile, paths.legacyBridgeSettingsFile, keychain.helper);
        auto outcome = runTask(store.load());
        EXPECT_TRUE(outcome.succeeded());
        return outcome.value.value_or(DMRBridgeConfig::LoadResult{}).config;
    }
    void save(const DMRBridgeConfig& config) {
        BridgeSettingsStore store(paths.settingsFile, paths.legacyBridgeSettingsFile, keychain.helper);
        EXPECT_TRUE(runTask(store.save(config)).succeeded());
    }
    // What an earlier build left: the record in the second file, the
    // secrets in the keychain.
    void writeLegacy(const DMRBridgeConfig& config, const QString& extraKey = {}) {
        QDir().mkpath(QFileInfo(paths.legacyBridgeSettingsFile).absolutePath());
        QSettings legacy(paths.legacyBridgeSettingsFile, QSettings::IniFormat);
        EXPECT_TRUE(runTask(config.save(legacy, keychain.helper)).succeeded());
        if (!extraKey.isEmpty()) legacy.setValue(extraKey, 1);
    }
    static DMRBridgeConfig sample(const QString& callsign) {
        DMRBridgeConfig c;
        c.bridgeServer = QStringLiteral("bridge.example.org");
        c.bridgePort = 8443;
        c.callsign = callsign;
        c.dmrID = 4601234;
        c.password = QStringLiteral("hotspot-1");
        c.talkgroup = 46025;
        c.networkType = DMRNetworkType::freedmr;
        c.dmrServer = QStringLiteral("master.example.net");
        c.slot = 1;
        return c;
    }
};

TEST_F(BridgeSettingsUpgrade, SettingsFromTheOldFileSurviveAndTheOldFileGoes) {
    const DMRBridgeConfig before = sample(QStringLiteral("BG7OLD"));
    writeLegacy(before);
    ASSERT_TRUE(QFileInfo::exists(paths.legacyBridgeSettingsFile));

    DMRBridgeConfig loaded = load();
    loaded.deviceToken.clear();
    DMRBridgeConfig expected = before;
    expected.deviceToken.clear();
    EXPECT_EQ(loaded, expected);
    EXPECT_FALSE(QFileInfo::exists(paths.legacyBridgeSettingsFile));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(paths.legacyBridgeSettingsFile).absolutePath()));
    // Now in the app's own file, next to its other keys.
    EXPECT_TRUE(QSettings(paths.settingsFile, QSettings::IniFormat).contains(DMRBridgeConfig::settingsKey));

    // A later change is kept there, and nothing brings the old file back.
    DMRBridgeConfig changed = load();
    changed.callsign = QStringLiteral("BG7NEW");
    save(changed);
    EXPECT_EQ(load().callsign, QStringLiteral("BG7NEW"));
    EXPECT_FALSE(QFileInfo::exists(paths.legacyBridgeSettingsFile));
}

TEST_F(BridgeSettingsUpgrade, ARecordAlreadyInTheAppFileWinsAndAnOldFolderWithOtherFilesStays) {
    save(sample(QStringLiteral("BG7CUR")));
    writeLegacy(sample(QStringLiteral("BG7OLD")));
    const QString folder = QFileInfo(paths.legacyBridgeSettingsFile).absolutePath();
    QFile other(folder + QStringLiteral("/Other.conf"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    EXPECT_EQ(load().callsign, QStringLiteral("BG7CUR"));
    EXPECT_FALSE(QFileInfo::exists(paths.legacyBridgeSettingsFile));
    EXPECT_TRUE(QFileInfo::exists(other.fileName()));
}

TEST_F(BridgeSettingsUpgrade, WithoutAnOldFileTheDefaultsLoad) {
    // An unconfigured bridge asks the keychain nothing: no device token yet.
    EXPECT_EQ(load(), DMRBridgeConfig{});
}

TEST(StoredKeys, EveryKeyIsSpeltOnceAndKeychainItemsAreSecrets) {
    QSet<QString> names;
    for (const StoredKey& key : stored::all) {
        EXPECT_FALSE(names.contains(key.key())) << key.name;
        names.insert(key.key());
        EXPECT_EQ(key.store == StoredIn::keychain, key.type == StoredType::secret) << key.name;
    }
}

}  // namespace
