// The group operations of the platform client.
#include "PTTInfra/Services/PttApiService.h"

namespace ptt {

// The one operation here that sets no body and asks for the checkResponse status rule; the others
// use exact200.
QCoro::Task<QList<PttGroup>> PttApiService::getGroups() {
    Request request;
    request.path = QStringLiteral("/group/list/mini");
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::checkResponse);
    co_return apiwire::readGroupList(reply);
}

// A result of 0 means the platform accepted the group but its reply gave no id, so callers must
// not use 0 as one.
QCoro::Task<int64_t> PttApiService::createGroup(QString name, int64_t type, std::optional<QString> note) {
    Request request;
    request.path = QStringLiteral("/group/create");
    request.body = jsonBody(apiwire::groupCreateBody(name, type, note));
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    co_return apiwire::readCreatedGroupId(reply);
}

// The parameters are taken by value because a coroutine can outlive its caller's arguments;
// references could dangle once send suspends. The group is the base of the update, so an outdated
// copy writes its old values back for everything the caller leaves absent.
QCoro::Task<void> PttApiService::updateGroup(PttGroup group, std::optional<QString> name, std::optional<int64_t> type,
                                             std::optional<QString> note, std::optional<QString> password,
                                             std::optional<int64_t> status,
                                             std::optional<QStringList> allowCallsignSsid) {
    // Filled by position in the order GroupChanges declares. Name, note and password share one
    // type, so a swapped pair would still compile.
    const apiwire::GroupChanges changes{std::move(name),     std::move(type),   std::move(note),
                                        std::move(password), std::move(status), std::move(allowCallsignSsid)};
    Request request;
    request.path = QStringLiteral("/group/update");
    request.body = jsonBody(apiwire::groupUpdateBody(group, changes));
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    apiwire::readConfirmation(reply, apiwire::kGroupUpdateFailed);
}

QCoro::Task<void> PttApiService::deleteGroup(int64_t id) {
    Request request;
    request.path = QStringLiteral("/group/delete");
    // The cast picks the qint64 constructor of QJsonValue; where int64_t is long rather than long
    // long, the bare value would be ambiguous.
    request.body = jsonBody(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(id)}});
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    apiwire::readConfirmation(reply, apiwire::kGroupDeleteFailed);
}

QCoro::Task<GroupDetail> PttApiService::getGroupDetail(int64_t groupId) {
    Request request;
    request.path = QStringLiteral("/device/db/list");
    request.body = jsonBody(QJsonObject{{QStringLiteral("group_id"), static_cast<qint64>(groupId)}});
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    co_return apiwire::readGroupDetail(reply, groupId);
}

}  // namespace ptt
