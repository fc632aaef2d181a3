#pragma once

// The app's small secrets (remembered password, DMR bridge credentials), one
// item per key under the service "com.morvane.ptt", kept by the desktop's
// Secret Service through QtKeychain. Never in a settings file: QtKeychain's
// plaintext fallback stays off, so without a Secret Service a read gives
// nothing and a save answers false.
//
// The operations are coroutines: each awaits its QtKeychain job (bounded by
// kJobTimeLimit) without a nested event loop, so the GUI thread goes on with
// its own events meanwhile. Start them on a thread with a Qt event
// dispatcher, normally the main one; they resume there.
//
// A locked keyring is unlocked first, in a window of the system, by the
// app's own Secret Service calls (SecretServiceUnlock): only then is an item
// read or written, so that "no such item" is never the answer of a keyring
// that could not look. A window nobody answers costs the whole time limit
// and stays open (it cannot be taken back safely); the app is told while
// one is open and when it closes. A piece of work that makes several calls
// (the bridge's secrets) makes them through one KeychainAction, which asks
// for the keyring once and waits that long once at most.

#include <QByteArray>
#include <QHash>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ptt {

// The secret store underneath KeychainHelper.
class KeychainBackend {
public:
    // unanswered: the keyring gave no answer within the time limit (locked,
    // and its unlock window not answered); locked: it stayed locked (its
    // unlock window was cancelled). Both are failures that say nothing of
    // the items. noKeyring: there is no keyring to ask (no Secret Service on
    // the session bus), so none of its items exists.
    enum class Status { ok, notFound, failed, unanswered, locked, noKeyring };

    struct ReadResult {
        Status status = Status::failed;
        QByteArray data;
    };

    // Told the outcome of a write that was left unanswered, once it ends
    // after all (on the main thread).
    using LateWrite = std::function<void(Status)>;

    virtual ~KeychainBackend() = default;

    // Brings the items of `service` within reach before they are read or
    // written: a locked keyring is asked to unlock in its window. ok when
    // nothing of the service's is locked; noKeyring when there is no keyring
    // (the calls then fail on their own).
    virtual QCoro::Task<Status> unlock(QString service) = 0;
    // Whether there is a keyring at all, told without unlocking or reading
    // anything (no window opens, nothing of the app's is touched): true only
    // when there is none to ask; a keyring that does not answer in time is
    // not missing.
    virtual QCoro::Task<bool> keyringMissing() = 0;
    // An unlock window of the app's is open (it takes the keyboard).
    virtual bool unlockWindowOpen() const = 0;
    // Completes once no unlock window of the app's is open: true when the
    // keyring was unlocked there, or none was open.
    virtual QCoro::Task<bool> unlockWindowClosed() = 0;
    // Told each time an unlock window of the app's opens or closes.
    virtual void setOnUnlockWindowChanged(std::function<void(bool open)> handler) = 0;

    // Replaces any earlier value of (service, account) in one step; a failed
    // write leaves the earlier value in place. `late` (may be empty) hears
    // the outcome of a write that the time limit cut short.
    virtual QCoro::Task<Status> write(QString service, QString account, QByteArray data, LateWrite late) = 0;
    virtual QCoro::Task<ReadResult> read(QString service, QString account) = 0;
    virtual QCoro::Task<Status> remove(QString service, QString account) = 0;
};

class SecretServiceUnlock;

// QtKeychain over the Secret Service, without the plaintext fallback; the
// keyring unlocked by the app's own calls first.
class QtKeychainBackend final : public KeychainBackend {
public:
    static constexpr std::chrono::milliseconds kJobTimeLimit{15'000};

    // `timeLimit`: how long a job or an unlock window may go unanswered
    // (tests shorten it).
    explicit QtKeychainBackend(std::chrono::milliseconds timeLimit = kJobTimeLimit);
    ~QtKeychainBackend() override;

    QCoro::Task<Status> unlock(QString service) override;
    QCoro::Task<bool> keyringMissing() override;
    bool unlockWindowOpen() const override;
    QCoro::Task<bool> unlockWindowClosed() override;
    void setOnUnlockWindowChanged(std::function<void(bool open)> handler) override;
    QCoro::Task<Status> write(QString service, QString account, QByteArray data, LateWrite late) override;
    QCoro::Task<ReadResult> read(QString service, QString account) override;
    QCoro::Task<Status> remove(QString service, QString account) override;

private:
    std::chrono::milliseconds timeLimit_;
    std::shared_ptr<SecretServiceUnlock> unlocker_;
};

class KeychainAction;

// What became of a save: stored, not stored, or not known yet: the keyring
// was locked and its unlock window still open when the caller stopped
// waiting (the save is carried out if it is unlocked there), or its write
// outlived the time limit.
enum class KeychainSave { stored, notStored, pending };

class KeychainHelper {
public:
    // The one store of the process, over QtKeychain.
    static KeychainHelper& shared();

    // A store over another backend (tests).
    explicit KeychainHelper(std::unique_ptr<KeychainBackend> backend);
    ~KeychainHelper();
    KeychainHelper(const KeychainHelper&) = delete;
    KeychainHelper& operator=(const KeychainHelper&) = delete;

    // Stores the UTF-8 bytes of value under key; true when written. A failed
    // save keeps the previous value.
    QCoro::Task<bool> save(QString value, QString key);
    // The same, and a save left pending goes on: `settled` hears (on the main
    // thread) whether it was stored in the end. A later save of the key
    // makes a pending one give up (settled with false): an older value never
    // lands over a newer one.
    QCoro::Task<KeychainSave> save(QString value, QString key, std::function<void(bool stored)> settled);
    // The stored text; nothing when there is no item, it cannot be read, or
    // its bytes are not UTF-8.
    QCoro::Task<std::optional<QString>> get(QString key);
    // True when no item for the key remains (also when there was none).
    QCoro::Task<bool> deleteItem(QString key);

    // The calls of one piece of work, which waits for an unanswering
    // keyring once at most.
    KeychainAction action();
    // There is no keyring at all (no Secret Service on the session bus): what
    // an action's first call would find, asked without unlocking or reading
    // anything, so that no window opens. A keyring that does not answer in
    // time is not missing.
    QCoro::Task<bool> keyringMissing();

    // The keyring's unlock window that the app caused is open: it takes the
    // keyboard, and only the user can close it.
    bool unlockWindowOpen() const;
    // Completes once it is closed: true when the keyring was unlocked there
    // (or no window was open).
    QCoro::Task<bool> unlockWindowClosed();
    // Told on the main thread each time the window opens or closes.
    void setOnUnlockWindowChanged(std::function<void(bool open)> handler);

    // "com.morvane.ptt"; "com.morvane.ptt@<profile>" while a profile is set.
    static QString serviceName();
    // Keeps the items of a second instance with a profile of its own apart
    // from the default ones and from every other profile's (one login
    // session holds one keyring). Process-wide; set at start, before the
    // first item is read. The empty text returns to the default items.
    static void setProfile(const QString& profile);

private:
    // Shared with running operations, so that a store destroyed while one is
    // awaiting its job does not pull the backend from under it.
    std::shared_ptr<KeychainBackend> backend_;
    // How many saves of each key were begun: a pending save gives up once a
    // later one began.
    std::shared_ptr<QHash<QString, quint64>> savesBegun_;
};

// The keychain calls of one piece of work (loading or saving the bridge's
// secrets, ...), with KeychainHelper's answers. The first call asks for the
// keyring (unlocking it in its window when it is locked); when that fails
// (cancelled, no answer within the time limit, an error), every call of the
// action fails at once, reading as "the keyring could not look", never as
// "no such item"; a call that itself goes unanswered does the same for the
// calls after it. The work then goes on without the keyring, and the user
// waits once. A later action asks the keyring afresh (it may have been
// unlocked meanwhile). Copies share what they learnt; the calls may outlive
// the helper's object. The calls of one action run one after another.
class KeychainAction {
public:
    // What the keyring said of one item.
    struct Item {
        // found: `text` holds it. absent: the keyring looked and has no
        // such item (or its bytes are not UTF-8 text, which count as none),
        // or there is no keyring at all. unknown: the keyring could not look
        // (locked, no answer, an error).
        enum class State { found, absent, unknown };
        State state = State::unknown;
        QString text;
    };

    QCoro::Task<Item> read(QString key);
    // The text of a found item, else nothing.
    QCoro::Task<std::optional<QString>> get(QString key);
    QCoro::Task<bool> save(QString value, QString key);
    // See KeychainHelper::save with `settled`.
    QCoro::Task<KeychainSave> save(QString value, QString key, std::function<void(bool stored)> settled);
    QCoro::Task<bool> deleteItem(QString key);
    // The keyring left a call of this action unanswered.
    bool keyringUnanswered() const { return state_->unanswered; }
    // ... and its unlock window is still open: it may yet be unlocked there
    // (KeychainHelper::unlockWindowClosed).
    bool keyringWaiting() const { return state_->unanswered && backend_->unlockWindowOpen(); }
    // There is no keyring at all (no Secret Service on the session bus), as
    // the action's first call found: nothing it saves is kept beyond the run.
    bool keyringMissing() const { return state_->access == KeychainBackend::Status::noKeyring; }

private:
    friend class KeychainHelper;
    struct State {
        // What asking for the keyring gave, once asked.
        std::optional<KeychainBackend::Status> access;
        bool unanswered = false;
    };
    // Asks for the keyring on the action's first call; false when its calls
    // cannot reach the items.
    static QCoro::Task<bool> reach(std::shared_ptr<KeychainBackend> backend, std::shared_ptr<State> state);
    KeychainAction(std::shared_ptr<KeychainBackend> backend, std::shared_ptr<QHash<QString, quint64>> savesBegun)
        : backend_(std::move(backend)), savesBegun_(std::move(savesBegun)), state_(std::make_shared<State>()) {}

    std::shared_ptr<KeychainBackend> backend_;
    std::shared_ptr<QHash<QString, quint64>> savesBegun_;
    std::shared_ptr<State> state_;
};

}  // namespace ptt
