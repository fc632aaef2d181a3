#pragma once

// A scripted stand-in for the platform's administration operations. Each
// call is recorded as one line of text, answers from the lists set here
// (or fails with a queued error), and always completes later through the
// event loop: at once, or when the test releases the held calls.

#include <QCoreApplication>
#include <QCoroSignal>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <optional>

#include "PTTInfra/Services/PttApiError.h"
#include "Veltrano/Admin/AdminOperations.h"

namespace ptt::test {

class FakeAdminOperations final : public adminui::AdminOperations {
public:
    FakeAdminOperations() { gate_.setSingleShot(true); }

    QList<PttUser> users;
    QList<PttRegistration> registrations;
    QList<PttServerNode> nodes;
    // Calls wait until release() while set.
    bool hold = false;
    QStringList calls;

    // The next call of `operation` fails with this error.
    void failNext(const QString& operation, PttApiError error) { failures_[operation].push_back(std::move(error)); }
    void release() { gate_.start(0); }
    // Runs the event loop until no call is waiting (held calls are released).
    void settle() {
        for (int i = 0; i < 200 && (waiting_ > 0 || i < 3); ++i) {
            if (waiting_ > 0 && hold) release();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    int waiting() const { return waiting_; }
    QStringList takeCalls() { return std::exchange(calls, {}); }

    QCoro::Task<QList<PttUser>> getUserList() override { return answer(QStringLiteral("getUserList"), users); }
    QCoro::Task<void> addUser(QString phone, QString password, std::optional<QString> name,
                              std::optional<QString> callsign, QStringList roles) override {
        return done(QStringLiteral("addUser phone=[%1] password=[%2] name=%3 callsign=%4 roles=%5")
                        .arg(phone, password, opt(name), opt(callsign), roles.join(',')));
    }
    QCoro::Task<void> updateUser(PttUser user, PttUserUpdate c) override {
        return done(QStringLiteral("updateUser id=%1 phone=%2 password=%3 name=%4 callsign=%5 roles=%6 dmrid=%7 mdcid=%8")
                        .arg(user.id)
                        .arg(opt(c.phone), opt(c.password), opt(c.name), opt(c.callsign),
                             c.roles ? c.roles->join(',') : QStringLiteral("-"), opt(c.dmrid), opt(c.mdcid)));
    }
    QCoro::Task<void> setUserEnabled(PttUser user, bool enabled) override {
        return done(QStringLiteral("setUserEnabled id=%1 %2").arg(user.id).arg(enabled ? "on" : "off"));
    }
    QCoro::Task<void> deleteUser(int64_t id) override { return done(QStringLiteral("deleteUser id=%1").arg(id)); }

    QCoro::Task<QList<PttRegistration>> getRegistrationList() override {
        return answer(QStringLiteral("getRegistrationList"), registrations);
    }
    QCoro::Task<void> reviewRegistration(int64_t id, int64_t status, std::optional<QString> note) override {
        return done(QStringLiteral("reviewRegistration id=%1 status=%2 note=%3").arg(id).arg(status).arg(opt(note)));
    }
    QCoro::Task<void> deleteRegistration(int64_t id) override {
        return done(QStringLiteral("deleteRegistration id=%1").arg(id));
    }

    QCoro::Task<QList<PttServerNode>> getServerNodes() override { return answer(QStringLiteral("getServerNodes"), nodes); }
    QCoro::Task<void> createServerNode(QString name, int64_t serverType, std::optional<QString> ipAddr,
                                       std::optional<QString> dnsName, QString udpPort,
                                       std::optional<QString> note) override {
        return done(QStringLiteral("createServerNode name=[%1] type=%2 ip=%3 dns=%4 port=[%5] note=%6")
                        .arg(name)
                        .arg(serverType)
                        .arg(opt(ipAddr), opt(dnsName), udpPort, opt(note)));
    }
    QCoro::Task<void> updateServerNode(PttServerNode node, PttServerNodeUpdate c) override {
        return done(QStringLiteral("updateServerNode id=%1 name=%2 type=%3 ip=%4 dns=%5 port=%6 status=%7 note=%8")
                        .arg(node.id)
                        .arg(opt(c.name), c.serverType ? QString::number(*c.serverType) : QStringLiteral("-"),
                             opt(c.ipAddr), opt(c.dnsName), opt(c.udpPort),
                             c.status ? QString::number(*c.status) : QStringLiteral("-"), opt(c.note)));
    }
    QCoro::Task<void> toggleServerNode(PttServerNode node) override {
        return done(QStringLiteral("toggleServerNode id=%1 status=%2").arg(node.id).arg(node.status));
    }
    QCoro::Task<void> deleteServerNode(int64_t id) override {
        return done(QStringLiteral("deleteServerNode id=%1").arg(id));
    }

private:
    static QString opt(const std::optional<QString>& v) { return v ? QStringLiteral("[%1]").arg(*v) : QStringLiteral("-"); }

    std::optional<PttApiError> takeFailure(const QString& line) {
        const QString operation = line.section(QLatin1Char(' '), 0, 0);
        auto it = failures_.find(operation);
        if (it == failures_.end() || it->empty()) return std::nullopt;
        PttApiError error = it->front();
        it->pop_front();
        return error;
    }

    QCoro::Task<void> wait() {
        ++waiting_;
        if (hold) {
            co_await qCoro(&gate_, &QTimer::timeout);
        } else {
            QTimer soon;
            soon.setSingleShot(true);
            soon.start(0);
            co_await qCoro(&soon, &QTimer::timeout);
        }
        --waiting_;
    }

    template <typename T>
    QCoro::Task<T> answer(QString line, T value) {
        calls.append(line);
        std::optional<PttApiError> failure = takeFailure(line);
        co_await wait();
        if (failure) throw *failure;
        co_return value;
    }

    QCoro::Task<void> done(QString line) {
        calls.append(line);
        std::optional<PttApiError> failure = takeFailure(line);
        co_await wait();
        if (failure) throw *failure;
    }

    QTimer gate_;
    int waiting_ = 0;
    QMap<QString, std::deque<PttApiError>> failures_;
};

}  // namespace ptt::test
