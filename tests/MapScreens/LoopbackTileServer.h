#pragma once

// A tile server on 127.0.0.1: answers GET /<z>/<x>/<y>.png with a generated
// PNG (a tint per tile and its numbers) and counts what it served; any other
// path gets a 404. It can also play a hostile server (`mode`): a tile of
// 4096 x 4096 pixels in a small body, a 200 MB body (with its length
// announced, or without), a body dripped a byte at a time, or the same
// given body for every tile (`fixed`: the hostile tiles of HostileTiles.h).

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace ptt::test {

class LoopbackTileServer : public QObject {
public:
    enum class Mode { good, hugePixels, hugeBody, hugeBodyUnannounced, slowDrip, fixed };
    static constexpr qint64 kHugeBodyBytes = 200LL * 1024 * 1024;

    LoopbackTileServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString urlTemplate() const {
        return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server_.serverPort());
    }
    Mode mode = Mode::good;
    QByteArray fixedBody;  // served in mode `fixed`
    int served = 0;
    int notFound = 0;
    qint64 bytesSent = 0;  // of hostile bodies

    // A PNG of 4096 x 4096 pixels; one bit each, so it is cheap to make.
    static QByteArray hugePixelsPng() {
        static const QByteArray bytes = [] {
            QImage image(4096, 4096, QImage::Format_Mono);
            image.fill(1);
            return png(image);
        }();
        return bytes;
    }

private:
    void answer(QTcpSocket* socket) {
        QByteArray& buffer = pending_[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);
        static const QRegularExpression path(QStringLiteral("^GET /(\\d+)/(\\d+)/(\\d+)\\.png HTTP"));
        const auto m = path.match(QString::fromLatin1(head));
        if (!m.hasMatch()) {
            ++notFound;
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        ++served;
        switch (mode) {
        case Mode::good: {
            const QByteArray body = tile(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            break;
        }
        case Mode::hugePixels:
        case Mode::fixed: {
            const QByteArray body = mode == Mode::fixed ? fixedBody : hugePixelsPng();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            break;
        }
        case Mode::hugeBody:
        case Mode::hugeBodyUnannounced:
            stream(socket, mode == Mode::hugeBody);
            break;
        case Mode::slowDrip:
            drip(socket);
            break;
        }
    }

    // The body in pieces, each written once the last has gone, so that the
    // server itself never holds more than a piece.
    void stream(QTcpSocket* socket, bool announced) {
        socket->write(announced ? "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                      QByteArray::number(kHugeBodyBytes) + "\r\n\r\n"
                                : QByteArray("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n"));
        auto left = std::make_shared<qint64>(kHugeBodyBytes);
        const QByteArray piece = QByteArray(64 * 1024, '\x42');
        auto more = [this, socket, left, piece] {
            while (*left > 0 && socket->bytesToWrite() < 256 * 1024) {
                const qint64 n = std::min<qint64>(*left, piece.size());
                socket->write(piece.constData(), n);
                *left -= n;
                bytesSent += n;
            }
            if (*left == 0) socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    // A byte every 100 ms of a body announced as 50 kB.
    void drip(QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 50000\r\n\r\n");
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket] {
            socket->write("\x89", 1);
            ++bytesSent;
        });
        timer->start(100);
    }

    static QByteArray png(const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    static QByteArray tile(int z, int x, int y) {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((x * 37 + y * 91) % 360, 40, 235));
        QPainter p(&image);
        p.setPen(QColor(120, 120, 120));
        p.drawRect(0, 0, 255, 255);
        p.drawText(QRect(0, 0, 256, 256), Qt::AlignCenter, QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y));
        p.end();
        return png(image);
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

}  // namespace ptt::test
