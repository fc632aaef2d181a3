/*
 * Holds the state behind the card and turns host lines into property changes. apply() decodes a
 * line, refuses or ignores one that does not fit, stores the rest, rebuilds views_ through
 * describe() and emits the signals. Visibility is computed by cardVisible() from several flags and
 * not stored, so apply() and dismiss() compare it before and after their changes to know whether
 * to signal. A start must come before any update or end, as it supplies the attributes that
 * describe() needs.
 */
#include "Glintcard/ActivityViewModel.h"

#include <QDateTime>
#include <QJsonDocument>

#include "PTTInfra/Network/ShownPeerTextFit.h"

namespace glintcard {

namespace {

double wallSecondsSinceReferenceDate() {
    // 2001-01-01T00:00:00Z in seconds since the Unix epoch.
    constexpr double kReferenceDate = 978307200.0;
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDate;
}

}  // namespace

ActivityViewModel::ActivityViewModel(QObject* parent) : ActivityViewModel(wallSecondsSinceReferenceDate, parent) {}

ActivityViewModel::ActivityViewModel(WallClock clock, QObject* parent) : QObject(parent), clock_(std::move(clock)) {}

bool ActivityViewModel::apply(const QByteArray& line) {
    // Decoding runs before any member is touched, so a throw here leaves the model as it was.
    const ActivityMessage message = decodeMessage(line);
    if (message.event == ActivityMessage::Event::appActive) {
        const bool wasVisible = cardVisible();
        lastEvent_ = QStringLiteral("appActive");
        appActive_ = message.appActive;
        if (cardVisible() != wasVisible) emit cardVisibleChanged();
        return true;
    }
    // Checked after the appActive branch, which needs no activity and may come before the first
    // start.
    if (message.event != ActivityMessage::Event::start && !attributes_) {
        throw DecodingError("the activity has not started");
    }
    // A line of an activity the card no longer shows (the one a room
    // switch replaced) changes nothing.
    if (message.event != ActivityMessage::Event::start && !message.id.isEmpty() && message.id != id_) return false;

    // Taken before a start clears removed_ and dismissed_, so that a card coming back counts as a
    // change.
    const bool wasVisible = cardVisible();
    if (message.event == ActivityMessage::Event::start) {
        attributes_ = message.attributes;
        id_ = message.id;
        removed_ = false;
        dismissed_ = false;
        setFlag(ended_, false);
    }
    // Indexed by the enum's value: the order must match Event, whose fourth value, appActive, has
    // already returned above.
    static const char* const kEvents[] = {"start", "update", "end"};
    lastEvent_ = QString::fromLatin1(kEvents[static_cast<int>(message.event)]);
    if (message.state) {
        state_ = *message.state;
        // Judged once, on arrival: a date of 100 is stale when the clock reads 100 or more. No
        // timer turns a shown content stale later.
        stale_ = message.staleDate && *message.staleDate <= clock_();
        refreshViews();
    }
    if (message.event == ActivityMessage::Event::end) {
        setFlag(ended_, true);
        if (message.dismissImmediately) removed_ = true;
    }
    if (cardVisible() != wasVisible) emit cardVisibleChanged();
    return true;
}

// Dereferences attributes_, so it may run only once a start has set them.
void ActivityViewModel::refreshViews() {
    views_ = describe(*attributes_, state_, stale_).toVariantMap();
    emit viewsChanged();
}

// Emits endedChanged whichever flag is passed, so it suits ended_ alone.
void ActivityViewModel::setFlag(bool& flag, bool value) {
    if (flag == value) return;
    flag = value;
    emit endedChanged();
}

bool ActivityViewModel::cardVisible() const {
    return hasActivity() && !removed_ && !dismissed_ && !appActive_;
}

QJsonObject ActivityViewModel::describeCurrent() const {
    return attributes_ ? describe(*attributes_, state_, stale_) : QJsonObject{};
}

QByteArray ActivityViewModel::traceLine() const {
    return QJsonDocument(QJsonObject{{"event", lastEvent_},
                                     {"state", state_.toJson()},
                                     {"ended", ended_},
                                     {"stale", stale_},
                                     {"visible", cardVisible()}})
        .toJson(QJsonDocument::Compact);
}

QUrl ActivityViewModel::presentationSource() const {
    static const QHash<QString, QString> kFiles{{"lockScreen", "LockScreenView.qml"},
                                                {"expanded", "ExpandedView.qml"},
                                                {"compact", "CompactView.qml"},
                                                {"minimal", "MinimalView.qml"}};
    return QUrl(QStringLiteral("qrc:/glintcard/") + kFiles.value(presentation_));
}

QString ActivityViewModel::fitName(const QString& shown, const QFont& font, qreal width, qreal smallestPixelSize) const {
    return ptt::fitShownName(shown, font, width, smallestPixelSize);
}

qreal ActivityViewModel::nameWidth(const QString& shown, const QFont& font) const {
    return ptt::shownNameWidth(shown, font);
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

// A card hidden by the app's active window can still be dismissed: dismissed() is emitted,
// cardVisibleChanged is not. The next start clears dismissed_.
void ActivityViewModel::dismiss() {
    if (dismissed_ || leaving_ || !hasActivity()) return;
    const bool wasVisible = cardVisible();
    dismissed_ = true;
    if (wasVisible) emit cardVisibleChanged();
    emit dismissed(id_);
}

}  // namespace glintcard
