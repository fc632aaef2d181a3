#pragma once

// The WebSocket link to a DMR bridge server ("/ws/voice"). JSON control
// messages travel as text frames, voice as binary frames holding one Opus
// frame behind a one-byte tag (0x01 outgoing, 0x02 incoming).
//
// Threads: the link lives on the thread that created the client (the Qt main
// thread in the app), which needs a running Qt event loop. Every state change,
// socket operation and callback happens there. The owner's operations may be
// called from any thread: off the link thread they are queued to it in call
// order. sendVoiceFrame() never waits: the frame joins the outgoing queue
// under a short lock and the link thread sends it, so the audio drain is
// never held up by the network.
//
// Every callback except onVoiceReceived is delivered one event-loop turn
// later on the link thread, reading the callback at delivery time; a client
// destroyed in between delivers nothing. onVoiceReceived is called at once,
// on the link thread, in arrival order.
//
// Each WebSocket carries a generation. Events of a socket that is no longer
// current are ignored, and a socket fails at most once, so replacing a live
// socket never causes a second reconnection. connect(), disconnect() and
// every new connection cancel a pending reconnection.
//
// Timers (the 15 s ping, the reconnection back-off) run on the runtime's
// clock, so tests drive them in simulated time.
//
// Neither the hotspot password nor the device token is ever logged.

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "PTTInfra/Models/DMRBridgeConfig.h"
#include "PTTInfra/Runtime/Runtime.h"

class QObject;
class QWebSocket;

namespace ptt {

// Why a bridge link was lost, as its socket (or its ping) told it; the
// screens put it in words.
enum class BridgeLinkFailure {
    none,
    hostNotFound,      // the server's name does not resolve
    refused,           // nothing listens at the address and port
    closedByServer,    // the bridge ended the link (a close, or the socket closed)
    timedOut,          // the connection attempt or the socket timed out
    networkDown,       // no network
    secureConnection,  // the TLS handshake failed (certificate, protocol)
    noAnswer,          // the link stayed open but the bridge answered no ping
    other,
};

class WSVoiceClient {
public:
    struct State {
        enum class Kind { disconnected, connecting, connected, active, error };
        Kind kind = Kind::disconnected;
        // error: what went wrong, in a sentence for the user.
        QString message;
        // disconnected only: the next attempt comes after this many seconds
        // (0: none is planned).
        double retryInSeconds = 0;
        // disconnected with a retry: why the link was lost.
        BridgeLinkFailure failure = BridgeLinkFailure::none;

        static State disconnected() { return {Kind::disconnected, {}}; }
        static State retrying(BridgeLinkFailure why, double inSeconds) {
            return {Kind::disconnected, {}, inSeconds, why};
        }
        static State connecting() { return {Kind::connecting, {}}; }
        static State connected() { return {Kind::connected, {}}; }
        static State active() { return {Kind::active, {}}; }
        static State error(QString message) { return {Kind::error, std::move(message)}; }

        bool isError() const { return kind == Kind::error; }
        bool isRetrying() const { return kind == Kind::disconnected && retryInSeconds > 0; }
        friend bool operator==(const State& a, const State& b) {
            return a.kind == b.kind && a.message == b.message && a.retryInSeconds == b.retryInSeconds &&
                   a.failure == b.failure;
        }
        // "disconnected" (also with a retry planned), "connecting", ...,
        // "error(<message>)" for logs and tests.
        QString description() const;
    };

    static constexpr double kInitialReconnectDelay = 1.0;  // s
    static constexpr double kMaxReconnectDelay = 30.0;     // s
    static constexpr double kPingInterval = 15.0;          // s
    static constexpr uint8_t kOutgoingVoiceTag = 0x01;
    static constexpr uint8_t kIncomingVoiceTag = 0x02;

    explicit WSVoiceClient(Runtime& runtime = Runtime::system());
    ~WSVoiceClient();
    WSVoiceClient(const WSVoiceClient&) = delete;
    WSVoiceClient& operator=(const WSVoiceClient&) = delete;

    // Set them on the link thread.
    std::function<void(State)> onStateChanged;
    std::function<void(const QByteArray& opusFrame)> onVoiceReceived;
    std::function<void(QString)> onDMRStateChanged;
    std::function<void(QString)> onDisabled;
    std::function<void(uint32_t srcId, QString callsign)> onRxStart;
    std::function<void()> onRxEnd;
    std::function<void(QList<TGItem>)> onTGListReceived;
    std::function<void(int talkgroup)> onTGChanged;
    std::function<void(QString)> onError;

    // Any thread.
    State state() const;
    QString dmrState() const;

    // Stores the settings, allows reconnection, resets the back-off to 1 s
    // and opens a new link.
    void connect(const DMRBridgeConfig& config);
    // Closes the link for good: no reconnection follows. Everything queued
    // for sending before the call goes out before the close.
    void disconnect();
    // {"type":"ptt","state":"start"} / "stop".
    void pttStart();
    void pttStop();
    // Remembers the talk group for later reconnections and sends "change_tg".
    void changeTG(int talkgroup);
    // One binary frame: 0x01 and the Opus frame. Any thread, never blocks.
    void sendVoiceFrame(std::span<const uint8_t> opusFrame);

    // The stored settings' talk group, if settings are stored (link thread).
    std::optional<int> configuredTalkgroup() const;
    // Sockets the client still holds, the current one and closing ones
    // (link thread; for diagnostics).
    int socketCount() const;

private:
    struct Outgoing {
        bool binary = false;
        QByteArray bytes;
    };

    bool onLinkThread() const;
    // Runs fn on the link thread: now when already there, else queued.
    void onLink(std::function<void()> fn);
    void post(std::function<void()> fn);

    void doConnect();
    void closeSocket();
    // `why` for the log; `failure` as the caller knows it (the socket's own
    // error, when it has one, says more).
    void handleSocketFailure(uint64_t generation, const char* why, BridgeLinkFailure failure);
    void handleDisconnect(BridgeLinkFailure failure);
    static BridgeLinkFailure failureOf(QAbstractSocket::SocketError error);
    void handleText(const QString& text);
    void handleBinary(const QByteArray& data);
    void startPing();
    void stopPing();
    void pingTick(uint64_t generation);
    void cancelReconnect();
    void setState(State state);
    void setDMRState(QString text, bool notify);
    void sendControl(const QJsonObject& message);
    void enqueue(Outgoing item);
    void flushOutgoing();

    template <class F, class... Args>
    void deliver(F member, Args... args);

    Runtime& runtime_;
    QueuePtr timerQueue_;
    // Receiver of the client's queued work. It outlives the client by one
    // turn (deleted later), so a client destroyed from inside one of its own
    // callbacks is safe; queued work checks `alive_` before touching it.
    QObject* context_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    const std::weak_ptr<int> aliveWeak_ = alive_;

    // Link thread only.
    QWebSocket* ws_ = nullptr;
    uint64_t generation_ = 0;
    uint64_t failedGeneration_ = 0;
    std::optional<DMRBridgeConfig> config_;
    bool shouldReconnect_ = false;
    double reconnectDelay_ = kInitialReconnectDelay;
    bool awaitingPong_ = false;
    std::shared_ptr<ScheduledWork> pingTimer_;
    std::shared_ptr<ScheduledWork> reconnectTimer_;
    uint64_t reconnectGeneration_ = 0;

    mutable std::mutex stateLock_;
    State state_;
    QString dmrState_ = QStringLiteral("disconnected");

    // Frames and messages waiting for the link thread, in call order.
    std::mutex outgoingLock_;
    std::deque<Outgoing> outgoing_;
    bool flushPosted_ = false;
};

}  // namespace ptt
