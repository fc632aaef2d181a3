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

}  // namespace ptt
