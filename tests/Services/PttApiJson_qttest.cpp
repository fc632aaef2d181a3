// How the platform's JSON values and row lists are read.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Services/PttApiJson.h"

using namespace ptt;
using namespace ptt::apijson;

namespace {

// A member value written as JSON text, e.g. member("5.0").
QJsonValue member(const char* json) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("{\"v\":") + json + "}");
    EXPECT_TRUE(document.isObject()) << json;
    return document.object().value(QLatin1String("v"));
}

TEST(PttApiJsonValues, Integers) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"5", 5},
        {"5.0", 5},
        {"-3", -3},
        {"0", 0},
        {"9007199254740993", 9007199254740993LL},
        {"5.5", std::nullopt},
        {"1e30", std::nullopt},
        {"\"5\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[5]", std::nullopt},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(integer(member(json)), expected) << json;
    EXPECT_EQ(integer(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(PttApiJsonValues, TextsFlagsAndTextLists) {
    EXPECT_EQ(text(member("\"BG0AAA\"")), QStringLiteral("BG0AAA"));
    EXPECT_EQ(text(member("\"\"")), QString());
    EXPECT_EQ(text(member("12345")), std::nullopt);
    EXPECT_EQ(text(member("null")), std::nullopt);

    const std::pair<const char*, std::optional<bool>> flags[] = {
        {"true", true},
        {"false", false},
        {"1", true},
        {"0", false},
        {"1.0", true},
        {"2", std::nullopt},
        {"\"true\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [json, expected] : flags) EXPECT_EQ(flag(member(json)), expected) << json;

    EXPECT_EQ(textList(member(R"(["user","admin"])")), QStringList({"user", "admin"}));
    EXPECT_EQ(textList(member("[]")), QStringList());
    EXPECT_EQ(textList(member(R"(["user",1])")), std::nullopt);
    EXPECT_EQ(textList(member(R"("admin")")), std::nullopt);
}

TEST(PttApiJsonRows, FirstMatchingPlaceWins) {
    const auto all = {RowPlace::dataArray, RowPlace::itemsObject, RowPlace::itemsArray};
    struct Case {
        const char* data;
        std::initializer_list<RowPlace> places;
        QList<int> ids;  // the "id" of each row, in order
    };
    const Case cases[] = {
        {R"([{"id":1},{"id":2}])", all, {1, 2}},
        {R"({"items":[{"id":3},{"id":4}]})", all, {3, 4}},
        {R"({"items":{"a":{"id":5},"b":{"id":6}}})", all, {5, 6}},
        // One element that is not an object spoils the place; none else matches.
        {R"([{"id":1},null])", all, {}},
        {R"({"items":[{"id":1},7]})", all, {}},
        {R"({"items":{"a":{"id":1},"b":"x"}})", all, {}},
        // Places that are not asked for are not read.
        {R"({"items":[{"id":3}]})", {RowPlace::dataArray, RowPlace::itemsObject}, {}},
        {R"([{"id":1}])", {RowPlace::itemsObject, RowPlace::itemsArray}, {}},
        {R"("nothing")", all, {}},
        {R"(null)", all, {}},
    };
    for (const Case& c : cases) {
        QList<int> ids;
        for (const QJsonObject& row : rows(member(c.data), c.places)) ids.append(row.value("id").toInt());
        EXPECT_EQ(ids, c.ids) << c.data;
    }
    EXPECT_TRUE(rows(QJsonValue(QJsonValue::Undefined), all).isEmpty());
}

TEST(PttApiJsonEnvelope, SuccessCodesAndFailureTexts) {
    auto reply = [](const char* json) { return QJsonDocument::fromJson(json).object(); };
    EXPECT_TRUE(isSuccess(reply(R"({"code":20000})")));
    EXPECT_TRUE(isSuccess(reply(R"({"code":60204})")));
    EXPECT_FALSE(isSuccess(reply(R"({"code":60204})"), /*alsoAlternateCode=*/false));
    EXPECT_TRUE(isSuccess(reply(R"({"code":20000})"), /*alsoAlternateCode=*/false));
    EXPECT_FALSE(isSuccess(reply(R"({"code":"20000"})")));
    EXPECT_FALSE(isSuccess(reply(R"({})")));

    EXPECT_EQ(envelopeFailure(reply(R"({"code":1,"message":"坏了"})"), "fallback"),
              PttApiError::serverError(QStringLiteral("坏了")));
    EXPECT_EQ(envelopeFailure(reply(R"({"code":1,"message":["坏了"]})"), "fallback"),
              PttApiError::serverError(QStringLiteral("fallback")));
}

// How a U+FEFF in JSON from outside is read: each one the string holds,
// written as it is or as "\uFEFF"; one before the document is a byte-order
// mark; after an escape's backslash it is no letter of an escape, and the
// document is refused as before.
TEST(PeerJson, EveryFeffAStringHoldsIsKept) {
    const QByteArray bom("\xEF\xBB\xBF");
    const QString feff(QChar(0xFEFF));
    struct Case {
        const char* what;
        QByteArray json;
        std::optional<QString> value;  // the first element; none: refused
    };
    const Case cases[] = {
        {"at a string's start", "[\"" + bom + "A\"]", feff + "A"},
        {"the whole string", "[\"" + bom + "\"]", feff},
        {"two at the start", "[\"" + bom + bom + "A\"]", feff + feff + "A"},
        {"inside and at the end", "[\"A" + bom + "B" + bom + "\"]", "A" + feff + "B" + feff},
        {"written as an escape", R"(["\uFEFFA"])", feff + "A"},
        {"after an escaped backslash", "[\"\\\\" + bom + "A\"]", "\\" + feff + "A"},
        {"after a lone backslash: no escape", "[\"\\" + bom + "A\"]", std::nullopt},
        {"before the document", bom + "[\"A\"]", QStringLiteral("A")},
        {"before the document and in a string", bom + "[\"" + bom + "A\"]", feff + "A"},
        {"outside a string", "[" + bom + "\"A\"]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonParseError error{};
        const QJsonDocument document = peerJsonFromUtf8(c.json, &error);
        if (!c.value) {
            EXPECT_NE(error.error, QJsonParseError::NoError);
            continue;
        }
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_EQ(document.array().at(0).toString(), *c.value);
    }
    // A key keeps it too, and so does what the app wrote itself and reads back.
    const QJsonObject object{{feff + "k", feff + "v"}};
    const QJsonDocument back = peerJsonFromUtf8(QJsonDocument(object).toJson());
    EXPECT_EQ(back.object(), object);
}

}  // namespace
