/*
 * Checks how an activity's state and attributes are written as JSON and read back. Status names
 * are mapped to values and texts first; then whole states go through encodeOrdered() and
 * fromJson() and must come back equal, while unusable objects must raise an ActivityCodingError of
 * the right kind. Equality and hashing have a test of their own, since the round trips rely on
 * comparing states. The tests share no state, so their order doesn't matter.
 */
#include "Veltrano/LiveActivity/PTTActivityAttributes.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSet>

#include <limits>

namespace ptt {
namespace {

using Kind = ActivityCodingError::Kind;

// Text that isn't valid JSON gives a null document and so an empty object, without any error. A
// typing mistake in a test table would therefore show up as a missing key and not as a parse
// failure.
QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

TEST(LiveStatus, RawValuesAreExactCaseNames) {
    const struct {
        const char* raw;
        std::optional<PTTLiveStatus> expected;
    } cases[] = {
        {"listening", PTTLiveStatus::listening},
        {"receiving", PTTLiveStatus::receiving},
        {"transmitting", PTTLiveStatus::transmitting},
        {"TRANSMITTING", std::nullopt},
        {"Transmitting", std::nullopt},
        {"transmitting ", std::nullopt},
        {"", std::nullopt},
        {"idle", std::nullopt},
    };
    for (const auto& c : cases) {
        // Matching is exact: a change of case or a trailing space gives no status, not the nearest
        // one.
        EXPECT_EQ(liveStatusFromRawValue(QString::fromUtf8(c.raw)), c.expected) << c.raw;
        // Only rows with a status can be turned back into text, and the dereference needs that
        // check.
        if (c.expected) {
            EXPECT_EQ(rawValue(*c.expected), QString::fromUtf8(c.raw));
        }
    }
}

TEST(LiveStatus, DisplayTextsAndSymbols) {
    EXPECT_EQ(displayText(PTTLiveStatus::listening), QStringLiteral("守听中"));
    EXPECT_EQ(displayText(PTTLiveStatus::receiving), QStringLiteral("接收中"));
    EXPECT_EQ(displayText(PTTLiveStatus::transmitting), QStringLiteral("发射中"));
    EXPECT_EQ(iconName(PTTLiveStatus::listening), QStringLiteral("antenna.radiowaves.left.and.right"));
    EXPECT_EQ(iconName(PTTLiveStatus::receiving), QStringLiteral("speaker.wave.2.fill"));
    EXPECT_EQ(iconName(PTTLiveStatus::transmitting), QStringLiteral("mic.fill"));
}

TEST(ContentStateCoding, WritesMemberKeysInOrderAndLeavesAnAbsentSpeakerOut) {
    const struct {
        ActivityContentState state;
        const char* json;
    } cases[] = {
        {{PTTLiveStatus::listening, std::nullopt, 0, 3},
         R"({"status":"listening","speakingDuration":0,"onlineCount":3})"},
        {{PTTLiveStatus::receiving, QStringLiteral("BD4XYZ-7"), 0, 3},
         R"({"status":"receiving","speaker":"BD4XYZ-7","speakingDuration":0,"onlineCount":3})"},
        {{PTTLiveStatus::transmitting, std::nullopt, 3600, 0},
         R"({"status":"transmitting","speakingDuration":3600,"onlineCount":0})"},
        // Texts are escaped, not cut: quotes, backslashes, Chinese.
        {{PTTLiveStatus::receiving, QStringLiteral("a\"b\\c 中继"), 0, 0},
         "{\"status\":\"receiving\",\"speaker\":\"a\\\"b\\\\c 中继\",\"speakingDuration\":0,\"onlineCount\":0}"},
    };
    for (const auto& c : cases) {
        // The bytes are compared first because a QJsonObject keeps its keys sorted and can't show
        // the order they were written in. The two checks after that compare parsed content, where
        // order no longer counts.
        const QByteArray encoded = encodeOrdered(c.state);
        EXPECT_EQ(encoded, QByteArray(c.json));
        EXPECT_EQ(parse(encoded), c.state.toJson());
        EXPECT_EQ(ActivityContentState::fromJson(parse(encoded)), c.state);
    }
}

TEST(ContentStateCoding, NullOrMissingSpeakerReadsAsNoSpeaker) {
    const ActivityContentState withoutSpeaker{PTTLiveStatus::listening, std::nullopt, 0, 3};
    for (const char* json : {R"({"status":"listening","speaker":null,"speakingDuration":0,"onlineCount":3})",
                             R"({"status":"listening","speakingDuration":0,"onlineCount":3})",
                             R"({"onlineCount":3,"extra":[1,2],"speakingDuration":0,"status":"listening"})"}) {
        EXPECT_EQ(ActivityContentState::fromJson(parse(json)), withoutSpeaker) << json;
    }
}

TEST(ContentStateCoding, RefusesBadStatesAsAWhole) {
    const struct {
        const char* json;
        // A value of the wrong JSON type, such as "5" for a number, is a typeMismatch. One of the
        // right type that can't be used is dataCorrupted: 1.5 is a number but not whole, and 1e300
        // is far above the 64-bit limit of about 9.2e18.
        Kind kind;
    } cases[] = {
        {R"({"status":"Listening","speakingDuration":0,"onlineCount":0})", Kind::dataCorrupted},
        {R"({"status":"LISTENING","speakingDuration":0,"onlineCount":0})", Kind::dataCorrupted},
        {R"({"status":"","speakingDuration":0,"onlineCount":0})", Kind::dataCorrupted},
        {R"({"status":"talking","speakingDuration":0,"onlineCount":0})", Kind::dataCorrupted},
        {R"({"status":0,"speakingDuration":0,"onlineCount":0})", Kind::typeMismatch},
        {R"({"speakingDuration":0,"onlineCount":0})", Kind::keyNotFound},
        {R"({"status":"listening","onlineCount":0})", Kind::keyNotFound},
        {R"({"status":"listening","speakingDuration":0})", Kind::keyNotFound},
        {R"({"status":"listening","speakingDuration":"5","onlineCount":0})", Kind::typeMismatch},
        {R"({"status":"listening","speakingDuration":1.5,"onlineCount":0})", Kind::dataCorrupted},
        {R"({"status":"listening","speakingDuration":0,"onlineCount":1e300})", Kind::dataCorrupted},
        {R"({"status":"receiving","speaker":7,"speakingDuration":0,"onlineCount":0})", Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        try {
            ActivityContentState::fromJson(parse(c.json));
            // Reached only when nothing was thrown. It records the failure and lets the loop go on
            // to the remaining rows.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const ActivityCodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
        }
    }
}

TEST(ContentStateCoding, SixtyFourBitCountsSurviveTheTextForm) {
    // 9007199254740993 is 2^53 + 1, the first positive integer a double can't hold; a detour
    // through double would turn it into 9007199254740992.
    for (std::int64_t value : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                               std::int64_t{9007199254740993}, std::int64_t{-1}}) {
        const ActivityContentState state{PTTLiveStatus::transmitting, std::nullopt, value, value};
        EXPECT_EQ(ActivityContentState::fromJson(parse(encodeOrdered(state))), state) << value;
    }
}

TEST(ContentStateEquality, ComparesAndHashesEveryMember) {
    const ActivityContentState base{PTTLiveStatus::receiving, QStringLiteral("BD4XYZ-7"), 4, 3};
    ActivityContentState otherDuration = base;
    otherDuration.speakingDuration = 5;
    ActivityContentState noSpeaker = base;
    noSpeaker.speaker.reset();
    ActivityContentState emptySpeaker = base;
    // A speaker that is present but holds no text is another value than no speaker, so the
    // optional itself has to be compared and not just its text.
    emptySpeaker.speaker = QString();
    ActivityContentState otherCount = base;
    otherCount.onlineCount = 4;
    ActivityContentState otherStatus = base;
    otherStatus.status = PTTLiveStatus::transmitting;

    const ActivityContentState copy = base;
    EXPECT_EQ(copy, base);
    // Equal states must hash alike, or a QSet could keep both. Unequal states may share a hash, so
    // nothing here demands different ones.
    EXPECT_EQ(qHash(copy), qHash(base));
    for (const auto& other : {otherDuration, noSpeaker, emptySpeaker, otherCount, otherStatus}) {
        EXPECT_NE(other, base);
    }
    EXPECT_NE(noSpeaker, emptySpeaker);
    // Distinct states land in distinct set entries.
    const QSet<ActivityContentState> set{base, copy, otherDuration, noSpeaker, emptySpeaker, otherCount, otherStatus};
    // Seven states go in, but base and copy are equal and take one place, which leaves six.
    EXPECT_EQ(set.size(), 6);
}

TEST(AttributesCoding, RoundTripsRequiresEveryKeyAndIgnoresExtras) {
    // The channel id is above 4294967295, so it would not survive being cut to 32 bits on the way.
    const PTTActivityAttributes attributes{QStringLiteral("业余无线电"), 1234567890123, QStringLiteral("BG5ABC-106")};
    const QByteArray encoded = encodeOrdered(attributes);
    EXPECT_EQ(encoded,
              QByteArray(R"({"channelName":"业余无线电","channelId":1234567890123,"myCallSign":"BG5ABC-106"})"));
    const PTTActivityAttributes decoded = PTTActivityAttributes::fromJson(parse(encoded));
    EXPECT_EQ(decoded.channelName, attributes.channelName);
    EXPECT_EQ(decoded.channelId, attributes.channelId);
    EXPECT_EQ(decoded.myCallSign, attributes.myCallSign);

    EXPECT_NO_THROW(PTTActivityAttributes::fromJson(
        parse(R"({"channelName":"PTT","channelId":0,"myCallSign":"A-1","channelColor":"red"})")));
    const struct {
        const char* json;
        // A null channelName is a typeMismatch, unlike the null speaker above, which reads as
        // absent: the name is required, so null can't stand for leaving it out. An id given as the
        // text "0" isn't converted to a number either.
        Kind kind;
    } bad[] = {
        {R"({"channelName":"PTT","myCallSign":"A-1"})", Kind::keyNotFound},
        {R"({"channelId":0,"myCallSign":"A-1"})", Kind::keyNotFound},
        {R"({"channelName":"PTT","channelId":0})", Kind::keyNotFound},
        {R"({"channelName":"PTT","channelId":"0","myCallSign":"A-1"})", Kind::typeMismatch},
        {R"({"channelName":null,"channelId":0,"myCallSign":"A-1"})", Kind::typeMismatch},
    };
    for (const auto& c : bad) {
        try {
            PTTActivityAttributes::fromJson(parse(c.json));
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const ActivityCodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json;
        }
    }
}

}  // namespace
}  // namespace ptt
