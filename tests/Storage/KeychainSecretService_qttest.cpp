// The keychain store against a real Secret Service (gnome-keyring on a
// private D-Bus session), and without any.
//
// Each case runs in a process of its own under ctest; the bus address is set
// before the process first touches the keychain.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "PTTInfra/Storage/KeychainHelper.h"
#include "support/qt/TaskRunner.h"
#include "support/qt/SecretServiceSession.h"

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

}  // namespace
