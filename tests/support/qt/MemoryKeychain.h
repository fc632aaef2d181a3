#pragma once

// An in-memory secret store for KeychainHelper whose keyring can be locked
// (its unlock window cancelled, or left open for the test to close later)
// and whose writes and reads can be made to fail or to answer late, shared
// with the test through MemoryKeychain::Items. Asked while locked, its items
// answer as libsecret's do: none there, and no write or removal.

#include <QByteArray>
#include <QCoroTimer>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "PTTInfra/Storage/KeychainHelper.h"

namespace ptt::test {

class MemoryKeychainBackend final : public KeychainBackend {
public:
    struct Items {
        QMap<QString, QByteArray> byAccount;
        bool failWrites = false;
        bool failReads = false;
        // What asking for the keyring (an action's first call) meets.
        enum class Lock {
            open,
            // Locked; its unlock window is cancelled after `answerAfter`.
            cancelled,
            // Locked; its unlock window stays open: asking gives up after
            // `answerAfter` (the time limit) until the test closes it.
            unanswered,
            // The keyring answers with an error.
            refused,
            // There is no keyring at all (no Secret Service on the bus): every
            // call fails, and nothing is kept.
            none,
        };
        Lock lock = Lock::open;
        // Writes outlive the time limit: each answers unanswered, and ends
        // (stored or not) when the test calls endLateWrites().
        bool writesOutliveTheLimit = false;
        int unlocks = 0;
        // Askings whether there is a keyring at all (no unlock, no window).
        int presenceAsked = 0;
        // Askings for the keyring that gave up at the time limit.
        int unlocksUnanswered = 0;
        int windowsOpened = 0;
        int writes = 0;
        int reads = 0;
        int removes = 0;
        // Answers come this much later, as a desktop keyring's do; 0: at once.
        std::chrono::milliseconds answerAfter{0};

        bool windowOpen = false;
        std::function<void(bool)> onWindowChanged;

        // The user answers the open unlock window: unlocked (the keyring
        // opens) or cancelled.
        void closeWindow(bool unlocked) {
            if (!windowOpen) return;
            windowOpen = false;
            windowUnlocked = unlocked;
            if (unlocked) lock = Lock::open;
            if (onWindowChanged) onWindowChanged(false);
        }
        // The writes that outlived the time limit end now.
        void endLateWrites(bool stored) {
            const QList<std::function<void(bool)>> ending = std::exchange(lateWrites, {});
            for (const auto& end : ending) end(stored);
        }

        bool windowUnlocked = true;
        QList<std::function<void(bool)>> lateWrites;

        void openWindow() {
            if (windowOpen) return;
            windowOpen = true;
            ++windowsOpened;
            if (onWindowChanged) onWindowChanged(true);
        }
    };

    explicit MemoryKeychainBackend(std::shared_ptr<Items> items) : items_(std::move(items)) {}

    QCoro::Task<Status> unlock(QString) override {
        const std::shared_ptr<Items> items = items_;
        ++items->unlocks;
        if (items->lock == Items::Lock::open && !items->windowOpen) co_return Status::ok;
        if (items->lock == Items::Lock::refused) co_return Status::failed;
        if (items->lock == Items::Lock::none) co_return Status::noKeyring;
        items->openWindow();
        if (items->lock == Items::Lock::cancelled) {
            co_await QCoro::sleepFor(items->answerAfter);
            items->closeWindow(false);
            co_return Status::locked;
        }
        // Waits for the window until the time limit.
        const auto until = std::chrono::steady_clock::now() + items->answerAfter;
        while (items->windowOpen && std::chrono::steady_clock::now() < until) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (items->windowOpen) {
            ++items->unlocksUnanswered;
            co_return Status::unanswered;
        }
        co_return items->windowUnlocked ? Status::ok : Status::locked;
    }
    QCoro::Task<bool> keyringMissing() override {
        const std::shared_ptr<Items> items = items_;
        ++items->presenceAsked;
        if (items->answerAfter.count() > 0) co_await QCoro::sleepFor(items->answerAfter);
        co_return items->lock == Items::Lock::none;
    }
    bool unlockWindowOpen() const override { return items_->windowOpen; }
    QCoro::Task<bool> unlockWindowClosed() override {
        const std::shared_ptr<Items> items = items_;
        while (items->windowOpen) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return items->windowUnlocked;
    }
    void setOnUnlockWindowChanged(std::function<void(bool open)> handler) override {
        items_->onWindowChanged = std::move(handler);
    }

    QCoro::Task<Status> write(QString, QString account, QByteArray data, LateWrite late) override {
        const std::shared_ptr<Items> items = items_;
        ++items->writes;
        if (items->answerAfter.count() > 0) co_await QCoro::sleepFor(items->answerAfter);
        if (items->writesOutliveTheLimit) {
            items->lateWrites.append([items, account, data, late](bool stored) {
                if (stored) items->byAccount.insert(account, data);
                if (late) late(stored ? Status::ok : Status::failed);
            });
            co_return Status::unanswered;
        }
        if (items->failWrites || items->lock != Items::Lock::open) co_return Status::failed;
        items->byAccount.insert(account, data);
        co_return Status::ok;
    }
    QCoro::Task<ReadResult> read(QString, QString account) override {
        const std::shared_ptr<Items> items = items_;
        ++items->reads;
        if (items->answerAfter.count() > 0) co_await QCoro::sleepFor(items->answerAfter);
        if (items->failReads || items->lock == Items::Lock::none) co_return ReadResult{Status::failed, {}};
        auto it = items->byAccount.constFind(account);
        if (it == items->byAccount.constEnd() || items->lock != Items::Lock::open) {
            co_return ReadResult{Status::notFound, {}};
        }
        co_return ReadResult{Status::ok, *it};
    }
    QCoro::Task<Status> remove(QString, QString account) override {
        const std::shared_ptr<Items> items = items_;
        ++items->removes;
        if (items->answerAfter.count() > 0) co_await QCoro::sleepFor(items->answerAfter);
        if (items->lock != Items::Lock::open) co_return Status::failed;
        co_return items->byAccount.remove(account) > 0 ? Status::ok : Status::notFound;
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
