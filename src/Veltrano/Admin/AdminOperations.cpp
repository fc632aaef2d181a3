#include "Veltrano/Admin/AdminOperations.h"

#include "PTTInfra/Services/PttApiService.h"

namespace ptt::adminui {

namespace {

// The platform answers true or throws; only a failure counts. Each request
// is made when the call is, so nothing here outlives the service's own state.
QCoro::Task<void> done(QCoro::Task<bool> request) {
    co_await std::move(request);
}

}  // namespace

QCoro::Task<QList<PttUser>> PlatformAdminOperations::getUserList() {
    return api_.getUserList();
}

QCoro::Task<void> PlatformAdminOperations::addUser(QString phone, QString password, std::optional<QString> name,
                                                   std::optional<QString> callsign, QStringList roles) {
    return done(api_.addUser(std::move(phone), std::move(password), std::move(name), std::move(callsign),
                             std::move(roles)));
}

QCoro::Task<void> PlatformAdminOperations::updateUser(PttUser user, PttUserUpdate changes) {
    return done(api_.updateUser(std::move(user), std::move(changes)));
}

QCoro::Task<void> PlatformAdminOperations::setUserEnabled(PttUser user, bool enabled) {
    return done(api_.toggleUserStatus(std::move(user), enabled));
}

QCoro::Task<void> PlatformAdminOperations::deleteUser(int64_t id) {
    return done(api_.deleteUser(id));
}

QCoro::Task<QList<PttRegistration>> PlatformAdminOperations::getRegistrationList() {
    return api_.getRegistrationList();
}

QCoro::Task<void> PlatformAdminOperations::reviewRegistration(int64_t id, int64_t status,
                                                              std::optional<QString> note) {
    return done(api_.reviewRegistration(id, status, std::move(note)));
}

QCoro::Task<void> PlatformAdminOperations::deleteRegistration(int64_t id) {
    return done(api_.deleteRegistration(id));
}

QCoro::Task<QList<PttServerNode>> PlatformAdminOperations::getServerNodes() {
    // Always the whole list: the screen searches what it loaded.
    return api_.getServerNodes(std::nullopt);
}

QCoro::Task<void> PlatformAdminOperations::createServerNode(QString name, int64_t serverType,
                                                            std::optional<QString> ipAddr,
                                                            std::optional<QString> dnsName, QString udpPort,
                                                            std::optional<QString> note) {
    return done(api_.createServerNode(std::move(name), serverType, std::move(ipAddr), std::move(dnsName),
                                      std::move(udpPort), std::move(note)));
}

QCoro::Task<void> PlatformAdminOperations::updateServerNode(PttServerNode node, PttServerNodeUpdate changes) {
    return done(api_.updateServerNode(std::move(node), std::move(changes)));
}

QCoro::Task<void> PlatformAdminOperations::toggleServerNode(PttServerNode node) {
    return done(api_.toggleServerNodeStatus(std::move(node)));
}

QCoro::Task<void> PlatformAdminOperations::deleteServerNode(int64_t id) {
    return done(api_.deleteServerNode(id));
}

}  // namespace ptt::adminui
