#pragma once

// Plain values of the platform client for talk groups and devices: the group
// record with its type codes, the device record with its code tables, and the
// device list of one group.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace ptt {

// A talk group as the platform keeps it.
struct PttGroup {
    int64_t id = 0;
    QString name;
    int64_t type = 0;
    int64_t memberCount = 0;
    int64_t onlineCount = 0;
    std::optional<QString> description;
    bool isDefault = false;
    std::optional<QString> password;
    int64_t status = 0;
    std::optional<QStringList> allowCallsignSsid;
    std::optional<int64_t> owerId;
    std::optional<QString> owerCallsign;

    static constexpr int64_t kConferenceType = 7;
    static constexpr int64_t kFullDuplexSFUType = 10;

    // A group that does not come from the platform: the four values given,
    // everything else at its empty value.
    static PttGroup make(int64_t id, QString name, int64_t type, std::optional<QString> description);

    // One group object of the platform; nothing without an integer "id" and a
    // string "name".
    static std::optional<PttGroup> fromJson(const QJsonObject& object);

    bool isConferenceMode() const { return type == kConferenceType; }
    // A multi-speaker room.
    bool isFullDuplexSFU() const { return type == kFullDuplexSFUType; }
    bool hasOnlineMembers() const { return onlineCount > 0; }

    QString typeName() const { return typeNameOf(type); }
    QString typeIcon() const { return typeIconOf(type); }
    static QString typeNameOf(int64_t type);
    // The symbol name the screens draw for the type.
    static QString typeIconOf(int64_t type);

    friend bool operator==(const PttGroup&, const PttGroup&) = default;
};

size_t qHash(const PttGroup& group, size_t seed = 0) noexcept;

// An endpoint of the voice network (phone, radio box, computer, server),
// named by its callsign and SSID.
struct PttDevice {
    int64_t id = 0;
    QString callsign;
    int64_t ssid = 0;
    std::optional<QString> name;
    bool isOnline = false;
    // Bit 0: receiving muted; bit 1: transmitting muted; other bits pass
    // through untouched.
    int64_t status = 0;
    int64_t groupId = 0;
    int64_t devModel = 0;
    int64_t rfType = 0;
    int64_t priority = kDefaultPriority;
    QString dmrid;
    int64_t devType = 0;
    std::optional<QString> qth;
    // Channel number (decimal text) to channel name.
    std::optional<QMap<QString, QString>> chanName;
    // The platform's time stamp of the end of the last transmission.
    std::optional<QString> lastVoiceEndTime;

    static constexpr int64_t kDefaultPriority = 100;
    static constexpr int64_t kMuteReceiveBit = 1;
    static constexpr int64_t kMuteTransmitBit = 2;

    // One device object of the platform; nothing without an integer "id" and
    // a string "callsign".
    static std::optional<PttDevice> fromJson(const QJsonObject& object);

    // callsign "-" ssid; the nickname plays no part.
    QString displayName() const;
    bool isMuteReceive() const { return (status & kMuteReceiveBit) != 0; }
    bool isMuteTransmit() const { return (status & kMuteTransmitBit) != 0; }
    // "禁收", "禁发", both joined by ", ", or "正常".
    QString statusText() const;
    QString devModelName() const { return devModelNameOf(devModel); }
    QString devModelIcon() const { return devModelIconOf(devModel); }
    QString rfTypeName() const { return rfTypeNameOf(rfType); }
    // The last voice time as "M/d HH:mm" in the local zone (or the given
    // one); nothing for no time or the platform's zero time; the text as
    // received when it is no internet date-time with fractional seconds.
    std::optional<QString> formattedLastVoiceTime() const;
    std::optional<QString> formattedLastVoiceTime(const QTimeZone& zone) const;

    static QString devModelNameOf(int64_t code);
    static QString devModelIconOf(int64_t code);
    static QString rfTypeNameOf(int64_t code);

    // The device models the edit screen offers, in the order it shows them.
    static const QList<int64_t>& knownDevModels();

    friend bool operator==(const PttDevice&, const PttDevice&) = default;
};

// The devices of one group, online devices first.
struct GroupDetail {
    int64_t groupId = 0;
    QList<PttDevice> devices;

    int64_t onlineCount() const;

    friend bool operator==(const GroupDetail&, const GroupDetail&) = default;
};

}  // namespace ptt

template <>
struct std::hash<ptt::PttGroup> {
    size_t operator()(const ptt::PttGroup& group) const noexcept { return ptt::qHash(group); }
};
