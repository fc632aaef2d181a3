#include "Veltrano/Services/PttPlatformClient.h"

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

QCoro::Task<QList<PttGroup>> PttPlatformClient::getGroups() {
    auto api = api_;
    co_return co_await api->getGroups();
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

}  // namespace ptt
