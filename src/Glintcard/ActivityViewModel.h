#pragma once

// What the QML views bind to: the views' texts, symbols and colours for the
// latest content, and which presentation the window shows. Fed with the
// host's lines; tells the program when to quit and when the user dismissed
// the activity.

#include "Glintcard/ActivityMessage.h"

#include <QObject>
#include <QUrl>
#include <QVariantMap>

namespace glintcard {

class ActivityViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap views READ views NOTIFY viewsChanged)
    Q_PROPERTY(QString presentation READ presentation NOTIFY presentationChanged)
    Q_PROPERTY(QUrl presentationSource READ presentationSource NOTIFY presentationChanged)
    Q_PROPERTY(bool ended READ ended NOTIFY endedChanged)

public:
    explicit ActivityViewModel(QObject* parent = nullptr);

    // Applies one line from the host. A bad line throws DecodingError and
    // changes nothing; an update before the start is refused the same way.
    void apply(const QByteArray& line);

    bool hasActivity() const { return attributes_.has_value(); }
    QJsonObject describeCurrent() const;

    QVariantMap views() const { return views_; }
    QString presentation() const { return presentation_; }
    QUrl presentationSource() const;
    bool ended() const { return ended_; }

    // False for a name that is not a presentation.
    bool setPresentation(const QString& name);
    Q_INVOKABLE void showNext();
    // The user closed the window: reported once.
    Q_INVOKABLE void dismiss();

signals:
    void viewsChanged();
    void presentationChanged();
    void endedChanged();
    void dismissed();
    // The host ended the activity for immediate removal.
    void removalRequested();

private:
    std::optional<PTTActivityAttributes> attributes_;
    ContentState state_;
    QVariantMap views_;
    QString presentation_ = QStringLiteral("lockScreen");
    bool ended_ = false;
    bool dismissed_ = false;
};

}  // namespace glintcard
