// The keychain store over a backend of our own making: what save, get and
// delete answer, and that a failed save never loses the previous secret.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QMap>

#include <QTest>

#include <functional>

#include "PTTInfra/Storage/KeychainHelper.h"
#include "support/qt/MemoryKeychain.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;

namespace {
// The keychain's operations are coroutines; a test awaits each to its end.
template <typename T>
T done(QCoro::Task<T> task) {
    auto outcome = ptt::test::runTask(std::move(task));
    if (!outcome.succeeded()) {
        ADD_FAILURE() << "keychain operation did not finish";
        return T{};
    }
    return std::move(*outcome.value);
}
}  // namespace

namespace {

// An in-memory secret store whose writes, reads and deletes can be made to
// fail, over a keyring that can be locked. Its calls answer as libsecret's
// do: an item of a locked keyring reads as none.
class FakeBackend final : public KeychainBackend {
public:
    struct Shared {
        QMap<QPair<QString, QString>, QByteArray> items;
        bool failWrites = false;
        bool failReads = false;
        bool failDeletes = false;
        // What asking for the keyring answers: ok (unlocked, or unlocked in
        // its window), locked (its window cancelled), unanswered (its window
        // still open at the time limit), failed.
        Status access = Status::ok;
        bool windowOpen = false;
        bool windowUnlocks = true;
        // Requests that reached the store, asking for the keyring included
        // (each one that went unanswered made its caller wait the whole time
        // limit).
        int calls = 0;
        // The user answers the open window.
        void closeWindow(bool unlocked) {
            windowOpen = false;
            windowUnlocks = unlocked;
            if (unlocked) access = Status::ok;
        }
    };

    explicit FakeBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    QCoro::Task<Status> unlock(QString) override {
        const std::shared_ptr<Shared> shared = shared_;
        co_await settle();
        ++shared->calls;
        if (shared->access == Status::unanswered) shared->windowOpen = true;
        co_return shared->access;
    }
    QCoro::Task<bool> keyringMissing() override {
        const std::shared_ptr<Shared> shared = shared_;
        co_await settle();
        co_return shared->access == Status::noKeyring;
    }
    bool unlockWindowOpen() const override { return shared_->windowOpen; }
    QCoro::Task<bool> unlockWindowClosed() override {
        const std::shared_ptr<Shared> shared = shared_;
        while (shared->windowOpen) co_await settle();
        co_return shared->windowUnlocks;
    }
    void setOnUnlockWindowChanged(std::function<void(bool)>) override {}

    QCoro::Task<Status> write(QString service, QString account, QByteArray data, LateWrite) override {
        const std::shared_ptr<Shared> shared = shared_;
        co_await settle();
        ++shared->calls;
        if (shared->failWrites || shared->access != Status::ok) co_return Status::failed;
        shared->items.insert({service, account}, data);
        co_return Status::ok;
    }
    QCoro::Task<ReadResult> read(QString service, QString account) override {
        const std::shared_ptr<Shared> shared = shared_;
        co_await settle();
        ++shared->calls;
        if (shared->failReads) co_return ReadResult{Status::failed, {}};
        auto it = shared->items.constFind({service, account});
        if (it == shared->items.constEnd() || shared->access != Status::ok) co_return ReadResult{Status::notFound, {}};
        co_return ReadResult{Status::ok, *it};
    }
    QCoro::Task<Status> remove(QString service, QString account) override {
        const std::shared_ptr<Shared> shared = shared_;
        co_await settle();
        ++shared->calls;
        if (shared->failDeletes || shared->access != Status::ok) co_return Status::failed;
        co_return shared->items.remove({service, account}) > 0 ? Status::ok : Status::notFound;
    }

private:
    // Answers on a later turn of the event loop, as the real store does.
    static QCoro::Task<void> settle() { co_await QCoro::sleepFor(std::chrono::milliseconds(1)); }

    std::shared_ptr<Shared> shared_;
};

class Keychain : public ::testing::Test {
protected:
    std::shared_ptr<FakeBackend::Shared> store = std::make_shared<FakeBackend::Shared>();
    KeychainHelper keychain{std::make_unique<FakeBackend>(store)};
};

TEST_F(Keychain, SaveReplaceReadAndDelete) {
    EXPECT_TRUE(done(keychain.save(QStringLiteral("pw-First-1"), QStringLiteral("ptt_password"))));
    EXPECT_TRUE(done(keychain.save(QStringLiteral("密码-Second-2"), QStringLiteral("ptt_password"))));
    EXPECT_EQ(done(keychain.get(QStringLiteral("ptt_password"))), QStringLiteral("密码-Second-2"));
    // One item per key, under the app's service, holding the UTF-8 bytes.
    ASSERT_EQ(store->items.size(), 1);
    EXPECT_EQ(store->items.firstKey(), qMakePair(QStringLiteral("com.morvane.ptt"), QStringLiteral("ptt_password")));
    EXPECT_EQ(store->items.first(), QStringLiteral("密码-Second-2").toUtf8());

    EXPECT_TRUE(done(keychain.deleteItem(QStringLiteral("ptt_password"))));
    EXPECT_EQ(done(keychain.get(QStringLiteral("ptt_password"))), std::nullopt);
    // Deleting what is not there (any more, or ever) is success.
    EXPECT_TRUE(done(keychain.deleteItem(QStringLiteral("ptt_password"))));
    EXPECT_TRUE(done(keychain.deleteItem(QStringLiteral("kzvdmr_password"))));
}

// A second instance with a profile of its own shares the login session's
// keyring: its login must neither read nor replace nor remove the default
// instance's stored password, nor another profile's.
TEST_F(Keychain, AProfileKeepsItsItemsApart) {
    const QString key = QStringLiteral("password");
    ASSERT_TRUE(done(keychain.save(QStringLiteral("pw-Default-1"), key)));
    for (const QString& profile : {QStringLiteral("/tmp/profile-b"), QStringLiteral("/tmp/profile-c")}) {
        KeychainHelper::setProfile(profile);
        EXPECT_EQ(done(keychain.get(key)), std::nullopt) << profile.toStdString();
        EXPECT_TRUE(done(keychain.save(QStringLiteral("pw-") + profile, key)));
        EXPECT_EQ(done(keychain.get(key)), QStringLiteral("pw-") + profile);
    }
    KeychainHelper::setProfile(QStringLiteral("/tmp/profile-b"));
    EXPECT_EQ(done(keychain.get(key)), QStringLiteral("pw-/tmp/profile-b"));
    EXPECT_TRUE(done(keychain.deleteItem(key)));
    KeychainHelper::setProfile(QString());
    EXPECT_EQ(done(keychain.get(key)), QStringLiteral("pw-Default-1"));
    EXPECT_EQ(store->items.size(), 2);  // the default's and profile c's
}

TEST_F(Keychain, OperationsReturnToTheCallerWhileTheStoreWorks) {
    // No nested event loop: the call comes back unfinished, and the store's
    // answer arrives through the caller's own event loop.
    QCoro::Task<bool> saving = keychain.save(QStringLiteral("pw-Async-9"), QStringLiteral("ptt_password"));
    EXPECT_FALSE(saving.isReady());
    EXPECT_TRUE(store->items.isEmpty());
    EXPECT_TRUE(done(std::move(saving)));
    QCoro::Task<std::optional<QString>> reading = keychain.get(QStringLiteral("ptt_password"));
    EXPECT_FALSE(reading.isReady());
    EXPECT_EQ(done(std::move(reading)), QStringLiteral("pw-Async-9"));
}

TEST_F(Keychain, StoredBytesAndWhatTheyReadAs) {
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {QByteArray(), QString()},  // an empty value is the empty text, not nothing
        {QByteArray("\xef\xbb\xbftoken"), QStringLiteral("\ufefftoken")},
        {QByteArray("\xff\xfe\x00x", 4), std::nullopt},  // not UTF-8
        {QByteArray("ab\xc3"), std::nullopt},            // cut inside a character
    };
    for (const auto& [bytes, text] : cases) {
        store->items.insert({KeychainHelper::serviceName(), QStringLiteral("k")}, bytes);
        EXPECT_EQ(done(keychain.get(QStringLiteral("k"))), text) << bytes.toHex().toStdString();
    }
    EXPECT_TRUE(done(keychain.save(QString(), QStringLiteral("empty"))));
    EXPECT_EQ(done(keychain.get(QStringLiteral("empty"))), QString());
}

TEST_F(Keychain, AFailedSaveKeepsThePreviousSecret) {
    ASSERT_TRUE(done(keychain.save(QStringLiteral("tok-Kept-77"), QStringLiteral("kzvdmr_device_token"))));
    store->failWrites = true;
    EXPECT_FALSE(done(keychain.save(QStringLiteral("tok-Lost-88"), QStringLiteral("kzvdmr_device_token"))));
    store->failWrites = false;
    EXPECT_EQ(done(keychain.get(QStringLiteral("kzvdmr_device_token"))), QStringLiteral("tok-Kept-77"));
}

TEST_F(Keychain, BackendFailuresAnswerFalseOrNothing) {
    ASSERT_TRUE(done(keychain.save(QStringLiteral("pw-Stored-3"), QStringLiteral("ptt_password"))));
    store->failReads = true;
    store->failDeletes = true;
    EXPECT_EQ(done(keychain.get(QStringLiteral("ptt_password"))), std::nullopt);
    EXPECT_FALSE(done(keychain.deleteItem(QStringLiteral("ptt_password"))));
}

// A locked keyring whose unlock window nobody answers makes a call wait the
// whole time limit: an action asks it once, and its later calls fail at once
// (also after a call that did get an answer); other failures do not stop an
// action, and the next action asks the keyring afresh.
TEST_F(Keychain, AnActionWaitsForAnUnansweringKeyringOnce) {
    ASSERT_TRUE(done(keychain.save(QStringLiteral("tok-1"), QStringLiteral("kzvdmr_device_token"))));
    store->calls = 0;

    store->access = KeychainBackend::Status::unanswered;
    KeychainAction locked = keychain.action();
    EXPECT_EQ(done(locked.get(QStringLiteral("kzvdmr_device_token"))), std::nullopt);
    EXPECT_TRUE(locked.keyringUnanswered());
    EXPECT_TRUE(locked.keyringWaiting()) << "its window is still open";
    EXPECT_FALSE(done(locked.save(QStringLiteral("tok-2"), QStringLiteral("kzvdmr_device_token"))));
    EXPECT_EQ(done(locked.get(QStringLiteral("kzvdmr_password"))), std::nullopt);
    EXPECT_FALSE(done(locked.deleteItem(QStringLiteral("ptt_password"))));
    EXPECT_EQ(store->calls, 1) << "one wait for the whole action";

    // A refusal that answers does not stop the action.
    store->closeWindow(true);
    store->failReads = true;
    KeychainAction refused = keychain.action();
    EXPECT_EQ(done(refused.get(QStringLiteral("kzvdmr_device_token"))), std::nullopt);
    EXPECT_FALSE(refused.keyringUnanswered());
    EXPECT_TRUE(done(refused.save(QStringLiteral("tok-3"), QStringLiteral("kzvdmr_device_token"))));
    EXPECT_EQ(store->calls, 4) << "asked once, then a read and a write";

    // The keyring answers again: a new action, or a call of the helper's own, asks it.
    store->failReads = false;
    EXPECT_EQ(done(keychain.action().get(QStringLiteral("kzvdmr_device_token"))), QStringLiteral("tok-3"));
    EXPECT_EQ(done(keychain.get(QStringLiteral("kzvdmr_device_token"))), QStringLiteral("tok-3"));
}

// "No such item" only from a keyring that looked: a locked keyring (its
// window cancelled, or not answered in time) or one that answers with an
// error says nothing of its items, whatever the library would make of it.
TEST_F(Keychain, AnItemIsAbsentOnlyWhenTheKeyringLooked) {
    using State = KeychainAction::Item::State;
    using Status = KeychainBackend::Status;
    struct Case {
        const char* name;
        Status access;
        bool failReads;
        State stored;   // the item is there
        State missing;  // it is not
    };
    const Case cases[] = {
        {"unlocked", Status::ok, false, State::found, State::absent},
        {"window cancelled", Status::locked, false, State::unknown, State::unknown},
        {"window unanswered", Status::unanswered, false, State::unknown, State::unknown},
        {"keyring refuses to unlock", Status::failed, false, State::unknown, State::unknown},
        {"read refused", Status::ok, true, State::unknown, State::unknown},
    };
    const QString key = QStringLiteral("kzvdmr_device_token");
    for (const Case& c : cases) {
        store->items.clear();
        store->access = Status::ok;
        store->windowOpen = false;
        ASSERT_TRUE(done(keychain.save(QStringLiteral("tok-Old-1"), key)));
        store->access = c.access;
        store->failReads = c.failReads;
        const KeychainAction::Item there = done(keychain.action().read(key));
        EXPECT_EQ(there.state, c.stored) << c.name;
        if (c.stored == State::found) {
            EXPECT_EQ(there.text, QStringLiteral("tok-Old-1")) << c.name;
        }
        store->items.clear();
        EXPECT_EQ(done(keychain.action().read(key)).state, c.missing) << c.name;
    }
}

// A save held up by an unlock window that is still open is carried out when
// the user unlocks the keyring there, and its outcome is told then; a
// cancelled window, a later save or a removal of the key makes it give up,
// so an older value never lands over a newer one.
TEST_F(Keychain, APendingSaveEndsAsTheKeyringAnswers) {
    using Status = KeychainBackend::Status;
    const QString key = QStringLiteral("ptt_password");
    struct Case {
        const char* name;
        bool unlocked;
        // Done between the pending save and the window's closing... and after it.
        std::function<void(KeychainHelper&)> meanwhile;
        std::function<void(KeychainHelper&)> after;
        std::optional<QByteArray> stored;
        bool told;
    };
    const Case cases[] = {
        {"unlocked", true, {}, {}, QByteArray("pw-Pending-1"), true},
        {"cancelled", false, {}, {}, std::nullopt, false},
        {"a later save", true, {},
         [&](KeychainHelper& k) { EXPECT_TRUE(done(k.save(QStringLiteral("pw-Later-2"), key))); },
         QByteArray("pw-Later-2"), false},
        {"a removal", true,
         [&](KeychainHelper& k) {
             QCoro::Task<bool> removing = k.deleteItem(key);
             Q_UNUSED(removing);
         },
         {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        store->items.clear();
        store->access = Status::unanswered;
        // The callback owns what it tells through, as the view model's holds
        // a guarded pointer: each of its copies is released once, and all
        // of them by the time the save has ended.
        const auto told = std::make_shared<std::optional<bool>>();
        EXPECT_EQ(done(keychain.save(QStringLiteral("pw-Pending-1"), key, [told](bool stored) { *told = stored; })),
                  KeychainSave::pending)
            << c.name;
        if (c.meanwhile) c.meanwhile(keychain);
        store->closeWindow(c.unlocked);
        if (c.after) c.after(keychain);
        ASSERT_TRUE(QTest::qWaitFor([&] { return told->has_value(); }, 5000)) << c.name;
        QTest::qWait(50);  // a write of the older value would have landed by now
        EXPECT_EQ(**told, c.told) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return told.use_count() == 1; }, 5000))
            << c.name << ": copies of the callback left: " << told.use_count() - 1;
        const auto item = store->items.constFind({KeychainHelper::serviceName(), key});
        EXPECT_EQ(item == store->items.constEnd() ? std::nullopt : std::optional<QByteArray>(*item), c.stored)
            << c.name;
    }
    // Without anyone to tell, nothing is carried on: the save failed.
    store->items.clear();
    store->access = Status::unanswered;
    EXPECT_FALSE(done(keychain.save(QStringLiteral("pw-Untold-3"), key)));
    store->closeWindow(true);
    QTest::qWait(50);
    EXPECT_TRUE(store->items.isEmpty());
}

// A write that outlives the time limit is pending, and its outcome arrives
// when it ends.
TEST(KeychainLateWrite, AWriteThatOutlivesTheLimitToldWhenItEnds) {
    for (const bool stored : {true, false}) {
        test::MemoryKeychain keychain;
        keychain.items->writesOutliveTheLimit = true;
        std::optional<bool> told;
        EXPECT_EQ(done(keychain.helper.save(QStringLiteral("pw-Slow-4"), QStringLiteral("ptt_password"),
                                            [&](bool s) { told = s; })),
                  KeychainSave::pending);
        EXPECT_FALSE(told.has_value());
        keychain.items->endLateWrites(stored);
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(*told, stored);
        EXPECT_EQ(keychain.items->byAccount.contains(QStringLiteral("ptt_password")), stored);
    }
}

}  // namespace
