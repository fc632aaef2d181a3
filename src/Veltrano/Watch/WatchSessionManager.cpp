#include "Veltrano/Watch/WatchSessionManager.h"

#include <QPointer>

#include <exception>

namespace ptt {

namespace {

const QString kPttKey = QStringLiteral("ptt");

}  // namespace

WatchSessionManager::WatchSessionManager(std::shared_ptr<WatchTransport> transport, QObject* parent)
    : QObject(parent), transport_(std::move(transport)), poster_(std::make_shared<MainThreadPoster>(this)) {}

WatchSessionManager::~WatchSessionManager() {
    poster_->close();
    if (session_) session_->activate({});
}

void WatchSessionManager::activate() {
    if (!transport_ || !transport_->isSupported()) return;
    session_ = transport_.get();

    // Plain handlers: each only hands over to the main thread.
    WatchSessionEvents events;
    auto poster = poster_;
    events.activationCompleted = [poster, this] { poster->post([this] { copySessionFlags(); }); };
    events.becameInactive = [] {};
    events.deactivated = [transport = transport_] { transport->reactivate(); };
    events.reachabilityChanged = [poster, this] {
        poster->post([this] {
            setFlag(isWatchReachable_, session_->isReachable(), &WatchSessionManager::isWatchReachableChanged);
        });
    };
    events.watchStateChanged = [poster, this] { poster->post([this] { copySessionFlags(); }); };
    events.messageReceived = [poster, this](const WatchMessage& message) {
        poster->post([this, message] {
            QCoro::Task<void> handling = handleWatchMessage(message);
            Q_UNUSED(handling);
        });
    };
    events.messageReceivedWithReply = [poster, this](const WatchMessage& message, WatchReplyHandler reply) {
        poster->post([this, message, reply] {
            QCoro::Task<void> handling = handleAndReply(message, reply);
            Q_UNUSED(handling);
        });
    };
    events.dataReceived = [poster, this](const QByteArray& data) {
        poster->post([this, data] {
            if (onWatchAudioData) onWatchAudioData(data);
        });
    };
    session_->activate(std::move(events));
}

void WatchSessionManager::copySessionFlags() {
    if (!session_) return;
    setFlag(isWatchReachable_, session_->isReachable(), &WatchSessionManager::isWatchReachableChanged);
    setFlag(isWatchPaired_, session_->isPaired(), &WatchSessionManager::isWatchPairedChanged);
    setFlag(isWatchAppInstalled_, session_->isWatchAppInstalled(), &WatchSessionManager::isWatchAppInstalledChanged);
}

void WatchSessionManager::setFlag(bool& field, bool value, void (WatchSessionManager::*signal)()) {
    if (field == value) return;
    field = value;
    emit(this->*signal)();
}

void WatchSessionManager::sendStatusToWatch(bool isConnected, bool isTalking, const std::optional<QString>& speaker,
                                            const std::optional<QString>& roomName) {
    if (!session_ || !session_->isReachable()) return;
    const QVariantMap status{{QStringLiteral("connected"), isConnected},
                             {QStringLiteral("talking"), isTalking},
                             {QStringLiteral("speaker"), speaker.value_or(QString())},
                             {QStringLiteral("room"), roomName.value_or(QString())}};
    session_->sendMessage(WatchMessage{{QStringLiteral("status"), status}}, nullptr, [](const QString&) {});
}

void WatchSessionManager::sendAudioToWatch(const QByteArray& data) {
    if (!session_ || !session_->isReachable()) return;
    session_->sendMessageData(data, [](const QString&) {});
}

QCoro::Task<void> WatchSessionManager::handleWatchMessage(WatchMessage message) {
    const QVariant value = message.value(kPttKey);
    // Only a text counts; a number or a list that converts to one does not.
    if (value.typeId() != QMetaType::QString) co_return;
    const QString request = value.toString();
    if (request == QLatin1String("start")) {
        if (!onPTTStart) co_return;
        std::function<QCoro::Task<void>()> handler = onPTTStart;
        try {
            co_await handler();
        } catch (...) {
            // The watch is not told of a failed start.
        }
    } else if (request == QLatin1String("stop")) {
        if (!onPTTStop) co_return;
        std::function<QCoro::Task<void>()> handler = onPTTStop;
        co_await handler();
    }
}

QCoro::Task<void> WatchSessionManager::handleAndReply(WatchMessage message, WatchReplyHandler reply) {
    try {
        co_await handleWatchMessage(std::move(message));
    } catch (...) {
        // A failing stop handler still gets the watch its answer.
    }
    if (reply) reply(WatchMessage{{QStringLiteral("received"), true}});
}

}  // namespace ptt
