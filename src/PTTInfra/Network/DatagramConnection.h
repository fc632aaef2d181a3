#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "PTTInfra/Runtime/DispatchQueue.h"

namespace ptt {

// A failure reported by the socket layer: an errno of a socket call, or a
// code of the name resolver.
struct SocketError {
    enum class Domain { posix, resolver };
    Domain domain = Domain::posix;
    int code = 0;

    static SocketError posix(int errnum) noexcept { return {Domain::posix, errnum}; }
    static SocketError resolver(int eaiCode) noexcept { return {Domain::resolver, eaiCode}; }

    // The system's text for the code, e.g. "Connection refused".
    std::string description() const;
    bool operator==(const SocketError&) const = default;
};

// Our stand-in for the phone's datagram connection: one association with a
// remote host and port that goes through setup, preparing, (waiting), ready,
// and ends failed or cancelled. Every event (state changes, received
// datagrams, send completions) is delivered on the queue given to start();
// state changes arrive one at a time and in order even on a concurrent queue.
class DatagramConnection {
public:
    enum class State { setup, preparing, waiting, ready, failed, cancelled };
    // The error accompanies waiting and failed.
    using StateHandler = std::function<void(State, const std::optional<SocketError>&)>;
    // Either a whole datagram (which may be empty) or an error. The bytes are
    // valid until the completion returns.
    using ReceiveCompletion =
        std::function<void(std::optional<std::span<const uint8_t>> content, const std::optional<SocketError>& error)>;
    using SendCompletion = std::function<void(const std::optional<SocketError>& error)>;

    virtual ~DatagramConnection() = default;

    // Set before start().
    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    virtual void start(QueuePtr queue) = 0;
    // Ends the association; a cancelled state follows unless it had already
    // failed. Idempotent. When it returns, no socket of the connection is
    // open any more; a receive completion that was already under way may
    // still finish.
    virtual void cancel() = 0;
    // Asks for the next whole datagram. One receive is outstanding at a time;
    // a later call replaces an earlier one that has not completed.
    virtual void receiveMessage(ReceiveCompletion completion) = 0;
    // Sends one datagram as a complete message. A send on a connection that
    // is not ready fails with ENOTCONN. The completion may be empty.
    virtual void send(std::span<const uint8_t> datagram, SendCompletion completion) = 0;
    // The same, finished on the calling thread: a datagram socket never
    // waits to send, so the outcome is known at once and no queue task is
    // needed for it.
    virtual std::optional<SocketError> sendNow(std::span<const uint8_t> datagram) = 0;
};

struct DatagramParameters {
    // Mark outgoing datagrams for interactive voice (DSCP EF) where the
    // system allows it.
    bool interactiveVoice = true;
    // While waiting (no route, name resolution temporarily failing) the
    // connection tries again on its own after this long.
    Duration waitingRetryInterval = std::chrono::seconds(1);
};

// The real connection: a connected UDP socket (IPv4 or IPv6). Connecting
// makes the kernel drop datagrams from any other sender. An address literal
// connects at once; a name is resolved (and a missing path waited out) on a
// helper thread that lasts only until then. One poller thread of the process
// waits for readable data of every connection; the reads themselves run on
// the event queue, and while datagrams are waiting one queue task hands over
// several, one completion after another.
std::shared_ptr<DatagramConnection> makeUdpConnection(std::string host, uint16_t port,
                                                      DatagramParameters params = {});

// Makes one connection per call; the UDP client takes one so that tests can
// script the platform's behaviour.
using DatagramConnectionFactory =
    std::function<std::shared_ptr<DatagramConnection>(const std::string& host, uint16_t port)>;

const char* toString(DatagramConnection::State state) noexcept;

}  // namespace ptt
