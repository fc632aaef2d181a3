// The keychain store over a backend of our own making: what save, get and
// delete answer, and that a failed save never loses the previous secret.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QMap>

#include "PTTInfra/Storage/KeychainHelper.h"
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

// An in-memory secret store whose writes, reads and deletes can be made to fail.
class FakeBackend final : public KeychainBackend {
public:
    struct Shared {
        QMap<QPair<QString, QString>, QByteArray> items;
        bool failWrites = false;
        bool failReads = false;
        bool failDeletes = false;
        // Locked, its unlock prompt not answered: calls give up unanswered.
        bool unanswered = false;
        // Calls that reached the store (each one that went unanswered made
        // its caller wait the whole time limit).
        int calls = 0;
    };

    explicit FakeBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    QCoro::Task<Status> write(QString service, QString account, QByteArray data) override {
        co_await settle();
        ++shared_->calls;
        if (shared_->unanswered) co_return Status::unanswered;
        if (shared_->failWrites) co_return Status::failed;
        shared_->items.insert({service, account}, data);
        co_return Status::ok;
    }
    QCoro::Task<ReadResult> read(QString service, QString account) override {
        co_await settle();
        ++shared_->calls;
        if (shared_->unanswered) co_return ReadResult{Status::unanswered, {}};
        if (shared_->failReads) co_return ReadResult{Status::failed, {}};
        auto it = shared_->items.constFind({service, account});
        if (it == shared_->items.constEnd()) co_return ReadResult{Status::notFound, {}};
        co_return ReadResult{Status::ok, *it};
    }
    QCoro::Task<Status> remove(QString service, QString account) override {
        co_await settle();
        ++shared_->calls;
        if (shared_->unanswered) co_return Status::unanswered;
        if (shared_->failDeletes) co_return Status::failed;
        co_return shared_->items.remove({service, account}) > 0 ? Status::ok : Status::notFound;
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

// A locked keyring whose unlock prompt nobody answers makes a call wait the
// whole time limit: an action asks it once, and its later calls fail at once
// (also after a call that did get an answer); other failures do not stop an
// action, and the next action asks the keyring afresh.
TEST_F(Keychain, AnActionWaitsForAnUnansweringKeyringOnce) {
    ASSERT_TRUE(done(keychain.save(QStringLiteral("tok-1"), QStringLiteral("kzvdmr_device_token"))));
    store->calls = 0;

    store->unanswered = true;
    KeychainAction locked = keychain.action();
    EXPECT_EQ(done(locked.get(QStringLiteral("kzvdmr_device_token"))), std::nullopt);
    EXPECT_TRUE(locked.keyringUnanswered());
    EXPECT_FALSE(done(locked.save(QStringLiteral("tok-2"), QStringLiteral("kzvdmr_device_token"))));
    EXPECT_EQ(done(locked.get(QStringLiteral("kzvdmr_password"))), std::nullopt);
    EXPECT_FALSE(done(locked.deleteItem(QStringLiteral("ptt_password"))));
    EXPECT_EQ(store->calls, 1) << "one wait for the whole action";

    // A refusal that answers does not stop the action.
    store->unanswered = false;
    store->failReads = true;
    KeychainAction refused = keychain.action();
    EXPECT_EQ(done(refused.get(QStringLiteral("kzvdmr_device_token"))), std::nullopt);
    EXPECT_FALSE(refused.keyringUnanswered());
    EXPECT_TRUE(done(refused.save(QStringLiteral("tok-3"), QStringLiteral("kzvdmr_device_token"))));
    EXPECT_EQ(store->calls, 3);

    // The keyring answers again: a new action, or a call of the helper's own, asks it.
    store->failReads = false;
    EXPECT_EQ(done(keychain.action().get(QStringLiteral("kzvdmr_device_token"))), QStringLiteral("tok-3"));
    EXPECT_EQ(done(keychain.get(QStringLiteral("kzvdmr_device_token"))), QStringLiteral("tok-3"));
}

}  // namespace
