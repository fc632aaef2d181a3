/*
 * Turns saved server nodes into JSON and back, and supplies the built-in node and a node's host.
 * Decoding is all or nothing: one bad element rejects the whole list, so a caller never gets part
 * of a document.
 */
#include "Veltrano/Servers/ServerNode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Services/PttApiService.h"

namespace ptt {

QString ServerNode::host() const {
    // A bare name without a scheme parses as a path with an empty host, so the text then comes
    // back as it stands.
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.host().isEmpty()) return parsed.host();
    return url;
}

const ServerNode& ServerNode::defaultNode() {
    // The static keeps one id for the life of the process, so copies of this node match each other
    // by id.
    static const ServerNode node{QUuid::createUuid(), QStringLiteral("默认服务器"),
                                 PttApiService::platformOrigin(), true};
    return node;
}

std::optional<QList<ServerNode>> ServerNode::decodeList(const QByteArray& document) {
    QJsonParseError error{};
    const QJsonDocument parsed = peerJsonFromUtf8(document, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isArray()) return std::nullopt;
    QList<ServerNode> nodes;
    for (const QJsonValue& element : parsed.array()) {
        if (!element.isObject()) return std::nullopt;
        const QJsonObject o = element.toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue url = o.value(QStringLiteral("url"));
        const QJsonValue isDefault = o.value(QStringLiteral("isDefault"));
        // A missing key yields an undefined value, which fails these checks just as a wrong type
        // does.
        if (!id.isString() || !name.isString() || !url.isString() || !isDefault.isBool()) return std::nullopt;
        const QString idText = id.toString();
        const QUuid uuid = QUuid::fromString(idText);
        // Only the bare 36-character form, as written.
        if (idText.size() != 36 || uuid.isNull()) return std::nullopt;
        nodes.append(ServerNode{uuid, name.toString(), url.toString(), isDefault.toBool()});
    }
    return nodes;
}

QByteArray ServerNode::encodeList(const QList<ServerNode>& nodes) {
    QJsonArray array;
    for (const ServerNode& node : nodes) {
        // WithoutBraces gives the 36 characters that decodeList demands; parsing accepts either
        // letter case.
        array.append(QJsonObject{{QStringLiteral("id"), node.id.toString(QUuid::WithoutBraces).toUpper()},
                                 {QStringLiteral("name"), node.name},
                                 {QStringLiteral("url"), node.url},
                                 {QStringLiteral("isDefault"), node.isDefault}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace ptt
