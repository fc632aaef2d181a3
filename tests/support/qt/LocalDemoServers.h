#pragma once

// The local demo on 127.0.0.1 for trying the app without an account:
// - a platform with demo accounts, groups of every type, devices and the
//   administration records (DemoPlatform);
// - a voice server that keeps the groups apart;
// and, each when its option is on:
// - a DMR bridge the DMR settings can point at (DemoBridge);
// - a station that talks, texts and moves in a demo group (DemoStation);
// - a remote radio interface for the radio panel (RadioInterfacePeer);
// - the maker's site: the version file and the legal pages.
// Each start makes a fresh random password for the demo accounts, unless
// `Options::dataDir` names a folder that keeps the accounts (their records
// and passwords, "accounts.json", the owner's alone) from one start to the
// next, so that a login an app remembered still works after a restart;
// `describe()` tells how to log in and where everything is.
//
//   LocalDemoServers servers(LocalDemoServers::Options::fullDemo());
//   app --platform-url servers.platformOrigin() --voice-host 127.0.0.1 --voice-port servers.voicePort()

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

#include "support/KZV21TestPeer.h"
#include "support/qt/DemoPlatform.h"
#include "support/qt/PlatformTestPeer.h"

namespace ptt::test {

class DemoBridge;
class DemoStation;
class RadioInterfacePeer;

class LocalDemoServers {
public:
    struct Options {
        uint16_t voicePort = 0;  // 0: any free port
        // The servers keep every request and datagram for assertions; a
        // demo that runs for hours does not.
        bool keepRecords = true;
        bool bridge = false;
        bool station = false;
        bool radioInterface = false;
        bool makerSite = false;
        // The groups the station talks in, one device of it in each: by
        // default the multi-speaker room (its tiles) and a plain group (the
        // call history, playback and captions).
        QList<int64_t> stationGroups{DemoPlatform::kMultiSpeakerGroup, DemoPlatform::kStationGroup};
        // How often the station talks and the bridge reports a call.
        std::chrono::milliseconds stationPhraseInterval{20000};
        std::chrono::milliseconds bridgeCallInterval{45000};
        // The version file names a newer build than any local one, so that
        // the update prompt shows.
        bool newerVersion = false;
        // Where the accounts and their password are kept across starts
        // (made, 0700, when missing); empty: nothing kept. A file there that
        // cannot be read is moved aside as "accounts.json.unreadable-<unix
        // time>" and the accounts start afresh (describe() ends with the new
        // password, framed). What cannot be kept there throws, saying what
        // to do in one line: the folder is no folder or cannot be made or
        // written, something other than a regular file is in the accounts'
        // place (never opened for reading: a named pipe would hang the
        // start), or another demo runs on the folder (its "servers.lock" is
        // held while one runs).
        QString dataDir;

        // Every part on, nothing recorded.
        static Options fullDemo() {
            Options o;
            o.keepRecords = false;
            o.bridge = o.station = o.radioInterface = o.makerSite = true;
            return o;
        }
    };

    // Accounts "demo1" and "demo2" (callsigns DEMO1 and DEMO2, so that two
    // app instances can talk to each other) and the administrator
    // "demoadmin" (DEMOA).
    explicit LocalDemoServers(Options options);
    LocalDemoServers() : LocalDemoServers(Options{}) {}
    ~LocalDemoServers();

    QString platformOrigin() const { return platform_.origin(); }
    uint16_t voicePort() const { return voice_.port(); }
    const QString& password() const { return password_; }
    static QStringList usernames() { return DemoPlatform::usernames(); }
    static QString adminUsername() { return QString::fromLatin1(DemoPlatform::kAdminUsername); }
    // Empty or 0 for the parts that are off.
    QString makerSiteOrigin() const;
    quint16 bridgePort() const;
    // The station's devices ("DEMO9-3", ...), one per group it talks in.
    QStringList stationKeys() const;
    QString radioInterfaceKey() const;

    PlatformTestPeer& platform() { return platform_; }
    DemoPlatform& demo() { return *demo_; }
    KZV21TestPeer& voice() { return voice_; }
    DemoBridge* bridge() { return bridge_.get(); }
    const std::vector<std::unique_ptr<DemoStation>>& stations() const { return stations_; }
    RadioInterfacePeer* radioInterface() { return radio_.get(); }

    QString describe() const;
    // The file that keeps the accounts and the one a running demo holds
    // locked (empty without a data folder).
    QString accountsPath() const;
    QString lockPath() const;
    // Writes the platform origin, the voice port and the password, one per
    // line, then "key=value" lines for the rest (readyFileExtras()), to
    // `path`, readable by its owner only (it holds the password); false when
    // it cannot be written.
    bool writeReadyFile(const QString& path) const;
    // "admin=<user name>", then for the parts that are on
    // "site=<origin>", "bridge=127.0.0.1:<port>", "station=<CALL-SSID>[,...]",
    // "radio=<CALL-SSID>", and "renewed=<path>" when an unreadable accounts
    // file was moved aside to <path>.
    QStringList readyFileExtras() const;

private:
    void keepAccounts();
    void lockDataFolder();
    bool saveAccounts(QString* error = nullptr) const;

    Options options_;
    PlatformTestPeer platform_;
    KZV21TestPeer voice_;
    QString password_;
    // Where an accounts file that could not be read was moved.
    QString accountsAside_;
    // Held from the data folder's lock until the servers end (also when the
    // constructor throws after taking it).
    struct HeldLock {
        int fd = -1;
        HeldLock() = default;
        HeldLock(const HeldLock&) = delete;
        HeldLock& operator=(const HeldLock&) = delete;
        ~HeldLock();
    };
    HeldLock lock_;
    std::unique_ptr<DemoPlatform> demo_;
    std::unique_ptr<PlatformTestPeer> site_;
    std::unique_ptr<DemoBridge> bridge_;
    std::vector<std::unique_ptr<DemoStation>> stations_;
    std::unique_ptr<RadioInterfacePeer> radio_;
};

}  // namespace ptt::test
