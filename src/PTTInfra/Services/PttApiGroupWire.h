#pragma once

// What the group and device operations send and how they read what comes
// back, apart from the network: request bodies, and readers that turn a reply
// object (already through the status check and the JSON reader) into a result
// or a PttApiError. Kept free of I/O so that they can be driven directly by
// tests and by the fuzzer.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "PTTInfra/Services/PttApiGroupModels.h"

namespace ptt::apiwire {

// Fallback texts of failed replies.
inline constexpr const char* kGroupListFailed = "获取对讲组失败";
inline constexpr const char* kGroupCreateFailed = "创建群组失败";
inline constexpr const char* kGroupUpdateFailed = "更新群组失败";
inline constexpr const char* kGroupDeleteFailed = "删除群组失败";
inline constexpr const char* kGroupDetailFailed = "获取群组详情失败";
inline constexpr const char* kMyDevicesFailed = "获取我的设备失败";
inline constexpr const char* kDeviceQueryFailed = "获取设备信息失败";
inline constexpr const char* kATCommandFailed = "AT指令执行失败";

// --- Request bodies ------------------------------------------------------------

// {"name", "type"} and "note" only when the note is present and not empty.
QJsonObject groupCreateBody(const QString& name, int64_t type, const std::optional<QString>& note);

// What an update changes; an absent value keeps the group's own.
struct GroupChanges {
    std::optional<QString> name;
    std::optional<int64_t> type;
    std::optional<QString> note;
    std::optional<QString> password;
    std::optional<int64_t> status;
    std::optional<QStringList> allowCallsignSsid;
};
// Always the seven members "id", "name", "type", "status", "password", "note"
// and "allow_callsign_ssid"; "ower_id" and "callsign" when the group has them.
QJsonObject groupUpdateBody(const PttGroup& group, const GroupChanges& changes);

// What a device update changes; an absent value keeps the device's own.
struct DeviceChanges {
    std::optional<QString> name;
    std::optional<int64_t> groupId;
    std::optional<int64_t> status;
    std::optional<int64_t> devModel;
    std::optional<int64_t> rfType;
    std::optional<int64_t> priority;
    std::optional<QString> dmrid;
};
// The whole record: twelve members always, "chan_name" when the device has
// channel names.
QJsonObject deviceUpdateBody(const PttDevice& device, const DeviceChanges& changes);

// "chan_name" of an update: the names at the positions their keys give,
// empty texts between. Keys that are no decimal integer, negative or above
// kMaxChannelIndex have no place and are left out.
inline constexpr int64_t kMaxChannelIndex = 65535;
QStringList channelNameArray(const QMap<QString, QString>& names);

// "id", "callsign", "ssid", "name" (empty when none) and "status" of the device.
QJsonObject deviceDeleteBody(const PttDevice& device);

// One or more decimal digits after an optional "+" or "-", nothing else, in
// the range of a 64-bit signed integer.
std::optional<int64_t> decimalInteger(const QString& text);

// The status a mute command writes: the other mute bit kept, this one set or
// cleared, every other bit cleared.
int64_t muteReceiveStatus(int64_t currentStatus, bool mute);
int64_t muteTransmitStatus(int64_t currentStatus, bool mute);

// --- Reply readers ---------------------------------------------------------------

// The groups of a successful reply, from the data array or the items object;
// a failing code throws serverError.
QList<PttGroup> readGroupList(const QJsonObject& reply);
// The new group's id, or 0 when the reply does not give one.
int64_t readCreatedGroupId(const QJsonObject& reply);
// Success, or serverError with "message" or the fallback text.
void readConfirmation(const QJsonObject& reply, const char* fallback);
// The group's devices from the items object or the items array, online first
// (stable); the group id is the one asked for.
GroupDetail readGroupDetail(const QJsonObject& reply, int64_t groupId);
// The user's devices from the data array or the items object.
QList<PttDevice> readMyDevices(const QJsonObject& reply);
// One device from "data"."items" or "data"; nothing for a failing code or
// unusable data. Never throws.
std::optional<PttDevice> readDevice(const QJsonObject& reply);
// True when "code" is a success code; nothing else is read. Never throws.
bool readAccepted(const QJsonObject& reply);
// "data"."response", else "message", else "OK"; a failing code throws.
QString readATResponse(const QJsonObject& reply);

}  // namespace ptt::apiwire
