#include "PTTInfra/Storage/KeychainHelper.h"

#include <mutex>

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QStringDecoder>

#include "PTTInfra/Runtime/Log.h"

namespace ptt {

namespace {

const Logger& log() {
    static const Logger& logger = *new Logger("com.morvane.ptt", "KeychainHelper");
    return logger;
}

// Runs one QtKeychain job to its end, awaiting its finished signal. The job
// is ours until it finishes; one that outlives the time limit deletes itself
// later. `read` takes the data of a finished read job.
QCoro::Task<KeychainBackend::Status> runJob(QKeychain::Job* job, const char* what, std::chrono::milliseconds timeLimit,
                                            QByteArray* read = nullptr) {
    if (QCoreApplication::instance() == nullptr) {
        log().error(std::string("[Keychain] ") + what + " 失败: 没有 Qt 事件循环");
        delete job;
        co_return KeychainBackend::Status::failed;
    }
    job->setAutoDelete(false);
    job->setInsecureFallback(false);

    // Connected before the job starts, so a job that finishes at once is seen.
    auto finished = qCoro(job, &QKeychain::Job::finished, timeLimit);
    job->start();
    const auto outcome = co_await std::move(finished);

    if (!outcome.has_value()) {
        log().error(std::string("[Keychain] ") + what + " 超时");
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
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
    switch (error) {
        case QKeychain::NoError:
            co_return KeychainBackend::Status::ok;
        case QKeychain::EntryNotFound:
            co_return KeychainBackend::Status::notFound;
        default:
            co_return KeychainBackend::Status::failed;
    }
}

}  // namespace

QCoro::Task<KeychainBackend::Status> QtKeychainBackend::write(QString service, QString account, QByteArray data) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setBinaryData(data);
    co_return co_await runJob(job, "保存", timeLimit_);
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

KeychainHelper::KeychainHelper(std::unique_ptr<KeychainBackend> backend) : backend_(std::move(backend)) {}

KeychainHelper::~KeychainHelper() = default;

// Each operation is an action of its own.

QCoro::Task<bool> KeychainHelper::save(QString value, QString key) {
    return action().save(std::move(value), std::move(key));
}

QCoro::Task<std::optional<QString>> KeychainHelper::get(QString key) {
    return action().get(std::move(key));
}

QCoro::Task<bool> KeychainHelper::deleteItem(QString key) {
    return action().deleteItem(std::move(key));
}

KeychainAction KeychainHelper::action() {
    return KeychainAction(backend_);
}

// Each call holds its own references to the backend and the action's state
// (the coroutine's copy of `this`'s members) before it first suspends.

QCoro::Task<bool> KeychainAction::save(QString value, QString key) {
    const std::shared_ptr<KeychainBackend> backend = backend_;
    const std::shared_ptr<State> state = state_;
    if (state->unanswered) co_return false;
    // One replacing write: the earlier value stays when it fails.
    const KeychainBackend::Status status = co_await backend->write(KeychainHelper::serviceName(), key, value.toUtf8());
    if (status == KeychainBackend::Status::unanswered) state->unanswered = true;
    co_return status == KeychainBackend::Status::ok;
}

QCoro::Task<std::optional<QString>> KeychainAction::get(QString key) {
    const std::shared_ptr<KeychainBackend> backend = backend_;
    const std::shared_ptr<State> state = state_;
    if (state->unanswered) co_return std::nullopt;
    const KeychainBackend::ReadResult result = co_await backend->read(KeychainHelper::serviceName(), key);
    if (result.status == KeychainBackend::Status::unanswered) state->unanswered = true;
    if (result.status != KeychainBackend::Status::ok) co_return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(result.data);
    if (decoder.hasError()) co_return std::nullopt;
    co_return text;
}

QCoro::Task<bool> KeychainAction::deleteItem(QString key) {
    const std::shared_ptr<KeychainBackend> backend = backend_;
    const std::shared_ptr<State> state = state_;
    if (state->unanswered) co_return false;
    const KeychainBackend::Status status = co_await backend->remove(KeychainHelper::serviceName(), key);
    if (status == KeychainBackend::Status::unanswered) state->unanswered = true;
    co_return status == KeychainBackend::Status::ok || status == KeychainBackend::Status::notFound;
}

}  // namespace ptt
