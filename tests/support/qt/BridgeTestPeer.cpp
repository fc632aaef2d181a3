/*
 * Provides two loopback servers for testing a bridge client, with helpers that keep Qt's event
 * loop turning while a test waits. The first is a full WebSocket server that records incoming
 * frames, answers a config message with a preset reply and can send messages or cut the
 * connection. The second does the WebSocket handshake by hand over plain TCP and then just counts
 * pings and texts, sending nothing back. Both work through Qt signals, so nothing is accepted or
 * received unless the event loop runs, for instance inside waitUntil or spinFor.
 */
#include "support/qt/BridgeTestPeer.h"

#include <opus/opus.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ptt::test {

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// limit, and what the last round of events brought about is still seen.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents by itself leaves deleteLater() requests pending when no event loop is
        // running, so they are delivered by hand. Without this, closed sockets would pile up and
        // their QPointers would stay set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return true;
}

// Runs events for the full duration with no early exit, which suits checking that something does
// not happen.
void spinFor(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration.count());
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
}

DMRBridgeConfig loopbackBridgeConfig(quint16 port) {
    DMRBridgeConfig config;
    config.bridgeServer = QStringLiteral("127.0.0.1");
    config.bridgePort = port;
    return config;
}

// Gives an empty object for a binary frame, and also for text that isn't valid JSON or whose top
// level isn't an object.
QJsonObject BridgeTestPeer::Frame::json() const {
    if (binary) return {};
    return QJsonDocument::fromJson(bytes).object();
}

BridgeTestPeer::BridgeTestPeer()
    : server_(std::make_unique<QWebSocketServer>(QStringLiteral("bridge-peer"), QWebSocketServer::NonSecureMode)) {
    // Port 0 lets the system pick a free port, so several peers can run at once. The number is
    // known only after listen() has succeeded, and port() reads it from the server.
    if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("bridge peer cannot listen");
    QObject::connect(server_.get(), &QWebSocketServer::newConnection, this, &BridgeTestPeer::onNewConnection);
}

BridgeTestPeer::~BridgeTestPeer() {
    for (const QPointer<QWebSocket>& socket : sockets_) {
        if (socket) {
            // Disconnecting first keeps the abort from calling back into a peer that is being
            // destroyed. The sockets are deleted here, while the members their handlers use still
            // exist. Entries whose socket has already gone are null and skipped.
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            delete socket.data();
        }
    }
    server_->close();
}

quint16 BridgeTestPeer::port() const { return server_->serverPort(); }

DMRBridgeConfig BridgeTestPeer::config() const {
    DMRBridgeConfig config = loopbackBridgeConfig(port());
    config.callsign = QStringLiteral("BG7TST");
    config.dmrID = 4600001;
    config.password = QStringLiteral("hotspot-Secret-9");
    config.deviceToken = QStringLiteral("0c5f7a2e-device-token-41d0");
    return config;
}

QJsonObject BridgeTestPeer::configOk(const QString& dmrState, std::optional<QJsonArray> tgList) {
    QJsonObject reply{{QStringLiteral("type"), QStringLiteral("config_ok")}};
    // A null string leaves the field out, while an empty but non-null one is sent as "". In the
    // same way, no `tgList` leaves out the key and an empty array is sent as an empty list.
    if (!dmrState.isNull()) reply.insert(QStringLiteral("dmr_state"), dmrState);
    if (tgList) reply.insert(QStringLiteral("tg_list"), *tgList);
    return reply;
}

QJsonObject BridgeTestPeer::configError(const QString& error) {
    QJsonObject reply{{QStringLiteral("type"), QStringLiteral("config_error")}};
    if (!error.isNull()) reply.insert(QStringLiteral("error"), error);
    return reply;
}

QJsonObject BridgeTestPeer::disabled(const QString& message) {
    QJsonObject reply{{QStringLiteral("type"), QStringLiteral("disabled")}};
    if (!message.isNull()) reply.insert(QStringLiteral("message"), message);
    return reply;
}

QJsonObject BridgeTestPeer::tgChanged(int talkgroup) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("tg_changed")}, {QStringLiteral("talkgroup"), talkgroup}};
}

QJsonObject BridgeTestPeer::rxStart(uint32_t srcId, const QString& callsign) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("rx_start")},
                       {QStringLiteral("src_id"), static_cast<double>(srcId)},
                       {QStringLiteral("callsign"), callsign}};
}

QJsonObject BridgeTestPeer::rxEnd() { return QJsonObject{{QStringLiteral("type"), QStringLiteral("rx_end")}}; }

void BridgeTestPeer::onNewConnection() {
    // Takes every waiting connection, since more than one may be pending by the time the slot
    // runs. Connections are numbered from 1, and each stored frame carries its number, so frames
    // from before and after a reconnect can be told apart.
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        const int connection = ++connectionCount_;
        // The server is the socket's parent until here; the peer takes it over and deletes it in
        // its own destructor.
        socket->setParent(this);
        sockets_.append(socket);
        paths_.append(socket->requestUrl().path());
        QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, connection](const QString& text) {
            // The frame is stored before the reply and the callback, so `onMessage_` already finds
            // it among the recorded frames. Turning recording off affects neither of the other
            // two.
            if (keepFrames_) frames_.append(Frame{connection, false, text.toUtf8()});
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            // With no reply set, the config message is recorded but goes unanswered. Text that
            // doesn't parse gives an empty object, which matches no type and isn't passed to
            // `onMessage_`.
            if (message.value(QStringLiteral("type")) == QStringLiteral("config") && configReply_) {
                socket->sendTextMessage(QString::fromUtf8(QJsonDocument(*configReply_).toJson(QJsonDocument::Compact)));
            }
            if (onMessage_ && !message.isEmpty()) onMessage_(message);
        });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, connection](const QByteArray& bytes) {
                             if (keepFrames_) frames_.append(Frame{connection, true, bytes});
                         });
        // Deletion is put off because the socket is still emitting its signal at this point. Its
        // entry in `sockets_` then turns null but stays in the list, so the code that walks the
        // list has to test each pointer.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    }
}

int BridgeTestPeer::openConnectionCount() const {
    int open = 0;
    for (const QPointer<QWebSocket>& socket : sockets_) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) ++open;
    }
    return open;
}

QList<QJsonObject> BridgeTestPeer::texts() const {
    QList<QJsonObject> out;
    for (const Frame& frame : frames_) {
        if (!frame.binary) out.append(frame.json());
    }
    return out;
}

QList<QJsonObject> BridgeTestPeer::texts(const QString& type) const {
    QList<QJsonObject> out;
    for (const QJsonObject& message : texts()) {
        if (message.value(QStringLiteral("type")) == type) out.append(message);
    }
    return out;
}

QList<QByteArray> BridgeTestPeer::binaries() const {
    QList<QByteArray> out;
    for (const Frame& frame : frames_) {
        if (frame.binary) out.append(frame.bytes);
    }
    return out;
}

namespace {

// Searches from the back, so after a reconnect the peer talks to the latest connection even if an
// older one is still open. Sockets that are closing or already deleted are passed over, and the
// result is null when none is connected.
QWebSocket* newest(const QList<QPointer<QWebSocket>>& sockets) {
    for (auto it = sockets.crbegin(); it != sockets.crend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState) return it->data();
    }
    return nullptr;
}

}  // namespace

bool BridgeTestPeer::sendJson(const QJsonObject& message) {
    return sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

bool BridgeTestPeer::sendText(const QString& text) {
    QWebSocket* socket = newest(sockets_);
    if (socket == nullptr) return false;
    socket->sendTextMessage(text);
    // True means the message was handed to a connected socket, not that the client has received
    // it.
    return true;
}

bool BridgeTestPeer::sendBinary(const QByteArray& bytes) {
    QWebSocket* socket = newest(sockets_);
    if (socket == nullptr) return false;
    socket->sendBinaryMessage(bytes);
    return true;
}

bool BridgeTestPeer::sendVoice(const QByteArray& opusFrame) {
    // Voice to the client carries the tag byte 0x02, while decodeVoice expects 0x01 on voice from
    // the client. A frame made here is therefore refused by decodeVoice.
    return sendBinary(QByteArray(1, '\x02') + opusFrame);
}

void BridgeTestPeer::dropConnection() {
    // abort() drops the connection without a closing handshake, so the client sees it break.
    // closeConnection below sends a normal close code instead.
    if (QWebSocket* socket = newest(sockets_)) socket->abort();
}

void BridgeTestPeer::closeConnection() {
    if (QWebSocket* socket = newest(sockets_)) socket->close(QWebSocketProtocol::CloseCodeNormal);
}

std::optional<std::vector<int16_t>> BridgeTestPeer::decodeVoice(const QByteArray& taggedFrame) {
    // A tag with no Opus data behind it is refused as well, so the decoder never gets an empty
    // packet, which it would treat as a lost one.
    if (taggedFrame.size() < 2 || static_cast<uint8_t>(taggedFrame[0]) != 0x01) return std::nullopt;
    int error = 0;
    // A new decoder for each call means a frame is decoded without the history of those before it,
    // and the calls don't affect each other.
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    if (decoder == nullptr) return std::nullopt;
    // An Opus packet lasts at most 120 ms, which is 1920 samples at 16 kHz, so 5760 leaves ample
    // room. The vector is cut to the decoded count afterwards: 320 for a 20 ms frame.
    std::vector<int16_t> pcm(5760);
    const int samples = opus_decode(decoder, reinterpret_cast<const unsigned char*>(taggedFrame.constData()) + 1,
                                    static_cast<opus_int32>(taggedFrame.size() - 1), pcm.data(), 5760, 0);
    opus_decoder_destroy(decoder);
    if (samples < 0) return std::nullopt;
    pcm.resize(static_cast<size_t>(samples));
    return pcm;
}

QByteArray BridgeTestPeer::encodeToneFrame(int index) {
    // The encoder is shared by all calls and keeps its state between them, so frames should be
    // made in the order they are played. It lives until the process ends.
    static OpusEncoder* encoder = [] {
        int error = 0;
        return opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    }();
    int16_t pcm[320];
    for (int i = 0; i < 320; ++i) {
        // Time runs on across frames: frame 1 starts at sample 320, or 20 ms. At 440 Hz a frame
        // holds 8.8 cycles, so starting each one at zero would put a jump in the tone at every
        // boundary.
        const double t = static_cast<double>(index * 320 + i) / 16000.0;
        pcm[i] = static_cast<int16_t>(8000.0 * std::sin(2 * std::numbers::pi * 440.0 * t));
    }
    unsigned char out[4000];
    const int bytes = opus_encode(encoder, pcm, 320, out, sizeof out);
    if (bytes < 0) return {};
    return QByteArray(reinterpret_cast<const char*>(out), bytes);
}

// ---- the silent peer

SilentBridgePeer::SilentBridgePeer() : server_(std::make_unique<QTcpServer>()) {
    if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("silent peer cannot listen");
    QObject::connect(server_.get(), &QTcpServer::newConnection, this, &SilentBridgePeer::onNewConnection);
}

SilentBridgePeer::~SilentBridgePeer() {
    for (const QPointer<QTcpSocket>& socket : sockets_) {
        if (socket) {
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            delete socket.data();
        }
    }
    server_->close();
}

quint16 SilentBridgePeer::port() const { return server_->serverPort(); }

void SilentBridgePeer::onNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++connectionCount_;
        socket->setParent(this);
        // These sockets are kept after they disconnect, until the destructor runs. Their addresses
        // serve as keys for `buffers_` and `upgraded_`, so a later connection can't be given a key
        // that is still in use.
        sockets_.append(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    }
}

void SilentBridgePeer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    // TCP may split or join the client's data anywhere, so bytes are gathered per socket and what
    // can't be used yet waits for the next read.
    buffer += socket->readAll();
    if (!upgraded_.value(socket)) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buffer.left(end);
        // Removes the request head and its blank line. Bytes that came in the same read stay in
        // the buffer and are parsed as frames below.
        buffer.remove(0, end + 4);
        QByteArray key;
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // Header names are compared in lower case, but the key is cut from the original line
            // because its case matters to the hash. The name with its colon is 18 characters long,
            // and trimming removes the carriage return that split('\n') leaves.
            if (trimmed.toLower().startsWith("sec-websocket-key:")) key = trimmed.mid(18).trimmed();
        }
        // The WebSocket standard requires this value: the key joined to a fixed GUID, hashed with
        // SHA-1 and written in base64. A client gives up the connection if it doesn't match.
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        upgraded_[socket] = true;
    }
    // Client frames are masked: header, length, 4-byte mask, payload.
    for (;;) {
        if (buffer.size() < 2) return;
        const auto b0 = static_cast<uint8_t>(buffer[0]);
        const auto b1 = static_cast<uint8_t>(buffer[1]);
        qsizetype pos = 2;
        // The low seven bits hold the length up to 125. The value 126 means that the next two
        // bytes hold it, and 127 the next eight, most significant byte first: 0x01 0x2C gives 1 *
        // 256 + 44 = 300.
        uint64_t length = b1 & 0x7F;
        if (length == 126) {
            if (buffer.size() < 4) return;
            length = (static_cast<uint64_t>(static_cast<uint8_t>(buffer[2])) << 8) | static_cast<uint8_t>(buffer[3]);
            pos = 4;
        } else if (length == 127) {
            if (buffer.size() < 10) return;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<uint8_t>(buffer[i]);
            pos = 10;
        }
        // The mask is skipped and not applied, since the payload is never looked at. For a masked
        // frame of 300 bytes the header comes to 4 + 4 = 8 bytes, and 308 are removed in total.
        if (b1 & 0x80) pos += 4;
        if (static_cast<uint64_t>(buffer.size() - pos) < length) return;
        const int opcode = b0 & 0x0F;
        // Pings and texts are counted and nothing is written back, so the client gets neither a
        // pong nor a reply to its config. A text split into fragments counts once, because the
        // later pieces carry opcode 0.
        if (opcode == 0x9) ++pings_;
        if (opcode == 0x1) ++texts_;
        buffer.remove(0, pos + static_cast<qsizetype>(length));
    }
}

}  // namespace ptt::test
