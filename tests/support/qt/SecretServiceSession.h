#pragma once

// A private Secret Service for one test: a D-Bus session bus of its own (a
// dbus-daemon with no service activation) and (unless asked for a bus
// without one) a gnome-keyring daemon started
// explicitly with --daemonize --unlock --components=secrets and an empty
// password, with HOME and the XDG folders in a temporary folder. A keyring
// that the bus started on its own could not show its unlock prompt and reads
// would then find nothing, hence the explicit start and the wait until
// "org.freedesktop.secrets" is owned.
//
// While it runs, DBUS_SESSION_BUS_ADDRESS of this process points at the
// private bus (set it up before the first keychain use of the process). Both
// daemons are stopped by their pids when the session is destroyed.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "support/qt/PrivateSessionBus.h"

namespace ptt::test {

class SilentPrompter;

class SecretServiceSession {
public:
    // Whether the bus gets its Secret Service: with `none` it is a session
    // bus like any other where no keyring runs nor can be started.
    enum class Keyring { running, none };

    explicit SecretServiceSession(Keyring keyring = Keyring::running);
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    bool isRunning() const { return running_; }
    // Why the session could not start (for GTEST_SKIP).
    const QString& failure() const { return failure_; }
    const QString& busAddress() const { return busAddress_; }

    // How many items the Secret Service holds for (service, account), as
    // secret-tool finds them under QtKeychain's attributes; nothing when
    // secret-tool is missing. The secrets it prints are never passed on.
    std::optional<int> itemCount(const QString& service, const QString& account) const;

    // How the stand-in for the desktop's unlock window answers.
    enum class UnlockWindow {
        // Shown to nobody: never answered, as on a desktop where the user
        // leaves the window alone.
        unanswered,
        // Cancelled at once (the prompter refuses to show it, which the
        // keyring takes as the user's cancel).
        cancelled,
    };
    // Locks the keyring (its login collection), as a desktop does after a
    // while or at a screen lock, with a prompter on the bus that answers its
    // unlock window as `window` says. True when locked.
    bool lock(UnlockWindow window = UnlockWindow::unanswered);
    // How many items the Secret Service holds for `service`, locked or not,
    // as its search lists them (no secret is read, no window opens);
    // nothing when the search fails.
    std::optional<int> itemsHeld(const QString& service) const;
    // How many prompts the keyring holds (shown or waiting to be).
    std::optional<int> promptsHeld() const;
    // How many unlock prompts the keyring asked the prompter for.
    int promptsAsked() const;
    // The user cancels the unlock windows that were left unanswered so far
    // (late: after the app's time limit, say).
    void cancelOpenWindows();
    // The keyring is held up (its process stopped, as a daemon that is busy
    // or swapped out: calls wait for it) or goes on again, answering what
    // waited. True when the keyring's process took the signal.
    bool holdUp(bool held);

    // A bus address where nothing listens: a process with no Secret Service.
    static QString deadBusAddress(const QTemporaryDir& dir);

private:
    bool start(Keyring keyring);
    void stop();
    std::optional<qint64> secretsOwnerPid() const;

    QTemporaryDir dir_;
    std::unique_ptr<PrivateSessionBus> bus_;
    qint64 keyringPid_ = 0;
    bool heldUp_ = false;
    QString busAddress_;
    std::unique_ptr<SilentPrompter> prompter_;
    std::optional<QByteArray> previousAddress_;
    bool running_ = false;
    QString failure_;
};

}  // namespace ptt::test
