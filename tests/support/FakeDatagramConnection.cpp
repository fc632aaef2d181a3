/*
 * Keeps a scripted connection's handler, queue, inbox and sent datagrams behind one mutex and
 * turns scripted events into tasks on the queue given to start(). Callbacks run in those tasks
 * with the mutex released, so they may call back into the connection. Until start() there is no
 * queue: state events and send completions are dropped, while delivered items stay in the inbox.
 * The factory of FakeNetwork hands the client a wrapper that plays the chosen reaction to start(),
 * and keeps the connection underneath for the test to drive.
 */
#include "FakeDatagramConnection.h"

#include <cerrno>

namespace ptt::test {

void FakeDatagramConnection::setStateUpdateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeDatagramConnection::start(QueuePtr queue) {
    {
        // The lock must end with this block, as emit() takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        started_ = true;
        queue_ = std::move(queue);
    }
    emit(State::preparing);
}

void FakeDatagramConnection::cancel() {
    {
        std::lock_guard lock(mutex_);
        // A repeated cancel emits nothing more. The outstanding receive is dropped without being
        // called, though a completion already queued still runs.
        if (cancelled_) return;
        cancelled_ = true;
        pendingReceive_ = nullptr;
    }
    emit(State::cancelled);
}

void FakeDatagramConnection::emit(State state, std::optional<SocketError> error) {
    std::lock_guard lock(mutex_);
    if (!queue_) return;
    // self keeps the connection alive until the task has run, so a shared_ptr must own it. The
    // handler is looked up inside the task, so one replaced after the emit but before the task
    // runs is the one called.
    queue_->async([self = shared_from_this(), state, error] {
        StateHandler handler;
        {
            std::lock_guard inner(self->mutex_);
            handler = self->handler_;
        }
        if (handler) handler(state, error);
    });
}

void FakeDatagramConnection::emitAfter(Duration delay, State state, std::optional<SocketError> error) {
    std::lock_guard lock(mutex_);
    if (!queue_) return;
    queue_->asyncAfter(delay, [self = shared_from_this(), state, error] {
        StateHandler handler;
        {
            std::lock_guard inner(self->mutex_);
            handler = self->handler_;
        }
        if (handler) handler(state, error);
    });
}

// There is one slot: a second receive before the first is served replaces it, and the replaced
// completion does not run. After cancel() the request is ignored.
void FakeDatagramConnection::receiveMessage(ReceiveCompletion completion) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    pendingReceive_ = std::move(completion);
    pumpLocked();
}

void FakeDatagramConnection::deliver(std::vector<uint8_t> datagram) {
    std::lock_guard lock(mutex_);
    inbox_.emplace_back(std::move(datagram));
    pumpLocked();
}

void FakeDatagramConnection::deliverError(SocketError error) {
    std::lock_guard lock(mutex_);
    inbox_.emplace_back(error);
    pumpLocked();
}

// Pairs the oldest inbox item with the outstanding receive; the caller holds mutex_. With two
// datagrams waiting and one receive, the first is handed over and the second stays until
// receiveMessage() is called again.
void FakeDatagramConnection::pumpLocked() {
    if (!pendingReceive_ || inbox_.empty() || !queue_) return;
    auto completion = std::move(pendingReceive_);
    // A move need not leave the slot empty, and the next item could then be matched to a
    // completion already used.
    pendingReceive_ = nullptr;
    auto item = std::move(inbox_.front());
    inbox_.pop_front();
    // The task owns the item, so the span passed on is valid just during the completion.
    queue_->async([completion = std::move(completion), item = std::move(item)] {
        if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&item)) {
            completion(std::span<const uint8_t>(*bytes), std::nullopt);
        } else {
            completion(std::nullopt, std::get<SocketError>(item));
        }
    });
}

void FakeDatagramConnection::send(std::span<const uint8_t> datagram, SendCompletion completion) {
    std::lock_guard lock(mutex_);
    // Recorded whatever the outcome, even before start() or after cancel().
    sent_.emplace_back(datagram.begin(), datagram.end());
    if (!completion || !queue_) return;
    // The error is taken now, so a later setSendError() does not change how this send ends.
    queue_->async([completion = std::move(completion), error = sendError_] { completion(error); });
}

std::optional<SocketError> FakeDatagramConnection::sendNow(std::span<const uint8_t> datagram) {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(datagram.begin(), datagram.end());
    return sendError_;
}

void FakeDatagramConnection::setSendError(std::optional<SocketError> error) {
    std::lock_guard lock(mutex_);
    sendError_ = error;
}

bool FakeDatagramConnection::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeDatagramConnection::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FakeDatagramConnection::hasPendingReceive() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(pendingReceive_);
}

std::vector<std::vector<uint8_t>> FakeDatagramConnection::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// ---- FakeNetwork -------------------------------------------------------------

void FakeNetwork::setOnStart(OnStart behaviour, SocketError failure, Duration delay) {
    // Applies to connections made from now on; those already made keep the values the factory
    // copied for them.
    std::lock_guard lock(shared_->mutex);
    shared_->onStart = behaviour;
    shared_->failure = failure;
    shared_->delay = delay;
}

DatagramConnectionFactory FakeNetwork::factory() {
    // Holds the shared state, not the FakeNetwork, so the factory may outlive it.
    return [shared = shared_](const std::string& host, uint16_t port) -> std::shared_ptr<DatagramConnection> {
        auto connection = std::make_shared<FakeDatagramConnection>(host, port);
        OnStart behaviour;
        SocketError failure;
        Duration delay;
        {
            std::lock_guard lock(shared->mutex);
            // The test gets this fake and the client its wrapper, and both act on the same
            // connection.
            shared->made.push_back(connection);
            behaviour = shared->onStart;
            failure = shared->failure;
            delay = shared->delay;
        }
        // Scripted through a wrapper that reacts to start() the way the
        // test asked for.
        struct Scripted final : DatagramConnection {
            std::shared_ptr<FakeDatagramConnection> fake;
            OnStart behaviour;
            SocketError failure;
            Duration delay;
            void emit(State state, std::optional<SocketError> error = std::nullopt) {
                if (delay > Duration::zero()) {
                    fake->emitAfter(delay, state, error);
                } else {
                    fake->emit(state, error);
                }
            }
            void setStateUpdateHandler(StateHandler h) override { fake->setStateUpdateHandler(std::move(h)); }
            void start(QueuePtr q) override {
                // Must come first: it stores the queue that emit needs and posts preparing, so the
                // scripted state follows that.
                fake->start(std::move(q));
                switch (behaviour) {
                    case OnStart::ready: emit(State::ready); break;
                    case OnStart::waiting: emit(State::waiting, SocketError::posix(ENETUNREACH)); break;
                    case OnStart::fail: emit(State::failed, failure); break;
                    case OnStart::nothing: break;
                }
            }
            void cancel() override { fake->cancel(); }
            void receiveMessage(ReceiveCompletion c) override { fake->receiveMessage(std::move(c)); }
            void send(std::span<const uint8_t> d, SendCompletion c) override { fake->send(d, std::move(c)); }
            std::optional<SocketError> sendNow(std::span<const uint8_t> d) override { return fake->sendNow(d); }
        };
        auto scripted = std::make_shared<Scripted>();
        scripted->fake = connection;
        scripted->behaviour = behaviour;
        scripted->failure = failure;
        scripted->delay = delay;
        return scripted;
    };
}

size_t FakeNetwork::count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->made.size();
}

std::shared_ptr<FakeDatagramConnection> FakeNetwork::at(size_t index) const {
    std::lock_guard lock(shared_->mutex);
    return index < shared_->made.size() ? shared_->made[index] : nullptr;
}

std::shared_ptr<FakeDatagramConnection> FakeNetwork::last() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->made.empty() ? nullptr : shared_->made.back();
}

}  // namespace ptt::test
