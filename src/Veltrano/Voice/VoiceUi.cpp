/*
 * Answers QML's bindings by converting the arguments, calling the matching formula of the voice
 * namespace and converting the result into types QML can read. Enums leave as plain strings,
 * structs as maps with fixed keys, and tints as QColor through toQColor. Style and colour names
 * arrive as text and are resolved again on each call, with a fallback for unknown ones, so the
 * object holds no state of its own and its methods need no order of calls. The helpers at the top
 * do the conversions that several methods share.
 */
#include "Veltrano/Voice/VoiceUi.h"

#include <cmath>
#include <utility>

#include "Veltrano/Appearance/AppearanceTypes.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Screens/Symbols.h"
#include "Veltrano/Voice/FrameClock.h"
#include "Veltrano/Voice/SpeakingBar.h"
#include "Veltrano/Voice/VoiceControls.h"
#include "Veltrano/Voice/VoiceHistory.h"

namespace ptt::voice {

namespace {

// The length is passed along because a string_view need not end in a null. Each byte becomes one
// character, so this suits ASCII symbol names and raw values; UTF-8 text beyond ASCII would come
// out garbled.
QString qs(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// Levels arrive from QML as doubles; the bar's formulas take the view
// model's 32-bit float.
float level32(double level) { return static_cast<float>(std::isfinite(level) ? level : 0.0); }

// The match is exact and case-sensitive. "black" has no entry because it equals the fallback, so a
// misspelt name paints black instead of failing.
ColorName colorNamed(const QString& name) {
    static const std::pair<const char*, ColorName> kNames[] = {
        {"red", ColorName::red},       {"blue", ColorName::blue},   {"green", ColorName::green},
        {"purple", ColorName::purple}, {"orange", ColorName::orange}, {"white", ColorName::white},
        {"gray", ColorName::gray},     {"teal", ColorName::teal},   {"systemGray5", ColorName::systemGray5},
        {"systemGray6", ColorName::systemGray6},
    };
    for (const auto& [key, value] : kNames)
        if (name == QLatin1String(key)) return value;
    return ColorName::black;
}

// The methods below that take a style pass it through here, so the live bar and the pickers'
// preview agree on what an unknown raw value means.
SpectrumStyle styleOf(const QString& raw) { return previewedSpectrumStyle(raw); }

// The map keys are the names QML delegates read, so renaming one here breaks them without a
// compile error. The symbol name is turned into its glyph on the way.
QVariantList rowsToList(const std::vector<PickerRow>& rows) {
    QVariantList list;
    for (const PickerRow& r : rows)
        list.push_back(QVariantMap{{QStringLiteral("raw"), r.raw},
                                   {QStringLiteral("title"), r.title},
                                   {QStringLiteral("description"), r.description},
                                   {QStringLiteral("glyph"), voiceGlyph(qs(r.symbol))}});
    return list;
}

// A kind other than the first two gets the voice style rows, so a misspelt kind shows that list
// instead of an empty one. pickerRows and selectedPickerRow both take their rows from here, which
// keeps the index in step with the list.
std::vector<PickerRow> rowsOf(const QString& kind) {
    if (kind == QLatin1String("effect")) return effectPickerRows();
    if (kind == QLatin1String("spectrumStyle")) return spectrumStylePickerRows();
    return voiceStylePickerRows();
}

}  // namespace

QString voiceGlyph(const QString& symbolName) {
    // The shared table wins: an entry below for a name it also knows has no effect.
    const QString shared = screens::glyphFor(symbolName);
    if (!shared.isEmpty()) return shared;
    // Nearest Material Icons glyph for the voice screens' symbols.
    static const std::pair<const char*, char32_t> kGlyphs[] = {
        {"mic.fill", 0xE029},                                  // mic
        {"speaker.wave.1.fill", 0xE04E},                       // volume_mute
        {"speaker.wave.2.fill", 0xE04D},                       // volume_down
        {"speaker.wave.3.fill", 0xE050},                       // volume_up
        {"speaker.slash.fill", 0xE04F},                        // volume_off
        {"captions.bubble.fill", 0xE01C},                      // closed_caption
        {"captions.bubble", 0xE996},                           // closed_caption_off
        {"paperplane.fill", 0xE163},                           // send
        {"play.fill", 0xE037},                                 // play_arrow
        {"stop.fill", 0xE047},                                 // stop
        {"trash", 0xE872},                                     // delete
        {"checkmark.circle", 0xE92D},                          // check_circle_outline
        {"exclamationmark.bubble", 0xE87F},                    // feedback
        {"person.crop.circle.badge.xmark", 0xE510},            // person_off
        {"person.crop.circle.badge.checkmark", 0xE174},        // how_to_reg
        {"arrow.up.left.and.arrow.down.right", 0xF1CE},        // open_in_full
        {"arrow.down.right.and.arrow.up.left", 0xF1CF},        // close_fullscreen
        {"drop.circle", 0xE798},                               // water_drop
        {"circle.grid.3x3", 0xE9B0},                           // grid_view
        {"chart.bar", 0xE26B},                                 // bar_chart
        {"chart.bar.fill", 0xE01D},                            // equalizer
        {"sparkles", 0xE65F},                                  // auto_awesome
        {"circle.circle", 0xE837},                             // radio_button_checked
        {"waveform", 0xE1B8},                                  // graphic_eq
        {"rectangle.split.2x1", 0xE8E9},                       // view_agenda
        {"arrow.left.and.right", 0xE8D4},                      // swap_horiz
        {"rectangle.3.group", 0xE8EC},                         // view_column
        {"text.alignleft", 0xE261},                            // short_text
        {"bubble.left.and.bubble.right.fill", 0xE0BF},         // forum
        {"dot.radiowaves.up.forward", 0xE03E},                 // radio
    };
    for (const auto& [name, codepoint] : kGlyphs) {
        if (symbolName == QLatin1String(name)) {
            // fromUcs4 takes a pointer and a length; the array has no terminator, hence the
            // explicit 1.
            const char32_t cp[] = {codepoint};
            return QString::fromUcs4(cp, 1);
        }
    }
    return {};
}

QColor VoiceUi::tint(const QString& name, double opacity) const {
    // toQColor limits the opacity, so 1.5 from QML paints opaque and NaN paints fully transparent.
    return toQColor(Tint::named(colorNamed(name), opacity));
}

// Gives the symbol name, not the character to draw; it still has to go through glyph(), unlike the
// result of voiceBubbleSymbol.
QString VoiceUi::volumeIconName(double value) const {
    // The namespace is spelled out here and below because the unqualified name would find this
    // member function first and hide the free one.
    return qs(ptt::voice::volumeIconName(static_cast<float>(value)));
}
QString VoiceUi::volumePercentText(double value) const {
    return ptt::voice::volumePercentText(static_cast<float>(value));
}
double VoiceUi::sliderValue(double y, double height) const { return ptt::voice::sliderValue(y, height); }

QVariantMap VoiceUi::codecBadge(bool useOpus, bool isTalking, bool isConferenceMode) const {
    const CodecBadge b = ptt::voice::codecBadge(useOpus, isTalking, isConferenceMode);
    // The keys are part of the contract with QML, and the two tints are already converted to
    // paintable colours.
    return {{QStringLiteral("label"), b.label},
            {QStringLiteral("fill"), toQColor(b.fill)},
            {QStringLiteral("text"), toQColor(b.text)},
            {QStringLiteral("enabled"), b.enabled}};
}

QString VoiceUi::talkClockText(int seconds) const { return ptt::voice::talkClockText(seconds); }
QString VoiceUi::idleStatusText(bool isConnected) const { return ptt::voice::idleStatusText(isConnected); }

QString VoiceUi::statusLine(bool isTalking, bool hasCurrentSpeaker) const {
    switch (ptt::voice::statusLine(isTalking, hasCurrentSpeaker)) {
        case StatusLine::talking: return QStringLiteral("talking");
        case StatusLine::idle: return QStringLiteral("idle");
        // none leaves the switch and shares the return after it, which also gives the function a
        // result on every path.
        case StatusLine::none: break;
    }
    return QStringLiteral("none");
}

double VoiceUi::voiceBubbleWidth(double seconds, double screenWidth) const {
    return ptt::voice::voiceBubbleWidth(seconds, screenWidth);
}
QColor VoiceUi::voiceBubbleColor(bool isPlaying, bool isOpus) const {
    // QML knows the codec as a flag only: false stands for G.711, as it does in barBackground.
    return toQColor(ptt::voice::voiceBubbleColor(isPlaying, isOpus ? AudioCodec::opus : AudioCodec::g711));
}
QString VoiceUi::voiceBubbleSymbol(bool isPlaying) const {
    // Already the glyph, ready to draw in the icon font.
    return voiceGlyph(qs(ptt::voice::voiceBubbleSymbol(isPlaying)));
}
QColor VoiceUi::textBubbleBackground(bool isSelf) const { return toQColor(textBubbleColors(isSelf).background); }
QColor VoiceUi::textBubbleForeground(bool isSelf) const { return toQColor(textBubbleColors(isSelf).foreground); }
// The bare name is the namespace constant. The property of the same name exists only for Qt's
// meta-object, so the getter carries the suffix Value to avoid hiding the constant.
int VoiceUi::textBubbleMaxLinesValue() const { return textBubbleMaxLines; }
double VoiceUi::textBubblePaddingValue() const { return textBubblePadding; }

double VoiceUi::textBubbleWidth(double widestLine, double maxWidth) const {
    return ptt::voice::textBubbleWidth(widestLine, maxWidth);
}

QVariantList VoiceUi::contextMenuItems(bool isSelfMessage, bool hasReport, bool hasBlock, bool isBlocked) const {
    QVariantList list;
    // Items keep the order the formula gives them, dividers included, so QML can lay the list out
    // as it comes.
    for (const MenuItem& item : ptt::voice::contextMenuItems(isSelfMessage, hasReport, hasBlock, isBlocked)) {
        QString kind;
        // Without a default the compiler can warn when a new kind is not handled; until it is, its
        // kind would reach QML as an empty string.
        switch (item.kind) {
            case MenuItemKind::multiSelect: kind = QStringLiteral("multiSelect"); break;
            // The text QML sees is "delete", unlike the enumerator's name.
            case MenuItemKind::remove: kind = QStringLiteral("delete"); break;
            case MenuItemKind::report: kind = QStringLiteral("report"); break;
            case MenuItemKind::block: kind = QStringLiteral("block"); break;
            case MenuItemKind::unblock: kind = QStringLiteral("unblock"); break;
            case MenuItemKind::divider: kind = QStringLiteral("divider"); break;
        }
        list.push_back(QVariantMap{{QStringLiteral("kind"), kind},
                                   {QStringLiteral("glyph"), voiceGlyph(qs(item.symbol))},
                                   {QStringLiteral("text"), item.text},
                                   {QStringLiteral("color"), toQColor(Tint::named(item.color))}});
    }
    return list;
}

QVariantMap VoiceUi::contextMenuPlacement(const QRectF& bubble, const QRectF& viewport, double menuWidth,
                                          double menuHeight, const QRectF& layer) const {
    // QML hands over the menu's size as two numbers, and the corner goes back as separate x and y,
    // so bindings can use each directly.
    const ContextMenuPlacement p =
        ptt::voice::contextMenuPlacement(bubble, viewport, QSizeF(menuWidth, menuHeight), layer);
    return {{QStringLiteral("x"), p.topLeft.x()},
            {QStringLiteral("y"), p.topLeft.y()},
            {QStringLiteral("below"), p.below},
            {QStringLiteral("pointerX"), p.pointerX}};
}

// Normalises stored text: an unknown value comes back as the raw value of the fallback style, so
// QML can compare the result with known names.
QString VoiceUi::spectrumStyleFor(const QString& stored) const { return qs(rawValue(styleOf(stored))); }

QVariantMap VoiceUi::styleFrame(const QString& style) const {
    const speaking_bar::StyleFrame f = speaking_bar::styleFrame(styleOf(style));
    return {{QStringLiteral("column"), f.column},
            {QStringLiteral("spacing"), f.spacing},
            {QStringLiteral("paddingH"), f.paddingHorizontal},
            {QStringLiteral("paddingV"), f.paddingVertical}};
}

// Most keys repeat the field names, but cornerRadius is published as "radius".
QVariantMap VoiceUi::barGroup(const QString& style) const {
    const speaking_bar::BarGroup g = speaking_bar::barGroup(styleOf(style));
    return {{QStringLiteral("bars"), g.bars},
            {QStringLiteral("groups"), g.groups},
            {QStringLiteral("spacing"), g.spacing},
            {QStringLiteral("frameWidth"), g.frameWidth},
            {QStringLiteral("frameHeight"), g.frameHeight},
            {QStringLiteral("barWidth"), g.barWidth},
            {QStringLiteral("radius"), g.cornerRadius},
            {QStringLiteral("levelAnimation"), g.levelAnimation},
            {QStringLiteral("phaseAnimation"), g.phaseAnimation}};
}

double VoiceUi::barHeight(const QString& style, int index, double level, double phase, bool preview) const {
    const SpectrumStyle s = styleOf(style);
    // Both formulas end in shownBarHeight, so the live bar and its preview share that last step. A
    // level that is NaN or infinite counts as 0; the phase is passed on unchecked.
    return speaking_bar::shownBarHeight(preview ? speaking_bar::previewBarHeight(s, index, level32(level), phase)
                                                : speaking_bar::liveBarHeight(s, index, level32(level), phase));
}

// There is no preview switch here as in barHeight: the colour comes from the live formula in
// either case.
QColor VoiceUi::barColor(const QString& style, int index, double level, double phase) const {
    return toQColor(speaking_bar::liveBarColor(styleOf(style), index, level32(level), phase));
}

int VoiceUi::symmetricIndex(bool leftGroup, int slot) const { return speaking_bar::symmetricIndex(leftGroup, slot); }
double VoiceUi::levelDotOpacity(int index, double level) const {
    return speaking_bar::levelDotOpacity(index, level32(level));
}
double VoiceUi::compactDotOpacity(double level) const { return speaking_bar::compactDotOpacity(level32(level)); }
double VoiceUi::pulseLayerOpacity(double pulseOpacity, double level) const {
    // Only the level is narrowed and checked; the pulse opacity goes through as given.
    return speaking_bar::pulseLayerOpacity(pulseOpacity, level32(level));
}
// 0.3 is the time of one direction, so the swing is at 1 after 0.3 s and back at 0 after 0.6 s.
double VoiceUi::barPhase(double t) const { return easedSwing(t, 0.3); }
// Turns the swing upside down and scales it: swing 0 gives 1, swing 0.5 gives 0.65, and swing 1,
// reached at 0.4 s, gives 0.3.
double VoiceUi::barPulse(double t) const { return 1 - 0.7 * easedSwing(t, 0.4); }
QColor VoiceUi::barBackground(bool isOpus) const {
    return toQColor(Tint::named(speaking_bar::backgroundColor(isOpus ? AudioCodec::opus : AudioCodec::g711)));
}
QString VoiceUi::speakerLine(const QString& speaker) const { return speaking_bar::speakerLine(speaker); }
QString VoiceUi::peerName(const QString& name) const { return shownStationKey(name); }
QString VoiceUi::dmrLine(const QString& style, const QString& dmrID) const {
    // A missing line and an empty one look the same to QML, which can test for the empty string to
    // hide the row.
    return speaking_bar::dmrLine(styleOf(style), dmrID).value_or(QString());
}

QVariantList VoiceUi::pickerRows(const QString& kind) const { return rowsToList(rowsOf(kind)); }

int VoiceUi::selectedPickerRow(const QString& kind, const QString& bound) const {
    // The index counts in the rows of the same kind. No match becomes -1, which Qt's item views
    // take as no current item.
    return ptt::voice::selectedPickerRow(rowsOf(kind), bound).value_or(-1);
}

QString VoiceUi::previewed(const QString& kind, const QString& bound) const {
    if (kind == QLatin1String("effect")) return qs(rawValue(previewedEffect(bound)));
    if (kind == QLatin1String("spectrumStyle")) return qs(rawValue(previewedSpectrumStyle(bound)));
    // Calls the member below, not the free function, so a voice style comes back as a screen name
    // such as "radio".
    return voiceScreenFor(bound);
}

QString VoiceUi::simulatedLevelText(double level, bool singlePrecision) const {
    // The cast picks the single-precision version. The two can print different digits, since 0.1
    // as a float is about 0.1000000015.
    return singlePrecision ? ptt::voice::simulatedLevelText(static_cast<float>(level))
                           : ptt::voice::simulatedLevelText(level);
}

// Screen names are fixed strings of this method, independent of the stored text; classic shares
// the return after the switch.
QString VoiceUi::voiceScreenFor(const QString& stored) const {
    switch (ptt::voice::voiceScreenFor(stored)) {
        case VoiceScreen::radio: return QStringLiteral("radio");
        case VoiceScreen::empty: return QStringLiteral("empty");
        case VoiceScreen::classic: break;
    }
    return QStringLiteral("classic");
}

}  // namespace ptt::voice
