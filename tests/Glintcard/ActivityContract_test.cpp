// The app and the widget program declare the activity types separately; what
// one encodes the other must decode unchanged.

#include "Glintcard/ActivityMessage.h"
#include "Veltrano/LiveActivity/ActivityWire.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using AppState = ptt::ActivityContentState;
using AppStatus = ptt::PTTLiveStatus;
using WidgetStatus = glintcard::PTTLiveStatus;

// Pairs the statuses by name instead of casting the number, so the two enums may order their
// values differently. With no default case, a compiler that checks switches can point here when
// the app's enum gains a status.
WidgetStatus widgetStatus(AppStatus status) {
    switch (status) {
        case AppStatus::listening:
            return WidgetStatus::listening;
        case AppStatus::receiving:
            return WidgetStatus::receiving;
        case AppStatus::transmitting:
            return WidgetStatus::transmitting;
    }
    // Reached only by a value outside the three enumerators; the function still has to return
    // something.
    return WidgetStatus::listening;
}

// Compares field by field because the two state types are unrelated. The speaker is compared as an
// optional, so an absent speaker and an empty one count as different.
void expectSame(const glintcard::ContentState& decoded, const AppState& sent) {
    EXPECT_EQ(decoded.status, widgetStatus(sent.status));
    EXPECT_EQ(decoded.speaker, sent.speaker);
    EXPECT_EQ(decoded.speakingDuration, sent.speakingDuration);
    EXPECT_EQ(decoded.onlineCount, sent.onlineCount);
}

TEST(ActivityContract, WhatTheAppWritesTheWidgetReads) {
    // The quotes and the backslash have to survive JSON escaping, and the largest 64-bit id would
    // lose its last digits if it went through a double on the way.
    const ptt::PTTActivityAttributes attributes{QStringLiteral("业余无线电 \"中继\" \\ 1"),
                                                     std::numeric_limits<std::int64_t>::max(),
                                                     QStringLiteral("BG5ABC-106")};
    // Covers each status, a speaker that is present but empty as opposed to absent, and the
    // smallest 64-bit count, which must come back as exactly as the id.
    const AppState states[] = {
        {AppStatus::listening, std::nullopt, 0, 0},
        {AppStatus::receiving, QStringLiteral("BD4XYZ-7"), 0, 3},
        {AppStatus::receiving, QString(), 0, 1},
        {AppStatus::transmitting, std::nullopt, 3600, std::numeric_limits<std::int64_t>::min()},
    };
    for (const AppState& state : states) {
        // The quarter second is exact in binary, so the stale date can be compared for equality
        // below.
        const ptt::ActivityContent content{state, 808000030.25, 0.0};

        const glintcard::ActivityMessage start =
            glintcard::decodeMessage(ptt::wire::startLine("ID-1", attributes, content));
        EXPECT_EQ(start.event, glintcard::ActivityMessage::Event::start);
        EXPECT_EQ(start.id, QStringLiteral("ID-1"));
        // Both optionals are dereferenced next, so a missing one has to end the test here.
        ASSERT_TRUE(start.attributes && start.state);
        EXPECT_EQ(start.attributes->channelName, attributes.channelName);
        EXPECT_EQ(start.attributes->channelId, attributes.channelId);
        EXPECT_EQ(start.attributes->myCallSign, attributes.myCallSign);
        expectSame(*start.state, state);

        const glintcard::ActivityMessage update = glintcard::decodeMessage(ptt::wire::updateLine("ID-1", content));
        EXPECT_EQ(update.event, glintcard::ActivityMessage::Event::update);
        EXPECT_EQ(update.id, QStringLiteral("ID-1"));
        EXPECT_EQ(update.staleDate, std::optional<double>(808000030.25));
        ASSERT_TRUE(update.state);
        expectSame(*update.state, state);

        // And the widget's own coding reads back in the app.
        EXPECT_EQ(AppState::fromJson(update.state->toJson()), state);
    }
}

TEST(ActivityContract, EndsCarryTheirFinalContentAndPolicy) {
    const AppState last{AppStatus::listening, std::nullopt, 0, 0};
    // Pairs a content and a policy with the flag the widget should decode. The last case has no
    // content, which must arrive as no state rather than as a default one.
    const struct {
        std::optional<ptt::ActivityContent> content;
        ptt::DismissalPolicy policy;
        bool immediately;
    } cases[] = {
        {ptt::ActivityContent{last, std::nullopt, 0.0}, ptt::DismissalPolicy::immediate, true},
        {ptt::ActivityContent{last, std::nullopt, 0.0}, ptt::DismissalPolicy::systemDefault, false},
        {std::nullopt, ptt::DismissalPolicy::immediate, true},
    };
    for (const auto& c : cases) {
        const glintcard::ActivityMessage end =
            glintcard::decodeMessage(ptt::wire::endLine("ID-2", c.content, c.policy));
        EXPECT_EQ(end.event, glintcard::ActivityMessage::Event::end);
        EXPECT_EQ(end.id, QStringLiteral("ID-2"));
        EXPECT_EQ(end.dismissImmediately, c.immediately);
        EXPECT_EQ(end.state.has_value(), c.content.has_value());
        if (end.state) expectSame(*end.state, last);
    }
    // Both values are sent, since a decoder that returned a constant would pass with one of them.
    for (bool active : {true, false}) {
        const glintcard::ActivityMessage line = glintcard::decodeMessage(ptt::wire::appActiveLine(active));
        EXPECT_EQ(line.event, glintcard::ActivityMessage::Event::appActive);
        EXPECT_EQ(line.appActive, active);
    }
}

TEST(ActivityContract, TheWidgetRefusesWhatTheAppNeverWrites) {
    // Each line is wrong in one respect: a status capitalised or unknown, a duration missing or
    // fractional, a numeric speaker, content without a state, a start without attributes or
    // without channelId, an unknown event, appActive without a boolean, an array in place of an
    // object, JSON cut short, no input at all.
    const char* lines[] = {
        R"({"event":"update","content":{"state":{"status":"Listening","speakingDuration":0,"onlineCount":0}}})",
        R"({"event":"update","content":{"state":{"status":"talking","speakingDuration":0,"onlineCount":0}}})",
        R"({"event":"update","content":{"state":{"status":"listening","onlineCount":0}}})",
        R"({"event":"update","content":{"state":{"status":"listening","speakingDuration":0.5,"onlineCount":0}}})",
        R"({"event":"update","content":{"state":{"status":"receiving","speaker":1,"speakingDuration":0,"onlineCount":0}}})",
        R"({"event":"update","content":{}})",
        R"({"event":"start","id":"X","content":{"state":{"status":"listening","speakingDuration":0,"onlineCount":0}}})",
        R"({"event":"start","id":"X","attributes":{"channelName":"a","myCallSign":"b"},"content":{"state":{"status":"listening","speakingDuration":0,"onlineCount":0}}})",
        R"({"event":"pause"})",
        R"({"event":"appActive"})",
        R"({"event":"appActive","active":"yes"})",
        R"(["update"])",
        R"({"event":"update",)",
        "",
    };
    for (const char* line : lines) {
        EXPECT_THROW(glintcard::decodeMessage(QByteArray(line)), glintcard::DecodingError) << line;
    }
    // Null or missing speakers and extra keys are fine.
    const auto decoded = glintcard::decodeMessage(
        R"({"event":"update","more":1,"content":{"state":{"status":"listening","speaker":null,"speakingDuration":0,"onlineCount":2,"x":[]}}})");
    ASSERT_TRUE(decoded.state);
    // JSON null decodes to an absent speaker, not to an empty string.
    EXPECT_FALSE(decoded.state->speaker.has_value());
}

}  // namespace
