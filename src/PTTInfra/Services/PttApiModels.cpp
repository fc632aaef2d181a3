/*
 * Turns JSON into session and server records, and servers back into JSON for storage. Platform
 * replies are read leniently where a default makes sense, while the stored form demands every key
 * with its type, which toStoredJson always writes. The list functions wrap the single-row ones, so
 * a change to the stored keys has to be made in both toStoredJson and fromStoredJson. The
 * remaining methods derive the id, address, port and display text from the fields on each call.
 */
#include "PTTInfra/Services/PttApiModels.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Services/PttApiJson.h"

namespace ptt {

// A member of the wrong type reads like a missing one: an "id" of "7" gives 0. The caller
// therefore cannot tell a real 0 from an unreadable value.
UserInfo UserInfo::fromJson(const QJsonObject& data) {
    UserInfo info;
    info.id = apijson::integer(data.value(QLatin1String("id"))).value_or(0);
    info.callsign = apijson::text(data.value(QLatin1String("callsign"))).value_or(QString());
    info.ssid = apijson::integer(data.value(QLatin1String("ssid"))).value_or(kDefaultSsid);
    // One element that is not a string voids the whole list, so ["admin", 1] leaves isAdmin false.
    if (const auto roles = apijson::textList(data.value(QLatin1String("roles")))) {
        info.isAdmin = roles->contains(QStringLiteral("admin"), Qt::CaseSensitive);
    }
    info.groupId = apijson::integer(data.value(QLatin1String("group_id"))).value_or(0);
    info.dmrid = apijson::text(data.value(QLatin1String("dmrid")));
    info.mdcid = apijson::text(data.value(QLatin1String("mdcid")));
    return info;
}

PlatformServer PlatformServer::custom(QString name, QString host, QString port) {
    return PlatformServer{std::move(name), std::move(host), std::move(port), 0, 0, true};
}

// Only the three texts decide whether the row is valid; unreadable counts become 0.
std::optional<PlatformServer> PlatformServer::fromJson(const QJsonObject& row) {
    auto name = apijson::text(row.value(QLatin1String("name")));
    auto host = apijson::text(row.value(QLatin1String("host")));
    auto port = apijson::text(row.value(QLatin1String("port")));
    if (!name || !host || !port) return std::nullopt;
    return PlatformServer{std::move(*name),
                          std::move(*host),
                          std::move(*port),
                          apijson::integer(row.value(QLatin1String("online"))).value_or(0),
                          apijson::integer(row.value(QLatin1String("total"))).value_or(0),
                          false};
}

// The name and counts are left out, so two entries with the same host and port share an id
// although operator== may tell them apart.
QString PlatformServer::id() const {
    return host + QLatin1Char(':') + port;
}

QString PlatformServer::url() const {
    return QStringLiteral("https://") + host;
}

uint16_t PlatformServer::udpPort() const {
    qsizetype i = 0;
    bool negative = false;
    if (!port.isEmpty() && (port[0] == QLatin1Char('+') || port[0] == QLatin1Char('-'))) {
        negative = port[0] == QLatin1Char('-');
        i = 1;
    }
    // Reached with an empty text or a sign alone: there are no digits to read.
    if (i == port.size()) return kDefaultUdpPort;
    uint32_t value = 0;
    for (; i < port.size(); ++i) {
        const char16_t c = port[i].unicode();
        if (c < u'0' || c > u'9') return kDefaultUdpPort;
        value = value * 10 + static_cast<uint32_t>(c - u'0');
        // Checking after each digit keeps the value at 65535 or less before the next
        // multiplication, so it cannot overflow however long the text is. "65536" gives the
        // default, "00080" gives 80.
        if (value > 65535) return kDefaultUdpPort;
    }
    // "-0" passes and gives 0, while "-5" gives the default.
    if (negative && value != 0) return kDefaultUdpPort;
    return static_cast<uint16_t>(value);
}

QString PlatformServer::onlineInfo() const {
    if (isCustom) return QStringLiteral("自定义");
    return QStringLiteral("%1/%2 在线").arg(online).arg(total);
}

QJsonObject PlatformServer::toStoredJson() const {
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("online"), static_cast<qint64>(online)},
        {QStringLiteral("total"), static_cast<qint64>(total)},
        {QStringLiteral("isCustom"), isCustom},
    };
}

std::optional<PlatformServer> PlatformServer::fromStoredJson(const QJsonObject& object) {
    auto name = apijson::text(object.value(QLatin1String("name")));
    auto host = apijson::text(object.value(QLatin1String("host")));
    auto port = apijson::text(object.value(QLatin1String("port")));
    const auto online = apijson::integer(object.value(QLatin1String("online")));
    const auto total = apijson::integer(object.value(QLatin1String("total")));
    const QJsonValue custom = object.value(QLatin1String("isCustom"));
    // Unlike fromJson, missing or unreadable counts reject the row here instead of becoming 0. The
    // check must stay ahead of the dereferences below.
    if (!name || !host || !port || !online || !total || !custom.isBool()) return std::nullopt;
    return PlatformServer{std::move(*name), std::move(*host), std::move(*port), *online, *total, custom.toBool()};
}

std::optional<QList<PlatformServer>> PlatformServer::decodeStoredList(const QByteArray& document) {
    QJsonParseError error{};
    const QJsonDocument parsed = peerJsonFromUtf8(document, &error);
    // The array "[]" passes and gives an empty list, which callers can tell from the nothing of an
    // unreadable document.
    if (error.error != QJsonParseError::NoError || !parsed.isArray()) return std::nullopt;
    QList<PlatformServer> servers;
    for (const QJsonValue& element : parsed.array()) {
        if (!element.isObject()) return std::nullopt;
        auto server = fromStoredJson(element.toObject());
        if (!server) return std::nullopt;
        servers.append(std::move(*server));
    }
    return servers;
}

QByteArray PlatformServer::encodeStoredList(const QList<PlatformServer>& servers) {
    QJsonArray array;
    for (const PlatformServer& server : servers) array.append(server.toStoredJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

size_t qHash(const PlatformServer& server, size_t seed) noexcept {
    // Hashes the same six fields operator== compares; a hashed field that equality ignored would
    // break lookups. The counts take part, so a server whose online number changed is a different
    // key.
    return qHashMulti(seed, server.name, server.host, server.port, static_cast<qint64>(server.online),
                      static_cast<qint64>(server.total), server.isCustom);
}

}  // namespace ptt
