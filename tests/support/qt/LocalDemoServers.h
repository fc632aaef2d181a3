#pragma once

// A platform and a voice server on 127.0.0.1 for trying the app without an
// account: the loopback test peers with demo accounts and two groups. Each
// start makes a fresh random password for the demo accounts; `describe()`
// tells how to log in.
//
//   LocalDemoServers servers;
//   app --platform-url servers.platformOrigin() --voice-host 127.0.0.1 --voice-port servers.voicePort()

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "support/KZV21TestPeer.h"
#include "support/qt/PlatformDeviceTable.h"
#include "support/qt/PlatformTestPeer.h"

namespace ptt::test {

class LocalDemoServers {
public:
    // Two accounts ("demo1", "demo2": callsigns DEMO1 and DEMO2), so that two
    // app instances can talk to each other.
    // Without `keepRecords` the voice server keeps no datagrams (benchmarks
    // that send floods through it).
    explicit LocalDemoServers(uint16_t voicePort = 0, bool keepRecords = true);

    QString platformOrigin() const { return platform_.origin(); }
    uint16_t voicePort() const { return voice_.port(); }
    const QString& password() const { return password_; }
    static QStringList usernames() { return {QStringLiteral("demo1"), QStringLiteral("demo2")}; }

    PlatformTestPeer& platform() { return platform_; }
    KZV21TestPeer& voice() { return voice_; }

    QString describe() const;
    // Writes the platform origin, the voice port and the password, one per
    // line, to `path`, readable by its owner only (it holds the password);
    // false when it cannot be written.
    bool writeReadyFile(const QString& path) const;

private:
    PeerReply login(const RecordedRequest& request);
    PeerReply userInfo(const RecordedRequest& request) const;
    // The groups and the server with the counts of the devices now online.
    PeerReply groupList() const;
    PeerReply serverList() const;
    int64_t onlineDevices(std::optional<int64_t> groupId) const;

    PlatformTestPeer platform_;
    PlatformDeviceTable devices_{platform_};
    KZV21TestPeer voice_;
    QString password_;
    QJsonObject tokens_;  // token -> username
};

}  // namespace ptt::test
