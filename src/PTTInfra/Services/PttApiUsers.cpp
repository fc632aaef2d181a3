// User administration: list, create, edit, switch on or off, delete.

#include <QJsonArray>

#include "PTTInfra/Services/PttApiAdminSupport.h"
#include "PTTInfra/Services/PttApiService.h"

namespace ptt {

using apijson::RowPlace;

// The reply may carry the list in one of three places, so all three are handed to recordsOf along
// with the message for a failed listing.
QCoro::Task<QList<PttUser>> PttApiService::getUserList() {
    Request request;
    request.path = QStringLiteral("/user/list");
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    co_return admin::recordsOf<PttUser>(reply, QStringLiteral("获取用户列表失败"),
                                        {RowPlace::itemsObject, RowPlace::itemsArray, RowPlace::dataArray});
}

// Looks the user up in the full list, so each call costs a whole getUserList round trip followed
// by a linear scan. The first entry with the id wins, and errors from the listing pass through to
// the caller.
QCoro::Task<PttUser> PttApiService::getCurrentUserAsPttUser(int64_t userId) {
    const QList<PttUser> users = co_await getUserList();
    for (const PttUser& user : users) {
        if (user.id == userId) co_return user;
    }
    // A missing id ends in an exception, so a caller that gets a value always holds a user from
    // the list.
    throw PttApiError::serverError(QStringLiteral("用户不存在"));
}

QCoro::Task<bool> PttApiService::addUser(QString phone, QString password, std::optional<QString> name,
                                         std::optional<QString> callsign, QStringList roles) {
    // Phone, password, roles and status are sent whatever their content; an empty role list goes
    // out as an empty array. New users start enabled.
    QJsonObject body{
        {QStringLiteral("phone"), phone},
        {QStringLiteral("password"), password},
        {QStringLiteral("roles"), QJsonArray::fromStringList(roles)},
        {QStringLiteral("status"), static_cast<qint64>(PttUser::kEnabledStatus)},
    };
    // An absent and an empty name are treated alike: the key is left out. In updateUser an empty
    // name is sent.
    if (name && !name->isEmpty()) body.insert(QStringLiteral("name"), *name);
    if (callsign && !callsign->isEmpty()) body.insert(QStringLiteral("callsign"), *callsign);

    Request request;
    request.path = QStringLiteral("/user/create");
    request.body = jsonBody(body);
    // The send is wrapped before answerTrue awaits it, as in updateUser; deleteUser and
    // toggleUserStatus pass the send on unwrapped.
    co_return co_await admin::answerTrue(
        admin::otherErrorsAsNetworkError(send(std::move(request), StatusCheck::exact200)),
        QStringLiteral("添加用户失败"));
}

QCoro::Task<bool> PttApiService::updateUser(PttUser originalUser, PttUserUpdate changes) {
    // Everything read is written back, so fields this client does not edit
    // keep their values on the platform.
    QJsonObject body = originalUser.toUpdateDict();
    // An unset optional keeps the value from toUpdateDict, while a set one replaces it, because
    // insert overwrites an existing key. A name set to "" is therefore sent as "".
    if (changes.phone) body.insert(QStringLiteral("phone"), *changes.phone);
    // An empty password counts as no change, unlike the other text fields here.
    if (changes.password && !changes.password->isEmpty()) body.insert(QStringLiteral("password"), *changes.password);
    if (changes.name) body.insert(QStringLiteral("name"), *changes.name);
    if (changes.callsign) body.insert(QStringLiteral("callsign"), *changes.callsign);
    if (changes.roles) body.insert(QStringLiteral("roles"), QJsonArray::fromStringList(*changes.roles));
    if (changes.dmrid) body.insert(QStringLiteral("dmrid"), *changes.dmrid);
    if (changes.mdcid) body.insert(QStringLiteral("mdcid"), *changes.mdcid);

    Request request;
    request.path = QStringLiteral("/user/update");
    request.body = jsonBody(body);
    co_return co_await admin::answerTrue(
        admin::otherErrorsAsNetworkError(send(std::move(request), StatusCheck::exact200)),
        QStringLiteral("更新用户失败"));
}

QCoro::Task<bool> PttApiService::deleteUser(int64_t userId) {
    Request request;
    request.path = QStringLiteral("/user/delete");
    // The cast picks the qint64 constructor of QJsonValue; where int64_t is long, passing it
    // directly would be ambiguous.
    request.body = jsonBody(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(userId)}});
    co_return co_await admin::answerTrue(send(std::move(request), StatusCheck::exact200),
                                         QStringLiteral("删除用户失败"));
}

QCoro::Task<bool> PttApiService::toggleUserStatus(PttUser user, bool enabled) {
    QJsonObject body = user.toUpdateDict();
    // This must follow toUpdateDict so that the new status replaces any copied one. The other
    // fields go out as they stand in `user`, so a stale copy sends old values.
    body.insert(QStringLiteral("status"),
                static_cast<qint64>(enabled ? PttUser::kEnabledStatus : PttUser::kDisabledStatus));
    Request request;
    request.path = QStringLiteral("/user/update");
    request.body = jsonBody(body);
    co_return co_await admin::answerTrue(send(std::move(request), StatusCheck::exact200),
                                         QStringLiteral("更新状态失败"));
}

}  // namespace ptt
