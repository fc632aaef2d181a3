#pragma once

// Brings the app's keyring items within reach before QtKeychain is asked for
// them, with the Secret Service's own D-Bus calls (Unlock and its Prompt).
//
// QtKeychain (over libsecret) unlocks a locked keyring by itself, but when
// its unlock window is cancelled a read answers as if the item did not exist,
// nobody can bound or follow that window, and every later QtKeychain job of
// the process queues behind it. So the app unlocks first: the default
// collection (where new items go) and any locked item of its service, in one
// Unlock call with one window. QtKeychain is asked only once nothing of the
// app's is locked, and its "no such item" is then true.
//
// The window is never taken back. Prompt.Dismiss is the standard call for
// it, but gnome-keyring 42 (Debian 12) aborts on a Dismiss while its unlock
// is under way (an assertion in its unlock prompt), taking every program's
// secrets down with it. The window stays the user's to answer; whether one
// of the app's is open is told, so the app can say so, and it is followed
// until it closes (a caller that stopped waiting may then go on).
//
// Main thread (a Qt event loop); one object per process, shared by every
// caller, so that concurrent callers share one window.

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace ptt {

class SecretServiceUnlock : public QObject, public std::enable_shared_from_this<SecretServiceUnlock> {
    Q_OBJECT

public:
    enum class Outcome {
        // Nothing of the service's is locked (any more).
        unlocked,
        // The unlock window was cancelled, or the keyring could not show it.
        cancelled,
        // No answer within the time limit; the window may still be open.
        unanswered,
        // The Secret Service answered with an error.
        failed,
        // No Secret Service on the session bus (QtKeychain finds none either).
        noService,
    };

    // Makes sure nothing of `service` is locked, asking the user in the
    // keyring's window when something is. A window of the app's that is
    // already open is waited for instead of opening another.
    QCoro::Task<Outcome> unlock(QString service, std::chrono::milliseconds timeLimit);

    // Whether there is no Secret Service to ask: none on the session bus and
    // none the bus starts when asked (or no session bus at all). Asked with
    // the one call every D-Bus peer answers, so that nothing is unlocked,
    // read or shown; true only on the answers that make unlock() say
    // noService, never on a missing answer.
    static QCoro::Task<bool> serviceMissing(std::chrono::milliseconds timeLimit);

    bool windowOpen() const { return !windowPath_.isEmpty(); }
    // Completes once no window of the app's is open: true when the keyring
    // was unlocked there, or no window was open.
    QCoro::Task<bool> windowClosed();
    // Told each time a window of the app's opens (true) or closes (false).
    void setOnWindowChanged(std::function<void(bool open)> handler) { onWindowChanged_ = std::move(handler); }

signals:
    void windowEnded(bool unlocked);
    void checkEnded(ptt::SecretServiceUnlock::Outcome outcome);

private slots:
    void promptCompleted(bool dismissed, const QDBusVariant& result);

private:
    QCoro::Task<Outcome> check(QString service, std::chrono::steady_clock::time_point deadline);
    void setWindow(const QString& path);

    QString windowPath_;
    bool checking_ = false;
    std::function<void(bool)> onWindowChanged_;
};

}  // namespace ptt
