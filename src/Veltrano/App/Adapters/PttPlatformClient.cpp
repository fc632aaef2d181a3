#include "Veltrano/App/Adapters/PttPlatformClient.h"

namespace ptt {

PttPlatformClient::PttPlatformClient() : api_(std::make_shared<PttApiService>()) {}

PttPlatformClient::PttPlatformClient(std::shared_ptr<PttApiService> api) : api_(std::move(api)) {}

void PttPlatformClient::setServerUrl(const QString& url) {
    api_->setServerUrl(url);
}

QString PttPlatformClient::serverUrl() const {
    return api_->getServerUrl();
}

QCoro::Task<LoginResult> PttPlatformClient::login(QString username, QString password) {
    auto api = api_;
    co_return co_await api->login(std::move(username), std::move(password));
}

QCoro::Task<UserInfo> PttPlatformClient::getUserInfo() {
    auto api = api_;
    co_return co_await api->getUserInfo();
}

QCoro::Task<void> PttPlatformClient::changePassword(int64_t userId, QString newPassword) {
    auto api = api_;
    co_await api->changePassword(userId, std::move(newPassword));
}

void PttPlatformClient::logout() {
    api_->logout();
}

QString PttPlatformClient::extractUdpHost() const {
    return api_->extractUdpHost();
}

QCoro::Task<QList<PlatformServer>> PttPlatformClient::fetchPlatformList() {
    co_return co_await PttApiService::fetchPlatformList();
}

// ---- groups and devices (the service pointer is kept alive across the wait)

QCoro::Task<QList<PttGroup>> PttPlatformClient::getGroups() {
    auto api = api_;
    co_return co_await api->getGroups();
}

QCoro::Task<bool> PttPlatformClient::joinGroup(int64_t groupId, QString callsign, int64_t ssid) {
    auto api = api_;
    co_return co_await api->joinGroup(groupId, std::move(callsign), ssid);
}

QCoro::Task<GroupDetail> PttPlatformClient::getGroupDetail(int64_t groupId) {
    auto api = api_;
    co_return co_await api->getGroupDetail(groupId);
}

QCoro::Task<int64_t> PttPlatformClient::createGroup(QString name, int64_t type, std::optional<QString> note) {
    auto api = api_;
    co_return co_await api->createGroup(std::move(name), type, std::move(note));
}

QCoro::Task<void> PttPlatformClient::updateGroup(PttGroup group, std::optional<QString> name,
                                                 std::optional<int64_t> type, std::optional<QString> note) {
    auto api = api_;
    co_await api->updateGroup(std::move(group), std::move(name), type, std::move(note));
}

QCoro::Task<void> PttPlatformClient::deleteGroup(int64_t id) {
    auto api = api_;
    co_await api->deleteGroup(id);
}

QCoro::Task<QList<PttDevice>> PttPlatformClient::getMyDevices() {
    auto api = api_;
    co_return co_await api->getMyDevices();
}

QCoro::Task<PttUser> PttPlatformClient::getCurrentUserAsPttUser(int64_t userId) {
    auto api = api_;
    co_return co_await api->getCurrentUserAsPttUser(userId);
}

QCoro::Task<bool> PttPlatformClient::updateUser(PttUser originalUser, PttUserUpdate changes) {
    auto api = api_;
    co_return co_await api->updateUser(std::move(originalUser), std::move(changes));
}

QCoro::Task<std::optional<PttDevice>> PttPlatformClient::getDevice(QString callsign, int64_t ssid) {
    auto api = api_;
    co_return co_await api->getDevice(std::move(callsign), ssid);
}

QCoro::Task<bool> PttPlatformClient::updateDeviceDmrId(PttDevice device, QString dmrid) {
    auto api = api_;
    co_return co_await api->updateDevice(std::move(device), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::move(dmrid));
}

QCoro::Task<bool> PttPlatformClient::setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute) {
    auto api = api_;
    co_return co_await api->setDeviceMuteReceive(std::move(callsign), ssid, mute);
}

QCoro::Task<bool> PttPlatformClient::setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute) {
    auto api = api_;
    co_return co_await api->setDeviceMuteTransmit(std::move(callsign), ssid, mute);
}

QCoro::Task<bool> PttPlatformClient::changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId) {
    auto api = api_;
    co_return co_await api->changeDeviceGroup(std::move(callsign), ssid, newGroupId);
}

QCoro::Task<bool> PttPlatformClient::updateDevice(PttDevice device, std::optional<QString> name,
                                                std::optional<int64_t> groupId, std::optional<int64_t> status,
                                                std::optional<int64_t> devModel, std::optional<int64_t> rfType,
                                                std::optional<int64_t> priority, std::optional<QString> dmrid) {
    auto api = api_;
    co_return co_await api->updateDevice(std::move(device), std::move(name), groupId, status, devModel, rfType,
                                         priority, std::move(dmrid));
}

QCoro::Task<bool> PttPlatformClient::deleteDevice(PttDevice device) {
    auto api = api_;
    co_return co_await api->deleteDevice(std::move(device));
}

QCoro::Task<QString> PttPlatformClient::sendATCommand(QString callsign, int64_t ssid, QString command) {
    auto api = api_;
    co_return co_await api->sendATCommand(std::move(callsign), ssid, std::move(command));
}

}  // namespace ptt
