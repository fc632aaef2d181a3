/*
 * Builds user, registration and server-node records from the platform's JSON objects, and turns a
 * user back into an update body. Each fromJson first reads the fields a record cannot exist
 * without and gives up if one is unusable; the remaining keys go through the small helpers below,
 * which supply a default or leave an optional empty. The label, colour and address methods compute
 * their answer from the record's current fields on every call, so nothing cached can go stale
 * after an edit.
 */
#include "PTTInfra/Services/PttApiAdminModels.h"

#include <QJsonArray>

#include "PTTInfra/Services/PttApiJson.h"

namespace ptt {

namespace {

// QJsonObject::value gives an Undefined value for a missing key, so absence reaches the apijson
// readers as one more unusable value and needs no separate contains() check.
QJsonValue member(const QJsonObject& json, const char* key) {
    return json.value(QLatin1String(key));
}

std::optional<QString> optionalText(const QJsonObject& json, const char* key) {
    return apijson::text(member(json, key));
}

QString textOr(const QJsonObject& json, const char* key, const QString& fallback = {}) {
    return apijson::text(member(json, key)).value_or(fallback);
}

int64_t integerOr(const QJsonObject& json, const char* key, int64_t fallback) {
    return apijson::integer(member(json, key)).value_or(fallback);
}

// The test is on the optional, not on the text: a present but empty string is still inserted,
// while an absent one leaves the key out altogether.
void insertIfPresent(QJsonObject& object, const char* key, const std::optional<QString>& value) {
    if (value) object.insert(QLatin1String(key), *value);
}

}  // namespace

// --- PttUser -----------------------------------------------------------------

std::optional<PttUser> PttUser::fromJson(const QJsonObject& json) {
    const auto id = apijson::integer(member(json, "id"));
    if (!id) return std::nullopt;
    PttUser user;
    user.id = *id;
    user.name = textOr(json, "name");
    user.phone = textOr(json, "phone");
    user.callsign = textOr(json, "callsign");
    // Assigned only when the list could be read; otherwise the record keeps its initial single
    // role, "user".
    if (auto roles = apijson::textList(member(json, "roles"))) user.roles = std::move(*roles);
    user.createTime = optionalText(json, "create_time");
    user.updateTime = optionalText(json, "update_time");
    user.birthday = optionalText(json, "birthday");
    user.avatar = optionalText(json, "avatar");
    user.sex = integerOr(json, "sex", 0);
    // JSON keys are case-sensitive, so the capitals of "Address" and "Mail" matter here and must
    // stay the same in toUpdateDict.
    user.address = optionalText(json, "Address");
    user.mail = optionalText(json, "Mail");
    user.introduction = optionalText(json, "introduction");
    user.gird = optionalText(json, "gird");
    // A user without a usable status counts as enabled, and toUpdateDict then sends that 1 back.
    user.status = integerOr(json, "status", kEnabledStatus);
    user.nickname = optionalText(json, "nickname");
    user.groupId = integerOr(json, "group_id", 0);
    user.dmrid = optionalText(json, "dmrid");
    user.mdcid = optionalText(json, "mdcid");
    user.pid = optionalText(json, "pid");
    user.alarmMsg = apijson::flag(member(json, "alarm_msg")).value_or(false);
    return user;
}

bool PttUser::isAdmin() const {
    return roles.contains(QStringLiteral("admin"), Qt::CaseSensitive);
}

QString PttUser::displayName() const {
    if (!callsign.isEmpty()) return callsign;
    if (!name.isEmpty()) return name;
    // Last resort, returned unchecked: the result is empty when all three fields are.
    return phone;
}

QString PttUser::rolesText() const {
    // Tested before "ham", so an account with both roles is shown as administrator.
    if (isAdmin()) return QStringLiteral("管理员");
    if (roles.contains(QStringLiteral("ham"), Qt::CaseSensitive)) return QStringLiteral("HAM用户");
    return QStringLiteral("普通用户");
}

QString PttUser::statusText() const {
    return isEnabled() ? QStringLiteral("启用") : QStringLiteral("禁用");
}

// The braced list holds the fields that are written even when empty or zero; the optionals follow
// one by one. A field newly added to fromJson has to be added here too, or an edit would not send
// it back. The casts to qint64 pick one QJsonValue constructor on platforms where int64_t is a
// different type, such as long.
QJsonObject PttUser::toUpdateDict() const {
    QJsonObject body{
        {QStringLiteral("id"), static_cast<qint64>(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("phone"), phone},
        {QStringLiteral("callsign"), callsign},
        {QStringLiteral("roles"), QJsonArray::fromStringList(roles)},
        {QStringLiteral("sex"), static_cast<qint64>(sex)},
        {QStringLiteral("status"), static_cast<qint64>(status)},
        {QStringLiteral("group_id"), static_cast<qint64>(groupId)},
        {QStringLiteral("alarm_msg"), alarmMsg},
    };
    insertIfPresent(body, "birthday", birthday);
    insertIfPresent(body, "avatar", avatar);
    insertIfPresent(body, "Address", address);
    insertIfPresent(body, "Mail", mail);
    insertIfPresent(body, "introduction", introduction);
    insertIfPresent(body, "gird", gird);
    insertIfPresent(body, "nickname", nickname);
    insertIfPresent(body, "dmrid", dmrid);
    insertIfPresent(body, "mdcid", mdcid);
    insertIfPresent(body, "pid", pid);
    return body;
}

// --- PttRegistration ---------------------------------------------------------

std::optional<PttRegistration> PttRegistration::fromJson(const QJsonObject& json) {
    const auto id = apijson::integer(member(json, "id"));
    if (!id) return std::nullopt;
    PttRegistration registration;
    registration.id = *id;
    registration.name = textOr(json, "name");
    registration.phone = textOr(json, "phone");
    registration.callsign = textOr(json, "callsign");
    registration.status = integerOr(json, "status", kPending);
    registration.note = optionalText(json, "note");
    registration.createTime = optionalText(json, "create_time");
    registration.updateTime = optionalText(json, "update_time");
    registration.imageUrl = optionalText(json, "license_path");
    // Tried only when "license_path" gave no value at all.
    if (!registration.imageUrl) registration.imageUrl = optionalText(json, "op_cert_path");
    return registration;
}

QString PttRegistration::statusText() const {
    if (status == kPending) return QStringLiteral("待审核");
    if (status == kApproved) return QStringLiteral("已通过");
    return QStringLiteral("已拒绝");
}

// Tests the same values in the same order as statusText, so label and colour agree; a new status
// needs a branch in both.
QString PttRegistration::statusColor() const {
    if (status == kPending) return QStringLiteral("orange");
    if (status == kApproved) return QStringLiteral("green");
    return QStringLiteral("red");
}

std::optional<QUrl> PttRegistration::imageHttpUrl() const {
    if (!imageUrl) return std::nullopt;
    // StrictMode makes a malformed address invalid instead of letting QUrl repair it.
    const QUrl url(*imageUrl, QUrl::StrictMode);
    // An address without a scheme, such as "/photos/a.jpg", parses as valid but is relative, and
    // is turned down here.
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

// --- PttServerNode -----------------------------------------------------------

std::optional<PttServerNode> PttServerNode::fromJson(const QJsonObject& json) {
    const auto id = apijson::integer(member(json, "id"));
    auto name = apijson::text(member(json, "name"));
    // Unlike the other two records, a node also needs its name, so there is no empty-name fallback
    // here.
    if (!id || !name) return std::nullopt;
    PttServerNode node;
    node.id = *id;
    node.name = std::move(*name);
    node.serverType = integerOr(json, "server_type", 1);
    node.ipAddr = optionalText(json, "ip_addr");
    node.dnsName = optionalText(json, "dns_name");
    const QJsonValue port = member(json, "udp_port");
    // A string port is taken without a range or digit check; the number 60051 becomes "60051". If
    // neither reader yields a value, the record's initial "60050" stays.
    if (auto text = apijson::text(port)) {
        node.udpPort = std::move(*text);
    } else if (const auto number = apijson::integer(port)) {
        node.udpPort = QString::number(*number);
    }
    node.cpuType = integerOr(json, "cpu_type", 0);
    node.memSize = integerOr(json, "mem_size", 0);
    node.inputRate = integerOr(json, "input_rate", 0);
    node.outputRate = integerOr(json, "output_rate", 0);
    node.netcard = optionalText(json, "netcard");
    node.ipType = integerOr(json, "ip_type", 0);
    node.joinKey = optionalText(json, "join_key");
    // Kept optional rather than defaulted, so a missing owner remains distinct from an owner id of
    // 0.
    node.owerId = apijson::integer(member(json, "ower_id"));
    node.owerCallsign = optionalText(json, "ower_callsign");
    // Read independently of "is_online": isEnabled and statusText look at status alone, so a node
    // can be shown as running while isOnline is false.
    node.status = integerOr(json, "status", kRunning);
    node.isOnline = apijson::flag(member(json, "is_online")).value_or(false);
    node.createTime = optionalText(json, "create_time");
    node.updateTime = optionalText(json, "update_time");
    node.note = optionalText(json, "note");
    return node;
}

QString PttServerNode::serverTypeName() const {
    switch (serverType) {
        case 1:
            return QStringLiteral("专用服务器");
        case 2:
            return QStringLiteral("普通PC");
        case 3:
            return QStringLiteral("小主机");
        case 4:
            return QStringLiteral("树莓派等开发板");
        // Takes every other number, for example 0 or 5; a missing type never gets here, because
        // fromJson defaults it to 1.
        default:
            return QStringLiteral("其他");
    }
}

QString PttServerNode::statusText() const {
    // Any status except kRunning reads as stopped, not just kStopped.
    return isEnabled() ? QStringLiteral("运行中") : QStringLiteral("已停止");
}

QString PttServerNode::addressDisplay() const {
    // Both tests are needed, since the optional may hold an empty string, which must fall through
    // to the IP address.
    if (dnsName && !dnsName->isEmpty()) return *dnsName;
    if (ipAddr && !ipAddr->isEmpty()) return *ipAddr;
    return QStringLiteral("未配置");
}

}  // namespace ptt
