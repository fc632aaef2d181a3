#pragma once

// Every decision of the conference room's kit as plain functions: the level
// ring's segments, the clocks, the latency colour, the audio sliders, the
// background's particles, the speaker panel's content and the room picker's
// rows. The QML and the painted items only draw what these give.

#include <QColor>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Veltrano/Core/PTTViewModelTypes.h"

namespace ptt::conference {

// The room's palette.
inline constexpr const char* kCyan = "#00D4FF";
inline constexpr const char* kRed = "#FF3B30";
inline constexpr const char* kGreen = "#30D158";
inline constexpr const char* kYellow = "#FFCC00";

// ---- level ring

inline constexpr int kRingSegments = 36;

// A segment is lit while its position i/total, divided in single precision,
// is below the level.
bool segmentLit(int index, float level, int total = kRingSegments);
// How many segments a level lights (they light from 0 upwards).
int litSegmentCount(float level, int total = kRingSegments);
// The colour of a lit segment by its position: cyan below 0.5, yellow below
// 0.75, red above.
QString segmentColor(int index, int total = kRingSegments);

// Screen angles in degrees (0 right, -90 up, clockwise growing).
struct SegmentAngles {
    double start = 0;
    double end = 0;
};
SegmentAngles segmentAngles(int index, int total = kRingSegments);

// The level the ring shows after its inputs changed: a new level shows only
// while the ring is active; turning inactive puts it out.
float ringLevelAfterLevelChange(float level, bool active);

// ---- clocks

// The room's session clock: "05:07" below an hour, "1:00:00" and on (hours
// never wrap). Negative values count as 0.
QString sessionClockText(int seconds);
// The talk clock: minutes and seconds, minutes never wrapped ("100:00").
QString talkClockText(int seconds);

// ---- top bar

// Green below 50 ms, yellow below 100, red from 100.
QString latencyColor(int milliseconds);
QString latencyText(int milliseconds);

// ---- audio panel

enum class AudioControl { none, speaker, mic };

// The value a touch at y (0 at the track's top) on a track h high sets:
// 1 - y/h within 0..1. A track without height or a touch that is not a
// number leaves `current`.
float sliderValue(double y, double height, float current);
// The value as a whole percentage, truncated: 0.29 shows "28%".
int volumePercent(float value);
QString volumePercentText(float value);
// The open pop-up after a tap on a volume button.
AudioControl afterVolumeButtonTap(AudioControl open, AudioControl tapped);

// ---- background

struct Particle {
    double x = 0;
    double y = 0;
    double size = 0;
    double speed = 0;
    double opacity = 0;
};

inline constexpr int kParticleCount = 20;

// The 20 dots, their random parts from `uniform(a, b)` (a number from a to
// b, both included), asked x first then y for each dot in order.
std::array<Particle, kParticleCount> makeParticles(const std::function<double(double, double)>& uniform);
// Seconds since 2001-01-01 UTC reduced modulo 20 (sign of the dividend kept).
double particleClock(double secondsSinceReferenceDate);
// The vertical position of a dot as a fraction of the height (0 top), at
// clock t as particleClock gives it.
double particleFraction(const Particle& particle, double t);
// The dot's centre in an area w by h.
struct Point {
    double x = 0;
    double y = 0;
};
Point particleCentre(const Particle& particle, double t, double width, double height);
// The background's gradient stops, top-left to bottom-right.
std::array<QColor, 4> backgroundStops();
// The dots move at most 20 times a second, at the boundaries of the voice
// effects' frame grid (voice::liveFrameIntervalMs on voice::frameGridNowMs's
// clock): the talk button's halo steps on every other of them, so the two
// share frames instead of each asking for its own. A frame of the software
// renderer costs about the same whatever few pixels it changes.
inline constexpr int kBackgroundFrameMs = 50;
// The first of those moments at or after `ms`.
int64_t backgroundFrameAtOrAfter(int64_t ms);

// ---- speaker panel

enum class SpeakerPanelKind { remote, self, idle };

struct SpeakerPanelContent {
    SpeakerPanelKind kind = SpeakerPanelKind::idle;
    QString title;
    QString subtitle;
    bool showsDot = false;
};
// A remote speaker wins (an empty name still counts), then this station.
// Idle, the hint says what the talk button does in `mode`: held while
// talking, or a tap that opens the microphone until the next tap.
SpeakerPanelContent speakerPanelContent(const std::optional<QString>& speaker, bool isTalking,
                                        const QString& myCallsign, PTTMode mode);

// ---- room picker

struct RoomRow {
    QVariantMap group;  // the group as it was given
    qint64 id = 0;
    QString name;         // as shown (shownPeerName)
    QString channelText;  // "CH-" and the id
    bool conference = false;
    QString badgeColor;  // red for a conference group, blue for the rest
    QString badgeIcon;
    QString countText;   // "online/members"
    bool countGreen = false;
    bool current = false;  // marked and not pickable
};
// Sorted by id (stable); the row of `currentGroupId` is the current one.
std::vector<RoomRow> roomRows(const QVariantList& groups, std::optional<qint64> currentGroupId);
QVariantList roomRowValues(const std::vector<RoomRow>& rows);
// A row may be picked unless it is the current room.
bool roomPickable(qint64 rowId, std::optional<qint64> currentGroupId);

// ---- room header texts the hosting screen hands in

// "CH-" and the group's id; "CH-0000" without a group.
QString channelText(std::optional<qint64> groupId);
// The own station: call sign, "-", SSID.
QString stationText(const QString& callSign, int ssid);

// A QML value (int, double, string of digits) read as an optional id.
std::optional<qint64> optionalId(const QVariant& value);

}  // namespace ptt::conference

namespace ptt::conference {

// ---- the talk button's motion, as formulas of the seconds t since it
// started moving (it moves only while this station talks or another is
// heard)

// The halo's turn in degrees: one turn every 8 s.
double haloRotation(double t);
// The breathing of the glow and the inner rim: 0 (bright) to 1 (dim) and
// back, eased in and out, 1.5 s each way.
double glowPhase(double t);
struct NeonPulse {
    double glowOpacity = 0.25;
    double innerRimOpacity = 0.7;
    double innerRimGlow = 10;
};
NeonPulse neonPulse(double phase);

// Wave k (0..2) of the transmit waves: each starts 0.4 s after the one
// before and spreads out, fading, every 1.2 s (eased out).
struct WaveState {
    double scale = 1.0;
    double opacity = 0.8;
};
WaveState waveAt(int k, double t);
// The speaking dot's opacity: 1 down to 0.5 over 0.6 s and back, eased.
double speakingDotOpacity(double t);
// The waves' own line opacities (under the fading above).
double waveLineOpacity(int k);

}  // namespace ptt::conference
