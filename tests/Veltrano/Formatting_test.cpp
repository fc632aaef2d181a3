// Texts the app formats and parses itself: position texts, the talk clock,
// the cache size, colours from hexadecimal text and the style names.
#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Veltrano/Appearance/AppearanceTypes.h"
#include "Veltrano/Core/PTTViewModelTypes.h"
#include "Veltrano/History/HistoryFormatting.h"
#include "Veltrano/History/LocationText.h"

using namespace ptt;

namespace {

// Switches the process to German number formatting (decimal comma), built
// into a private folder when the system has no such locale.
class GermanLocale {
public:
    // Tries the installed locale first. Otherwise localedef compiles one into the temporary
    // folder, and LOCPATH must point there before the second setlocale, or the C library would not
    // find it.
    GermanLocale() {
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && dir_.isValid()) {
            const int rc = QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", dir_.filePath("de_DE.UTF-8")});
            if (rc == 0) {
                setenv("LOCPATH", dir_.path().toLocal8Bit().constData(), 1);
                std::setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
        // Judged by the decimal point really in force, not by the return codes above, so each way
        // of failing ends as inactive. Qt keeps its own locale data, so its default is set
        // separately.
        active_ = std::localeconv()->decimal_point[0] == ',';
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // Both settings hold for the whole process; left in place, they would leak into the tests that
    // run later.
    ~GermanLocale() {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
    bool active() const { return active_; }

private:
    // Deleted with its contents only after the destructor's body has left the locale built in it.
    QTemporaryDir dir_;
    bool active_ = false;
};

// A formatter that followed the locale would write a decimal comma, which is also what separates
// latitude from longitude, so the text could not be split again. Positions carry six decimals,
// padded with zeros: -33.8688 becomes -33.868800.
TEST(LocationText, FormatsAndParsesTheSameUnderAGermanLocale) {
    GermanLocale german;
    if (!german.active()) GTEST_SKIP() << "no German locale can be made here";
    EXPECT_EQ(formatLocationText(31.230416, 121.473701), "[loc]31.230416,121.473701");
    EXPECT_EQ(formatLocationText(-33.8688, -151.2093), "[loc]-33.868800,-151.209300");
    EXPECT_EQ(parseLocationText("[loc]31.230416,121.473701"), (LatLon{31.230416, 121.473701}));
    EXPECT_EQ(parseLocationText("[loc]31,230416,121,473701"), std::nullopt);  // four pieces
    EXPECT_EQ(formatDuration(75), "1:15");
    EXPECT_EQ(formatCacheSize(1536), "1.5 KB");
}

// The whole text must be one plain decimal number. Blanks, hexadecimal, inf and nan are refused,
// though C's strtod would take them, and so are a full-width digit and 1e400, which is too large
// for a double. A sign, leading zeros and a point without digits on one side are fine.
TEST(LocationText, NumbersAreReadStrictly) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"31.230416", 31.230416}, {"-0.5", -0.5},       {"+2", 2.0},        {".5", 0.5},
        {"5.", 5.0},              {"1e2", 100.0},       {"-1.5E-1", -0.15}, {"007", 7.0},
        {"", std::nullopt},       {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1,5", std::nullopt},
        {"0x1A", std::nullopt},   {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e", std::nullopt},
        {"1e400", std::nullopt},  {"-", std::nullopt},   {".", std::nullopt},   {"+-1", std::nullopt},
        {"1.2.3", std::nullopt},  {"１", std::nullopt},
    };
    for (const auto& [textIn, expected] : cases) {
        SCOPED_TRACE(textIn);
        const auto got = parseLocaleFreeNumber(textIn);
        // Stops here on a mismatch, as reading an empty optional below would be undefined.
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (expected) {
            EXPECT_DOUBLE_EQ(*got, *expected);
        }
    }
}

// Empty pieces between commas are skipped, so "1,,2" still gives two numbers, while three numbers
// or one are refused. The limits 90 and 180 themselves are allowed. A blank after the comma fails
// because the number reader takes none, and the prefix must match in case and stand at the start.
TEST(LocationText, PositionsMustBeTwoNumbersOnTheGlobe) {
    const std::pair<const char*, std::optional<LatLon>> cases[] = {
        {"[loc]1,,2", LatLon{1, 2}},
        {"[loc],1,2,", LatLon{1, 2}},
        {"[loc]90,180", LatLon{90, 180}},
        {"[loc]-90,-180", LatLon{-90, -180}},
        {"[loc]90.000001,0", std::nullopt},
        {"[loc]0,180.1", std::nullopt},
        {"[loc]1,2,3", std::nullopt},
        {"[loc]1", std::nullopt},
        {"[loc]", std::nullopt},
        {"[loc]1, 2", std::nullopt},
        {"[LOC]1,2", std::nullopt},
        {"x[loc]1,2", std::nullopt},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content);
        EXPECT_EQ(parseLocationText(content), expected);
    }
    // What is formatted reads back.
    const auto back = parseLocationText(formatLocationText(-12.3456789, 98.7654321));
    ASSERT_TRUE(back);
    // Compared with the value rounded to six decimals, not the one passed in: they differ by 1e-7,
    // which the tolerance of 1e-9 would catch.
    EXPECT_NEAR(back->latitude, -12.345679, 1e-9);
    EXPECT_NEAR(back->longitude, 98.765432, 1e-9);
}

TEST(HistoryFormatting, TalkClockAndCacheSize) {
    // Minutes do not roll over into hours: 3600 seconds read 60:00.
    const std::pair<int64_t, const char*> durations[] = {{0, "0:00"}, {9, "0:09"}, {75, "1:15"}, {600, "10:00"},
                                                         {3599, "59:59"}, {3600, "60:00"}};
    for (const auto& [seconds, textOut] : durations) EXPECT_EQ(formatDuration(seconds), textOut) << seconds;
    // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
    // megabyte, so it stays in KB and its 1023.999 rounds up to 1024.0. Below 1024 the bytes are
    // shown whole, without a decimal.
    const std::pair<int64_t, const char*> sizes[] = {{0, "0 B"},          {512, "512 B"},
                                                     {1023, "1023 B"},    {1024, "1.0 KB"},
                                                     {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
                                                     {5 * 1048576 + 524288, "5.5 MB"}};
    for (const auto& [bytes, textOut] : sizes) EXPECT_EQ(formatCacheSize(bytes), textOut) << bytes;
}

// An entry sent from this profile is the signed-in account's own only when
// it went out with that account's call sign; without a call sign on either
// side, what was stored holds.
TEST(HistoryFormatting, OwnEntriesAreTheSignedInAccounts) {
    // Call signs are compared without regard to case, and a match alone is not enough: the entry
    // must also have been stored as sent.
    const struct {
        bool storedAsSent;
        const char* station;
        const char* signedIn;
        bool own;
    } cases[] = {
        {false, "BG5ABC", "BG5ABC", false},  // received from a station of the same call sign
        {true, "BG5ABC", "BG5ABC", true},
        {true, "bg5abc", "BG5ABC", true},
        {true, "BG5ABC", "BG6XYZ", false},  // another account on this profile
        {true, "", "BG6XYZ", true},         // stored without a call sign
        {true, "BG5ABC", "", true},         // nobody signed in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.station) + " / " + c.signedIn);
        EXPECT_EQ(isOwnEntry(c.storedAsSent, QString::fromLatin1(c.station), QString::fromLatin1(c.signedIn)), c.own);
    }
}

TEST(Appearance, ColoursFromHexText) {
    // Characters at the ends that are neither letters nor digits are trimmed, then the length
    // decides. Three digits are doubled, so F80 is FF 88 00; eight start with alpha, so 80FF0000
    // is red at 128; lengths other than 3, 6 and 8 give opaque black. Reading stops at the first
    // bad digit and keeps what it has: 12G456 yields 0x12, which lands in blue as 18. A leading 0x
    // counts towards the length but is skipped in the value.
    const std::pair<const char*, Rgba> cases[] = {
        {"00D4FF", {0, 212, 255, 255}},
        {"#00D4FF", {0, 212, 255, 255}},
        {"  00d4ff \n", {0, 212, 255, 255}},
        {"F80", {255, 136, 0, 255}},
        {"80FF0000", {255, 0, 0, 128}},
        {"", {0, 0, 0, 255}},
        {"12345", {0, 0, 0, 255}},
        {"1234567", {0, 0, 0, 255}},
        {"#!?", {0, 0, 0, 255}},
        {"0x1234", {0, 18, 52, 255}},
        {"GHIJKL", {0, 0, 0, 255}},
        {"12G456", {0, 0, 18, 255}},
        {"#FF0000!", {255, 0, 0, 255}},
        {"é12345", {0, 0, 0, 255}},  // a letter that is no digit stops the read at once
    };
    for (const auto& [hex, colour] : cases) {
        SCOPED_TRACE(hex);
        // Decoded as UTF-8 so that é is one letter and its text is six characters long.
        EXPECT_EQ(colorFromHex(QString::fromUtf8(hex)), colour);
    }
}

// Raw values match exactly: another case or a trailing blank gives nothing.
TEST(Appearance, StyleNamesAreTheirRawValues) {
    EXPECT_EQ(fromRawValue<PTTEffectType>("glowPulse"), PTTEffectType::glowPulse);
    EXPECT_EQ(fromRawValue<VoiceUIStyle>("Radio"), std::nullopt);
    EXPECT_EQ(fromRawValue<VoiceUIStyle>("radio"), VoiceUIStyle::radio);
    EXPECT_EQ(fromRawValue<SpectrumStyle>("textTop"), SpectrumStyle::textTop);
    EXPECT_EQ(fromRawValue<ConferenceUITheme>("military "), std::nullopt);
    // Every case reads back from its raw value, in declaration order.
    std::vector<std::string_view> names;
    for (const auto& [c, raw] : AppearanceCases<SpectrumStyle>::all) {
        EXPECT_EQ(fromRawValue<SpectrumStyle>(raw), c);
        EXPECT_EQ(rawValue(c), raw);
        names.push_back(raw);
    }
    // Pins names and order together, so renaming, adding or reordering a case fails here.
    EXPECT_EQ(names, (std::vector<std::string_view>{"classic", "standard", "textTop", "symmetric", "wideBar",
                                                    "compact"}));
}

TEST(ViewModelTypes, TalkModesAndErrorTexts) {
    EXPECT_EQ(ptt_mode::fromRawValue("hold"), PTTMode::holdToTalk);
    EXPECT_EQ(ptt_mode::fromRawValue("toggle"), PTTMode::toggleToTalk);
    EXPECT_EQ(ptt_mode::fromRawValue("Hold"), std::nullopt);
    EXPECT_EQ(ptt_mode::displayName(PTTMode::holdToTalk), QStringLiteral("按住说话"));
    EXPECT_EQ(ptt_mode::displayName(PTTMode::toggleToTalk), QStringLiteral("点击说话"));
    EXPECT_EQ(PTTViewModelError(PTTViewModelError::Kind::notLoggedIn).errorDescription(), QStringLiteral("请先登录"));
    // what() gives a C string, so its contents are compared, not the pointers.
    EXPECT_STREQ(PTTViewModelError(PTTViewModelError::Kind::joinGroupFailed).what(), "加入群组失败");
}

}  // namespace
