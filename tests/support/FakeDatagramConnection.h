#pragma once

// A scripted stand-in for the socket layer under the UDP client: the test
// decides when a connection becomes ready, waits, fails, what it receives and
// how sends end. Every event goes through the connection's queue, as the real
// one's do, so with a SimulatedRuntime they run when the test advances time.

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PTTInfra/Network/DatagramConnection.h"

namespace ptt::test {

class FakeDatagramConnection final : public DatagramConnection,
                                     public std::enable_shared_from_this<FakeDatagramConnection> {
public:
    FakeDatagramConnection(std::string toHost, uint16_t toPort) : host(std::move(toHost)), port(toPort) {}

    void setStateUpdateHandler(StateHandler handler) override;
    void start(QueuePtr queue) override;
    void cancel() override;
    void receiveMessage(ReceiveCompletion completion) override;
    void send(std::span<const uint8_t> datagram, SendCompletion completion) override;
    std::optional<SocketError> sendNow(std::span<const uint8_t> datagram) override;

    // ---- the script ----
    // Delivered even after cancel(): the client must cope with a platform
    // whose late events still arrive.
    void emit(State state, std::optional<SocketError> error = std::nullopt);
    // The state handler runs in the queue task due after `delay`, so the
    // event takes its place among other work due at the same instant.
    void emitAfter(Duration delay, State state, std::optional<SocketError> error = std::nullopt);
    // Handed to the outstanding receive, or kept until one is outstanding.
    void deliver(std::vector<uint8_t> datagram);
    void deliverError(SocketError error);
    // Sends complete with this error from now on (nothing: success).
    void setSendError(std::optional<SocketError> error);

    const std::string host;
    const uint16_t port;

    bool isStarted() const;
    bool isCancelled() const;
    bool hasPendingReceive() const;
    std::vector<std::vector<uint8_t>> sent() const;

private:
    using Item = std::variant<std::vector<uint8_t>, SocketError>;
    void pumpLocked();

    mutable std::mutex mutex_;
    StateHandler handler_;
    QueuePtr queue_;
    bool started_ = false;
    bool cancelled_ = false;
    ReceiveCompletion pendingReceive_;
    std::deque<Item> inbox_;
    std::vector<std::vector<uint8_t>> sent_;
    std::optional<SocketError> sendError_;
};

// Makes the fake connections for one client and keeps them for the test.
class FakeNetwork {
public:
    // What a connection does when the client starts it.
    enum class OnStart { ready, waiting, fail, nothing };

    // `delay` postpones the scripted event (ready, waiting or failed).
    void setOnStart(OnStart behaviour, SocketError failure = SocketError::posix(ECONNREFUSED),
                    Duration delay = Duration::zero());
    DatagramConnectionFactory factory();

    size_t count() const;
    std::shared_ptr<FakeDatagramConnection> at(size_t index) const;
    std::shared_ptr<FakeDatagramConnection> last() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        OnStart onStart = OnStart::ready;
        SocketError failure = SocketError::posix(ECONNREFUSED);
        Duration delay = Duration::zero();
        std::vector<std::shared_ptr<FakeDatagramConnection>> made;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace ptt::test
