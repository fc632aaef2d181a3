#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace ptt {

// A saved platform URL ("server_nodes.json").
struct ServerNode {
    QUuid id;
    QString name;
    QString url;
    bool isDefault = false;

    // The URL's host, or the URL itself when it has none.
    QString host() const;

    // The built-in node: made once per process, with a fresh id.
    static const ServerNode& defaultNode();

    // A JSON array of nodes, all four keys each; anything else is nothing.
    static std::optional<QList<ServerNode>> decodeList(const QByteArray& document);
    static QByteArray encodeList(const QList<ServerNode>& nodes);

    friend bool operator==(const ServerNode&, const ServerNode&) = default;
};

}  // namespace ptt
