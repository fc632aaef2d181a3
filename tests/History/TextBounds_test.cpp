// How much of a received text is kept, and what a row shows of it: cuts
// between whole characters, marked, and the texts the app itself relies on
// (positions, radio control) never touched.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "Veltrano/History/TextBounds.h"

using namespace ptt;

namespace {

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

bool hasLoneSurrogate(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && (i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate())) return true;
        if (s.at(i).isLowSurrogate() && (i == 0 || !s.at(i - 1).isHighSurrogate())) return true;
    }
    return false;
}

// The largest radio-control text a radio interface sends: its greeting with
// a long model name and every mode a transceiver of this kind offers.
const std::string kLargestRadioText =
    R"x([json]{"kind":"radio","op":"hello","radio_model":"FT-991A (firmware 2.08, CAT 38400)","radio_caps":{"modes":)x"
    R"x(["LSB","USB","CW-U","CW-L","FM","FM-N","AM","AM-N","RTTY-L","RTTY-U","DATA-L","DATA-U","DATA-FM",)x"
    R"x("DATA-FM-N","C4FM-DN","C4FM-VW","PSK","D-STAR","DMR"],"freq_range_hz":[30000,470000000]}})x";

TEST(ReceivedTextBound, TextsWithinTheBoundAreKeptAsSentAndLongerOnesAreCutAndMarked) {
    const QString mark = receivedTextCutMark();
    struct Case {
        const char* name;
        std::string text;
        bool cut;
    };
    const Case cases[] = {
        {"a short text", "73, see you on the air", false},
        {"a position", "[loc]-89.999999,-179.999999", false},
        {"the largest radio-control text", kLargestRadioText, false},
        {"exactly the bound, ASCII", std::string(static_cast<size_t>(kReceivedTextMaxLength), 'a'), false},
        {"exactly the bound, Chinese (three bytes a character)",
         repeat("中", static_cast<size_t>(kReceivedTextMaxLength)), false},
        {"one over the bound", std::string(static_cast<size_t>(kReceivedTextMaxLength) + 1, 'a'), true},
        {"a whole datagram, ASCII", std::string(65000, 'x'), true},
        {"a whole datagram, mixed scripts", repeat("Hello 你好 Привет Γειά 📻\n", 2200), true},
        {"10,000 lines", repeat("line\n", 10000), true},
        {"emoji only (two units each)", repeat("😀", 1500), true},
        {"flags straddling the cut", "a" + repeat("🇨🇳", 1200), true},
        {"a family emoji straddling the cut", repeat("b", 1990) + repeat("👨‍👩‍👧‍👦", 5), true},
        {"a letter under thousands of accents", "e" + repeat("\xCC\x81", 5000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool cut = !c.cut;
        const std::string kept = boundReceivedText(c.text, &cut);
        EXPECT_EQ(cut, c.cut);
        const QString shown = q(kept);
        EXPECT_LE(shown.size(), kReceivedTextMaxLength);
        EXPECT_FALSE(hasLoneSurrogate(shown));
        EXPECT_EQ(QString::fromUtf8(shown.toUtf8()), shown) << "well-formed UTF-8";
        if (!c.cut) {
            EXPECT_EQ(kept, c.text);
            continue;
        }
        EXPECT_TRUE(shown.endsWith(mark));
        // What stays is the text's own beginning, a whole number of characters.
        const QString head = shown.left(shown.size() - mark.size());
        EXPECT_TRUE(q(c.text).startsWith(head));
        EXPECT_GE(head.size(), kReceivedTextMaxLength - mark.size() - 20) << "cut no earlier than needed";
    }
}

TEST(ReceivedTextBound, AClusterIsNeverSplit) {
    // The family emoji is one character of 11 units: the cut falls before
    // it, never inside, however the bound lands on it.
    const std::string family = "👨‍👩‍👧‍👦";
    for (int pad = 1975; pad <= 1995; ++pad) {
        SCOPED_TRACE(pad);
        const std::string kept = boundReceivedText(repeat("b", static_cast<size_t>(pad)) + repeat(family, 5));
        const QString head = q(kept).chopped(receivedTextCutMark().size());
        const QString rest = head.mid(pad);
        EXPECT_EQ(rest.size() % q(family).size(), 0) << "whole emoji only: " << rest.size();
    }
}

TEST(RowText, ABubbleShowsItsFirstLinesAndACardOrCommentOneLine) {
    struct Case {
        const char* name;
        QString content;
        QString lines;   // rowLines(content, 3, 40)
        QString single;  // rowSingleLine(content, 40)
        bool linesCut;
        bool singleCut;
    };
    const QString ell = QString(QChar(0x2026));
    const Case cases[] = {
        {"one line", "你好", "你好", "你好", false, false},
        {"three lines", "一\n二\n三", "一\n二\n三", "一 二 三", false, false},
        {"four lines", "一\n二\n三\n四", "一\n二\n三" + ell, "一 二 三 四", true, false},
        {"every kind of break", "a\r\nb\rc\x0B" "d\x0C" "e" + QString(QChar(0x2028)) + "f" + QString(QChar(0x2029)) +
                                    "g" + QString(QChar(0x85)) + "h",
         "a\nb\nc" + ell, "a b c d e f g h", true, false},
        {"breaks only", QString(5000, QChar(0x2028)), "\n\n" + ell, " ", true, false},
        {"a run of breaks is one space", "上\n\n\n\n下", "上\n\n" + ell, "上 下", true, false},
        {"one long line", QString(100, 'x'), QString(39, 'x') + ell, QString(39, 'x') + ell, true, true},
        {"emoji at the cut", QString(38, 'x') + "😀😀", QString(38, 'x') + ell, QString(38, 'x') + ell, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowText lines = rowLines(c.content, 3, 40);
        EXPECT_EQ(lines.text, c.lines);
        EXPECT_EQ(lines.cut, c.linesCut);
        const RowText single = rowSingleLine(c.content, 40);
        EXPECT_EQ(single.text, c.single);
        EXPECT_EQ(single.cut, c.singleCut);
    }
    // 10,000 lines cost a row what 3 do.
    QString many;
    for (int i = 0; i < 10000; ++i) many += QStringLiteral("第%1行\n").arg(i);
    EXPECT_EQ(rowLines(many, 3, 600).text, "第0行\n第1行\n第2行" + ell);
    EXPECT_LE(rowSingleLine(many, 200).text.size(), 200);
}

// A text from outside beside the app's words: the station's part is a run
// of its own wherever it could carry the app's words along, and a
// left-to-right text is left exactly as it is.
const QString FSI(QChar(0x2068)), PDI(QChar(0x2069)), RLO(QChar(0x202E)), PDF(QChar(0x202C)), LRI(QChar(0x2066)),
    RLM(QChar(0x200F)), ZWSP(QChar(0x200B));

QString run(const QString& text) {
    return FSI + text + PDI;
}

TEST(ShownPeerText, TheStationsPartIsARunOfItsOwnBesideTheAppsWords) {
    const QString mark = receivedTextCutMark();
    const QString shownMark = shownCutMark();
    const QString ell = QString(QChar(0x2026));
    const QString arabic = QStringLiteral("مرحبا بالعالم");
    const QString hebrew = QStringLiteral("שלום עולם");
    const QString longLine = QString(30, 'x');
    struct Case {
        const char* name;
        QString content;   // as kept
        QString whole;     // shownWholeText
        QString lines;     // shownRowLines(content, 3, 20)
        QString single;    // shownRowSingleLine(content, 20, afterAppWords)
    };
    const Case cases[] = {
        {"a plain text is left alone", "73 de BG5XYZ", "73 de BG5XYZ", "73 de BG5XYZ", "73 de BG5XYZ"},
        {"Arabic alone stands alone; after the app's words it is a run", arabic, arabic, arabic, run(arabic)},
        {"Hebrew, two lines", hebrew + "\n" + hebrew, hebrew + "\n" + hebrew, hebrew + "\n" + hebrew,
         run(hebrew + " " + hebrew)},
        {"cut on receipt: the mark after the run", arabic + mark, run(arabic) + shownMark, run(arabic) + shownMark,
         run(arabic) + shownMark},
        {"cut on receipt, left to right: as it was", "abc" + mark, "abc" + shownMark, "abc" + shownMark,
         "abc" + shownMark},
        {"a row's cut: its ellipsis after the run", hebrew + longLine, hebrew + longLine,
         run(hebrew + longLine.left(10)) + ell, run(hebrew + longLine.left(10)) + ell},
        {"an override from an old store shows where it is, not applied", "x" + RLO + "abc" + mark,
         "x❰U+202E❱abc" + shownMark, "x❰U+202E❱abc" + shownMark, "x❰U+202E❱abc" + shownMark},
        {"a file name turned round: the row's cut counts the marks", "file " + RLO + "gnp.exe" + PDF + " ok",
         "file ❰U+202E❱gnp.exe❰U+202C❱ ok", "file ❰U+202E❱gnp.ex" + ell, "file ❰U+202E❱gnp.ex" + ell},
        {"an isolate of the text's own cannot close the run; the row's cut leaves no half mark",
         hebrew + PDI + "!" + mark, run(hebrew + "❰U+2069❱!") + shownMark, run(hebrew) + ell, run(hebrew) + ell},
        {"a right-to-left mark between two letters shows", "a" + RLM + "b", "a❰U+200F❱b", "a❰U+200F❱b", "a❰U+200F❱b"},
        {"Arabic digits make a run", QStringLiteral("٣٤"), QStringLiteral("٣٤"), QStringLiteral("٣٤"),
         run(QStringLiteral("٣٤"))},
        {"four lines: the fourth left out", "a\nb\nc\nd", "a\nb\nc\nd", "a\nb\nc" + ell, "a b c d"},
        {"a row's cut never leaves half a mark", QString(17, 'y') + ZWSP + "z", QString(17, 'y') + "❰U+200B❱z",
         QString(17, 'y') + ell, QString(17, 'y') + ell},
        {"a long text: the row still cut", QString(5000, 'x'), QString(5000, 'x'), QString(19, 'x') + ell,
         QString(19, 'x') + ell},
        {"a long run of line breaks first: one line still reaches the words",
         QString(100, '\n') + "hello" + QString(100, 'x'), QString(100, '\n') + "hello" + QString(100, 'x'),
         "\n\n" + ell, " hello" + QString(13, 'x') + ell},
        {"a long run of marks", ZWSP.repeated(3000), QString("❰U+200B❱").repeated(3000),
         "❰U+200B❱❰U+200B❱" + ell, "❰U+200B❱❰U+200B❱" + ell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownWholeText(c.content), c.whole);
        EXPECT_EQ(shownRowLines(c.content, 3, 20).text, c.lines);
        EXPECT_EQ(shownRowSingleLine(c.content, 20, RowPlace::afterAppWords).text, c.single);
    }
    // A text exactly at the bound with an override at its end, as a store
    // written before overrides were taken out holds it: the row shows the
    // start, the sheet the whole kept text with the mark last.
    const QString atBound = QString(kReceivedTextMaxLength - mark.size() - 1, QChar(0x05D0)) + RLO + mark;
    const QString whole = shownWholeText(atBound);
    EXPECT_TRUE(whole.endsWith("❰U+202E❱" + PDI + shownMark));
    EXPECT_FALSE(whole.contains(RLO));
    // (The row's budget leaves room for the mark, and one unit for "…".)
    EXPECT_EQ(shownRowLines(atBound, 6, 600).text, run(QString(600 - mark.size() - 1, QChar(0x05D0))) + ell);
    // A row wider than the table's: it still shows all it has room for.
    EXPECT_EQ(shownRowLines(QString(3000, 'y'), 6, 600).text, QString(599, 'y') + ell);
    EXPECT_EQ(shownRowSingleLine(QString(3000, '\n') + QString(3000, 'y'), 600).text, " " + QString(598, 'y') + ell);
}

TEST(ShownPeerText, ANameFromOutsideLooksOddWhenItIsAndIsARunBesideTheAppsWords) {
    struct Case {
        const char* name;
        QString name_;
        QString shown;
    };
    const Case cases[] = {
        {"a call sign", "BG5XYZ", "BG5XYZ"},
        {"a Chinese group name", "上海中继", "上海中继"},
        {"a control inside", QString("AB") + QChar(0x1B) + "C", "AB❰U+001B❱C"},
        {"NUL, BEL and DEL", QString("A") + QChar(0) + QChar(7) + QChar(0x7F), "A❰U+0000❱❰U+0007❱❰U+007F❱"},
        {"a line break and a tab", "A\nB\tC", "A❰U+000A❱B❰U+0009❱C"},
        {"an override", RLO + QString("ZYX"), "❰U+202E❱ZYX"},
        {"an isolate", LRI + QString("A"), "❰U+2066❱A"},
        {"a Hebrew name", QStringLiteral("דני"), run(QStringLiteral("דני"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownPeerName(c.name_), c.shown);
    }
    EXPECT_EQ(stationText(std::string("BG5XYZ"), 7), "BG5XYZ-7");
    EXPECT_EQ(stationText(QStringLiteral("דני"), 7), run(QStringLiteral("דני")) + "-7");
}

// The cut mark as a sheet shows it is one piece: its characters joined by
// WORD JOINER (the layout that honours it: tests/Screens/ShownNames_test);
// what is kept is the mark as it always was.
TEST(ShownPeerText, TheCutMarkIsShownAsOnePiece) {
    const QString mark = receivedTextCutMark();
    EXPECT_EQ(mark, QStringLiteral("…（已截断）"));
    QString joined;
    for (qsizetype i = 0; i < mark.size(); ++i) joined += (i ? QString(QChar(0x2060)) : QString()) + mark.at(i);
    EXPECT_EQ(shownCutMark(), joined);
    EXPECT_TRUE(shownWholeText("abc" + mark).endsWith(joined));
    EXPECT_TRUE(shownRowLines("abc" + mark, 3, 40).text.endsWith(joined));
}

}  // namespace
