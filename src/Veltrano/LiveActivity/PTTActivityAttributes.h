#pragma once

// The Live Activity's data: what the app hands to the activity host when it
// requests or updates its activity. The widget program declares its own copy
// of these types (it links nothing of the app), so the names, members, case
// texts and coding here are a contract with it: change both or neither.

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ptt {

// Why a coded value could not be read, with the description to report.
class ActivityCodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, typeMismatch, dataCorrupted };

    ActivityCodingError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// What the voice link is doing. Coded as its case name.
enum class PTTLiveStatus { listening, receiving, transmitting };

QString rawValue(PTTLiveStatus status);
// Exactly one of the three case names, letter case included; anything else
// (the empty text too) gives no value.
std::optional<PTTLiveStatus> liveStatusFromRawValue(const QString& raw);
// The Chinese status word and the system symbol name. Only the app's copy
// has them; the widget maps the status to its own texts and icons.
QString displayText(PTTLiveStatus status);
QString iconName(PTTLiveStatus status);

inline size_t qHash(PTTLiveStatus status, size_t seed = 0) noexcept {
    return ::qHash(rawValue(status), seed);
}

// The fixed part of an activity: given once when it is requested.
struct PTTActivityAttributes {
    // The changing part, replaced as a whole by every update.
    struct ContentState {
        PTTLiveStatus status = PTTLiveStatus::listening;
        // The remote station being heard; present only while receiving.
        std::optional<QString> speaker;
        // Whole seconds of the operator's current transmission.
        std::int64_t speakingDuration = 0;
        // Online devices of the current group as last loaded.
        std::int64_t onlineCount = 0;

        friend bool operator==(const ContentState&, const ContentState&) = default;

        // Keys in member order; "speaker" only when present.
        QJsonObject toJson() const;
        // Throws ActivityCodingError: a missing required key, a value of the
        // wrong type, or a status text that is not a case name.
        static ContentState fromJson(const QJsonObject& object);
    };

    QString channelName;
    std::int64_t channelId = 0;
    // Own call sign, a hyphen and the own SSID.
    QString myCallSign;

    QJsonObject toJson() const;
    static PTTActivityAttributes fromJson(const QJsonObject& object);
};

using ActivityContentState = PTTActivityAttributes::ContentState;

// Compact JSON text with the keys in member order (a QJsonObject sorts its
// keys, so the ordered form is written by hand).
QByteArray encodeOrdered(const PTTActivityAttributes& attributes);
QByteArray encodeOrdered(const ActivityContentState& state);

// Feeds the members in order: the status text, a presence flag (and the
// speaker text when present), the duration, the count.
size_t qHash(const ActivityContentState& state, size_t seed = 0) noexcept;

}  // namespace ptt
