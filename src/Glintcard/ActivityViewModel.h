#pragma once

// What the QML views bind to: the views' texts, symbols and colours for the
// latest content, which presentation the card shows, and whether the card is
// shown at all. Fed with the host's lines; one program shows the app's
// activities one after the other, the last one started. Tells the program
// when the user dismissed the shown activity.

#include "Glintcard/ActivityMessage.h"

#include <QFont>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace glintcard {

class ActivityViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap views READ views NOTIFY viewsChanged)
    // False until the first content has come: the views have nothing to show.
    Q_PROPERTY(bool hasContent READ hasActivity NOTIFY viewsChanged)
    Q_PROPERTY(QString presentation READ presentation NOTIFY presentationChanged)
    Q_PROPERTY(QUrl presentationSource READ presentationSource NOTIFY presentationChanged)
    Q_PROPERTY(bool ended READ ended NOTIFY endedChanged)
    Q_PROPERTY(bool cardVisible READ cardVisible NOTIFY cardVisibleChanged)

public:
    // The wall clock in seconds since 2001-01-01 UTC (tests give their own).
    using WallClock = std::function<double()>;

    explicit ActivityViewModel(QObject* parent = nullptr);
    explicit ActivityViewModel(WallClock clock, QObject* parent = nullptr);

    // Applies one line from the host. A bad line throws DecodingError and
    // changes nothing; an update before the start is refused the same way.
    // Updates and ends of an activity other than the shown one are ignored:
    // false then.
    bool apply(const QByteArray& line);

    bool hasActivity() const { return attributes_.has_value(); }
    QString activityId() const { return id_; }
    QJsonObject describeCurrent() const;
    // The last applied event and the state shown, as one compact JSON line:
    // {"event":..., "state":{...}, "ended":bool, "stale":bool, "visible":bool}
    // (an appActive line traces the state it leaves as it was).
    QByteArray traceLine() const;

    QVariantMap views() const { return views_; }
    QString presentation() const { return presentation_; }
    QUrl presentationSource() const;
    bool ended() const { return ended_; }
    // A content arrived already stale: the app has lost its voice link.
    bool stale() const { return stale_; }
    // The card is shown: an activity with content, neither removed by its
    // end nor dismissed by the user, while the app's own window is not the
    // active one.
    bool cardVisible() const;

    // A name as the views show it, cut to its line by the app's one rule
    // for names (PTTInfra/Network/ShownPeerTextFit.h: the marks and a
    // station's SSID stay). A line that shrinks its font to fit gives the
    // smallest pixel size it may take (0: one size), the cut is made there.
    Q_INVOKABLE QString fitName(const QString& shown, const QFont& font, qreal width,
                                qreal smallestPixelSize = 0) const;
    // The width a name takes whole: the line's preferred width in a layout.
    Q_INVOKABLE qreal nameWidth(const QString& shown, const QFont& font) const;

    // False for a name that is not a presentation.
    bool setPresentation(const QString& name);
    Q_INVOKABLE void showNext();
    // The user closed the card: reported once per activity, and not at all
    // once the program is leaving on its own.
    Q_INVOKABLE void dismiss();
    void leave() { leaving_ = true; }

signals:
    void viewsChanged();
    void presentationChanged();
    void endedChanged();
    void cardVisibleChanged();
    void dismissed(const QString& id);

private:
    void setFlag(bool& flag, bool value);
    void refreshViews();

    WallClock clock_;
    std::optional<PTTActivityAttributes> attributes_;
    QString id_;
    ContentState state_;
    QString lastEvent_;
    QVariantMap views_;
    QString presentation_ = QStringLiteral("lockScreen");
    bool ended_ = false;
    bool stale_ = false;
    bool removed_ = false;
    bool dismissed_ = false;
    bool appActive_ = false;
    bool leaving_ = false;
};

}  // namespace glintcard
