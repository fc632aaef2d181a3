#pragma once

// The radio-control messages as texts: "[json]" followed at once by one
// compact JSON object whose "kind" is "radio" and whose "op" names the
// message. Reading is strict, because the texts come from any station of
// the group: an integer is a JSON number with an integral value that fits
// the target type (never a boolean, never a text), a boolean is a JSON
// boolean (never 0 or 1), a text is a JSON string.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ptt::radio {

inline constexpr std::string_view kPrefix = "[json]";

// What a radio-control text holds once the envelope has been checked.
struct IncomingMessage {
    QString op;
    QJsonObject body;
};

// Why a text was not taken as a radio-control message.
enum class Rejection {
    notRadioText,  // no "[json]" prefix (an ordinary group text)
    notJsonObject, // the JSON does not parse, or its top level is no object
    otherKind,     // "kind" is not the text "radio"
    noOp,          // "op" is missing or not a text
};

// Parses one received text; exact, case-sensitive prefix.
std::variant<IncomingMessage, Rejection> parseIncoming(std::string_view text);

// A value the session sends with "set_param".
using ParamValue = std::variant<int64_t, bool, QString>;

// The text sent for a message: prefix and compact JSON with "kind", "op",
// "req" when given, then the extra keys (an extra key replaces an envelope
// key of the same name). Nothing when the writer gives no text.
std::optional<std::string> buildOutgoing(const QString& op, const std::optional<QString>& req,
                                         const QJsonObject& extra);

// ---- strict readers of one JSON value
std::optional<int64_t> readInt64(const QJsonValue& v);
std::optional<uint64_t> readUInt64(const QJsonValue& v);
std::optional<bool> readBool(const QJsonValue& v);
std::optional<QString> readText(const QJsonValue& v);

// A "get_param" reply's decimal integer: an optional "+" or "-", then
// digits only, within the signed 64-bit range; nothing otherwise.
std::optional<int64_t> parseDecimalInteger(const QString& text);

// A value from outside as it may appear in one log line: control
// characters replaced, at most `limit` characters kept.
std::string forLog(const QString& text, int limit = 120);
// The printed form of any JSON value (texts as they are, others as JSON).
QString printedForm(const QJsonValue& v);

}  // namespace ptt::radio
