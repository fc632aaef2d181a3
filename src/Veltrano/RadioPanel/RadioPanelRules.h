#pragma once

// The radio panel's rules as plain functions: how the LCD formats the
// frequency and the bandwidth, how the bar meter fills, how a drag on a
// digit group turns into a frequency, the keypad's input, the band and mode
// tables, the favourites' stored form and the parameter cycles. Numbers are
// formatted without a locale.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace ptt::radiopanel {

// ---- texts from the radio

// What the remote station sends is laid out in places of fixed size (the
// LCD's mode beside VFO-B, the meter's reading beside its title, an LED, a
// parameter cell, the toast). Each such text is cut to at most `maxChars`
// user-perceived characters, a cut one ending in "…", so no text from a
// peer can push its neighbours out of the panel or grow a layout without
// bound. Fewer than one character allowed gives "". A control, a direction
// character or anything else that draws nothing shows as a mark where it is
// (visiblePeerName, as every name from outside), and the text is a run of
// its own (isolatedPeerText), so it cannot reorder the panel's words beside
// it.
QString fitPeerText(const QString& text, int maxChars);

inline constexpr int modeTextMax = 10;     // a mode: the LCD's, VFO-B's, a favourite's
inline constexpr int readingTextMax = 20;  // the meter's reading ("100W · SWR 1.3")
inline constexpr int infoLineMax = 40;     // the LCD's line right of the mode
inline constexpr int ledTextMax = 10;      // the SWR LED ("SWR 1.3")
inline constexpr int paramTextMax = 10;    // a parameter's value ("ON · 10")
inline constexpr int labelTextMax = 40;    // a favourite's label in the deletion alert
inline constexpr int errorTextMax = 160;   // the toast (two lines at most are shown)

// ---- the LCD

// The three digit groups of the LCD, each a tuning knob.
enum class FreqSegment { mhz, khz, hz };

inline constexpr uint64_t minTuningHz = 30000;
inline constexpr uint64_t maxTuningHz = 56000000;

uint64_t segmentUnitHz(FreqSegment segment);
QString segmentUnitName(FreqSegment segment);  // "MHz", "kHz", "Hz"

// Megahertz "%02d", kilohertz "%03d" and hertz "%03d" of a frequency; the
// widths are minimum widths, so 100 MHz and above shows three digits.
struct FrequencyGroups {
    QString mhz;
    QString khz;
    QString hz;
};
FrequencyGroups frequencyGroups(uint64_t hz);
// "07.080.000": the three groups joined by dots.
QString dottedFrequency(uint64_t hz);

// Below 1000 (negative too) "<n> Hz", otherwise kilohertz with one decimal.
QString formatBW(int64_t hz);
// The line at the right of the mode: power, ALC and compression while
// transmitting, otherwise bandwidth, IF and noise reduction.
QString lcdInfoLine(bool transmitting, int64_t powerWatt, int64_t alcPercent, int64_t compLevel,
                    int64_t bandwidthHz, int64_t dnrLevel);
QString swrText(double swr);  // "SWR 1.3"

// ---- the bar meter

inline constexpr int meterCellCount = 15;
inline constexpr int64_t sMeterPlusDB = 20;

enum class MeterTint { unlit, green, amber, red };

// Transmit: power / 100 * 15, rounded half away from zero. Receive:
// sMeter * 15 / 9 truncated toward zero (none for a reading whose product
// would not fit, and none below zero).
int64_t meterLitCells(bool transmitting, int64_t sMeter, int64_t powerWatt);
MeterTint meterCellTint(bool transmitting, int index, int64_t litCells);
// "S 5", or "S 9 · +20 dB" from 10 on.
QString sMeterText(int64_t sMeter);
// The reading at the top right of the meter: "50W · SWR 1.0" or sMeterText.
QString meterReading(bool transmitting, int64_t sMeter, int64_t powerWatt, double swr);
QStringList meterScale(bool transmitting);

// ---- drag tuning

struct Acceleration {
    int64_t units = 0;
    int multiplier = 1;
};
// Megahertz: 12 points a unit, no acceleration. Kilohertz and hertz: 6 and 3
// points a unit, ten times faster from 60 points and a hundred times from
// 180 points of distance; the scale is continuous at both thresholds.
Acceleration acceleratedUnits(double translation, FreqSegment segment);
// The start plus the units of the segment, as a signed sum, kept within
// minTuningHz..maxTuningHz.
uint64_t tunedFrequency(uint64_t startHz, int64_t units, FreqSegment segment);
// "kHz × 10"
QString tuningBadge(FreqSegment segment, int multiplier);

// ---- the keypad

inline constexpr int keypadMaxDigits = 9;

// The input after a key: a digit is appended while fewer than nine are there.
QString keypadAppend(const QString& input, QChar digit);
QString keypadBack(const QString& input);
// The input as a number (leading zeros count for nothing); none when empty.
std::optional<uint64_t> keypadValue(const QString& input);
// "14.074.000 MHz", or "—" without a number.
QString keypadDisplay(const QString& input);
bool keypadValid(const QString& input, uint64_t minHz, uint64_t maxHz);
// A number that lies outside the range (shown in red).
bool keypadOutOfRange(const QString& input, uint64_t minHz, uint64_t maxHz);
// "原始: 14074000 Hz", or the prompt while empty.
QString keypadRawLine(const QString& input);

// ---- modes and bands

const QStringList& modes();
struct Band {
    QString label;
    uint64_t center;
};
const std::vector<Band>& bands();
// The band whose centre is nearest; on a tie the earlier band of the table.
QString nearestBand(uint64_t hz);

// ---- favourites

struct Favorite {
    QUuid id;
    QString label;
    uint64_t freqHz = 0;
    QString mode;
    bool operator==(const Favorite&) const = default;
};

// Three favourites, each with a fresh id.
std::vector<Favorite> defaultFavorites();
// "7.080 LSB": the hertz are left out of the label, not of the frequency.
QString favoriteLabel(uint64_t hz, const QString& mode);
// "07.080.500 LSB"
QString favoriteChipText(const Favorite& favorite);
// The deletion alert's message: the label, a line break, "7.080 MHz LSB".
QString favoriteDeleteMessage(const Favorite& favorite);
// The stored form: a JSON array of objects "id", "label", "freqHz", "mode".
QByteArray encodeFavorites(const std::vector<Favorite>& favorites);
// Nothing when the data is not such an array (every key required, of its
// type; other keys are ignored).
std::optional<std::vector<Favorite>> decodeFavorites(const QByteArray& data);

// ---- parameters

// The parameter panel's expand and collapse: an ease-in-out of 0.2 s.
inline constexpr int paramsToggleMs = 200;

const QStringList& agcCycle();     // OFF FAST MID SLOW AUTO
const QStringList& preampCycle();  // IPO AMP1 AMP2
// +10 up to 100, then 5.
int64_t nextPower(int64_t watt);
// The entry after `current`; anything outside the cycle gives "OFF".
QString nextAgc(const QString& current);
// IPO → AMP1 → AMP2 → IPO; anything else gives "IPO".
QString nextPreamp(const QString& current);

}  // namespace ptt::radiopanel
