#pragma once

// The view model's seam to the management platform. The app uses
// PttPlatformClient (over PttApiService); tests use
// tests/Veltrano/support/FakePlatformClient.h. Failures are PttApiError
// exceptions whose what() is the text shown to the user.
//
// The group, device and user operations join this interface with the
// platform client's operations that carry them.

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "PTTInfra/Services/PttApiAdminModels.h"
#include "PTTInfra/Services/PttApiGroupModels.h"
#include "PTTInfra/Services/PttApiModels.h"

namespace ptt {

class PlatformClient {
public:
    virtual ~PlatformClient() = default;

    virtual void setServerUrl(const QString& url) = 0;
    virtual QString serverUrl() const = 0;
    virtual QCoro::Task<LoginResult> login(QString username, QString password) = 0;
    virtual QCoro::Task<UserInfo> getUserInfo() = 0;
    virtual QCoro::Task<void> changePassword(int64_t userId, QString newPassword) = 0;
    // Forgets the token locally; sends nothing.
    virtual void logout() = 0;
    // The voice host: the base URL's host, else the built-in default.
    virtual QString extractUdpHost() const = 0;
    // The public server list of the built-in platform origin (no login).
    virtual QCoro::Task<QList<PlatformServer>> fetchPlatformList() = 0;

    // ---- what login, the group choice and the account changes read and write
    virtual QCoro::Task<QList<PttGroup>> getGroups() = 0;
    virtual QCoro::Task<QList<PttDevice>> getMyDevices() = 0;
    virtual QCoro::Task<PttUser> getCurrentUserAsPttUser(int64_t userId) = 0;
    virtual QCoro::Task<bool> updateUser(PttUser originalUser, PttUserUpdate changes) = 0;
    virtual QCoro::Task<std::optional<PttDevice>> getDevice(QString callsign, int64_t ssid) = 0;
    // Writes the device back with only its DMR id changed.
    virtual QCoro::Task<bool> updateDeviceDmrId(PttDevice device, QString dmrid) = 0;
    // ---- groups and devices
    virtual QCoro::Task<bool> joinGroup(int64_t groupId, QString callsign, int64_t ssid) = 0;
    virtual QCoro::Task<GroupDetail> getGroupDetail(int64_t groupId) = 0;
    virtual QCoro::Task<int64_t> createGroup(QString name, int64_t type, std::optional<QString> note) = 0;
    virtual QCoro::Task<void> updateGroup(PttGroup group, std::optional<QString> name, std::optional<int64_t> type,
                                          std::optional<QString> note) = 0;
    virtual QCoro::Task<void> deleteGroup(int64_t id) = 0;
    virtual QCoro::Task<bool> setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute) = 0;
    virtual QCoro::Task<bool> setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute) = 0;
    virtual QCoro::Task<bool> changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId) = 0;
    // The whole record goes out; an absent argument keeps the device's value.
    virtual QCoro::Task<bool> updateDevice(PttDevice device, std::optional<QString> name,
                                           std::optional<int64_t> groupId, std::optional<int64_t> status,
                                           std::optional<int64_t> devModel, std::optional<int64_t> rfType,
                                           std::optional<int64_t> priority, std::optional<QString> dmrid) = 0;
    virtual QCoro::Task<bool> deleteDevice(PttDevice device) = 0;
    // The device's answer text.
    virtual QCoro::Task<QString> sendATCommand(QString callsign, int64_t ssid, QString command) = 0;
};

}  // namespace ptt
