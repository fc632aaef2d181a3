// Volume and codec controls, the talk area's texts, the bubbles, the long-
// press menu, the shapes and the pickers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Veltrano/Voice/VoiceControls.h"

using namespace ptt;
using namespace ptt::voice;

TEST(VolumeControls, PercentAndIconFollowTheFloatValue) {
    struct Row {
        float value;
        long long percent;
        const char* icon;
    };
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
    const std::pair<double, float> rows[] = {{0, 1.0f},   {80, 0.0f},  {20, 0.75f}, {-30, 1.0f},
                                             {200, 0.0f}, {std::nan(""), 0.0f}};
    for (const auto& [y, v] : rows) EXPECT_FLOAT_EQ(sliderValue(y, 80), v) << y;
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
        const CodecBadge b = codecBadge(r.opus, r.talking, r.conference);
        EXPECT_EQ(b.label, QString::fromLatin1(r.label));
        EXPECT_EQ(b.fill.name, r.fill);
        EXPECT_DOUBLE_EQ(b.fill.opacity, r.fillOpacity);
        EXPECT_EQ(b.text.name, r.text);
        EXPECT_EQ(b.enabled, r.enabled);
    }
    EXPECT_EQ(switchedTxCodec(AudioCodec::opus, std::nullopt), AudioCodec::g711);
    EXPECT_EQ(switchedTxCodec(AudioCodec::g711, 3), AudioCodec::opus);
    EXPECT_EQ(switchedTxCodec(AudioCodec::opus, 7), std::nullopt);
}

TEST(TalkArea, ClockStatusCaptionAndMessage) {
    EXPECT_EQ(talkClockText(0), QStringLiteral("0:00"));
    EXPECT_EQ(talkClockText(65), QStringLiteral("1:05"));
    EXPECT_EQ(talkClockText(600), QStringLiteral("10:00"));
    EXPECT_EQ(talkClockText(-5), QStringLiteral("0:00"));
    EXPECT_EQ(idleStatusText(true), QStringLiteral("点按或长按 说话"));
    EXPECT_EQ(idleStatusText(false), QStringLiteral("未连接"));
    EXPECT_EQ(statusLine(true, true), StatusLine::talking);
    EXPECT_EQ(statusLine(false, true), StatusLine::none);
    EXPECT_EQ(statusLine(false, false), StatusLine::idle);

    const QString me = QStringLiteral("BG7ABC-5");
    EXPECT_TRUE(captionVisible(true, QStringLiteral("你好"), std::nullopt, me));
    EXPECT_TRUE(captionVisible(true, QStringLiteral("你好"), me, me));
    EXPECT_FALSE(captionVisible(true, QStringLiteral("你好"), QStringLiteral("BA1XYZ-1"), me));
    EXPECT_FALSE(captionVisible(true, QString(), std::nullopt, me));
    EXPECT_FALSE(captionVisible(false, QStringLiteral("你好"), std::nullopt, me));

    const std::pair<const char*, std::optional<QString>> messages[] = {
        {"  hi  ", QStringLiteral("hi")}, {"\n\thello world \r\n", QStringLiteral("hello world")},
        {"   ", std::nullopt},            {"", std::nullopt},
        {"a  b", QStringLiteral("a  b")},
    };
    for (const auto& [typed, sent] : messages) EXPECT_EQ(messageToSend(QString::fromUtf8(typed)), sent) << typed;
    EXPECT_EQ(effectFromStored(QStringLiteral("particle")), PTTEffectType::particle);
    EXPECT_EQ(effectFromStored(QString()), PTTEffectType::ripple);
    EXPECT_EQ(effectFromStored(QStringLiteral("Particle")), PTTEffectType::ripple);
}

TEST(VoiceBubble, DurationWidthColourAndSymbol) {
    const std::pair<double, const char*> durations[] = {{0, "1\""},    {0.2, "1\""}, {1, "1\""},
                                                        {3.0, "3\""},  {3.01, "4\""}, {4.2, "5\""},
                                                        {-2, "1\""},   {std::nan(""), "1\""}};
    for (const auto& [d, text] : durations) EXPECT_EQ(callDurationText(d), QString::fromLatin1(text)) << d;

    const std::pair<double, double> widths[] = {{0, 90},      {1, 108.06}, {9, 150},  {30, 179.48},
                                                {99, 210},    {999, 270},  {-5, 90},  {std::nan(""), 90}};
    for (const auto& [d, w] : widths) EXPECT_NEAR(voiceBubbleWidth(d, 1000), w, 5e-3) << d;
    // On a 390-point screen the cap is 241.02, reached at about 328 s.
    EXPECT_NEAR(voiceBubbleWidth(3600, 390), 241.02, 1e-9);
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
    EXPECT_EQ(longPressPoint(QRectF(20, 300, 150, 40)), QPointF(95, 290));
}

namespace {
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

    const auto blockItem = contextMenuItems(false, true, true, false).back();
    EXPECT_EQ(blockItem.symbol, "person.crop.circle.badge.xmark");
    EXPECT_EQ(blockItem.color, ColorName::red);
    const auto unblockItem = contextMenuItems(false, true, true, true).back();
    EXPECT_EQ(unblockItem.symbol, "person.crop.circle.badge.checkmark");
    EXPECT_EQ(unblockItem.color, ColorName::green);
    EXPECT_EQ(contextMenuItems(false, true, true, true)[4].color, ColorName::orange);
    // Always 30 above the reported point, even off the top.
    EXPECT_EQ(contextMenuCenter(QPointF(100, 12)), QPointF(100, -18));
    // The strip stays on the screen; only a strip wider than it is centred.
    EXPECT_EQ(contextMenuLeft(200, 100, 390), 150);
    EXPECT_EQ(contextMenuLeft(40, 170, 390), 8);
    EXPECT_EQ(contextMenuLeft(380, 170, 390), 212);
    EXPECT_EQ(contextMenuLeft(100, 400, 390), 0);
}

TEST(Shapes, TriangleAndRingSegments) {
    const QPainterPath tri = trianglePath(QRectF(0, 0, 12, 6));
    EXPECT_EQ(tri.elementAt(0).x, 6.0);
    EXPECT_EQ(tri.elementAt(0).y, 6.0);
    EXPECT_TRUE(tri.contains(QPointF(6, 1)));
    EXPECT_FALSE(tri.contains(QPointF(1, 5)));

    struct Row {
        int index, total;
        double a0, a1;
    };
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
    EXPECT_TRUE(seg.contains(at(47, 5)));
    EXPECT_FALSE(seg.contains(at(47, -5)));
    EXPECT_FALSE(seg.contains(at(42, 5)));
    EXPECT_FALSE(seg.contains(at(52, 5)));
    EXPECT_FALSE(seg.contains(at(47, 0)));
    EXPECT_FALSE(seg.contains(at(47, 10)));
    EXPECT_TRUE(volumeSegmentPath(QRectF(0, 0, 10, 10), 0, 0, 100).boundingRect().width() < 1e-9);
}

TEST(Pickers, RowsSelectionFallbackAndLevelText) {
    const auto effects = effectPickerRows();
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
    EXPECT_EQ(selectedPickerRow(effects, QString()), std::nullopt);
    EXPECT_EQ(selectedPickerRow(voices, QStringLiteral("Classic")), std::nullopt);
    EXPECT_EQ(previewedEffect(QString()), PTTEffectType::ripple);
    EXPECT_EQ(previewedEffect(QStringLiteral("glowPulse")), PTTEffectType::glowPulse);
    EXPECT_EQ(previewedSpectrumStyle(QStringLiteral("bogus")), SpectrumStyle::standard);
    EXPECT_EQ(previewedSpectrumStyle(QStringLiteral("textTop")), SpectrumStyle::textTop);

    const std::pair<double, const char*> levels[] = {{0.5, "50"}, {0.999, "99"}, {0, "0"}, {1, "100"}};
    for (const auto& [level, n] : levels) {
        EXPECT_EQ(simulatedLevelText(level), QStringLiteral("模拟音量: ") + n + "%");
        EXPECT_EQ(simulatedLevelText(static_cast<float>(level)), QStringLiteral("模拟音量: ") + n + "%");
    }
    EXPECT_EQ(voiceScreenFor(QStringLiteral("radio")), VoiceScreen::radio);
    EXPECT_EQ(voiceScreenFor(QStringLiteral("yaesu")), VoiceScreen::empty);
    EXPECT_EQ(voiceScreenFor(QStringLiteral("Radio")), VoiceScreen::classic);
    EXPECT_EQ(voiceScreenFor(QString()), VoiceScreen::classic);
}
