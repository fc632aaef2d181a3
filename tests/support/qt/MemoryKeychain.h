#pragma once

// An in-memory secret store for KeychainHelper whose writes and reads can be
// made to fail, shared with the test through MemoryKeychain::Items.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

#include "PTTInfra/Storage/KeychainHelper.h"

namespace ptt::test {

class MemoryKeychainBackend final : public KeychainBackend {
public:
    struct Items {
        QMap<QString, QByteArray> byAccount;
        bool failWrites = false;
        bool failReads = false;
        int writes = 0;
    };

    explicit MemoryKeychainBackend(std::shared_ptr<Items> items) : items_(std::move(items)) {}

    Status write(const QString&, const QString& account, const QByteArray& data) override {
        ++items_->writes;
        if (items_->failWrites) return Status::failed;
        items_->byAccount.insert(account, data);
        return Status::ok;
    }
    ReadResult read(const QString&, const QString& account) override {
        if (items_->failReads) return {Status::failed, {}};
        auto it = items_->byAccount.constFind(account);
        if (it == items_->byAccount.constEnd()) return {Status::notFound, {}};
        return {Status::ok, *it};
    }
    Status remove(const QString&, const QString& account) override {
        return items_->byAccount.remove(account) > 0 ? Status::ok : Status::notFound;
    }

private:
    std::shared_ptr<Items> items_;
};

// A KeychainHelper over a fresh in-memory store.
struct MemoryKeychain {
    std::shared_ptr<MemoryKeychainBackend::Items> items = std::make_shared<MemoryKeychainBackend::Items>();
    KeychainHelper helper{std::make_unique<MemoryKeychainBackend>(items)};
};

}  // namespace ptt::test
