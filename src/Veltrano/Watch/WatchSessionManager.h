#pragma once

// The phone's side of the companion watch link: activates the watch session,
// mirrors its reachability, pairing and installation in three flags, sends
// the voice link's state to the watch, and turns the watch's talk requests
// into calls of the two handlers the view model installs.
//
// Lives on the Qt main thread. Transport events arrive on any thread and are
// brought here (MainThreadPoster, closed first in the destructor), except a
// deactivation, which reactivates the session on the calling thread. Every
// incoming message is handled in a coroutine of its own, so a "stop" is
// handled while an earlier "start" still waits. Writes no log lines and
// shows nothing: failures are silent.

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "Veltrano/Core/MainThread.h"
#include "Veltrano/Watch/WatchTransport.h"

namespace ptt {

class WatchSessionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWatchReachable READ isWatchReachable NOTIFY isWatchReachableChanged)
    Q_PROPERTY(bool isWatchPaired READ isWatchPaired NOTIFY isWatchPairedChanged)
    Q_PROPERTY(bool isWatchAppInstalled READ isWatchAppInstalled NOTIFY isWatchAppInstalledChanged)

public:
    explicit WatchSessionManager(std::shared_ptr<WatchTransport> transport, QObject* parent = nullptr);
    ~WatchSessionManager() override;

    bool isWatchReachable() const { return isWatchReachable_; }
    bool isWatchPaired() const { return isWatchPaired_; }
    bool isWatchAppInstalled() const { return isWatchAppInstalled_; }
    // The activated session; none while the transport is unsupported.
    WatchTransport* session() const { return session_; }

    // Asked to start talking (may fail; the failure is ignored) and to stop.
    std::function<QCoro::Task<void>()> onPTTStart;
    std::function<QCoro::Task<void>()> onPTTStop;
    std::function<void(const QByteArray&)> onWatchAudioData;

    void activate();
    // Drops the state when no session is active or the watch is not
    // reachable at this moment; nothing is queued.
    void sendStatusToWatch(bool isConnected, bool isTalking, const std::optional<QString>& speaker,
                           const std::optional<QString>& roomName);
    void sendAudioToWatch(const QByteArray& data);

signals:
    void isWatchReachableChanged();
    void isWatchPairedChanged();
    void isWatchAppInstalledChanged();

private:
    void copySessionFlags();
    QCoro::Task<void> handleWatchMessage(WatchMessage message);
    QCoro::Task<void> handleAndReply(WatchMessage message, WatchReplyHandler reply);
    void setFlag(bool& field, bool value, void (WatchSessionManager::*signal)());

    std::shared_ptr<WatchTransport> transport_;
    std::shared_ptr<MainThreadPoster> poster_;
    WatchTransport* session_ = nullptr;
    bool isWatchReachable_ = false;
    bool isWatchPaired_ = false;
    bool isWatchAppInstalled_ = false;
};

}  // namespace ptt
