#pragma once

// What the DMR screens decide, as plain functions over the bridge model's
// values: the room's theme, lamps, panels, meter, talk key and talk-group
// rows; the settings screen's number reading, network presets, module entry
// and link section; the entry card's looks. The models bind these to QML.

#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "PTTInfra/Models/DMRBridgeConfig.h"
#include "Veltrano/Seams/DmrBridgeSession.h"

namespace ptt {
class DmrLinkModel;
}

namespace ptt::dmr {

using LinkState = DmrBridgeStatus::LinkState;

// The room's colours (sRGB, opaque).
namespace theme {
QColor background();
QColor panelBg();
QColor lcdBg();
QColor amber();
QColor green();
QColor red();
QColor dimText();
QColor brightText();
QColor separator();
}  // namespace theme

// `color` with its opacity set to `alpha`.
QColor withAlpha(QColor color, double alpha);
// The phone's standard colour of that name (the screens' palette).
QColor systemColor(const char* name, double alpha = 1.0);

// ---- numbers ---------------------------------------------------------------

// A whole decimal number: an optional "+" or "-", then ASCII digits only,
// within the range of a signed 64-bit integer. No spaces, no grouping.
std::optional<int64_t> parseWholeNumber(const QString& text);
// The same, also within the range of the settings' integers.
std::optional<int> parseWholeInt(const QString& text);

// ---- the link, as the screens tell it ----------------------------------------

// What the bridge model says of its link.
struct LinkReport {
    LinkState state = LinkState::disconnected;
    // error: what went wrong (the bridge's words, or the link's own); shown
    // after "错误: " as shownPeerName shows a name.
    QString errorText{};
    // disconnected with a retry planned: why the link was lost, and the
    // seconds left until it is tried again (0: no retry planned).
    BridgeLinkFailure failure = BridgeLinkFailure::none;
    double retryInSeconds = 0;
    // connecting: the connect waits for the keyring first.
    bool waitingForKeyring = false;
};

// The bridge model's report as it stands.
LinkReport linkReport(const DmrLinkModel& link);

// Why a lost link failed, in words for the user.
QString failureReason(BridgeLinkFailure failure);
// "连接失败：<reason>，N 秒后重试", N the whole seconds left, rounded up.
QString retryText(const LinkReport& report);
// The sentence while a connect waits for the keyring.
QString keyringWaitText();
// A connecting link in short ("连接中...", or "等待密钥环..." while the
// connect waits for the keyring): the spinner's row, the room's hint, the card.
QString connectingText(const LinkReport& report);

// ---- settings screen -------------------------------------------------------

// The link section: status dot and text, and which controls it offers.
struct LinkStatus {
    QString text;
    QColor color;
    bool connectedOrActive = false;
    // "listen" (the button 监听), "connecting" (spinner row), "linked"
    // (取消监听 and 进入通话) or "retrying" (停止重试: the link was lost and
    // is tried again by itself).
    QString controls;
    // The spinner row's words ("连接中...", or the wait for the keyring).
    QString busyText;
};
LinkStatus linkStatus(const LinkReport& report);

// The device-token row: the token, or, while a connect waits for the
// keyring to give it or the keyring could not give it, a few words saying so
// (the link's status and the section's notice say the rest).
QString deviceTokenText(const QString& token, bool unknown, bool waiting);

// The note under the link section: what the device token is and where it
// is kept, never claiming the keyring keeps one that it does not (without
// any keyring every start makes a new one).
QString deviceTokenNote(DeviceTokenKeeping keeping);

// "BM 后台显示：<dmrID as typed>-<essid, two digits>", empty for ESSID 0.
QString essidLine(const QString& dmrIDText, int essid);

// The module entry: upper-cased, letters A-Z only, at most the first one.
QString normalizedModule(const QString& typed);

// The form's network-dependent fields after choosing `to`.
struct PresetResult {
    QString dmrServer;
    int dmrPort = 0;
    QString module;
};
PresetResult applyNetworkPreset(DMRNetworkType to, const QString& dmrServer, int dmrPort, const QString& module);

// The form's values as the operator left them.
struct SettingsForm {
    QString callsign;
    QString dmrID;
    QString password;
    int talkgroup = DMRBridgeConfig::defaultTalkgroup;
    DMRNetworkType networkType = DMRNetworkType::brandmeister;
    QString dmrServer = dmr_network::defaultServer(DMRNetworkType::brandmeister);
    int dmrPort = DMRBridgeConfig::defaultDmrPort;
    int essid = 0;
    QString module;
    int colorCode = DMRBridgeConfig::defaultColorCode;
    int slot = DMRBridgeConfig::defaultSlot;
    QString customTG;
};
// The form filled from stored settings (before the change handlers run).
SettingsForm formFromConfig(const DMRBridgeConfig& config);
// `base` with the form's fields written in; the fields the form does not
// show keep `base`'s values.
DMRBridgeConfig configFromForm(const SettingsForm& form, DMRBridgeConfig base);

// ---- room ------------------------------------------------------------------

struct Lamp {
    QString text;
    QColor color;
};
Lamp wsLamp(LinkState state);
// The bridge's DMR state in the app's words; a state it does not know as
// the bridge said it (shownPeerName).
QString dmrStateText(const QString& dmrState);
QColor dmrStateColor(const QString& dmrState);
QColor dashboardBorder(bool transmitting, bool receiving);

struct RxPanel {
    QColor dot;
    QString label;  // "RX", "LAST" or "IDLE"
    QColor labelColor;
    QString caller;  // "---" without one; the bridge's call sign as shownPeerName shows it
    QColor callerColor;
    bool glow = false;
    QString idLine;  // "ID: <id>", empty for id 0
};
RxPanel rxPanel(bool receiving, const QString& callsign, uint32_t dmrID);

struct Meter {
    QString label;  // "TX", "RX" or an em dash
    QColor color;
    bool active = false;
    double fill = 0;  // 0..1 of the bar
    QString readout;  // "-6dB"; empty while idle
};
Meter meter(bool transmitting, bool receiving, float level);

// The talk-group button of the own-station panel.
struct TalkGroupButton {
    bool switching = false;
    QString number;  // the talk group, or "切换中..." while switching
    QString name;    // of the list's first entry with that number
    bool chevron = false;
    bool opensPicker = false;
};
TalkGroupButton talkGroupButton(int talkgroup, const QList<TGItem>& list, bool switching);

enum class KeyLook { transmitting, ready, notReady };
KeyLook keyLook(bool shownDown, bool linkActive);
struct KeyStyle {
    QColor outerRing;
    double outerScale = 1.0;
    QColor innerRing;
    QColor coreCenter;
    QColor coreEdge;
    QString icon;
    QString label;
};
KeyStyle keyStyle(KeyLook look);

QString connectionHint(const LinkReport& report);

struct StatusLine {
    QString kind;  // "tx", "rx", "hint" or "blank"
    QString text;
    QColor color;
};
StatusLine statusLine(bool shownDown, bool receiving, const LinkReport& report);

struct TalkGroupRow {
    int tgID = 0;
    QString number;
    QString name;  // the bridge's, as shownPeerName shows it
    bool checked = false;
};
// Ascending by number, a stable sort.
QList<TalkGroupRow> talkGroupRows(const QList<TGItem>& list, int current);

// "HH:mm:ss" in the local time zone of a time in seconds since 2001-01-01 UTC.
QString lastHeardTime(double timestamp);

// ---- entry card ------------------------------------------------------------

struct CardLook {
    bool highlighted = false;
    bool linked = false;
    QString statusText;
    QColor statusDot;
    QColor background;
    QColor iconColor;
    QColor titleColor;
    QColor statusColor;
    QString connectIcon;
    QString connectText;
    QColor connectForeground;
    QColor connectBackground;
    bool connectEnabled = false;
    double connectOpacity = 1.0;
    QColor enterForeground;
    QColor enterBackground;
    // What the connect button does: disconnect (linked, or retrying: it stops
    // the retries), open the settings (nothing set up yet, which the status
    // says) or connect.
    enum class Connect { connect, disconnect, openSettings };
    Connect connectAction = Connect::connect;
};
CardLook cardLook(const LinkReport& report, bool inDmrRoom, int talkgroup, bool configured);

}  // namespace ptt::dmr
