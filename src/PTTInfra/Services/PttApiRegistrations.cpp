// Registration requests: list, review, delete.

#include "PTTInfra/Services/PttApiAdminSupport.h"
#include "PTTInfra/Services/PttApiService.h"

namespace ptt {

using apijson::RowPlace;

QCoro::Task<QList<PttRegistration>> PttApiService::getRegistrationList() {
    Request request;
    request.path = QStringLiteral("/user/reg/list");
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    // The places are listed in order of preference, as apijson::rows reads them; this list starts
    // with the items object, that of getServerNodes with the data array.
    co_return admin::recordsOf<PttRegistration>(reply, QStringLiteral("获取注册列表失败"),
                                                {RowPlace::itemsObject, RowPlace::itemsArray, RowPlace::dataArray});
}

// The status goes out as given, with no range check here.
QCoro::Task<bool> PttApiService::reviewRegistration(int64_t regId, int64_t status, std::optional<QString> note) {
    QJsonObject body{
        {QStringLiteral("id"), static_cast<qint64>(regId)},
        {QStringLiteral("status"), static_cast<qint64>(status)},
    };
    // A note that is present but empty is still sent, unlike in createServerNode, which drops
    // empty texts.
    if (note) body.insert(QStringLiteral("note"), *note);
    Request request;
    request.path = QStringLiteral("/user/reg/update");
    request.body = jsonBody(body);
    // The send task is not awaited here but handed to answerTrue together with the failure text;
    // awaiting answerTrue yields the result.
    co_return co_await admin::answerTrue(send(std::move(request), StatusCheck::exact200), QStringLiteral("审核失败"));
}

QCoro::Task<bool> PttApiService::deleteRegistration(int64_t regId) {
    Request request;
    request.path = QStringLiteral("/user/reg/delete");
    request.body = jsonBody(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(regId)}});
    co_return co_await admin::answerTrue(send(std::move(request), StatusCheck::exact200), QStringLiteral("删除失败"));
}

}  // namespace ptt
