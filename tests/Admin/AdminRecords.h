#pragma once

// Small record builders for the administration tests.

#include <QString>

#include <optional>

#include "PTTInfra/Services/PttApiAdminModels.h"

namespace ptt::test {

inline PttUser adminTestUser(int64_t id, QString phone, QString name = {}, QString callsign = {},
                             QStringList roles = {QStringLiteral("ham")}, int64_t status = 1,
                             std::optional<QString> createTime = std::nullopt) {
    PttUser u;
    u.id = id;
    u.phone = std::move(phone);
    u.name = std::move(name);
    u.callsign = std::move(callsign);
    u.roles = std::move(roles);
    u.status = status;
    u.createTime = std::move(createTime);
    return u;
}

inline PttRegistration adminTestRegistration(int64_t id, QString callsign, int64_t status,
                                             std::optional<QString> note = std::nullopt,
                                             std::optional<QString> createTime = std::nullopt,
                                             std::optional<QString> imageUrl = std::nullopt) {
    PttRegistration r;
    r.id = id;
    r.callsign = std::move(callsign);
    r.phone = QStringLiteral("1390000%1").arg(id, 4, 10, QLatin1Char('0'));
    r.status = status;
    r.note = std::move(note);
    r.createTime = std::move(createTime);
    r.imageUrl = std::move(imageUrl);
    return r;
}

inline PttServerNode adminTestNode(int64_t id, QString name, int64_t status = 1,
                                   std::optional<QString> owner = std::nullopt,
                                   std::optional<QString> ipAddr = std::nullopt,
                                   std::optional<QString> dnsName = std::nullopt,
                                   QString udpPort = QStringLiteral("60050")) {
    PttServerNode n;
    n.id = id;
    n.name = std::move(name);
    n.status = status;
    n.owerCallsign = std::move(owner);
    n.ipAddr = std::move(ipAddr);
    n.dnsName = std::move(dnsName);
    n.udpPort = std::move(udpPort);
    return n;
}

}  // namespace ptt::test
