/*
 * Reads parsed JSON strictly: a value of the wrong type gives nothing instead of a converted
 * default, and the caller chooses between a default and rejecting the record. The row readers
 * build on the same idea: rows tries the places one by one through rowsAt, which finds the
 * container and has objectsOf turn it into a list. isSuccess and envelopeFailure apply the integer
 * and text rules to the reply's envelope. No state is kept between calls.
 */
#include "PTTInfra/Services/PttApiJson.h"

namespace ptt::apijson {

std::optional<int64_t> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    // toInteger() answers its default unless the number is whole and fits in
    // 64 bits; two different defaults tell a real value from the fallback.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    // For 5.5 the two reads give 0 and 1, so nothing is returned; a real 0 gives 0 twice and a
    // real 1 gives 1 twice.
    if (a != b) return std::nullopt;
    return static_cast<int64_t>(a);
}

std::optional<QString> text(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> flag(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    // Numbers other than 1 and 0 are not truthy: 2 falls through to nothing.
    if (const auto n = integer(value)) {
        if (*n == 1) return true;
        if (*n == 0) return false;
    }
    return std::nullopt;
}

std::optional<QStringList> textList(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString()) return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QJsonObject> object(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    return value.toObject();
}

namespace {

// An empty array gives an empty list, not nothing, so it still counts as a match in rows.
std::optional<QList<QJsonObject>> objectsOf(const QJsonArray& array) {
    QList<QJsonObject> result;
    result.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject()) return std::nullopt;
        result.append(element.toObject());
    }
    return result;
}

// The keys are dropped and the rows come in the object's key order, which is by text: "10" comes
// before "2".
std::optional<QList<QJsonObject>> objectsOf(const QJsonObject& map) {
    QList<QJsonObject> result;
    result.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        result.append(it.value().toObject());
    }
    return result;
}

std::optional<QList<QJsonObject>> rowsAt(const QJsonValue& data, RowPlace place) {
    switch (place) {
        case RowPlace::dataArray:
            if (data.isArray()) return objectsOf(data.toArray());
            return std::nullopt;
        case RowPlace::itemsObject: {
            if (!data.isObject()) return std::nullopt;
            const QJsonValue items = data.toObject().value(QLatin1String("items"));
            if (items.isObject()) return objectsOf(items.toObject());
            return std::nullopt;
        }
        case RowPlace::itemsArray: {
            if (!data.isObject()) return std::nullopt;
            const QJsonValue items = data.toObject().value(QLatin1String("items"));
            if (items.isArray()) return objectsOf(items.toArray());
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

QList<QJsonObject> rows(const QJsonValue& data, std::initializer_list<RowPlace> places) {
    for (RowPlace place : places) {
        // A match ends the search even with no rows in it, while one element that is not an object
        // makes the place fail and the next one is tried.
        if (auto found = rowsAt(data, place)) return std::move(*found);
    }
    return {};
}

bool isSuccess(const QJsonObject& reply, bool alsoAlternateCode) {
    // A "code" sent as the string "20000" counts as a failure.
    const auto code = integer(reply.value(QLatin1String("code")));
    if (!code) return false;
    return *code == kSuccessCode || (alsoAlternateCode && *code == kAlternateSuccessCode);
}

PttApiError envelopeFailure(const QJsonObject& reply, const QString& fallback) {
    // An empty "message" is still a string and wins over the fallback. The error is returned, not
    // thrown; throwing is up to the caller.
    if (auto message = text(reply.value(QLatin1String("message"))))
        return PttApiError::serverError(std::move(*message));
    return PttApiError::serverError(fallback);
}

}  // namespace ptt::apijson
