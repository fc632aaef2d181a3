/*
 * Serves scripted HTTP replies on the loopback interface and records what clients send. No routes
 * are registered, so requests arrive through the server's missing handler, are recorded unless
 * that is switched off, and get their reply from the path's responder, its queue or its standing
 * reply, in that order. A ReplyWriter then sends the reply, if need be in steps driven by timers
 * and socket signals. The thread the peer lives on must therefore keep its event loop running
 * while a client waits.
 */
#include "support/qt/PlatformTestPeer.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "PTTInfra/Network/ShownPeerText.h"

namespace ptt::test {

PeerReply PeerReply::json(const QJsonValue& document, int status) {
    PeerReply reply;
    reply.status = status;
    if (document.isArray()) {
        reply.body = QJsonDocument(document.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A value that is neither array nor object is written as {}, since toObject gives an empty
        // object for it.
        reply.body = QJsonDocument(document.toObject()).toJson(QJsonDocument::Compact);
    }
    return reply;
}

PeerReply PeerReply::envelope(const QJsonValue& code, const QJsonValue& data, const QJsonValue& message) {
    QJsonObject object;
    // Undefined leaves a member out, while null is written as null. A code of 40400 with undefined
    // data and message "x" gives {"code":40400,"message":"x"}.
    if (!code.isUndefined()) object.insert(QStringLiteral("code"), code);
    if (!message.isUndefined()) object.insert(QStringLiteral("message"), message);
    if (!data.isUndefined()) object.insert(QStringLiteral("data"), data);
    return json(object);
}

PeerReply PeerReply::success(const QJsonValue& data) {
    return envelope(20000, data, QStringLiteral("success"));
}

PeerReply PeerReply::raw(QByteArray body, int status) {
    PeerReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

PeerReply PeerReply::statusOnly(int status) {
    return raw({}, status);
}

PeerReply PeerReply::garbage(QByteArray bytes) {
    PeerReply reply = raw(std::move(bytes));
    reply.notHttp = true;
    return reply;
}

PeerReply PeerReply::redirect(int status, const QByteArray& location) {
    return statusOnly(status).withHeader("Location", location);
}

PeerReply PeerReply::largeGroupList(qint64 bytes) {
    PeerReply reply;
    Stream stream;
    stream.head = R"({"code":20000,"message":"success","data":[)";
    stream.unit = R"({"id":1,"name":"flood group","type":0,"status":1,"note":"x"},)";
    stream.tail = R"({"id":2,"name":"last","type":0,"status":1}]})";
    // Each unit ends with a comma and the tail holds the last row, so the JSON is valid even with
    // no units. The count rounds down: for 1000 bytes, 1000 - 42 - 44 = 914 leaves room for 14
    // units of 61, and the body has 940 bytes. A request smaller than head and tail still gets
    // both.
    stream.count = std::max<qint64>(0, (bytes - stream.head.size() - stream.tail.size()) / stream.unit.size());
    reply.stream = std::move(stream);
    return reply;
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        // HTTP header names ignore case. Of a repeated header the first value is returned.
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

QJsonValue RecordedRequest::json() const {
    QJsonParseError error{};
    const QJsonDocument document = ptt::peerJsonFromUtf8(body, &error);
    // Undefined marks a body that does not parse; toObject on it gives an empty object, so
    // handlers see it as a body without members.
    if (error.error != QJsonParseError::NoError) return QJsonValue::Undefined;
    if (document.isArray()) return document.array();
    if (document.isObject()) return document.object();
    return QJsonValue::Undefined;
}

namespace {

QByteArray methodName(const QHttpServerRequest& request) {
    switch (request.method()) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "OTHER";
    }
}

// Sends a scripted reply, possibly later and in pieces. The responder writes
// straight to the connection's socket, so every step first checks that the
// client has not gone away meanwhile.
class ReplyWriter : public std::enable_shared_from_this<ReplyWriter> {
public:
    // The socket has to be read before the responder is moved from. Members are initialised in the
    // order of their declaration, so socket_ must stay declared above responder_.
    ReplyWriter(QObject* context, QHttpServerResponder&& responder, PeerReply reply)
        : context_(context), socket_(responder.socket()), responder_(std::move(responder)), reply_(std::move(reply)) {}

    void start() {
        if (reply_.delay.count() > 0) {
            // The shared pointer in the timer's function keeps the writer alive until the step has
            // run. With the peer as context, a step still waiting is dropped when the peer is
            // destroyed.
            QTimer::singleShot(reply_.delay, context_, [self = shared_from_this()] { self->writeHead(); });
        } else {
            writeHead();
        }
    }

private:
    void writeHead() {
        if (!socket_) return;
        if (reply_.notHttp) {
            // Goes round the responder, so no status line or header is sent. disconnectFromHost
            // closes only after the queued bytes are written.
            socket_->write(reply_.body);
            socket_->flush();
            socket_->disconnectFromHost();
            return;
        }
        responder_.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply_.status));
        responder_.writeHeader("Content-Type", reply_.contentType);
        for (const auto& [name, value] : reply_.headers) responder_.writeHeader(name, value);
        if (reply_.chunked) {
            responder_.writeHeader("Transfer-Encoding", "chunked");
        } else {
            // The length has to be known before the body starts, for a stream too. A chunked reply
            // does without it because each chunk carries its own size.
            const qint64 size = reply_.stream ? reply_.stream->size() : reply_.body.size();
            responder_.writeHeader("Content-Length", QByteArray::number(size));
        }
        if (reply_.stream) {
            // The direct call below sends the first batches; after that, each bytesWritten signal
            // refills the queue. The connection also holds the writer, which would otherwise be
            // gone once start returns.
            QObject::connect(socket_, &QTcpSocket::bytesWritten, context_,
                             [self = shared_from_this()](qint64) { self->pumpStream(); });
            writeChunk(reply_.stream->head);
            pumpStream();
            return;
        }
        writePiece(0);
    }

    // Writes a part of the body, framed as a chunk when the reply is chunked.
    void writeChunk(const QByteArray& bytes) {
        if (!reply_.chunked) {
            responder_.writeBody(bytes);
            return;
        }
        // A chunk of length zero ends a chunked body, so an empty part must not be sent as one.
        if (bytes.isEmpty()) return;
        // The size is written in hexadecimal: 26 bytes go out after the line "1a".
        responder_.writeBody(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    }

    // Keeps about a megabyte queued on the socket until the stream is out.
    void pumpStream() {
        if (!socket_ || streamDone_) return;
        PeerReply::Stream& stream = *reply_.stream;
        constexpr qint64 kQueued = 1 << 20;
        // Batches of about 64 KiB: with units of 61 bytes, 65536 / 61 gives 1074 units. The inner
        // max avoids a division by zero for an empty unit, the outer one lets a unit larger than a
        // batch still go out.
        const qint64 perBatch = std::max<qint64>(1, (64 << 10) / std::max<qsizetype>(1, stream.unit.size()));
        while (socket_->bytesToWrite() < kQueued && unitsSent_ < stream.count) {
            const qint64 n = std::min(perBatch, stream.count - unitsSent_);
            writeChunk(stream.unit.repeated(n));
            unitsSent_ += n;
        }
        // The queue is full; the next bytesWritten signal continues from unitsSent_.
        if (unitsSent_ < stream.count) return;
        // Set before the tail is written, because the flush below can raise bytesWritten and enter
        // this method again, which would send the tail twice.
        streamDone_ = true;
        writeChunk(stream.tail);
        if (reply_.chunked) responder_.writeBody(QByteArray("0\r\n\r\n"));
        socket_->flush();
    }

    void writePiece(int index) {
        if (!socket_) return;
        const int pieces = std::max(1, reply_.pieces);
        const qsizetype size = reply_.body.size();
        // Computing both bounds from the whole size leaves no gap or overlap, and the last piece
        // ends at the size: 10 bytes in 3 pieces give 0 to 3, 3 to 6 and 6 to 10. With more pieces
        // than bytes, some are empty.
        const qsizetype from = size * index / pieces;
        const qsizetype to = size * (index + 1) / pieces;
        responder_.writeBody(reply_.body.constData() + from, to - from);
        // Pushes this piece out now, so that it is not merged with the next one.
        socket_->flush();
        if (index + 1 < pieces) {
            QTimer::singleShot(reply_.pieceInterval, context_,
                               [self = shared_from_this(), index] { self->writePiece(index + 1); });
        }
    }

    QPointer<QObject> context_;
    QPointer<QTcpSocket> socket_;
    QHttpServerResponder responder_;
    PeerReply reply_;
    qint64 unitsSent_ = 0;
    bool streamDone_ = false;
};

}  // namespace

PlatformTestPeer::PlatformTestPeer(QObject* parent) : QObject(parent), server_(std::make_unique<QHttpServer>()) {
    server_->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        handle(request, std::move(responder));
    });
    // Port 0 lets the system choose a free port, so several peers can run side by side; origin()
    // reports the one chosen.
    port_ = server_->listen(QHostAddress::LocalHost, 0);
}

PlatformTestPeer::~PlatformTestPeer() = default;

QString PlatformTestPeer::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void PlatformTestPeer::setReply(const QString& path, PeerReply reply) {
    standing_.insert(path, std::move(reply));
}

void PlatformTestPeer::queueReply(const QString& path, PeerReply reply) {
    queued_[path].push_back(std::move(reply));
}

void PlatformTestPeer::setResponder(const QString& path, Responder responder) {
    responders_.insert(path, std::move(responder));
}

QList<RecordedRequest> PlatformTestPeer::requests(const QString& path) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : requests_) {
        if (request.path == path) matching.append(request);
    }
    return matching;
}

PeerReply PlatformTestPeer::replyFor(const QString& path) {
    auto queued = queued_.find(path);
    // A queue that has been used up stays in the hash, so finding the path is not enough. Each
    // queued reply serves one request, oldest first, and after the last one the standing reply
    // applies again.
    if (queued != queued_.end() && !queued->empty()) {
        PeerReply reply = std::move(queued->front());
        queued->pop_front();
        return reply;
    }
    auto standing = standing_.constFind(path);
    if (standing != standing_.constEnd()) return *standing;
    PeerReply missing = PeerReply::envelope(40400, QJsonValue::Undefined, QStringLiteral("no script for this path"));
    missing.status = 404;
    return missing;
}

void PlatformTestPeer::handle(const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    const QString path = request.url().path();
    RecordedRequest recorded{methodName(request), path, request.headers(), request.body()};
    const auto made = responders_.constFind(path);
    // Recorded before the responder runs, so a responder that asks for the path's requests already
    // finds the current one among them.
    if (keepRequests_) requests_.append(recorded);
    PeerReply reply = made != responders_.constEnd() ? (*made)(recorded) : replyFor(path);
    // shared_from_this needs a shared owner, so the writer cannot be a local object. This pointer
    // ends with the function; waiting timers and the stream's connection keep the writer from then
    // on.
    auto writer = std::make_shared<ReplyWriter>(this, std::move(responder), std::move(reply));
    writer->start();
}

}  // namespace ptt::test
