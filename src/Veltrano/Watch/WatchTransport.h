#pragma once

// The link to a companion watch, as the watch session manager sees it: a
// session that may be supported, is activated with a set of event handlers,
// reports reachability, pairing and installation, and exchanges dictionary
// and byte messages. Events may be raised on any thread.
//
// The desktop has no watch: UnsupportedWatchTransport answers "not
// supported", so nothing is ever sent and nothing listens. Tests use
// FakeWatchTransport (tests/Veltrano/support). A real transport must
// authenticate its peer before it raises any message: a "start" from the
// watch keys the transmitter.

#include <QByteArray>
#include <QVariantMap>

#include <functional>

namespace ptt {

using WatchMessage = QVariantMap;
using WatchReplyHandler = std::function<void(const WatchMessage&)>;
using WatchErrorHandler = std::function<void(const QString& error)>;

struct WatchSessionEvents {
    std::function<void()> activationCompleted;
    std::function<void()> becameInactive;
    std::function<void()> deactivated;
    std::function<void()> reachabilityChanged;
    std::function<void()> watchStateChanged;
    std::function<void(const WatchMessage&)> messageReceived;
    std::function<void(const WatchMessage&, WatchReplyHandler)> messageReceivedWithReply;
    std::function<void(const QByteArray&)> dataReceived;
};

class WatchTransport {
public:
    virtual ~WatchTransport() = default;

    virtual bool isSupported() const = 0;
    // Installs the handlers (replacing earlier ones) and activates the
    // session; activating again after a deactivation keeps the handlers.
    virtual void activate(WatchSessionEvents events) = 0;
    virtual void reactivate() = 0;

    virtual bool isReachable() const = 0;
    virtual bool isPaired() const = 0;
    virtual bool isWatchAppInstalled() const = 0;

    // Neither waits for delivery; a null reply handler asks for no reply.
    virtual void sendMessage(const WatchMessage& message, WatchReplyHandler reply, WatchErrorHandler error) = 0;
    virtual void sendMessageData(const QByteArray& data, WatchErrorHandler error) = 0;
};

class UnsupportedWatchTransport final : public WatchTransport {
public:
    bool isSupported() const override { return false; }
    void activate(WatchSessionEvents) override {}
    void reactivate() override {}
    bool isReachable() const override { return false; }
    bool isPaired() const override { return false; }
    bool isWatchAppInstalled() const override { return false; }
    void sendMessage(const WatchMessage&, WatchReplyHandler, WatchErrorHandler) override {}
    void sendMessageData(const QByteArray&, WatchErrorHandler) override {}
};

}  // namespace ptt
