/*
 * Turns the bridge link's state and the operator's settings into the texts, colours and button
 * choices of the DMR screens. linkReport takes a snapshot of the live link model, and the status,
 * hint and card functions work from that snapshot. The settings part runs a round trip:
 * formFromConfig fills the form, applyNetworkPreset adjusts it when the network changes, and
 * configFromForm writes it back over a base config. The functions keep no state between calls, so
 * equal inputs give equal results as long as the palette and the local time zone stay the same.
 */
#include "Veltrano/Dmr/DmrRules.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

#include "PTTInfra/Runtime/DateTime.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Radio/RadioMessage.h"
#include "Veltrano/Screens/Palette.h"

namespace ptt::dmr {

namespace theme {
QColor background() { return QColor::fromRgbF(0.10f, 0.11f, 0.13f); }
QColor panelBg() { return QColor::fromRgbF(0.14f, 0.16f, 0.19f); }
QColor lcdBg() { return QColor::fromRgbF(0.06f, 0.07f, 0.09f); }
QColor amber() { return QColor::fromRgbF(1.0f, 0.76f, 0.0f); }
QColor green() { return QColor::fromRgbF(0.2f, 0.85f, 0.3f); }
QColor red() { return QColor::fromRgbF(0.95f, 0.2f, 0.2f); }
QColor dimText() { return QColor::fromRgbF(0.45f, 0.48f, 0.52f); }
QColor brightText() { return QColor::fromRgbF(0.9f, 0.92f, 0.95f); }
QColor separator() { return QColor::fromRgbF(0.25f, 0.28f, 0.32f); }
}  // namespace theme

// Replaces the opacity that the colour had instead of scaling it; systemColor does the scaling
// itself before it calls this. The colour is taken by value, so the caller's own copy stays as it
// was.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QColor systemColor(const char* name, double alpha) {
    // The name must match exactly, capitals included. The hex value has no alpha byte, and
    // QColor::fromRgb ignores alpha for such a value, so this grey starts out opaque.
    const QString key = QString::fromLatin1(name);
    // The one grey the screens' palette does not carry.
    const QColor base = key == QLatin1String("systemGray4") ? QColor::fromRgb(0xD1D1D6) : screens::palette::named(key);
    // Multiplies with the palette colour's own opacity, so a colour that is already translucent
    // stays so: 0.6 in the palette with 0.5 asked for gives 0.3.
    return withAlpha(base, base.alphaF() * alpha);
}

// ---- numbers -----------------------------------------------------------------

std::optional<int64_t> parseWholeNumber(const QString& text) { return radio::parseDecimalInteger(text); }

std::optional<int> parseWholeInt(const QString& text) {
    const auto n = parseWholeNumber(text);
    // The range is checked while the value still has 64 bits. 2147483648 parses as an int64_t but
    // yields nullopt here, where a plain cast would turn it into a different number.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*n);
}

// ---- settings screen ---------------------------------------------------------

LinkReport linkReport(const DmrLinkModel& link) {
    // The values are matched to LinkReport's members by position, so the order here must follow
    // the order of the struct. The result is a copy: a countdown that moves on in the model needs
    // a new report.
    return {link.dmrConnectionState(), link.dmrConnectionError(), link.dmrConnectionFailure(), link.dmrRetryInSeconds(),
            link.isWaitingForKeyring()};
}

// Only causes with a sentence of their own return from the switch. The values none and other share
// the general wording after it, as would a value outside the enumeration.
QString failureReason(BridgeLinkFailure failure) {
    switch (failure) {
        case BridgeLinkFailure::hostNotFound: return QStringLiteral("找不到桥接服务器的地址（域名无法解析）");
        case BridgeLinkFailure::refused: return QStringLiteral("桥接服务器拒绝连接");
        case BridgeLinkFailure::closedByServer: return QStringLiteral("桥接服务器关闭了连接");
        case BridgeLinkFailure::timedOut: return QStringLiteral("连接桥接服务器超时");
        case BridgeLinkFailure::networkDown: return QStringLiteral("网络不可用");
        case BridgeLinkFailure::secureConnection: return QStringLiteral("无法与桥接服务器建立安全连接");
        case BridgeLinkFailure::noAnswer: return QStringLiteral("桥接服务器没有应答");
        case BridgeLinkFailure::none:
        case BridgeLinkFailure::other: break;
    }
    return QStringLiteral("连接出错");
}

QString retryText(const LinkReport& report) {
    // Rounding up and the floor of 1 keep the text from announcing zero seconds: 3.2 reads as 4,
    // and 0.2 reads as 1. The countdown is not checked here; linkStatus calls this only when it is
    // above zero.
    return QStringLiteral("连接失败：%1，%2 秒后重试")
        .arg(failureReason(report.failure))
        .arg(std::max(1LL, static_cast<long long>(std::ceil(report.retryInSeconds))));
}

QString keyringWaitText() {
    return QStringLiteral("正在等待系统密钥环（如已锁定，请在系统弹出的窗口中解锁）");
}

QString connectingText(const LinkReport& report) {
    return report.waitingForKeyring ? QStringLiteral("等待密钥环...") : QStringLiteral("连接中...");
}

LinkStatus linkStatus(const LinkReport& r) {
    switch (r.state) {
        case LinkState::disconnected:
            // A lost link that will be tried again is still in the disconnected state; only a
            // countdown above zero tells it apart from an idle one. It then offers the retrying
            // controls instead of listen.
            if (r.retryInSeconds > 0) return {retryText(r), systemColor("orange"), false, QStringLiteral("retrying"), {}};
            return {QStringLiteral("未连接"), systemColor("gray"), false, QStringLiteral("listen"), {}};
        case LinkState::connecting:
            // While the connect waits for the keyring, the status text is the full sentence that
            // tells the user to unlock it, and the spinner row gets the short form. Otherwise both
            // are the same short text.
            return {r.waitingForKeyring ? keyringWaitText() : connectingText(r), systemColor("yellow"), false,
                    QStringLiteral("connecting"), connectingText(r)};
        case LinkState::connected:
            return {QStringLiteral("已连接"), systemColor("blue"), true, QStringLiteral("linked"), {}};
        case LinkState::active: return {QStringLiteral("监听中"), systemColor("green"), true, QStringLiteral("linked"), {}};
        case LinkState::error:
            // The error text can be the bridge's own words, so it goes through shownPeerName
            // before it is shown.
            return {QStringLiteral("错误: ") + shownPeerName(r.errorText), systemColor("red"), false, QStringLiteral("listen"), {}};
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a state added later. This return covers values outside the enumeration.
    return {};
}

// The order of the checks matters: a token that is present is shown even if a flag is set, and
// waiting outranks unknown. With no token and neither flag set, the result is empty.
QString deviceTokenText(const QString& token, bool unknown, bool waiting) {
    if (!token.isEmpty()) return token;
    if (waiting) return QStringLiteral("正在等待系统密钥环给出…");
    if (unknown) return QStringLiteral("暂时读不到（在系统密钥环中）");
    return token;
}

QString deviceTokenNote(DeviceTokenKeeping keeping) {
    switch (keeping) {
        // The keyring case leaves the switch for the text at the end, which promises that the
        // token survives a reinstall. A new way of keeping the token needs its own case, or it
        // would get that promise too.
        case DeviceTokenKeeping::keyring: break;
        case DeviceTokenKeeping::notStored:
            return QStringLiteral("设备标识为本机 UUID，服务端据此识别设备。它要存入系统密钥环才能保留，"
                                  "这次没有存进去（原因见上方），目前只在本次运行中有效。");
        case DeviceTokenKeeping::noKeyring:
            return QStringLiteral("设备标识为本机 UUID，服务端据此识别设备。系统中没有密钥环服务，标识无法保存："
                                  "App 每次启动都会生成新的标识，服务端会把它当作一台新设备。");
    }
    return QStringLiteral("设备标识为本机固定 UUID，服务端据此识别设备。它保存在系统密钥环中，重装 App 后仍然保留；"
                          "只有密钥环中的这一项被删除后，才会生成新的标识。");
}

QString essidLine(const QString& dmrIDText, int essid) {
    // ESSID 0 means no suffix, so there is no line to show. The typed ID is joined with + and not
    // put through arg(), so a percent sign in it stays plain text. With ESSID 7 the line ends in
    // -07.
    if (essid < 1) return {};
    return QStringLiteral("BM 后台显示：") + dmrIDText + QLatin1Char('-') +
           QStringLiteral("%1").arg(essid, 2, 10, QLatin1Char('0'));
}

QString normalizedModule(const QString& typed) {
    // Upper-casing comes first so that small letters pass the A-Z filter. Digits, spaces and
    // letters outside A-Z are dropped: "1b2c" becomes "BC" and then "B".
    const QString upper = typed.toUpper();
    QString letters;
    for (const QChar c : upper) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) letters.append(c);
    }
    // An entry that is already empty or a single capital comes back unchanged, so applying the
    // function to its own result changes nothing.
    if (letters == typed && letters.size() <= 1) return typed;
    return letters.left(1);
}

PresetResult applyNetworkPreset(DMRNetworkType to, const QString& dmrServer, int dmrPort, const QString& module) {
    PresetResult r{dmrServer, dmrPort, module};
    const QString trimmed = dmrServer.trimmed();
    // The address counts as untouched if it equals the default server of any network, not just of
    // the one being left, because the old network is not passed in. The comparison is exact after
    // trimming.
    const bool isSomeDefault = std::any_of(dmr_network::allCases.begin(), dmr_network::allCases.end(),
                                           [&](DMRNetworkType t) { return dmr_network::defaultServer(t) == trimmed; });
    // A server that the operator typed is kept exactly as it was, including spaces around it,
    // which configFromForm trims later.
    if (trimmed.isEmpty() || isSomeDefault) r.dmrServer = dmr_network::defaultServer(to);
    for (DMRNetworkType t : dmr_network::allCases) {
        // The same idea for the port: a number that is the default of any network is replaced by
        // the default of the new one, even if it was typed by hand. Other numbers stay.
        if (dmr_network::defaultPort(t) == dmrPort) {
            r.dmrPort = dmr_network::defaultPort(to);
            break;
        }
    }
    // Only XLX keeps a module; switching to another network and back leaves the field empty.
    if (to != DMRNetworkType::xlx) r.module.clear();
    return r;
}

SettingsForm formFromConfig(const DMRBridgeConfig& config) {
    SettingsForm f;
    f.callsign = config.callsign.trimmed();
    // An unset ID shows as an empty field, not as "0". configFromForm reads the empty field back
    // as 0, so the round trip is stable.
    f.dmrID = config.dmrID >= 1 ? QString::number(config.dmrID) : QString();
    f.password = config.password.trimmed();
    f.talkgroup = config.talkgroup >= 1 ? config.talkgroup : DMRBridgeConfig::defaultTalkgroup;
    // Taken from the form's talk group after its fallback, so the text field and the number agree
    // even when the stored talk group was below 1.
    f.customTG = QString::number(f.talkgroup);
    f.networkType = config.networkType;
    f.dmrServer = config.dmrServer.trimmed();
    f.dmrPort = config.dmrPort >= 1 ? config.dmrPort : dmr_network::defaultPort(f.networkType);
    f.essid = config.essid;
    f.module = config.module;
    f.colorCode = config.colorCode;
    f.slot = config.slot;
    return f;
}

// The base is taken by value and returned with the form's fields written over it. customTG is not
// read here: the talk group comes from form.talkgroup, so text typed there must be carried over
// before this call.
DMRBridgeConfig configFromForm(const SettingsForm& form, DMRBridgeConfig c) {
    c.callsign = form.callsign.trimmed();
    // Text that is not a whole number, or does not fit an int, becomes 0, which formFromConfig
    // shows as an empty field.
    c.dmrID = parseWholeInt(form.dmrID.trimmed()).value_or(0);
    c.password = form.password.trimmed();
    c.talkgroup = form.talkgroup;
    c.networkType = form.networkType;
    c.dmrServer = form.dmrServer.trimmed();
    if (c.dmrServer.isEmpty()) c.dmrServer = dmr_network::defaultServer(form.networkType);
    // Second fallback, for a network whose own default server is empty.
    if (c.dmrServer.isEmpty()) c.dmrServer = DMRBridgeConfig::defaultDmrServer;
    c.dmrPort = form.dmrPort >= 1 ? form.dmrPort : dmr_network::defaultPort(form.networkType);
    c.colorCode = form.colorCode;
    c.slot = form.slot;
    // Keeps the ESSID to the two digits that essidLine prints: 120 is stored as 99, and a negative
    // value as 0.
    c.essid = std::clamp(form.essid, 0, 99);
    c.module = form.module;
    return c;
}

// ---- room --------------------------------------------------------------------

Lamp wsLamp(LinkState state) {
    switch (state) {
        case LinkState::disconnected: return {QStringLiteral("断开"), theme::dimText()};
        case LinkState::connecting: return {QStringLiteral("连接中"), theme::amber()};
        case LinkState::connected: return {QStringLiteral("已连接"), systemColor("blue")};
        case LinkState::active: return {QStringLiteral("就绪"), theme::green()};
        case LinkState::error: return {QStringLiteral("错误"), theme::red()};
    }
    return {};
}

QString dmrStateText(const QString& dmrState) {
    if (dmrState == QLatin1String("connected")) return QStringLiteral("就绪");
    if (dmrState == QLatin1String("connecting")) return QStringLiteral("连接中");
    if (dmrState == QLatin1String("disconnected")) return QStringLiteral("断开");
    return shownPeerName(dmrState);
}

// Amber covers "connecting" as well as states that the app does not know, which dmrStateText shows
// in the bridge's words.
QColor dmrStateColor(const QString& dmrState) {
    if (dmrState == QLatin1String("connected")) return theme::green();
    if (dmrState == QLatin1String("disconnected")) return theme::dimText();
    return theme::amber();
}

// Transmitting wins when both flags are set; meter and statusLine use the same order.
QColor dashboardBorder(bool transmitting, bool receiving) {
    if (transmitting) return withAlpha(theme::red(), 0.4);
    if (receiving) return withAlpha(theme::green(), 0.4);
    return withAlpha(theme::separator(), 0.5);
}

RxPanel rxPanel(bool receiving, const QString& callsign, uint32_t dmrID) {
    RxPanel p;
    if (receiving) {
        p.dot = theme::green();
        p.label = QStringLiteral("RX");
        p.labelColor = theme::green();
    } else {
        p.dot = withAlpha(theme::dimText(), 0.2);
        // The call sign outlives the call: with one present and nothing being received, the panel
        // shows it dimmed under LAST. IDLE appears only when there is no call sign.
        p.label = callsign.isEmpty() ? QStringLiteral("IDLE") : QStringLiteral("LAST");
        p.labelColor = theme::dimText();
    }
    p.caller = callsign.isEmpty() ? QStringLiteral("---") : shownPeerName(callsign);
    p.callerColor = receiving ? theme::green() : withAlpha(theme::brightText(), 0.7);
    p.glow = receiving;
    if (dmrID != 0) p.idLine = QStringLiteral("ID: ") + QString::number(dmrID);
    return p;
}

Meter meter(bool transmitting, bool receiving, float level) {
    Meter m;
    if (transmitting) {
        m = {QStringLiteral("TX"), theme::red(), true, 0, {}};
    } else if (receiving) {
        m = {QStringLiteral("RX"), theme::green(), true, 0, {}};
    } else {
        m = {QString(QChar(0x2014)), withAlpha(theme::dimText(), 0.3), false, 0, {}};
    }
    // A level that is not a number draws nothing and reads as silence.
    const double l = std::isfinite(level) ? std::max(0.0, static_cast<double>(level)) : 0.0;
    // Only the bar stops at full scale. The readout below uses the uncapped level, so 2.0 fills
    // the bar and reads 6dB.
    m.fill = std::min(l, 1.0);
    if (m.active) {
        // The floor of 0.001 keeps log10 away from zero and makes silence read -60dB. A level of
        // 0.5 gives about -6.02 and reads -6dB.
        const double db = 20.0 * std::log10(std::max(l, 0.001));
        m.readout = QString::number(db, 'f', 0) + QStringLiteral("dB");
        // "-0dB" for levels just under full scale reads as 0dB.
        if (m.readout == QLatin1String("-0dB")) m.readout = QStringLiteral("0dB");
    }
    return m;
}

TalkGroupButton talkGroupButton(int talkgroup, const QList<TGItem>& list, bool switching) {
    TalkGroupButton b;
    b.switching = switching;
    if (switching) {
        b.number = QStringLiteral("切换中...");
    } else {
        b.number = QString::number(talkgroup);
        for (const TGItem& item : list) {
            // The first match wins if the list repeats a number. A talk group that is not in the
            // list leaves the name empty, and during a switch no name is looked up at all.
            if (item.tgID == talkgroup) {
                b.name = shownPeerName(item.name);
                break;
            }
        }
    }
    b.chevron = !list.isEmpty();
    // During a switch the chevron stays visible but the picker does not open.
    b.opensPicker = !list.isEmpty() && !switching;
    return b;
}

KeyLook keyLook(bool shownDown, bool linkActive) {
    // A key shown as down looks transmitting whatever the link's state is; the link only decides
    // how a released key looks.
    if (shownDown) return KeyLook::transmitting;
    return linkActive ? KeyLook::ready : KeyLook::notReady;
}

KeyStyle keyStyle(KeyLook look) {
    switch (look) {
        case KeyLook::transmitting:
            // The values fill KeyStyle by position: outer ring, scale, inner ring, core centre,
            // core edge, icon, label. Several neighbours are colours, so swapping two of them
            // would still compile.
            return {withAlpha(theme::red(), 0.3), 1.1, theme::red(), theme::red(), withAlpha(theme::red(), 0.6),
                    QStringLiteral("mic.fill"), QStringLiteral("松开结束")};
        case KeyLook::ready:
            return {withAlpha(theme::green(), 0.1), 1.0, theme::green(), withAlpha(theme::green(), 0.8),
                    withAlpha(theme::green(), 0.4), QStringLiteral("mic"), QStringLiteral("按住说话")};
        case KeyLook::notReady:
            return {QColor(Qt::transparent), 1.0, withAlpha(theme::dimText(), 0.3), withAlpha(theme::dimText(), 0.3),
                    withAlpha(theme::dimText(), 0.15), QStringLiteral("mic"), QStringLiteral("未就绪")};
    }
    return {};
}

QString connectionHint(const LinkReport& r) {
    switch (r.state) {
        case LinkState::disconnected: return QStringLiteral("未连接");
        case LinkState::connecting: return connectingText(r);
        case LinkState::connected: return QStringLiteral("等待 DMR 就绪...");
        case LinkState::active: return {};
        case LinkState::error: return QStringLiteral("错误: ") + shownPeerName(r.errorText);
    }
    return {};
}

StatusLine statusLine(bool shownDown, bool receiving, const LinkReport& report) {
    if (shownDown) return {QStringLiteral("tx"), QStringLiteral("TX"), theme::red()};
    if (receiving) return {QStringLiteral("rx"), QStringLiteral("RX"), theme::green()};
    // Sending and receiving come before the hint. An active link never asks for one, so the empty
    // hint of connectionHint does not reach this line; the blank kind carries a single space
    // instead.
    if (report.state != LinkState::active) return {QStringLiteral("hint"), connectionHint(report), theme::dimText()};
    return {QStringLiteral("blank"), QStringLiteral(" "), theme::dimText()};
}

QList<TalkGroupRow> talkGroupRows(const QList<TGItem>& list, int current) {
    QList<TGItem> sorted = list;
    // Sorts a copy, so the caller's list keeps its order. Entries with the same number stay in the
    // order the bridge listed them, and each of them is checked if that number is the current one.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TGItem& a, const TGItem& b) { return a.tgID < b.tgID; });
    QList<TalkGroupRow> rows;
    rows.reserve(sorted.size());
    for (const TGItem& item : sorted) {
        rows.append({item.tgID, QString::number(item.tgID), shownPeerName(item.name), item.tgID == current});
    }
    return rows;
}

QString lastHeardTime(double timestamp) {
    // NaN and infinity have no meaningful integer value for llround, so they are answered with a
    // placeholder first. A timestamp of 0 is midnight UTC and shows as 08:00:00 in a zone eight
    // hours ahead.
    if (!std::isfinite(timestamp)) return QStringLiteral("--:--:--");
    const auto ms = static_cast<qint64>(std::llround(ReferenceDate::toUnixSeconds(timestamp) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// ---- entry card --------------------------------------------------------------

CardLook cardLook(const LinkReport& report, bool inDmrRoom, int talkgroup, bool configured) {
    const LinkState state = report.state;
    const double retryInSeconds = report.retryInSeconds;
    CardLook c;
    c.linked = state == LinkState::connected || state == LinkState::active;
    // Being in the room highlights the card even without a link, while a link that is connected
    // but not yet active does not. The text and button colours below all follow this flag.
    c.highlighted = inDmrRoom || state == LinkState::active;
    // A countdown counts only in the disconnected state, so retrying and linked are never both
    // true.
    const bool retrying = state == LinkState::disconnected && retryInSeconds > 0;
    switch (state) {
        case LinkState::disconnected:
            c.statusText = retrying ? QStringLiteral("连接失败，重试中") : QStringLiteral("未连接");
            c.statusDot = retrying ? systemColor("orange") : systemColor("gray");
            c.background = systemColor("systemGray4", 0.5);
            break;
        case LinkState::connecting:
            c.statusText = connectingText(report);
            c.statusDot = systemColor("yellow");
            c.background = systemColor("orange", 0.7);
            break;
        case LinkState::connected:
            c.statusText = QStringLiteral("已连接");
            c.statusDot = systemColor("blue");
            c.background = systemColor("orange", 0.7);
            break;
        case LinkState::active:
            c.statusText = QStringLiteral("TG") + QString::number(talkgroup);
            c.statusDot = systemColor("green");
            c.background = systemColor("green", 0.8);
            break;
        case LinkState::error:
            c.statusText = QStringLiteral("错误");
            c.statusDot = systemColor("red");
            c.background = systemColor("systemGray4", 0.5);
            break;
    }
    // Must come after the switch, since it overrides the background that the state chose.
    if (inDmrRoom) c.background = systemColor("blue");
    const QColor white(Qt::white);
    c.iconColor = c.highlighted ? white : systemColor("gray");
    c.titleColor = c.highlighted ? white : systemColor("primary");
    c.statusColor = c.highlighted ? withAlpha(white, 0.9) : systemColor("secondary");
    // Must also follow the switch, because it replaces the status text. A link that is up or
    // retrying is left out, so it can still be stopped when the settings are incomplete.
    if (!configured && !c.linked && !retrying) {
        // Nothing to connect with yet: the status says so and the button
        // leads to where it is set up.
        c.statusText = QStringLiteral("请先设置呼号和 DMR ID");
        c.connectAction = CardLook::Connect::openSettings;
    } else if (c.linked || retrying) {
        c.connectAction = CardLook::Connect::disconnect;
    }
    // Picks the look by link state alone. A card without settings takes the second branch, so its
    // button reads 连接 although its action opens the settings.
    if (c.linked || retrying) {
        c.connectIcon = QStringLiteral("bolt.slash.fill");
        c.connectText = retrying ? QStringLiteral("停止") : QStringLiteral("断连");
        c.connectForeground = systemColor("red");
        c.connectBackground = systemColor("red", 0.15);
    } else {
        c.connectIcon = QStringLiteral("bolt.fill");
        c.connectText = QStringLiteral("连接");
        c.connectForeground = c.highlighted ? white : systemColor("blue");
        c.connectBackground = c.highlighted ? withAlpha(white, 0.2) : systemColor("blue", 0.12);
    }
    // The button is disabled and dimmed while connecting; the retry countdown leaves it enabled so
    // that the retries can be stopped.
    c.connectEnabled = state != LinkState::connecting;
    c.connectOpacity = state == LinkState::connecting ? 0.5 : 1.0;
    c.enterForeground = c.highlighted ? systemColor("orange") : white;
    c.enterBackground = c.highlighted ? white : systemColor("orange");
    return c;
}

}  // namespace ptt::dmr
