// The room's and the tiles' rules as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Veltrano/MultiSpeaker/MultiSpeakerRules.h"

using namespace ptt;
using namespace ptt::multispeaker;

namespace {

TEST(MultiSpeakerRules, HeaderNamesTheRoomAndCountsTheOwnStation) {
    const PttGroup room = PttGroup::make(42, QStringLiteral("全双工测试"), PttGroup::kFullDuplexSFUType, std::nullopt);
    struct Row {
        std::optional<PttGroup> group;
        size_t speakers;
        RoomHeader expected;
    };
    const Row rows[] = {
        {std::nullopt, 0, {QStringLiteral("全双工房间"), QStringLiteral("CH-0"), 1, std::nullopt}},
        {std::nullopt, 3, {QStringLiteral("全双工房间"), QStringLiteral("CH-0"), 4, std::nullopt}},
        {room, 0, {QStringLiteral("全双工测试"), QStringLiteral("CH-42"), 1, 42}},
        {room, 12, {QStringLiteral("全双工测试"), QStringLiteral("CH-42"), 13, 42}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(roomHeader(r.group, r.speakers), r.expected) << r.speakers;
    }
    EXPECT_STREQ(kModeBadgeTitle, "全双工 SFU");
    EXPECT_STREQ(kModeBadgeCodec, "• OPUS");
}

TEST(MultiSpeakerRules, GridFitsColumnsOfAtLeast96WithGapsOf16) {
    struct Row {
        double width;
        int columns;
        double cellWidth;
    };
    const Row rows[] = {
        {390, 3, (350.0 - 32) / 3},  // the phone
        {248, 2, 96},                // exactly two tiles and a gap
        {247.9, 1, 207.9},
        {136, 1, 96},
        {100, 1, 60},  // narrower than a tile: still one column
        {0, 1, 0},
        {-5, 1, 0},
        {std::numeric_limits<double>::quiet_NaN(), 1, 0},
        {1280, 11, (1240.0 - 160) / 11},
    };
    for (const Row& r : rows) {
        const GridMetrics m = gridMetrics(r.width);
        EXPECT_EQ(m.columns, r.columns) << r.width;
        EXPECT_NEAR(m.cellWidth, r.cellWidth, 1e-9) << r.width;
    }
}

TEST(MultiSpeakerRules, ArcIsFiveTimesTheLevelFullFromPointTwoAndEmptyWhenMuted) {
    struct Row {
        float level;
        bool muted;
        double arc;
    };
    const Row rows[] = {
        {0.0f, false, 0},      {0.02f, false, 0.1},  {0.1f, false, 0.5}, {0.2f, false, 1},
        {0.5f, false, 1},      {1.0f, false, 1},     {0.5f, true, 0},    {0.1f, true, 0},
        {-0.3f, false, 0},     {std::numeric_limits<float>::quiet_NaN(), false, 0},
        {std::numeric_limits<float>::infinity(), false, 0},
    };
    for (const Row& r : rows) {
        EXPECT_NEAR(arcEnd(r.level, r.muted), r.arc, 1e-6) << r.level << " muted " << r.muted;
    }
}

// The arc and the halo are stepped by the tiles themselves at a capped
// rate; whether the arc moves and what the halo shows are these formulas.
TEST(MultiSpeakerRules, ArcStepsOnlyWhenItsEndVisiblyMovesAndTheHaloBreathesAndFades) {
    struct Step {
        double shown, next, diameter;
        bool visible;
    };
    // On a ring 76 across half a point along it is about 0.0021 of a turn.
    const Step steps[] = {
        {0.5, 0.5, 76, false},   {0.5, 0.501, 76, false}, {0.5, 0.499, 76, false}, {0.5, 0.503, 76, true},
        {0.5, 0.497, 76, true},  {0.1, 0.6, 76, true},    {0.001, 0, 76, true},     {0.999, 1, 76, true},
        {0.5, 0.503, 0, false},  {0.5, 0.503, -4, false}, {0.5, 0.51, 20, true},    {0.5, 0.505, 20, false},
    };
    for (const Step& st : steps) {
        EXPECT_EQ(arcStepVisible(st.shown, st.next, st.diameter), st.visible)
            << st.shown << " -> " << st.next << " on " << st.diameter;
    }

    struct Breath {
        double seconds, opacity;
    };
    // Low at the start, high after 0.85 s, low again after 1.7 s; halfway
    // up (eased in and out) is halfway between.
    const Breath breaths[] = {{0, 0.3}, {0.425, 0.425}, {0.85, 0.55}, {1.275, 0.425}, {1.7, 0.3}, {2.55, 0.55}};
    for (const Breath& b : breaths) EXPECT_NEAR(haloBreath(b.seconds), b.opacity, 1e-9) << b.seconds;
    for (double t = 0; t < 5; t += 0.033) {
        EXPECT_GE(haloBreath(t), 0.3 - 1e-9);
        EXPECT_LE(haloBreath(t), 0.55 + 1e-9);
    }

    struct Fade {
        double from;
        int ms;
        double opacity;
    };
    const Fade fades[] = {{0.55, 0, 0.55}, {0.4, 125, 0.1}, {0.4, 250, 0}, {0.4, 1000, 0}, {2.0, 0, 1}};
    for (const Fade& f : fades) EXPECT_NEAR(haloFade(f.from, f.ms), f.opacity, 1e-9) << f.from << " at " << f.ms;
}

TEST(MultiSpeakerRules, TileLookFollowsMutedThenTalking) {
    struct Row {
        bool muted;
        bool talking;
        TileState state;
        QColor color;
        const char* badge;
        double callsignOpacity;
        const char* menuText;
        const char* menuSymbol;
    };
    const QColor red(0xFF, 0x45, 0x3A), green(0x30, 0xD1, 0x58), cyan(0x00, 0xD4, 0xFF);
    const Row rows[] = {
        {false, false, TileState::idle, cyan, "", 0.85, "屏蔽此用户", "speaker.slash.fill"},
        {false, true, TileState::talking, green, "waveform", 0.85, "屏蔽此用户", "speaker.slash.fill"},
        {true, false, TileState::muted, red, "speaker.slash.fill", 0.35, "取消屏蔽", "speaker.wave.2.fill"},
        {true, true, TileState::muted, red, "speaker.slash.fill", 0.35, "取消屏蔽", "speaker.wave.2.fill"},
    };
    for (const Row& r : rows) {
        const TileState s = tileState(r.muted, r.talking);
        EXPECT_EQ(s, r.state);
        EXPECT_EQ(stateColor(s), r.color);
        EXPECT_EQ(badgeSymbol(s), QString::fromUtf8(r.badge));
        EXPECT_DOUBLE_EQ(callsignOpacity(r.muted), r.callsignOpacity);
        EXPECT_EQ(muteMenu(r.muted).text, QString::fromUtf8(r.menuText));
        EXPECT_EQ(muteMenu(r.muted).symbol, QString::fromUtf8(r.menuSymbol));
    }
    EXPECT_EQ(haloColor(false), green);
    EXPECT_EQ(haloColor(true), red);
}

TEST(MultiSpeakerRules, PrefixIsTheLastFourOfTheCallSignBeforeItsHyphen) {
    struct Row {
        const char* callsign;
        const char* prefix;
    };
    const Row rows[] = {
        {"bg5abc-3", "5ABC"},  {"BA1ZZZ-12", "1ZZZ"}, {"K1AB-7", "K1AB"}, {"BD4Q", "BD4Q"},
        {"ABCDEFG", "DEFG"},   {"ab", "AB"},          {"", ""},           {"-5", ""},
        {"BG5AB-1-2", "G5AB"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(callsignPrefix(QString::fromUtf8(r.callsign)), QString::fromUtf8(r.prefix)) << r.callsign;
    }
}

TEST(MultiSpeakerRules, SessionClockTruncatesAndNeverRunsBackwards) {
    struct Row {
        double join;
        double now;
        int seconds;
    };
    const Row rows[] = {
        {100, 100, 0}, {100, 100.999, 0}, {100, 101, 1}, {100, 161.7, 61}, {100, 99, 0},
        {100, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Row& r : rows) EXPECT_EQ(sessionSeconds(r.join, r.now), r.seconds) << r.now;
}

}  // namespace
