#pragma once

// Waiting in a coroutine for a Qt signal, up to a time limit: the keyring's
// calls and its unlock window are waited for so.
//
// QCoro's qCoro(sender, signal, timeLimit) resumes its waiter from a queued
// call that it does not take back when the time limit ends the wait first:
// a signal emitted in the same turn of the event loop as the time limit
// then calls into the wait after its frame is gone (a use after free; a
// keyring that answers just as the app stops waiting for it). Here the
// first of the signal and the time limit ends the wait, once; a signal
// emitted before the time limit's timer ran counts, also when both come in
// one turn; the waiter resumes on a later turn of the event loop, never
// inside the signal's emission; and a wait destroyed before it ends resumes
// nothing.
//
// Listens from its construction, so a signal emitted before the co_await
// counts. Made on the waiter's thread, which has a Qt event loop; a signal
// from another thread reaches it through that loop.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ptt {

template <typename Sender, typename Arg>
class SignalWithin {
public:
    using Value = std::remove_cvref_t<Arg>;

    SignalWithin(Sender* sender, void (Sender::*signal)(Arg), std::chrono::milliseconds timeLimit)
        : state_(std::make_shared<State>()) {
        const std::weak_ptr<State> weak = state_;
        // The timer is the context of both: they end with the wait.
        const auto answered = [weak](Arg value) {
            if (const std::shared_ptr<State> state = weak.lock()) State::end(state, Value(value));
        };
        state_->connection = QObject::connect(sender, signal, &state_->timer, answered);
        const auto timedOut = [weak] {
            if (const std::shared_ptr<State> state = weak.lock()) State::end(state, std::nullopt);
        };
        QObject::connect(&state_->timer, &QTimer::timeout, &state_->timer, timedOut);
        state_->timer.setSingleShot(true);
        state_->timer.start(timeLimit);
    }
    ~SignalWithin() {
        // A resumption already on its way finds nobody to resume.
        if (state_) state_->waiter = {};
    }
    SignalWithin(SignalWithin&&) noexcept = default;
    SignalWithin& operator=(SignalWithin&&) = delete;

    bool await_ready() const noexcept { return state_->ended; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state_->waiter = waiter; }
    // The signal's argument; nothing when the time limit came first.
    std::optional<Value> await_resume() { return std::move(state_->value); }

private:
    struct State {
        QTimer timer;
        QMetaObject::Connection connection;
        std::optional<Value> value;
        bool ended = false;
        std::coroutine_handle<> waiter;

        static void end(const std::shared_ptr<State>& state, std::optional<Value> value) {
            if (state->ended) return;
            state->ended = true;
            state->value = std::move(value);
            QObject::disconnect(state->connection);
            state->timer.stop();
            // Not awaited yet: the co_await finds it ended.
            if (!state->waiter) return;
            // The posted call holds the state until it has run.
            QMetaObject::invokeMethod(
                &state->timer,
                [state] {
                    if (const std::coroutine_handle<> waiter = std::exchange(state->waiter, {})) waiter.resume();
                },
                Qt::QueuedConnection);
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace ptt
