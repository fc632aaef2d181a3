#pragma once

#include <QString>

namespace ptt {

// Where the app keeps its files: the user defaults in the XDG config folder,
// the local stores ("call_history.json", "text_messages.json", ...) in the
// XDG data folder.
struct AppPaths {
    QString settingsFile;   // the user-defaults file
    QString dataDirectory;  // the stores; made on first write
    // Where earlier builds kept the DMR bridge settings apart from the rest;
    // adopted into settingsFile and removed (BridgeSettingsStore).
    QString legacyBridgeSettingsFile;

    // $XDG_CONFIG_HOME/Veltrano/Veltrano.conf and $XDG_DATA_HOME/Veltrano
    // (the old bridge file: $XDG_CONFIG_HOME/Unknown Organization/Veltrano.conf).
    static AppPaths standard();
    // Both under one folder (tests).
    static AppPaths under(const QString& root);

    QString dataFile(const QString& name) const { return dataDirectory + QLatin1Char('/') + name; }
};

}  // namespace ptt
