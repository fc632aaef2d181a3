#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "PTTInfra/Network/DatagramConnection.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/CallbackSlot.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"

namespace ptt {

// The UDP client's own errors.
struct UDPError {
    enum class Code { sendFailed, invalidPort, notConnected, timeout, cancelled };
    Code code = Code::notConnected;
    uint16_t port = 0;                 // invalidPort
    std::optional<SocketError> cause;  // sendFailed

    static UDPError sendFailed(SocketError e) { return {Code::sendFailed, 0, e}; }
    static UDPError invalidPort(uint16_t p) { return {Code::invalidPort, p, std::nullopt}; }
    static UDPError notConnected() { return {Code::notConnected, 0, std::nullopt}; }
    static UDPError timeout() { return {Code::timeout, 0, std::nullopt}; }
    static UDPError cancelled() { return {Code::cancelled, 0, std::nullopt}; }

    // "Connection timeout", "Invalid port: 0", "Not connected", ...
    std::string description() const;
    bool operator==(const UDPError&) const = default;
};

// What a UDP operation fails with: the client's own error, or the socket
// layer's error passed on unchanged.
using NetworkError = std::variant<UDPError, SocketError>;
std::string describe(const NetworkError& error);

// Counters of the link. The UDP client fills the first two; the others
// belong to the receive path and stay 0 here.
struct NetworkStats {
    uint64_t packetsReceived = 0;
    uint64_t packetsSent = 0;
    uint64_t packetsLost = 0;
    double outOfOrderRate = 0;
    int currentJitterMs = 0;
    int bufferDepthPackets = 0;
    int bufferDepthMs = 0;
};

// The voice link's transport: one UDP association with the voice server.
// It opens the association and waits (at most 3 s) until it is usable, keeps
// receiving whole datagrams and hands each to onReceive, sends datagrams
// awaiting confirmation or fire-and-forget, counts both directions, and
// after a failure of a ready association opens a new one every 2 s until one
// is ready or disconnect() is called.
//
// One association at a time: connect() and disconnect() end the current one,
// and events of an association that is no longer current are ignored. A
// connect that fails (time-out, failure, cancellation) leaves nothing trying
// in the background.
//
// Every event runs on the client's concurrent queue ("com.morvane.veltrano.udp");
// datagrams of one association are delivered one after another, in order.
// Completions of connect() and send() always run on that queue too.
//
// Held by shared_ptr (create()): the work it schedules holds it weakly and
// does nothing once it is gone. Destroying it ends a pending connect with
// "Connection cancelled" on the destroying thread; send completions not yet
// run then are dropped with its queue.
class UDPClient : public std::enable_shared_from_this<UDPClient> {
public:
    // nullopt: success.
    using Completion = std::function<void(const std::optional<NetworkError>&)>;
    // The datagram's bytes are valid during the call only.
    using ReceiveHandler = std::function<void(std::span<const uint8_t> datagram)>;
    using StateHandler = std::function<void(bool ready)>;
    using ErrorHandler = std::function<void(const SocketError&)>;

    static constexpr const char* kQueueLabel = "com.morvane.veltrano.udp";
    static constexpr Duration kConnectTimeout = std::chrono::seconds(3);
    static constexpr Duration kReconnectDelay = std::chrono::seconds(2);

    // Without a factory the client opens real UDP sockets.
    static std::shared_ptr<UDPClient> create(Runtime& runtime, DatagramConnectionFactory factory = {});
    ~UDPClient();
    UDPClient(const UDPClient&) = delete;
    UDPClient& operator=(const UDPClient&) = delete;

    // Opens a new association (ending the current one and failing a pending
    // connect with "Connection cancelled") and completes once it is ready,
    // or with its failure, or with "Connection timeout" after 3 s. Port 0 is
    // no endpoint port: "Invalid port: 0".
    void connect(std::string host, uint16_t port, Completion completion);
    // Ends the association and any reconnection, fails a pending connect
    // with "Connection cancelled", zeroes the counters, forgets host and port.
    void disconnect();

    // Sends one datagram and completes with the socket layer's confirmation
    // or error; "Not connected" without an association.
    void send(std::span<const uint8_t> datagram, Completion completion);
    // Sends without waiting; without an association nothing happens. A send
    // error goes to onError.
    void sendAsync(std::span<const uint8_t> datagram);
    // Sends on the calling thread and answers the outcome there: for a
    // sender that handles it itself, a queue task per datagram saved.
    std::optional<NetworkError> sendNow(std::span<const uint8_t> datagram);

    bool isConnected() const noexcept { return isConnected_.load(std::memory_order_acquire); }
    NetworkStats stats() const noexcept;
    // Receive errors that did not end the link, such as the "port
    // unreachable" reports of a voice server that is restarting.
    uint64_t transientReceiveErrors() const noexcept { return transientErrors_.load(std::memory_order_relaxed); }

    // May be set and replaced at any time, from any thread.
    void setOnReceive(ReceiveHandler handler);
    void setOnStateChanged(StateHandler handler);
    void setOnError(ErrorHandler handler);

    const QueuePtr& queue() const noexcept { return queue_; }

    // Whether the socket layer takes the number as a destination port.
    static bool isValidEndpointPort(uint16_t port) noexcept { return port != 0; }
    // Receive errors after which the link goes on (ICMP reports of earlier
    // datagrams, a route that comes and goes).
    static bool isTransientReceiveError(const SocketError& error) noexcept;

private:
    struct Wait {
        uint64_t generation = 0;
        Completion completion;
        std::shared_ptr<ScheduledWork> timeout;
    };

    UDPClient(Runtime& runtime, DatagramConnectionFactory factory);

    void startConnection(const std::shared_ptr<DatagramConnection>& connection, uint64_t generation);
    void handleState(uint64_t generation, DatagramConnection::State state, const std::optional<SocketError>& error);
    void handleTimeout(uint64_t generation);
    void reconnect(uint64_t generation);
    void receiveNext(uint64_t generation);
    void handleReceived(uint64_t generation, std::optional<std::span<const uint8_t>> content,
                        const std::optional<SocketError>& error);
    // Ends everything under the lock and returns what must be released outside it.
    struct Teardown {
        std::optional<Wait> wait;
        std::shared_ptr<DatagramConnection> connection;
        std::shared_ptr<ScheduledWork> reconnect;
    };
    Teardown teardownLocked();
    void release(Teardown teardown, bool completeInline);
    void finish(std::optional<Wait> wait, std::optional<NetworkError> result, bool inlineCall = false);
    void post(Completion completion, std::optional<NetworkError> result);

    void notifyState(bool ready);
    void notifyError(const SocketError& error);

    const DatagramConnectionFactory factory_;
    const QueuePtr queue_;
    const Logger log_;

    // Guards the association and everything about it; never held while a
    // callback or the socket layer runs.
    mutable UnfairLock lock_;
    std::shared_ptr<DatagramConnection> connection_;
    uint64_t generation_ = 0;
    std::optional<std::string> savedHost_;
    std::optional<uint16_t> savedPort_;
    std::optional<Wait> wait_;
    std::shared_ptr<ScheduledWork> reconnectWork_;

    // Mirrors of generation_ and the counters' epoch for the per-datagram
    // paths, written under lock_.
    std::atomic<uint64_t> currentGeneration_{0};
    std::atomic<uint64_t> statsEpoch_{0};
    std::atomic<bool> isConnected_{false};
    std::atomic<uint64_t> packetsReceived_{0};
    std::atomic<uint64_t> packetsSent_{0};
    std::atomic<uint64_t> transientErrors_{0};
    std::atomic<uint64_t> consecutiveTransientErrors_{0};

    CallbackSlot<void(std::span<const uint8_t>)> onReceive_;
    CallbackSlot<void(bool)> onStateChanged_;
    CallbackSlot<void(const SocketError&)> onError_;
};

}  // namespace ptt
