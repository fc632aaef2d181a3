#include "Glintcard/ActivityMessage.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace glintcard {

namespace {

QJsonObject objectAt(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isObject()) throw DecodingError(std::string("missing object \"") + key + "\"");
    return value.toObject();
}

ContentState contentState(const QJsonObject& message) {
    return ContentState::fromJson(objectAt(objectAt(message, "content"), "state"));
}

}  // namespace

ActivityMessage decodeMessage(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw DecodingError("not a JSON object: " + error.errorString().toStdString());
    }
    const QJsonObject message = document.object();
    const QString event = message.value(QLatin1String("event")).toString();
    ActivityMessage decoded;
    if (event == QLatin1String("start")) {
        decoded.event = ActivityMessage::Event::start;
        decoded.id = message.value(QLatin1String("id")).toString();
        decoded.attributes = PTTActivityAttributes::fromJson(objectAt(message, "attributes"));
        decoded.state = contentState(message);
    } else if (event == QLatin1String("update")) {
        decoded.event = ActivityMessage::Event::update;
        decoded.state = contentState(message);
    } else if (event == QLatin1String("end")) {
        decoded.event = ActivityMessage::Event::end;
        if (message.contains(QLatin1String("content")) && !message.value(QLatin1String("content")).isNull()) {
            decoded.state = contentState(message);
        }
        decoded.dismissImmediately =
            message.value(QLatin1String("dismissalPolicy")).toString() != QLatin1String("default");
    } else {
        throw DecodingError("unknown event \"" + event.toStdString() + "\"");
    }
    return decoded;
}

}  // namespace glintcard
