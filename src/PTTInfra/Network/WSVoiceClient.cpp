#include "PTTInfra/Network/WSVoiceClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <limits>

#include "PTTInfra/Network/QtPeerText.h"
#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/Log.h"

namespace ptt {

namespace {

const Logger& log() {
    static const Logger& logger = *new Logger("com.ptt.kzvdmr", "WSVoiceClient");
    return logger;
}

// Bounds what one incoming message may cost; the bridge's messages are small.
constexpr qint64 kMaxIncomingMessageBytes = 1 << 20;
// How long a closed socket may wait for the bridge's close reply before it is
// torn down.
constexpr int kCloseGraceMs = 5000;

// The integer part of a JSON number, saturated at the ends of int64.
int64_t integerPart(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

int toInt(double value) {
    const int64_t whole = integerPart(value);
    return static_cast<int>(std::clamp<int64_t>(whole, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// An unsigned 32-bit id: the integer part taken modulo 2^32.
uint32_t toUInt32(double value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(integerPart(value)));
}

// The stored form of the server address must name exactly that host: an
// entry carrying a path, a user part or a second port forms no usable URL.
bool isUsableBridgeUrl(const QUrl& url, const QString& server) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() != QStringLiteral("ws") && url.scheme() != QStringLiteral("wss")) return false;
    if (!url.userInfo().isEmpty() || url.path() != QStringLiteral("/ws/voice")) return false;
    if (url.hasQuery() || url.hasFragment() || url.port() < 1) return false;
    // An IPv6 literal is entered in brackets; the URL's host has none.
    QString host = server;
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    return url.host().compare(host, Qt::CaseInsensitive) == 0;
}

// A short, safe description of an ignored frame for the log.
std::string shortType(const QString& type) {
    QString shown = type.left(32);
    for (QChar& c : shown) {
        if (!c.isPrint()) c = QLatin1Char('?');
    }
    return shown.toStdString();
}

}  // namespace

QString WSVoiceClient::State::description() const {
    switch (kind) {
        case Kind::disconnected: return QStringLiteral("disconnected");
        case Kind::connecting: return QStringLiteral("connecting");
        case Kind::connected: return QStringLiteral("connected");
        case Kind::active: return QStringLiteral("active");
        case Kind::error: return QStringLiteral("error(") + message + QLatin1Char(')');
    }
    return {};
}

WSVoiceClient::WSVoiceClient(Runtime& runtime)
    : runtime_(runtime),
      timerQueue_(runtime.makeSerialQueue("com.ptt.kzvdmr.ws-timer")),
      context_(new QObject) {}

WSVoiceClient::~WSVoiceClient() {
    // No timer run starts after these return, so nothing posts to the context
    // while it goes away; events already posted die with it.
    if (pingTimer_) pingTimer_->cancel();
    if (reconnectTimer_) reconnectTimer_->cancel();
    for (QWebSocket* socket : context_->findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        delete socket;
    }
    ws_ = nullptr;
    alive_.reset();
    context_->deleteLater();
}

bool WSVoiceClient::onLinkThread() const {
    return QThread::currentThread() == context_->thread();
}

void WSVoiceClient::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        context_,
        [alive = aliveWeak_, fn = std::move(fn)] {
            if (!alive.expired()) fn();
        },
        Qt::QueuedConnection);
}

void WSVoiceClient::onLink(std::function<void()> fn) {
    if (onLinkThread()) {
        fn();
    } else {
        post(std::move(fn));
    }
}

template <class F, class... Args>
void WSVoiceClient::deliver(F member, Args... args) {
    post([this, member, args...] {
        const auto& callback = this->*member;
        if (callback) callback(args...);
    });
}

WSVoiceClient::State WSVoiceClient::state() const {
    std::lock_guard lock(stateLock_);
    return state_;
}

QString WSVoiceClient::dmrState() const {
    std::lock_guard lock(stateLock_);
    return dmrState_;
}

std::optional<int> WSVoiceClient::configuredTalkgroup() const {
    if (!config_) return std::nullopt;
    return config_->talkgroup;
}

int WSVoiceClient::socketCount() const {
    return static_cast<int>(context_->findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly).size());
}

void WSVoiceClient::setState(State state) {
    {
        std::lock_guard lock(stateLock_);
        state_ = state;
    }
    deliver(&WSVoiceClient::onStateChanged, state);
}

void WSVoiceClient::setDMRState(QString text, bool notify) {
    {
        std::lock_guard lock(stateLock_);
        dmrState_ = text;
    }
    if (notify) deliver(&WSVoiceClient::onDMRStateChanged, text);
}

// ---- owner operations

void WSVoiceClient::connect(const DMRBridgeConfig& config) {
    onLink([this, config] {
        config_ = config;
        shouldReconnect_ = true;
        reconnectDelay_ = kInitialReconnectDelay;
        doConnect();
    });
}

void WSVoiceClient::disconnect() {
    onLink([this] {
        shouldReconnect_ = false;
        cancelReconnect();
        stopPing();
        // What the owner queued before (the last voice frame, "ptt stop")
        // leaves ahead of the close frame.
        flushOutgoing();
        closeSocket();
        setState(State::disconnected());
        setDMRState(QStringLiteral("disconnected"), false);
    });
}

void WSVoiceClient::pttStart() {
    sendControl(QJsonObject{{QStringLiteral("type"), QStringLiteral("ptt")}, {QStringLiteral("state"), QStringLiteral("start")}});
}

void WSVoiceClient::pttStop() {
    sendControl(QJsonObject{{QStringLiteral("type"), QStringLiteral("ptt")}, {QStringLiteral("state"), QStringLiteral("stop")}});
}

void WSVoiceClient::changeTG(int talkgroup) {
    onLink([this, talkgroup] {
        if (config_) config_->talkgroup = talkgroup;
        sendControl(QJsonObject{{QStringLiteral("type"), QStringLiteral("change_tg")},
                                {QStringLiteral("talkgroup"), talkgroup}});
    });
}

void WSVoiceClient::sendVoiceFrame(std::span<const uint8_t> opusFrame) {
    Outgoing item;
    item.binary = true;
    item.bytes.reserve(static_cast<qsizetype>(opusFrame.size() + 1));
    item.bytes.append(static_cast<char>(kOutgoingVoiceTag));
    item.bytes.append(reinterpret_cast<const char*>(opusFrame.data()), static_cast<qsizetype>(opusFrame.size()));
    enqueue(std::move(item));
}

void WSVoiceClient::sendControl(const QJsonObject& message) {
    Outgoing item;
    item.bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    enqueue(std::move(item));
}

void WSVoiceClient::enqueue(Outgoing item) {
    bool postFlush = false;
    {
        std::lock_guard lock(outgoingLock_);
        outgoing_.push_back(std::move(item));
        if (!flushPosted_) {
            flushPosted_ = true;
            postFlush = true;
        }
    }
    if (onLinkThread()) {
        flushOutgoing();
    } else if (postFlush) {
        post([this] { flushOutgoing(); });
    }
}

void WSVoiceClient::flushOutgoing() {
    std::deque<Outgoing> batch;
    {
        std::lock_guard lock(outgoingLock_);
        batch.swap(outgoing_);
        flushPosted_ = false;
    }
    // Sent only on an open socket: before the opening handshake Qt would drop
    // them anyway, and without a socket there is nobody to send to.
    const bool open = ws_ != nullptr && ws_->state() == QAbstractSocket::ConnectedState;
    if (!open) return;
    for (Outgoing& item : batch) {
        if (item.binary) {
            ws_->sendBinaryMessage(item.bytes);
        } else {
            ws_->sendTextMessage(QString::fromUtf8(item.bytes));
        }
    }
}

// ---- the link

void WSVoiceClient::doConnect() {
    cancelReconnect();
    if (!config_) {
        setState(State::error(QStringLiteral("无配置")));
        return;
    }
    const QString urlText = config_->wsURL();
    const QUrl url(urlText, QUrl::StrictMode);
    if (!isUsableBridgeUrl(url, config_->bridgeServer)) {
        log().error("[WS] 无效的服务器地址");
        setState(State::error(QStringLiteral("无效的服务器地址")));
        return;
    }
    setState(State::connecting());
    closeSocket();

    const uint64_t generation = ++generation_;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, context_);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    ws_ = socket;
    QObject* ctx = context_;
    QObject::connect(socket, &QWebSocket::connected, ctx, [this, generation] {
        if (generation != generation_ || ws_ == nullptr || !config_) return;
        // The configuration is the first frame of every link. Qt drops what is
        // sent before the opening handshake ends, so it waits for it.
        ws_->sendTextMessage(QString::fromUtf8(QJsonDocument(config_->toConfigMessage()).toJson(QJsonDocument::Compact)));
        log().info("[WS] 已连接，已发送配置");
        flushOutgoing();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, ctx, [this, generation](const QString& text) {
        if (generation == generation_) handleText(text);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, ctx, [this, generation](const QByteArray& data) {
        if (generation == generation_) handleBinary(data);
    });
    QObject::connect(socket, &QWebSocket::pong, ctx, [this, generation](quint64, const QByteArray&) {
        if (generation == generation_) awaitingPong_ = false;
    });
    // A secure socket reports a failed connection (a name that does not
    // resolve, a refusal) as a disconnection first and its error right
    // after, in the same turn: the loss is handled a turn later, when the
    // error is known.
    QObject::connect(socket, &QWebSocket::disconnected, ctx, [this, generation] {
        post([this, generation] { handleSocketFailure(generation, "连接已断开", BridgeLinkFailure::closedByServer); });
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ctx,
                     [this, generation](QAbstractSocket::SocketError error) {
                         handleSocketFailure(generation, "连接错误", failureOf(error));
                     });

    setState(State::connected());
    startPing();
    log().info("[WS] 正在连接 " + url.host().toStdString() + ":" + std::to_string(url.port()));
    socket->open(url);
}

void WSVoiceClient::closeSocket() {
    if (ws_ == nullptr) return;
    QWebSocket* old = ws_;
    ws_ = nullptr;
    // Its events no longer reach the client; it lives on just long enough to
    // send what was written and the close frame.
    QObject::disconnect(old, nullptr, context_, nullptr);
    if (old->state() == QAbstractSocket::ConnectedState) {
        QObject::connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
        old->close(QWebSocketProtocol::CloseCodeGoingAway);
        QTimer::singleShot(kCloseGraceMs, old, [old] {
            old->abort();
            old->deleteLater();
        });
    } else {
        old->abort();
        old->deleteLater();
    }
}

BridgeLinkFailure WSVoiceClient::failureOf(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::HostNotFoundError: return BridgeLinkFailure::hostNotFound;
        case QAbstractSocket::ConnectionRefusedError: return BridgeLinkFailure::refused;
        case QAbstractSocket::RemoteHostClosedError: return BridgeLinkFailure::closedByServer;
        case QAbstractSocket::SocketTimeoutError: return BridgeLinkFailure::timedOut;
        case QAbstractSocket::NetworkError: return BridgeLinkFailure::networkDown;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError: return BridgeLinkFailure::secureConnection;
        default: return BridgeLinkFailure::other;
    }
}

void WSVoiceClient::handleSocketFailure(uint64_t generation, const char* why, BridgeLinkFailure failure) {
    // Only the current socket's first failure counts as a loss of the link.
    if (generation != generation_ || failedGeneration_ == generation || ws_ == nullptr) return;
    // The socket's own error says most.
    const QAbstractSocket::SocketError error = ws_->error();
    if (error != QAbstractSocket::UnknownSocketError) failure = failureOf(error);
    failedGeneration_ = generation;
    log().notice(std::string("[WS] ") + why + " (" + std::to_string(static_cast<int>(ws_->closeCode())) + " " +
                 ws_->closeReason().left(64).toStdString() + " / " + ws_->errorString().left(64).toStdString() + ")");
    handleDisconnect(failure);
}

// A link that keeps failing (an address that does not resolve) is retried
// with a growing pause; the state says why and when, so the screen can show
// it and offer to stop.
void WSVoiceClient::handleDisconnect(BridgeLinkFailure failure) {
    stopPing();
    const double delay = reconnectDelay_;
    setState(shouldReconnect_ ? State::retrying(failure, delay) : State::disconnected());
    setDMRState(QStringLiteral("disconnected"), true);
    if (!shouldReconnect_) return;
    reconnectDelay_ = std::min(delay * 2, kMaxReconnectDelay);
    cancelReconnect();
    const uint64_t ticket = ++reconnectGeneration_;
    log().info("[WS] " + std::to_string(static_cast<int>(delay)) + " 秒后重连");
    reconnectTimer_ = timerQueue_->asyncAfter(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delay)), [this, ticket] {
            post([this, ticket] {
                if (ticket != reconnectGeneration_ || !shouldReconnect_) return;
                doConnect();
            });
        });
}

void WSVoiceClient::cancelReconnect() {
    ++reconnectGeneration_;
    if (reconnectTimer_) {
        reconnectTimer_->cancel();
        reconnectTimer_.reset();
    }
}

void WSVoiceClient::startPing() {
    stopPing();
    awaitingPong_ = false;
    const uint64_t generation = generation_;
    const auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kPingInterval));
    pingTimer_ = timerQueue_->scheduleRepeating(period, period, Duration::zero(), [this, generation] {
        post([this, generation] { pingTick(generation); });
    });
}

void WSVoiceClient::stopPing() {
    if (pingTimer_) {
        pingTimer_->cancel();
        pingTimer_.reset();
    }
}

void WSVoiceClient::pingTick(uint64_t generation) {
    if (generation != generation_ || ws_ == nullptr) return;
    // The ping of the previous tick is still unanswered (or the opening
    // handshake never ended): the link is gone.
    if (awaitingPong_) {
        handleSocketFailure(generation, "心跳无应答", BridgeLinkFailure::noAnswer);
        return;
    }
    awaitingPong_ = true;
    if (ws_->state() == QAbstractSocket::ConnectedState) ws_->ping();
}

// ---- received messages

void WSVoiceClient::handleText(const QString& text) {
    QJsonParseError parseError{};
    const QJsonDocument document = peerJsonFromUtf8(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        log().log(LogLevel::notice, "[WS] 忽略无法解析的控制消息",
                  "[WS] 忽略无法解析的控制消息 (" + std::to_string(text.size()) + " 字符)");
        return;
    }
    if (!document.isObject()) {
        log().notice("[WS] 忽略非对象的控制消息");
        return;
    }
    const QJsonObject message = document.object();
    const QJsonValue typeValue = message.value(QStringLiteral("type"));
    if (!typeValue.isString()) {
        log().notice("[WS] 忽略没有类型的控制消息");
        return;
    }
    const QString type = typeValue.toString();
    // Every text the bridge sends ends up on a screen beside the app's own
    // words: kept without controls and direction overrides, as a station's
    // texts are.
    auto stringOr = [&message](const char* key, const QString& fallback) {
        const QJsonValue v = message.value(QLatin1String(key));
        return v.isString() ? sanitizedPeerText(v.toString()) : fallback;
    };

    if (type == QStringLiteral("config_ok")) {
        setState(State::active());
        reconnectDelay_ = kInitialReconnectDelay;
        const QJsonValue dmr = message.value(QStringLiteral("dmr_state"));
        if (dmr.isString()) setDMRState(sanitizedPeerText(dmr.toString()), true);
        const QJsonValue list = message.value(QStringLiteral("tg_list"));
        if (list.isArray()) {
            const QJsonArray array = list.toArray();
            const bool allObjects =
                std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
            if (allObjects) {
                QList<TGItem> items;
                for (const QJsonValue& v : array) {
                    const QJsonObject o = v.toObject();
                    const QJsonValue id = o.value(QStringLiteral("tg_id"));
                    const QJsonValue name = o.value(QStringLiteral("name"));
                    if (id.isDouble() && name.isString())
                        items.append(TGItem{toInt(id.toDouble()), sanitizedPeerText(name.toString())});
                }
                std::stable_sort(items.begin(), items.end(),
                                 [](const TGItem& a, const TGItem& b) { return a.tgID < b.tgID; });
                deliver(&WSVoiceClient::onTGListReceived, items);
            } else {
                log().notice("[WS] 忽略格式错误的通话组列表");
            }
        } else if (!list.isUndefined()) {
            log().notice("[WS] 忽略格式错误的通话组列表");
        }
        log().info("[WS] 配置已接受");
    } else if (type == QStringLiteral("config_error")) {
        const QString error = stringOr("error", QStringLiteral("配置错误"));
        setState(State::error(error));
        deliver(&WSVoiceClient::onError, error);
    } else if (type == QStringLiteral("status")) {
        const QJsonValue dmr = message.value(QStringLiteral("dmr_state"));
        if (dmr.isString()) {
            setDMRState(sanitizedPeerText(dmr.toString()), true);
        } else {
            log().notice("[WS] 忽略没有 dmr_state 的状态消息");
        }
    } else if (type == QStringLiteral("disabled")) {
        shouldReconnect_ = false;
        cancelReconnect();
        deliver(&WSVoiceClient::onDisabled, stringOr("message", QStringLiteral("已被禁用")));
    } else if (type == QStringLiteral("tg_changed")) {
        const QJsonValue v = message.value(QStringLiteral("talkgroup"));
        const int talkgroup = v.isDouble() ? toInt(v.toDouble()) : 0;
        if (talkgroup >= 1 && config_) config_->talkgroup = talkgroup;
        deliver(&WSVoiceClient::onTGChanged, talkgroup);
    } else if (type == QStringLiteral("rx_start")) {
        const QJsonValue id = message.value(QStringLiteral("src_id"));
        deliver(&WSVoiceClient::onRxStart, id.isDouble() ? toUInt32(id.toDouble()) : uint32_t{0},
                stringOr("callsign", QString()));
    } else if (type == QStringLiteral("rx_end")) {
        deliver(&WSVoiceClient::onRxEnd);
    } else if (type == QStringLiteral("error")) {
        deliver(&WSVoiceClient::onError, stringOr("error", QStringLiteral("未知错误")));
    } else {
        log().log(LogLevel::notice, "[WS] 忽略未知类型的控制消息", "[WS] 忽略未知类型的控制消息: " + shortType(type));
    }
}

// A voice frame with the tag alone is an empty Opus frame, which the
// receiver plays as concealment like a DTX frame: not worth a log line each.
void WSVoiceClient::handleBinary(const QByteArray& data) {
    if (data.isEmpty() || static_cast<uint8_t>(data[0]) != kIncomingVoiceTag) {
        log().log(LogLevel::notice, "[WS] 忽略无效的语音帧", "[WS] 忽略无效的语音帧 (" + std::to_string(data.size()) + " 字节)");
        return;
    }
    if (onVoiceReceived) onVoiceReceived(data.sliced(1));
}

}  // namespace ptt
