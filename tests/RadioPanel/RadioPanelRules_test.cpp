// The radio panel's rules without a window: LCD formats, the bar meter,
// drag tuning, the keypad, bands and the favourites' stored form.
#include <gtest/gtest.h>

#include "Veltrano/RadioPanel/RadioPanelRules.h"

using namespace ptt::radiopanel;

namespace {

// Turns a QString into std::string, so gtest compares it with plain literals and prints readable
// text when an expectation fails.
std::string s(const QString& q) { return q.toStdString(); }

// Lit cells and their tints, "g" green, "a" amber, "r" red, "." unlit.
std::string bar(bool tx, int64_t sMeter, int64_t watt) {
    // The lit count is worked out once for the whole bar; each cell's tint then depends on the
    // mode, its own index and this count.
    const int64_t lit = meterLitCells(tx, sMeter, watt);
    std::string out;
    for (int i = 0; i < meterCellCount; ++i) {
        // There is no default case: a tint outside these four would add no character, and the
        // string would come out shorter than the expected one.
        switch (meterCellTint(tx, i, lit)) {
            case MeterTint::unlit: out += '.'; break;
            case MeterTint::green: out += 'g'; break;
            case MeterTint::amber: out += 'a'; break;
            case MeterTint::red: out += 'r'; break;
        }
    }
    return out;
}

TEST(RadioPanelLcd, FrequencyGroupsBandwidthAndInfoLine) {
    const FrequencyGroups g = frequencyGroups(14270000);
    EXPECT_EQ(s(g.mhz + "|" + g.khz + "|" + g.hz), "14|270|000");
    // The MHz group is padded to two digits and the others to three, so 7080000 Hz reads
    // 07.080.000 and zero still shows all three groups.
    EXPECT_EQ(s(dottedFrequency(7080000)), "07.080.000");
    EXPECT_EQ(s(dottedFrequency(0)), "00.000.000");
    EXPECT_EQ(s(dottedFrequency(144390500)), "144.390.500");  // minimum widths only

    // The unit changes at exactly 1000: 999 stays in Hz, 1000 becomes 1.0 kHz. A negative width
    // falls below that limit and keeps its sign in Hz.
    const std::vector<std::pair<int64_t, std::string>> widths = {
        {999, "999 Hz"}, {1000, "1.0 kHz"}, {2400, "2.4 kHz"}, {3000, "3.0 kHz"}, {500, "500 Hz"}, {-5, "-5 Hz"}};
    for (const auto& [hz, text] : widths) EXPECT_EQ(s(formatBW(hz)), text) << hz;

    // The first argument picks the line. Receiving shows the last two values, 2400 as 2.4 kHz and
    // 1 as the DNR level; transmitting shows the 50, 0 and 60 before them instead.
    EXPECT_EQ(s(lcdInfoLine(false, 50, 0, 50, 2400, 1)), "SH 2.4 kHz · IF 0Hz · DNR 1");
    EXPECT_EQ(s(lcdInfoLine(true, 50, 0, 60, 2400, 1)), "PWR 50W · ALC 0% · COMP 60");
    // 1.25 is exact in binary, so this is a true tie: rounding half to even would give 1.2, while
    // the expected text rounds it up to 1.3.
    EXPECT_EQ(s(swrText(1.25)), "SWR 1.3");
}

// Fifteen cells cover S 0 to 9 on receive and 0 to 100 W on transmit. S 5 is 15 * 5 / 9 = 8.33,
// cut to 8 cells; 5 W is 15 * 5 / 100 = 0.75, rounded to 1, and the tie at 10 W, 1.5, goes up to
// 2.
TEST(RadioPanelMeter, ReceiveTruncatesTransmitRoundsHalfAway) {
    struct Row {
        bool tx;
        int64_t value;
        const char* cells;
        const char* reading;
    };
    // Tints belong to positions, not to the reading: on receive nine green, three amber, three
    // red; on transmit seven amber, then red. Values beyond the scale fill the bar and go no
    // further. The INT64_MAX row needs the value limited before it is multiplied, or the product
    // would overflow.
    const std::vector<Row> rows = {
        {false, 0, "...............", "S 0"},
        {false, 1, "g..............", "S 1"},
        {false, 3, "ggggg..........", "S 3"},
        {false, 5, "gggggggg.......", "S 5"},
        {false, 7, "gggggggggaa....", "S 7"},
        {false, 9, "gggggggggaaarrr", "S 9"},
        {false, 12, "gggggggggaaarrr", "S 9 · +20 dB"},
        {false, -3, "...............", "S -3"},
        {false, INT64_MAX, "gggggggggaaarrr", "S 9 · +20 dB"},
        {true, 0, "...............", "0W · SWR 1.0"},
        {true, 3, "...............", "3W · SWR 1.0"},
        {true, 5, "a..............", "5W · SWR 1.0"},
        {true, 10, "aa.............", "10W · SWR 1.0"},
        {true, 50, "aaaaaaar.......", "50W · SWR 1.0"},
        {true, 100, "aaaaaaarrrrrrrr", "100W · SWR 1.0"},
        {true, 250, "aaaaaaarrrrrrrr", "250W · SWR 1.0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        // The row's value goes into the argument for its own mode and the other one is 0, so a
        // meter that read the wrong argument would show an empty bar.
        EXPECT_EQ(bar(r.tx, r.tx ? 0 : r.value, r.tx ? r.value : 0), r.cells);
        EXPECT_EQ(s(meterReading(r.tx, r.tx ? 0 : r.value, r.tx ? r.value : 0, 1.0)), r.reading);
    }
    EXPECT_EQ(meterScale(false).size(), 7);
    EXPECT_EQ(meterScale(true).last(), "");
}

// On the kHz group 6 of dx make one unit, on Hz 3, on MHz 12. kHz and Hz units count once up to a
// distance of 60, tenfold from there to 180, and a hundredfold beyond; the MHz row at 600 still
// has multiplier 1. Only the part of the drag past a threshold is multiplied: 90 on kHz gives 10 +
// 5 * 10 = 60 units, so 14270000 becomes 14330000.
TEST(RadioPanelTuning, AccelerationAndClampFollowTheDrag) {
    struct Row {
        FreqSegment segment;
        uint64_t start;
        double dx;
        uint64_t preview;
        int multiplier;
    };
    // The multiplier switches on the threshold itself: at 60 it already reads 10, though the units
    // so far were counted once. Results are held within 30000 and 56000000 Hz, so the drag of -120
    // from 100000, which would take off 110 kHz, stops at 30000.
    const std::vector<Row> rows = {
        {FreqSegment::khz, 14270000, 30, 14275000, 1},
        {FreqSegment::khz, 14270000, 60, 14280000, 10},
        {FreqSegment::khz, 14270000, 90, 14330000, 10},
        {FreqSegment::khz, 14270000, 180, 14480000, 100},
        {FreqSegment::khz, 14270000, -30, 14265000, 1},
        {FreqSegment::khz, 14270000, 0, 14270000, 1},
        {FreqSegment::mhz, 14270000, 6, 15270000, 1},  // 0.5 rounds away from zero
        {FreqSegment::mhz, 14270000, 5, 14270000, 1},
        {FreqSegment::mhz, 14270000, -6, 13270000, 1},
        {FreqSegment::mhz, 14270000, 600, 56000000, 1},
        {FreqSegment::mhz, 50000000, 120, 56000000, 1},
        {FreqSegment::khz, 100000, -120, 30000, 10},
        {FreqSegment::hz, 14270000, 2, 14270001, 1},
        {FreqSegment::hz, 14270000, 1, 14270000, 1},
        {FreqSegment::hz, 14270000, 60, 14270020, 10},
        {FreqSegment::hz, 14270000, 180, 14270420, 100},
        {FreqSegment::khz, 56000000, 1e12, 56000000, 100},  // absurd drags stay in range
        {FreqSegment::khz, 30000, -1e12, 30000, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dx);
        // The units already include the acceleration; tunedFrequency must not apply the multiplier
        // again. It only scales them by the segment's step and clamps the sum.
        const Acceleration a = acceleratedUnits(r.dx, r.segment);
        EXPECT_EQ(tunedFrequency(r.start, a.units, r.segment), r.preview);
        EXPECT_EQ(a.multiplier, r.multiplier);
    }
    EXPECT_EQ(s(tuningBadge(FreqSegment::khz, 10)), "kHz × 10");
}

TEST(RadioPanelKeypad, NineDigitsLeadingZerosAndTheRange) {
    QString input;
    // Input is kept as text, not as a number, so the leading zero survives and uses up one of the
    // nine places.
    for (char c : std::string("0300001234")) input = keypadAppend(input, QChar(c));
    EXPECT_EQ(s(input), "030000123");  // the tenth digit is ignored
    EXPECT_EQ(s(keypadBack(keypadBack(keypadBack(input)))), "030000");
    EXPECT_EQ(s(keypadBack(QString())), "");
    EXPECT_EQ(s(keypadAppend("1", QChar('x'))), "1");

    // valid and red are separate because empty input is neither: nothing can be tuned yet, but
    // nothing is wrong either.
    struct Row {
        const char* input;
        const char* display;
        bool valid;
        bool red;
    };
    // Both ends of the range are valid, and one Hz past either, 29999 or 56000001, turns red.
    // Unlike the LCD format, the MHz group is not padded here: 0.030.000.
    const std::vector<Row> rows = {
        {"", "—", false, false},
        {"0", "0.000.000 MHz", false, true},
        {"030000", "0.030.000 MHz", true, false},
        {"14074000", "14.074.000 MHz", true, false},
        {"56000000", "56.000.000 MHz", true, false},
        {"56000001", "56.000.001 MHz", false, true},
        {"29999", "0.029.999 MHz", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input);
        EXPECT_EQ(s(keypadDisplay(r.input)), r.display);
        EXPECT_EQ(keypadValid(r.input, minTuningHz, maxTuningHz), r.valid);
        EXPECT_EQ(keypadOutOfRange(r.input, minTuningHz, maxTuningHz), r.red);
    }
    EXPECT_EQ(s(keypadRawLine("14074000")), "原始: 14074000 Hz");
    EXPECT_EQ(s(keypadRawLine("")), "在键盘上输入 Hz 值");
}

TEST(RadioPanelBands, NearestBandTakesTheFirstOnATie) {
    // The first row is 2770000, which lies 930000 from both 1840000 and 3700000. UINT64_MAX must
    // give the top band: cast to a signed type it would become -1 and land on 160.
    const std::vector<std::pair<uint64_t, const char*>> rows = {
        {(1840000 + 3700000) / 2, "160"}, {8000000, "40"}, {50000000, "10"}, {30000, "160"},
        {14270000, "20"},                 {0, "160"},      {UINT64_MAX, "10"}};
    for (const auto& [hz, label] : rows) EXPECT_EQ(s(nearestBand(hz)), label) << hz;
}

TEST(RadioPanelFavorites, StoredFormRoundTripsAndRejectsWhatItCannotRead) {
    std::vector<Favorite> list = defaultFavorites();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(s(favoriteChipText(list[0])), "07.080.000 LSB");
    EXPECT_NE(list[0].id, list[1].id);
    EXPECT_EQ(decodeFavorites(encodeFavorites(list)), list);
    // An empty array is a successful decode that holds no favourites, distinct from the failures
    // below, which convert to false.
    EXPECT_EQ(decodeFavorites("[]"), std::vector<Favorite>{});

    // The label cuts the frequency to whole kHz without rounding, so 7080500 gives 7.080, while
    // the chip text keeps the last 500 Hz.
    const Favorite added{QUuid::createUuid(), favoriteLabel(7080500, "LSB"), 7080500, "LSB"};
    EXPECT_EQ(s(added.label), "7.080 LSB");
    EXPECT_EQ(s(favoriteChipText(added)), "07.080.500 LSB");
    EXPECT_EQ(s(favoriteDeleteMessage(list[0])), "中文 SSB\n7.080 MHz LSB");

    // The entries below that use this id have a readable one, so each is refused for its own fault
    // alone.
    const char* id = "\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"";
    // Unknown keys are ignored, and a frequency far outside the tuning range still decodes: the
    // range is no part of the stored form.
    EXPECT_TRUE(decodeFavorites(QByteArray("[{") + id + R"(,"label":"x","freqHz":7,"mode":"FM","extra":1}])"));
    // One unreadable entry fails the whole decode. The cases are a wrong outer type, broken JSON,
    // an element that is no object, a missing, negative or fractional frequency, and an id that is
    // no UUID.
    for (const QByteArray& bad : {QByteArray("{}"), QByteArray("not json"), QByteArray("[1]"),
                                  QByteArray("[{") + id + R"(,"label":"x","mode":"FM"}])",
                                  QByteArray("[{") + id + R"(,"label":"x","freqHz":-7,"mode":"FM"}])",
                                  QByteArray("[{") + id + R"(,"label":"x","freqHz":7.5,"mode":"FM"}])",
                                  QByteArray(R"([{"id":"nope","label":"x","freqHz":7,"mode":"FM"}])")}) {
        EXPECT_FALSE(decodeFavorites(bad)) << bad.toStdString();
    }
}

TEST(RadioPanelParams, CyclesWrapAndUnknownValuesRestart) {
    // The results fit a step of 10 that restarts at 5 once it would pass 100: 95 gives 5, not 105.
    // INT64_MAX must restart too, without overflowing in the addition.
    EXPECT_EQ(nextPower(50), 60);
    EXPECT_EQ(nextPower(90), 100);
    EXPECT_EQ(nextPower(95), 5);
    EXPECT_EQ(nextPower(100), 5);
    EXPECT_EQ(nextPower(0), 10);
    EXPECT_EQ(nextPower(INT64_MAX), 5);
    // Names are matched by exact case, so "fast" counts as unknown and restarts at OFF, just as
    // the empty string does.
    const std::vector<std::pair<const char*, const char*>> agc = {
        {"OFF", "FAST"}, {"FAST", "MID"}, {"AUTO", "OFF"}, {"", "OFF"}, {"fast", "OFF"}};
    for (const auto& [from, to] : agc) EXPECT_EQ(s(nextAgc(from)), to) << from;
    const std::vector<std::pair<const char*, const char*>> pre = {
        {"IPO", "AMP1"}, {"AMP1", "AMP2"}, {"AMP2", "IPO"}, {"amp1", "IPO"}};
    for (const auto& [from, to] : pre) EXPECT_EQ(s(nextPreamp(from)), to) << from;
}

}  // namespace

// The limit counts characters as a reader sees them, and the ellipsis takes one of those places.
TEST(RadioPanelPeerTexts, CutToTheirPlaceByCharactersNeverInsideOne) {
    // Three emoji of two UTF-16 units each and two joiners make eight units, so a cut by QString
    // size would split the group.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character
    const QString accented = QString::fromUtf8("e\u0301");                               // one character
    struct Row {
        const char* name;
        QString text;
        int max;
        QString expected;
    };
    // In the half-a-mark row the limit of 6 leaves five places beside the ellipsis; AB takes two,
    // and the eight-character mark for U+200B does not fit, so it is dropped whole. The isolates
    // U+2068 and U+2069 around right-to-left text take no place: nine letters and the ellipsis
    // fill the ten.
    for (const Row& row : {
             Row{"short, kept", "USB", 10, "USB"},
             Row{"exactly the room, kept", "DATA-USB-L", 10, "DATA-USB-L"},
             Row{"one over, cut with the ellipsis in the last place", "DATA-USB-LS", 10, "DATA-USB-…"},
             Row{"whole characters of several code units count once", family.repeated(3), 3, family.repeated(3)},
             Row{"a cut keeps whole characters", family.repeated(4), 3, family.repeated(2) + "…"},
             Row{"combining marks stay with their letter", accented.repeated(12), 10, accented.repeated(9) + "…"},
             Row{"room for one: the ellipsis", "LSB", 1, "…"},
             Row{"no room", "LSB", 0, ""},
             Row{"empty", "", 10, ""},
             // What the radio's JSON may carry as escapes: controls and an
             // override show as marks where they are (never applied),
             // right-to-left text is a run of its own beside the panel's
             // words.
             Row{"controls show where they are", QString("U") + QChar(0x1B) + "S" + QChar(0x07) + "B" + QChar(0), 40,
                 "U❰U+001B❱S❰U+0007❱B❰U+0000❱"},
             Row{"an override shows where it is", QChar(0x202E) + QString("BSU"), 20, "❰U+202E❱BSU"},
             Row{"a cut never leaves half a mark", "AB" + QString(QChar(0x200B)) + "CDEFGHIJ", 6, "AB…"},
             Row{"right to left, kept", QStringLiteral("\u05e9\u05dc\u05d5\u05dd"), 10,
                 QStringLiteral("\u2068\u05e9\u05dc\u05d5\u05dd\u2069")},
             Row{"right to left, cut: the ellipsis after the run", QString(12, QChar(0x05d0)), 10,
                 QChar(0x2068) + QString(9, QChar(0x05d0)) + QChar(0x2069) + QChar(0x2026)},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fitPeerText(row.text, row.max), row.expected);
    }
    // A reading of 339 characters (a power and an SWR no meter shows) and a
    // text of a million characters both end up in their place.
    const QString reading = meterReading(true, INT64_MAX, INT64_MAX, 1.7e308);
    // Makes sure the reading really is far too long, since the cut below would otherwise prove
    // little.
    ASSERT_GE(reading.size(), 330);
    // The 19 digits of INT64_MAX and the ellipsis fill the place, so the SWR part is gone
    // entirely.
    EXPECT_EQ(fitPeerText(reading, readingTextMax), "9223372036854775807…");
    EXPECT_EQ(fitPeerText(QString(1000000, QLatin1Char('x')), modeTextMax), QString(9, QLatin1Char('x')) + "…");
}
