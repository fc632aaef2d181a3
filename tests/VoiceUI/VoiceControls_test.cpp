// Volume and codec controls, the talk area's texts, the bubbles, the long-
// press menu, the shapes and the pickers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Veltrano/Voice/VoiceControls.h"

using namespace ptt;
using namespace ptt::voice;

// Calls the free functions that turn voice state into texts, colours, sizes and shapes, and
// compares their results with written-out values. Most checks walk a table of inputs and expected
// results, and a trace or streamed message names the failing row. The tests share no state and can
// run in any order; only the menu tests use a helper, which flattens a list of items into one
// string. Broken input, such as NaN, a negative or an empty text, sits beside the ordinary rows,
// because these functions must give a usable result for it too.
TEST(VolumeControls, PercentAndIconFollowTheFloatValue) {
    struct Row {
        float value;
        long long percent;
        const char* icon;
    };
    // Pairs of values stand on both sides of each icon change: 0.32 and 0.33, 0.65 and 0.66. 0.004
    // still reads as 0 percent and shows the muted icon. NaN and negatives count as silence, and
    // anything above 1 is held at 100.
    const Row rows[] = {
        {0.0f, 0, "speaker.slash.fill"},    {0.004f, 0, "speaker.slash.fill"},  {0.01f, 1, "speaker.wave.1.fill"},
        {0.32f, 32, "speaker.wave.1.fill"}, {0.33f, 33, "speaker.wave.2.fill"}, {0.65f, 65, "speaker.wave.2.fill"},
        {0.66f, 66, "speaker.wave.3.fill"}, {0.755f, 75, "speaker.wave.3.fill"}, {1.0f, 100, "speaker.wave.3.fill"},
        {std::numeric_limits<float>::quiet_NaN(), 0, "speaker.slash.fill"},      {-0.5f, 0, "speaker.slash.fill"},
        {7.0f, 100, "speaker.wave.3.fill"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(volumePercent(r.value), r.percent);
        EXPECT_EQ(volumeIconName(r.value), r.icon);
    }
    EXPECT_EQ(volumePercentText(0.755f), QStringLiteral("75"));
}

TEST(VolumeControls, SliderJumpsToTheTouchAndStaysWithinItsEnds) {
    // The touch is measured from the top of an 80-high slider, so the value falls as y grows: at
    // 20 it is 1 - 20/80 = 0.75. Touches beyond an end give that end's value, and NaN gives 0.
    const std::pair<double, float> rows[] = {{0, 1.0f},   {80, 0.0f},  {20, 0.75f}, {-30, 1.0f},
                                             {200, 0.0f}, {std::nan(""), 0.0f}};
    for (const auto& [y, v] : rows) EXPECT_FLOAT_EQ(sliderValue(y, 80), v) << y;
    // A slider with no height yet has nothing to divide by, and gives 0.
    EXPECT_FLOAT_EQ(sliderValue(10, 0), 0.0f);
}

TEST(CodecBadge, FollowsItsTable) {
    struct Row {
        bool talking, conference, opus;
        const char* label;
        ColorName fill;
        double fillOpacity;
        ColorName text;
        bool enabled;
    };
    // Conference forces the G711 label whatever the opus flag says. Talking replaces the codec's
    // colour with grey at full opacity. The badge can be used only in the first two rows, with
    // neither talking nor conference.
    const Row rows[] = {
        {false, false, true, "Opus", ColorName::orange, 0.15, ColorName::orange, true},
        {false, false, false, "G711", ColorName::blue, 0.15, ColorName::blue, true},
        {false, true, true, "G711", ColorName::blue, 0.15, ColorName::blue, false},
        {false, true, false, "G711", ColorName::blue, 0.15, ColorName::blue, false},
        {true, false, true, "Opus", ColorName::systemGray5, 1, ColorName::gray, false},
        {true, false, false, "G711", ColorName::systemGray5, 1, ColorName::gray, false},
        {true, true, true, "G711", ColorName::systemGray5, 1, ColorName::gray, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.talking << r.conference << r.opus);
        // The opus flag comes first here but last in the row. All three are bools, so the compiler
        // would accept a swapped order.
        const CodecBadge b = codecBadge(r.opus, r.talking, r.conference);
        EXPECT_EQ(b.label, QString::fromLatin1(r.label));
        EXPECT_EQ(b.fill.name, r.fill);
        EXPECT_DOUBLE_EQ(b.fill.opacity, r.fillOpacity);
        EXPECT_EQ(b.text.name, r.text);
        EXPECT_EQ(b.enabled, r.enabled);
    }
    // With no second argument or with 3 the codec flips to the other one; with 7 the result is
    // empty, meaning there is no codec to switch to.
    EXPECT_EQ(switchedTxCodec(AudioCodec::opus, std::nullopt), AudioCodec::g711);
    EXPECT_EQ(switchedTxCodec(AudioCodec::g711, 3), AudioCodec::opus);
    EXPECT_EQ(switchedTxCodec(AudioCodec::opus, 7), std::nullopt);
}

TEST(TalkArea, ClockStatusCaptionAndMessage) {
    // Minutes are not padded but seconds are: 65 is 1 minute and 5 seconds, "1:05". A negative
    // count shows as zero.
    EXPECT_EQ(talkClockText(0), QStringLiteral("0:00"));
    EXPECT_EQ(talkClockText(65), QStringLiteral("1:05"));
    EXPECT_EQ(talkClockText(600), QStringLiteral("10:00"));
    EXPECT_EQ(talkClockText(-5), QStringLiteral("0:00"));
    EXPECT_EQ(idleStatusText(true), QStringLiteral("点按或长按 说话"));
    EXPECT_EQ(idleStatusText(false), QStringLiteral("未连接"));
    // Talking wins over the second flag, which matters only while nobody talks: set it gives no
    // line, clear it gives the idle line.
    EXPECT_EQ(statusLine(true, true), StatusLine::talking);
    EXPECT_EQ(statusLine(false, true), StatusLine::none);
    EXPECT_EQ(statusLine(false, false), StatusLine::idle);

    const QString me = QStringLiteral("BG7ABC-5");
    // A caption needs the first flag, a text that isn't empty, and a speaker who is either unknown
    // or the user. Another station's call sign hides it.
    EXPECT_TRUE(captionVisible(true, QStringLiteral("你好"), std::nullopt, me));
    EXPECT_TRUE(captionVisible(true, QStringLiteral("你好"), me, me));
    EXPECT_FALSE(captionVisible(true, QStringLiteral("你好"), QStringLiteral("BA1XYZ-1"), me));
    EXPECT_FALSE(captionVisible(true, QString(), std::nullopt, me));
    EXPECT_FALSE(captionVisible(false, QStringLiteral("你好"), std::nullopt, me));

    // Whitespace, line breaks included, is cut from both ends but kept inside the text. When
    // nothing remains the result is nullopt rather than an empty string, so a blank message can't
    // be mistaken for one to send.
    const std::pair<const char*, std::optional<QString>> messages[] = {
        {"  hi  ", QStringLiteral("hi")}, {"\n\thello world \r\n", QStringLiteral("hello world")},
        {"   ", std::nullopt},            {"", std::nullopt},
        {"a  b", QStringLiteral("a  b")},
    };
    for (const auto& [typed, sent] : messages) EXPECT_EQ(messageToSend(QString::fromUtf8(typed)), sent) << typed;
    // Stored names match by exact letter case; an empty or unmatched one falls back to ripple.
    EXPECT_EQ(effectFromStored(QStringLiteral("particle")), PTTEffectType::particle);
    EXPECT_EQ(effectFromStored(QString()), PTTEffectType::ripple);
    EXPECT_EQ(effectFromStored(QStringLiteral("Particle")), PTTEffectType::ripple);
}

TEST(VoiceBubble, DurationWidthColourAndSymbol) {
    // Part seconds round up, so 3.01 becomes 4 while 3.0 stays 3. The least shown is 1, which also
    // covers zero, negative and NaN durations.
    const std::pair<double, const char*> durations[] = {{0, "1\""},    {0.2, "1\""}, {1, "1\""},
                                                        {3.0, "3\""},  {3.01, "4\""}, {4.2, "5\""},
                                                        {-2, "1\""},   {std::nan(""), "1\""}};
    for (const auto& [d, text] : durations) EXPECT_EQ(callDurationText(d), QString::fromLatin1(text)) << d;

    // The widths follow 90 + 60 * log10(1 + seconds): 9 s gives 90 + 60 = 150 and 99 s gives 90 +
    // 120 = 210. Negative and NaN durations get the width of 0 s. The rows are rounded to two
    // decimals, hence the tolerance.
    const std::pair<double, double> widths[] = {{0, 90},      {1, 108.06}, {9, 150},  {30, 179.48},
                                                {99, 210},    {999, 270},  {-5, 90},  {std::nan(""), 90}};
    for (const auto& [d, w] : widths) EXPECT_NEAR(voiceBubbleWidth(d, 1000), w, 5e-3) << d;
    // On a 390-point screen the cap is 241.02, reached at about 328 s.
    EXPECT_NEAR(voiceBubbleWidth(3600, 390), 241.02, 1e-9);
    // 320 s and 330 s lie on either side of the cap: the curve gives about 240.39 for the first,
    // and about 241.19 for the second, which is cut to 241.02.
    EXPECT_LT(voiceBubbleWidth(320, 390), 241.02);
    EXPECT_NEAR(voiceBubbleWidth(330, 390), 241.02, 1e-9);

    EXPECT_EQ(voiceBubbleColor(true, AudioCodec::opus).name, ColorName::orange);
    EXPECT_EQ(voiceBubbleColor(false, AudioCodec::opus).name, ColorName::purple);
    EXPECT_EQ(voiceBubbleColor(false, AudioCodec::g711).name, ColorName::green);
    EXPECT_EQ(voiceBubbleSymbol(false), "play.fill");
    EXPECT_EQ(voiceBubbleSymbol(true), "stop.fill");
    EXPECT_EQ(textBubbleColors(true).background.name, ColorName::blue);
    EXPECT_EQ(textBubbleColors(true).foreground.name, ColorName::white);
    EXPECT_EQ(textBubbleColors(false).background.name, ColorName::systemGray5);
    // The point is the middle of the bubble's width, 20 + 150/2 = 95, and 10 above its top edge,
    // 300 - 10 = 290.
    EXPECT_EQ(longPressPoint(QRectF(20, 300, 150, 40)), QPointF(95, 290));
}

// A text bubble is as wide as its widest line, not as the text on one line:
// the line's width is rounded up, so that the label laid out at the bubble's
// width breaks where the measure did.
TEST(TextBubble, WidthIsTheWidestLineAndPaddingUpToTheMaximum) {
    // The width is the widest line rounded up plus 28 of padding, then held to the maximum: 218.2
    // becomes 219, and 219 + 28 = 247.
    const struct {
        double widest, max, width;
    } rows[] = {
        {218.0, 896, 246},    // three short lines on a desktop
        {218.2, 896, 247},    // a fraction of a pixel more is a whole pixel
        {245.0, 273, 273},    // a line that fills a phone's bubble
        {900.0, 896, 896},    // never beyond the maximum
        {0.0, 896, 28},       // an empty text: the padding
        {-3.0, 896, 28},
        {std::nan(""), 273, 273},  // a line that cannot be measured: all the room
        {std::numeric_limits<double>::infinity(), 273, 273},
    };
    for (const auto& r : rows) EXPECT_EQ(textBubbleWidth(r.widest, r.max), r.width) << r.widest << " of " << r.max;
}

namespace {
// Joins the items with single spaces and writes a divider as "|", so that one string shows both
// the order of the items and where the dividers stand.
QString describe(const std::vector<MenuItem>& items) {
    QString s;
    for (const MenuItem& i : items) s += (s.isEmpty() ? "" : " ") + (i.kind == MenuItemKind::divider ? "|" : i.text);
    return s;
}
}  // namespace

TEST(ContextMenu, ItemSetsForOwnAndOtherItems) {
    struct Row {
        bool self, report, block, blocked;
        const char* strip;
    };
    // On the user's own items the other three flags change nothing. On other items a missing
    // report or block entry leaves its divider in place, which is why some strips hold "| |" or
    // end in "|". The last flag only picks between the block and unblock labels.
    const Row rows[] = {
        {true, true, true, false, "多选 | 删除"},
        {true, true, true, true, "多选 | 删除"},
        {false, true, true, false, "多选 | 删除 | 举报 | 屏蔽"},
        {false, true, true, true, "多选 | 删除 | 举报 | 取消屏蔽"},
        {false, false, true, false, "多选 | 删除 | | 屏蔽"},
        {false, true, false, false, "多选 | 删除 | 举报 |"},
        {false, false, false, false, "多选 | 删除 | |"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(describe(contextMenuItems(r.self, r.report, r.block, r.blocked)), QString::fromUtf8(r.strip));

    // Taking the last entry relies on block or unblock closing the strip whenever it is present.
    const auto blockItem = contextMenuItems(false, true, true, false).back();
    EXPECT_EQ(blockItem.symbol, "person.crop.circle.badge.xmark");
    EXPECT_EQ(blockItem.color, ColorName::red);
    const auto unblockItem = contextMenuItems(false, true, true, true).back();
    EXPECT_EQ(unblockItem.symbol, "person.crop.circle.badge.checkmark");
    EXPECT_EQ(unblockItem.color, ColorName::green);
    // Index 4 is the report entry, since dividers count as items: select, divider, delete,
    // divider, report.
    EXPECT_EQ(contextMenuItems(false, true, true, true)[4].color, ColorName::orange);
    // 30 above the reported point; the placement decides whether that fits.
    EXPECT_EQ(contextMenuCenter(QPointF(100, 12)), QPointF(100, -18));
    // The strip stays on the screen; only a strip wider than it is centred.
    EXPECT_EQ(contextMenuLeft(200, 100, 390), 150);
    // The strip is centred on the given x and kept 8 from either side: 40 - 85 = -45 becomes 8,
    // and 380 - 85 = 295 becomes 390 - 170 - 8 = 212.
    EXPECT_EQ(contextMenuLeft(40, 170, 390), 8);
    EXPECT_EQ(contextMenuLeft(380, 170, 390), 212);
    EXPECT_EQ(contextMenuLeft(100, 400, 390), 0);
}

// The menu opens over its bubble where that fits inside the list, under it
// where not, and inside the list in any case: above the list lie the header
// and the tab bar, where a menu once took a click meant for "群组".
TEST(ContextMenu, OpensWhereItFitsInsideTheList) {
    const QRectF layer(0, 0, 390, 700);
    const QRectF list(0, 100, 390, 500);  // from 100 to 600
    const QSizeF own(112.5, 56), other(225.5, 56);
    // The menu keeps a gap of 12 from its bubble. Above, its top is 12 + 56 = 68 over the
    // bubble's: 300 - 68 = 232. Below, it starts 12 under the bubble's bottom: 112 + 40 + 12 =
    // 164. If neither side fits, the roomier one is taken and the menu is pushed back into the
    // list: under a bubble ending at 550 it would span 562 to 618, so it moves up to 600 - 56 =
    // 544 and overlaps the bubble.
    const struct {
        const char* name;
        QRectF bubble;
        QRectF viewport;
        QSizeF menu;
        double x, y;
        bool below;
        // Measured in the layer, not from the menu's left edge: normally the bubble's centre, but
        // at least 14 inside the menu, so a centre of 5 with the menu at 8 gives 22.
        double pointerX;
    } rows[] = {
        {"room above: 30 over the reported point", {20, 300, 150, 40}, list, own, 38.75, 232, false, 95},
        {"the top bubble: under it", {20, 112, 150, 40}, list, own, 38.75, 164, true, 95},
        {"a bubble half scrolled out at the top", {20, 80, 150, 40}, list, other, 8, 132, true, 95},
        {"the bottom bubble, room above", {200, 560, 150, 40}, list, own, 218.75, 492, false, 275},
        {"a bubble as tall as the list: the list's top", {20, 110, 250, 480}, list, own, 88.75, 100, false, 145},
        {"more room under a tall bubble", {20, 110, 250, 440}, list, own, 88.75, 544, true, 145},
        {"a list shorter than the menu: its top", {20, 110, 150, 20}, {0, 100, 390, 40}, own, 38.75, 100, false, 95},
        {"no list known: the layer", {20, 12, 150, 40}, QRectF(), own, 38.75, 64, true, 95},
        {"a list reaching beyond the layer is cut to it", {20, 12, 150, 40}, {0, -50, 390, 800}, own, 38.75, 64, true, 95},
        {"at the right edge the pointer stays at the bubble", {330, 300, 50, 40}, list, other, 156.5, 232, false, 355},
        {"at the left edge the pointer keeps off the corner", {0, 300, 10, 40}, list, other, 8, 232, false, 22},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ContextMenuPlacement p = contextMenuPlacement(r.bubble, r.viewport, r.menu, layer);
        EXPECT_DOUBLE_EQ(p.topLeft.x(), r.x);
        EXPECT_DOUBLE_EQ(p.topLeft.y(), r.y);
        EXPECT_EQ(p.below, r.below);
        EXPECT_DOUBLE_EQ(p.pointerX, r.pointerX);
    }

    // Wherever the bubble is and however tall, the menu lies inside the
    // list, and over the bubble whenever that fits.
    for (double height : {20.0, 42.0, 150.0, 470.0, 700.0}) {
        // The sweep includes bubbles scrolled wholly out of the list at either end.
        for (double top = -200; top <= 700; top += 7) {
            const QRectF bubble(40, top, 200, height);
            const ContextMenuPlacement p = contextMenuPlacement(bubble, list, other, layer);
            const QRectF menu(p.topLeft, other);
            SCOPED_TRACE(QStringLiteral("bubble from %1, %2 high").arg(top).arg(height).toStdString());
            // QRectF::contains accepts touching edges, so a menu pushed flush against the top or
            // bottom of the list still passes.
            EXPECT_TRUE(list.contains(menu));
            // 68 is the menu's height plus the gap, and 12 the gap alone. The second half matters
            // for bubbles beneath the list: past a top of 612 the menu's own bottom would cross
            // 600, so the usual place no longer applies.
            const bool fitsAbove = bubble.top() - 68 >= list.top() && bubble.top() - 12 <= list.bottom();
            if (fitsAbove) {
                EXPECT_EQ(p.topLeft.y(), bubble.top() - 68);
            }
            EXPECT_GE(p.pointerX, menu.left());
            EXPECT_LE(p.pointerX, menu.right());
        }
    }

    // Nothing measured (a bubble not laid out yet): inside the list all the same.
    const double nan = std::nan("");
    // NaN spreads through sums and fails ordering comparisons, so a position that is not a number
    // is tried apart from the sweep above.
    const ContextMenuPlacement odd = contextMenuPlacement(QRectF(nan, nan, 10, 10), list, own, layer);
    EXPECT_TRUE(list.contains(QRectF(odd.topLeft, own)));
}

TEST(Shapes, TriangleAndRingSegments) {
    // The path must begin at its tip, the middle of the bottom edge, so drawing the same shape
    // from another corner would fail here. It points down: (6, 1) near the wide top is inside, (1,
    // 5) beside the tip is not.
    const QPainterPath tri = trianglePath(QRectF(0, 0, 12, 6));
    EXPECT_EQ(tri.elementAt(0).x, 6.0);
    EXPECT_EQ(tri.elementAt(0).y, 6.0);
    EXPECT_TRUE(tri.contains(QPointF(6, 1)));
    EXPECT_FALSE(tri.contains(QPointF(1, 5)));

    struct Row {
        int index, total;
        double a0, a1;
    };
    // Each segment gets 360/total degrees, counted from -90 at the top, and gives up 1 degree at
    // both ends. Segment 1 of 3 covers 30 to 150 and so is drawn from 31 to 149.
    const Row rows[] = {{0, 36, -89, -81}, {9, 36, 1, 9}, {35, 36, 261, 269}, {0, 4, -89, -1}, {1, 3, 31, 149}};
    for (const Row& r : rows) {
        const SegmentAngles a = volumeSegmentAngles(r.index, r.total);
        EXPECT_NEAR(a.startDegrees, r.a0, 1e-9) << r.index << "/" << r.total;
        EXPECT_NEAR(a.endDegrees, r.a1, 1e-9) << r.index << "/" << r.total;
    }
    // Size 100 in a 300 x 300 rectangle: a band between radii 50 and 44 about
    // (150, 150). Segment 9 of 36 spans 1° to 9°, just below the right-hand
    // horizontal (angles grow clockwise on screen, y down).
    const QPainterPath seg = volumeSegmentPath(QRectF(0, 0, 300, 300), 9, 36, 100);
    const auto at = [](double radius, double degrees) {
        const double rad = degrees * M_PI / 180;
        return QPointF(150 + radius * std::cos(rad), 150 + radius * std::sin(rad));
    };
    // Radius 47 and 5 degrees is the middle of the segment. The points after it each leave by one
    // side: -5 belongs to segment 8, 42 and 52 miss the band, and 0 and 10 fall in the gaps
    // between neighbours.
    EXPECT_TRUE(seg.contains(at(47, 5)));
    EXPECT_FALSE(seg.contains(at(47, -5)));
    EXPECT_FALSE(seg.contains(at(42, 5)));
    EXPECT_FALSE(seg.contains(at(52, 5)));
    EXPECT_FALSE(seg.contains(at(47, 0)));
    EXPECT_FALSE(seg.contains(at(47, 10)));
    // With a total of 0 there is no angle to share out, and the path must come back empty.
    EXPECT_TRUE(volumeSegmentPath(QRectF(0, 0, 10, 10), 0, 0, 100).boundingRect().width() < 1e-9);
}

TEST(Pickers, RowsSelectionFallbackAndLevelText) {
    const auto effects = effectPickerRows();
    // ASSERT ends the test on a wrong size, so the loop and the fixed indexes below never read
    // past the end. The rows must keep the order of the case table, because a selection is
    // reported as a row number.
    ASSERT_EQ(effects.size(), 5u);
    for (std::size_t i = 0; i < effects.size(); ++i)
        EXPECT_EQ(effects[i].raw.toStdString(), rawValue(AppearanceCases<PTTEffectType>::all[i].first));
    EXPECT_EQ(effects[3].title, QStringLiteral("发光粒子"));
    EXPECT_EQ(effects[3].symbol, "sparkles");
    const auto styles = spectrumStylePickerRows();
    ASSERT_EQ(styles.size(), 6u);
    for (std::size_t i = 0; i < styles.size(); ++i)
        EXPECT_EQ(styles[i].raw.toStdString(), rawValue(AppearanceCases<SpectrumStyle>::all[i].first));
    const auto voices = voiceStylePickerRows();
    ASSERT_EQ(voices.size(), 3u);
    EXPECT_EQ(voices[1].title, QStringLiteral("对讲模式"));

    EXPECT_EQ(selectedPickerRow(effects, QStringLiteral("ripple")), 0);
    EXPECT_EQ(selectedPickerRow(styles, QStringLiteral("symmetric")), 3);
    EXPECT_EQ(selectedPickerRow(voices, QStringLiteral("radio")), 1);
    // An unknown or empty stored text selects no row at all, whereas the preview functions below
    // fall back to a default and so always have something to draw.
    EXPECT_EQ(selectedPickerRow(effects, QString()), std::nullopt);
    EXPECT_EQ(selectedPickerRow(voices, QStringLiteral("Classic")), std::nullopt);
    EXPECT_EQ(previewedEffect(QString()), PTTEffectType::ripple);
    EXPECT_EQ(previewedEffect(QStringLiteral("glowPulse")), PTTEffectType::glowPulse);
    EXPECT_EQ(previewedSpectrumStyle(QStringLiteral("bogus")), SpectrumStyle::standard);
    EXPECT_EQ(previewedSpectrumStyle(QStringLiteral("textTop")), SpectrumStyle::textTop);

    // The percentage is cut, not rounded: 0.999 shows 99, and only a full 1 shows 100.
    const std::pair<double, const char*> levels[] = {{0.5, "50"}, {0.999, "99"}, {0, "0"}, {1, "100"}};
    for (const auto& [level, n] : levels) {
        EXPECT_EQ(simulatedLevelText(level), QStringLiteral("模拟音量: ") + n + "%");
        // The nearest float to 0.999 is not exactly 0.999, yet the text must come out the same.
        EXPECT_EQ(simulatedLevelText(static_cast<float>(level)), QStringLiteral("模拟音量: ") + n + "%");
    }
    // Only exact names pick their own screen. Anything else, a different letter case included,
    // leads to the classic one, so a damaged setting still shows a working choice.
    EXPECT_EQ(voiceScreenFor(QStringLiteral("radio")), VoiceScreen::radio);
    EXPECT_EQ(voiceScreenFor(QStringLiteral("yaesu")), VoiceScreen::empty);
    EXPECT_EQ(voiceScreenFor(QStringLiteral("Radio")), VoiceScreen::classic);
    EXPECT_EQ(voiceScreenFor(QString()), VoiceScreen::classic);
}
