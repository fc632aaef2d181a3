#pragma once

// Plain values of the platform client: the session records and the servers
// of the public server list.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace ptt {

// The result of a login.
struct LoginResult {
    QString token;

    friend bool operator==(const LoginResult&, const LoginResult&) = default;
};

// The user's own record as the platform gives it.
struct UserInfo {
    int64_t id = 0;
    QString callsign;
    int64_t ssid = kDefaultSsid;
    bool isAdmin = false;
    int64_t groupId = 0;
    std::optional<QString> dmrid;
    std::optional<QString> mdcid;

    static constexpr int64_t kDefaultSsid = 106;

    // Member by member from the reply's "data" object; no member is required.
    static UserInfo fromJson(const QJsonObject& data);

    friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// One server the user can log in to: a row of the public server list or a
// server the user added by hand.
struct PlatformServer {
    QString name;
    QString host;  // host name or address, no scheme or port
    QString port;  // the voice (UDP) port as decimal text, as received or typed
    int64_t online = 0;
    int64_t total = 0;
    bool isCustom = false;

    static constexpr uint16_t kDefaultUdpPort = 60050;

    // A server added by the user; the texts are taken as given.
    static PlatformServer custom(QString name, QString host, QString port);
    // One row of the platform's list; nothing without string "name", "host"
    // and "port" (a numeric port makes the row invalid).
    static std::optional<PlatformServer> fromJson(const QJsonObject& row);

    // host ":" port; tells servers apart in lists.
    QString id() const;
    // The platform address used when the server is chosen: "https://" + host.
    QString url() const;
    // The port text as a decimal 0...65535 (one optional "+", "-0" reads 0),
    // else 60050. Nothing is trimmed.
    uint16_t udpPort() const;
    // "自定义" for a custom server, else online "/" total " 在线".
    QString onlineInfo() const;

    // The stored form ("custom_servers.json" rows): all six keys, always.
    QJsonObject toStoredJson() const;
    // Needs all six keys with their types; nothing otherwise.
    static std::optional<PlatformServer> fromStoredJson(const QJsonObject& object);
    // A stored document: a JSON array of stored rows. One bad row, or a
    // document that is not such an array, fails the whole reading.
    static std::optional<QList<PlatformServer>> decodeStoredList(const QByteArray& document);
    static QByteArray encodeStoredList(const QList<PlatformServer>& servers);

    friend bool operator==(const PlatformServer&, const PlatformServer&) = default;
};

size_t qHash(const PlatformServer& server, size_t seed = 0) noexcept;

}  // namespace ptt

template <>
struct std::hash<ptt::PlatformServer> {
    size_t operator()(const ptt::PlatformServer& server) const noexcept { return ptt::qHash(server); }
};
