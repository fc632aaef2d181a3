#pragma once

// A maker's web site on 127.0.0.1 for the pages' tests: answers each GET with
// the body set for its path (404 for the rest), or, when told to hang,
// accepts and never answers. It can be stopped and started again on the same
// port.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace ptt::test {

class SiteStub : public QObject {
public:
    struct Page {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
    };

    SiteStub() {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
        start();
    }

    bool start() {
        const bool ok = server_.listen(QHostAddress::LocalHost, port_);
        port_ = server_.serverPort();
        return ok;
    }
    void stop() { server_.close(); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    void set(const QByteArray& path, Page page) { pages_[path] = std::move(page); }
    void setHang(bool hang) { hang_ = hang; }
    int requests() const { return requests_; }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        }
    }
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) return;
        ++requests_;
        if (hang_) return;
        const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
        buffers_.remove(socket);
        const QByteArray path = line.value(1);
        const Page page = pages_.value(path, Page{404, "text/html", "<html><body>not here</body></html>"});
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(page.status) + " X\r\nContent-Type: " + page.contentType +
                            "\r\nContent-Length: " + QByteArray::number(page.body.size()) +
                            "\r\nConnection: close\r\n\r\n" + page.body;
        socket->write(answer);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    quint16 port_ = 0;
    QHash<QByteArray, Page> pages_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    bool hang_ = false;
    int requests_ = 0;
};

}  // namespace ptt::test
