#pragma once

// Scripting the loopback platform for the administration operations (users,
// registrations, server nodes): list replies with their rows in each of the
// places the platform uses, and the JSON body a path last received.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

#include "support/qt/PlatformTestPeer.h"

namespace ptt::test {

// Where a list reply keeps its rows.
enum class RowShape {
    dataArray,    // {"data": [row, ...]}
    itemsArray,   // {"data": {"items": [row, ...]}}
    itemsObject,  // {"data": {"items": {"r0": row, "r1": row, ...}}}
};

const char* toString(RowShape shape);

// A successful list reply (code 20000) with the rows in the given place.
PeerReply listReply(RowShape shape, const QJsonArray& rows, int code = 20000);

// The paths of the administration operations.
QStringList adminPaths();

// The JSON object the path received last; an empty object when it received
// nothing or a body that is no object (the test then fails on the compare).
QJsonObject lastJsonBody(const PlatformTestPeer& peer, const QString& path);

// Compact JSON text of a value with the members of every object in key
// order, so that two bodies compare as JSON and a difference reads as text.
std::string compactJson(const QJsonValue& value);

// A JSON object written as text; fails the current test when it is none.
QJsonObject jsonObject(const char* text);

}  // namespace ptt::test
