#include "support/qt/LocalDemoServers.h"

#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QUuid>

namespace ptt::test {

namespace {

KZV21TestPeer::Options voiceOptions(uint16_t port) {
    KZV21TestPeer::Options options;
    options.port = port;
    options.keepRecords = true;
    return options;
}

QJsonObject group(int id, const QString& name, int type, int total) {
    return {{"id", id}, {"name", name}, {"type", type}, {"member_count", total}, {"online_count", 0},
            {"note", name}, {"is_default", id == 1}};
}

QString callsignOf(const QString& username) { return username.toUpper(); }

}  // namespace

LocalDemoServers::LocalDemoServers(uint16_t voicePort) : voice_(voiceOptions(voicePort)) {
    // A fresh password per start: nothing built in that opens the servers.
    static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    for (int i = 0; i < 10; ++i) {
        password_ += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))]);
    }

    platform_.setResponder("/user/login", [this](const RecordedRequest& r) { return login(r); });
    platform_.setResponder("/user/info", [this](const RecordedRequest& r) { return userInfo(r); });
    platform_.setReply("/platform/list",
                       PeerReply::success(QJsonObject{
                           {"items", QJsonArray{QJsonObject{{"name", "本地演示服务器"},
                                                            {"host", "127.0.0.1"},
                                                            {"port", QString::number(voice_.port())},
                                                            {"online", 0},
                                                            {"total", 2}}}}}));
    platform_.setReply("/group/list/mini",
                       PeerReply::success(QJsonArray{group(1, "演示群组一", 0, 2), group(2, "演示群组二", 4, 2)}));
    int id = 1;
    for (const QString& user : usernames()) {
        devices_.put(QJsonObject{{"id", id++}, {"callsign", callsignOf(user)}, {"ssid", 1}, {"group_id", 1},
                                 {"name", callsignOf(user)}, {"status", 0}});
    }
}

PeerReply LocalDemoServers::login(const RecordedRequest& request) {
    const QJsonObject body = request.json().toObject();
    const QString user = body.value("username").toString();
    if (!usernames().contains(user) || body.value("password").toString() != password_) {
        return PeerReply::envelope(40001, QJsonValue::Undefined, QStringLiteral("用户名或密码错误"));
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    tokens_.insert(token, user);
    return PeerReply::success(QJsonObject{{"token", token}});
}

PeerReply LocalDemoServers::userInfo(const RecordedRequest& request) const {
    const QString token = QString::fromUtf8(request.header("x-token").value_or(QByteArray()));
    const QString user = tokens_.value(token).toString();
    if (user.isEmpty()) return PeerReply::envelope(40101, QJsonValue::Undefined, QStringLiteral("登录已过期"));
    return PeerReply::success(QJsonObject{{"id", usernames().indexOf(user) + 1},
                                          {"callsign", callsignOf(user)},
                                          {"ssid", 1},
                                          {"roles", QJsonArray{"user"}},
                                          {"group_id", 1}});
}

QString LocalDemoServers::describe() const {
    return QStringLiteral("Local platform: %1\nLocal voice server: 127.0.0.1:%2 (UDP)\n"
                          "Log in as demo1 or demo2 with the password %3\n")
        .arg(platformOrigin())
        .arg(voice_.port())
        .arg(password_);
}

bool LocalDemoServers::writeReadyFile(const QString& path) const {
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    // Created owner-only; a file that was there already is made so before
    // the password goes into it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) return false;
    if (!file.setPermissions(ownerOnly)) return false;
    const QByteArray text = (platformOrigin() + QLatin1Char('\n') + QString::number(voicePort()) + QLatin1Char('\n') +
                             password_ + QLatin1Char('\n'))
                                .toUtf8();
    return file.write(text) == text.size() && file.flush();
}

}  // namespace ptt::test
