/*
 * Turns radio readings, drags, key presses and stored favourites into the texts, numbers and tints
 * the panel shows. The functions take what they need as arguments and keep no state but constant
 * tables, so a caller feeds one result into the next. A drag goes through acceleratedUnits to
 * tunedFrequency, a meter reading through meterLitCells to meterCellTint, and the keypad's checks
 * and display rest on keypadValue. Frequencies are whole hertz throughout and are split into MHz,
 * kHz and Hz only for display.
 */
#include "Veltrano/RadioPanel/RadioPanelRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/History/TextBounds.h"

namespace ptt::radiopanel {

namespace {

// The width is a minimum: 7 at width 2 gives "07", while 144 keeps its three digits.
QString padded(uint64_t value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// "%.1f" without the locale.
QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

// Huge values are clamped before the cast, because converting a double outside the int64_t range
// is undefined. The bound 9.2e18 lies just inside that range.
int64_t roundHalfAway(double value) {
    const double r = std::round(value);  // halves away from zero
    if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

}  // namespace

// ---- texts from the radio

QString fitPeerText(const QString& received, int maxChars) {
    // The limit counts the ellipsis: "ABCDEF" with maxChars 4 becomes "ABC…". A limit of 1 leaves
    // room for the ellipsis alone.
    if (maxChars < 1) return {};
    // The radio's JSON may carry controls and direction overrides as
    // escapes; the panel sets its own words beside each text. Its words are
    // shown as every name from outside is: what draws nothing or moves
    // others as a mark where it is (visiblePeerName).
    const QString text = visiblePeerName(received);
    // A character is at least one code unit: a short text is kept whole
    // without a walk over its characters.
    if (text.size() <= maxChars) return isolatedPeerText(text);
    // Only the start is looked at, however long the text: no character of
    // a sane text is anywhere near 16 code units.
    const qsizetype window = std::min<qsizetype>(text.size(), qsizetype(maxChars) * 16 + 16);
    const QString head = text.left(window);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, head);
    qsizetype cut = 0;  // the end of the last character kept before the ellipsis
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        // The cut is remembered one character short of the limit, and the walk goes on until it is
        // known whether the text exceeds the limit.
        if (++count == maxChars - 1) cut = graphemes.position();
        if (count > maxChars) break;
    }
    // A low count proves a fit only when the window held the whole text; otherwise unseen
    // characters follow and the text is cut.
    if (count <= maxChars && window == text.size()) return isolatedPeerText(text);
    // Never half a character's mark.
    QString kept = text.left(cut);
    // An opening U+2770 with no U+2771 after it means the cut fell inside a mark, so the mark is
    // dropped from its opening on.
    const qsizetype open = kept.lastIndexOf(QChar(0x2770));
    if (open >= 0 && kept.indexOf(QChar(0x2771), open) < 0) kept.truncate(open);
    return isolatedPeerText(kept) + QChar(0x2026);
}

// ---- the LCD

uint64_t segmentUnitHz(FreqSegment segment) {
    switch (segment) {
        case FreqSegment::mhz: return 1000000;
        case FreqSegment::khz: return 1000;
        case FreqSegment::hz: return 1;
    }
    // Reached only for a value that is none of the enumerators.
    return 1;
}

QString segmentUnitName(FreqSegment segment) {
    switch (segment) {
        case FreqSegment::mhz: return QStringLiteral("MHz");
        case FreqSegment::khz: return QStringLiteral("kHz");
        case FreqSegment::hz: return QStringLiteral("Hz");
    }
    return {};
}

// For 7080000 this gives "07", "080" and "000". The kHz and Hz groups are always three digits
// wide; the MHz group grows from 100 MHz up.
FrequencyGroups frequencyGroups(uint64_t hz) {
    return {padded(hz / 1000000, 2), padded((hz % 1000000) / 1000, 3), padded(hz % 1000, 3)};
}

QString dottedFrequency(uint64_t hz) {
    const FrequencyGroups g = frequencyGroups(hz);
    return g.mhz + QLatin1Char('.') + g.khz + QLatin1Char('.') + g.hz;
}

// 500 gives "500 Hz" and 2400 gives "2.4 kHz".
QString formatBW(int64_t hz) {
    if (hz < 1000) return QString::number(hz) + QStringLiteral(" Hz");
    return oneDecimal(static_cast<double>(hz) / 1000.0) + QStringLiteral(" kHz");
}

QString lcdInfoLine(bool transmitting, int64_t powerWatt, int64_t alcPercent, int64_t compLevel,
                    int64_t bandwidthHz, int64_t dnrLevel) {
    if (transmitting) {
        return QStringLiteral("PWR %1W · ALC %2% · COMP %3").arg(powerWatt).arg(alcPercent).arg(compLevel);
    }
    return QStringLiteral("SH ") + formatBW(bandwidthHz) + QStringLiteral(" · IF 0Hz · DNR ") +
           QString::number(dnrLevel);
}

QString swrText(double swr) { return QStringLiteral("SWR ") + oneDecimal(swr); }

// ---- the bar meter

int64_t meterLitCells(bool transmitting, int64_t sMeter, int64_t powerWatt) {
    // Power is scaled so that 100 W fills the bar: with fifteen cells, 50 W gives 7.5, rounded to
    // 8. The result is not clamped to the cell count; meterCellTint only compares against it, so a
    // larger or negative count does no harm there.
    if (transmitting) return roundHalfAway(static_cast<double>(powerWatt) / 100.0 * meterCellCount);
    // A reading too large to scale fills the bar, one too small leaves it dark.
    constexpr int64_t limit = std::numeric_limits<int64_t>::max() / meterCellCount;
    // The limit is tested first because the multiplication below would overflow past it.
    if (sMeter > limit) return meterCellCount;
    if (sMeter < -limit) return 0;
    // Nine fills the bar, and the division drops the fraction: a reading of 5 gives 75 / 9, so 8
    // cells.
    return sMeter * meterCellCount / 9;
}

// Indexes start at 0. With 8 cells lit while transmitting, 0 to 6 are amber and 7 is red; a full
// receive bar is green to 8, amber to 11 and red beyond.
MeterTint meterCellTint(bool transmitting, int index, int64_t litCells) {
    if (index >= litCells) return MeterTint::unlit;
    if (transmitting) return index <= 6 ? MeterTint::amber : MeterTint::red;
    if (index <= 8) return MeterTint::green;
    return index <= 11 ? MeterTint::amber : MeterTint::red;
}

// From 10 up the text no longer follows the reading: it shows the fixed sMeterPlusDB.
QString sMeterText(int64_t sMeter) {
    if (sMeter < 10) return QStringLiteral("S ") + QString::number(sMeter);
    return QStringLiteral("S 9 · +%1 dB").arg(sMeterPlusDB);
}

QString meterReading(bool transmitting, int64_t sMeter, int64_t powerWatt, double swr) {
    if (transmitting) return QString::number(powerWatt) + QStringLiteral("W · ") + swrText(swr);
    return sMeterText(sMeter);
}

QStringList meterScale(bool transmitting) {
    // The empty last label keeps both scales at seven entries.
    if (transmitting) return {"0", "10", "25", "50", "75", "100W", ""};
    return {"S0", "S3", "S5", "S7", "S9", "+20", "+40"};
}

// ---- drag tuning

Acceleration acceleratedUnits(double x, FreqSegment segment) {
    // MHz tuning has no acceleration: every 12 points of drag make one unit.
    if (segment == FreqSegment::mhz) return {roundHalfAway(x / 12.0), 1};
    // Points per unit in the slowest zone.
    const double b = segment == FreqSegment::khz ? 6.0 : 3.0;
    const double d = std::fabs(x);
    int multiplier = 1;
    double scaled = d / b;
    if (d >= 180) {
        multiplier = 100;
        // Each zone adds to what the earlier ones earned, so the value does not jump at 60 or 180
        // points. A kHz drag of 90 points gives 60 / 6 + 30 / 6 * 10 = 60 units; both formulas
        // give 210 at 180 points.
        scaled = 60 / b + 120 / b * 10 + (d - 180) / b * 100;
    } else if (d >= 60) {
        multiplier = 10;
        scaled = 60 / b + (d - 60) / b * 10;
    }
    // The distance was scaled without its sign, so it is restored here and left and right drags
    // mirror each other.
    return {roundHalfAway(x < 0 ? -scaled : scaled), multiplier};
}

uint64_t tunedFrequency(uint64_t startHz, int64_t units, FreqSegment segment) {
    // Wide enough for any start and any drag: a long double keeps 64 bits.
    const long double f = static_cast<long double>(startHz) +
                          static_cast<long double>(units) * static_cast<long double>(segmentUnitHz(segment));
    // Clamping comes before the cast, since a long drag to the left can make the sum negative,
    // which uint64_t cannot hold. From 7080000, -60 kHz units give 7020000.
    if (f <= minTuningHz) return minTuningHz;
    if (f >= maxTuningHz) return maxTuningHz;
    return static_cast<uint64_t>(f);
}

QString tuningBadge(FreqSegment segment, int multiplier) {
    return segmentUnitName(segment) + QStringLiteral(" × ") + QString::number(multiplier);
}

// ---- the keypad

QString keypadAppend(const QString& input, QChar digit) {
    // isDigit also accepts digits of other scripts; the comparison with '9' leaves only ASCII
    // ones, which keypadValue can read. A refused key returns the input unchanged.
    if (!digit.isDigit() || digit.unicode() > '9' || input.size() >= keypadMaxDigits) return input;
    return input + digit;
}

QString keypadBack(const QString& input) { return input.isEmpty() ? input : input.chopped(1); }

// Empty, overlong or non-digit input has no value, which differs from a typed 0. The length check
// also guards the sum below: uint64_t holds any number of up to 19 digits, so keypadMaxDigits must
// not exceed that.
std::optional<uint64_t> keypadValue(const QString& input) {
    if (input.isEmpty() || input.size() > keypadMaxDigits) return std::nullopt;
    uint64_t value = 0;
    for (QChar c : input) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c.unicode() - '0');
    }
    return value;
}

QString keypadDisplay(const QString& input) {
    const std::optional<uint64_t> hz = keypadValue(input);
    if (!hz) return QStringLiteral("—");
    // Unlike on the LCD the MHz part is not padded: "7080000" shows as "7.080.000 MHz".
    return QString::number(*hz / 1000000) + QLatin1Char('.') + padded((*hz % 1000000) / 1000, 3) +
           QLatin1Char('.') + padded(*hz % 1000, 3) + QStringLiteral(" MHz");
}

bool keypadValid(const QString& input, uint64_t minHz, uint64_t maxHz) {
    const std::optional<uint64_t> hz = keypadValue(input);
    return hz && *hz >= minHz && *hz <= maxHz;
}

// Empty input is neither valid nor out of range, so a sheet just opened shows no range error.
bool keypadOutOfRange(const QString& input, uint64_t minHz, uint64_t maxHz) {
    return keypadValue(input) && !keypadValid(input, minHz, maxHz);
}

QString keypadRawLine(const QString& input) {
    if (input.isEmpty()) return QStringLiteral("在键盘上输入 Hz 值");
    return QStringLiteral("原始: ") + input + QStringLiteral(" Hz");
}

// ---- modes and bands

const QStringList& modes() {
    static const QStringList table{"LSB", "USB", "CW", "AM", "FM", "DATA"};
    return table;
}

const std::vector<Band>& bands() {
    static const std::vector<Band> table{{"160", 1840000},  {"80", 3700000},  {"40", 7080000},
                                         {"20", 14270000}, {"15", 21300000}, {"10", 28500000}};
    return table;
}

QString nearestBand(uint64_t hz) {
    const Band* best = nullptr;
    uint64_t bestDistance = 0;
    for (const Band& band : bands()) {
        // The smaller value is taken from the larger because an unsigned difference would wrap
        // below zero.
        const uint64_t distance = band.center > hz ? band.center - hz : hz - band.center;
        // The strict comparison gives a tie to the earlier table entry: 5390000 is 1690000 away
        // from both "80" and "40" and yields "80".
        if (!best || distance < bestDistance) {
            best = &band;
            bestDistance = distance;
        }
    }
    // Relies on bands() never being empty; otherwise best would still be null.
    return best->label;
}

// ---- favourites

std::vector<Favorite> defaultFavorites() {
    // The ids are new at each call, so they identify a favourite across runs only once the list
    // has been stored.
    return {{QUuid::createUuid(), QStringLiteral("中文 SSB"), 7080000, QStringLiteral("LSB")},
            {QUuid::createUuid(), QStringLiteral("20m DX"), 14270000, QStringLiteral("USB")},
            {QUuid::createUuid(), QStringLiteral("FT8"), 14074000, QStringLiteral("USB")}};
}

// The last three digits are dropped, not rounded: 14074999 with "USB" gives "14.074 USB".
QString favoriteLabel(uint64_t hz, const QString& mode) {
    return QString::number(hz / 1000000) + QLatin1Char('.') + padded((hz % 1000000) / 1000, 3) +
           QLatin1Char(' ') + mode;
}

QString favoriteChipText(const Favorite& favorite) {
    return dottedFrequency(favorite.freqHz) + QLatin1Char(' ') + fitPeerText(favorite.mode, modeTextMax);
}

QString favoriteDeleteMessage(const Favorite& favorite) {
    return fitPeerText(favorite.label, labelTextMax) + QLatin1Char('\n') + QString::number(favorite.freqHz / 1000000) +
           QLatin1Char('.') + padded((favorite.freqHz % 1000000) / 1000, 3) + QStringLiteral(" MHz ") +
           fitPeerText(favorite.mode, modeTextMax);
}

// The key names and value types must stay in step with decodeFavorites, which rejects a list that
// lacks one of them.
QByteArray encodeFavorites(const std::vector<Favorite>& favorites) {
    QJsonArray array;
    for (const Favorite& f : favorites) {
        array.append(QJsonObject{{"id", f.id.toString(QUuid::WithoutBraces).toUpper()},
                                 {"label", f.label},
                                 {"freqHz", static_cast<qint64>(f.freqHz)},
                                 {"mode", f.mode}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Decoding is all or nothing: one bad entry rejects the whole list. An empty array is a valid,
// empty list and not a failure.
std::optional<std::vector<Favorite>> decodeFavorites(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    std::vector<Favorite> out;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject()) return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value("id"), label = o.value("label"), freq = o.value("freqHz"),
                         mode = o.value("mode");
        // A missing key yields an undefined value, which fails these type tests too.
        if (!id.isString() || !label.isString() || !freq.isDouble() || !mode.isString()) return std::nullopt;
        const QUuid uuid = QUuid::fromString(id.toString());
        const double hz = freq.toDouble();
        // A whole, non-negative number that a double still holds exactly.
        if (uuid.isNull() || hz < 0 || hz > 9007199254740992.0 || std::floor(hz) != hz) return std::nullopt;
        out.push_back({uuid, label.toString(), static_cast<uint64_t>(hz), mode.toString()});
    }
    return out;
}

// ---- parameters

const QStringList& agcCycle() {
    static const QStringList cycle{"OFF", "FAST", "MID", "SLOW", "AUTO"};
    return cycle;
}

const QStringList& preampCycle() {
    static const QStringList cycle{"IPO", "AMP1", "AMP2"};
    return cycle;
}

int64_t nextPower(int64_t watt) {
    // Near the top of the range watt + 10 would overflow, so such a value wraps to 5 at once.
    if (watt > std::numeric_limits<int64_t>::max() - 10) return 5;
    // 85 steps to 95, then 105 exceeds 100 and the cycle restarts at 5; from 90 it passes through
    // 100 first.
    return watt + 10 <= 100 ? watt + 10 : 5;
}

QString nextAgc(const QString& current) {
    const qsizetype i = agcCycle().indexOf(current);
    // A text not in the cycle starts it at "OFF"; the modulo below leads from "AUTO" back there.
    if (i < 0) return agcCycle().front();
    return agcCycle()[(i + 1) % agcCycle().size()];
}

// The order is spelled out here and not read from preampCycle, so a change to one needs the other.
// "AMP2" and unknown texts both lead to "IPO".
QString nextPreamp(const QString& current) {
    if (current == QLatin1String("IPO")) return QStringLiteral("AMP1");
    if (current == QLatin1String("AMP1")) return QStringLiteral("AMP2");
    return QStringLiteral("IPO");
}

}  // namespace ptt::radiopanel
