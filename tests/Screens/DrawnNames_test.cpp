// Names from outside as the screens draw them, in the app's fonts: no
// character of a name draws a mark, and a name cut to its line keeps its
// marks and its station's SSID, so two names that differ only in what
// draws nothing never read alike.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <optional>
#include <vector>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Network/ShownPeerTextFit.h"

using namespace ptt;

namespace {

QString character(char32_t c) {
    if (c <= 0xFFFF) return QString(QChar(static_cast<char16_t>(c)));
    return QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c));
}

QFont fontOf(const QString& family, int pixelSize, QFont::Weight weight) {
    QFont font = family.isEmpty() ? QGuiApplication::font() : QFont(family);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The fonts and sizes names are drawn in: the app's font on cards, rows and
// buttons, the fixed-width one in the header's station, the member strip
// and the speaker tiles.
std::vector<QFont> nameFonts() {
    return {fontOf({}, 15, QFont::Normal), fontOf({}, 14, QFont::Bold),
            fontOf(QStringLiteral("monospace"), 11, QFont::DemiBold),
            fontOf(QStringLiteral("monospace"), 9, QFont::Medium)};
}

// One character as a line draws it: its ink centred across a square, at its
// own height on the line. None where the fonts draw nothing for it.
std::optional<QImage> glyphImage(const QFont& font, char32_t c) {
    QTextLayout layout(character(c), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool drawn = false;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes()) drawn = drawn || glyph != 0;
    }
    if (!drawn) return std::nullopt;
    QImage canvas(64, 64, QImage::Format_Grayscale8);
    canvas.fill(255);
    {
        QPainter painter(&canvas);
        painter.setPen(Qt::black);
        layout.draw(&painter, QPointF(16, 16));
    }
    int left = 64, top = 64, right = -1, bottom = -1;
    for (int y = 0; y < 64; ++y) {
        const uchar* line = canvas.constScanLine(y);
        for (int x = 0; x < 64; ++x) {
            if (line[x] >= 200) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    QImage square(32, 32, QImage::Format_Grayscale8);
    square.fill(255);
    QPainter painter(&square);
    const int width = right - left + 1;
    painter.drawImage(QPoint(16 - width / 2, top - 16 + 4), canvas.copy(left, top, width, bottom - top + 1));
    return square;
}

// How far two characters' ink lies apart, pixel by pixel (in whole pixels).
double inkDistance(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) sum += std::abs(int(pa[x]) - int(pb[x]));
    }
    return sum / 255.0;
}

// The ideographs and the Hangul and Yi syllables: thousands of letters of
// one square shape, none a bracket; left out for the time they take.
bool squareLetter(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

// No character that a name shows as it is draws like the mark's brackets,
// in any font or size names are drawn in: one that did could draw a mark
// that is none ("第二组❮U+200B❯" read as "第二组" and a zero-width space,
// and in the fixed-width font "BG{U+202E}7" as "BG" and an override). A
// character draws like a bracket when their ink differs by less than about
// a pixel for each pixel the font is tall (0.9): the heavy angle quotation
// marks differ by about half that, and in DejaVu Sans Mono "{" and "(" by
// less than it from that font's own brackets; every character a name shows
// as it is lies farther off.
TEST(DrawnNames, NoCharacterANameShowsAsItIsDrawsLikeTheMarksBrackets) {
    // Characters of scripts the fonts cannot shape are drawn all the same;
    // Qt says so for each, which is no news here.
    static QtMessageHandler passOn = nullptr;
    passOn = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (!message.contains(QLatin1String("OpenType support missing"))) passOn(type, context, message);
    });
    struct Restore {
        ~Restore() { qInstallMessageHandler(passOn); }
    } restore;
    const QString mark = oddCharacterMark(0x200B);
    const char32_t open = mark.front().unicode(), close = mark.back().unicode();
    for (const QFont& font : nameFonts()) {
        SCOPED_TRACE(QStringLiteral("%1 %2px %3").arg(font.family()).arg(font.pixelSize()).arg(font.weight()).toStdString());
        const std::optional<QImage> openImage = glyphImage(font, open), closeImage = glyphImage(font, close);
        ASSERT_TRUE(openImage && closeImage);
        const double like = 0.9 * font.pixelSize();
        int compared = 0;
        QStringList alike;
        for (char32_t c = 0x21; c < 0x20000; ++c) {
            if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xE000 && c <= 0xF8FF) || squareLetter(c)) continue;
            switch (QChar::category(c)) {
                case QChar::Other_NotAssigned: case QChar::Other_Control: case QChar::Other_Format:
                case QChar::Mark_NonSpacing: case QChar::Mark_Enclosing: continue;
                default: break;
            }
            const QString alone = character(c);
            if (visiblePeerName(alone) != alone) continue;  // shown as a mark
            const std::optional<QImage> image = glyphImage(font, c);
            if (!image) continue;
            ++compared;
            const double toOpen = inkDistance(*image, *openImage), toClose = inkDistance(*image, *closeImage);
            if (std::min(toOpen, toClose) < like)
                alike << QStringLiteral("%1 U+%2 (%3)").arg(alone).arg(uint(c), 4, 16, QLatin1Char('0')).arg(std::min(toOpen, toClose));
        }
        EXPECT_GT(compared, 10000) << "the fonts draw the characters compared";
        EXPECT_TRUE(alike.isEmpty()) << "nearer than " << like << ": " << alike.join(", ").toStdString();
    }
}

// The mark's brackets drawn by a name's own characters read as a mark no
// longer: the shown names of the pair are drawn a character wider at the
// least, whichever brackets the name takes.
TEST(DrawnNames, ANameThatDrawsAMarkReadsUnlikeTheMarkedName) {
    const QString marked = QStringLiteral("第二组") + QChar(0x200B);
    const QFont font = fontOf({}, 15, QFont::Normal);
    const qreal oneCharacter = shownNameWidth(QStringLiteral("U"), font);
    for (const char* forged : {"第二组❮U+200B❯", "第二组❰U+200B❱", "第二组❬U+200B❭", "第二组❴U+200B❵", "第二组❪U+200B❫"}) {
        SCOPED_TRACE(forged);
        const QString shown = shownPeerName(QString::fromUtf8(forged));
        EXPECT_GE(std::abs(shownNameWidth(shown, font) - shownNameWidth(shownPeerName(marked), font)), oneCharacter)
            << shown.toStdString();
    }
}

// A line's font and widths: where the screens cut a name.
struct Line {
    const char* where;
    QFont font;
    std::vector<qreal> widths;
};

// The lines that show a group's or a device's name.
std::vector<Line> nameLines() {
    return {
        {"the header's group button", fontOf({}, 14, QFont::Bold), {60, 90, 120, 148}},
        {"a group's card", fontOf({}, 17, QFont::DemiBold), {70, 100, 140, 170}},
        {"the card program's title", fontOf(QStringLiteral("Noto Sans CJK SC"), 17, QFont::DemiBold), {150, 220}},
        {"a member's disc, shrunk", fontOf(QStringLiteral("monospace"), 7, QFont::Bold), {40}},
    };
}

// The lines that show a station ("CALL-SSID").
std::vector<Line> stationLines() {
    return {
        {"the header's station", fontOf(QStringLiteral("monospace"), 11, QFont::DemiBold), {60, 80, 96}},
        {"a member's label", fontOf(QStringLiteral("monospace"), 9, QFont::Medium), {60}},
        {"a device card's title", fontOf({}, 15, QFont::DemiBold), {100, 140, 200}},
        {"a speaker's tile", fontOf(QStringLiteral("monospace"), 11, QFont::DemiBold), {96}},
    };
}

bool holdsAMark(const QString& shown) {
    return shown.contains(QChar(0x2770));
}

// A name too long for its line keeps every mark while they fit, and at
// least its last one as a mark ("❰…❱" where not even that fits): a long
// name with and without a zero-width space, at its end or inside it, never
// reads the same, on any line at any width; what is drawn fits the line.
TEST(DrawnNames, ACutNameKeepsItsMarks) {
    const QString zwsp(QChar(0x200B)), rlo(QChar(0x202E)), feff(QChar(0xFEFF));
    const QString longName = QStringLiteral("深圳中继互联一个很长很长的群组名称");
    const QString latin = QStringLiteral("Shenzhen repeater link group");
    const std::pair<QString, QString> twins[] = {
        {longName, longName + zwsp},
        {longName, longName.left(5) + zwsp + longName.mid(5)},
        {longName, feff + longName},
        {latin, latin + zwsp},
        {latin, latin.left(8) + rlo + latin.mid(8)},
        {QStringLiteral("第二组"), QStringLiteral("第二组") + zwsp},
    };
    std::vector<Line> all = nameLines();
    for (const Line& line : stationLines()) all.push_back(line);
    for (const Line& line : all) {
        SCOPED_TRACE(line.where);
        for (const qreal width : line.widths) {
            SCOPED_TRACE(width);
            for (const auto& [one, other] : twins) {
                SCOPED_TRACE(other.toStdString());
                const QString a = fitShownName(shownPeerName(one), line.font, width);
                const QString b = fitShownName(shownPeerName(other), line.font, width);
                EXPECT_NE(a, b);
                EXPECT_TRUE(holdsAMark(b)) << b.toStdString();
                EXPECT_LE(shownNameWidth(b, line.font), width + 1) << b.toStdString();
                EXPECT_LE(shownNameWidth(a, line.font), width + 1) << a.toStdString();
            }
        }
    }
}

// A station keeps its SSID whatever is cut, and its marks with it: the
// phone's header showed "DEM❰U+202E❱O2…" for its own station.
TEST(DrawnNames, ACutStationKeepsItsSsid) {
    const QString rlo(QChar(0x202E)), zwsp(QChar(0x200B));
    const std::pair<QString, const char*> stations[] = {
        {"DEM" + rlo + "O2-7", "-7"},
        {"BG5ABC" + zwsp + "-106", "-106"},
        {"VERYLONGCALL" + zwsp + zwsp + "-15", "-15"},
        {QStringLiteral("BG7ABCDEFGHIJ-106"), "-106"},
    };
    for (const Line& line : stationLines()) {
        SCOPED_TRACE(line.where);
        for (const qreal width : line.widths) {
            SCOPED_TRACE(width);
            for (const auto& [key, ssid] : stations) {
                const QString shown = shownStationKey(key);
                const QString fitted = fitShownName(shown, line.font, width);
                SCOPED_TRACE(fitted.toStdString());
                EXPECT_TRUE(fitted.endsWith(QLatin1String(ssid)));
                EXPECT_EQ(holdsAMark(fitted), holdsAMark(shown));
            }
        }
    }
    // Where the line holds the name whole, it is shown whole.
    const QFont station = fontOf(QStringLiteral("monospace"), 11, QFont::DemiBold);
    const QString whole = shownStationKey("DEM" + rlo + "O2-7");
    EXPECT_EQ(fitShownName(whole, station, shownNameWidth(whole, station)), whole);
}

// A name that may wrap (the server picker's, on two lines) is cut only
// where its lines cannot hold it, and then keeps its mark on them.
TEST(DrawnNames, ANameOnTwoLinesIsCutOnlyPastThem) {
    const QFont font = fontOf({}, 16, QFont::Medium);
    const QString zwsp(QChar(0x200B));
    const QString name = QStringLiteral("上海电信 KZV 主服务器 第二机房");
    const qreal width = 180;
    ASSERT_GT(shownNameWidth(name, font), width) << "one line is too short for it";
    EXPECT_EQ(fitShownName(shownPeerName(name + zwsp), font, width, 0, 2), shownPeerName(name + zwsp));
    const QString longer = name.repeated(3) + zwsp;
    const QString fitted = fitShownName(shownPeerName(longer), font, width, 0, 2);
    EXPECT_TRUE(fitted.contains(QChar(0x2770))) << fitted.toStdString();
    EXPECT_NE(fitted, fitShownName(shownPeerName(name.repeated(3)), font, width, 0, 2));
    EXPECT_GT(fitted.size(), fitShownName(shownPeerName(longer), font, width).size()) << "two lines hold more than one";
}

// What is cut is whole characters as a reader counts them, from the end,
// one "…" for all that went: an emoji, a letter and its accent, a
// right-to-left name's isolate stay whole.
TEST(DrawnNames, ACutLeavesWholeCharacters) {
    const QFont font = fontOf({}, 15, QFont::Normal);
    const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");
    const QString accented = QStringLiteral("e") + QChar(0x0301);
    const QString hebrew = QStringLiteral("שלום עולם ומלואו");
    for (const QString& name : {family.repeated(8), accented.repeated(30), hebrew.repeated(3)}) {
        const QString shown = shownPeerName(name);
        for (qreal width = 30; width < 200; width += 17) {
            const QString fitted = fitShownName(shown, font, width);
            SCOPED_TRACE(fitted.toStdString());
            ASSERT_TRUE(fitted.endsWith(QChar(0x2026)) || fitted.endsWith(QChar(0x2069)));
            QString kept = fitted;
            kept.remove(QChar(0x2026));
            EXPECT_TRUE(shown.startsWith(kept.endsWith(QChar(0x2069)) ? kept.chopped(1) : kept));
            EXPECT_EQ(fitted.count(QChar(0x2026)), 1);
            if (name.startsWith(accented)) {
                EXPECT_FALSE(kept.endsWith(QLatin1Char('e')));
            }
            if (name.startsWith(family)) {
                EXPECT_TRUE(kept.endsWith(family) || kept.isEmpty());
            }
            if (shown.startsWith(QChar(0x2068))) {
                EXPECT_TRUE(fitted.startsWith(QChar(0x2068)) && fitted.endsWith(QChar(0x2069)));
            }
        }
    }
}

}  // namespace
