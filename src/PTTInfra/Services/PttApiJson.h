#pragma once

// How the platform client reads the platform's JSON: the value rules every
// record parser follows, the places where a reply keeps its rows, and the
// reply envelope ("code", "message", "data").

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "PTTInfra/Services/PttApiError.h"

namespace ptt::apijson {

// A JSON number with a whole value that fits a 64-bit integer (5 and 5.0 read
// as 5; "5", 5.5, 1e30, null and booleans do not count).
std::optional<int64_t> integer(const QJsonValue& value);
// A JSON string only; numbers are never turned into text.
std::optional<QString> text(const QJsonValue& value);
// true or false; the numbers 1 and 0 read as true and false.
std::optional<bool> flag(const QJsonValue& value);
// An array whose elements are all strings; one other element spoils it.
std::optional<QStringList> textList(const QJsonValue& value);
// An object (as a member value).
std::optional<QJsonObject> object(const QJsonValue& value);

// Where a reply keeps the rows of a list:
//   dataArray:   "data" is an array of objects;
//   itemsObject: "data" is an object whose "items" is an object of objects;
//   itemsArray:  "data" is an object whose "items" is an array of objects.
enum class RowPlace { dataArray, itemsObject, itemsArray };

// The rows of the first place, in the given order, whose shape matches;
// empty when none does.
QList<QJsonObject> rows(const QJsonValue& data, std::initializer_list<RowPlace> places);

// The codes of a successful reply.
inline constexpr int64_t kSuccessCode = 20000;
inline constexpr int64_t kAlternateSuccessCode = 60204;

// True when "code" is an integer equal to 20000, or to 60204 when allowed.
bool isSuccess(const QJsonObject& reply, bool alsoAlternateCode = true);

// The error of a failed envelope: serverError with "message" when it is a
// string, else with the operation's fallback text.
PttApiError envelopeFailure(const QJsonObject& reply, const QString& fallback);

}  // namespace ptt::apijson
