// A coroutine's wait for a signal up to a time limit, as the keyring's calls
// and its unlock window are waited for (here the window's own signal, sent
// by the test): in every order the signal and the time limit come in, also
// both in one turn of the event loop, the wait ends once, with the first of
// them, and never resumes a wait that is over.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

#include "PTTInfra/Storage/SecretServiceUnlock.h"
#include "PTTInfra/Storage/SignalWithin.h"

using namespace ptt;
using namespace std::chrono_literals;

namespace {

// What the waiting coroutine saw.
struct Seen {
    int resumed = 0;
    std::optional<bool> value;
    bool finished = false;
};

QCoro::Task<void> waitFor(SecretServiceUnlock* sender, std::chrono::milliseconds timeLimit, std::shared_ptr<Seen> seen) {
    SignalWithin answer(sender, &SecretServiceUnlock::windowEnded, timeLimit);
    const std::optional<bool> value = co_await std::move(answer);
    ++seen->resumed;
    seen->value = value;
    seen->finished = true;
}

void runEventsFor(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(SignalWithin, EndsOnceWithTheFirstOfTheSignalAndTheTimeLimit) {
    struct Case {
        const char* name;
        std::chrono::milliseconds timeLimit;
        // When the signal is emitted (from a timer of its own); nothing: never.
        std::optional<std::chrono::milliseconds> answerAt;
        // The thread is busy this long before the event loop runs, so that
        // whatever is due by then comes in one turn.
        std::chrono::milliseconds busy;
        std::optional<bool> value;
    };
    const Case cases[] = {
        {"the signal well before the time limit", 200ms, 5ms, 0ms, true},
        {"the time limit alone", 20ms, std::nullopt, 0ms, std::nullopt},
        {"the signal, then the time limit, in one turn", 20ms, 5ms, 100ms, true},
        {"the time limit, then the signal, in one turn", 5ms, 40ms, 100ms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sender = std::make_shared<SecretServiceUnlock>();
        if (c.answerAt) {
            QTimer::singleShot(*c.answerAt, sender.get(), [s = sender.get()] { emit s->windowEnded(true); });
        }
        const auto seen = std::make_shared<Seen>();
        QCoro::Task<void> waiting = waitFor(sender.get(), c.timeLimit, seen);
        if (c.busy > 0ms) QThread::msleep(static_cast<unsigned long>(c.busy.count()));
        const QDeadlineTimer deadline(10s);
        while (!seen->finished && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(seen->finished);
        // A signal or a time limit after the end resumes nothing.
        emit sender->windowEnded(false);
        runEventsFor(std::max(c.timeLimit, c.answerAt.value_or(0ms)) + 50ms);
        EXPECT_EQ(seen->resumed, 1);
        EXPECT_EQ(seen->value, c.value);
    }
}

// The signal comes before anyone awaits it (a job that finishes at once):
// the co_await takes it without waiting; and it is never taken inside the
// emission, but on a later turn of the event loop.
TEST(SignalWithin, TakesAnEarlySignalAndResumesOutsideTheEmission) {
    const auto sender = std::make_shared<SecretServiceUnlock>();
    {
        SignalWithin answer(sender.get(), &SecretServiceUnlock::windowEnded, 10s);
        emit sender->windowEnded(false);
        EXPECT_TRUE(answer.await_ready());
        EXPECT_EQ(answer.await_resume(), false);
    }
    const auto seen = std::make_shared<Seen>();
    QCoro::Task<void> waiting = waitFor(sender.get(), 10s, seen);
    emit sender->windowEnded(true);
    EXPECT_EQ(seen->resumed, 0) << "resumed inside the emission";
    const QDeadlineTimer deadline(10s);
    while (!seen->finished && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(seen->resumed, 1);
    EXPECT_EQ(seen->value, true);
}

// A coroutine parked at its first suspension until resumed, which it says.
struct Parked {
    struct promise_type {
        Parked get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

Parked park(bool& resumed) {
    co_await std::suspend_always{};
    resumed = true;
}

// A wait given up before it ends (its coroutine's frame destroyed) is not
// resumed by a later signal or time limit, nor by the resumption of an end
// that was already on its way.
TEST(SignalWithin, AWaitGivenUpResumesNothing) {
    const auto sender = std::make_shared<SecretServiceUnlock>();
    {
        SignalWithin answer(sender.get(), &SecretServiceUnlock::windowEnded, 5ms);
    }
    emit sender->windowEnded(true);
    runEventsFor(30ms);

    bool resumed = false;
    const Parked waiter = park(resumed);
    auto answer = std::make_unique<SignalWithin<SecretServiceUnlock, bool>>(sender.get(), &SecretServiceUnlock::windowEnded, 10s);
    answer->await_suspend(waiter.handle);
    emit sender->windowEnded(true);  // its resumption is posted...
    answer.reset();                 // ...and the wait is given up before it runs
    runEventsFor(30ms);
    EXPECT_FALSE(resumed);
    waiter.handle.destroy();
}

}  // namespace
