#pragma once

// The radio-style voice screen's decisions as pure functions: its state from
// the view model, the texts and colours of the centre, the status chips, the
// control panel and the status ring, the mini history and the keyboard lift.

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PTTInfra/Audio/AudioCodec.h"
#include "Veltrano/Voice/VoiceTint.h"

namespace ptt::voice {

// ---- the screen's state

enum class RadioState { idle, rxOnly, txOnly, fullDuplex };

// Only presence of a speaker counts: an empty speaker text is present.
RadioState radioStateFor(bool isTalking, bool hasCurrentSpeaker);
// "idle", "rxOnly", "txOnly", "fullDuplex".
QString radioStateName(RadioState state);
bool isTransmitting(RadioState state);

// The caption under the ring: on, some text, and somebody heard.
bool radioCaptionVisible(bool recognitionEnabled, const QString& transcription, bool hasCurrentSpeaker);

// The screen is raised by the keyboard's height less the bottom inset while a
// keyboard shows, else not at all.
double keyboardLift(double keyboardHeight, double bottomSafeArea);

// ---- status chips

struct ConnectionChip {
    Tint dot;
    QString text;
};
ConnectionChip connectionChip(bool isConnected, bool isTalking);

struct CodecToggle {
    QString label;  // "Opus" or "G711"
    Tint color;     // blue for Opus, teal for G.711; the background is it at 0.1
    bool enabled = false;
};
// Disabled in a conference group (type 7) and while transmitting.
CodecToggle codecToggle(AudioCodec txCodec, std::optional<int64_t> currentGroupType, bool isTalking);
// The codec a tap switches to, or none when the tap is ignored.
std::optional<AudioCodec> toggledTxCodec(AudioCodec txCodec, std::optional<int64_t> currentGroupType, bool isTalking);
// "3 在线".
QString onlineChipText(int64_t onlineCount);

// ---- control panel

std::string_view radioSpeakerIcon(float speakerVolume);
std::string_view radioMicIcon(float micVolume);
// The popover's number: value x 100 in 32-bit float, truncated toward zero,
// not limited (a bound value above 1 shows more than 100); a value that is
// not a finite number shows 0.
QString radioVolumeNumber(float value);
// "点击或松开 结束" while transmitting, else "点按或长按 说话" while the
// voice link is up and "未连接" while it is down (a press then does nothing
// but say so).
QString radioStatusLine(RadioState state, bool isConnected = true);

// ---- the status ring

enum class RingEffect { idleBreath, rxRipple, txPulse, fullDuplex };
RingEffect ringEffectFor(RadioState state);
// Purple for an Opus receive codec, green for anything else.
Tint radioCodecColor(AudioCodec receiveCodec);

struct DiscLook {
    Tint top;  // the gradient from the top-leading to the bottom-trailing corner
    Tint bottom;
    Tint shadow;
    double shadowRadius = 0;
    double shadowY = 0;
};
DiscLook innerDiscLook(RadioState state, AudioCodec receiveCodec);

// Bar i of barCount is lit when level > i / barCount, both in 32-bit float.
bool levelBarLit(float level, int index, int barCount);
// "OPUS" or "G.711".
QString codecPillText(AudioCodec codec);
// "DMR: <id>" (the id as shownPeerName shows it), or empty (no line) when
// the id is absent or empty.
QString dmrLineText(const std::optional<std::string>& dmrId);
// The own station in the transmit block: "CALL-7" (stationText).
QString ownStationText(const QString& callSign, int64_t ssid);

// ---- mini history

struct MiniHistorySource {
    QString id;
    double date = 0;  // a call's start, a text's time (seconds since 2001)
};
struct MiniHistoryItem {
    bool isVoice = false;
    std::size_t sourceIndex = 0;  // into the calls or the texts given
};
constexpr std::size_t kMiniHistoryLimit = 10;
// Calls then texts, each in the order given, sorted newest first by a stable
// sort (a call stays before a text of the same instant), the first ten.
std::vector<MiniHistoryItem> miniHistoryItems(const std::vector<MiniHistorySource>& calls,
                                              const std::vector<MiniHistorySource>& texts);
// How the screen's body shares its height between the ring block, the mini
// history and the control panel. The strip shows whole cards only (a card
// cut at the panel's edge reads as one hidden under it): up to three, fewer
// while the ring block would lose its natural height, and at least the
// newest one while the ring can still be shown at half size or more. What
// is left goes to the ring block, scaled down when it is less than it needs.
// The strip scrolls through the cards it does not show.
constexpr double kMiniHistoryCardHeight = 46;
constexpr double kMiniHistoryCardSpacing = 6;
constexpr double kMiniHistoryEmptyHeight = 44;
constexpr double kMiniHistoryBottomMargin = 8;
constexpr std::size_t kMiniHistoryMostShown = 3;
// The ring with its info stack (260 + 8 + 60) and some air around them.
constexpr double kRadioCentreHeight = 358;
constexpr double kRadioCentreSmallestScale = 0.5;
struct RadioBodyLayout {
    std::size_t shownCards = 0;
    // 0 hides the strip (and its margin).
    double stripHeight = 0;
    // Of the ring block, at most 1.
    double centreScale = 1;
};
RadioBodyLayout radioBodyLayout(std::size_t cardCount, double bodyHeight, double panelHeight);

// The cards as the view model's record and message lists give them (maps
// with "id", "callSign", "ssid", "startTime", "endTime", "isSelf", "codec";
// "sender", "content", "timestamp"): one map per card with "id", "isVoice",
// "name", "durationText", "timeText", "isOpus", "content", "contentCut"
// and "wholeContent". A text card shows one line: the text's line breaks
// become spaces, and no more than this many code units of it (a desktop's
// card shows some 150); the name and the text are shown as texts from
// outside are (stationText, shownRowSingleLine), the text a run of its own
// that starts after the name whatever its direction. "contentCut" tells
// that "content" leaves some out, "wholeContent" is the text as kept, shown
// as the whole-text sheet shows it (shownWholeText).
inline constexpr qsizetype miniHistoryCardTextMaxLength = 200;
QVariantList miniHistoryCards(const QVariantList& calls, const QVariantList& texts);
// A tap on a card shows the whole text when the card leaves some of it out:
// cut by the rule above, or elided by the card's layout (`elided`). Calls
// play from their button only.
bool cardOpensWholeText(const QVariantMap& card, bool elided);

}  // namespace ptt::voice
