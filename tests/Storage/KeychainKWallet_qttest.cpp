// The keychain's calls against KDE's wallet (a stand-in for kwalletd5 on a
// private bus), as QtKeychain makes them on a Plasma desktop. The wallet's
// answers reach the app as posted events, which its event loop takes before
// the timers that are due in the same turn.
//
// Each case runs in a process of its own: QtKeychain picks its backend once
// per process, from the desktop and what is on the session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PTTInfra/Storage/KeychainHelper.h"
#include "support/qt/KWalletStandIn.h"
#include "support/qt/OwnProcess.h"

using namespace ptt;
using namespace std::chrono_literals;
using Status = KeychainBackend::Status;

namespace {

// What one call came to, and what its late outcome told.
struct Outcome {
    std::optional<Status> status;
    QByteArray read;
    std::optional<Status> toldLate;
};

enum class Call { read, write, remove };

QCoro::Task<void> make(QtKeychainBackend& backend, Call call, QString service, QString key, QByteArray value,
                       std::shared_ptr<Outcome> outcome) {
    switch (call) {
        case Call::read: {
            const KeychainBackend::ReadResult result = co_await backend.read(service, key);
            outcome->read = result.data;
            outcome->status = result.status;
            break;
        }
        case Call::write: {
            KeychainBackend::LateWrite late = [outcome](Status ended) { outcome->toldLate = ended; };
            outcome->status = co_await backend.write(service, key, value, std::move(late));
            break;
        }
        case Call::remove:
            outcome->status = co_await backend.remove(service, key);
            break;
    }
}

void runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The wallet answers the job's last call before its time limit, while the
// app's thread is busy until after the limit: the answer and the time limit
// come in one turn of the event loop, the answer first. The answer counts:
// the job is not given up as unanswered (nor is a wait resumed after it
// ended, which a wait on a posted resumption did, into a coroutine already
// gone). Read, write and remove alike.
TEST(KeychainKWallet, AnAnswerThatCameBeforeTheTimeLimitCountsWhenBothComeInOneTurn) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    test::KWalletStandIn wallet;
    if (!wallet.isRunning()) GTEST_SKIP() << "no stand-in wallet: " << wallet.failure().toStdString();
    const QString service = KeychainHelper::serviceName();
    const QString key = QStringLiteral("ptt_password");
    const QByteArray stored("pw-Wallet-1");

    struct Case {
        const char* name;
        Call call;
        const char* lastCall;  // the wallet call that ends the job
    };
    const Case cases[] = {
        {"read", Call::read, "readEntry"},
        {"write", Call::write, "writeEntry"},
        {"remove", Call::remove, "removeEntry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wallet.setItem(service, key, c.call == Call::write ? QByteArray("pw-Before-0") : stored);
        wallet.holdCalls({QString::fromLatin1(c.lastCall)});
        constexpr auto kLimit = 2000ms;
        QtKeychainBackend backend(kLimit);
        const auto outcome = std::make_shared<Outcome>();
        QElapsedTimer since;
        since.start();
        QCoro::Task<void> running = make(backend, c.call, service, key, stored, outcome);

        runEventsUntil([&] { return wallet.held() > 0 || outcome->status.has_value(); }, kLimit);
        if (wallet.held() == 0) {
            // Nothing of this case can be judged on this machine: the job's
            // first calls took the whole time limit, or QtKeychain's own
            // check for the wallet (a call it gives half a second) came to
            // nothing and it took another backend.
            GTEST_SKIP() << c.name << ": the job's last call never reached the wallet (the job "
                         << (outcome->status ? "ended with status " + std::to_string(static_cast<int>(*outcome->status))
                                             : std::string("still waits"))
                         << ")";
        }
        ASSERT_TRUE(wallet.releaseHeld()) << "the answer never reached this process";
        // Busy past the time limit: its timer and the answer wait for the
        // same turn.
        const auto left = kLimit - std::chrono::milliseconds(since.elapsed()) + 100ms;
        if (left > 0ms) QThread::msleep(static_cast<unsigned long>(left.count()));
        runEventsUntil([&] { return outcome->status.has_value(); }, 10s);

        ASSERT_TRUE(outcome->status.has_value()) << "the call never ended";
        EXPECT_EQ(*outcome->status, Status::ok)
            << "given up though the wallet answered first";
        switch (c.call) {
            case Call::read:
                EXPECT_EQ(outcome->read, stored);
                break;
            case Call::write:
                EXPECT_EQ(wallet.item(service, key), stored);
                break;
            case Call::remove:
                EXPECT_EQ(wallet.item(service, key), std::nullopt);
                break;
        }
        // Nothing is told late of a call that was answered.
        runEventsUntil([] { return false; }, 100ms);
        EXPECT_FALSE(outcome->toldLate.has_value());
    }
}

}  // namespace
