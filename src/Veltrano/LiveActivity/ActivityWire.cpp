#include "Veltrano/LiveActivity/ActivityWire.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ptt::wire {

namespace {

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

QByteArray updateLine(const ActivityContent& c) {
    return "{\"event\":\"update\",\"content\":" + content(c) + "}\n";
}

QByteArray endLine(const std::optional<ActivityContent>& finalContent, DismissalPolicy policy) {
    QByteArray line("{\"event\":\"end\"");
    if (finalContent) line += ",\"content\":" + content(*finalContent);
    line += ",\"dismissalPolicy\":";
    line += policy == DismissalPolicy::immediate ? "\"immediate\"" : "\"default\"";
    return line + "}\n";
}

}  // namespace ptt::wire
