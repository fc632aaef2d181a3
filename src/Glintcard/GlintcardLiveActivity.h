#pragma once

// The widget program's side of the Live Activity: its own copy of the
// activity types (it shares no code with the app, only their coding), the
// status tables, and everything its views show, computed here so that the
// QML views only lay out and bind.

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace glintcard {

// A coded value that could not be read, with its description.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PTTLiveStatus { listening, receiving, transmitting };

QString rawValue(PTTLiveStatus status);
std::optional<PTTLiveStatus> liveStatusFromRawValue(const QString& raw);

struct PTTActivityAttributes {
    struct ContentState {
        PTTLiveStatus status = PTTLiveStatus::listening;
        std::optional<QString> speaker;
        std::int64_t speakingDuration = 0;
        std::int64_t onlineCount = 0;

        friend bool operator==(const ContentState&, const ContentState&) = default;

        QJsonObject toJson() const;
        // Throws DecodingError.
        static ContentState fromJson(const QJsonObject& object);
    };

    QString channelName;
    std::int64_t channelId = 0;
    QString myCallSign;

    QJsonObject toJson() const;
    static PTTActivityAttributes fromJson(const QJsonObject& object);
};

using ContentState = PTTActivityAttributes::ContentState;

// The text before the first hyphen; a text without one comes back whole.
QString shortCallSign(const QString& text);
// Below a minute "45s", else minutes and seconds "12:05".
QString compactDuration(std::int64_t seconds);
// Always minutes and seconds ("0:45", "60:00"); minutes are not capped.
QString talkTime(std::int64_t seconds);

// The presentations the program draws, in the order the window cycles them.
inline constexpr const char* kPresentations[] = {"lockScreen", "expanded", "compact", "minimal"};
bool isPresentation(const QString& name);

// What every view shows for one activity: texts, symbol names and glyphs,
// tints with their opacity and resulting colour, and which case of each view
// applies. Keys: "lockScreen", "compactLeading", "compactTrailing",
// "minimal", "expandedLeading", "expandedTrailing", "expandedCenter",
// "expandedBottom". A value that changes with a transition names it under
// "transition": "numeric" (the digits count upwards), "push" (enters and
// leaves from the bottom edge) or "none". With `linkLost` (the content came
// already stale) the status texts read "未连接" and no count is shown. The
// channel's and the stations' names show as the app shows them
// (shownPeerName): an odd character as a mark where it is.
QJsonObject describe(const PTTActivityAttributes& attributes, const ContentState& state, bool linkLost = false);

// The status texts while the app's voice link is down.
inline constexpr char16_t kLinkLostLabel[] = u"未连接";

// Side of the minimal view, which its disc fills.
inline constexpr double kMinimalSize = 24;

// The icon font's glyph for a system symbol name; empty when unknown.
QString glyphFor(const QString& symbolName);
// The family of the icon font the glyphs belong to.
inline constexpr char kIconFontFamily[] = "Material Icons";

}  // namespace glintcard
