#include "Veltrano/Dmr/DmrRoomModel.h"

#include "Veltrano/Dmr/DmrRules.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/History/TextBounds.h"

namespace ptt::dmr {

DmrRoomModel::DmrRoomModel(DmrLinkModel& link, QObject* parent) : QObject(parent), link_(link) {
    for (auto signal : {&DmrLinkModel::dmrConnectionStateChanged, &DmrLinkModel::dmrStateChanged,
                        &DmrLinkModel::isKZVDMRPTTActiveChanged, &DmrLinkModel::isKZVDMRReceivingChanged,
                        &DmrLinkModel::kzvdmrRxCallsignChanged, &DmrLinkModel::kzvdmrRxDMRIDChanged,
                        &DmrLinkModel::kzvdmrTGListChanged, &DmrLinkModel::isSwitchingKZVDMRTGChanged,
                        &DmrLinkModel::dmrBridgeConfigChanged}) {
        connect(&link_, signal, this, &DmrRoomModel::changed);
    }
    for (auto signal : {&DmrLinkModel::kzvdmrAudioLevelChanged, &DmrLinkModel::isKZVDMRPTTActiveChanged,
                        &DmrLinkModel::isKZVDMRReceivingChanged}) {
        connect(&link_, signal, this, &DmrRoomModel::meterChanged);
    }
    connect(&link_, &DmrLinkModel::kzvdmrLastHeardListChanged, this, &DmrRoomModel::lastHeardChanged);
}

bool DmrRoomModel::linkActive() const { return link_.dmrConnectionState() == LinkState::active; }

QVariantMap DmrRoomModel::dashboard() const {
    const DMRBridgeConfig& config = link_.dmrBridgeConfig();
    const Lamp ws = wsLamp(link_.dmrConnectionState());
    const TalkGroupButton tg = talkGroupButton(config.talkgroup, link_.kzvdmrTGList(), link_.isSwitchingKZVDMRTG());
    const RxPanel rx = rxPanel(link_.isKZVDMRReceiving(), link_.kzvdmrRxCallsign(), link_.kzvdmrRxDMRID());
    return {
        {QStringLiteral("wsText"), ws.text},
        {QStringLiteral("wsColor"), ws.color},
        {QStringLiteral("dmrText"), dmrStateText(link_.dmrState())},
        {QStringLiteral("dmrColor"), dmrStateColor(link_.dmrState())},
        {QStringLiteral("border"), dashboardBorder(link_.isKZVDMRPTTActive(), link_.isKZVDMRReceiving())},
        {QStringLiteral("callsign"), shownPeerName(config.callsign)},
        {QStringLiteral("dmrID"), QString::number(config.dmrID)},
        {QStringLiteral("tgSwitching"), tg.switching},
        {QStringLiteral("tgNumber"), tg.number},
        {QStringLiteral("tgName"), tg.name},
        {QStringLiteral("tgChevron"), tg.chevron},
        {QStringLiteral("rxDot"), rx.dot},
        {QStringLiteral("rxLabel"), rx.label},
        {QStringLiteral("rxLabelColor"), rx.labelColor},
        {QStringLiteral("caller"), rx.caller},
        {QStringLiteral("callerColor"), rx.callerColor},
        {QStringLiteral("callerGlow"), rx.glow},
        {QStringLiteral("idLine"), rx.idLine},
        {QStringLiteral("footer"), QStringLiteral("BM ") + config.dmrServer},
    };
}

QVariantMap DmrRoomModel::meterValue() const {
    const Meter m = meter(link_.isKZVDMRPTTActive(), link_.isKZVDMRReceiving(), link_.kzvdmrAudioLevel());
    return {{QStringLiteral("label"), m.label},
            {QStringLiteral("color"), m.color},
            {QStringLiteral("active"), m.active},
            {QStringLiteral("fill"), m.fill},
            {QStringLiteral("readout"), m.readout}};
}

QVariantList DmrRoomModel::lastHeard() const {
    QVariantList rows;
    for (const KZVDMRLastHeardItem& item : link_.kzvdmrLastHeardList()) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(item.id.toString())},
            {QStringLiteral("mark"), item.isTx ? QStringLiteral("TX") : QStringLiteral("RX")},
            {QStringLiteral("markColor"), item.isTx ? theme::red() : theme::green()},
            {QStringLiteral("callsign"), item.callsign.isEmpty() ? QStringLiteral("---") : shownPeerName(item.callsign)},
            {QStringLiteral("dmrID"), item.dmrID != 0 ? QString::number(item.dmrID) : QString()},
            {QStringLiteral("time"), lastHeardTime(item.timestamp)},
        });
    }
    return rows;
}

QVariantMap DmrRoomModel::talkKey() const {
    const bool down = link_.isKZVDMRPTTActive();
    const KeyLook look = keyLook(down, linkActive());
    const KeyStyle style = keyStyle(look);
    const StatusLine line =
        statusLine(down, link_.isKZVDMRReceiving(), linkReport(link_));
    static const char* const lookNames[] = {"transmitting", "ready", "notReady"};
    return {
        {QStringLiteral("look"), QString::fromLatin1(lookNames[static_cast<int>(look)])},
        {QStringLiteral("enabled"), linkActive()},
        {QStringLiteral("outerRing"), style.outerRing},
        {QStringLiteral("outerScale"), style.outerScale},
        {QStringLiteral("innerRing"), style.innerRing},
        {QStringLiteral("coreCenter"), style.coreCenter},
        {QStringLiteral("coreEdge"), style.coreEdge},
        {QStringLiteral("icon"), style.icon},
        {QStringLiteral("label"), style.label},
        {QStringLiteral("statusKind"), line.kind},
        {QStringLiteral("statusText"), line.text},
        {QStringLiteral("statusColor"), line.color},
    };
}

QVariantList DmrRoomModel::talkGroupRowList() const {
    QVariantList rows;
    for (const TalkGroupRow& row : talkGroupRows(link_.kzvdmrTGList(), link_.dmrBridgeConfig().talkgroup)) {
        rows.append(QVariantMap{{QStringLiteral("tgID"), row.tgID},
                                {QStringLiteral("number"), row.number},
                                {QStringLiteral("name"), row.name},
                                {QStringLiteral("checked"), row.checked}});
    }
    return rows;
}

void DmrRoomModel::shown() {
    setShowTGPicker(false);
    touchPressed_ = false;
}

void DmrRoomModel::hidden() {
    setShowTGPicker(false);
    touchPressed_ = false;
    // Leaving the screen never leaves the bridge transmitting.
    if (link_.isKZVDMRPTTActive()) link_.pttUpKZVDMR();
}

void DmrRoomModel::pressKey() {
    // Decided once per touch: a touch that pressed does not press again
    // while the bridge's answer is on its way.
    if (touchPressed_ || !linkActive() || link_.isKZVDMRPTTActive()) return;
    haptics_.play(HapticStyle::heavy);
    touchPressed_ = true;
    link_.pttDownKZVDMR();
}

void DmrRoomModel::releaseKey() {
    // The touch that pressed always sends its stop, even before the bridge's
    // transmitting flag has been drawn, so a short tap never sticks.
    const bool release = touchPressed_ || link_.isKZVDMRPTTActive();
    touchPressed_ = false;
    if (release) link_.pttUpKZVDMR();
}

void DmrRoomModel::openTGPicker() {
    if (link_.kzvdmrTGList().isEmpty() || link_.isSwitchingKZVDMRTG()) return;
    setShowTGPicker(true);
}

void DmrRoomModel::closeTGPicker() { setShowTGPicker(false); }

void DmrRoomModel::selectTalkGroup(int tgID) {
    if (tgID != link_.dmrBridgeConfig().talkgroup) link_.switchKZVDMRTG(tgID);
    setShowTGPicker(false);
}

void DmrRoomModel::setShowTGPicker(bool shown) {
    if (shown == showTGPicker_) return;
    showTGPicker_ = shown;
    emit showTGPickerChanged();
}

}  // namespace ptt::dmr
