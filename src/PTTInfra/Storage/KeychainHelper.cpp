#include "PTTInfra/Storage/KeychainHelper.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include "PTTInfra/Runtime/Log.h"

namespace ptt {

namespace {

const Logger& log() {
    static const Logger logger("com.morvane.ptt", "KeychainHelper");
    return logger;
}

// Runs one QtKeychain job to its end in a local event loop. The job is ours
// until it finishes; one that outlives the time limit deletes itself later.
KeychainBackend::Status runJob(QKeychain::Job* job, const char* what) {
    if (QCoreApplication::instance() == nullptr) {
        log().error(std::string("[Keychain] ") + what + " 失败: 没有 Qt 事件循环");
        delete job;
        return KeychainBackend::Status::failed;
    }
    job->setAutoDelete(false);
    job->setInsecureFallback(false);

    bool finished = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(QtKeychainBackend::kJobTimeLimit);
    job->start();
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        log().error(std::string("[Keychain] ") + what + " 超时");
        QObject::disconnect(job, nullptr, &loop, nullptr);
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        return KeychainBackend::Status::failed;
    }
    const QKeychain::Error error = job->error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
        log().error(std::string("[Keychain] ") + what + " 失败: " + job->errorString().toStdString());
    }
    job->deleteLater();
    switch (error) {
        case QKeychain::NoError:
            return KeychainBackend::Status::ok;
        case QKeychain::EntryNotFound:
            return KeychainBackend::Status::notFound;
        default:
            return KeychainBackend::Status::failed;
    }
}

}  // namespace

KeychainBackend::Status QtKeychainBackend::write(const QString& service, const QString& account,
                                                 const QByteArray& data) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setBinaryData(data);
    return runJob(job, "保存");
}

KeychainBackend::ReadResult QtKeychainBackend::read(const QString& service, const QString& account) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    // The job deletes itself (later) when it outlives the limit, so the data
    // is taken through a guarded pointer.
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    const Status status = runJob(job, "读取");
    ReadResult result{status, {}};
    if (status == Status::ok && guard) result.data = guard->binaryData();
    return result;
}

KeychainBackend::Status QtKeychainBackend::remove(const QString& service, const QString& account) {
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    return runJob(job, "删除");
}

KeychainHelper& KeychainHelper::shared() {
    static KeychainHelper* instance = new KeychainHelper(std::make_unique<QtKeychainBackend>());
    return *instance;
}

KeychainHelper::KeychainHelper(std::unique_ptr<KeychainBackend> backend) : backend_(std::move(backend)) {}

KeychainHelper::~KeychainHelper() = default;

bool KeychainHelper::save(const QString& value, const QString& key) {
    return saveData(value.toUtf8(), key);
}

std::optional<QString> KeychainHelper::get(const QString& key) {
    const std::optional<QByteArray> data = getData(key);
    if (!data) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*data);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

bool KeychainHelper::deleteItem(const QString& key) {
    const KeychainBackend::Status status = backend_->remove(serviceName(), key);
    return status == KeychainBackend::Status::ok || status == KeychainBackend::Status::notFound;
}

bool KeychainHelper::saveData(const QByteArray& data, const QString& key) {
    // One replacing write: the earlier value stays when it fails.
    return backend_->write(serviceName(), key, data) == KeychainBackend::Status::ok;
}

std::optional<QByteArray> KeychainHelper::getData(const QString& key) {
    KeychainBackend::ReadResult result = backend_->read(serviceName(), key);
    if (result.status != KeychainBackend::Status::ok) return std::nullopt;
    return std::move(result.data);
}

}  // namespace ptt
