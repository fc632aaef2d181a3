/*
 * Turns view model values, server maps and typed text into the answers the screens show: which
 * mode fills the talk tab, what the header names, which rows are marked. A group value passes
 * through groupRefFrom first, and its result feeds both fullScreenMode and talkTabShowsVoiceTab.
 * Typed ports go through trimSpacesAndTabs and then parseStrictUnsigned. Servers stay maps, read
 * by keys such as "host", "port" and "online". The functions keep nothing between calls, so they
 * need no order.
 */
#include "Veltrano/Screens/ScreenRules.h"

#include <QObject>

#include <algorithm>
#include <limits>

#include "Veltrano/Screens/Palette.h"

namespace ptt::screens {

namespace {

std::optional<int64_t> integerOf(const QVariant& value) {
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

// An empty map falls through to the object branch. A property the object lacks reads as an invalid
// variant, which integerOf then turns into nothing.
QVariantMap mapOf(const QVariant& value) {
    if (value.canConvert<QVariantMap>()) {
        QVariantMap map = value.toMap();
        if (!map.isEmpty()) return map;
    }
    if (auto* object = value.value<QObject*>()) {
        return {{QStringLiteral("id"), object->property("id")}, {QStringLiteral("type"), object->property("type")}};
    }
    return {};
}

}  // namespace

std::optional<uint64_t> parseStrictUnsigned(const QString& text, uint64_t max) {
    qsizetype i = 0;
    if (i < text.size() && text[i] == QLatin1Char('+')) ++i;
    // Catches both an empty text and a lone "+".
    if (i == text.size()) return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const auto digit = static_cast<uint64_t>(c.unicode() - u'0');
        // Tests before multiplying, so value never passes max or wraps. With max 65535, "65536"
        // reaches value 6553 and digit 6: (65535 - 6) / 10 is 6552, so it is refused; with digit 5
        // the limit is 6553 and it passes. The subtraction is unsigned; both callers here pass a
        // max far above 9.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

int64_t strictIntOrZero(const QString& text) {
    // The int64_t maximum as the limit makes the cast below lossless.
    const auto value = parseStrictUnsigned(text, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    return value ? static_cast<int64_t>(*value) : 0;
}

HeaderServer headerServer(const QVariantMap& selected, bool isConnected, const QString& host, int port,
                          const QVariantList& publicServers, const QVariantList& customServers) {
    // The presence of the key decides, not its value, and a chosen server wins even while the link
    // is down.
    if (selected.contains(QStringLiteral("host"))) {
        return {selected.value(QStringLiteral("name")).toString(), selected.value(QStringLiteral("host")).toString()};
    }
    if (!isConnected || host.isEmpty()) return {QStringLiteral("未连接"), QStringLiteral("—")};
    // Public entries come first, so they give the name when a custom one has the same address. The
    // port is compared as a number, so a stored " 8080 " matches 8080.
    for (const QVariantList* list : {&publicServers, &customServers}) {
        for (const QVariant& entry : *list) {
            const QVariantMap server = entry.toMap();
            if (server.value(QStringLiteral("host")).toString() == host &&
                server.value(QStringLiteral("port")).toString().trimmed().toInt() == port) {
                return {server.value(QStringLiteral("name")).toString(), host};
            }
        }
    }
    return {host, host};
}

QString cutForLayout(const QString& text, qsizetype maxChars, qsizetype maxLines) {
    qsizetype end = text.size();
    qsizetype lines = 1;
    for (qsizetype i = 0; i < text.size() && i < end; ++i) {
        // Setting end also stops the loop. "a\nb\nc" with maxLines 2 ends at the second line break
        // and gives "a\nb…".
        if (text[i] == QLatin1Char('\n') && ++lines > maxLines) end = i;
    }
    end = std::min(end, maxChars);
    if (end >= text.size()) return text;
    // A high surrogate in last place has lost its partner to the cut, so it goes too. Lengths are
    // UTF-16 units, and the "…" is added on top of maxChars.
    if (end > 0 && text[end - 1].isHighSurrogate()) --end;
    return text.left(end) + QChar(0x2026);
}

QString trimSpacesAndTabs(const QString& text) {
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

std::optional<GroupRef> groupRefFrom(const QVariant& group) {
    if (!group.isValid() || group.isNull()) return std::nullopt;
    const QVariantMap map = mapOf(group);
    const auto id = integerOf(map.value(QStringLiteral("id")));
    // A group without a readable id is no group, while an unreadable type only counts as 0.
    if (!id) return std::nullopt;
    return GroupRef{*id, integerOf(map.value(QStringLiteral("type"))).value_or(0)};
}

FullScreenMode fullScreenMode(int selectedTab, const std::optional<GroupRef>& group, const QString& voiceUIStyle) {
    if (selectedTab != 0) return FullScreenMode::none;
    // Type is tested before id, so a type 7 group with id -1 opens the conference. Any other group
    // falls through to the voice style.
    if (group) {
        if (group->type == 7) return FullScreenMode::conference;
        if (group->type == 10) return FullScreenMode::multiSpeaker;
        if (group->id == -1) return FullScreenMode::kzvdmr;
    }
    return voiceUIStyle == QLatin1String("yaesu") ? FullScreenMode::yaesu : FullScreenMode::none;
}

// Has to name the same three kinds as fullScreenMode, or the talk tab would draw beneath a full
// screen or stay blank. The "yaesu" style is not considered here.
bool talkTabShowsVoiceTab(const std::optional<GroupRef>& group) {
    return !group || (group->type != 7 && group->type != 10 && group->id != -1);
}

QString fullScreenModeName(FullScreenMode mode) {
    switch (mode) {
    case FullScreenMode::none: return QStringLiteral("none");
    case FullScreenMode::conference: return QStringLiteral("conference");
    case FullScreenMode::multiSpeaker: return QStringLiteral("multiSpeaker");
    case FullScreenMode::kzvdmr: return QStringLiteral("kzvdmr");
    case FullScreenMode::yaesu: return QStringLiteral("yaesu");
    }
    return QStringLiteral("none");
}

QColor groupTypeAccentColor(int64_t type) {
    switch (type) {
    case 0: return palette::named(QStringLiteral("green"));
    case 1: return palette::named(QStringLiteral("orange"));
    case 2: return palette::named(QStringLiteral("teal"));
    case 3: return palette::named(QStringLiteral("systemGray"));
    case 4: return palette::named(QStringLiteral("pink"));
    case 5: return palette::named(QStringLiteral("yellow"));
    case 6: return palette::named(QStringLiteral("cyan"));
    case 7: return palette::named(QStringLiteral("indigo"));
    case 8: return palette::named(QStringLiteral("systemGray"));
    case 10: return palette::named(QStringLiteral("purple"));
    case 100: return palette::named(QStringLiteral("blue"));
    // Type 9 has no case and lands here with the unknown types.
    default: return palette::named(QStringLiteral("systemGray3"));
    }
}

QString stationKey(const QString& callSign, int64_t ssid) {
    return callSign + QLatin1Char('-') + QString::number(ssid);
}

// The order is the rule: loading hides an earlier error, and an error hides servers that are
// already listed.
ServerStatus serverStatus(bool isLoading, bool hasError, bool hasServers) {
    if (isLoading) return ServerStatus::loading;
    if (hasError) return ServerStatus::failed;
    if (hasServers) return ServerStatus::available;
    return ServerStatus::empty;
}

QColor serverStatusColor(ServerStatus status) {
    switch (status) {
    case ServerStatus::loading: return palette::named(QStringLiteral("gray"));
    case ServerStatus::failed: return palette::named(QStringLiteral("red"));
    case ServerStatus::available: return palette::named(QStringLiteral("green"));
    case ServerStatus::empty: return palette::named(QStringLiteral("orange"));
    }
    return palette::named(QStringLiteral("gray"));
}

bool loginButtonEnabled(bool isLoggingIn, bool agreedToTerms) {
    return !isLoggingIn && agreedToTerms;
}

QString onlineInfo(const QVariantMap& server) {
    if (server.value(QStringLiteral("isCustom")).toBool()) return QStringLiteral("自定义");
    // A missing count reads as 0, so a map without both gives "0/0 在线".
    return QString::number(server.value(QStringLiteral("online")).toLongLong()) + QLatin1Char('/') +
           QString::number(server.value(QStringLiteral("total")).toLongLong()) + QStringLiteral(" 在线");
}

QString serverRowPlaceholder(bool isLoadingServers) {
    return isLoadingServers ? QStringLiteral("加载服务器列表...") : QStringLiteral("选择服务器");
}

QVariantList sortedServers(const QVariantList& servers) {
    QVariantList sorted = servers;
    // The comparison must stay strict, since std::stable_sort requires that equal elements compare
    // false both ways. Counts 5, 9, 5 become 9 and then the two 5s in their old order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(QStringLiteral("online")).toLongLong() >
               b.toMap().value(QStringLiteral("online")).toLongLong();
    });
    return sorted;
}

std::optional<QString> customServerValidationError(const QString& host, const QString& port) {
    if (trimSpacesAndTabs(host).isEmpty()) return QStringLiteral("请输入服务器地址");
    const QString trimmedPort = trimSpacesAndTabs(port);
    if (trimmedPort.isEmpty()) return QStringLiteral("请输入端口号");
    const auto value = parseStrictUnsigned(trimmedPort, 65535);
    // The parser accepts 0, so it is refused separately. "+0080" passes as 80.
    if (!value || *value == 0) return QStringLiteral("端口号必须是 1-65535 之间的数字");
    return std::nullopt;
}

QString serverId(const QVariantMap& server) {
    // An "id" key wins over the address, and ids compare as text, so the number 5 and "5" are the
    // same server.
    if (server.contains(QStringLiteral("id"))) return server.value(QStringLiteral("id")).toString();
    return server.value(QStringLiteral("host")).toString() + QLatin1Char(':') +
           server.value(QStringLiteral("port")).toString();
}

bool isSelectedServer(const QVariant& selected, const QVariantMap& row) {
    if (!selected.isValid() || selected.isNull()) return false;
    const QVariantMap map = selected.toMap();
    // Without this, an empty selection would get the id ":" and mark a row that has no id, host or
    // port.
    if (map.isEmpty()) return false;
    return serverId(map) == serverId(row);
}

}  // namespace ptt::screens
