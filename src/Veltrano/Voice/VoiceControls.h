#pragma once

// The small decisions of the classic voice screen's controls, bubbles, long-
// press menu, shapes and pickers, as pure functions.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

#include "PTTInfra/Audio/AudioCodec.h"
#include "Veltrano/Appearance/AppearanceTypes.h"
#include "Veltrano/Voice/VoiceTint.h"

namespace ptt::voice {

// ---- control buttons and the volume popover

// A value shown by an arc or a slider: 0 ... 1 (not a number gives 0).
float unitValue(float value);
// value x 100 in 32-bit float, truncated toward zero.
long long volumePercent(float value);
QString volumePercentText(float value);
std::string_view volumeIconName(float value);
// The slider's value for a touch at y in a slider `height` high: the top is 1.
float sliderValue(double y, double height);

struct CodecBadge {
    QString label;
    Tint fill;
    Tint text;
    bool enabled = false;
};
CodecBadge codecBadge(bool useOpus, bool isTalking, bool isConferenceMode);

// ---- the talk area

constexpr int kConferenceGroupType = 7;
// The codec after the codec switch, or none in a conference group.
std::optional<AudioCodec> switchedTxCodec(AudioCodec current, std::optional<int64_t> currentGroupType);
// "%d:%02d" of minutes and seconds.
QString talkClockText(int seconds);
QString idleStatusText(bool isConnected);
enum class StatusLine { talking, idle, none };
StatusLine statusLine(bool isTalking, bool hasCurrentSpeaker);
bool captionVisible(bool recognitionEnabled, const QString& transcription,
                    const std::optional<QString>& transcriptionSpeaker, const QString& speaker);
// The text to send: trimmed of white space and line breaks, or none when
// nothing is left (the field then keeps what was typed).
std::optional<QString> messageToSend(const QString& typed);
// The talk button's effect from the stored text: ripple for anything else.
PTTEffectType effectFromStored(const QString& raw);

// ---- history bubbles

// Whole seconds rounded up, at least 1, then a double quote.
QString callDurationText(double seconds);
double voiceBubbleWidth(double seconds, double screenWidth);
Tint voiceBubbleColor(bool isPlaying, AudioCodec codec);
std::string_view voiceBubbleSymbol(bool isPlaying);
struct TextBubbleColors {
    Tint background;
    Tint foreground;  // ColorName::black stands for the primary label colour
};
TextBubbleColors textBubbleColors(bool isSelf);
// A text bubble shows this many lines at most, elided, and holds no more
// than `textBubbleMaxLength` code units of the text (a row on a desktop
// shows some 100 a line); a tap on a bubble that does not show all of its
// text opens the whole text.
inline constexpr int textBubbleMaxLines = 6;
inline constexpr qsizetype textBubbleMaxLength = 600;
// Where a long press reports: the bubble's horizontal middle, 10 above it.
QPointF longPressPoint(const QRectF& bubbleFrame);
// A text bubble's width: its widest laid-out line (rounded up, so that the
// same line does not wrap again at that width) and its padding, at most
// `maxWidth`.
inline constexpr double textBubblePadding = 14;
double textBubbleWidth(double widestLine, double maxWidth);

// ---- the long-press menu and shapes

enum class MenuItemKind { multiSelect, remove, report, block, unblock, divider };
struct MenuItem {
    MenuItemKind kind;
    std::string_view symbol;
    QString text;
    ColorName color;
};
// The strip, left to right, dividers included.
std::vector<MenuItem> contextMenuItems(bool isSelfMessage, bool hasReport, bool hasBlock, bool isBlocked);
// The menu's centre for a reported point in the menu layer's coordinates.
QPointF contextMenuCenter(QPointF position);
// Where the menu (strip and pointer, `menuSize` in all) stands for a bubble
// at `bubble`, all in the menu layer's coordinates: over the bubble as the
// reported point asks where that fits inside `viewport` (the list's visible
// part, cut to `layer`; the layer where no list is known), else under it
// with its pointer turned up, else inside the viewport on the side with
// more room. Never beyond the viewport's top: above the list lie the
// header and the tab bar, and a press meant for them must not land on
// "删除".
struct ContextMenuPlacement {
    QPointF topLeft;
    bool below = false;  // under the bubble, the pointer on top pointing up
    double pointerX = 0;  // the pointer's centre
};
ContextMenuPlacement contextMenuPlacement(const QRectF& bubble, const QRectF& viewport, QSizeF menuSize,
                                          const QRectF& layer);
// The strip's left edge: centred on the point, but kept `margin` inside a
// layer `layerWidth` wide, so that no button lies off the screen (the
// pointer stays at the point). A strip wider than the layer starts at 0.
double contextMenuLeft(double centerX, double menuWidth, double layerWidth, double margin = 8);

// Apex at the bottom centre, base along the top edge.
QPainterPath trianglePath(const QRectF& rect);
struct SegmentAngles {
    double startDegrees;
    double endDegrees;
};
SegmentAngles volumeSegmentAngles(int index, int total);
// A band 6 thick of outer diameter `size` about the rectangle's centre.
QPainterPath volumeSegmentPath(const QRectF& rect, int index, int total, double size);

// ---- pickers

struct PickerRow {
    QString raw;
    QString title;
    QString description;
    std::string_view symbol;
};
std::vector<PickerRow> effectPickerRows();
std::vector<PickerRow> spectrumStylePickerRows();
std::vector<PickerRow> voiceStylePickerRows();
// The row whose raw value equals the bound text exactly, or none.
std::optional<int> selectedPickerRow(const std::vector<PickerRow>& rows, const QString& bound);
// The choice previewed for a bound text.
PTTEffectType previewedEffect(const QString& bound);
SpectrumStyle previewedSpectrumStyle(const QString& bound);
// "模拟音量: N%": the effect picker's level is a CGFloat-like double, the
// spectrum picker's a 32-bit float, each multiplied in its own width.
QString simulatedLevelText(double level);
QString simulatedLevelText(float level);
// Which screen the voice tab shows for the stored style text.
enum class VoiceScreen { classic, radio, empty };
VoiceScreen voiceScreenFor(const QString& stored);

}  // namespace ptt::voice
