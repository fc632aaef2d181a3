#pragma once

// A D-Bus session bus of a test's own: a dbus-daemon without service
// directories (nothing is started by activation, so the only services on it
// are those the test starts), listening in a folder the caller gives. It is
// stopped when the object is destroyed.

#include <QProcess>
#include <QString>

#include <memory>

namespace ptt::test {

class PrivateSessionBus {
public:
    // Starts the daemon with its socket and configuration in `folder`.
    explicit PrivateSessionBus(const QString& folder);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    // Why it did not start.
    const QString& failure() const { return failure_; }
    const QString& address() const { return address_; }

private:
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QString failure_;
};

}  // namespace ptt::test
