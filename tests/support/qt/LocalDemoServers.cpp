#include "support/qt/LocalDemoServers.h"

#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QUuid>

namespace ptt::test {

namespace {

KZV21TestPeer::Options voiceOptions(uint16_t port, bool keepRecords) {
    KZV21TestPeer::Options options;
    options.port = port;
    options.keepRecords = keepRecords;
    return options;
}

struct DemoGroup {
    int id;
    const char* name;
    int type;
};
const DemoGroup kGroups[] = {{1, "演示群组一", 0}, {2, "演示群组二", 4}};

QString callsignOf(const QString& username) { return username.toUpper(); }

}  // namespace

LocalDemoServers::LocalDemoServers(uint16_t voicePort, bool keepRecords)
    : voice_(voiceOptions(voicePort, keepRecords)) {
    // A fresh password per start: nothing built in that opens the servers.
    static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    for (int i = 0; i < 10; ++i) {
        password_ += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))]);
    }

    platform_.setResponder("/user/login", [this](const RecordedRequest& r) { return login(r); });
    platform_.setResponder("/user/info", [this](const RecordedRequest& r) { return userInfo(r); });
    platform_.setResponder("/platform/list", [this](const RecordedRequest&) { return serverList(); });
    platform_.setResponder("/group/list/mini", [this](const RecordedRequest&) { return groupList(); });
    int id = 1;
    for (const QString& user : usernames()) {
        devices_.put(QJsonObject{{"id", id++}, {"callsign", callsignOf(user)}, {"ssid", 1}, {"group_id", 1},
                                 {"name", callsignOf(user)}, {"status", 0},
                                 {"is_online", false}});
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
    // A station counts as online from its login on.
    if (auto device = devices_.get(callsignOf(user), 1)) {
        device->insert("is_online", true);
        devices_.put(*device);
    }
    return PeerReply::success(QJsonObject{{"token", token}});
}

int64_t LocalDemoServers::onlineDevices(std::optional<int64_t> groupId) const {
    int64_t count = 0;
    for (const QJsonObject& d : devices_.all()) {
        if (groupId && d.value("group_id").toInteger(-1) != *groupId) continue;
        if (d.value("is_online").toBool()) ++count;
    }
    return count;
}

PeerReply LocalDemoServers::groupList() const {
    QJsonArray list;
    for (const DemoGroup& g : kGroups) {
        int64_t total = 0;
        for (const QJsonObject& d : devices_.all()) {
            if (d.value("group_id").toInteger(-1) == g.id) ++total;
        }
        const QString name = QString::fromUtf8(g.name);
        list.append(QJsonObject{{"id", g.id}, {"name", name}, {"type", g.type}, {"note", name},
                                {"is_default", g.id == 1}, {"online_dev_number", static_cast<qint64>(onlineDevices(g.id))},
                                {"total_dev_number", static_cast<qint64>(total)}});
    }
    return PeerReply::success(list);
}

PeerReply LocalDemoServers::serverList() const {
    return PeerReply::success(QJsonObject{
        {"items", QJsonArray{QJsonObject{{"name", "本地演示服务器"},
                                         {"host", "127.0.0.1"},
                                         {"port", QString::number(voice_.port())},
                                         {"online", static_cast<qint64>(onlineDevices(std::nullopt))},
                                         {"total", static_cast<qint64>(devices_.all().size())}}}}});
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
