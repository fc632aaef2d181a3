/*
 * Keeps one UDP association to a server and reports its life to three handlers: data, state and
 * errors. A connect, disconnect, failure, time-out or reconnect raises a generation number under
 * the lock, and the callbacks of connections and timers carry the number they were made with, so
 * one that arrives late finds a different number and does nothing. Once a connection is ready,
 * each datagram handled asks for the next one. A link that fails after it was up is tried again
 * later from the saved address, until a disconnect clears that address or another connect replaces
 * it.
 */
#include "UDPClient.h"

#include <cerrno>
#include <utility>

#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

// A failed send without a cause gives "Send failed: " with nothing after it. The last return is
// reached only by a code outside the listed ones.
std::string UDPError::description() const {
    switch (code) {
        case Code::sendFailed: return "Send failed: " + (cause ? cause->description() : std::string());
        case Code::invalidPort: return "Invalid port: " + std::to_string(port);
        case Code::notConnected: return "Not connected";
        case Code::timeout: return "Connection timeout";
        case Code::cancelled: return "Connection cancelled";
    }
    return "Unknown UDP error";
}

std::string describe(const NetworkError& error) {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

// Decides whether handleReceived goes on receiving after an error. Only posix codes are compared,
// since the same number in another domain may mean something else; an error of another domain
// therefore counts as lasting and ends the receiving.
bool UDPClient::isTransientReceiveError(const SocketError& error) noexcept {
    if (error.domain != SocketError::Domain::posix) return false;
    switch (error.code) {
        case ECONNREFUSED:  // ICMP port unreachable: the server is (re)starting
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EPROTO:
        case EMSGSIZE:
        case ENOBUFS:
        case ENOMEM:
        case EINTR:
        case EAGAIN:
            return true;
        default:
            return false;
    }
}

// The client must be owned by a shared_ptr: its callbacks are made with weak_from_this, which is
// empty for an object that is not, and they would then all do nothing.
std::shared_ptr<UDPClient> UDPClient::create(Runtime& runtime, DatagramConnectionFactory factory) {
    return std::shared_ptr<UDPClient>(new UDPClient(runtime, std::move(factory)));
}

// An empty factory is replaced by one that makes real UDP connections, so factory_ can be called
// without a check.
UDPClient::UDPClient(Runtime& runtime, DatagramConnectionFactory factory)
    : factory_(factory ? std::move(factory)
                       : DatagramConnectionFactory([](const std::string& host, uint16_t port) {
                             return makeUdpConnection(host, port);
                         })),
      queue_(runtime.makeConcurrentQueue(kQueueLabel, QoS::userInteractive)),
      log_("com.morvane.veltrano.native", "UDPClient") {}

// By now the weak pointers held by callbacks no longer lock, so timers and connection events that
// still fire do not reach this object.
UDPClient::~UDPClient() {
    Teardown t;
    {
        std::lock_guard guard(lock_);
        t = teardownLocked();
    }
    // The queue goes with the client, so a pending connect hears of the end here.
    release(std::move(t), /*completeInline=*/true);
}

// ---- handlers ------------------------------------------------------------

void UDPClient::setOnReceive(ReceiveHandler handler) { onReceive_.set(std::move(handler)); }
void UDPClient::setOnStateChanged(StateHandler handler) { onStateChanged_.set(std::move(handler)); }
void UDPClient::setOnError(ErrorHandler handler) { onError_.set(std::move(handler)); }

// Called with lock_ released, as is notifyError: a handler may call connect or disconnect, which
// take that lock.
void UDPClient::notifyState(bool ready) { onStateChanged_(ready); }
void UDPClient::notifyError(const SocketError& error) { onError_(error); }

// ---- completions ---------------------------------------------------------

void UDPClient::post(Completion completion, std::optional<NetworkError> result) {
    if (!completion) return;
    queue_->async([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// Ends a connect. The caller has taken the wait out of wait_ under the lock, so whichever of
// ready, failure, cancel, time-out or teardown comes first gets it and the others find none: the
// completion runs once. An empty wait is normal, since a reconnect has no caller waiting.
void UDPClient::finish(std::optional<Wait> wait, std::optional<NetworkError> result, bool inlineCall) {
    if (!wait) return;
    // Not under any lock: cancel() waits for a time-out handler that is running.
    if (wait->timeout) wait->timeout->cancel();
    if (inlineCall) {
        if (wait->completion) wait->completion(result);
    } else {
        post(std::move(wait->completion), std::move(result));
    }
}

// Needs lock_ held. It only moves things out of the members and leaves cancelling and completing
// to release, which must run after the lock is let go.
UDPClient::Teardown UDPClient::teardownLocked() {
    Teardown t;
    t.wait = std::exchange(wait_, std::nullopt);
    t.connection = std::exchange(connection_, nullptr);
    t.reconnect = std::exchange(reconnectWork_, nullptr);
    // Makes every callback of the old connection stale: with generation 4 before, this one becomes
    // 5 and a late event carrying 4 is dropped. The atomic copy lets handleReceived check without
    // the lock, so it has to be stored wherever generation_ changes.
    currentGeneration_.store(++generation_, std::memory_order_release);
    isConnected_.store(false, std::memory_order_release);
    return t;
}

// Call without lock_: cancelling may wait for a handler that is running, and reconnect and
// handleTimeout take that lock, so waiting with it held could block both sides for good.
void UDPClient::release(Teardown t, bool completeInline) {
    if (t.reconnect) t.reconnect->cancel();
    if (t.connection) t.connection->cancel();
    finish(std::move(t.wait), UDPError::cancelled(), completeInline);
}

// ---- connect and disconnect ------------------------------------------------

void UDPClient::connect(std::string host, uint16_t port, Completion completion) {
    Teardown previous;
    uint64_t generation;
    {
        std::lock_guard guard(lock_);
        savedHost_ = host;
        savedPort_ = port;
        previous = teardownLocked();
        // Remembered to notice a change while the factory runs without the lock: if this is 5 and
        // a disconnect makes it 6, the new connection is cancelled below instead of being
        // installed over the newer state.
        generation = generation_;
    }
    release(std::move(previous), false);

    if (!isValidEndpointPort(port)) {
        post(std::move(completion), UDPError::invalidPort(port));
        return;
    }

    auto connection = factory_(host, port);
    if (!connection) {
        post(std::move(completion), SocketError::posix(ENOMEM));
        return;
    }
    {
        std::lock_guard guard(lock_);
        if (generation_ != generation) {
            // A disconnect or another connect came in between.
            connection->cancel();
            post(std::move(completion), UDPError::cancelled());
            return;
        }
        connection_ = connection;
        // The wait is in place before the connection starts, because the ready or failed event can
        // come at once and looks for it here.
        wait_ = Wait{generation, std::move(completion), nullptr};
    }
    startConnection(connection, generation);

    auto timeout = queue_->asyncAfter(kConnectTimeout, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->handleTimeout(generation);
    });
    bool stillWaiting;
    {
        std::lock_guard guard(lock_);
        // The connection may have become ready or failed before the timer existed, and finish then
        // had no timer to cancel. In that case the timer is cancelled here instead of being
        // stored.
        stillWaiting = wait_ && wait_->generation == generation;
        if (stillWaiting) wait_->timeout = timeout;
    }
    if (!stillWaiting) timeout->cancel();
}

void UDPClient::startConnection(const std::shared_ptr<DatagramConnection>& connection, uint64_t generation) {
    // The handler is set before start, so the first state change already has somewhere to go. It
    // holds the client weakly and does not keep it alive.
    connection->setStateUpdateHandler(
        [weak = weak_from_this(), generation](DatagramConnection::State state, const std::optional<SocketError>& error) {
            if (auto self = weak.lock()) self->handleState(generation, state, error);
        });
    connection->start(queue_);
}

// Clearing the saved address keeps a later failure from scheduling a reconnect. The state handler
// is told here, on the caller's thread and even if nothing was connected, because the cancelled
// connection's own event carries an old generation and is ignored.
void UDPClient::disconnect() {
    Teardown t;
    {
        std::lock_guard guard(lock_);
        t = teardownLocked();
        savedHost_.reset();
        savedPort_.reset();
        // Raised so that a send begun before the disconnect and finished after it is not added to
        // the new count: it compares the epoch it started with.
        statsEpoch_.fetch_add(1, std::memory_order_acq_rel);
        packetsReceived_.store(0, std::memory_order_relaxed);
        packetsSent_.store(0, std::memory_order_relaxed);
    }
    release(std::move(t), false);
    notifyState(false);
}

void UDPClient::handleState(uint64_t generation, DatagramConnection::State state,
                            const std::optional<SocketError>& error) {
    using State = DatagramConnection::State;
    switch (state) {
        case State::ready: {
            std::optional<Wait> wait;
            {
                std::lock_guard guard(lock_);
                // Stale events leave before anything is changed or reported; the other cases that
                // act make the same check.
                if (generation != generation_) return;
                // Must be set before receiveNext below, which asks for nothing while it is false.
                // If a handler called in between disconnects, receiveNext sees the changed
                // generation and stops.
                isConnected_.store(true, std::memory_order_release);
                wait = std::exchange(wait_, std::nullopt);
            }
            notifyState(true);
            finish(std::move(wait), std::nullopt, /*inlineCall=*/true);
            receiveNext(generation);
            return;
        }
        case State::failed: {
            const SocketError cause = error.value_or(SocketError::posix(EIO));
            std::optional<Wait> wait;
            std::shared_ptr<DatagramConnection> failed;
            std::shared_ptr<ScheduledWork> staleReconnect;
            std::string host;
            uint16_t port = 0;
            bool willReconnect = false;
            {
                std::lock_guard guard(lock_);
                if (generation != generation_) return;
                wait = std::exchange(wait_, std::nullopt);
                failed = std::exchange(connection_, nullptr);
                // The failed connection's later events become stale. The reconnect timer below
                // captures the raised number: after a failure in generation 5 it carries 6, and a
                // connect made during the delay moves on to 7, so the timer then does nothing.
                currentGeneration_.store(++generation_, std::memory_order_release);
                isConnected_.store(false, std::memory_order_release);
                // A failing connect is reported to its caller and leaves
                // nothing behind; a link that was up is tried again.
                if (!wait && savedHost_ && savedPort_) {
                    willReconnect = true;
                    host = *savedHost_;
                    port = *savedPort_;
                    staleReconnect = std::exchange(
                        reconnectWork_, queue_->asyncAfter(kReconnectDelay, [weak = weak_from_this(), g = generation_] {
                            if (auto self = weak.lock()) self->reconnect(g);
                        }));
                }
            }
            // Cancelled after the lock is released, since reconnect takes it and cancelling may
            // wait for it.
            if (staleReconnect) staleReconnect->cancel();
            if (failed) failed->cancel();
            log_.error(strf("❌ UDP connection failed: %s", cause.description().c_str()));
            notifyError(cause);
            finish(std::move(wait), NetworkError(cause), /*inlineCall=*/true);
            if (willReconnect) {
                log_.notice(strf("🔄 UDP reconnect to %s:%u in %.0f s", host.c_str(), static_cast<unsigned>(port),
                                 toSeconds(kReconnectDelay)));
            }
            return;
        }
        // The cancels made in this class raise the generation first or hit a connection not yet
        // started, so what passes the check here was cancelled from elsewhere.
        case State::cancelled: {
            std::optional<Wait> wait;
            {
                std::lock_guard guard(lock_);
                if (generation != generation_) return;
                isConnected_.store(false, std::memory_order_release);
                wait = std::exchange(wait_, std::nullopt);
            }
            notifyState(false);
            finish(std::move(wait), UDPError::cancelled(), /*inlineCall=*/true);
            return;
        }
        // The connection and a pending wait stay, so the same generation can still become ready,
        // or the connect time-out can end it.
        case State::waiting: {
            std::lock_guard guard(lock_);
            if (generation != generation_) return;
            isConnected_.store(false, std::memory_order_release);
            return;
        }
        case State::setup:
        case State::preparing:
            return;
    }
}

// Does nothing if the wait has already been taken or belongs to another connect. After a time-out
// no reconnect is scheduled; the caller decides whether to try again.
void UDPClient::handleTimeout(uint64_t generation) {
    std::optional<Wait> wait;
    std::shared_ptr<DatagramConnection> abandoned;
    bool ready;
    {
        std::lock_guard guard(lock_);
        if (!wait_ || wait_->generation != generation) return;
        wait = std::exchange(wait_, std::nullopt);
        ready = isConnected_.load(std::memory_order_acquire) && generation_ == generation;
        if (!ready) {
            // No association keeps trying behind a connect that failed.
            abandoned = std::exchange(connection_, nullptr);
            currentGeneration_.store(++generation_, std::memory_order_release);
            isConnected_.store(false, std::memory_order_release);
        }
    }
    if (abandoned) abandoned->cancel();
    if (ready) {
        finish(std::move(wait), std::nullopt, true);
    } else {
        finish(std::move(wait), UDPError::timeout(), true);
    }
}

// Runs from the delay timer. It sets no wait and no time-out: the outcome shows only through the
// state and error handlers, and a failure leads back to handleState, which schedules the next try.
void UDPClient::reconnect(uint64_t generation) {
    std::string host;
    uint16_t port;
    uint64_t next;
    {
        std::lock_guard guard(lock_);
        if (generation != generation_ || connection_ || isConnected_.load(std::memory_order_acquire)) return;
        if (!savedHost_ || !savedPort_ || !isValidEndpointPort(*savedPort_)) return;
        host = *savedHost_;
        port = *savedPort_;
        reconnectWork_ = nullptr;
        // Gives the attempt a generation of its own, so a connect or disconnect while the factory
        // runs is noticed below and the new connection is dropped.
        next = ++generation_;
        currentGeneration_.store(next, std::memory_order_release);
    }
    auto connection = factory_(host, port);
    if (!connection) return;
    {
        std::lock_guard guard(lock_);
        if (generation_ != next) {
            connection->cancel();
            return;
        }
        connection_ = connection;
    }
    startConnection(connection, next);
}

// ---- receiving -------------------------------------------------------------

void UDPClient::receiveNext(uint64_t generation) {
    std::shared_ptr<DatagramConnection> connection;
    {
        std::lock_guard guard(lock_);
        if (generation != generation_ || !isConnected_.load(std::memory_order_acquire)) return;
        connection = connection_;
    }
    if (!connection) return;
    // The completion must not own the connection: the connection owns it.
    connection->receiveMessage(
        [weak = weak_from_this(), generation](std::optional<std::span<const uint8_t>> content,
                                              const std::optional<SocketError>& error) {
            if (auto self = weak.lock()) self->handleReceived(generation, content, error);
        });
}

void UDPClient::handleReceived(uint64_t generation, std::optional<std::span<const uint8_t>> content,
                               const std::optional<SocketError>& error) {
    // Checked for every datagram, hence the atomic copy of the generation and not the lock.
    if (currentGeneration_.load(std::memory_order_acquire) != generation) return;
    if (content) {
        packetsReceived_.fetch_add(1, std::memory_order_relaxed);
        consecutiveTransientErrors_.store(0, std::memory_order_relaxed);
        // The handler gets a view of the bytes, not a copy. The next datagram is asked for only
        // after it returns, so a slow handler holds up receiving.
        onReceive_(*content);
    } else if (error) {
        if (!isTransientReceiveError(*error)) {
            log_.error(strf("❌ UDP receive failed, receiving stopped: %s", error->description().c_str()));
            notifyError(*error);
            // Returns without asking for the next datagram, which is what stops the receiving.
            return;
        }
        const auto total = transientErrors_.fetch_add(1, std::memory_order_relaxed) + 1;
        // fetch_add gives the value before adding, so the first error after a good datagram yields
        // 0 + 1 = 1 and is logged as a notice; the second yields 2 and goes to debug. Any received
        // datagram sets the run back to 0.
        const auto inARow = consecutiveTransientErrors_.fetch_add(1, std::memory_order_relaxed) + 1;
        const auto text = strf("⚠️ UDP receive error ignored (%llu in a row, %llu in all): %s",
                               static_cast<unsigned long long>(inARow), static_cast<unsigned long long>(total),
                               error->description().c_str());
        // One line per outage, the rest only for debugging.
        if (inARow == 1) {
            log_.notice(text);
        } else {
            log_.debug(text);
        }
    }
    // Asking for the next datagram here never delivers it here: it comes in
    // a queue task of its own (or, while datagrams are waiting, in the next
    // round of the task that delivered this one), so there is no recursion.
    receiveNext(generation);
}

// ---- sending -----------------------------------------------------------------

void UDPClient::send(std::span<const uint8_t> datagram, Completion completion) {
    std::shared_ptr<DatagramConnection> connection;
    {
        std::lock_guard guard(lock_);
        connection = connection_;
    }
    if (!connection) {
        post(std::move(completion), UDPError::notConnected());
        return;
    }
    connection->send(datagram, [weak = weak_from_this(), epoch = statsEpoch_.load(std::memory_order_acquire),
                                completion = std::move(completion)](const std::optional<SocketError>& error) {
        if (!error) {
            if (auto self = weak.lock(); self && self->statsEpoch_.load(std::memory_order_acquire) == epoch) {
                self->packetsSent_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (!completion) return;
        if (error) {
            completion(NetworkError(*error));
        } else {
            completion(std::nullopt);
        }
    });
}

void UDPClient::sendAsync(std::span<const uint8_t> datagram) {
    // Without an association nothing is sent and nobody is told. The
    // socket's answer is immediate; only an error needs the queue, where
    // every event of the link is reported.
    const auto error = sendNow(datagram);
    // An error that is not a SocketError, such as not being connected, gives null here and is
    // dropped.
    const auto* socketError = error ? std::get_if<SocketError>(&*error) : nullptr;
    if (socketError == nullptr) return;
    queue_->async([weak = weak_from_this(), e = *socketError] {
        if (auto self = weak.lock()) self->notifyError(e);
    });
}

std::optional<NetworkError> UDPClient::sendNow(std::span<const uint8_t> datagram) {
    std::shared_ptr<DatagramConnection> connection;
    {
        std::lock_guard guard(lock_);
        connection = connection_;
    }
    if (!connection) return UDPError::notConnected();
    // Read before sending, so a disconnect during the send leaves this datagram out of the new
    // count.
    const auto epoch = statsEpoch_.load(std::memory_order_acquire);
    if (auto error = connection->sendNow(datagram)) return NetworkError(*error);
    if (statsEpoch_.load(std::memory_order_acquire) == epoch) packetsSent_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
}

// The two counts are read one after the other without a lock, so they may be from slightly
// different moments.
NetworkStats UDPClient::stats() const noexcept {
    NetworkStats s;
    s.packetsReceived = packetsReceived_.load(std::memory_order_relaxed);
    s.packetsSent = packetsSent_.load(std::memory_order_relaxed);
    return s;
}

}  // namespace ptt
