#pragma once

// A maker's web site on 127.0.0.1 for the pages' tests: answers each GET with
// the body set for its path (404 for the rest), or, when told to hang,
// accepts and holds the request until hanging ends (or forever). It can be
// stopped and started again on the same port.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>
#include <vector>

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
    // Ending the hang answers the requests held so far.
    void setHang(bool hang) {
        hang_ = hang;
        if (hang_) return;
        for (const auto& [socket, request] : held_)
            if (socket) answer(socket, request);
        held_.clear();
    }
    // Answers from now on trickle: never complete, never idle.
    void setTrickle(bool trickle) { trickle_ = trickle; }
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
        const QByteArray request = buffers_.take(socket);
        if (hang_) {
            held_.push_back({socket, request});
            return;
        }
        answer(socket, request);
    }
    void answer(QTcpSocket* socket, const QByteArray& request) {
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray path = line.value(1);
        const Page page = pages_.value(path, Page{404, "text/html", "<html><body>not here</body></html>"});
        if (trickle_) {
            // Headers, then one byte of a long body every 50 ms, for as long as the client stays.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + page.contentType +
                          "\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n");
            auto* drip = new QTimer(socket);
            QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            drip->start(50);
            return;
        }
        const QByteArray reply = "HTTP/1.1 " + QByteArray::number(page.status) + " X\r\nContent-Type: " +
                                 page.contentType + "\r\nContent-Length: " + QByteArray::number(page.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + page.body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    quint16 port_ = 0;
    QHash<QByteArray, Page> pages_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
    bool hang_ = false;
    bool trickle_ = false;
    int requests_ = 0;
};

}  // namespace ptt::test
