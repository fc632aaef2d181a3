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
// A locked keyring answers a call only once its unlock prompt is answered;
// one nobody answers costs the whole time limit. A piece of work that makes
// several calls (the bridge's secrets) makes them through one
// KeychainAction, which waits that long once at most.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace ptt {

// The secret store underneath KeychainHelper.
class KeychainBackend {
public:
    // unanswered: the keyring gave no answer within the time limit (locked,
    // and its unlock prompt not answered); a failure like any other, but one
    // that made the caller wait.
    enum class Status { ok, notFound, failed, unanswered };

    struct ReadResult {
        Status status = Status::failed;
        QByteArray data;
    };

    virtual ~KeychainBackend() = default;

    // Replaces any earlier value of (service, account) in one step; a failed
    // write leaves the earlier value in place.
    virtual QCoro::Task<Status> write(QString service, QString account, QByteArray data) = 0;
    virtual QCoro::Task<ReadResult> read(QString service, QString account) = 0;
    virtual QCoro::Task<Status> remove(QString service, QString account) = 0;
};

// QtKeychain over the Secret Service, without the plaintext fallback.
class QtKeychainBackend final : public KeychainBackend {
public:
    static constexpr std::chrono::milliseconds kJobTimeLimit{15'000};

    // `timeLimit`: how long a job may go unanswered (tests shorten it).
    explicit QtKeychainBackend(std::chrono::milliseconds timeLimit = kJobTimeLimit) : timeLimit_(timeLimit) {}

    QCoro::Task<Status> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<ReadResult> read(QString service, QString account) override;
    QCoro::Task<Status> remove(QString service, QString account) override;

private:
    std::chrono::milliseconds timeLimit_;
};

class KeychainAction;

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
    // The stored text; nothing when there is no item, it cannot be read, or
    // its bytes are not UTF-8.
    QCoro::Task<std::optional<QString>> get(QString key);
    // True when no item for the key remains (also when there was none).
    QCoro::Task<bool> deleteItem(QString key);

    // The calls of one piece of work, which waits for an unanswering
    // keyring once at most.
    KeychainAction action();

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
};

// The keychain calls of one piece of work (loading or saving the bridge's
// secrets, ...), with KeychainHelper's answers. Once the keyring leaves one
// unanswered for the time limit, the action's later calls fail at once
// instead of each waiting as long again: the work then goes on without the
// keyring, as it would after any failure, and the user waits once. A later
// action asks the keyring afresh (it may have been unlocked meanwhile).
// Copies share what they learnt; the calls may outlive the helper's object.
class KeychainAction {
public:
    QCoro::Task<bool> save(QString value, QString key);
    QCoro::Task<std::optional<QString>> get(QString key);
    QCoro::Task<bool> deleteItem(QString key);
    // The keyring left a call of this action unanswered.
    bool keyringUnanswered() const { return state_->unanswered; }

private:
    friend class KeychainHelper;
    struct State {
        bool unanswered = false;
    };
    explicit KeychainAction(std::shared_ptr<KeychainBackend> backend)
        : backend_(std::move(backend)), state_(std::make_shared<State>()) {}

    std::shared_ptr<KeychainBackend> backend_;
    std::shared_ptr<State> state_;
};

}  // namespace ptt
