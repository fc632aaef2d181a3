/*
 * Computes what each presentation of the activity shows, as JSON of texts, glyphs, sizes and
 * colours, and converts the activity's content and attributes from and to JSON. describe() calls
 * one builder per region, and the builders share paint() for colours, symbol() for icons and
 * noFigure() for an empty figure. Each builder tests its cases in a fixed order, and the first
 * match wins; that order differs between regions. The fromJson readers throw DecodingError through
 * fail(). No state is kept, so equal arguments give equal results.
 */
#include "Glintcard/GlintcardLiveActivity.h"

#include <QColor>
#include <QJsonValue>
#include <QVariant>

#include <cmath>

#include "PTTInfra/Network/ShownPeerText.h"

namespace glintcard {

namespace {

// Being noreturn, it lets callers use a value straight after the check, as ContentState::fromJson
// does with *status.
[[noreturn]] void fail(const QString& description) {
    throw DecodingError(description.toStdString());
}

// Refuses only an absent key. A null that is present passes here and is caught by the caller's
// type check.
QJsonValue required(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd()) fail(QStringLiteral("missing key \"%1\"").arg(key));
    return it.value();
}

QString requiredText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = required(object, key);
    if (!value.isString()) fail(QStringLiteral("key \"%1\" is not a text").arg(key));
    return value.toString();
}

// Accepts a JSON number only if it is whole and fits 64 bits: 12.5 fails, and so does 1e30.
std::int64_t requiredInteger(const QJsonObject& object, const QString& key) {
    const QJsonValue value = required(object, key);
    if (!value.isDouble()) fail(QStringLiteral("key \"%1\" is not an integer").arg(key));
    const QVariant variant = value.toVariant();
    // A number Qt holds as an integer is taken from there, because a double is exact only up to
    // 2^53: 9007199254740993 would come back as 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double number = value.toDouble();
    // The upper bound is exclusive because the largest 64-bit integer has no exact double, and
    // 2^63 itself is one too many. Casting a value outside this range, or a NaN, would be
    // undefined behaviour.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
        fail(QStringLiteral("key \"%1\" is not a 64-bit integer").arg(key));
    }
    return static_cast<std::int64_t>(number);
}

// Colours of the dark appearance: the island is always dark and the card is
// drawn dark to match.
struct Tint {
    const char* name;
    QColor color;
};

const Tint kCyan{"cyan", QColor(0x64, 0xD2, 0xFF)};
const Tint kOrange{"orange", QColor(0xFF, 0x9F, 0x0A)};
const Tint kRed{"red", QColor(0xFF, 0x45, 0x3A)};
const Tint kWhite{"white", QColor(0xFF, 0xFF, 0xFF)};
const Tint kSecondary{"secondary", QColor(0xEB, 0xEB, 0xF5, 0x99)};
const Tint kClear{"clear", QColor(0, 0, 0, 0)};

// The opacity multiplies the tint's own alpha. kSecondary has alpha 0x99, which is 0.6, so an
// opacity of 0.15 gives about 0.09 in "color", while "opacity" still reports 0.15. The name puts
// alpha first: kRed at 0.4 becomes "#66ff453a".
QJsonObject paint(const Tint& tint, double opacity = 1.0) {
    QColor color = tint.color;
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return QJsonObject{{"tint", tint.name}, {"opacity", opacity}, {"color", color.name(QColor::HexArgb)}};
}

// With no default label, compilers can warn when a new status is not handled here. The return
// after the switch serves a value outside the enum.
const Tint& statusTint(PTTLiveStatus status) {
    switch (status) {
        case PTTLiveStatus::listening:
            return kCyan;
        case PTTLiveStatus::receiving:
            return kOrange;
        case PTTLiveStatus::transmitting:
            return kRed;
    }
    return kCyan;
}

QString statusLabel(PTTLiveStatus status) {
    switch (status) {
        case PTTLiveStatus::listening:
            return QStringLiteral("守听中");
        case PTTLiveStatus::receiving:
            return QStringLiteral("接收中");
        case PTTLiveStatus::transmitting:
            return QStringLiteral("发射中");
    }
    return {};
}

// Each name returned here needs an entry in glyphFor(), or its icon gets an empty glyph.
QString statusSymbol(PTTLiveStatus status) {
    switch (status) {
        case PTTLiveStatus::listening:
            return QStringLiteral("antenna.radiowaves.left.and.right");
        case PTTLiveStatus::receiving:
            return QStringLiteral("speaker.wave.2.fill");
        case PTTLiveStatus::transmitting:
            return QStringLiteral("mic.fill");
    }
    return {};
}

QJsonObject symbol(const QString& name, double size, const QJsonObject& color) {
    return QJsonObject{{"symbol", name}, {"glyph", glyphFor(name)}, {"size", size}, {"color", color}};
}

// The inner disc and the symbol scale with the size: 44 gives an inner diameter of 31.68 and a
// symbol of 14.08. The ring's width stays 2 at any size.
QJsonObject animatedStatusIcon(PTTLiveStatus status, double size) {
    const bool listening = status == PTTLiveStatus::listening;
    // While listening this falls to orange, which only the hidden outer disc then uses: the inner
    // disc and the symbol turn white and the ring takes the status tint.
    const Tint& accent = status == PTTLiveStatus::transmitting ? kRed : kOrange;
    // The outer disc's paints are given while it is hidden too, so that the
    // views always bind to a colour.
    return QJsonObject{
        {"size", size},
        {"outerDisc", !listening},
        {"outerFill", paint(accent, 0.15)},
        {"ring", paint(statusTint(status), 0.4)},
        {"ringWidth", 2},
        {"innerDiameter", 0.72 * size},
        {"innerFill", listening ? paint(kWhite, 0.1) : paint(accent)},
        {"symbol", symbol(statusSymbol(status), 0.32 * size, listening ? paint(kWhite, 0.6) : paint(kWhite))}};
}

// A lost link replaces the status altogether, since the last status received may no longer hold.
QJsonObject statusBadge(PTTLiveStatus status, bool linkLost) {
    if (linkLost) {
        return QJsonObject{{"label", QString::fromUtf16(kLinkLostLabel)},
                           {"color", paint(kSecondary)},
                           {"fill", paint(kSecondary, 0.15)}};
    }
    const Tint& tint = statusTint(status);
    return QJsonObject{{"label", statusLabel(status)}, {"color", paint(tint)}, {"fill", paint(tint, 0.15)}};
}

// Takes no linkLost, so the compact and minimal discs go on showing the last status after the link
// is lost. The fill is given even while "disc" is false, so a binding to it still finds a colour.
QJsonObject statusDisc(PTTLiveStatus status, double symbolSize, double discSize) {
    const Tint& tint = statusTint(status);
    return QJsonObject{{"disc", status != PTTLiveStatus::listening},
                       {"discFill", paint(tint, 0.3)},
                       {"discSize", discSize},
                       {"symbol", symbol(statusSymbol(status), symbolSize, paint(tint))}};
}

// The count with "%lld".
QString countText(std::int64_t count) {
    return QString::number(static_cast<qlonglong>(count));
}

// Has the same keys as a real figure, so views can bind to them without first asking for the kind.
// The caller's size is kept although the text is empty.
QJsonObject noFigure(double valueSize) {
    return {{"kind", "none"},      {"value", ""},   {"valueColor", paint(kClear)},  {"valueSize", valueSize},
            {"monospaced", false}, {"caption", ""}, {"captionColor", paint(kClear)}, {"transition", "none"}};
}

// A lost link takes over the status line and empties the figure, but the icon and the background
// still follow state.status.
QJsonObject lockScreen(const PTTActivityAttributes& attributes, const ContentState& state, bool linkLost) {
    const Tint& tint = statusTint(state.status);
    QJsonObject statusLine;
    if (linkLost) {
        statusLine = {{"kind", "linkLost"},
                      {"text", QString::fromUtf16(kLinkLostLabel)},
                      {"bars", false},
                      {"color", paint(kSecondary)},
                      {"weight", "regular"}};
    } else if (state.speaker) {
        // Tested before transmitting, so a state with both shows the speaker's name, in red
        // because the tint follows the status. The name is not shortened here, unlike in the
        // compact and expanded regions.
        statusLine = {{"kind", "speaker"},
                      {"text", ptt::shownPeerName(*state.speaker)},
                      {"bars", true},
                      {"color", paint(tint)},
                      {"weight", "medium"}};
    } else if (state.status == PTTLiveStatus::transmitting) {
        statusLine = {{"kind", "transmitting"},
                      {"text", statusLabel(state.status)},
                      {"bars", true},
                      {"color", paint(kRed)},
                      {"weight", "medium"}};
    } else {
        statusLine = {{"kind", "label"},
                      {"text", statusLabel(state.status)},
                      {"bars", false},
                      {"color", paint(kSecondary)},
                      {"weight", "regular"}};
    }

    QJsonObject trailing;
    // The duration appears from the first full second. Transmitting at 0 seconds with 5 online
    // still shows the count 5; at 1 second it changes to "0:01". Without a count of at least 1 the
    // figure stays empty.
    if (linkLost) {
        trailing = noFigure(20);
    } else if (state.status == PTTLiveStatus::transmitting && state.speakingDuration >= 1) {
        trailing = {{"kind", "duration"},
                    {"value", talkTime(state.speakingDuration)},
                    {"valueColor", paint(kRed)},
                    {"valueSize", 20},
                    {"monospaced", true},
                    {"caption", "发射"},
                    {"captionColor", paint(kRed, 0.7)},
                    {"transition", "numeric"}};
    } else if (state.onlineCount >= 1) {
        // The title-2 text style.
        trailing = {{"kind", "count"},
                    {"value", countText(state.onlineCount)},
                    {"valueColor", paint(kWhite)},
                    {"valueSize", 22},
                    {"monospaced", false},
                    {"caption", "在线"},
                    {"captionColor", paint(kSecondary)},
                    {"transition", "numeric"}};
    } else {
        trailing = noFigure(20);
    }

    QJsonObject background;
    switch (state.status) {
        case PTTLiveStatus::listening:
            background = {{"kind", "clear"}, {"from", paint(kClear)}};
            break;
        case PTTLiveStatus::receiving:
            background = {{"kind", "gradient"}, {"from", paint(kOrange, 0.1)}};
            break;
        case PTTLiveStatus::transmitting:
            background = {{"kind", "gradient"}, {"from", paint(kRed, 0.15)}};
            break;
    }
    // Added for every status, so the gradients fade to transparent and the clear kind has both
    // ends as well.
    background.insert("to", paint(kClear));

    return QJsonObject{{"title", ptt::shownPeerName(attributes.channelName)},
                       {"icon", animatedStatusIcon(state.status, 44)},
                       {"statusLine", statusLine},
                       {"trailing", trailing},
                       {"background", background}};
}

// Here transmitting comes before the speaker, the reverse of the lock screen, so one's own
// transmission hides another's name. A lost link is not considered. Only the two names, which can
// be of any length, get a minimumScale below 1.
QJsonObject compactTrailing(const PTTActivityAttributes& attributes, const ContentState& state) {
    if (state.status == PTTLiveStatus::transmitting && state.speakingDuration >= 1) {
        return {{"kind", "duration"},   {"text", compactDuration(state.speakingDuration)},
                {"color", paint(kRed)}, {"weight", "bold"},
                {"monospaced", true},   {"minimumScale", 1.0},
                {"transition", "numeric"}};
    }
    // Reached only while the duration is still below 1, so "TX" stands in until there is a second
    // to show.
    if (state.status == PTTLiveStatus::transmitting) {
        return {{"kind", "tx"},     {"text", "TX"},        {"color", paint(kRed)},
                {"weight", "bold"}, {"monospaced", false}, {"minimumScale", 1.0},
                {"transition", "none"}};
    }
    if (state.speaker) {
        // Shortened before shownPeerName sees it: "N0CALL-9" is passed on as "N0CALL".
        return {{"kind", "speaker"},       {"text", ptt::shownPeerName(shortCallSign(*state.speaker))},
                {"color", paint(kOrange)}, {"weight", "semibold"},
                {"monospaced", false},     {"minimumScale", 0.7},
                {"transition", "none"}};
    }
    return {{"kind", "channel"},           {"text", ptt::shownPeerName(attributes.channelName)},
            {"color", paint(kWhite, 0.7)}, {"weight", "medium"},
            {"monospaced", false},         {"minimumScale", 0.7},
            {"transition", "none"}};
}

// Chooses as the lock screen's figure does, in the same order, but with smaller sizes. A change to
// one choice usually belongs in the other too.
QJsonObject expandedTrailing(const ContentState& state, bool linkLost) {
    if (linkLost) return noFigure(18);
    if (state.status == PTTLiveStatus::transmitting && state.speakingDuration >= 1) {
        return {{"kind", "duration"},
                {"value", talkTime(state.speakingDuration)},
                {"valueColor", paint(kRed)},
                {"valueSize", 16},
                {"monospaced", true},
                {"caption", "发射"},
                {"captionColor", paint(kRed, 0.7)},
                {"transition", "numeric"}};
    }
    if (state.onlineCount >= 1) {
        return {{"kind", "count"},
                {"value", countText(state.onlineCount)},
                {"valueColor", paint(kWhite)},
                {"valueSize", 18},
                {"monospaced", false},
                {"caption", "在线"},
                {"captionColor", paint(kSecondary)},
                {"transition", "numeric"}};
    }
    return noFigure(18);
}

// Follows the lock screen's order of lost link, speaker, transmitting and label. The speaker is
// shortened and stays orange even while the status is transmitting.
QJsonObject expandedCenter(const PTTActivityAttributes& attributes, const ContentState& state, bool linkLost) {
    QJsonObject line;
    if (linkLost) {
        line = {{"kind", "linkLost"},
                {"text", QString::fromUtf16(kLinkLostLabel)},
                {"color", paint(kWhite, 0.5)},
                {"size", 12},
                {"weight", "regular"},
                {"transition", "none"}};
    } else if (state.speaker) {
        line = {{"kind", "speaker"},
                {"text", ptt::shownPeerName(shortCallSign(*state.speaker))},
                {"color", paint(kOrange)},
                {"size", 15},
                {"weight", "bold"},
                {"transition", "push"}};
    } else if (state.status == PTTLiveStatus::transmitting) {
        line = {{"kind", "transmitting"},
                {"text", statusLabel(state.status)},
                {"color", paint(kRed)},
                {"size", 14},
                {"weight", "bold"},
                {"transition", "push"}};
    } else {
        line = {{"kind", "label"},
                {"text", statusLabel(state.status)},
                {"color", paint(kWhite, 0.5)},
                {"size", 12},
                {"weight", "regular"},
                {"transition", "none"}};
    }
    return {{"title", ptt::shownPeerName(attributes.channelName)}, {"titleColor", paint(kWhite)}, {"line", line}};
}

// Shows the user's own call sign, not the speaker's; of these parts only the badge depends on the
// status or the link.
QJsonObject expandedBottom(const PTTActivityAttributes& attributes, const ContentState& state, bool linkLost) {
    return {{"person", symbol(QStringLiteral("person.fill"), 9, paint(kWhite, 0.4))},
            {"callSign", ptt::shownPeerName(shortCallSign(attributes.myCallSign))},
            {"callSignColor", paint(kWhite, 0.4)},
            {"badge", statusBadge(state.status, linkLost)}};
}

}  // namespace

// These texts are the JSON spelling of a status. toJson() writes them and liveStatusFromRawValue()
// compares against them, so changing one also changes which input is accepted.
QString rawValue(PTTLiveStatus status) {
    switch (status) {
        case PTTLiveStatus::listening:
            return QStringLiteral("listening");
        case PTTLiveStatus::receiving:
            return QStringLiteral("receiving");
        case PTTLiveStatus::transmitting:
            return QStringLiteral("transmitting");
    }
    return QStringLiteral("listening");
}

// Searches through rawValue(), so both directions share one spelling. The match is exact:
// "Listening" gives nullopt. A new status must be added to this list, or it could be written but
// not read back.
std::optional<PTTLiveStatus> liveStatusFromRawValue(const QString& raw) {
    for (PTTLiveStatus status : {PTTLiveStatus::listening, PTTLiveStatus::receiving, PTTLiveStatus::transmitting}) {
        if (raw == rawValue(status)) return status;
    }
    return std::nullopt;
}

QJsonObject ContentState::toJson() const {
    // The casts pick QJsonValue's 64-bit integer constructor. Where std::int64_t is a plain long,
    // the call would otherwise be ambiguous.
    QJsonObject object{{"status", rawValue(status)},
                       {"speakingDuration", static_cast<qint64>(speakingDuration)},
                       {"onlineCount", static_cast<qint64>(onlineCount)}};
    // The key is left out when nobody speaks; fromJson() reads a missing key and null alike as no
    // speaker.
    if (speaker) object.insert("speaker", *speaker);
    return object;
}

// Fills a local object, so a throw half way leaves nothing behind with the caller. Negative
// numbers are accepted; the builders' tests for at least 1 treat them like zero.
ContentState ContentState::fromJson(const QJsonObject& object) {
    ContentState state;
    const QString statusText = requiredText(object, QStringLiteral("status"));
    const auto status = liveStatusFromRawValue(statusText);
    if (!status) fail(QStringLiteral("\"%1\" is not a status").arg(statusText));
    state.status = *status;
    const QJsonValue speaker = object.value(QStringLiteral("speaker"));
    // An empty text still counts as a speaker and selects the speaker branches with an empty name.
    // Only a missing key or null means none.
    if (speaker.isString()) {
        state.speaker = speaker.toString();
    } else if (!speaker.isUndefined() && !speaker.isNull()) {
        fail(QStringLiteral("key \"speaker\" is not a text"));
    }
    state.speakingDuration = requiredInteger(object, QStringLiteral("speakingDuration"));
    state.onlineCount = requiredInteger(object, QStringLiteral("onlineCount"));
    return state;
}

QJsonObject PTTActivityAttributes::toJson() const {
    return QJsonObject{
        {"channelName", channelName}, {"channelId", static_cast<qint64>(channelId)}, {"myCallSign", myCallSign}};
}

// All three keys are required, even channelId, which no builder here reads.
PTTActivityAttributes PTTActivityAttributes::fromJson(const QJsonObject& object) {
    PTTActivityAttributes attributes;
    attributes.channelName = requiredText(object, QStringLiteral("channelName"));
    attributes.channelId = requiredInteger(object, QStringLiteral("channelId"));
    attributes.myCallSign = requiredText(object, QStringLiteral("myCallSign"));
    return attributes;
}

QString shortCallSign(const QString& text) {
    // Cuts at the first hyphen: "N0CALL-9-2" gives "N0CALL". A text without one is returned whole,
    // and one that starts with a hyphen becomes empty.
    const qsizetype hyphen = text.indexOf(u'-');
    return hyphen < 0 ? text : text.left(hyphen);
}

// 59 gives "59s" and 60 gives "1:00", which keeps the first minute short in the compact region.
QString compactDuration(std::int64_t seconds) {
    if (seconds < 60) return QString::number(static_cast<qlonglong>(seconds)) + u's';
    return talkTime(seconds);
}

QString talkTime(std::int64_t seconds) {
    // "%d:%02d" of whole minutes and the rest, as C's division gives them.
    const std::int64_t minutes = seconds / 60;
    // The rest is padded to two digits and there is no hours part: 65 gives "1:05" and 3725 gives
    // "62:05". The builders call this only with 1 second or more.
    const std::int64_t rest = seconds % 60;
    return QString::asprintf("%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
}

// Compares exactly, including case. ActivityViewModel::setPresentation() relies on this to refuse
// unknown names.
bool isPresentation(const QString& name) {
    for (const char* presentation : kPresentations) {
        if (name == QLatin1String(presentation)) return true;
    }
    return false;
}

// Builds every region on each call, whichever presentation is shown, so switching presentation
// needs no new content. The compact and minimal parts are not given linkLost, so only the lock
// screen and the expanded parts can show a lost link.
QJsonObject describe(const PTTActivityAttributes& attributes, const ContentState& state, bool linkLost) {
    return QJsonObject{{"lockScreen", lockScreen(attributes, state, linkLost)},
                       {"compactLeading", statusDisc(state.status, 12, 20)},
                       {"compactTrailing", compactTrailing(attributes, state)},
                       {"minimal", statusDisc(state.status, 11, kMinimalSize)},
                       {"expandedLeading", QJsonObject{{"icon", animatedStatusIcon(state.status, 40)}}},
                       {"expandedTrailing", expandedTrailing(state, linkLost)},
                       {"expandedCenter", expandedCenter(attributes, state, linkLost)},
                       {"expandedBottom", expandedBottom(attributes, state, linkLost)}};
}

QString glyphFor(const QString& symbolName) {
    // Nearest icons of the Material Icons font (codepoints of its release).
    static const std::pair<const char*, char16_t> kGlyphs[] = {
        {"antenna.radiowaves.left.and.right", 0xEBBA},  // cell_tower
        {"speaker.wave.2.fill", 0xE050},                // volume_up
        {"mic.fill", 0xE029},                           // mic
        {"person.fill", 0xE7FD},                        // person
    };
    // A name not in the table gives an empty string, not an error. Each codepoint must fit one
    // UTF-16 unit, because a single QChar holds it.
    for (const auto& [name, codepoint] : kGlyphs) {
        if (symbolName == QLatin1String(name)) return QString(QChar(codepoint));
    }
    return {};
}

}  // namespace glintcard
