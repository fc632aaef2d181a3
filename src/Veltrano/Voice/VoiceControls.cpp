/*
 * Collects the rules behind the voice screen's controls as functions without state: volume and
 * codec display, status texts, bubble sizes, the long-press menu's content and position, ring
 * segments and picker rows. Sizes and levels are mostly brought into range before use, so that odd
 * input gives a drawable result. The menu's position builds on several helpers: a bubble's frame
 * gives the press point, that gives the menu's centre, and contextMenuPlacement fits the menu into
 * the visible area. Stored texts are turned into enum values with a fallback for unknown ones.
 */
#include "Veltrano/Voice/VoiceControls.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ptt::voice {

// ---- control buttons and the volume popover

float unitValue(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

long long volumePercent(float value) {
    // The product is rounded to float before it is cut: 0.29f gives 29, where the same product in
    // double would be cut to 28.
    const float percent = unitValue(value) * 100.0f;
    return static_cast<long long>(std::trunc(percent));
}

QString volumePercentText(float value) { return QString::number(volumePercent(value)); }

// Chosen by the whole percent, not the raw value: 0.009 counts as 0 and shows the muted icon. The
// other steps are 1 to 32, 33 to 65, and 66 upwards.
std::string_view volumeIconName(float value) {
    const long long p = volumePercent(value);
    if (p <= 0) return "speaker.slash.fill";
    if (p <= 32) return "speaker.wave.1.fill";
    if (p <= 65) return "speaker.wave.2.fill";
    return "speaker.wave.3.fill";
}

float sliderValue(double y, double height) {
    if (!(height > 0) || std::isnan(y)) return 0.0f;
    // y grows downwards while the volume grows upwards: on a slider 150 high, y = 30 gives 0.8. A
    // drag beyond either end is held at 1 or 0.
    double v = 1 - y / height;
    v = std::min(v, 1.0);
    v = std::max(v, 0.0);
    return static_cast<float>(v);
}

CodecBadge codecBadge(bool useOpus, bool isTalking, bool isConferenceMode) {
    CodecBadge b;
    // Conference mode shows G711 whatever the setting. It also disables the badge but keeps its
    // blue colour; only talking turns it grey.
    const bool opusShown = useOpus && !isConferenceMode;
    b.label = opusShown ? QStringLiteral("Opus") : QStringLiteral("G711");
    b.enabled = !isTalking && !isConferenceMode;
    if (isTalking) {
        b.fill = Tint::named(ColorName::systemGray5);
        b.text = Tint::named(ColorName::gray);
    } else {
        const ColorName accent = opusShown ? ColorName::orange : ColorName::blue;
        b.fill = Tint::named(accent, 0.15);
        b.text = Tint::named(accent);
    }
    return b;
}

// ---- the talk area

std::optional<AudioCodec> switchedTxCodec(AudioCodec current, std::optional<int64_t> currentGroupType) {
    // An absent group type compares unequal to the conference type, so the codec still switches
    // then. An empty result means that no switch is allowed.
    if (currentGroupType == kConferenceGroupType) return std::nullopt;
    return current == AudioCodec::opus ? AudioCodec::g711 : AudioCodec::opus;
}

QString talkClockText(int seconds) {
    const int s = std::max(seconds, 0);
    // Minutes are not split into hours: 75 gives 1:15 and 3600 gives 60:00.
    return QString::asprintf("%d:%02d", s / 60, s % 60);
}

QString idleStatusText(bool isConnected) {
    return isConnected ? QStringLiteral("点按或长按 说话") : QStringLiteral("未连接");
}

StatusLine statusLine(bool isTalking, bool hasCurrentSpeaker) {
    if (isTalking) return StatusLine::talking;
    // While someone else speaks neither text applies, so the line is empty.
    return hasCurrentSpeaker ? StatusLine::none : StatusLine::idle;
}

bool captionVisible(bool recognitionEnabled, const QString& transcription,
                    const std::optional<QString>& transcriptionSpeaker, const QString& speaker) {
    // A transcription without a speaker is shown for whoever is speaking; one with a speaker must
    // match, so that a late text does not appear under the next speaker.
    return recognitionEnabled && !transcription.isEmpty() && (!transcriptionSpeaker || *transcriptionSpeaker == speaker);
}

std::optional<QString> messageToSend(const QString& typed) {
    // Removes white space at both ends only; line breaks inside the message stay.
    QString t = typed.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

PTTEffectType effectFromStored(const QString& raw) {
    return fromRawValue<PTTEffectType>(raw.toStdString()).value_or(PTTEffectType::ripple);
}

// ---- history bubbles

namespace {
// Lengths as the bubbles use them: not a number or negative is 0, and far
// beyond any stored call is capped, so the texts never overflow.
double callSeconds(double seconds) {
    if (std::isnan(seconds) || seconds < 0) return 0;
    return std::min(seconds, 1e9);
}
}  // namespace

QString callDurationText(double seconds) {
    // Rounded up and at least 1, so a call of 0 s reads 1 and one of 3.2 s reads 4.
    const double n = std::max(std::ceil(callSeconds(seconds)), 1.0);
    return QString::number(static_cast<long long>(n)) + QLatin1Char('"');
}

double voiceBubbleWidth(double seconds, double screenWidth) {
    // The added 1 keeps the logarithm at 0 for an empty call. The width grows by 60 for each
    // tenfold of seconds + 1: 0 s gives 90, 9 s gives 150 and 99 s gives 210. On a screen 320 wide
    // the cap is 197.76, so the last one is cut to that.
    const double natural = 90 + 60 * std::log10(callSeconds(seconds) + 1);
    const double cap = 0.618 * (std::isfinite(screenWidth) ? std::max(screenWidth, 0.0) : 0.0);
    return std::min(natural, cap);
}

Tint voiceBubbleColor(bool isPlaying, AudioCodec codec) {
    if (isPlaying) return Tint::named(ColorName::orange);
    return Tint::named(codec == AudioCodec::opus ? ColorName::purple : ColorName::green);
}

std::string_view voiceBubbleSymbol(bool isPlaying) { return isPlaying ? "stop.fill" : "play.fill"; }

TextBubbleColors textBubbleColors(bool isSelf) {
    if (isSelf) return {Tint::named(ColorName::blue), Tint::named(ColorName::white)};
    return {Tint::named(ColorName::systemGray5), Tint::named(ColorName::black)};
}

QPointF longPressPoint(const QRectF& f) { return {f.center().x(), f.top() - 10}; }

double textBubbleWidth(double widestLine, double maxWidth) {
    const double cap = std::isfinite(maxWidth) ? std::max(maxWidth, 0.0) : 0.0;
    // A line that cannot be measured gets all the room there is.
    if (!std::isfinite(widestLine)) return cap;
    // Rounding up keeps a line of 57.2 from being squeezed into 57; the padding is then added on
    // both sides, and the cap covers the padding too.
    return std::min(std::ceil(std::max(widestLine, 0.0)) + 2 * textBubblePadding, cap);
}

// ---- the long-press menu and shapes

std::vector<MenuItem> contextMenuItems(bool isSelfMessage, bool hasReport, bool hasBlock, bool isBlocked) {
    const MenuItem divider{MenuItemKind::divider, {}, {}, ColorName::white};
    std::vector<MenuItem> items{
        {MenuItemKind::multiSelect, "checkmark.circle", QStringLiteral("多选"), ColorName::white},
        divider,
        {MenuItemKind::remove, "trash", QStringLiteral("删除"), ColorName::white},
    };
    // Own messages offer only selection and deletion; reporting and blocking concern another
    // sender.
    if (isSelfMessage) return items;
    items.push_back(divider);
    if (hasReport)
        items.push_back({MenuItemKind::report, "exclamationmark.bubble", QStringLiteral("举报"), ColorName::orange});
    items.push_back(divider);
    if (hasBlock) {
        if (isBlocked)
            items.push_back({MenuItemKind::unblock, "person.crop.circle.badge.checkmark", QStringLiteral("取消屏蔽"),
                             ColorName::green});
        else
            items.push_back(
                {MenuItemKind::block, "person.crop.circle.badge.xmark", QStringLiteral("屏蔽"), ColorName::red});
    }
    return items;
}

// Together with longPressPoint this puts the menu's centre 40 above the bubble's top edge.
QPointF contextMenuCenter(QPointF position) { return {position.x(), position.y() - 30}; }

namespace {
// Unlike std::clamp, defined when the range is empty: `low` wins, so that a
// menu taller than its room keeps to the room's top.
double keepWithin(double v, double low, double high) { return std::max(low, std::min(v, high)); }
bool finite(const QRectF& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}
}  // namespace

// Tries the menu above the bubble, then below it, and otherwise pushes it into the visible area on
// the roomier side. Vertical and horizontal positions are found separately, and the pointer is set
// last because it depends on the final left edge.
ContextMenuPlacement contextMenuPlacement(const QRectF& bubbleFrame, const QRectF& viewport, QSizeF menuSize,
                                          const QRectF& layer) {
    QRectF area = finite(layer) ? layer : QRectF();
    if (finite(viewport) && viewport.isValid()) {
        const QRectF inLayer = viewport.intersected(area);
        // QRectF counts as valid only with a positive width and height. If the viewport and the
        // layer do not overlap, or the layer is not finite, the viewport alone decides.
        area = inLayer.isValid() ? inLayer : viewport;
    }
    const double w = std::isfinite(menuSize.width()) ? std::max(menuSize.width(), 0.0) : 0.0;
    const double h = std::isfinite(menuSize.height()) ? std::max(menuSize.height(), 0.0) : 0.0;
    // A bubble without a usable frame is replaced by a point at the middle of the area's top edge.
    const QRectF bubble = finite(bubbleFrame) ? bubbleFrame : QRectF(area.center().x(), area.top(), 0, 0);

    const QPointF centre = contextMenuCenter(longPressPoint(bubble));
    // With a bubble from 200 to 240 and a menu 44 high, the centre is at 160 and the menu spans
    // 138 to 182. That leaves a gap of 18, so the place below starts at 240 + 18 = 258.
    const double aboveTop = centre.y() - h / 2;
    // Under the bubble the menu keeps the gap it keeps above it.
    const double belowTop = bubble.bottom() + (bubble.top() - (aboveTop + h));
    // Touching an edge still fits. Both ends are tested, since a bubble partly scrolled out can
    // push either place past either edge.
    const auto fits = [&](double top) { return top >= area.top() && top + h <= area.bottom(); };

    ContextMenuPlacement p;
    double top = aboveTop;
    if (fits(aboveTop)) {
        top = aboveTop;
    } else if (fits(belowTop)) {
        top = belowTop;
        p.below = true;
    } else {
        // No room on either side (a tall bubble, a short list): the side
        // with more room, the menu then over part of the bubble.
        p.below = area.bottom() - bubble.bottom() > bubble.top() - area.top();
        // In an area from 0 to 300, a bubble from 20 to 260 leaves 20 above and 40 below. A menu
        // 44 high would start at 278 and end at 322, so it is moved up to 256 and covers the
        // bubble's last 4.
        top = keepWithin(p.below ? belowTop : aboveTop, area.top(), area.bottom() - h);
    }
    // contextMenuLeft counts from a left edge of 0, so the area's offset is taken off before the
    // call and added again after it.
    const double left = area.left() + contextMenuLeft(centre.x() - area.left(), w, area.width());
    p.topLeft = QPointF(left, top);
    // The pointer stays over the bubble, but on the strip's straight edge,
    // clear of its rounded corners (radius 8, the pointer 12 wide).
    const double inset = std::min(14.0, w / 2);
    // The inset is at most half the width, so for a menu narrower than 28 both limits meet and the
    // pointer sits in its middle.
    p.pointerX = keepWithin(centre.x(), left + inset, left + w - inset);
    return p;
}

double contextMenuLeft(double centerX, double menuWidth, double layerWidth, double margin) {
    const double left = centerX - menuWidth / 2;
    if (!std::isfinite(left) || !std::isfinite(layerWidth)) return 0;
    // A menu too wide for both margins is centred, or starts at 0 if it is wider than the layer.
    // This test also keeps the limits of the clamp below in order, without which std::clamp is
    // undefined.
    if (menuWidth + 2 * margin > layerWidth) return std::max(0.0, (layerWidth - menuWidth) / 2);
    return std::clamp(left, margin, layerWidth - margin - menuWidth);
}

QPainterPath trianglePath(const QRectF& r) {
    QPainterPath p;
    // The tip is at the bottom, so the triangle points down.
    p.moveTo(r.center().x(), r.bottom());
    p.lineTo(r.left(), r.top());
    p.lineTo(r.right(), r.top());
    p.closeSubpath();
    return p;
}

SegmentAngles volumeSegmentAngles(int index, int total) {
    if (total <= 0) return {-90, -90};
    const double step = 360.0 / total;
    // Segment 0 starts at the top, at -90, and one degree is left free at both ends. With 12
    // segments the step is 30, so the first runs from -89 to -61 and the next starts at -59.
    return {step * index - 90 + 1, step * (index + 1) - 90 - 1};
}

QPainterPath volumeSegmentPath(const QRectF& rect, int index, int total, double size) {
    const SegmentAngles a = volumeSegmentAngles(index, total);
    const QPointF c = rect.center();
    const double R = std::isfinite(size) ? std::max(size * 0.5, 0.0) : 0.0;
    // The ring is 6 thick: size 100 gives radii 50 and 44. A ring too small for that has inner
    // radius 0.
    const double r = std::max(R - 6, 0.0);
    // Qt's arcs take angles counter-clockwise with y up; the segment's angles
    // grow clockwise on screen, so they are negated.
    QPainterPath p;
    const QRectF outer(c.x() - R, c.y() - R, 2 * R, 2 * R);
    const QRectF inner(c.x() - r, c.y() - r, 2 * r, 2 * r);
    const double sweep = a.endDegrees - a.startDegrees;
    p.arcMoveTo(outer, -a.startDegrees);
    p.arcTo(outer, -a.startDegrees, -sweep);
    // Runs back along the inner circle from the end angle. arcTo first draws a line to its
    // starting point, which forms one straight side; closing the path forms the other.
    p.arcTo(inner, -a.endDegrees, sweep);
    p.closeSubpath();
    return p;
}

// ---- pickers

std::vector<PickerRow> effectPickerRows() {
    // The first field is the raw text that selectedPickerRow compares with the bound value, so it
    // must stay equal to what is stored; the others are for display.
    return {
        {"ripple", QStringLiteral("水波扩散"), QStringLiteral("像水滴落下，一圈圈向外扩散"), "drop.circle"},
        {"dotMatrix", QStringLiteral("点阵波纹"), QStringLiteral("围绕按钮的点阵随音量起伏"), "circle.grid.3x3"},
        {"spectrum", QStringLiteral("频谱柱状"), QStringLiteral("环形排列的频谱柱状图跳动"), "chart.bar"},
        {"particle", QStringLiteral("发光粒子"), QStringLiteral("从中心向外飘散的发光粒子"), "sparkles"},
        {"glowPulse", QStringLiteral("呼吸光环"), QStringLiteral("简洁的光环随音量脉冲呼吸"), "circle.circle"},
    };
}

std::vector<PickerRow> spectrumStylePickerRows() {
    return {
        {"classic", QStringLiteral("经典模式"), QStringLiteral("简洁的5条动态波形"), "waveform"},
        {"standard", QStringLiteral("标准频谱"), QStringLiteral("15条渐变色频谱"), "chart.bar.fill"},
        {"textTop", QStringLiteral("上文下频"), QStringLiteral("呼号在上，长频谱在下"), "rectangle.split.2x1"},
        {"symmetric", QStringLiteral("对称频谱"), QStringLiteral("左右对称频谱，呼号居中"), "arrow.left.and.right"},
        {"wideBar", QStringLiteral("宽条模式"), QStringLiteral("8条宽频谱条"), "rectangle.3.group"},
        {"compact", QStringLiteral("紧凑模式"), QStringLiteral("单行紧凑频谱"), "text.alignleft"},
    };
}

std::vector<PickerRow> voiceStylePickerRows() {
    return {
        {"classic", QStringLiteral("经典模式"), QStringLiteral("聊天气泡风格，完整通话历史"),
         "bubble.left.and.bubble.right.fill"},
        {"radio", QStringLiteral("对讲模式"), QStringLiteral("对讲机风格，中心状态环"),
         "antenna.radiowaves.left.and.right"},
        {"yaesu", QStringLiteral("电台模式"), QStringLiteral("电台仪表盘，远程控制 Yaesu DX10"),
         "dot.radiowaves.up.forward"},
    };
}

// An unknown text selects no row, while previewedEffect and previewedSpectrumStyle still fall back
// to a default, so a preview can run with nothing selected.
std::optional<int> selectedPickerRow(const std::vector<PickerRow>& rows, const QString& bound) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].raw == bound) return static_cast<int>(i);
    return std::nullopt;
}

PTTEffectType previewedEffect(const QString& bound) { return effectFromStored(bound); }

SpectrumStyle previewedSpectrumStyle(const QString& bound) {
    return fromRawValue<SpectrumStyle>(bound.toStdString()).value_or(SpectrumStyle::standard);
}

QString simulatedLevelText(double level) {
    const double l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    // The percent is cut, not rounded, so the two overloads can differ: 0.29 gives 28 in double,
    // as the product falls just short of 29, but 29 in float.
    return QStringLiteral("模拟音量: ") + QString::number(static_cast<long long>(l * 100)) + QLatin1Char('%');
}

QString simulatedLevelText(float level) {
    const float l = unitValue(level);
    return QStringLiteral("模拟音量: ") + QString::number(static_cast<long long>(l * 100.0f)) + QLatin1Char('%');
}

// The comparison is exact, including case; a text that matches neither name gives the classic
// screen.
VoiceScreen voiceScreenFor(const QString& stored) {
    if (stored == QLatin1String("radio")) return VoiceScreen::radio;
    if (stored == QLatin1String("yaesu")) return VoiceScreen::empty;
    return VoiceScreen::classic;
}

}  // namespace ptt::voice
