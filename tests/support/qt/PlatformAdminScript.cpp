#include "support/qt/PlatformAdminScript.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace ptt::test {

const char* toString(RowShape shape) {
    switch (shape) {
        case RowShape::dataArray:
            return "data array";
        case RowShape::itemsArray:
            return "items array";
        case RowShape::itemsObject:
            return "items object";
    }
    return "?";
}

PeerReply listReply(RowShape shape, const QJsonArray& rows, int code) {
    switch (shape) {
        case RowShape::dataArray:
            return PeerReply::envelope(code, rows);
        case RowShape::itemsArray:
            return PeerReply::envelope(code, QJsonObject{{QStringLiteral("items"), rows}});
        case RowShape::itemsObject: {
            QJsonObject items;
            for (qsizetype i = 0; i < rows.size(); ++i) items.insert(QStringLiteral("r%1").arg(i), rows.at(i));
            return PeerReply::envelope(code, QJsonObject{{QStringLiteral("items"), items}});
        }
    }
    return PeerReply::envelope(code);
}

QStringList adminPaths() {
    return {
        QStringLiteral("/user/list"),      QStringLiteral("/user/create"),     QStringLiteral("/user/update"),
        QStringLiteral("/user/delete"),    QStringLiteral("/user/reg/list"),   QStringLiteral("/user/reg/update"),
        QStringLiteral("/user/reg/delete"), QStringLiteral("/server/list"),    QStringLiteral("/server/create"),
        QStringLiteral("/server/update"),  QStringLiteral("/server/delete"),
    };
}

QJsonObject lastJsonBody(const PlatformTestPeer& peer, const QString& path) {
    const QList<RecordedRequest> received = peer.requests(path);
    if (received.isEmpty()) return {};
    return received.back().json().toObject();
}

QJsonObject jsonObject(const char* text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject()) << "not a JSON object: " << text;
    return document.object();
}

}  // namespace ptt::test
