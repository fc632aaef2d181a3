#pragma once

// The app's small secrets (remembered password, DMR bridge credentials), one
// item per key under the service "com.morvane.ptt", kept by the desktop's
// Secret Service through QtKeychain. Never in a settings file: QtKeychain's
// plaintext fallback stays off, so without a Secret Service a read gives
// nothing and a save answers false.
//
// The operations are synchronous, as their callers expect: each waits for
// its QtKeychain job in a local event loop (bounded by kJobTimeLimit), so
// call them from a thread with a Qt event dispatcher, normally the main one.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace ptt {

// The secret store underneath KeychainHelper.
class KeychainBackend {
public:
    enum class Status { ok, notFound, failed };

    struct ReadResult {
        Status status = Status::failed;
        QByteArray data;
    };

    virtual ~KeychainBackend() = default;

    // Replaces any earlier value of (service, account) in one step; a failed
    // write leaves the earlier value in place.
    virtual Status write(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual ReadResult read(const QString& service, const QString& account) = 0;
    virtual Status remove(const QString& service, const QString& account) = 0;
};

// QtKeychain over the Secret Service, without the plaintext fallback.
class QtKeychainBackend final : public KeychainBackend {
public:
    static constexpr std::chrono::milliseconds kJobTimeLimit{15'000};

    Status write(const QString& service, const QString& account, const QByteArray& data) override;
    ReadResult read(const QString& service, const QString& account) override;
    Status remove(const QString& service, const QString& account) override;
};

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
    bool save(const QString& value, const QString& key);
    // The stored text; nothing when there is no item, it cannot be read, or
    // its bytes are not UTF-8.
    std::optional<QString> get(const QString& key);
    // True when no item for the key remains (also when there was none).
    bool deleteItem(const QString& key);

    static QString serviceName() { return QStringLiteral("com.morvane.ptt"); }

private:
    bool saveData(const QByteArray& data, const QString& key);
    std::optional<QByteArray> getData(const QString& key);

    std::unique_ptr<KeychainBackend> backend_;
};

}  // namespace ptt
