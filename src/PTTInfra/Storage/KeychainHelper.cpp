#include "PTTInfra/Storage/KeychainHelper.h"

#include <mutex>

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QStringDecoder>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Storage/SecretServiceUnlock.h"
#include "PTTInfra/Storage/SignalWithin.h"

namespace ptt {

namespace {

const Logger& log() {
    static const Logger& logger = *new Logger("com.morvane.ptt", "KeychainHelper");
    return logger;
}

KeychainBackend::Status statusOf(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError:
            return KeychainBackend::Status::ok;
        case QKeychain::EntryNotFound:
            return KeychainBackend::Status::notFound;
        default:
            return KeychainBackend::Status::failed;
    }
}

// Runs one QtKeychain job to its end, awaiting its finished signal. The job
// is ours until it finishes; one that outlives the time limit deletes itself
// later, telling `late` (if any) how it ended; one that ends before this
// coroutine has resumed from the time limit is answered. `read` takes the data of a
// finished read job.
QCoro::Task<KeychainBackend::Status> runJob(QKeychain::Job* job, const char* what, std::chrono::milliseconds timeLimit,
                                            QByteArray* read = nullptr, KeychainBackend::LateWrite late = {}) {
    if (QCoreApplication::instance() == nullptr) {
        log().error(std::string("[Keychain] ") + what + " 失败: 没有 Qt 事件循环");
        delete job;
        co_return KeychainBackend::Status::failed;
    }
    job->setAutoDelete(false);
    job->setInsecureFallback(false);

    // Listening before the job starts, so a job that finishes at once is seen.
    SignalWithin finished(job, &QKeychain::Job::finished, timeLimit);
    // A job may also end after the time limit ended the wait but before
    // this coroutine resumes: the thread was busy past the limit while the
    // keyring answered, and libsecret's answer comes in the same turn of the
    // event loop, after the time limit's timer. Nobody would hear it later,
    // so it is taken as the answer.
    const auto endedMeanwhile = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [endedMeanwhile] { *endedMeanwhile = true; });
    job->start();
    const std::optional<QKeychain::Job*> outcome = co_await std::move(finished);

    if (!outcome.has_value() && !*endedMeanwhile) {
        log().error(std::string("[Keychain] ") + what + " 超时");
        QObject::connect(job, &QKeychain::Job::finished, job, [late = std::move(late), what](QKeychain::Job* ended) {
            log().notice(std::string("[Keychain] ") + what + " 超时后结束: " +
                         (ended->error() == QKeychain::NoError ? std::string("成功")
                                                               : ended->errorString().toStdString()));
            if (late) late(statusOf(ended->error()));
            ended->deleteLater();
        });
        co_return KeychainBackend::Status::unanswered;
    }
    const QKeychain::Error error = job->error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
        log().error(std::string("[Keychain] ") + what + " 失败: " + job->errorString().toStdString());
    }
    if (error == QKeychain::NoError && read != nullptr) {
        if (auto* readJob = qobject_cast<QKeychain::ReadPasswordJob*>(job)) *read = readJob->binaryData();
    }
    job->deleteLater();
    co_return statusOf(error);
}

}  // namespace

QtKeychainBackend::QtKeychainBackend(std::chrono::milliseconds timeLimit)
    : timeLimit_(timeLimit), unlocker_(std::make_shared<SecretServiceUnlock>()) {}

QtKeychainBackend::~QtKeychainBackend() = default;

QCoro::Task<KeychainBackend::Status> QtKeychainBackend::unlock(QString service) {
    // Without an event loop no call can be made (the job says so itself),
    // nor can the keyring be asked.
    if (QCoreApplication::instance() == nullptr) co_return Status::failed;
    const std::shared_ptr<SecretServiceUnlock> unlocker = unlocker_;
    switch (co_await unlocker->unlock(std::move(service), timeLimit_)) {
        case SecretServiceUnlock::Outcome::unlocked:
            co_return Status::ok;
        case SecretServiceUnlock::Outcome::noService:
            co_return Status::noKeyring;
        case SecretServiceUnlock::Outcome::cancelled:
            co_return Status::locked;
        case SecretServiceUnlock::Outcome::unanswered:
            co_return Status::unanswered;
        case SecretServiceUnlock::Outcome::failed:
            co_return Status::failed;
    }
    co_return Status::failed;
}

QCoro::Task<bool> QtKeychainBackend::keyringMissing() {
    // Without an event loop nothing can be asked: nothing is said missing.
    if (QCoreApplication::instance() == nullptr) co_return false;
    co_return co_await SecretServiceUnlock::serviceMissing(timeLimit_);
}

bool QtKeychainBackend::unlockWindowOpen() const {
    return unlocker_->windowOpen();
}

QCoro::Task<bool> QtKeychainBackend::unlockWindowClosed() {
    return unlocker_->windowClosed();
}

void QtKeychainBackend::setOnUnlockWindowChanged(std::function<void(bool open)> handler) {
    unlocker_->setOnWindowChanged(std::move(handler));
}

QCoro::Task<KeychainBackend::Status> QtKeychainBackend::write(QString service, QString account, QByteArray data,
                                                              LateWrite late) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setBinaryData(data);
    co_return co_await runJob(job, "保存", timeLimit_, nullptr, std::move(late));
}

QCoro::Task<KeychainBackend::ReadResult> QtKeychainBackend::read(QString service, QString account) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    ReadResult result;
    result.status = co_await runJob(job, "读取", timeLimit_, &result.data);
    co_return result;
}

QCoro::Task<KeychainBackend::Status> QtKeychainBackend::remove(QString service, QString account) {
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    co_return co_await runJob(job, "删除", timeLimit_);
}

KeychainHelper& KeychainHelper::shared() {
    static KeychainHelper* instance = new KeychainHelper(std::make_unique<QtKeychainBackend>());
    return *instance;
}

namespace {

struct Profile {
    std::mutex mutex;
    QString name;
};

Profile& profile() {
    static Profile p;
    return p;
}

}  // namespace

QString KeychainHelper::serviceName() {
    static const QString base = QStringLiteral("com.morvane.ptt");
    Profile& p = profile();
    std::lock_guard lock(p.mutex);
    return p.name.isEmpty() ? base : base + QLatin1Char('@') + p.name;
}

void KeychainHelper::setProfile(const QString& name) {
    Profile& p = profile();
    std::lock_guard lock(p.mutex);
    p.name = name;
}

KeychainHelper::KeychainHelper(std::unique_ptr<KeychainBackend> backend)
    : backend_(std::move(backend)), savesBegun_(std::make_shared<QHash<QString, quint64>>()) {}

KeychainHelper::~KeychainHelper() = default;

// Each operation is an action of its own.

QCoro::Task<bool> KeychainHelper::save(QString value, QString key) {
    return action().save(std::move(value), std::move(key));
}

QCoro::Task<KeychainSave> KeychainHelper::save(QString value, QString key, std::function<void(bool stored)> settled) {
    return action().save(std::move(value), std::move(key), std::move(settled));
}

QCoro::Task<std::optional<QString>> KeychainHelper::get(QString key) {
    return action().get(std::move(key));
}

QCoro::Task<bool> KeychainHelper::deleteItem(QString key) {
    return action().deleteItem(std::move(key));
}

KeychainAction KeychainHelper::action() {
    return KeychainAction(backend_, savesBegun_);
}

QCoro::Task<bool> KeychainHelper::keyringMissing() {
    const std::shared_ptr<KeychainBackend> backend = backend_;
    co_return co_await backend->keyringMissing();
}

bool KeychainHelper::unlockWindowOpen() const {
    return backend_->unlockWindowOpen();
}

QCoro::Task<bool> KeychainHelper::unlockWindowClosed() {
    const std::shared_ptr<KeychainBackend> backend = backend_;
    co_return co_await backend->unlockWindowClosed();
}

void KeychainHelper::setOnUnlockWindowChanged(std::function<void(bool open)> handler) {
    backend_->setOnUnlockWindowChanged(std::move(handler));
}

namespace {

using Status = KeychainBackend::Status;

// A save that the keyring's open unlock window held up, carried on once the
// window closes: written only when the keyring was unlocked there and no
// later save of the key began meanwhile.
QCoro::Task<void> carryOnSave(std::shared_ptr<KeychainBackend> backend,
                              std::shared_ptr<QHash<QString, quint64>> savesBegun, QString service, QString key,
                              QByteArray data, quint64 mine, std::function<void(bool)> settled) {
    const auto superseded = [&] { return savesBegun->value(key) != mine; };
    if (!co_await backend->unlockWindowClosed() || superseded()) {
        settled(false);
        co_return;
    }
    if (co_await backend->unlock(service) != Status::ok || superseded()) {
        settled(false);
        co_return;
    }
    // Named here, never written inside the co_await: GCC 12 destroys a
    // lambda built inside a co_await expression twice, and with it this copy
    // of `settled` and what that holds (a double free; the view model's
    // guarded pointer released once too often, a crash later).
    KeychainBackend::LateWrite late = [settled](Status ended) { settled(ended == Status::ok); };
    const Status status = co_await backend->write(service, key, data, std::move(late));
    // One that outlives the time limit tells when it ends.
    if (status != Status::unanswered) settled(status == Status::ok);
}

}  // namespace

// Each call holds its own references to the backend and the action's state
// (the coroutine's copy of `this`'s members) before it first suspends.

QCoro::Task<bool> KeychainAction::reach(std::shared_ptr<KeychainBackend> backend, std::shared_ptr<State> state) {
    if (state->unanswered) co_return false;
    if (!state->access) {
        const Status access = co_await backend->unlock(KeychainHelper::serviceName());
        state->access = access;
        if (access == Status::unanswered) state->unanswered = true;
    }
    // Without a keyring the calls are made all the same: they fail on their own.
    co_return *state->access == Status::ok || *state->access == Status::noKeyring;
}

QCoro::Task<bool> KeychainAction::save(QString value, QString key) {
    co_return co_await save(std::move(value), std::move(key), {}) == KeychainSave::stored;
}

QCoro::Task<KeychainSave> KeychainAction::save(QString value, QString key, std::function<void(bool stored)> settled) {
    const std::shared_ptr<KeychainBackend> backend = backend_;
    const std::shared_ptr<State> state = state_;
    const std::shared_ptr<QHash<QString, quint64>> savesBegun = savesBegun_;
    const quint64 mine = ++(*savesBegun)[key];
    const QString service = KeychainHelper::serviceName();
    const QByteArray data = value.toUtf8();
    if (!co_await reach(backend, state)) {
        // Held up by an unlock window that is still open: the user may yet
        // unlock the keyring there.
        if (settled && state->access == Status::unanswered && backend->unlockWindowOpen()) {
            QCoro::Task<void> later = carryOnSave(backend, savesBegun, service, key, data, mine, std::move(settled));
            Q_UNUSED(later);
            co_return KeychainSave::pending;
        }
        co_return KeychainSave::notStored;
    }
    KeychainBackend::LateWrite late;
    if (settled) late = [settled](Status status) { settled(status == Status::ok); };
    // One replacing write: the earlier value stays when it fails.
    const Status status = co_await backend->write(service, key, data, std::move(late));
    if (status == Status::unanswered) {
        state->unanswered = true;
        co_return settled ? KeychainSave::pending : KeychainSave::notStored;
    }
    co_return status == Status::ok ? KeychainSave::stored : KeychainSave::notStored;
}

QCoro::Task<KeychainAction::Item> KeychainAction::read(QString key) {
    const std::shared_ptr<KeychainBackend> backend = backend_;
    const std::shared_ptr<State> state = state_;
    if (!co_await reach(backend, state)) co_return Item{};
    const KeychainBackend::ReadResult result = co_await backend->read(KeychainHelper::serviceName(), key);
    if (result.status == Status::unanswered) state->unanswered = true;
    // Nothing can be lost where no keyring is.
    if (result.status == Status::notFound || (result.status != Status::ok && state->access == Status::noKeyring)) {
        co_return Item{Item::State::absent, {}};
    }
    if (result.status != Status::ok) co_return Item{};
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(result.data);
    if (decoder.hasError()) co_return Item{Item::State::absent, {}};
    co_return Item{Item::State::found, std::move(text)};
}

QCoro::Task<std::optional<QString>> KeychainAction::get(QString key) {
    Item item = co_await read(std::move(key));
    if (item.state != Item::State::found) co_return std::nullopt;
    co_return std::move(item.text);
}

QCoro::Task<bool> KeychainAction::deleteItem(QString key) {
    const std::shared_ptr<KeychainBackend> backend = backend_;
    const std::shared_ptr<State> state = state_;
    // A save still waiting for the keyring must not bring the item back.
    ++(*savesBegun_)[key];
    if (!co_await reach(backend, state)) co_return false;
    const Status status = co_await backend->remove(KeychainHelper::serviceName(), key);
    if (status == Status::unanswered) state->unanswered = true;
    co_return status == Status::ok || status == Status::notFound;
}

}  // namespace ptt
