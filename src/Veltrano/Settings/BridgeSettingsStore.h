#pragma once

// The DMR bridge settings in the app's own store: the record in the app's
// settings file, the secrets in the keychain (DMRBridgeConfig's stored form).
//
// Earlier builds wrote the record to a second file, the default settings of
// a program without an organisation ("Unknown Organization/Veltrano.conf" in
// the config folder). The first load moves that record into the app's file
// (unless the app's file holds one already) and removes the old file, so an
// upgrade keeps the operator's bridge settings and leaves one store.
//
// Main thread (the keychain needs its event loop).

#include <QString>

#include <QCoroTask>

#include "PTTInfra/Models/DMRBridgeConfig.h"

namespace ptt {

class KeychainHelper;

class BridgeSettingsStore {
public:
    // `legacyFile` may be empty (nothing to adopt). The keychain must outlive
    // the store.
    BridgeSettingsStore(QString settingsFile, QString legacyFile, KeychainHelper& keychain);

    QCoro::Task<DMRBridgeConfig::LoadResult> load();
    QCoro::Task<DMRBridgeConfig::SaveResult> save(DMRBridgeConfig config, bool passwordKnown = true);
    // Completes once the keyring's unlock window that the app caused is
    // closed: true when the keyring was unlocked there (or none was open).
    QCoro::Task<bool> keyringAnswered();

private:
    void adoptLegacyFile();

    QString settingsFile_;
    QString legacyFile_;
    KeychainHelper& keychain_;
};

}  // namespace ptt
