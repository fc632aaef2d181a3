// The strict readers of radio-control texts: which JSON values count as
// integers, booleans and texts, the decimal integers of parameter replies,
// and the envelope checks.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

#include "Veltrano/Radio/RadioMessage.h"

using namespace ptt::radio;

namespace {

// The value of "v" in a one-key object written as JSON.
QJsonValue value(const char* json) {
    // The wrapping object is there because Qt's parser has long taken only an object or an array
    // at the top level. Text that fails to parse gives an Undefined value here, so a mistyped
    // literal would still pass in a row that expects nullopt.
    return QJsonDocument::fromJson(QByteArray("{\"v\":") + json + "}").object().value("v");
}

// Wholeness goes by value, not spelling: 40.0 and 4e1 both read as 40. Each row runs through both
// readers, because their ranges differ. 9223372036854775808 is 2^63, one past the signed maximum,
// so only the unsigned reader returns it.
TEST(RadioMessage, NumbersAreIntegersOnlyWhenWholeAndInRange) {
    struct Case {
        const char* json;
        // An empty optional means the value was refused, which stays distinct from a valid 0.
        std::optional<int64_t> asInt64;
        std::optional<uint64_t> asUInt64;
    };
    const Case cases[] = {
        {"0", 0, 0u},
        {"-0", 0, 0u},
        {"40", 40, 40u},
        {"40.0", 40, 40u},
        {"4e1", 40, 40u},
        {"-5", -5, std::nullopt},
        {"40.5", std::nullopt, std::nullopt},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), 9223372036854775807u},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min(), std::nullopt},
        {"9223372036854775808", std::nullopt, 9223372036854775808u},
        {"18446744073709551615", std::nullopt, std::nullopt},  // read as 2^64
        {"1e300", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"false", std::nullopt, std::nullopt},
        {"\"40\"", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"[40]", std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The two checks are shared by all rows, so the trace names the row that failed.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(readInt64(value(c.json)), c.asInt64);
        EXPECT_EQ(readUInt64(value(c.json)), c.asUInt64);
    }
    // No JSON text spells Undefined, so it is built by hand. It is what QJsonObject gives for a
    // missing key.
    EXPECT_EQ(readInt64(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(RadioMessage, BooleansAndTextsAreNothingElse) {
    // An empty optional equals neither true nor false, so a refusal cannot pass as false in the
    // next check.
    EXPECT_EQ(readBool(value("true")), true);
    EXPECT_EQ(readBool(value("false")), false);
    EXPECT_EQ(readBool(value("1")), std::nullopt);
    EXPECT_EQ(readBool(value("0")), std::nullopt);
    EXPECT_EQ(readBool(value("\"true\"")), std::nullopt);
    EXPECT_EQ(readText(value("\"USB\"")), QStringLiteral("USB"));
    // Empty text is still a text: the result holds an empty string and is not nullopt.
    EXPECT_EQ(readText(value("\"\"")), QString());
    EXPECT_EQ(readText(value("5")), std::nullopt);
    EXPECT_EQ(readText(value("null")), std::nullopt);
}

// Stricter than the JSON reader: "40.0" is refused here although readInt64 takes 40.0. Leading
// zeros stay decimal, so "007" is 7, and surrounding spaces are not trimmed.
TEST(RadioMessage, ParameterRepliesAreSignedDecimalIntegers) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"40", 40},
        {"+40", 40},
        {"-40", -40},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"40.0", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-4", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"0x10", std::nullopt},
        {"４０", std::nullopt},  // full-width digits
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDecimalInteger(QString::fromUtf8(text)), expected) << text;
}

// The expected reasons fix the order of the checks: prefix, JSON object, kind, op. "[json]{}"
// lacks both kind and op, yet must report otherKind.
TEST(RadioMessage, TheEnvelopeIsCheckedBeforeAnythingIsRead) {
    const std::pair<const char*, Rejection> rejected[] = {
        {"hello", Rejection::notRadioText},
        {"[JSON]{}", Rejection::notRadioText},
        {" [json]{}", Rejection::notRadioText},
        {"[json]", Rejection::notJsonObject},
        {"[json] ", Rejection::notJsonObject},
        {"[json][1]", Rejection::notJsonObject},
        {"[json]\"radio\"", Rejection::notJsonObject},
        {"[json]{\"kind\":\"radio\"", Rejection::notJsonObject},
        {"[json]{\"kind\":\"radio\",\"op\":\"state\"}x", Rejection::notJsonObject},
        {"[json]{}", Rejection::otherKind},
        {"[json]{\"kind\":\"RADIO\",\"op\":\"state\"}", Rejection::otherKind},
        {"[json]{\"kind\":true,\"op\":\"state\"}", Rejection::otherKind},
        {"[json]{\"kind\":\"radio\"}", Rejection::noOp},
        {"[json]{\"kind\":\"radio\",\"op\":[\"state\"]}", Rejection::noOp},
    };
    for (const auto& [text, reason] : rejected) {
        const auto parsed = parseIncoming(text);
        // This must be an ASSERT, because std::get throws when the variant holds the other
        // alternative.
        ASSERT_TRUE(std::holds_alternative<Rejection>(parsed)) << text;
        EXPECT_EQ(std::get<Rejection>(parsed), reason) << text;
    }
    // Nested far beyond any real message: refused, not a stack overflow.
    const std::string deep = "[json]{\"kind\":\"radio\",\"op\":\"state\",\"x\":" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    // The brackets balance, so the text is well-formed and only its depth can be the reason for
    // refusal. Which Rejection comes back is left open.
    EXPECT_TRUE(std::holds_alternative<Rejection>(parseIncoming(deep)));

    // A space after the prefix is accepted, unlike one before it, and key order does not matter.
    const auto ok = parseIncoming(R"([json] {"op":"state","kind":"radio","hz":1})");
    ASSERT_TRUE(std::holds_alternative<IncomingMessage>(ok));
    EXPECT_EQ(std::get<IncomingMessage>(ok).op, "state");
    EXPECT_EQ(std::get<IncomingMessage>(ok).body.value("hz").toInt(), 1);
}

TEST(RadioMessage, OutgoingMessagesAreCompactAndExtraKeysWin) {
    EXPECT_EQ(buildOutgoing("app_active", std::nullopt, {}), R"([json]{"kind":"radio","op":"app_active"})");
    // Keys come out sorted, so "mode" lands between "kind" and "op". "req" appears only when an id
    // is given.
    EXPECT_EQ(buildOutgoing("set_mode", QStringLiteral("y3"), {{"mode", "USB"}}),
              R"([json]{"kind":"radio","mode":"USB","op":"set_mode","req":"y3"})");
    // The extra "op" replaces the "x" passed as the operation, and non-ASCII text goes out as
    // UTF-8, not as escapes.
    EXPECT_EQ(buildOutgoing("x", QStringLiteral("y1"), {{"op", "other"}, {"mode", "中"}}),
              "[json]{\"kind\":\"radio\",\"mode\":\"中\",\"op\":\"other\",\"req\":\"y1\"}");
}

TEST(RadioMessage, TextsFromOutsideFitOnOneLogLine) {
    EXPECT_EQ(forLog(QStringLiteral("ok")), "ok");
    // Newline, carriage return, escape and the right-to-left override each become one "?". The
    // "[31m" stays, being plain characters without its escape.
    EXPECT_EQ(forLog(QStringLiteral("a\nb\r\x1b[31m\u202Ec")), "a?b??[31m?c");
    // The limit counts kept characters; the ellipsis comes on top, giving six here.
    EXPECT_EQ(forLog(QString(200, QLatin1Char('x')), 5), "xxxxx…");
    EXPECT_EQ(printedForm(value("{\"a\":[1,true]}")), R"({"a":[1,true]})");
    EXPECT_EQ(printedForm(value("12")), "12");
    EXPECT_EQ(printedForm(value("1.5")), "1.5");
    EXPECT_EQ(printedForm(value("null")), "null");
    // Undefined prints as nothing, which keeps it apart from an explicit null.
    EXPECT_EQ(printedForm(QJsonValue(QJsonValue::Undefined)), "");
}

}  // namespace
