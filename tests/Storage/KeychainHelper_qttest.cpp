// The keychain store over a backend of our own making: what save, get and
// delete answer, and that a failed save never loses the previous secret.
#include <gtest/gtest.h>

#include <QMap>

#include "PTTInfra/Storage/KeychainHelper.h"

using namespace ptt;

namespace {

// An in-memory secret store whose writes, reads and deletes can be made to fail.
class FakeBackend final : public KeychainBackend {
public:
    struct Shared {
        QMap<QPair<QString, QString>, QByteArray> items;
        bool failWrites = false;
        bool failReads = false;
        bool failDeletes = false;
    };

    explicit FakeBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    Status write(const QString& service, const QString& account, const QByteArray& data) override {
        if (shared_->failWrites) return Status::failed;
        shared_->items.insert({service, account}, data);
        return Status::ok;
    }
    ReadResult read(const QString& service, const QString& account) override {
        if (shared_->failReads) return {Status::failed, {}};
        auto it = shared_->items.constFind({service, account});
        if (it == shared_->items.constEnd()) return {Status::notFound, {}};
        return {Status::ok, *it};
    }
    Status remove(const QString& service, const QString& account) override {
        if (shared_->failDeletes) return Status::failed;
        return shared_->items.remove({service, account}) > 0 ? Status::ok : Status::notFound;
    }

private:
    std::shared_ptr<Shared> shared_;
};

class Keychain : public ::testing::Test {
protected:
    std::shared_ptr<FakeBackend::Shared> store = std::make_shared<FakeBackend::Shared>();
    KeychainHelper keychain{std::make_unique<FakeBackend>(store)};
};

TEST_F(Keychain, SaveReplaceReadAndDelete) {
    EXPECT_TRUE(keychain.save(QStringLiteral("pw-First-1"), QStringLiteral("ptt_password")));
    EXPECT_TRUE(keychain.save(QStringLiteral("密码-Second-2"), QStringLiteral("ptt_password")));
    EXPECT_EQ(keychain.get(QStringLiteral("ptt_password")), QStringLiteral("密码-Second-2"));
    // One item per key, under the app's service, holding the UTF-8 bytes.
    ASSERT_EQ(store->items.size(), 1);
    EXPECT_EQ(store->items.firstKey(), qMakePair(QStringLiteral("com.morvane.ptt"), QStringLiteral("ptt_password")));
    EXPECT_EQ(store->items.first(), QStringLiteral("密码-Second-2").toUtf8());

    EXPECT_TRUE(keychain.deleteItem(QStringLiteral("ptt_password")));
    EXPECT_EQ(keychain.get(QStringLiteral("ptt_password")), std::nullopt);
    // Deleting what is not there (any more, or ever) is success.
    EXPECT_TRUE(keychain.deleteItem(QStringLiteral("ptt_password")));
    EXPECT_TRUE(keychain.deleteItem(QStringLiteral("kzvdmr_password")));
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
        EXPECT_EQ(keychain.get(QStringLiteral("k")), text) << bytes.toHex().toStdString();
    }
    EXPECT_TRUE(keychain.save(QString(), QStringLiteral("empty")));
    EXPECT_EQ(keychain.get(QStringLiteral("empty")), QString());
}

TEST_F(Keychain, AFailedSaveKeepsThePreviousSecret) {
    ASSERT_TRUE(keychain.save(QStringLiteral("tok-Kept-77"), QStringLiteral("kzvdmr_device_token")));
    store->failWrites = true;
    EXPECT_FALSE(keychain.save(QStringLiteral("tok-Lost-88"), QStringLiteral("kzvdmr_device_token")));
    store->failWrites = false;
    EXPECT_EQ(keychain.get(QStringLiteral("kzvdmr_device_token")), QStringLiteral("tok-Kept-77"));
}

TEST_F(Keychain, BackendFailuresAnswerFalseOrNothing) {
    ASSERT_TRUE(keychain.save(QStringLiteral("pw-Stored-3"), QStringLiteral("ptt_password")));
    store->failReads = true;
    store->failDeletes = true;
    EXPECT_EQ(keychain.get(QStringLiteral("ptt_password")), std::nullopt);
    EXPECT_FALSE(keychain.deleteItem(QStringLiteral("ptt_password")));
}

}  // namespace
