#pragma once

// The voice screens' formulas for QML: thin wrappers over VoiceControls,
// SpeakingBar and VoiceHistory, so that bindings call the tested C++ and
// the QML only lays out. Colours come back as QColor, symbols as glyphs of
// the icon font.

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace ptt::voice {

// The glyph of a phone symbol name for the voice screens (the screens'
// shared table first, then the voice screens' own names); empty when unknown.
QString voiceGlyph(const QString& symbolName);

class VoiceUi : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE QString glyph(const QString& symbolName) const { return voiceGlyph(symbolName); }
    // A named colour ("red", "systemGray5", ...) at an opacity.
    Q_INVOKABLE QColor tint(const QString& name, double opacity = 1.0) const;

    // ---- talk area
    Q_INVOKABLE QString volumeIconName(double value) const;
    Q_INVOKABLE QString volumePercentText(double value) const;
    Q_INVOKABLE double sliderValue(double y, double height) const;
    // {label, fill, text, enabled}
    Q_INVOKABLE QVariantMap codecBadge(bool useOpus, bool isTalking, bool isConferenceMode) const;
    Q_INVOKABLE QString talkClockText(int seconds) const;
    Q_INVOKABLE QString idleStatusText(bool isConnected) const;
    // "talking", "idle" or "none"
    Q_INVOKABLE QString statusLine(bool isTalking, bool hasCurrentSpeaker) const;

    // ---- bubbles
    Q_INVOKABLE double voiceBubbleWidth(double seconds, double screenWidth) const;
    Q_INVOKABLE QColor voiceBubbleColor(bool isPlaying, bool isOpus) const;
    Q_INVOKABLE QString voiceBubbleSymbol(bool isPlaying) const;
    Q_INVOKABLE QColor textBubbleBackground(bool isSelf) const;
    Q_INVOKABLE QColor textBubbleForeground(bool isSelf) const;
    Q_PROPERTY(int textBubbleMaxLines READ textBubbleMaxLinesValue CONSTANT)
    int textBubbleMaxLinesValue() const;
    Q_PROPERTY(double textBubblePadding READ textBubblePaddingValue CONSTANT)
    double textBubblePaddingValue() const;
    Q_INVOKABLE double textBubbleWidth(double widestLine, double maxWidth) const;

    // ---- long-press menu: [{kind, glyph, text, color}], kind "divider" for dividers
    Q_INVOKABLE QVariantList contextMenuItems(bool isSelfMessage, bool hasReport, bool hasBlock, bool isBlocked) const;
    // {x, y, below, pointerX} of contextMenuPlacement.
    Q_INVOKABLE QVariantMap contextMenuPlacement(const QRectF& bubble, const QRectF& viewport, double menuWidth,
                                                 double menuHeight, const QRectF& layer) const;

    // ---- speaking bar; `style` is a raw value, `preview` selects the twin's formulas
    Q_INVOKABLE QString spectrumStyleFor(const QString& stored) const;
    // {column, spacing, paddingH, paddingV}
    Q_INVOKABLE QVariantMap styleFrame(const QString& style) const;
    // {bars, groups, spacing, frameWidth, frameHeight, barWidth, radius, levelAnimation, phaseAnimation}
    Q_INVOKABLE QVariantMap barGroup(const QString& style) const;
    Q_INVOKABLE double barHeight(const QString& style, int index, double level, double phase, bool preview) const;
    Q_INVOKABLE QColor barColor(const QString& style, int index, double level, double phase) const;
    Q_INVOKABLE int symmetricIndex(bool leftGroup, int slot) const;
    Q_INVOKABLE double levelDotOpacity(int index, double level) const;
    Q_INVOKABLE double compactDotOpacity(double level) const;
    Q_INVOKABLE double pulseLayerOpacity(double pulseOpacity, double level) const;
    // The bar's swing (0 → 1 → 0 every 0.6 s) and pulse (1 → 0.3 → 1 every
    // 0.8 s), both eased in and out, at `t` seconds of its frame clock.
    Q_INVOKABLE double barPhase(double t) const;
    Q_INVOKABLE double barPulse(double t) const;
    Q_INVOKABLE QColor barBackground(bool isOpus) const;
    Q_INVOKABLE QString speakerLine(const QString& speaker) const;
    // A station's name from outside as shown (shownStationKey).
    Q_INVOKABLE QString peerName(const QString& name) const;
    // Empty when there is no DMR line.
    Q_INVOKABLE QString dmrLine(const QString& style, const QString& dmrID) const;

    // ---- pickers: "effect", "spectrumStyle" or "voiceStyle"
    // [{raw, title, description, glyph}]
    Q_INVOKABLE QVariantList pickerRows(const QString& kind) const;
    Q_INVOKABLE int selectedPickerRow(const QString& kind, const QString& bound) const;
    // The raw value previewed for a bound text (ripple / standard for an unknown one).
    Q_INVOKABLE QString previewed(const QString& kind, const QString& bound) const;
    Q_INVOKABLE QString simulatedLevelText(double level, bool singlePrecision) const;
    // "classic", "radio" or "empty" for the stored voice style.
    Q_INVOKABLE QString voiceScreenFor(const QString& stored) const;
};

}  // namespace ptt::voice
