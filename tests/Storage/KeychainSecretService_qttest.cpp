// The keychain store against a real Secret Service (gnome-keyring on a
// private D-Bus session), and without any.
//
// Each case runs in a process of its own, also when the program is run whole:
// the bus address is set before the process first touches the keychain, and
// what the keychain's libraries keep of a bus stays with the process.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "PTTInfra/Storage/KeychainHelper.h"
#include "support/qt/OwnProcess.h"
#include "support/qt/SecretServiceSession.h"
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
using namespace ptt::test;

namespace {

// True when a file under dir holds the bytes: the secret went to disk in the clear.
bool anyFileHolds(const QString& dir, const QByteArray& bytes) {
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes)) return true;
    }
    return false;
}

TEST(KeychainSecretService, StoresReadsReplacesAndDeletes) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession session;
    if (!session.isRunning()) GTEST_SKIP() << "no private Secret Service: " << session.failure().toStdString();

    KeychainHelper keychain(std::make_unique<QtKeychainBackend>());
    const QString key = QStringLiteral("ptt_password");
    EXPECT_EQ(done(keychain.get(key)), std::nullopt);
    EXPECT_TRUE(done(keychain.deleteItem(key)));

    ASSERT_TRUE(done(keychain.save(QStringLiteral("pw-Keyring-A1"), key)));
    EXPECT_EQ(done(keychain.get(key)), QStringLiteral("pw-Keyring-A1"));
    ASSERT_TRUE(done(keychain.save(QStringLiteral("密码-Keyring-B2"), key)));
    EXPECT_EQ(done(keychain.get(key)), QStringLiteral("密码-Keyring-B2"));
    if (auto items = session.itemCount(KeychainHelper::serviceName(), key)) {
        EXPECT_EQ(*items, 1);
    }

    // Keys are separate items; an empty value reads back as the empty text.
    ASSERT_TRUE(done(keychain.save(QString(), QStringLiteral("kzvdmr_password"))));
    EXPECT_EQ(done(keychain.get(QStringLiteral("kzvdmr_password"))), QString());
    EXPECT_EQ(done(keychain.get(key)), QStringLiteral("密码-Keyring-B2"));

    EXPECT_TRUE(done(keychain.deleteItem(key)));
    EXPECT_EQ(done(keychain.get(key)), std::nullopt);
    if (auto items = session.itemCount(KeychainHelper::serviceName(), key)) {
        EXPECT_EQ(*items, 0);
    }
    EXPECT_TRUE(done(keychain.deleteItem(key)));
    EXPECT_EQ(done(keychain.get(QStringLiteral("kzvdmr_password"))), QString());
}

TEST(KeychainSecretService, WithoutAServiceNothingIsStoredAnywhere) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", SecretServiceSession::deadBusAddress(dir).toUtf8());

    KeychainHelper keychain(std::make_unique<QtKeychainBackend>());
    EXPECT_FALSE(done(keychain.save(QStringLiteral("pw-Nowhere-C3"), QStringLiteral("ptt_password"))));
    EXPECT_EQ(done(keychain.get(QStringLiteral("ptt_password"))), std::nullopt);
    EXPECT_FALSE(done(keychain.deleteItem(QStringLiteral("ptt_password"))));

    // No plaintext fallback: the secret is in no settings file.
    for (auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::AppConfigLocation,
                          QStandardPaths::GenericDataLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty()) {
            EXPECT_FALSE(anyFileHolds(path, "pw-Nowhere-C3")) << path.toStdString();
        }
    }
}

// The real backend, counting the calls the keyring left unanswered: each
// made its caller wait the whole time limit.
class CountingBackend final : public KeychainBackend {
public:
    CountingBackend(std::chrono::milliseconds timeLimit, std::shared_ptr<int> unanswered)
        : real_(timeLimit), unanswered_(std::move(unanswered)) {}
    QCoro::Task<Status> write(QString service, QString account, QByteArray data) override {
        co_return count(co_await real_.write(std::move(service), std::move(account), std::move(data)));
    }
    QCoro::Task<ReadResult> read(QString service, QString account) override {
        ReadResult result = co_await real_.read(std::move(service), std::move(account));
        count(result.status);
        co_return result;
    }
    QCoro::Task<Status> remove(QString service, QString account) override {
        co_return count(co_await real_.remove(std::move(service), std::move(account)));
    }

private:
    Status count(Status status) {
        if (status == Status::unanswered) ++*unanswered_;
        return status;
    }
    QtKeychainBackend real_;
    std::shared_ptr<int> unanswered_;
};

// A locked keyring on a desktop asks the user to unlock it; while nobody
// answers, a call waits until the time limit. The calls of one action (here
// those of loading the bridge's secrets) wait for it once, and the rest fail
// at once.
TEST(KeychainSecretService, ALockedKeyringIsWaitedForOncePerAction) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession session;
    if (!session.isRunning()) GTEST_SKIP() << "no private Secret Service: " << session.failure().toStdString();
    auto waits = std::make_shared<int>(0);
    KeychainHelper keychain(std::make_unique<CountingBackend>(std::chrono::milliseconds(1500), waits));
    ASSERT_TRUE(done(keychain.save(QStringLiteral("tok-Locked-4"), QStringLiteral("kzvdmr_device_token"))));
    ASSERT_TRUE(session.lock());

    KeychainAction action = keychain.action();
    EXPECT_EQ(done(action.get(QStringLiteral("kzvdmr_device_token"))), std::nullopt);
    EXPECT_TRUE(action.keyringUnanswered());
    EXPECT_GE(session.promptsAsked(), 1) << "the keyring asked to be unlocked";
    EXPECT_FALSE(done(action.save(QStringLiteral("tok-New-5"), QStringLiteral("kzvdmr_device_token"))));
    EXPECT_EQ(done(action.get(QStringLiteral("kzvdmr_password"))), std::nullopt);
    EXPECT_EQ(*waits, 1);
}

}  // namespace
