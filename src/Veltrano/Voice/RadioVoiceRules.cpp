/*
 * Turns the voice screen's raw inputs (talking, speaker heard, link up, codecs, volumes, heights,
 * history lists) into the values it displays. Nothing is stored between calls, so a result depends
 * on the arguments, and the caller asks again when an input changes. Radio state comes first:
 * radioStateFor derives it, and the status line, ring effect and disc look are chosen from it. For
 * the history strip, miniHistoryCards reads the maps, has miniHistoryItems rank calls and texts
 * together, then builds a card from each map picked. radioBodyLayout separately decides how many
 * of those cards fit beside the ring.
 */
#include "Veltrano/Voice/RadioVoiceRules.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Voice/VoiceControls.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"

namespace ptt::voice {

// The strip reads the history's newest entries of each kind.
static_assert(HistoryModel::recentEntryCount >= static_cast<int>(kMiniHistoryLimit));

RadioState radioStateFor(bool isTalking, bool hasCurrentSpeaker) {
    if (isTalking) return hasCurrentSpeaker ? RadioState::fullDuplex : RadioState::txOnly;
    return hasCurrentSpeaker ? RadioState::rxOnly : RadioState::idle;
}

QString radioStateName(RadioState state) {
    switch (state) {
        case RadioState::idle: return QStringLiteral("idle");
        case RadioState::rxOnly: return QStringLiteral("rxOnly");
        case RadioState::txOnly: return QStringLiteral("txOnly");
        case RadioState::fullDuplex: return QStringLiteral("fullDuplex");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new state lacks a case.
    return QStringLiteral("idle");
}

bool isTransmitting(RadioState state) { return state == RadioState::txOnly || state == RadioState::fullDuplex; }

bool radioCaptionVisible(bool recognitionEnabled, const QString& transcription, bool hasCurrentSpeaker) {
    return recognitionEnabled && !transcription.isEmpty() && hasCurrentSpeaker;
}

double keyboardLift(double keyboardHeight, double bottomSafeArea) {
    // Leaving early for a hidden keyboard keeps the inset from being subtracted from 0, which
    // would give a negative lift. With the keyboard at 300 and an inset of 34 the lift is 266.
    if (!std::isfinite(keyboardHeight) || keyboardHeight <= 0) return 0;
    const double inset = std::isfinite(bottomSafeArea) ? bottomSafeArea : 0;
    return keyboardHeight - inset;
}

ConnectionChip connectionChip(bool isConnected, bool isTalking) {
    ConnectionChip chip;
    if (!isConnected) {
        chip.dot = Tint::named(ColorName::gray);
    } else {
        chip.dot = Tint::named(isTalking ? ColorName::red : ColorName::green);
    }
    // Text and dot are chosen separately: talking while the link is down gives a gray dot beside
    // "发送中".
    if (isTalking) {
        chip.text = QStringLiteral("发送中");
    } else {
        chip.text = isConnected ? QStringLiteral("已连接") : QStringLiteral("未连接");
    }
    return chip;
}

namespace {
// Shared by codecToggle and toggledTxCodec, so the chip's enabled look and the effect of a tap
// can't disagree. An absent group type does not block.
bool codecToggleBlocked(std::optional<int64_t> groupType, bool isTalking) {
    return isTalking || (groupType && *groupType == kConferenceGroupType);
}
}  // namespace

CodecToggle codecToggle(AudioCodec txCodec, std::optional<int64_t> currentGroupType, bool isTalking) {
    const bool opus = txCodec == AudioCodec::opus;
    return CodecToggle{opus ? QStringLiteral("Opus") : QStringLiteral("G711"),
                       Tint::named(opus ? ColorName::blue : ColorName::teal),
                       !codecToggleBlocked(currentGroupType, isTalking)};
}

std::optional<AudioCodec> toggledTxCodec(AudioCodec txCodec, std::optional<int64_t> currentGroupType,
                                         bool isTalking) {
    if (codecToggleBlocked(currentGroupType, isTalking)) return std::nullopt;
    return txCodec == AudioCodec::g711 ? AudioCodec::opus : AudioCodec::g711;
}

QString onlineChipText(int64_t onlineCount) {
    return QString::number(static_cast<qlonglong>(onlineCount)) + QStringLiteral(" 在线");
}

// The tests run from low to high and the upper bounds are exclusive: 0.33f itself already shows
// two waves, 0.66f three.
std::string_view radioSpeakerIcon(float v) {
    if (v <= 0) return "speaker.slash.fill";
    if (v < 0.33f) return "speaker.wave.1.fill";
    if (v < 0.66f) return "speaker.wave.2.fill";
    return "speaker.wave.3.fill";
}

std::string_view radioMicIcon(float micVolume) { return micVolume <= 0 ? "mic.slash.fill" : "mic.fill"; }

QString radioVolumeNumber(float value) {
    // The product must stay in float: 0.29f times 100 rounds to 29 there, while in double it stays
    // just below 29 and would truncate to 28.
    const float percent = value * 100.0f;
    // Checked before the cast, because converting a float that long long can't hold is undefined
    // behaviour.
    if (!std::isfinite(percent) || std::abs(percent) > 1e15f) return QStringLiteral("0");
    return QString::number(static_cast<long long>(std::trunc(percent)));
}

QString radioStatusLine(RadioState state, bool isConnected) {
    // Transmitting is tested before the link, so the hint for ending the transmission stays up if
    // the link drops meanwhile.
    if (isTransmitting(state)) return QStringLiteral("点击或松开 结束");
    return isConnected ? QStringLiteral("点按或长按 说话") : QStringLiteral("未连接");
}

RingEffect ringEffectFor(RadioState state) {
    switch (state) {
        case RadioState::idle: return RingEffect::idleBreath;
        case RadioState::rxOnly: return RingEffect::rxRipple;
        case RadioState::txOnly: return RingEffect::txPulse;
        case RadioState::fullDuplex: return RingEffect::fullDuplex;
    }
    return RingEffect::idleBreath;
}

Tint radioCodecColor(AudioCodec receiveCodec) {
    return Tint::named(receiveCodec == AudioCodec::opus ? ColorName::purple : ColorName::green);
}

DiscLook innerDiscLook(RadioState state, AudioCodec receiveCodec) {
    switch (state) {
        case RadioState::idle:
            return {Tint::named(ColorName::white), Tint::named(ColorName::white),
                    Tint::named(ColorName::blue, 0.1), 10, 2};
        case RadioState::txOnly:
            return {Tint::srgb(0.99, 0.91, 0.91), Tint::srgb(0.98, 0.83, 0.82), Tint::named(ColorName::red, 0.25), 15,
                    4};
        // Both states have somebody being heard, so they leave the switch and take the receive
        // codec's colours below; idle and txOnly ignore the codec.
        case RadioState::rxOnly:
        case RadioState::fullDuplex: break;
    }
    if (receiveCodec == AudioCodec::opus) {
        return {Tint::srgb(0.94, 0.90, 0.98), Tint::srgb(0.90, 0.85, 0.95), Tint::named(ColorName::purple, 0.25), 15,
                4};
    }
    return {Tint::srgb(0.91, 0.97, 0.93), Tint::srgb(0.83, 0.94, 0.87), Tint::named(ColorName::green, 0.25), 15, 4};
}

bool levelBarLit(float level, int index, int barCount) {
    if (barCount <= 0) return false;
    // The comparison is strict, so level 0 lights nothing. With 5 bars, level 0.4 lights bars 0
    // and 1, but not bar 2, whose threshold is 0.4 itself.
    return level > static_cast<float>(index) / static_cast<float>(barCount);
}

QString codecPillText(AudioCodec codec) {
    return codec == AudioCodec::opus ? QStringLiteral("OPUS") : QStringLiteral("G.711");
}

QString dmrLineText(const std::optional<std::string>& dmrId) {
    if (!dmrId || dmrId->empty()) return {};
    return QStringLiteral("DMR: ") + shownPeerName(peerTextFromUtf8(*dmrId));
}

QString ownStationText(const QString& callSign, int64_t ssid) {
    return stationText(callSign, ssid);
}

// Only the dates are compared; ids are not, so entries sharing an id remain separate items. The
// result holds positions in the two arguments, and is meaningful only with those same lists.
std::vector<MiniHistoryItem> miniHistoryItems(const std::vector<MiniHistorySource>& calls,
                                              const std::vector<MiniHistorySource>& texts) {
    struct Entry {
        MiniHistoryItem item;
        double date;
    };
    std::vector<Entry> all;
    all.reserve(calls.size() + texts.size());
    // Calls go in before texts because the stable sort keeps this order for equal dates. Calls at
    // 100 and 50 with texts at 100 and 70 come out as call 100, text 100, text 70, call 50.
    for (std::size_t i = 0; i < calls.size(); ++i) all.push_back({{true, i}, calls[i].date});
    for (std::size_t i = 0; i < texts.size(); ++i) all.push_back({{false, i}, texts[i].date});
    // A date that is not a number sorts as the oldest, so the order stays
    // strict weak and such an item never pushes a real one out.
    const auto key = [](double d) { return std::isnan(d) ? -INFINITY : d; };
    std::stable_sort(all.begin(), all.end(),
                     [&](const Entry& a, const Entry& b) { return key(a.date) > key(b.date); });
    std::vector<MiniHistoryItem> out;
    // The limit applies after the merge, so one busy kind can take all the places.
    const std::size_t n = std::min(all.size(), kMiniHistoryLimit);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(all[i].item);
    return out;
}

// Example: a body of 700 over a panel of 200 leaves 500. Three cards need 150 plus the margin of
// 8, leaving 342, under the ring's 358. Two need 98 plus 8, leaving 394, so two are shown and the
// ring keeps scale 1.
RadioBodyLayout radioBodyLayout(std::size_t cardCount, double bodyHeight, double panelHeight) {
    const auto stripFor = [cardCount](std::size_t shown) {
        // Must precede the test on shown: without cards shown is 0 as well, yet the empty strip
        // has a height of its own.
        if (cardCount == 0) return kMiniHistoryEmptyHeight;
        if (shown == 0) return 0.0;
        const auto n = static_cast<double>(shown);
        return n * kMiniHistoryCardHeight + (n - 1) * kMiniHistoryCardSpacing;
    };
    // What the ring block keeps beside a strip of that height.
    const double space = std::isfinite(bodyHeight - panelHeight) ? bodyHeight - panelHeight : 0.0;
    const auto centreRoom = [&](double strip) {
        return space - (strip > 0 ? strip + kMiniHistoryBottomMargin : 0.0);
    };
    RadioBodyLayout out;
    std::size_t shown = std::min(cardCount, kMiniHistoryMostShown);
    // Whole cards go first while the ring keeps its height; the last card
    // only when even half a ring would not fit beside it.
    while (shown > 1 && centreRoom(stripFor(shown)) < kRadioCentreHeight) --shown;
    // Half a ring is 179. With 300 to share, one card leaves 246 and stays, the ring scaled to
    // about 0.69; with 220 it would leave 166, so the strip goes and the ring gets all 220.
    if (shown == 1 && centreRoom(stripFor(1)) < kRadioCentreHeight * kRadioCentreSmallestScale) shown = 0;
    out.shownCards = shown;
    out.stripHeight = stripFor(shown);
    // The empty strip takes 44 plus 8, so it is hidden once the space falls below 231.
    if (cardCount == 0 && centreRoom(out.stripHeight) < kRadioCentreHeight * kRadioCentreSmallestScale) {
        out.stripHeight = 0;
    }
    // Room is measured again with the final strip, since dropping it frees height. The clamp gives
    // 0 when the panel is taller than the body.
    out.centreScale = std::clamp(centreRoom(out.stripHeight) / kRadioCentreHeight, 0.0, 1.0);
    return out;
}

namespace {

// A missing or unreadable number becomes NaN rather than 0, so that miniHistoryItems can tell it
// from a real date and sort it last.
double number(const QVariantMap& m, const char* key) {
    bool ok = false;
    const double v = m.value(QLatin1String(key)).toDouble(&ok);
    return ok ? v : std::nan("");
}

// The caller names the key holding the station, as calls and texts use different ones. Own entries
// skip the station text altogether.
QString nameOf(const QVariantMap& m, const char* who) {
    if (m.value(QStringLiteral("isSelf")).toBool()) return QStringLiteral("我");
    return stationText(m.value(QLatin1String(who)).toString(), m.value(QStringLiteral("ssid")).toLongLong());
}

}  // namespace

QVariantList miniHistoryCards(const QVariantList& calls, const QVariantList& texts) {
    std::vector<QVariantMap> callMaps, textMaps;
    std::vector<MiniHistorySource> callSources, textSources;
    for (const QVariant& v : calls) {
        callMaps.push_back(v.toMap());
        // Maps and sources are appended in step, so a sourceIndex from miniHistoryItems also finds
        // the right map.
        callSources.push_back({callMaps.back().value(QStringLiteral("id")).toString(), number(callMaps.back(), "startTime")});
    }
    for (const QVariant& v : texts) {
        textMaps.push_back(v.toMap());
        textSources.push_back({textMaps.back().value(QStringLiteral("id")).toString(), number(textMaps.back(), "timestamp")});
    }
    QVariantList cards;
    for (const MiniHistoryItem& item : miniHistoryItems(callSources, textSources)) {
        QVariantMap card;
        if (item.isVoice) {
            const QVariantMap& r = callMaps[item.sourceIndex];
            const double start = number(r, "startTime");
            // Both branches fill the same set of keys, so the reader of a card finds each key
            // whichever kind it is.
            card = {{QStringLiteral("id"), r.value(QStringLiteral("id")).toString()},
                    {QStringLiteral("isVoice"), true},
                    {QStringLiteral("name"), nameOf(r, "callSign")},
                    {QStringLiteral("durationText"), callDurationText(number(r, "endTime") - start)},
                    {QStringLiteral("timeText"), VoiceHistoryModel::timeText(start)},
                    {QStringLiteral("isOpus"), r.value(QStringLiteral("codec")).toString() == QLatin1String("opus")},
                    {QStringLiteral("content"), QString()},
                    {QStringLiteral("contentCut"), false},
                    {QStringLiteral("wholeContent"), QString()}};
        } else {
            const QVariantMap& t = textMaps[item.sourceIndex];
            // The card's line and the whole text are each made from this string; building the
            // latter from the line would lose what was cut.
            const QString whole = t.value(QStringLiteral("content")).toString();
            const RowText line = shownRowSingleLine(whole, miniHistoryCardTextMaxLength, RowPlace::afterAppWords);
            card = {{QStringLiteral("id"), t.value(QStringLiteral("id")).toString()},
                    {QStringLiteral("isVoice"), false},
                    {QStringLiteral("name"), nameOf(t, "sender")},
                    {QStringLiteral("durationText"), QString()},
                    {QStringLiteral("timeText"), VoiceHistoryModel::timeText(number(t, "timestamp"))},
                    {QStringLiteral("isOpus"), false},
                    {QStringLiteral("content"), line.text},
                    {QStringLiteral("contentCut"), line.cut},
                    {QStringLiteral("wholeContent"), shownWholeText(whole)}};
        }
        cards.push_back(card);
    }
    return cards;
}

bool cardOpensWholeText(const QVariantMap& card, bool elided) {
    // Tested first, so a call whose line was elided still opens nothing.
    if (card.value(QStringLiteral("isVoice")).toBool()) return false;
    // Either cause is enough: a text of 150 code units is within the limit of 200 but may still be
    // elided on a narrow card.
    return elided || card.value(QStringLiteral("contentCut")).toBool();
}

}  // namespace ptt::voice
