/*
 * Checks the arithmetic and wording behind the conference screens: the level ring, clocks, top
 * bar, volume sliders, drifting dots, speaker panel, room list and moving effects. Most tests feed
 * a table of inputs to free functions and print the failing input beside the mismatch. Time,
 * random numbers and the current room come in as arguments, so nothing waits or draws, and no
 * state passes from one test to the next. Texts and colours are compared literally, so a reworded
 * string or a moved threshold has to be changed here too.
 */
#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <cmath>

#include "Veltrano/Conference/ConferenceRules.h"
#include "Veltrano/Voice/FrameClock.h"

namespace ptt::conference {
namespace {

TEST(ConferenceRingTest, LevelLightsSegmentsFromZeroUpwards) {
    struct Case {
        float level;
        int lit;
    };
    // The counts fit level x 36 rounded up: 0.51 x 36 = 18.36 lights 19, while exactly 35/36
    // lights 35 and a hair more lights 36. Levels outside 0 to 1 are held to the ends.
    const Case cases[] = {
        {0.0f, 0},  {0.5f, 18}, {0.51f, 19}, {0.75f, 27}, {0.98f, 36},
        {1.0f, 36}, {35.0f / 36.0f, 35}, {0.972223f, 36}, {-0.2f, 0}, {1.5f, 36},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(litSegmentCount(c.level), c.lit) << "level " << c.level;
        for (int i = 0; i < kRingSegments; ++i) {
            // The two functions must agree: the lit segments are those with an index below the
            // count, with no holes.
            EXPECT_EQ(segmentLit(i, c.level), i < c.lit) << "level " << c.level << " segment " << i;
        }
    }
    // A level that is not a number lights nothing.
    EXPECT_EQ(litSegmentCount(std::nanf("")), 0);
}

TEST(ConferenceRingTest, SegmentColourFollowsPositionOnly) {
    for (int i = 0; i < kRingSegments; ++i) {
        // Yellow starts at segment 18, half of the ring, and red at 27, three quarters. A level of
        // 0.75 lights 27 segments, 0 to 26, so red needs a level above that.
        const char* expected = i <= 17 ? kCyan : i <= 26 ? kYellow : kRed;
        EXPECT_EQ(segmentColor(i), QString::fromLatin1(expected)) << "segment " << i;
    }
}

TEST(ConferenceRingTest, SegmentAnglesLeaveTwoDegreeGapsClockwiseFromTwelve) {
    struct Case {
        int index;
        double start;
        double end;
    };
    // Segment i starts at -90 + 10i + 1 and spans 8 degrees, with -90 at twelve o'clock: index 9
    // starts at -90 + 90 + 1 = 1. The last one ends at 269, the same direction as -91, which
    // leaves the gap of two before segment 0 at -89.
    const Case cases[] = {{0, -89, -81}, {1, -79, -71}, {9, 1, 9}, {35, 261, 269}};
    for (const Case& c : cases) {
        const SegmentAngles a = segmentAngles(c.index);
        EXPECT_DOUBLE_EQ(a.start, c.start) << c.index;
        EXPECT_DOUBLE_EQ(a.end, c.end) << c.index;
    }
}

TEST(ConferenceRingTest, ShownLevelFollowsOnlyWhileActive) {
    EXPECT_FLOAT_EQ(ringLevelAfterLevelChange(0.6f, true), 0.6f);
    // The level is dropped to zero when the flag is false, so a ring that goes inactive does not
    // freeze on its last value.
    EXPECT_FLOAT_EQ(ringLevelAfterLevelChange(0.6f, false), 0.0f);
    EXPECT_FLOAT_EQ(ringLevelAfterLevelChange(std::nanf(""), true), 0.0f);
}

TEST(ConferenceClockTest, SessionAndTalkClocks) {
    struct Case {
        int seconds;
        const char* session;
        const char* talk;
    };
    // The clocks part at 3600 seconds: the session clock gains an hour field without a leading
    // zero, the talk clock lets its minutes grow. 90189 s is 25 h, 3 min and 9 s, and 25 x 60 + 3
    // = 1503 minutes. Negative seconds read as zero.
    const Case cases[] = {
        {0, "00:00", "00:00"},          {59, "00:59", "00:59"},       {65, "01:05", "01:05"},
        {3599, "59:59", "59:59"},       {3600, "1:00:00", "60:00"},   {6000, "1:40:00", "100:00"},
        {86400, "24:00:00", "1440:00"}, {90189, "25:03:09", "1503:09"}, {-5, "00:00", "00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sessionClockText(c.seconds), QString::fromLatin1(c.session)) << c.seconds;
        EXPECT_EQ(talkClockText(c.seconds), QString::fromLatin1(c.talk)) << c.seconds;
    }
}

TEST(ConferenceTopBarRulesTest, LatencyColourBands) {
    struct Case {
        int ms;
        const char* color;
    };
    // The cases sit on both sides of each limit: yellow begins at exactly 50 and red at exactly
    // 100. A negative latency counts as green.
    const Case cases[] = {{-3, kGreen}, {0, kGreen}, {49, kGreen}, {50, kYellow},
                          {99, kYellow}, {100, kRed}, {2500, kRed}};
    for (const Case& c : cases) EXPECT_EQ(latencyColor(c.ms), QString::fromLatin1(c.color)) << c.ms;
    EXPECT_EQ(latencyText(42), QStringLiteral("42ms"));
    // A missing channel has its own text with four zeros, but a real id is not padded to that
    // width.
    EXPECT_EQ(channelText(std::nullopt), QStringLiteral("CH-0000"));
    EXPECT_EQ(channelText(5), QStringLiteral("CH-5"));
    EXPECT_EQ(stationText(QStringLiteral("BG7ABC"), 106), QStringLiteral("BG7ABC-106"));
}

TEST(ConferenceAudioRulesTest, SliderValueAndPercent) {
    struct SliderCase {
        double y;
        double h;
        float value;
    };
    // The value is 1 - y/h because y grows downwards: 20 of 80 gives 0.75. Positions beyond the
    // track are held to 0 or 1, and a track of no height returns the third argument, which avoids
    // a division by zero.
    const SliderCase sliders[] = {{0, 80, 1.0f}, {80, 80, 0.0f}, {20, 80, 0.75f},
                                  {-30, 80, 1.0f}, {200, 80, 0.0f}, {40, 0, 0.3f}};
    for (const SliderCase& c : sliders) {
        EXPECT_FLOAT_EQ(sliderValue(c.y, c.h, 0.3f), c.value) << c.y << "/" << c.h;
    }
    // A position that is not a number also falls back to the third argument, instead of passing
    // into the volume.
    EXPECT_FLOAT_EQ(sliderValue(std::nan(""), 80, 0.3f), 0.3f);

    struct PercentCase {
        float value;
        const char* text;
    };
    // The percent is cut, not rounded: 0.29f is stored slightly below 0.29, so it shows 28%, and
    // 0.999 shows 99%. 100% is thus kept for the full value.
    const PercentCase percents[] = {{0.8f, "80%"}, {0.29f, "28%"}, {1.0f, "100%"}, {0.0f, "0%"}, {0.999f, "99%"}};
    for (const PercentCase& c : percents) {
        EXPECT_EQ(volumePercentText(c.value), QString::fromLatin1(c.text)) << c.value;
    }
}

TEST(ConferenceAudioRulesTest, OnePopupOpenAtMost) {
    using A = AudioControl;
    // The first argument is the popup now open, the second the button tapped. A tap on the other
    // button swaps the popups in one step, and a tap on the open one's button closes it.
    EXPECT_EQ(afterVolumeButtonTap(A::none, A::speaker), A::speaker);
    EXPECT_EQ(afterVolumeButtonTap(A::speaker, A::mic), A::mic);
    EXPECT_EQ(afterVolumeButtonTap(A::mic, A::mic), A::none);
}

TEST(ConferenceBackgroundRulesTest, ParticlesFallIntoFiveColumns) {
    // The random parts at their largest: x shifted by 0.18, y at 1.
    const auto particles = makeParticles([](double, double to) { return to; });
    const double sizes[] = {2, 3, 4, 3, 2};
    for (int i = 0; i < kParticleCount; ++i) {
        const Particle& p = particles[static_cast<size_t>(i)];
        // Even at the largest shift a dot stays inside its column, which is 0.2 wide; the last
        // column reaches 0.8 + 0.18 = 0.98.
        EXPECT_DOUBLE_EQ(p.x, (i % 5) / 5.0 + 0.18) << i;
        EXPECT_DOUBLE_EQ(p.y, 1.0) << i;
        EXPECT_DOUBLE_EQ(p.size, sizes[i % 5]) << i;
        // Speed repeats every three dots and size every five, so neighbours in one column differ
        // in speed: dots 0, 5 and 10 get 0.02, 0.06 and 0.04.
        EXPECT_DOUBLE_EQ(p.speed, 0.02 * (i % 3 + 1)) << i;
        EXPECT_NEAR(p.opacity, 0.15 + 0.08 * (i % 5), 1e-12) << i;
    }
}

TEST(ConferenceBackgroundRulesTest, DotsDriftUpAndWrap) {
    struct Case {
        double y;
        double speed;
        double t;
        double fraction;
    };
    // The fraction is y - speed x t, brought back into the range from 0 up to but not including 1.
    // For the fourth row, 0.2 - 0.06 x 19.5 = -0.97, which wraps to 0.03.
    const Case cases[] = {
        {0.1, 0.02, 10, 0.9},   // 0.1 - 0.2 wraps to the bottom part
        {0.0, 0.02, 0, 0.0},    // on the top edge
        {0.5, 0.04, 5, 0.3},
        {0.2, 0.06, 19.5, 0.03},
        {1.0, 0.02, 0, 0.0},    // the bottom edge is the top edge
    };
    for (const Case& c : cases) {
        Particle p;
        p.y = c.y;
        p.speed = c.speed;
        EXPECT_NEAR(particleFraction(p, c.t), c.fraction, 1e-9) << c.y << " " << c.speed << " " << c.t;
    }
    // Dot 2 (speed 0.06) built at y = 0.1 is at half the height at t = 10,
    // in the third column.
    const auto particles = makeParticles([](double from, double to) { return to == 1.0 ? 0.1 : from; });
    // The stub returns 0.1 for the range ending at 1.0, which is y, and the lower bound for the
    // others, so x has no shift and stays at 2/5. The height follows from 0.1 - 0.06 x 10 = -0.5,
    // wrapped to 0.5.
    const Point centre = particleCentre(particles[2], 10, 390, 844);
    EXPECT_NEAR(centre.x, 0.4 * 390, 1e-9);
    EXPECT_NEAR(centre.y, 0.5 * 844, 1e-9);
}

TEST(ConferenceBackgroundRulesTest, ClockIsSecondsSince2001ModuloTwenty) {
    EXPECT_DOUBLE_EQ(particleClock(0), 0);
    EXPECT_DOUBLE_EQ(particleClock(19.5), 19.5);
    EXPECT_DOUBLE_EQ(particleClock(20), 0);
    EXPECT_DOUBLE_EQ(particleClock(787'000'013.25), 13.25);
    EXPECT_DOUBLE_EQ(particleClock(-3), -3);  // the sign of the dividend stays
    // When the clock wraps, each dot jumps by 20 x speed of the height.
    const double jumps[][2] = {{0.02, 0.4}, {0.04, 0.8}, {0.06, 0.2}};
    for (const auto& j : jumps) {
        Particle p;
        p.y = 0.5;
        p.speed = j[0];
        // Just short of the wrap, so the difference to the next line is almost purely the jump.
        const double before = particleFraction(p, particleClock(19.999999));
        const double after = particleFraction(p, particleClock(20.0));
        // Adding 1 before the modulo keeps the difference positive. At speed 0.04 the dot goes
        // from about 0.7 to 0.5, and -0.2 + 1 = 0.8. The tolerance covers the microsecond missing
        // before the wrap.
        EXPECT_NEAR(std::fmod(after - before + 1.0, 1.0), j[1], 1e-4) << j[0];
    }
}

// Idle, the hint says what the talk button does: held in hold mode, a tap
// that latches in toggle mode.
TEST(ConferenceSpeakerPanelRulesTest, RemoteThenSelfThenIdle) {
    struct Case {
        // No value means that nobody else speaks. An empty string is still a remote speaker, with
        // an empty title, as the third case shows.
        std::optional<QString> speaker;
        bool talking;
        PTTMode mode;
        SpeakerPanelKind kind;
        const char* title;
        const char* subtitle;
    };
    constexpr PTTMode hold = PTTMode::holdToTalk;
    constexpr PTTMode toggle = PTTMode::toggleToTalk;
    // A remote speaker wins even while the user is talking, and the mode changes the text only in
    // the idle cases.
    const Case cases[] = {
        {QStringLiteral("BG1XYZ-7"), true, hold, SpeakerPanelKind::remote, "BG1XYZ-7", "正在发言"},
        {QStringLiteral("BG1XYZ-7"), false, toggle, SpeakerPanelKind::remote, "BG1XYZ-7", "正在发言"},
        {QString(), false, hold, SpeakerPanelKind::remote, "", "正在发言"},
        {std::nullopt, true, hold, SpeakerPanelKind::self, "ME-106", "我正在发言"},
        {std::nullopt, true, toggle, SpeakerPanelKind::self, "ME-106", "我正在发言"},
        {std::nullopt, false, hold, SpeakerPanelKind::idle, "会议进行中", "按住下方按钮发言"},
        {std::nullopt, false, toggle, SpeakerPanelKind::idle, "会议进行中", "点击下方按钮发言"},
    };
    for (const Case& c : cases) {
        const SpeakerPanelContent content = speakerPanelContent(c.speaker, c.talking, QStringLiteral("ME-106"), c.mode);
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.title, QString::fromUtf8(c.title));
        EXPECT_EQ(content.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_EQ(content.showsDot, c.kind != SpeakerPanelKind::idle);
    }
}

// Builds a room as the map that roomRows reads; the keys must match the ones it looks up.
QVariantMap group(qint64 id, int type, int online, int members, const char* name = "g") {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), type},
            {QStringLiteral("onlineCount"), online},
            {QStringLiteral("memberCount"), members},
            {QStringLiteral("name"), QString::fromUtf8(name)}};
}

TEST(ConferenceRoomRulesTest, RowsSortedByIdWithBadgesCountsAndCurrent) {
    // Two rooms share id 3 on purpose: the sort has to keep their given order, "three" before
    // "three again".
    const QVariantList groups{group(12, 1, 0, 9, "twelve"), group(3, 7, 2, 5, "three"), group(7, 10, 1, 4, "seven"),
                              group(3, 0, 0, 0, "three again")};
    const auto rows = roomRows(groups, 7);
    ASSERT_EQ(rows.size(), 4u);
    struct Expect {
        qint64 id;
        const char* name;
        const char* badge;
        const char* icon;
        const char* count;
        bool green;
        bool current;
    };
    // Of the types used here, 7 gets the red badge with people, while 0, 1 and 10 get the blue
    // antenna. The count is green as soon as one member is online.
    const Expect expected[] = {
        {3, "three", "#FF3B30", "person.3.fill", "2/5", true, false},
        {3, "three again", "#007AFF", "antenna.radiowaves.left.and.right", "0/0", false, false},
        {7, "seven", "#007AFF", "antenna.radiowaves.left.and.right", "1/4", true, true},
        {12, "twelve", "#007AFF", "antenna.radiowaves.left.and.right", "0/9", false, false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const RoomRow& r = rows[i];
        const Expect& e = expected[i];
        EXPECT_EQ(r.id, e.id) << i;
        EXPECT_EQ(r.name, QString::fromUtf8(e.name)) << i;
        EXPECT_EQ(r.channelText, QStringLiteral("CH-") + QString::number(e.id)) << i;
        EXPECT_EQ(r.badgeColor, QString::fromLatin1(e.badge)) << i;
        EXPECT_EQ(r.badgeIcon, QString::fromLatin1(e.icon)) << i;
        EXPECT_EQ(r.countText, QString::fromLatin1(e.count)) << i;
        EXPECT_EQ(r.countGreen, e.green) << i;
        EXPECT_EQ(r.current, e.current) << i;
        EXPECT_EQ(roomPickable(r.id, 7), !e.current) << i;
    }
    // Without a current room nothing is marked and everything is pickable.
    for (const RoomRow& r : roomRows(groups, std::nullopt)) {
        EXPECT_FALSE(r.current);
        EXPECT_TRUE(roomPickable(r.id, std::nullopt));
    }
    EXPECT_TRUE(roomRows({}, 7).empty());
}

TEST(ConferenceRoomRulesTest, OptionalIdReadsQmlNumbers) {
    EXPECT_EQ(optionalId(QVariant()), std::nullopt);
    EXPECT_EQ(optionalId(QVariant::fromValue(nullptr)), std::nullopt);
    // A QML number may arrive as an int or a double, so both give the same id. A fraction is
    // refused rather than cut to 7, and text counts if it is a number.
    EXPECT_EQ(optionalId(QVariant(7)), 7);
    EXPECT_EQ(optionalId(QVariant(7.0)), 7);
    EXPECT_EQ(optionalId(QVariant(7.5)), std::nullopt);
    EXPECT_EQ(optionalId(QVariant(QStringLiteral("12"))), 12);
    EXPECT_EQ(optionalId(QVariant(QStringLiteral("x"))), std::nullopt);
}

TEST(ConferenceMotionRulesTest, HaloGlowAndWaves) {
    EXPECT_DOUBLE_EQ(haloRotation(0), 0);
    // The halo turns 45 degrees a second, a full turn in 8 s: 9 s gives 405, which wraps to 45.
    EXPECT_DOUBLE_EQ(haloRotation(2), 90);
    EXPECT_DOUBLE_EQ(haloRotation(9), 45);
    EXPECT_DOUBLE_EQ(glowPhase(0), 0);
    // The glow rises for 1.5 s and falls for 1.5 s, so its phase has no jump where it repeats.
    EXPECT_DOUBLE_EQ(glowPhase(1.5), 1);
    EXPECT_DOUBLE_EQ(glowPhase(3.0), 0);
    EXPECT_DOUBLE_EQ(speakingDotOpacity(0), 1.0);
    EXPECT_DOUBLE_EQ(speakingDotOpacity(0.6), 0.5);
    EXPECT_DOUBLE_EQ(speakingDotOpacity(1.2), 1.0);
    EXPECT_DOUBLE_EQ(speakingDotOpacity(0.3), 0.75);
    // Phase 0 is the bright end of the pulse and phase 1 the dim end.
    const NeonPulse bright = neonPulse(0), dim = neonPulse(1);
    EXPECT_DOUBLE_EQ(bright.glowOpacity, 0.25);
    EXPECT_DOUBLE_EQ(dim.glowOpacity, 0.15);
    EXPECT_DOUBLE_EQ(bright.innerRimOpacity, 0.7);
    EXPECT_DOUBLE_EQ(dim.innerRimOpacity, 0.4);

    struct Case {
        int k;
        double t;
        double scale;
        double opacity;
    };
    // Each wave lasts 1.2 s after its wait. Half way, the eased progress is 1 - 0.5 x 0.5 = 0.75,
    // so wave 0 has grown by 0.75 of its 1.5 and its opacity is down to a quarter of 0.8. Wave 1
    // grows by 1.2 and reaches the same point at 1.0 s, because it waited 0.4 s.
    const Case cases[] = {
        {0, 0, 1.0, 0.8},   {1, 0.3, 1.0, 0.8},  // wave 1 waits 0.4 s
        {2, 0.7, 1.0, 0.8},                      // wave 2 waits 0.8 s
        {0, 0.6, 1.0 + 1.5 * 0.75, 0.8 * 0.25},  // half way, eased out
        {1, 1.0, 1.0 + 1.2 * 0.75, 0.8 * 0.25},
        {0, 1.2, 1.0, 0.8},                      // starts again
    };
    for (const Case& c : cases) {
        const WaveState w = waveAt(c.k, c.t);
        EXPECT_NEAR(w.scale, c.scale, 1e-9) << c.k << " " << c.t;
        EXPECT_NEAR(w.opacity, c.opacity, 1e-9) << c.k << " " << c.t;
    }
}

// The dots move on the boundaries of the voice screens' frame grid, the
// moments the talk button's halo steps on (every other one), so that both
// change in one frame.
TEST(ConferenceBackgroundRulesTest, FramesFallOnTheVoiceFrameGrid) {
    // Times are rounded up to a multiple of 50, and a time on the grid stays where it is. Up holds
    // below zero as well: -51 goes to -50 and -1 to 0.
    const int64_t cases[][2] = {{0, 0},     {1, 50}, {49, 50},   {50, 50},   {51, 100},
                                {100, 100}, {-1, 0}, {-50, -50}, {-51, -50}, {1'234'567'890'001, 1'234'567'890'050}};
    for (const auto& c : cases) EXPECT_EQ(backgroundFrameAtOrAfter(c[0]), c[1]) << c[0];
    EXPECT_EQ(kBackgroundFrameMs, voice::liveFrameIntervalMs);
}

}  // namespace
}  // namespace ptt::conference
