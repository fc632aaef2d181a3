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
    // False until the first content has come: the views have nothing to show.
    Q_PROPERTY(bool hasContent READ hasActivity NOTIFY viewsChanged)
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
    // The last applied event and the state shown, as one compact JSON line:
    // {"event":..., "state":{...}, "ended":bool}.
    QByteArray traceLine() const;

    QVariantMap views() const { return views_; }
    QString presentation() const { return presentation_; }
    QUrl presentationSource() const;
    bool ended() const { return ended_; }

    // False for a name that is not a presentation.
    bool setPresentation(const QString& name);
    Q_INVOKABLE void showNext();
    // The user closed the window: reported once, and not at all once the
    // program is leaving on its own (quitting closes the window too).
    Q_INVOKABLE void dismiss();
    void leave() { leaving_ = true; }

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
    QString lastEvent_;
    QVariantMap views_;
    QString presentation_ = QStringLiteral("lockScreen");
    bool ended_ = false;
    bool dismissed_ = false;
    bool leaving_ = false;
};

}  // namespace glintcard
