#pragma once

// Every decision of the multi-speaker room and its speaker tiles as plain
// functions: the header's values, the grid's columns, a tile's look (state
// colour, level arc, badge, call-sign prefix, mute menu) and the session
// clock. The models and QML only hand these on.

#include <QColor>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

#include "PTTInfra/Services/PttApiGroupModels.h"

namespace ptt::multispeaker {

// The room's palette.
namespace palette {
QColor red();      // muted
QColor green();    // talking
QColor cyan();     // idle, accents
QColor badgeRim(); // the ring around a badge
}  // namespace palette

// ---- the header
struct RoomHeader {
    QString groupName;
    QString channelText;
    int onlineCount = 1;
    std::optional<int64_t> currentGroupId;

    friend bool operator==(const RoomHeader&, const RoomHeader&) = default;
};

// "全双工房间" / "CH-0" without a group; the own station counts as online.
RoomHeader roomHeader(const std::optional<PttGroup>& current, size_t speakerCount);

inline constexpr const char* kModeBadgeTitle = "全双工 SFU";
inline constexpr const char* kModeBadgeCodec = "• OPUS";

// ---- the grid
struct GridMetrics {
    int columns = 1;
    double cellWidth = 0;  // a column's share of the width, without the gap
};

inline constexpr double kTileMinWidth = 96;
inline constexpr double kTileHeight = 124;
inline constexpr double kColumnGap = 16;
inline constexpr double kRowGap = 20;
inline constexpr double kSidePadding = 20;

// As many columns of at least 96 as fit the width inside the side padding,
// with 16 between them; the rest of the width is shared among them. Never
// fewer than one column.
GridMetrics gridMetrics(double width);

// ---- a tile
enum class TileState { idle, talking, muted };

TileState tileState(bool muted, bool talking);
QColor stateColor(TileState state);
// The level arc's end, 0..1: five times the level, full from 0.2; empty
// while muted. A level that is not a number draws nothing.
double arcEnd(float level, bool muted);
// "speaker.slash.fill" when muted, "waveform" while talking, else "".
QString badgeSymbol(TileState state);
double callsignOpacity(bool muted);
// The halo shows only while the speaker talks; red when (also) muted.
QColor haloColor(bool muted);
// The last four characters of the call sign's part before the first "-",
// upper-cased.
QString callsignPrefix(const QString& callsign);

struct MuteMenu {
    QString text;
    QString symbol;
};
MuteMenu muteMenu(bool muted);

// ---- the session clock
// Whole seconds from `joinTime` to `now` (both in seconds), truncated
// toward zero; 0 when the clock was set back.
int sessionSeconds(double joinTime, double now);

// The tiles' effects step on the shared frame grid rather than at the
// display's rate: the level arc at most 30 times a second (each new level,
// which arrive 20 times a second, in the next of these frames), the halo's
// slow breath (a quarter of opacity over 0.85 s) 15 times, in every other
// of the arcs' frames.
inline constexpr std::chrono::milliseconds kArcFrame{33};
inline constexpr std::chrono::milliseconds kHaloFrame{66};

// Whether moving the level arc from `shown` to `next` (0..1) on a ring
// `diameter` across changes what the eye sees: its end moves by half a
// point or more along the ring, or it becomes empty or full.
bool arcStepVisible(double shown, double next, double diameter);

// The halo `seconds` after the speaker began to talk: it breathes between
// 0.3 and 0.55, eased in and out over 0.85 s each way.
double haloBreath(double seconds);

// The halo `elapsedMs` into its 0.25 s ease-out to nothing from `from`.
double haloFade(double from, int elapsedMs);

}  // namespace ptt::multispeaker
