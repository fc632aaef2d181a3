#pragma once

// The local demo on 127.0.0.1 for trying the app without an account: a
// platform with demo accounts, groups of every type, devices and the
// administration records (DemoPlatform), and a voice server that keeps the
// groups apart. Each start makes a fresh random password for the demo
// accounts; `describe()` tells how to log in.
//
//   LocalDemoServers servers;
//   app --platform-url servers.platformOrigin() --voice-host 127.0.0.1 --voice-port servers.voicePort()

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "support/KZV21TestPeer.h"
#include "support/qt/DemoPlatform.h"
#include "support/qt/PlatformTestPeer.h"

namespace ptt::test {

class LocalDemoServers {
public:
    struct Options {
        uint16_t voicePort = 0;  // 0: any free port
        // The voice server keeps every datagram for assertions; a demo that
        // runs for hours does not.
        bool keepVoiceRecords = true;
    };

    // Accounts "demo1" and "demo2" (callsigns DEMO1 and DEMO2, so that two
    // app instances can talk to each other) and the administrator
    // "demoadmin" (DEMOA).
    explicit LocalDemoServers(Options options);
    LocalDemoServers() : LocalDemoServers(Options{}) {}

    QString platformOrigin() const { return platform_.origin(); }
    uint16_t voicePort() const { return voice_.port(); }
    const QString& password() const { return password_; }
    static QStringList usernames() { return DemoPlatform::usernames(); }
    static QString adminUsername() { return QString::fromLatin1(DemoPlatform::kAdminUsername); }

    PlatformTestPeer& platform() { return platform_; }
    DemoPlatform& demo() { return *demo_; }
    KZV21TestPeer& voice() { return voice_; }

    QString describe() const;
    // Writes the platform origin, the voice port and the password, one per
    // line, then "key=value" lines for the rest (the administrator's user
    // name, ...), to `path`, readable by its owner only (it holds the
    // password); false when it cannot be written.
    bool writeReadyFile(const QString& path) const;
    // The "key=value" lines of the ready file after the first three.
    QStringList readyFileExtras() const;

private:
    PlatformTestPeer platform_;
    KZV21TestPeer voice_;
    QString password_;
    std::unique_ptr<DemoPlatform> demo_;
};

}  // namespace ptt::test
