// The conference screen's rules: comment trips, input trimming and the wire
// form of reserved prefixes, the member strip's order, disc text and looks,
// and the theme page's fixed content.
#include <gtest/gtest.h>

#include <limits>

#include <QColor>
#include <QDateTime>

#include "Veltrano/Conference/ConferenceScreenRules.h"

using namespace ptt;
using namespace ptt::conference;

namespace {

PttDevice device(int64_t id, const char* callsign, int64_t ssid, bool online = true) {
    PttDevice d;
    d.id = id;
    d.callsign = QString::fromUtf8(callsign);
    d.ssid = ssid;
    d.isOnline = online;
    return d;
}

QStringList keys(const QList<PttDevice>& devices) {
    QStringList out;
    for (const PttDevice& d : devices) out << memberKey(d);
    return out;
}

}  // namespace

TEST(CommentTrip, TravelTimeGrowsWithTheTextUpToItsCap) {
    const struct {
        int characters;
        double seconds;
    } cases[] = {{0, 12.0}, {10, 15.0}, {43, 24.9}, {44, 25.0}, {100, 25.0}, {-3, 12.0}};
    for (const auto& c : cases) EXPECT_NEAR(commentTravelSeconds(c.characters), c.seconds, 1e-9) << c.characters;
}

TEST(CommentTrip, EachFurtherTrackStartsAQuarterWidthFurtherRight) {
    const struct {
        int track;
        double x;
    } cases[] = {{0, 300}, {1, 375}, {2, 450}, {5, 675}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(commentStartX(300, c.track), c.x) << c.track;
}

TEST(CommentTrip, CharactersAreCountedAsAReaderSeesThem) {
    const struct {
        const char* text;
        int length;
    } cases[] = {
        {"", 0},
        {"hello", 5},
        {"中文弹幕", 4},
        {"\xF0\x9F\x91\x8D", 1},                          // thumbs up: two UTF-16 units
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},          // with a skin tone
        {"\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", 1},          // a flag: two regional indicators
        {"e\xCC\x81", 1},                                 // e and a combining accent
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // a family
        {"ok\xF0\x9F\x91\x8D!", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(perceivedLength(QString::fromUtf8(c.text)), c.length) << c.text;
    // 43 emoji travel as 43 characters, not as their 86 UTF-16 units.
    QString emoji;
    for (int i = 0; i < 43; ++i) emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_NEAR(commentTravelSeconds(perceivedLength(emoji)), 24.9, 1e-9);
}

TEST(CommentInput, TrimsBothEndsAndKeepsTheInside) {
    EXPECT_EQ(trimComment(QStringLiteral("  hello  world \n\t")), QStringLiteral("hello  world"));
    EXPECT_EQ(trimComment(QStringLiteral(" \n \t\r\n")), QString());
    EXPECT_EQ(trimComment(QStringLiteral("a\nb")), QStringLiteral("a\nb"));
}

TEST(CommentInput, ReservedPrefixesGoOutGuardedAndShowAsTyped) {
    const struct {
        const char* typed;
        bool guarded;
    } cases[] = {
        {"[loc]31.2,121.4", true}, {"[json]{\"kind\":\"radio\",\"op\":\"hello\"}", true}, {"LOC:1,2", true},
        {"[LOC]1,2", false},       {"hi [loc]1,2", false},                               {"plain", false},
    };
    for (const auto& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        const QString wire = commentWireText(typed);
        // What goes out never starts with a prefix the receiving side acts on.
        EXPECT_FALSE(wire.startsWith(QStringLiteral("[loc]")) || wire.startsWith(QStringLiteral("[json]")) ||
                     wire.startsWith(QStringLiteral("LOC:")))
            << c.typed;
        EXPECT_EQ(wire != typed, c.guarded) << c.typed;
        EXPECT_EQ(commentShownText(wire), typed) << c.typed;
        // The guard does not make the comment travel longer.
        EXPECT_EQ(perceivedLength(commentShownText(wire)), perceivedLength(typed)) << c.typed;
    }
    // A received text that merely starts with the invisible character keeps
    // it, shown as its mark.
    const QString other = QString(QChar(0x034F)) + QStringLiteral("hello");
    EXPECT_EQ(commentShownText(other), QStringLiteral("❰U+034F❱hello"));
}

// A comment is set after its sender's name and "：": a right-to-left text
// is a run that cannot pull the name's SSID or the colon into it, and the
// run's marks do not make it travel longer.
TEST(CommentInput, ARightToLeftCommentIsARunAfterTheSendersName) {
    const QString hebrew = QStringLiteral("\u05e9\u05dc\u05d5\u05dd 73");
    const QString shown = commentShownText(hebrew);
    EXPECT_EQ(shown, QChar(0x2068) + hebrew + QChar(0x2069));
    EXPECT_EQ(perceivedLength(shown), perceivedLength(hebrew));
    EXPECT_EQ(commentShownText(QStringLiteral("73 de BG5XYZ")), QStringLiteral("73 de BG5XYZ"));
    EXPECT_EQ(commentShownText(QChar(0x202E) + QStringLiteral("gnp.exe")), QStringLiteral("❰U+202E❱gnp.exe"));
}

TEST(CommentTime, IsTheLocalClockTimeOfTheMessage) {
    // 2001-01-01 00:00:00 UTC plus 1 h 2 min 3 s, shown in the zone of the test run.
    const QString expected =
        QDateTime::fromSecsSinceEpoch(978307200 + 3723).toString(QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(commentTimeText(3723), expected);
    EXPECT_EQ(commentTimeText(3723.9), expected);
    // A stored time far outside any calendar shows no clock time instead of
    // overflowing the conversion.
    for (const double t : {1e300, -1e300, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(commentTimeText(t), QStringLiteral("--:--:--")) << t;
}

TEST(MemberStrip, SpeakerFirstThenOwnStationThenKeysInCodePointOrder) {
    const QList<PttDevice> devices = {device(1, "BG5ZZ", 1), device(2, "ab", 3), device(3, "BG5ME", 7),
                                      device(4, "BA1AA", 2), device(5, "OFF", 1, false), device(6, "BG5ZZ", 0)};
    const struct {
        const char* name;
        std::optional<QString> speaker;
        QString me;
        QStringList order;
    } cases[] = {
        {"nobody speaking: own first", std::nullopt, "BG5ME-7", {"BG5ME-7", "BA1AA-2", "BG5ZZ-0", "BG5ZZ-1", "ab-3"}},
        {"speaker sorts after own key", QString("ab-3"), "BG5ME-7",
         {"ab-3", "BG5ME-7", "BA1AA-2", "BG5ZZ-0", "BG5ZZ-1"}},
        {"speaker not online changes nothing", QString("OFF-1"), "BG5ME-7",
         {"BG5ME-7", "BA1AA-2", "BG5ZZ-0", "BG5ZZ-1", "ab-3"}},
        {"speaker without SSID matches nobody", QString("ab"), "BG5ME-7",
         {"BG5ME-7", "BA1AA-2", "BG5ZZ-0", "BG5ZZ-1", "ab-3"}},
        {"own station offline or unknown", QString("BG5ZZ-1"), "XX-1", {"BG5ZZ-1", "BA1AA-2", "BG5ME-7", "BG5ZZ-0", "ab-3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(keys(orderedOnlineMembers(devices, c.speaker, c.me)), c.order) << c.name;
    EXPECT_TRUE(orderedOnlineMembers({device(1, "A", 1, false)}, std::nullopt, "A-1").isEmpty());
}

TEST(MemberStrip, DevicesWithTheSameKeyKeepTheirGivenOrder) {
    const QList<PttDevice> devices = {device(7, "BG5ME", 7), device(8, "CC", 1), device(9, "BG5ME", 7)};
    const QList<PttDevice> ordered = orderedOnlineMembers(devices, QString("BG5ME-7"), "BG5ME-7");
    ASSERT_EQ(ordered.size(), 3);
    EXPECT_EQ(ordered[0].id, 7);
    EXPECT_EQ(ordered[1].id, 9);
    EXPECT_EQ(ordered[2].id, 8);
}

TEST(MemberStrip, DiscShowsTheLastFourCharactersOfTheCallSignInUpperCase) {
    const struct {
        const char* key;
        const char* prefix;
    } cases[] = {{"bg1zzz-7", "1ZZZ"}, {"abcdef-1", "CDEF"}, {"ab-3", "AB"}, {"-5", ""},
                 {"BG5ME", "G5ME"}, {"wxyz-12-3", "WXYZ"}, {"中文呼号测试-1", "呼号测试"}};
    for (const auto& c : cases) EXPECT_EQ(discPrefix(QString::fromUtf8(c.key)), QString::fromUtf8(c.prefix)) << c.key;
}

TEST(MemberStrip, LooksFollowTheFirstRuleThatApplies) {
    const struct {
        bool speaking, me, online;
        const char* color;
        double border;
    } cases[] = {{true, true, true, "#ff3b30", 2.5},
                 {false, true, true, "#007aff", 1},
                 {false, false, true, "#30d158", 1},
                 {false, false, false, "#6b7280", 1}};
    for (const auto& c : cases) {
        const MemberLook look = memberLook(c.speaking, c.me, c.online);
        EXPECT_EQ(look.color.name(), QString::fromLatin1(c.color));
        EXPECT_DOUBLE_EQ(look.borderWidth, c.border);
    }
}

TEST(ThemePage, PreviewDotsAndLockedLooks) {
    const double diameters[] = {3, 4, 5, 3, 4, 5, 3, 4};
    for (int i = 0; i < kThemeDotCount; ++i) EXPECT_DOUBLE_EQ(themeDot(i).diameter, diameters[i]) << i;
    EXPECT_DOUBLE_EQ(themeDot(0).dx, -80);
    EXPECT_DOUBLE_EQ(themeDot(0).dy, -60);
    EXPECT_DOUBLE_EQ(themeDot(7).dx, 95);
    EXPECT_DOUBLE_EQ(themeDot(7).dy, 66);

    const std::vector<LockedTheme>& looks = lockedThemes();
    ASSERT_EQ(looks.size(), 3u);
    EXPECT_EQ(looks[0].name, QStringLiteral("军事风格"));
    EXPECT_EQ(looks[1].icon, QStringLiteral("dial.low"));
    EXPECT_EQ(looks[2].name, QStringLiteral("简约风格"));
    EXPECT_EQ(looks[0].colors[0].name(), QStringLiteral("#1b2838"));
    EXPECT_EQ(looks[1].colors[1].name(), QStringLiteral("#4a3728"));
    EXPECT_EQ(looks[2].colors[1].name(), QStringLiteral("#2c2c2e"));
}
