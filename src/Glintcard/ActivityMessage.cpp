/*
 * Turns one line of JSON from the host into an ActivityMessage. decodeMessage parses the bytes,
 * picks a branch by the "event" text and fills just the fields that event carries. A failed check
 * throws DecodingError before anything is returned, so a caller never holds a half-read message.
 * Nothing is kept between lines: whether a message fits the activity on show is for the view model
 * to decide.
 */
#include "Glintcard/ActivityMessage.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include "PTTInfra/Network/ShownPeerText.h"

namespace glintcard {

namespace {

// An absent key gives an undefined value, which isObject() refuses, so a missing key, null and a
// wrong type all end in the same error.
QJsonObject objectAt(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isObject()) throw DecodingError(std::string("missing object \"") + key + "\"");
    return value.toObject();
}

void readContent(const QJsonObject& message, ActivityMessage& decoded) {
    const QJsonObject content = objectAt(message, "content");
    decoded.state = ContentState::fromJson(objectAt(content, "state"));
    const QJsonValue staleDate = content.value(QLatin1String("staleDate"));
    // Anything but a number counts as no date, and the content is then not treated as stale.
    if (staleDate.isDouble()) decoded.staleDate = staleDate.toDouble();
}

}  // namespace

ActivityMessage decodeMessage(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = ptt::peerJsonFromUtf8(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw DecodingError("not a JSON object: " + error.errorString().toStdString());
    }
    const QJsonObject message = document.object();
    const QString event = message.value(QLatin1String("event")).toString();
    ActivityMessage decoded;
    if (event == QLatin1String("start")) {
        decoded.event = ActivityMessage::Event::start;
        decoded.attributes = PTTActivityAttributes::fromJson(objectAt(message, "attributes"));
        readContent(message, decoded);
    } else if (event == QLatin1String("update")) {
        decoded.event = ActivityMessage::Event::update;
        readContent(message, decoded);
    } else if (event == QLatin1String("end")) {
        decoded.event = ActivityMessage::Event::end;
        // With the content absent or null, state stays empty and the view model keeps the last
        // one.
        if (message.contains(QLatin1String("content")) && !message.value(QLatin1String("content")).isNull()) {
            readContent(message, decoded);
        }
        // A missing policy also dismisses at once.
        decoded.dismissImmediately =
            message.value(QLatin1String("dismissalPolicy")).toString() != QLatin1String("default");
    } else if (event == QLatin1String("appActive")) {
        decoded.event = ActivityMessage::Event::appActive;
        const QJsonValue active = message.value(QLatin1String("active"));
        if (!active.isBool()) throw DecodingError("key \"active\" is not a flag");
        decoded.appActive = active.toBool();
        return decoded;
    } else {
        throw DecodingError("unknown event \"" + event.toStdString() + "\"");
    }
    decoded.id = message.value(QLatin1String("id")).toString();
    return decoded;
}

}  // namespace glintcard
