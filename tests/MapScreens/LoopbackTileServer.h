#pragma once

// A tile server on 127.0.0.1: answers GET /<z>/<x>/<y>.png with a generated
// PNG (a tint per tile and its numbers) and counts what it served; any other
// path gets a 404.

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace ptt::test {

class LoopbackTileServer : public QObject {
public:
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
    int served = 0;
    int notFound = 0;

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
        QByteArray body;
        if (m.hasMatch()) {
            ++served;
            body = tile(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        } else {
            ++notFound;
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    }

    static QByteArray tile(int z, int x, int y) {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((x * 37 + y * 91) % 360, 40, 235));
        QPainter p(&image);
        p.setPen(QColor(120, 120, 120));
        p.drawRect(0, 0, 255, 255);
        p.drawText(QRect(0, 0, 256, 256), Qt::AlignCenter, QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y));
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

}  // namespace ptt::test
