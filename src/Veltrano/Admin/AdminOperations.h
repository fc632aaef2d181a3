#pragma once

// What the administration screens ask of the platform. Every operation runs
// as a coroutine on the main thread and fails by throwing (the platform
// client's errors, whose description the screens show after their prefix).
// The app's implementation is over the platform client; tests script a fake.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "PTTInfra/Services/PttApiAdminModels.h"

namespace ptt {
class PttApiService;
}

namespace ptt::adminui {

class AdminOperations {
public:
    virtual ~AdminOperations() = default;

    virtual QCoro::Task<QList<PttUser>> getUserList() = 0;
    virtual QCoro::Task<void> addUser(QString phone, QString password, std::optional<QString> name,
                                      std::optional<QString> callsign, QStringList roles) = 0;
    virtual QCoro::Task<void> updateUser(PttUser user, PttUserUpdate changes) = 0;
    virtual QCoro::Task<void> setUserEnabled(PttUser user, bool enabled) = 0;
    virtual QCoro::Task<void> deleteUser(int64_t id) = 0;

    virtual QCoro::Task<QList<PttRegistration>> getRegistrationList() = 0;
    // Status 2 approves, 1 rejects; no note is sent when none is given.
    virtual QCoro::Task<void> reviewRegistration(int64_t id, int64_t status, std::optional<QString> note) = 0;
    virtual QCoro::Task<void> deleteRegistration(int64_t id) = 0;

    // The whole list, in the platform's order.
    virtual QCoro::Task<QList<PttServerNode>> getServerNodes() = 0;
    virtual QCoro::Task<void> createServerNode(QString name, int64_t serverType, std::optional<QString> ipAddr,
                                               std::optional<QString> dnsName, QString udpPort,
                                               std::optional<QString> note) = 0;
    virtual QCoro::Task<void> updateServerNode(PttServerNode node, PttServerNodeUpdate changes) = 0;
    // The node written back with running and stopped swapped.
    virtual QCoro::Task<void> toggleServerNode(PttServerNode node) = 0;
    virtual QCoro::Task<void> deleteServerNode(int64_t id) = 0;
};

// Over the app's platform client, which holds the login's token.
class PlatformAdminOperations final : public AdminOperations {
public:
    explicit PlatformAdminOperations(PttApiService& api) : api_(api) {}

    QCoro::Task<QList<PttUser>> getUserList() override;
    QCoro::Task<void> addUser(QString phone, QString password, std::optional<QString> name,
                              std::optional<QString> callsign, QStringList roles) override;
    QCoro::Task<void> updateUser(PttUser user, PttUserUpdate changes) override;
    QCoro::Task<void> setUserEnabled(PttUser user, bool enabled) override;
    QCoro::Task<void> deleteUser(int64_t id) override;
    QCoro::Task<QList<PttRegistration>> getRegistrationList() override;
    QCoro::Task<void> reviewRegistration(int64_t id, int64_t status, std::optional<QString> note) override;
    QCoro::Task<void> deleteRegistration(int64_t id) override;
    QCoro::Task<QList<PttServerNode>> getServerNodes() override;
    QCoro::Task<void> createServerNode(QString name, int64_t serverType, std::optional<QString> ipAddr,
                                       std::optional<QString> dnsName, QString udpPort,
                                       std::optional<QString> note) override;
    QCoro::Task<void> updateServerNode(PttServerNode node, PttServerNodeUpdate changes) override;
    QCoro::Task<void> toggleServerNode(PttServerNode node) override;
    QCoro::Task<void> deleteServerNode(int64_t id) override;

private:
    PttApiService& api_;
};

}  // namespace ptt::adminui
