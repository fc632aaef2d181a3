#pragma once

// An in-memory secret store for KeychainHelper whose writes and reads can be
// made to fail or to answer late, shared with the test through
// MemoryKeychain::Items.

#include <QByteArray>
#include <QCoroTimer>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>

#include "PTTInfra/Storage/KeychainHelper.h"

namespace ptt::test {

class MemoryKeychainBackend final : public KeychainBackend {
public:
    struct Items {
        QMap<QString, QByteArray> byAccount;
        bool failWrites = false;
        bool failReads = false;
        // A locked keyring whose unlock prompt nobody answers: every call
        // gives up after `answerAfter` (the job's time limit) unanswered.
        bool unanswered = false;
        int writes = 0;
        int reads = 0;
        int removes = 0;
        // Answers come this much later, as a desktop keyring's do; 0: at once.
        std::chrono::milliseconds answerAfter{0};
    };

    explicit MemoryKeychainBackend(std::shared_ptr<Items> items) : items_(std::move(items)) {}

    // Answers at once, as a finished task.
    QCoro::Task<Status> write(QString, QString account, QByteArray data) override {
        ++items_->writes;
        if (items_->answerAfter.count() > 0) co_await QCoro::sleepFor(items_->answerAfter);
        if (items_->unanswered) co_return Status::unanswered;
        if (items_->failWrites) co_return Status::failed;
        items_->byAccount.insert(account, data);
        co_return Status::ok;
    }
    QCoro::Task<ReadResult> read(QString, QString account) override {
        ++items_->reads;
        if (items_->answerAfter.count() > 0) co_await QCoro::sleepFor(items_->answerAfter);
        if (items_->unanswered) co_return ReadResult{Status::unanswered, {}};
        if (items_->failReads) co_return ReadResult{Status::failed, {}};
        auto it = items_->byAccount.constFind(account);
        if (it == items_->byAccount.constEnd()) co_return ReadResult{Status::notFound, {}};
        co_return ReadResult{Status::ok, *it};
    }
    QCoro::Task<Status> remove(QString, QString account) override {
        ++items_->removes;
        if (items_->answerAfter.count() > 0) co_await QCoro::sleepFor(items_->answerAfter);
        if (items_->unanswered) co_return Status::unanswered;
        co_return items_->byAccount.remove(account) > 0 ? Status::ok : Status::notFound;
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
