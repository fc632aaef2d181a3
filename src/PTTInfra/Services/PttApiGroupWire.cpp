/*
 * Translates between the client's values and the platform's JSON: one half builds request bodies,
 * the other reads reply envelopes. The update bodies start from the known record and lay the set
 * changes over it, so the caller should pass a current record. Most readers first check the
 * envelope and throw when it reports failure, while readDevice and readAccepted report that
 * through their return value. Rows that can't be read as a group or device are left out instead of
 * failing the whole list.
 */
#include "PTTInfra/Services/PttApiGroupWire.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

#include "PTTInfra/Services/PttApiJson.h"

namespace ptt::apiwire {

namespace {

// The cast picks one QJsonValue constructor. Where int64_t is long and qint64 is long long, the
// plain value would be ambiguous.
QJsonValue number(int64_t value) {
    return QJsonValue(static_cast<qint64>(value));
}

QJsonValue data(const QJsonObject& reply) {
    return reply.value(QLatin1String("data"));
}

// Has to run before "data" is read, since a refused reply need not carry any. The fallback text
// must be UTF-8.
void requireSuccess(const QJsonObject& reply, const char* fallback) {
    if (!apijson::isSuccess(reply)) throw apijson::envelopeFailure(reply, QString::fromUtf8(fallback));
}

}  // namespace

// --- Request bodies ------------------------------------------------------------

QJsonObject groupCreateBody(const QString& name, int64_t type, const std::optional<QString>& note) {
    QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("type"), number(type)}};
    // An empty note is treated like none, and the key is left out.
    if (note && !note->isEmpty()) body.insert(QStringLiteral("note"), *note);
    return body;
}

// Each changeable field takes the change if set, else the group's value, else an empty one. A
// change to an empty string still counts as set, so it can clear a password or note.
QJsonObject groupUpdateBody(const PttGroup& group, const GroupChanges& changes) {
    const QStringList allowed = changes.allowCallsignSsid.value_or(group.allowCallsignSsid.value_or(QStringList()));
    QJsonObject body{
        {QStringLiteral("id"), number(group.id)},
        {QStringLiteral("name"), changes.name.value_or(group.name)},
        {QStringLiteral("type"), number(changes.type.value_or(group.type))},
        {QStringLiteral("status"), number(changes.status.value_or(group.status))},
        {QStringLiteral("password"), changes.password.value_or(group.password.value_or(QString()))},
        {QStringLiteral("note"), changes.note.value_or(group.description.value_or(QString()))},
        {QStringLiteral("allow_callsign_ssid"), QJsonArray::fromStringList(allowed)},
    };
    // An unknown owner leaves the key out instead of sending null or 0.
    if (group.owerId) body.insert(QStringLiteral("ower_id"), number(*group.owerId));
    if (group.owerCallsign) body.insert(QStringLiteral("callsign"), *group.owerCallsign);
    return body;
}

// Reads an optional sign and ASCII digits only. Blanks, an empty text, a lone sign or a value
// outside int64_t give nothing.
std::optional<int64_t> decimalInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, whose range is one larger.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, because signed overflow is undefined. The division rounds
        // towards zero: with value -922337203685477580, digit 8 just reaches the minimum and is
        // accepted, while digit 9 has the limit -922337203685477579 and is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused before the negation.
    if (value == kMin) return std::nullopt;
    return -value;
}

// Puts each name at the position given by its key and leaves gaps empty: 0 to "A" and 2 to "C"
// gives ["A", "", "C"]. Keys that are no number or out of range are skipped.
QStringList channelNameArray(const QMap<QString, QString>& names) {
    // Starting at -1 makes the size 0 when no key is usable.
    int64_t largest = -1;
    for (auto it = names.begin(); it != names.end(); ++it) {
        const auto index = decimalInteger(it.key());
        // The upper bound keeps a single huge key from blowing up the array; the second pass must
        // apply the same test to stay within it.
        if (index && *index >= 0 && *index <= kMaxChannelIndex) largest = std::max(largest, *index);
    }
    QStringList array;
    array.resize(static_cast<qsizetype>(largest + 1));
    for (auto it = names.begin(); it != names.end(); ++it) {
        const auto index = decimalInteger(it.key());
        // Keys such as "01" and "1" meet at one position. The map runs in text order, so "1" comes
        // later and wins.
        if (index && *index >= 0 && *index <= kMaxChannelIndex) array[static_cast<qsizetype>(*index)] = it.value();
    }
    return array;
}

QJsonObject deviceUpdateBody(const PttDevice& device, const DeviceChanges& changes) {
    // Kept as text in the device but sent as a number: "4600123" goes out as 4600123, and an empty
    // or non-decimal text as 0.
    const QString dmrid = changes.dmrid.value_or(device.dmrid);
    QJsonObject body{
        {QStringLiteral("id"), number(device.id)},
        {QStringLiteral("callsign"), device.callsign},
        {QStringLiteral("ssid"), number(device.ssid)},
        {QStringLiteral("name"), changes.name.value_or(device.name.value_or(QString()))},
        {QStringLiteral("group_id"), number(changes.groupId.value_or(device.groupId))},
        {QStringLiteral("status"), number(changes.status.value_or(device.status))},
        {QStringLiteral("dev_model"), number(changes.devModel.value_or(device.devModel))},
        {QStringLiteral("dev_type"), number(device.devType)},
        {QStringLiteral("rf_type"), number(changes.rfType.value_or(device.rfType))},
        {QStringLiteral("dmrid"), number(decimalInteger(dmrid).value_or(0))},
        {QStringLiteral("qth"), device.qth.value_or(QString())},
        {QStringLiteral("priority"), number(changes.priority.value_or(device.priority))},
    };
    // Channel names can't be changed through DeviceChanges; known ones are sent back as a list,
    // and unknown ones leave the key out.
    if (device.chanName) {
        body.insert(QStringLiteral("chan_name"), QJsonArray::fromStringList(channelNameArray(*device.chanName)));
    }
    return body;
}

QJsonObject deviceDeleteBody(const PttDevice& device) {
    return QJsonObject{
        {QStringLiteral("id"), number(device.id)},         {QStringLiteral("callsign"), device.callsign},
        {QStringLiteral("ssid"), number(device.ssid)},     {QStringLiteral("name"), device.name.value_or(QString())},
        {QStringLiteral("status"), number(device.status)},
    };
}

// Sets or clears the receive bit and carries the transmit bit over: 2 becomes 3 when muting, and 3
// becomes 2 when unmuting.
int64_t muteReceiveStatus(int64_t currentStatus, bool mute) {
    return (currentStatus & PttDevice::kMuteTransmitBit) | (mute ? PttDevice::kMuteReceiveBit : 0);
}

// The same with the bits exchanged: 1 becomes 3 when muting, and 3 becomes 1 when unmuting.
int64_t muteTransmitStatus(int64_t currentStatus, bool mute) {
    return (currentStatus & PttDevice::kMuteReceiveBit) | (mute ? PttDevice::kMuteTransmitBit : 0);
}

// --- Reply readers ---------------------------------------------------------------

QList<PttGroup> readGroupList(const QJsonObject& reply) {
    requireSuccess(reply, kGroupListFailed);
    QList<PttGroup> groups;
    for (const QJsonObject& row :
         apijson::rows(data(reply), {apijson::RowPlace::dataArray, apijson::RowPlace::itemsObject})) {
        if (auto group = PttGroup::fromJson(row)) groups.append(std::move(*group));
    }
    return groups;
}

int64_t readCreatedGroupId(const QJsonObject& reply) {
    requireSuccess(reply, kGroupCreateFailed);
    if (const auto object = apijson::object(data(reply))) {
        // A result of 0 means the group was accepted but the reply named no usable id, so it isn't
        // a failure.
        return apijson::integer(object->value(QLatin1String("id"))).value_or(0);
    }
    return 0;
}

void readConfirmation(const QJsonObject& reply, const char* fallback) {
    requireSuccess(reply, fallback);
}

GroupDetail readGroupDetail(const QJsonObject& reply, int64_t groupId) {
    requireSuccess(reply, kGroupDetailFailed);
    GroupDetail detail;
    // The id is the one the caller asked for; it isn't checked against the reply.
    detail.groupId = groupId;
    for (const QJsonObject& row :
         apijson::rows(data(reply), {apijson::RowPlace::itemsObject, apijson::RowPlace::itemsArray})) {
        if (auto device = PttDevice::fromJson(row)) detail.devices.append(std::move(*device));
    }
    // The stable form keeps the platform's order within each half: offline A, online B, offline C,
    // online D becomes B, D, A, C.
    std::stable_partition(detail.devices.begin(), detail.devices.end(),
                          [](const PttDevice& device) { return device.isOnline; });
    return detail;
}

QList<PttDevice> readMyDevices(const QJsonObject& reply) {
    requireSuccess(reply, kMyDevicesFailed);
    QList<PttDevice> devices;
    for (const QJsonObject& row :
         apijson::rows(data(reply), {apijson::RowPlace::dataArray, apijson::RowPlace::itemsObject})) {
        if (auto device = PttDevice::fromJson(row)) devices.append(std::move(*device));
    }
    return devices;
}

std::optional<PttDevice> readDevice(const QJsonObject& reply) {
    // A refused query means no device here, in contrast to the list readers, which throw.
    if (!apijson::isSuccess(reply)) return std::nullopt;
    const auto object = apijson::object(data(reply));
    if (!object) return std::nullopt;
    if (!object->isEmpty()) {
        // The device may sit under "items" or directly in "data". Once "items" is an object it
        // decides alone, with no second try on the outer one.
        if (const auto items = apijson::object(object->value(QLatin1String("items")))) {
            return PttDevice::fromJson(*items);
        }
    }
    // An empty object ends here too and gives nothing, since it has no "id".
    return PttDevice::fromJson(*object);
}

// A refusal is an ordinary false, and the server's message is not passed on.
bool readAccepted(const QJsonObject& reply) {
    return apijson::isSuccess(reply);
}

QString readATResponse(const QJsonObject& reply) {
    requireSuccess(reply, kATCommandFailed);
    if (const auto object = apijson::object(data(reply))) {
        // Falls through to the envelope's message when "data" is no object or its "response" is no
        // text.
        if (auto response = apijson::text(object->value(QLatin1String("response")))) return std::move(*response);
    }
    if (auto message = apijson::text(reply.value(QLatin1String("message")))) return std::move(*message);
    return QStringLiteral("OK");
}

}  // namespace ptt::apiwire
