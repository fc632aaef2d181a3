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

}  // namespace
