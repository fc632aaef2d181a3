#pragma once

// A stand-in for KDE's wallet service (kwalletd5) on a private session bus,
// for the keychain's tests: on a Plasma 5 desktop (XDG_CURRENT_DESKTOP=KDE,
// KDE_SESSION_VERSION=5) with the wallet on the bus, QtKeychain keeps its
// items there, asking over Qt's own D-Bus, whose answers reach the app as
// posted events (the Secret Service's come through GLib's main loop).
//
// It answers the wallet calls QtKeychain makes (the wallet's name, open,
// an entry's type, read, write, remove) from items it keeps in memory, on a
// thread of its own, so that the app's thread can be busy while it answers.
// A call of a kind the test holds is answered only when released: the
// wallet thinking, or waiting for the user.
//
// While it runs, DBUS_SESSION_BUS_ADDRESS and the desktop's variables of
// this process name the private bus and a Plasma 5 session (set it up before
// the process first touches the keychain: QtKeychain picks its backend
// once).

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace ptt::test {

class PrivateSessionBus;
class KWalletService;

class KWalletStandIn {
public:
    KWalletStandIn();
    ~KWalletStandIn();
    KWalletStandIn(const KWalletStandIn&) = delete;
    KWalletStandIn& operator=(const KWalletStandIn&) = delete;

    bool isRunning() const { return running_; }
    // Why it could not start (for GTEST_SKIP).
    const QString& failure() const { return failure_; }

    // The wallet's items, by QtKeychain's folder (the service) and key.
    void setItem(const QString& folder, const QString& key, const QByteArray& value);
    std::optional<QByteArray> item(const QString& folder, const QString& key) const;

    // Calls with these names (e.g. "readEntry") are held until released.
    void holdCalls(const QStringList& members);
    // How many calls are held now.
    int held() const;
    // Answers the held calls. Returns once the app's process has taken the
    // answers off the bus (they wait as events for its thread), or after
    // `limit`: false then.
    bool releaseHeld(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    QTemporaryDir dir_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<KWalletService> service_;
    QHash<QByteArray, std::optional<QByteArray>> savedEnvironment_;
    bool running_ = false;
    QString failure_;
};

}  // namespace ptt::test
