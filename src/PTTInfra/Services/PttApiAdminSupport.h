#pragma once

// Small steps shared by the administration operations of PttApiService.

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>

#include "PTTInfra/Services/PttApiError.h"
#include "PTTInfra/Services/PttApiJson.h"

namespace ptt::admin {

// Awaits a reply object and answers true when its envelope succeeds, else
// throws the envelope's serverError with the operation's fallback text.
inline QCoro::Task<bool> answerTrue(QCoro::Task<QJsonObject> reply, QString fallback) {
    const QJsonObject object = co_await std::move(reply);
    if (!apijson::isSuccess(object)) throw apijson::envelopeFailure(object, fallback);
    co_return true;
}

// Awaits a reply object; every failure but the client's own PttApiError (a
// transport failure, a body the JSON reader refuses) becomes networkError.
inline QCoro::Task<QJsonObject> otherErrorsAsNetworkError(QCoro::Task<QJsonObject> reply) {
    try {
        co_return co_await std::move(reply);
    } catch (const PttApiError&) {
        throw;
    } catch (...) {
        throw PttApiError::networkError();
    }
}

// The records of a list reply: the envelope checked, then each row of the
// first matching place handed to Record::fromJson; rows it refuses are left
// out.
template <typename Record>
QList<Record> recordsOf(const QJsonObject& reply, const QString& fallback,
                        std::initializer_list<apijson::RowPlace> places) {
    if (!apijson::isSuccess(reply)) throw apijson::envelopeFailure(reply, fallback);
    QList<Record> records;
    for (const QJsonObject& row : apijson::rows(reply.value(QLatin1String("data")), places)) {
        if (std::optional<Record> record = Record::fromJson(row)) records.append(std::move(*record));
    }
    return records;
}

}  // namespace ptt::admin
