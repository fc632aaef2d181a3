#pragma once

// A loopback stand-in for the management platform: a Qt HTTP server on
// 127.0.0.1 (ephemeral port) that answers every path from scripted replies
// and records every request it receives.
//
//   PlatformTestPeer peer;
//   peer.setReply("/user/login", PeerReply::success(QJsonObject{{"token", "t"}}));
//   api.setServerUrl(peer.origin());
//   ... peer.requests("/user/login").front().json()["username"] ...
//
// A path without a script answers 404 with a failing envelope.

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace ptt::test {

struct PeerReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Silence before the reply starts.
    std::chrono::milliseconds delay{0};
    // The body goes out in this many pieces, pieceInterval apart.
    int pieces = 1;
    std::chrono::milliseconds pieceInterval{0};
    // Instead of an HTTP reply, the body bytes alone, then the connection
    // is closed.
    bool notHttp = false;
    // Header lines besides Content-Type and Content-Length (Location,
    // Content-Encoding, ...).
    QList<QPair<QByteArray, QByteArray>> headers;
    // A body made while it is sent, never held whole: `head`, then `unit`
    // `count` times, then `tail`. The peer writes as the client reads.
    struct Stream {
        QByteArray head;
        QByteArray unit;
        qint64 count = 0;
        QByteArray tail;
        qint64 size() const { return head.size() + unit.size() * count + tail.size(); }
    };
    std::optional<Stream> stream;
    // No Content-Length: the body goes out in chunks (Transfer-Encoding:
    // chunked), so its size is known only at its end.
    bool chunked = false;

    // A JSON document (object or array) as the body.
    static PeerReply json(const QJsonValue& document, int status = 200);
    // {"code": code, "message": message, "data": data}; undefined members are
    // left out.
    static PeerReply envelope(const QJsonValue& code, const QJsonValue& data = QJsonValue::Undefined,
                              const QJsonValue& message = QJsonValue::Undefined);
    // The envelope with "code" 20000.
    static PeerReply success(const QJsonValue& data = QJsonValue::Undefined);
    // Any body bytes (malformed JSON, bare values, ...).
    static PeerReply raw(QByteArray body, int status = 200);
    // A status with an empty body.
    static PeerReply statusOnly(int status);
    // Bytes that are no HTTP reply at all.
    static PeerReply garbage(QByteArray bytes);

    // A redirect to `location` (a status 3xx with an empty body).
    static PeerReply redirect(int status, const QByteArray& location);
    // A well-formed group list of about `bytes` bytes, made while it is sent.
    static PeerReply largeGroupList(qint64 bytes);

    PeerReply withHeader(const QByteArray& name, const QByteArray& value) const {
        PeerReply copy = *this;
        copy.headers.append({name, value});
        return copy;
    }
    PeerReply chunkedBody() const {
        PeerReply copy = *this;
        copy.chunked = true;
        return copy;
    }
    PeerReply withDelay(std::chrono::milliseconds d) const {
        PeerReply copy = *this;
        copy.delay = d;
        return copy;
    }
    PeerReply trickled(int count, std::chrono::milliseconds interval) const {
        PeerReply copy = *this;
        copy.pieces = count;
        copy.pieceInterval = interval;
        return copy;
    }
};

struct RecordedRequest {
    QByteArray method;
    QString path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // A header by name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The body as JSON; undefined when it is not a JSON document.
    QJsonValue json() const;
};

class PlatformTestPeer : public QObject {
    Q_OBJECT

public:
    explicit PlatformTestPeer(QObject* parent = nullptr);
    ~PlatformTestPeer() override;

    bool isListening() const { return port_ != 0; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QString origin() const;

    // The standing reply of a path.
    void setReply(const QString& path, PeerReply reply);
    // Replies used once each, in order, before the standing one.
    void queueReply(const QString& path, PeerReply reply);

    // --- Replies made from the request (devices and commands) -------------
    // A responder answers every request of its path, before queued and
    // standing replies, from what the request carries; PlatformDeviceTable
    // uses it to keep devices that updates change.
    using Responder = std::function<PeerReply(const RecordedRequest&)>;
    void setResponder(const QString& path, Responder responder);
    // --- end of responders ---------------------------------------------------

    const QList<RecordedRequest>& requests() const { return requests_; }
    QList<RecordedRequest> requests(const QString& path) const;
    void clearRequests() { requests_.clear(); }
    // Off: requests are answered but not recorded (a demo that runs for
    // hours).
    void setKeepRequests(bool keep) { keepRequests_ = keep; }

private:
    void handle(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    PeerReply replyFor(const QString& path);

    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
    QHash<QString, PeerReply> standing_;
    QHash<QString, std::deque<PeerReply>> queued_;
    QList<RecordedRequest> requests_;
    bool keepRequests_ = true;
    QHash<QString, Responder> responders_;
};

}  // namespace ptt::test
