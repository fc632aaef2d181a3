#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <QColor>
#include <QVariantList>

#include "Screens/support/FakeScreenViewModel.h"
#include "Veltrano/Screens/Palette.h"
#include "Veltrano/Screens/ScreenRules.h"
#include "Veltrano/Screens/Symbols.h"

using namespace ptt::screens;
using ptt::test::serverMap;

namespace {

QString name(const QColor& c) {
    for (const char* n : {"gray", "red", "green", "orange", "teal", "pink", "yellow", "cyan", "indigo", "purple",
                          "blue", "systemGray3"}) {
        if (palette::named(QString::fromLatin1(n)) == c) return QString::fromLatin1(n);
    }
    return c.name();
}

}  // namespace

TEST(FullScreenMode, TruthTableOverTabGroupAndStyle) {
    const std::optional<GroupRef> none;
    const GroupRef ordinary{5, 0}, conference{7, 7}, room{10, 10}, dmr{-1, 99}, type9{9, 9};
    struct Case {
        int tab;
        std::optional<GroupRef> group;
        const char* style;
        FullScreenMode expected;
    } cases[] = {
        {0, none, "radio", FullScreenMode::none},
        {0, ordinary, "classic", FullScreenMode::none},
        {0, conference, "radio", FullScreenMode::conference},
        {0, room, "radio", FullScreenMode::multiSpeaker},
        {0, dmr, "radio", FullScreenMode::kzvdmr},
        {0, type9, "radio", FullScreenMode::none},
        // The radio panel yields to every group kind that owns the screen.
        {0, none, "yaesu", FullScreenMode::yaesu},
        {0, ordinary, "yaesu", FullScreenMode::yaesu},
        {0, room, "yaesu", FullScreenMode::multiSpeaker},
        {0, conference, "yaesu", FullScreenMode::conference},
        {0, dmr, "yaesu", FullScreenMode::kzvdmr},
        // Exactly "yaesu".
        {0, ordinary, "Yaesu", FullScreenMode::none},
        {0, ordinary, "yaesu ", FullScreenMode::none},
        // Only the talk tab, including values outside the four tabs.
        {1, conference, "yaesu", FullScreenMode::none},
        {2, room, "radio", FullScreenMode::none},
        {3, dmr, "radio", FullScreenMode::none},
        {7, conference, "yaesu", FullScreenMode::none},
        {-1, none, "yaesu", FullScreenMode::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fullScreenMode(c.tab, c.group, QString::fromLatin1(c.style)), c.expected)
            << "tab " << c.tab << " group " << (c.group ? c.group->id : 0) << " style " << c.style;
    }
}

TEST(FullScreenMode, TalkTabDrawsNothingUnderGroupScreens) {
    EXPECT_TRUE(talkTabShowsVoiceTab(std::nullopt));
    EXPECT_TRUE(talkTabShowsVoiceTab(GroupRef{3, 0}));
    EXPECT_FALSE(talkTabShowsVoiceTab(GroupRef{3, 7}));
    EXPECT_FALSE(talkTabShowsVoiceTab(GroupRef{3, 10}));
    EXPECT_FALSE(talkTabShowsVoiceTab(GroupRef{-1, 99}));
}

TEST(FullScreenMode, GroupValuesReadFromMapsOrNothing) {
    EXPECT_FALSE(groupRefFrom(QVariant()).has_value());
    EXPECT_FALSE(groupRefFrom(QVariantMap()).has_value());
    EXPECT_FALSE(groupRefFrom(QVariantMap{{"name", "x"}}).has_value());
    const auto g = groupRefFrom(ptt::test::groupMap(-1, "DMR", 99));
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->id, -1);
    EXPECT_EQ(g->type, 99);
}

TEST(HeaderAccent, ColourPerGroupType) {
    const std::pair<int64_t, const char*> table[] = {
        {0, "green"},  {1, "orange"},       {2, "teal"},         {3, "systemGray"},   {4, "pink"},
        {5, "yellow"}, {6, "cyan"},         {7, "indigo"},       {8, "systemGray"},   {10, "purple"},
        {100, "blue"}, {9, "systemGray3"},  {99, "systemGray3"}, {-1, "systemGray3"}, {11, "systemGray3"},
    };
    for (const auto& [type, colour] : table) {
        EXPECT_EQ(groupTypeAccentColor(type), palette::named(QString::fromLatin1(colour))) << "type " << type;
    }
    // Type 3 and 8 are the darker grey, 9 the lighter one: they must differ.
    EXPECT_NE(groupTypeAccentColor(3), groupTypeAccentColor(9));
}

TEST(HeaderServer, NamesTheConnectedServerAlsoWhenNoneWasPicked) {
    const QVariantMap local{{"name", "本地演示服务器"}, {"host", "127.0.0.1"}, {"port", "60050"}};
    const QVariantMap custom{{"name", "家里"}, {"host", "10.0.0.2"}, {"port", "60050"}};
    const QVariantList publicServers{local};
    const QVariantList customServers{custom};
    const struct {
        const char* name;
        QVariantMap selected;
        bool connected;
        QString host;
        int port;
        QString expectedName;
        QString expectedHost;
    } cases[] = {
        {"picked", custom, false, "127.0.0.1", 60050, "家里", "10.0.0.2"},
        {"not connected, nothing picked", {}, false, "127.0.0.1", 60050, "未连接", "—"},
        {"connected to a listed server", {}, true, "127.0.0.1", 60050, "本地演示服务器", "127.0.0.1"},
        {"connected to a custom one", {}, true, "10.0.0.2", 60050, "家里", "10.0.0.2"},
        {"same host, other port", {}, true, "127.0.0.1", 7000, "127.0.0.1", "127.0.0.1"},
        {"connected to an unlisted host", {}, true, "kzv.example.org", 60050, "kzv.example.org", "kzv.example.org"},
    };
    for (const auto& c : cases) {
        const HeaderServer shown = headerServer(c.selected, c.connected, c.host, c.port, publicServers, customServers);
        EXPECT_EQ(shown.name, c.expectedName) << c.name;
        EXPECT_EQ(shown.host, c.expectedHost) << c.name;
    }
}

TEST(HeaderAccent, StationKeyJoinsCallSignAndSsid) {
    EXPECT_EQ(stationKey("CALL", 7), "CALL-7");
    EXPECT_EQ(stationKey("", 106), "-106");
}

TEST(LoginScreen, ButtonEnabledOnlyWithConsentAndNoLoginRunning) {
    EXPECT_TRUE(loginButtonEnabled(false, true));
    EXPECT_FALSE(loginButtonEnabled(false, false));
    EXPECT_FALSE(loginButtonEnabled(true, true));
    EXPECT_FALSE(loginButtonEnabled(true, false));
}

TEST(LoginScreen, ServerStatusColourFirstRuleWins) {
    struct Case {
        bool loading, error, servers;
        const char* colour;
    } cases[] = {
        {true, true, true, "gray"},    {true, false, false, "gray"}, {false, true, true, "red"},
        {false, true, false, "red"},   {false, false, true, "green"}, {false, false, false, "orange"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name(serverStatusColor(serverStatus(c.loading, c.error, c.servers))), c.colour)
            << c.loading << c.error << c.servers;
    }
}

TEST(LoginScreen, OnlineInfoAndPlaceholder) {
    EXPECT_EQ(onlineInfo(serverMap("a", "h", "1", 3, 12)), "3/12 在线");
    EXPECT_EQ(onlineInfo(serverMap("a", "h", "1", 0, 0, true)), "自定义");
    EXPECT_EQ(serverRowPlaceholder(true), "加载服务器列表...");
    EXPECT_EQ(serverRowPlaceholder(false), "选择服务器");
}

TEST(ServerPicker, CustomServerValidationTable) {
    const QString portRule = QStringLiteral("端口号必须是 1-65535 之间的数字");
    struct Case {
        const char* host;
        const char* port;
        std::optional<QString> error;
    } cases[] = {
        {"kzv.example.org", "60050", std::nullopt},
        {"kzv.example.org", "1", std::nullopt},
        {"kzv.example.org", "65535", std::nullopt},
        {"kzv.example.org", "+80", std::nullopt},
        {"kzv.example.org", " 8080\t", std::nullopt},
        {"kzv.example.org", "00080", std::nullopt},
        {"", "80", QStringLiteral("请输入服务器地址")},
        {" \t ", "80", QStringLiteral("请输入服务器地址")},
        {"", "", QStringLiteral("请输入服务器地址")},
        {"h", "", QStringLiteral("请输入端口号")},
        {"h", "  ", QStringLiteral("请输入端口号")},
        {"h", "0", portRule},
        {"h", "65536", portRule},
        {"h", "99999999999999999999999", portRule},
        {"h", "-1", portRule},
        {"h", "80a", portRule},
        {"h", "+", portRule},
        {"h", "8 0", portRule},
        {"h", "++80", portRule},
        {"h", "８０", portRule},  // full-width digits are not ASCII digits
        // Line breaks are not trimmed here (the view model trims them).
        {"h", "80\n", portRule},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(customServerValidationError(QString::fromUtf8(c.host), QString::fromUtf8(c.port)), c.error)
            << "host '" << c.host << "' port '" << c.port << "'";
    }
    // A host of a line break alone is not blank to this rule.
    EXPECT_EQ(customServerValidationError("\n", "80"), std::nullopt);
}

TEST(ServerPicker, SortIsStableByOnlineOnly) {
    const QVariantList servers{serverMap("A", "a", "1", 2, 99), serverMap("B", "b", "1", 5, 1),
                               serverMap("C", "c", "1", 2, 1),  serverMap("D", "d", "1", 0, 500),
                               serverMap("E", "e", "1", 5, 0),  serverMap("F", "f", "1", 2, 50)};
    QStringList order;
    for (const auto& s : sortedServers(servers)) order << s.toMap().value("name").toString();
    EXPECT_EQ(order.join(""), "BEACFD");
    EXPECT_TRUE(sortedServers({}).isEmpty());
}

TEST(ServerPicker, SelectionMarkComparesIds) {
    const auto publicServer = serverMap("P", "h.example", "80", 1, 1);
    const auto customSame = serverMap("C", "h.example", "80", 0, 0, true);
    const auto customPlus = serverMap("C", "h.example", "+80", 0, 0, true);
    EXPECT_TRUE(isSelectedServer(customSame, publicServer));
    EXPECT_TRUE(isSelectedServer(publicServer, customSame));
    EXPECT_FALSE(isSelectedServer(publicServer, customPlus));
    EXPECT_FALSE(isSelectedServer(QVariant(), publicServer));
}

TEST(Numbers, StrictParserRefusesWhatIsNotPlainDigits) {
    EXPECT_EQ(strictIntOrZero(" 13"), 0);
    EXPECT_EQ(strictIntOrZero("+13"), 13);
    EXPECT_EQ(strictIntOrZero("13 "), 0);
    EXPECT_EQ(strictIntOrZero("-13"), 0);
    EXPECT_EQ(strictIntOrZero("1e3"), 0);
    EXPECT_EQ(strictIntOrZero("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(strictIntOrZero("9223372036854775808"), 0);
    EXPECT_EQ(parseStrictUnsigned("65535", 65535), 65535u);
    EXPECT_EQ(parseStrictUnsigned("65536", 65535), std::nullopt);
    EXPECT_EQ(trimSpacesAndTabs(" \t a b\t \n"), "a b\t \n");
}

// A text from a peer is laid out at most so long and so many lines.
TEST(ScreenRules, TextsFromPeersAreCutForLayout) {
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    const struct {
        const char* name;
        QString text;
        qsizetype maxChars;
        qsizetype maxLines;
        QString shown;
    } cases[] = {
        {"short stays", "2.1.0", 40, 1, "2.1.0"},
        {"exactly at the limit", "abcd", 4, 1, "abcd"},
        {"too long", "abcdef", 4, 1, QString::fromUtf8("abcd\u2026")},
        {"too many lines", "a\nb\nc", 100, 2, QString::fromUtf8("a\nb\u2026")},
        {"never half a character", "ab" + face, 3, 1, QString::fromUtf8("ab\u2026")},
        {"empty", "", 4, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutForLayout(c.text, c.maxChars, c.maxLines), c.shown);
    }
    const QString huge(100'000, QLatin1Char('9'));
    EXPECT_EQ(cutForLayout(huge, 40, 1).size(), 41);
}

TEST(Symbols, EverySymbolTheScreensUseHasAGlyph) {
    for (const char* symbol :
         {"headphones", "person.3.fill", "location.fill", "gearshape.fill", "globe.asia.australia.fill", "chevron.down",
          "chevron.right", "server.rack", "person.fill", "lock.fill", "eye", "eye.slash", "checkmark.circle.fill",
          "circle", "exclamationmark.circle.fill", "xmark.circle.fill", "antenna.radiowaves.left.and.right",
          "star.fill", "plus.circle.fill", "arrow.clockwise", "arrow.up.circle.fill", "doc.on.doc", "checkmark"}) {
        EXPECT_EQ(glyphFor(QString::fromLatin1(symbol)).size(), 1) << symbol;
    }
    EXPECT_TRUE(glyphFor("no.such.symbol").isEmpty());
}

// A name the table lacks draws nothing (the radio panel's exit lost its
// chevron that way): every name a screen asks the palette for by
// `Symbols.glyph("...")` has its glyph.
TEST(Symbols, EveryNameTheQmlAsksForHasAGlyph) {
    const QDir src(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../src/Veltrano"));
    ASSERT_TRUE(src.exists());
    static const QRegularExpression ask(QStringLiteral(R"re(Symbols\.glyph\("([^"]+)"\))re"));
    int asked = 0;
    QDirIterator files(src.path(), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch& m : ask.globalMatch(text)) {
            ++asked;
            EXPECT_EQ(glyphFor(m.captured(1)).size(), 1)
                << m.captured(1).toStdString() << " in " << file.fileName().toStdString();
        }
    }
    EXPECT_GT(asked, 0) << "the pattern still finds the screens' names";
}
