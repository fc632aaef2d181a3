/*
 * Builds list replies in three layouts and reads back what a test peer received, as JSON objects
 * or as text that can be compared. A test hands such a reply to the peer, lets the client run,
 * then fetches the last body sent to a path and compares it with the expected one. Nothing here
 * keeps state: the received requests live in the peer that is passed in.
 */
#include "support/qt/PlatformAdminScript.h"

#include <QJsonArray>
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
            // Keys come from the row's index, and the object sorts them as text: from eleven rows
            // on, "r10" stands before "r2".
            for (qsizetype i = 0; i < rows.size(); ++i) items.insert(QStringLiteral("r%1").arg(i), rows.at(i));
            return PeerReply::envelope(code, QJsonObject{{QStringLiteral("items"), items}});
        }
    }
    return PeerReply::envelope(code);
}

QStringList adminPaths() {
    return {
        QStringLiteral("/user/list"),       QStringLiteral("/user/create"),   QStringLiteral("/user/update"),
        QStringLiteral("/user/delete"),     QStringLiteral("/user/reg/list"), QStringLiteral("/user/reg/update"),
        QStringLiteral("/user/reg/delete"), QStringLiteral("/server/list"),   QStringLiteral("/server/create"),
        QStringLiteral("/server/update"),   QStringLiteral("/server/delete"),
    };
}

QJsonObject lastJsonBody(const PlatformTestPeer& peer, const QString& path) {
    const QList<RecordedRequest> received = peer.requests(path);
    if (received.isEmpty()) return {};
    return received.back().json().toObject();
}

std::string compactJson(const QJsonValue& value) {
    // QJsonObject keeps its members sorted by key, so the written text is
    // the same for equal objects whatever order they were built in.
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    // Checked before the wrapping below, because an undefined value put into a QJsonArray turns
    // into null and would look like a real null.
    if (value.isUndefined()) return "(undefined)";
    // A QJsonDocument takes only an array or an object at its top, so a plain value is wrapped and
    // the brackets are cut off again: true becomes [true], then true.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2).toStdString();
}

QJsonObject jsonObject(const char* text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // The expectation does not stop the test; the caller goes on with an empty object.
    EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject()) << "not a JSON object: " << text;
    return document.object();
}

}  // namespace ptt::test
