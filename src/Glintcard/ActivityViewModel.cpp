#include "Glintcard/ActivityViewModel.h"

#include <QJsonDocument>

namespace glintcard {

ActivityViewModel::ActivityViewModel(QObject* parent) : QObject(parent) {}

void ActivityViewModel::apply(const QByteArray& line) {
    const ActivityMessage message = decodeMessage(line);
    if (message.event != ActivityMessage::Event::start && !attributes_) {
        throw DecodingError("the activity has not started");
    }
    if (message.event == ActivityMessage::Event::start) attributes_ = message.attributes;
    static const char* const kEvents[] = {"start", "update", "end"};
    lastEvent_ = QString::fromLatin1(kEvents[static_cast<int>(message.event)]);
    if (message.state) {
        state_ = *message.state;
        views_ = describe(*attributes_, state_).toVariantMap();
        emit viewsChanged();
    }
    if (message.event == ActivityMessage::Event::end && !ended_) {
        ended_ = true;
        emit endedChanged();
        if (message.dismissImmediately) emit removalRequested();
    }
}

QJsonObject ActivityViewModel::describeCurrent() const {
    return attributes_ ? describe(*attributes_, state_) : QJsonObject{};
}

QByteArray ActivityViewModel::traceLine() const {
    return QJsonDocument(QJsonObject{{"event", lastEvent_}, {"state", state_.toJson()}, {"ended", ended_}})
        .toJson(QJsonDocument::Compact);
}

QUrl ActivityViewModel::presentationSource() const {
    static const QHash<QString, QString> kFiles{{"lockScreen", "LockScreenView.qml"},
                                                {"expanded", "ExpandedView.qml"},
                                                {"compact", "CompactView.qml"},
                                                {"minimal", "MinimalView.qml"}};
    return QUrl(QStringLiteral("qrc:/glintcard/") + kFiles.value(presentation_));
}

bool ActivityViewModel::setPresentation(const QString& name) {
    if (!isPresentation(name)) return false;
    if (name != presentation_) {
        presentation_ = name;
        emit presentationChanged();
    }
    return true;
}

void ActivityViewModel::showNext() {
    const qsizetype count = std::size(kPresentations);
    for (qsizetype i = 0; i < count; ++i) {
        if (presentation_ == QLatin1String(kPresentations[i])) {
            setPresentation(QString::fromLatin1(kPresentations[(i + 1) % count]));
            return;
        }
    }
}

void ActivityViewModel::dismiss() {
    if (dismissed_ || leaving_) return;
    dismissed_ = true;
    emit dismissed();
}

}  // namespace glintcard
