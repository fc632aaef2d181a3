#pragma once

#include <memory>

#include "PTTInfra/Services/PttApiService.h"
#include "Veltrano/Seams/PlatformClient.h"

namespace ptt {

// The platform seam over the real PttApiService (Qt network, coroutines on
// the main thread; nothing blocks).
class PttPlatformClient final : public PlatformClient {
public:
    PttPlatformClient();
    explicit PttPlatformClient(std::shared_ptr<PttApiService> api);

    PttApiService& api() noexcept { return *api_; }

    void setServerUrl(const QString& url) override;
    QString serverUrl() const override;
    QCoro::Task<LoginResult> login(QString username, QString password) override;
    QCoro::Task<UserInfo> getUserInfo() override;
    QCoro::Task<void> changePassword(int64_t userId, QString newPassword) override;
    void logout() override;
    QString extractUdpHost() const override;
    QCoro::Task<QList<PlatformServer>> fetchPlatformList() override;

    QCoro::Task<QList<PttGroup>> getGroups() override;
    QCoro::Task<QList<PttDevice>> getMyDevices() override;
    QCoro::Task<PttUser> getCurrentUserAsPttUser(int64_t userId) override;
    QCoro::Task<bool> updateUser(PttUser originalUser, PttUserUpdate changes) override;
    QCoro::Task<std::optional<PttDevice>> getDevice(QString callsign, int64_t ssid) override;
    QCoro::Task<bool> updateDeviceDmrId(PttDevice device, QString dmrid) override;
    QCoro::Task<bool> joinGroup(int64_t groupId, QString callsign, int64_t ssid) override;
    QCoro::Task<GroupDetail> getGroupDetail(int64_t groupId) override;
    QCoro::Task<int64_t> createGroup(QString name, int64_t type, std::optional<QString> note) override;
    QCoro::Task<void> updateGroup(PttGroup group, std::optional<QString> name, std::optional<int64_t> type,
                                  std::optional<QString> note) override;
    QCoro::Task<void> deleteGroup(int64_t id) override;
    QCoro::Task<bool> setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute) override;
    QCoro::Task<bool> setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute) override;
    QCoro::Task<bool> changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId) override;
    QCoro::Task<bool> updateDevice(PttDevice device, std::optional<QString> name, std::optional<int64_t> groupId,
                                   std::optional<int64_t> status, std::optional<int64_t> devModel,
                                   std::optional<int64_t> rfType, std::optional<int64_t> priority,
                                   std::optional<QString> dmrid) override;
    QCoro::Task<bool> deleteDevice(PttDevice device) override;
    QCoro::Task<QString> sendATCommand(QString callsign, int64_t ssid, QString command) override;

private:
    std::shared_ptr<PttApiService> api_;
};

}  // namespace ptt
