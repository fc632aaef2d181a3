#include "Veltrano/Settings/BridgeSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "PTTInfra/Storage/KeychainHelper.h"
#include "PTTInfra/Storage/PrivateFiles.h"

namespace ptt {

BridgeSettingsStore::BridgeSettingsStore(QString settingsFile, QString legacyFile, KeychainHelper& keychain)
    : settingsFile_(std::move(settingsFile)), legacyFile_(std::move(legacyFile)), keychain_(keychain) {}

void BridgeSettingsStore::adoptLegacyFile() {
    if (legacyFile_.isEmpty() || !QFileInfo::exists(legacyFile_)) return;
    {
        const QSettings legacy(legacyFile_, QSettings::IniFormat);
        const QVariant record = legacy.value(DMRBridgeConfig::settingsKey);
        private_files::prepareFile(settingsFile_);
        QSettings settings(settingsFile_, QSettings::IniFormat);
        // A record saved since (by this build) is the newer one.
        if (record.isValid() && !settings.contains(DMRBridgeConfig::settingsKey)) {
            settings.setValue(DMRBridgeConfig::settingsKey, record);
        }
        settings.sync();
        // The old file goes only once its record is safely in the new one.
        if (settings.status() != QSettings::NoError) return;
    }
    QFile::remove(legacyFile_);
    // The folder was made for this one file; left when anything else is in it.
    QDir().rmdir(QFileInfo(legacyFile_).absolutePath());
}

QCoro::Task<DMRBridgeConfig::LoadResult> BridgeSettingsStore::load() {
    adoptLegacyFile();
    QSettings settings(settingsFile_, QSettings::IniFormat);
    co_return co_await DMRBridgeConfig::load(settings, keychain_);
}

QCoro::Task<DMRBridgeConfig::SaveResult> BridgeSettingsStore::save(DMRBridgeConfig config, bool passwordKnown) {
    adoptLegacyFile();
    private_files::prepareFile(settingsFile_);
    QSettings settings(settingsFile_, QSettings::IniFormat);
    co_return co_await config.save(settings, keychain_, passwordKnown);
}

QCoro::Task<bool> BridgeSettingsStore::keyringAnswered() {
    co_return co_await keychain_.unlockWindowClosed();
}

}  // namespace ptt
