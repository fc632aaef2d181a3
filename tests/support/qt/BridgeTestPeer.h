#pragma once

// Loopback stand-ins for a DMR bridge server, both on 127.0.0.1 (ephemeral
// port) at "/ws/voice".
//
// BridgeTestPeer is a Qt WebSocket server. It answers each "config" message
// with a scripted reply (config ok, config error, disabled, or nothing),
// records every frame it receives with the connection it came on, sends
// control messages and 0x02-tagged Opus frames on the newest connection, and
// can drop or close it. It decodes received 0x01-tagged frames with a libopus
// decoder of its own.
//
//   BridgeTestPeer peer;
//   peer.setConfigReply(BridgeTestPeer::configOk("connected", tgList));
//   client.connect(peer.config());
//   peer.waitFor([&] { return peer.texts().size() == 1; });
//
// SilentBridgePeer completes the opening handshake by hand and then never
// answers anything, not even a ping; it counts the frames it receives by kind.

#include <QByteArray>
#include <QJsonArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PTTInfra/Models/DMRBridgeConfig.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace ptt::test {

// Spins the Qt event loop until pred holds or the real-time limit passes.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Spins the Qt event loop for a while (to show that nothing more happens).
void spinFor(std::chrono::milliseconds duration);

// A configuration that reaches a peer on 127.0.0.1:port.
DMRBridgeConfig loopbackBridgeConfig(quint16 port);

class BridgeTestPeer : public QObject {
public:
    struct Frame {
        int connection = 0;  // 1 for the first accepted connection
        bool binary = false;
        QByteArray bytes;
        // Text frames that parse as a JSON object.
        QJsonObject json() const;
    };

    BridgeTestPeer();
    ~BridgeTestPeer() override;

    quint16 port() const;
    // loopbackBridgeConfig(port()) with a callsign and DMR id set.
    DMRBridgeConfig config() const;

    // Reply to every "config" message (nothing when unset).
    void setConfigReply(std::optional<QJsonObject> reply) { configReply_ = std::move(reply); }
    // Called with every text message that is a JSON object, after the
    // scripted config reply (for a bridge that acts on what it is told).
    void setMessageHandler(std::function<void(const QJsonObject&)> handler) { onMessage_ = std::move(handler); }
    // Off: frames are not recorded (a demo that runs for hours).
    void setKeepFrames(bool keep) { keepFrames_ = keep; }
    static QJsonObject configOk(const QString& dmrState = QString(),
                                std::optional<QJsonArray> tgList = std::nullopt);
    static QJsonObject configError(const QString& error = QString());
    static QJsonObject disabled(const QString& message = QString());
    static QJsonObject tgChanged(int talkgroup);
    static QJsonObject rxStart(uint32_t srcId, const QString& callsign);
    static QJsonObject rxEnd();

    int connectionCount() const { return connectionCount_; }
    int openConnectionCount() const;
    QList<QString> requestPaths() const { return paths_; }
    QList<Frame> frames() const { return frames_; }
    QList<QJsonObject> texts() const;
    // Text messages of one "type".
    QList<QJsonObject> texts(const QString& type) const;
    QList<QByteArray> binaries() const;
    void clearFrames() { frames_.clear(); }

    // On the newest connection; false when there is none.
    bool sendJson(const QJsonObject& message);
    bool sendText(const QString& text);
    bool sendBinary(const QByteArray& bytes);
    // 0x02 followed by the frame.
    bool sendVoice(const QByteArray& opusFrame);
    // The TCP connection ends without a close handshake.
    void dropConnection();
    // A proper close handshake from the bridge's side.
    void closeConnection();

    // Samples a fresh libopus decoder (16 kHz mono) makes of one 0x01-tagged
    // frame; nothing for a frame with another tag or that does not decode.
    static std::optional<std::vector<int16_t>> decodeVoice(const QByteArray& taggedFrame);
    // One Opus frame of a 16 kHz tone, made by a libopus encoder of the
    // peer's own.
    static QByteArray encodeToneFrame(int index);

private:
    void onNewConnection();

    std::unique_ptr<QWebSocketServer> server_;
    QList<QPointer<QWebSocket>> sockets_;
    std::optional<QJsonObject> configReply_;
    std::function<void(const QJsonObject&)> onMessage_;
    bool keepFrames_ = true;
    QList<Frame> frames_;
    QList<QString> paths_;
    int connectionCount_ = 0;
};

class SilentBridgePeer : public QObject {
public:
    SilentBridgePeer();
    ~SilentBridgePeer() override;

    quint16 port() const;
    int connectionCount() const { return connectionCount_; }
    int pingCount() const { return pings_; }
    int textCount() const { return texts_; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    QList<QPointer<QTcpSocket>> sockets_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QHash<QTcpSocket*, bool> upgraded_;
    int connectionCount_ = 0;
    int pings_ = 0;
    int texts_ = 0;
};

}  // namespace ptt::test
