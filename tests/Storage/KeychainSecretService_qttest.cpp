// The keychain store against a real Secret Service (gnome-keyring on a
// private D-Bus session), and without any.
//
// Each case runs in a process of its own, also when the program is run whole:
// the bus address is set before the process first touches the keychain, and
// what the keychain's libraries keep of a bus stays with the process.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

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
    EXPECT_TRUE(done(keychain.keyringMissing())) << "no session bus, no keyring";
    EXPECT_FALSE(done(keychain.save(QStringLiteral("pw-Nowhere-C3"), QStringLiteral("ptt_password"))));
    EXPECT_EQ(done(keychain.get(QStringLiteral("ptt_password"))), std::nullopt);
    EXPECT_FALSE(done(keychain.deleteItem(QStringLiteral("ptt_password"))));
    // No keyring holds anything that could be lost: an item reads as none
    // (the bridge then works with an identifier for this run).
    KeychainAction action = keychain.action();
    EXPECT_EQ(done(action.read(QStringLiteral("kzvdmr_device_token"))).state, KeychainAction::Item::State::absent);
    EXPECT_TRUE(action.keyringMissing()) << "what the bridge tells the user";

    // No plaintext fallback: the secret is in no settings file.
    for (auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::AppConfigLocation,
                          QStandardPaths::GenericDataLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty()) {
            EXPECT_FALSE(anyFileHolds(path, "pw-Nowhere-C3")) << path.toStdString();
        }
    }
}

// A session bus where no Secret Service runs nor can be started: asking
// whether there is a keyring says what reading an item finds.
TEST(KeychainSecretService, ASessionBusWithoutAServiceHasNoKeyring) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession bus(SecretServiceSession::Keyring::none);
    if (!bus.isRunning()) GTEST_SKIP() << "no private session bus: " << bus.failure().toStdString();
    KeychainHelper keychain(std::make_unique<QtKeychainBackend>(std::chrono::milliseconds(3000)));
    EXPECT_TRUE(done(keychain.keyringMissing()));
    KeychainAction action = keychain.action();
    EXPECT_EQ(done(action.read(QStringLiteral("kzvdmr_device_token"))).state, KeychainAction::Item::State::absent);
    EXPECT_TRUE(action.keyringMissing());
}

// The real backend, counting the calls the keyring left unanswered: each
// made its caller wait the whole time limit.
class CountingBackend final : public KeychainBackend {
public:
    CountingBackend(std::chrono::milliseconds timeLimit, std::shared_ptr<int> unanswered)
        : real_(timeLimit), unanswered_(std::move(unanswered)) {}
    QCoro::Task<Status> unlock(QString service) override { co_return count(co_await real_.unlock(std::move(service))); }
    QCoro::Task<bool> keyringMissing() override { return real_.keyringMissing(); }
    bool unlockWindowOpen() const override { return real_.unlockWindowOpen(); }
    QCoro::Task<bool> unlockWindowClosed() override { return real_.unlockWindowClosed(); }
    void setOnUnlockWindowChanged(std::function<void(bool)> handler) override {
        real_.setOnUnlockWindowChanged(std::move(handler));
    }
    QCoro::Task<Status> write(QString service, QString account, QByteArray data, LateWrite late) override {
        co_return count(co_await real_.write(std::move(service), std::move(account), std::move(data), std::move(late)));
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

// A locked keyring on a desktop asks the user to unlock it in a window of
// the system; while nobody answers, a call waits until the time limit. The
// calls of one action (here those of loading the bridge's secrets) wait for
// it once, and the rest fail at once. The window cannot be taken back: it
// stays open (and the app is told so), and a later action waits for that
// same window instead of opening another. None of it reads as "no such item".
TEST(KeychainSecretService, ALockedKeyringIsWaitedForOncePerActionAndItsWindowStays) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession session;
    if (!session.isRunning()) GTEST_SKIP() << "no private Secret Service: " << session.failure().toStdString();
    auto waits = std::make_shared<int>(0);
    KeychainHelper keychain(std::make_unique<CountingBackend>(std::chrono::milliseconds(3000), waits));
    std::vector<bool> window;
    keychain.setOnUnlockWindowChanged([&](bool open) { window.push_back(open); });
    ASSERT_TRUE(done(keychain.save(QStringLiteral("tok-Locked-4"), QStringLiteral("kzvdmr_device_token"))));
    ASSERT_TRUE(session.lock());
    // Whether there is a keyring is told without a window.
    EXPECT_FALSE(done(keychain.keyringMissing()));
    EXPECT_EQ(session.promptsAsked(), 0);
    EXPECT_EQ(*waits, 0);

    KeychainAction action = keychain.action();
    EXPECT_EQ(done(action.read(QStringLiteral("kzvdmr_device_token"))).state, KeychainAction::Item::State::unknown);
    EXPECT_TRUE(action.keyringUnanswered());
    EXPECT_TRUE(action.keyringWaiting());
    EXPECT_EQ(session.promptsAsked(), 1) << "the keyring asked to be unlocked";
    EXPECT_FALSE(done(action.save(QStringLiteral("tok-New-5"), QStringLiteral("kzvdmr_device_token"))));
    EXPECT_EQ(done(action.get(QStringLiteral("kzvdmr_password"))), std::nullopt);
    EXPECT_EQ(*waits, 1);

    EXPECT_TRUE(keychain.unlockWindowOpen()) << "left to the user, not taken back";
    EXPECT_EQ(window, std::vector<bool>{true});
    KeychainAction later = keychain.action();
    EXPECT_EQ(done(later.read(QStringLiteral("kzvdmr_password"))).state, KeychainAction::Item::State::unknown);
    EXPECT_EQ(*waits, 2);
    EXPECT_EQ(session.promptsAsked(), 1);
    EXPECT_EQ(session.promptsHeld(), 1) << "the same window, not a second one behind it";

    // A save that someone waits to hear of is not given up while the window
    // is open: its outcome is not known yet.
    const auto told = std::make_shared<std::optional<bool>>();
    EXPECT_EQ(done(keychain.save(QStringLiteral("pw-Later-6"), QStringLiteral("ptt_password"),
                                 [told](bool stored) { *told = stored; })),
              KeychainSave::pending);
    EXPECT_FALSE(told->has_value());
    EXPECT_EQ(session.promptsHeld(), 1);

    // The user cancels the window long after the time limit: the save is
    // told it was not stored, the window is told closed, and the password is
    // not in the keyring.
    session.cancelOpenWindows();
    ASSERT_TRUE(QTest::qWaitFor([&] { return told->has_value(); }, 10'000));
    EXPECT_EQ(**told, false);
    EXPECT_FALSE(keychain.unlockWindowOpen());
    EXPECT_EQ(window, (std::vector<bool>{true, false}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return told.use_count() == 1; }, 10'000)) << "the save has ended";
}

// What a write came to, and what it told later.
struct WriteSeen {
    std::optional<KeychainBackend::Status> status;
    std::optional<KeychainBackend::Status> toldLate;
};

QCoro::Task<void> writeWatched(QtKeychainBackend& backend, QString key, QByteArray value,
                               std::shared_ptr<WriteSeen> seen) {
    KeychainBackend::LateWrite late = [seen](KeychainBackend::Status ended) { seen->toldLate = ended; };
    seen->status = co_await backend.write(KeychainHelper::serviceName(), key, value, std::move(late));
}

// The keyring answers a write while the app's thread is busy past the
// write's time limit: the time limit and the answer come in one turn of the
// event loop, the time limit's timer first (libsecret's answers come
// through GLib's main loop, after Qt's timers). The answer is not lost: the
// write is told stored, at once or late, never left pending for good with
// its job kept forever.
TEST(KeychainSecretService, AnAnswerInTheTurnOfTheTimeLimitIsNotLost) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession session;
    if (!session.isRunning()) GTEST_SKIP() << "no private Secret Service: " << session.failure().toStdString();
    // libsecret has its session with the keyring after a first call: a
    // write is then one call.
    KeychainHelper keychain(std::make_unique<QtKeychainBackend>());
    ASSERT_TRUE(done(keychain.save(QStringLiteral("tok-First-7"), QStringLiteral("kzvdmr_device_token"))));

    constexpr auto kLimit = std::chrono::milliseconds(1000);
    QtKeychainBackend backend(kLimit);
    const auto seen = std::make_shared<WriteSeen>();
    ASSERT_TRUE(session.holdUp(true));
    QElapsedTimer since;
    since.start();
    QCoro::Task<void> writing = writeWatched(backend, QStringLiteral("ptt_password"), "pw-Busy-8", seen);
    // Its call goes out and waits for the keyring.
    const QDeadlineTimer sent(300);
    while (!sent.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(session.holdUp(false));
    // The keyring answers while the thread is busy past the time limit.
    QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, kLimit.count() + 700 - since.elapsed())));
    const QDeadlineTimer deadline(10'000);
    while (!(seen->status && (seen->status != KeychainBackend::Status::unanswered || seen->toldLate)) &&
           !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    ASSERT_TRUE(seen->status.has_value()) << "the write never ended";
    if (*seen->status == KeychainBackend::Status::unanswered) {
        ASSERT_TRUE(seen->toldLate.has_value()) << "the keyring's answer was lost: the save stays pending for good";
        EXPECT_EQ(*seen->toldLate, KeychainBackend::Status::ok);
    } else {
        EXPECT_EQ(*seen->status, KeychainBackend::Status::ok);
    }
    EXPECT_EQ(done(keychain.get(QStringLiteral("ptt_password"))), QStringLiteral("pw-Busy-8"));
}

// A cancelled unlock window: the keyring stays locked, and its items (there
// or not) read as unknown, not as missing; the window is told open, then
// closed.
TEST(KeychainSecretService, ACancelledUnlockWindowReadsAsUnknown) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession session;
    if (!session.isRunning()) GTEST_SKIP() << "no private Secret Service: " << session.failure().toStdString();
    KeychainHelper keychain(std::make_unique<QtKeychainBackend>(std::chrono::milliseconds(3000)));
    std::vector<bool> window;
    keychain.setOnUnlockWindowChanged([&](bool open) { window.push_back(open); });
    ASSERT_TRUE(done(keychain.save(QStringLiteral("tok-Kept-6"), QStringLiteral("kzvdmr_device_token"))));
    ASSERT_TRUE(session.lock(SecretServiceSession::UnlockWindow::cancelled));

    KeychainAction action = keychain.action();
    EXPECT_EQ(done(action.read(QStringLiteral("kzvdmr_device_token"))).state, KeychainAction::Item::State::unknown);
    EXPECT_FALSE(action.keyringUnanswered()) << "it answered: cancelled";
    EXPECT_EQ(done(keychain.action().read(QStringLiteral("kzvdmr_password"))).state,
              KeychainAction::Item::State::unknown);
    EXPECT_GE(session.promptsAsked(), 1);
    EXPECT_FALSE(keychain.unlockWindowOpen());
    ASSERT_GE(window.size(), 2u);
    EXPECT_EQ(window[0], true);
    EXPECT_EQ(window.back(), false);
}

}  // namespace
