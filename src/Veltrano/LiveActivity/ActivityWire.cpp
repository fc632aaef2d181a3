/*
 * Builds the widget program's input lines by joining ready-coded JSON pieces, which keeps the keys
 * in the written order. Compact coding escapes line breaks inside texts, so the closing newline is
 * the only one and marks the end of the message.
 */
#include "Veltrano/LiveActivity/ActivityWire.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ptt::wire {

namespace {

// Codes a bare value by wrapping it in an array and cutting off the brackets: 12.5 becomes [12.5],
// then 12.5. Texts come out quoted and escaped.
QByteArray jsonValue(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray content(const ActivityContent& c) {
    return "{\"state\":" + encodeOrdered(c.state) +
           ",\"staleDate\":" + (c.staleDate ? jsonValue(*c.staleDate) : QByteArray("null")) +
           ",\"relevanceScore\":" + jsonValue(c.relevanceScore) + "}";
}

}  // namespace

QByteArray startLine(const QString& id, const PTTActivityAttributes& attributes, const ActivityContent& c) {
    return "{\"event\":\"start\",\"id\":" + jsonValue(id) + ",\"attributes\":" + encodeOrdered(attributes) +
           ",\"content\":" + content(c) + "}\n";
}

QByteArray updateLine(const QString& id, const ActivityContent& c) {
    return "{\"event\":\"update\",\"id\":" + jsonValue(id) + ",\"content\":" + content(c) + "}\n";
}

QByteArray endLine(const QString& id, const std::optional<ActivityContent>& finalContent, DismissalPolicy policy) {
    QByteArray line("{\"event\":\"end\",\"id\":" + jsonValue(id));
    // Without a final content the key is left out, not written as null.
    if (finalContent) line += ",\"content\":" + content(*finalContent);
    line += ",\"dismissalPolicy\":";
    line += policy == DismissalPolicy::immediate ? "\"immediate\"" : "\"default\"";
    return line + "}\n";
}

QByteArray appActiveLine(bool active) {
    return active ? QByteArray("{\"event\":\"appActive\",\"active\":true}\n")
                  : QByteArray("{\"event\":\"appActive\",\"active\":false}\n");
}

}  // namespace ptt::wire
