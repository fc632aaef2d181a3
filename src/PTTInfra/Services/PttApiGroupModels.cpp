/*
 * Turns the platform's JSON objects into group and device values and supplies the display texts
 * and icon names for their numeric codes. Both fromJson readers refuse an object only when its
 * identifying members are missing; other members fall back to a default or stay empty. Small
 * helpers handle members that arrive in several shapes, such as counts, channel names and time
 * stamps. The device model table feeds both the name lookup and the list of known models, while
 * the icon switches are kept separately and need their own entry for a new code.
 */
#include "PTTInfra/Services/PttApiGroupModels.h"

#include <QDate>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonArray>
#include <QTime>

#include <algorithm>
#include <array>
#include <utility>

#include "PTTInfra/Services/PttApiJson.h"

namespace ptt {

namespace {

// A missing key gives an undefined value instead of an error, so the readers need no separate
// check for presence.
QJsonValue member(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key));
}

// The prefix must bring the opening bracket, since only the closing one is added: "未知(" with 9
// gives "未知(9)".
QString unknownOf(const char* prefix, int64_t code) {
    return QString::fromUtf8(prefix) + QString::number(code) + QLatin1Char(')');
}

// The group's member counts: explicit numbers, else the device map, else the
// device list, else none.
std::pair<int64_t, int64_t> memberCounts(const QJsonObject& object) {
    // The explicit numbers count only as a pair. With just one of them present, both are ignored
    // and the device map is tried.
    const auto online = apijson::integer(member(object, "online_dev_number"));
    const auto total = apijson::integer(member(object, "total_dev_number"));
    if (online && total) return {*online, *total};

    if (const auto devmap = apijson::object(member(object, "devmap"))) {
        int64_t members = 0;
        int64_t onlineMembers = 0;
        bool allObjects = true;
        for (auto it = devmap->begin(); it != devmap->end(); ++it) {
            // One entry that is no object disqualifies the whole map, and the counts gathered so
            // far are dropped in favour of the device list.
            if (!it.value().isObject()) {
                allObjects = false;
                break;
            }
            ++members;
            // The flag is optional, so an entry without a usable "is_online" counts as a member
            // but not as online.
            if (apijson::flag(it.value().toObject().value(QLatin1String("is_online"))) == true) ++onlineMembers;
        }
        // An empty map passes as well and gives 0 and 0 without a look at the device list.
        if (allObjects) return {onlineMembers, members};
    }

    const QJsonValue devlist = member(object, "devlist");
    if (devlist.isArray()) {
        const QJsonArray array = devlist.toArray();
        const bool allIntegers = std::all_of(array.begin(), array.end(),
                                             [](const QJsonValue& v) { return apijson::integer(v).has_value(); });
        // A list of bare integers says nothing about who is online, so only the total is known:
        // [4, 8, 15] gives 0 online of 3.
        if (allIntegers) return {0, static_cast<int64_t>(array.size())};
    }
    return {0, 0};
}

// Accepts a list, where the position is the channel number, or an object that already maps numbers
// to names. channelNameArray turns the map back into a list for updates.
std::optional<QMap<QString, QString>> channelNames(const QJsonValue& value) {
    QMap<QString, QString> names;
    if (const auto list = apijson::textList(value)) {
        for (qsizetype i = 0; i < list->size(); ++i) {
            // Empty names are skipped but the numbering isn't closed up: ["A", "", "C"] becomes 0
            // to "A" and 2 to "C".
            if (!list->at(i).isEmpty()) names.insert(QString::number(i), list->at(i));
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A single value that isn't a string rejects the whole object; no partial map is
            // returned.
            if (!it.value().isString()) return std::nullopt;
            names.insert(it.key(), it.value().toString());
        }
    } else {
        return std::nullopt;
    }
    // No names at all is the same as no channel data, which makes deviceUpdateBody leave out
    // "chan_name".
    if (names.isEmpty()) return std::nullopt;
    return names;
}

// The DMR identifier as text: a whole number becomes its decimal text, a
// string stays as it is, anything else is empty.
QString dmridText(const QJsonValue& value) {
    if (const auto n = apijson::integer(value)) return QString::number(*n);
    return apijson::text(value).value_or(QString());
}

// A platform model code with its display name in UTF-8.
struct DevModel {
    int64_t code;
    const char* name;
};

// The order here is the order knownDevModels returns. The size must be raised with each new entry:
// too small does not compile, and too large leaves an entry with code 0 and a null name.
constexpr std::array<DevModel, 30> kDevModels{{
    {0, "未知"},         {1, "KZV-2100"},      {2, "KZV-2200"},   {3, "KZV-2300"},     {4, "win-PC"},
    {5, "IOS"},          {6, "Android"},       {7, "树莓派"},     {8, "KZV-2600"},     {9, "QX-3188"},
    {10, "KZV-7100"},    {11, "KZV-FT891"},    {12, "KZV-TS480"}, {13, "KZV-IC2720"},  {14, "KZV-2730"},
    {15, "KZV-FT7900"},  {16, "KZV-V71/D710"}, {17, "KZV-3100"},  {18, "KZV-8100-HF"}, {19, "DR-635"},
    {20, "FTM-300D"},    {21, "FTM-400D"},     {22, "ESP32"},     {23, "MMDVM"},       {25, "4G便携"},
    {100, "微信小程序"}, {101, "安卓APP"},     {102, "苹果APP"},  {106, "救援APP"},    {200, "KZV-Server"},
}};

// "2024-05-06T07:08:09.123Z" or "...09.123456+08:00": date with hyphens,
// time with colons and a fraction, then "Z" or an offset with a colon.
std::optional<QDateTime> readInternetDateTime(const QString& text) {
    // Reads exactly count ASCII digits from a position and gives nothing if the text ends early or
    // another character is met. Callers ask for two or four digits, so the int can't overflow.
    auto digits = [&text](qsizetype from, qsizetype count) -> std::optional<int> {
        if (from + count > text.size()) return std::nullopt;
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    // Beyond the end of the text this is simply false, so callers may probe without checking the
    // length.
    auto at = [&text](qsizetype i, char16_t c) { return i < text.size() && text[i].unicode() == c; };

    // The layout is fixed: in "2024-05-06T07:08:09.123Z" the month starts at 5, the hour at 11 and
    // the fraction at 20. A one-digit month or day is therefore refused.
    const auto year = digits(0, 4);
    const auto month = digits(5, 2);
    const auto day = digits(8, 2);
    const auto hour = digits(11, 2);
    const auto minute = digits(14, 2);
    const auto second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The digit reads skipped over these positions, so the separators are checked here. The dot is
    // required, which makes a time without a fraction unreadable.
    if (!at(4, u'-') || !at(7, u'-') || !at(10, u'T') || !at(13, u':') || !at(16, u':') || !at(19, u'.'))
        return std::nullopt;

    // The fraction: one to nine digits, milliseconds kept.
    qsizetype i = 20;
    int millis = 0;
    int fractionDigits = 0;
    // isDigit also accepts digits of other scripts; the bound of 0x80 keeps to ASCII, for which
    // subtracting '0' is right.
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 0x80) {
        // Digits after the third are counted but cut off, not rounded: ".1239" gives 123.
        if (fractionDigits < 3) millis = millis * 10 + (text[i].unicode() - u'0');
        ++fractionDigits;
        ++i;
    }
    if (fractionDigits == 0 || fractionDigits > 9) return std::nullopt;
    // Short fractions are scaled up to milliseconds: ".5" goes from 5 through 50 to 500.
    for (int d = fractionDigits; d < 3; ++d) millis *= 10;

    int offsetSeconds = 0;
    if (at(i, u'Z')) {
        ++i;
    } else if (at(i, u'+') || at(i, u'-')) {
        const int sign = at(i, u'-') ? -1 : 1;
        const auto offsetHours = digits(i + 1, 2);
        const auto offsetMinutes = digits(i + 4, 2);
        // Two digits can reach 99, so the ranges are checked by hand. The sign, two digits, colon
        // and two digits make up the six characters skipped below.
        if (!offsetHours || !at(i + 3, u':') || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "+08:00" gives 28800 and "-03:30" gives
        // -12600.
        offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text unreadable.
    if (i != text.size()) return std::nullopt;

    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second, millis);
    // The digits alone allow values such as month 13, 30 February or second 60; Qt's validity
    // checks refuse them.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // The moment keeps the offset it was written with; formattedLastVoiceTime converts it to the
    // wanted zone.
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds);
}

}  // namespace

// --- PttGroup ----------------------------------------------------------------

PttGroup PttGroup::make(int64_t id, QString name, int64_t type, std::optional<QString> description) {
    // isDefault stays false here even for id 0, unlike in fromJson, and both counts stay 0.
    PttGroup group;
    group.id = id;
    group.name = std::move(name);
    group.type = type;
    group.description = std::move(description);
    return group;
}

std::optional<PttGroup> PttGroup::fromJson(const QJsonObject& object) {
    const auto id = apijson::integer(member(object, "id"));
    auto name = apijson::text(member(object, "name"));
    // Without these two the object is no group, and readGroupList drops the row.
    if (!id || !name) return std::nullopt;

    PttGroup group;
    group.id = *id;
    group.name = std::move(*name);
    group.type = apijson::integer(member(object, "type")).value_or(0);
    const auto [online, total] = memberCounts(object);
    group.onlineCount = online;
    group.memberCount = total;
    group.description = apijson::text(member(object, "note"));
    // "description" is consulted only when "note" gives no text. An update writes the value back
    // under "note".
    if (!group.description) group.description = apijson::text(member(object, "description"));
    // Without a usable flag, the group with id 0 is taken as the default one.
    group.isDefault = apijson::flag(member(object, "is_default")).value_or(group.id == 0);
    group.password = apijson::text(member(object, "password"));
    group.status = apijson::integer(member(object, "status")).value_or(0);
    group.allowCallsignSsid = apijson::textList(member(object, "allow_callsign_ssid"));
    // The key is spelled this way on the wire, and groupUpdateBody sends it back under the same
    // name.
    group.owerId = apijson::integer(member(object, "ower_id"));
    group.owerCallsign = apijson::text(member(object, "callsign"));
    return group;
}

// There is no entry for 9, so it is shown as "未知(9)". A new code also needs a case in typeIconOf,
// or it gets the question mark.
QString PttGroup::typeNameOf(int64_t type) {
    switch (type) {
        case 0:
            return QStringLiteral("公共房间");
        case 1:
            return QStringLiteral("中继互联");
        case 2:
            return QStringLiteral("设备互联");
        case 3:
            return QStringLiteral("守听");
        case 4:
            return QStringLiteral("数模互联");
        case 5:
            return QStringLiteral("俱乐部");
        case 6:
            return QStringLiteral("车友会");
        case 7:
            return QStringLiteral("会议组");
        case 8:
            return QStringLiteral("私人房间");
        case 10:
            return QStringLiteral("全双工");
        case 100:
            return QStringLiteral("其他");
        default:
            return unknownOf("未知(", type);
    }
}

QString PttGroup::typeIconOf(int64_t type) {
    switch (type) {
        case 0:
            return QStringLiteral("antenna.radiowaves.left.and.right");
        case 1:
            return QStringLiteral("point.3.connected.trianglepath.dotted");
        case 2:
            return QStringLiteral("cable.connector");
        case 3:
            return QStringLiteral("headphones");
        case 4:
            return QStringLiteral("waveform.and.magnifyingglass");
        case 5:
            return QStringLiteral("star.fill");
        case 6:
            return QStringLiteral("car.fill");
        case 7:
            return QStringLiteral("person.3.fill");
        case 8:
            return QStringLiteral("lock.fill");
        case 10:
            return QStringLiteral("person.wave.2.fill");
        case 100:
            return QStringLiteral("ellipsis.circle");
        default:
            return QStringLiteral("questionmark.circle");
    }
}

// Mixes in the same twelve fields that the defaulted operator== compares, so equal groups have
// equal hashes. It may leave a field out but must not include one that equality ignores. The
// counts take part, so a group whose online count changes is a different key.
size_t qHash(const PttGroup& group, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    auto optional = [&combine](size_t h, const auto& value) {
        // Presence is mixed in before the value, which lets a missing text and an empty one hash
        // differently.
        h = combine(h, value.has_value());
        return value ? combine(h, *value) : h;
    };
    seed = combine(seed, group.id);
    seed = combine(seed, group.name);
    seed = combine(seed, group.type);
    seed = combine(seed, group.memberCount);
    seed = combine(seed, group.onlineCount);
    seed = optional(seed, group.description);
    seed = combine(seed, group.isDefault);
    seed = optional(seed, group.password);
    seed = combine(seed, group.status);
    seed = optional(seed, group.allowCallsignSsid);
    seed = optional(seed, group.owerId);
    seed = optional(seed, group.owerCallsign);
    return seed;
}

// --- PttDevice ---------------------------------------------------------------

std::optional<PttDevice> PttDevice::fromJson(const QJsonObject& object) {
    const auto id = apijson::integer(member(object, "id"));
    auto callsign = apijson::text(member(object, "callsign"));
    // Without these two the object is no device, and the list readers leave the row out.
    if (!id || !callsign) return std::nullopt;

    PttDevice device;
    device.id = *id;
    device.callsign = std::move(*callsign);
    device.ssid = apijson::integer(member(object, "ssid")).value_or(0);
    device.name = apijson::text(member(object, "name"));
    const auto status = apijson::integer(member(object, "status"));
    // Without a usable flag, only a present status of 0 means online. A missing status compares
    // unequal to 0 and gives offline, although device.status then becomes 0 below.
    device.isOnline = apijson::flag(member(object, "is_online")).value_or(status == int64_t{0});
    device.status = status.value_or(0);
    device.groupId = apijson::integer(member(object, "group_id")).value_or(0);
    device.devModel = apijson::integer(member(object, "dev_model")).value_or(0);
    device.rfType = apijson::integer(member(object, "rf_type")).value_or(0);
    // The fallback is 100, the same as in a default-constructed device, not 0 as for the other
    // numbers.
    device.priority = apijson::integer(member(object, "priority")).value_or(kDefaultPriority);
    device.dmrid = dmridText(member(object, "dmrid"));
    device.devType = apijson::integer(member(object, "dev_type")).value_or(0);
    device.qth = apijson::text(member(object, "qth"));
    device.chanName = channelNames(member(object, "chan_name"));
    device.lastVoiceEndTime = apijson::text(member(object, "last_voice_end_time"));
    return device;
}

QString PttDevice::displayName() const {
    return callsign + QLatin1Char('-') + QString::number(ssid);
}

// Only the two mute bits matter: status 3 gives "禁收, 禁发", and status 4 gives "正常".
QString PttDevice::statusText() const {
    QStringList parts;
    if (isMuteReceive()) parts.append(QStringLiteral("禁收"));
    if (isMuteTransmit()) parts.append(QStringLiteral("禁发"));
    if (parts.isEmpty()) return QStringLiteral("正常");
    return parts.join(QStringLiteral(", "));
}

std::optional<QString> PttDevice::formattedLastVoiceTime() const {
    return formattedLastVoiceTime(QTimeZone::systemTimeZone());
}

std::optional<QString> PttDevice::formattedLastVoiceTime(const QTimeZone& zone) const {
    if (!lastVoiceEndTime) return std::nullopt;
    // This has to come before the parser, which would accept a well-formed time in year 1 and show
    // it as a real date.
    if (lastVoiceEndTime->startsWith(QLatin1String("0001"))) return std::nullopt;
    const auto moment = readInternetDateTime(*lastVoiceEndTime);
    // In a zone eight hours ahead, "2024-05-06T07:08:09.123Z" becomes "5/6 15:08", while
    // "2024-05-06 07:08" comes back unchanged.
    if (!moment) return *lastVoiceEndTime;
    // Digits only, so the locale has no say in the result.
    return moment->toTimeZone(zone).toString(QStringLiteral("M/d HH:mm"));
}

QString PttDevice::devModelNameOf(int64_t code) {
    // Codes missing from the table keep their number in the text, as in "其他(24)".
    for (const DevModel& model : kDevModels) {
        if (model.code == code) return QString::fromUtf8(model.name);
    }
    return unknownOf("其他(", code);
}

const QList<int64_t>& PttDevice::knownDevModels() {
    // Built from the table on the first call and kept until the program ends, so the returned
    // reference stays valid.
    static const QList<int64_t> codes = [] {
        QList<int64_t> list;
        for (const DevModel& model : kDevModels) list.append(model.code);
        return list;
    }();
    return codes;
}

// Some codes in the model table have no case here, such as 1, 8 and 17, and share the antenna icon
// with unknown codes.
QString PttDevice::devModelIconOf(int64_t code) {
    switch (code) {
        case 4:
            return QStringLiteral("desktopcomputer");
        case 5:
        case 102:
            return QStringLiteral("iphone");
        case 6:
        case 101:
            return QStringLiteral("candybarphone");
        case 7:
            return QStringLiteral("cpu");
        case 9:
            return QStringLiteral("car.fill");
        case 10:
            return QStringLiteral("radio");
        case 11:
        case 12:
        case 13:
        case 15:
        case 16:
        case 19:
        case 20:
        case 21:
            return QStringLiteral("car.rear.road.lane");
        case 18:
            return QStringLiteral("dot.radiowaves.right");
        case 22:
            return QStringLiteral("cpu.fill");
        case 23:
            return QStringLiteral("waveform.badge.mic");
        case 25:
            return QStringLiteral("radio.fill");
        case 100:
            return QStringLiteral("message.fill");
        case 106:
            return QStringLiteral("cross.circle.fill");
        case 200:
            return QStringLiteral("server.rack");
        default:
            return QStringLiteral("antenna.radiowaves.left.and.right");
    }
}

// Unlike the model names, an unknown code such as 4 loses its number and reads just "未知".
QString PttDevice::rfTypeNameOf(int64_t code) {
    switch (code) {
        case 0:
            return QStringLiteral("无射频");
        case 1:
            return QStringLiteral("1W模块");
        case 2:
            return QStringLiteral("2W模块");
        case 3:
            return QStringLiteral("Moto3188/3688");
        case 5:
            return QStringLiteral("Yaesu");
        case 6:
            return QStringLiteral("ICOM");
        case 7:
            return QStringLiteral("其它");
        default:
            return QStringLiteral("未知");
    }
}

// --- GroupDetail -------------------------------------------------------------

int64_t GroupDetail::onlineCount() const {
    // Counted afresh on each call, so it follows changes to the device list.
    return std::count_if(devices.begin(), devices.end(), [](const PttDevice& d) { return d.isOnline; });
}

}  // namespace ptt
