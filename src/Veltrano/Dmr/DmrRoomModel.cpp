#include "Veltrano/Dmr/DmrRoomModel.h"

#include "Veltrano/Dmr/DmrRules.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::dmr {

DmrRoomModel::DmrRoomModel(PTTViewModel& viewModel, QObject* parent) : QObject(parent), vm_(viewModel) {
    for (auto signal : {&PTTViewModel::dmrConnectionStateChanged, &PTTViewModel::dmrStateChanged,
                        &PTTViewModel::isKZVDMRPTTActiveChanged, &PTTViewModel::isKZVDMRReceivingChanged,
                        &PTTViewModel::kzvdmrRxCallsignChanged, &PTTViewModel::kzvdmrRxDMRIDChanged,
                        &PTTViewModel::kzvdmrTGListChanged, &PTTViewModel::isSwitchingKZVDMRTGChanged,
                        &PTTViewModel::dmrBridgeConfigChanged}) {
        connect(&vm_, signal, this, &DmrRoomModel::changed);
    }
    for (auto signal : {&PTTViewModel::kzvdmrAudioLevelChanged, &PTTViewModel::isKZVDMRPTTActiveChanged,
                        &PTTViewModel::isKZVDMRReceivingChanged}) {
        connect(&vm_, signal, this, &DmrRoomModel::meterChanged);
    }
    connect(&vm_, &PTTViewModel::kzvdmrLastHeardListChanged, this, &DmrRoomModel::lastHeardChanged);
}

bool DmrRoomModel::linkActive() const { return vm_.dmrConnectionState() == LinkState::active; }

QVariantMap DmrRoomModel::dashboard() const {
    const DMRBridgeConfig& config = vm_.dmrBridgeConfig();
    const Lamp ws = wsLamp(vm_.dmrConnectionState());
    const TalkGroupButton tg = talkGroupButton(config.talkgroup, vm_.kzvdmrTGList(), vm_.isSwitchingKZVDMRTG());
    const RxPanel rx = rxPanel(vm_.isKZVDMRReceiving(), vm_.kzvdmrRxCallsign(), vm_.kzvdmrRxDMRID());
    return {
        {QStringLiteral("wsText"), ws.text},
        {QStringLiteral("wsColor"), ws.color},
        {QStringLiteral("dmrText"), dmrStateText(vm_.dmrState())},
        {QStringLiteral("dmrColor"), dmrStateColor(vm_.dmrState())},
        {QStringLiteral("border"), dashboardBorder(vm_.isKZVDMRPTTActive(), vm_.isKZVDMRReceiving())},
        {QStringLiteral("callsign"), config.callsign},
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
    const Meter m = meter(vm_.isKZVDMRPTTActive(), vm_.isKZVDMRReceiving(), vm_.kzvdmrAudioLevel());
    return {{QStringLiteral("label"), m.label},
            {QStringLiteral("color"), m.color},
            {QStringLiteral("active"), m.active},
            {QStringLiteral("fill"), m.fill},
            {QStringLiteral("readout"), m.readout}};
}

QVariantList DmrRoomModel::lastHeard() const {
    QVariantList rows;
    for (const KZVDMRLastHeardItem& item : vm_.kzvdmrLastHeardList()) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(item.id.toString())},
            {QStringLiteral("mark"), item.isTx ? QStringLiteral("TX") : QStringLiteral("RX")},
            {QStringLiteral("markColor"), item.isTx ? theme::red() : theme::green()},
            {QStringLiteral("callsign"), item.callsign.isEmpty() ? QStringLiteral("---") : item.callsign},
            {QStringLiteral("dmrID"), item.dmrID != 0 ? QString::number(item.dmrID) : QString()},
            {QStringLiteral("time"), lastHeardTime(item.timestamp)},
        });
    }
    return rows;
}

QVariantMap DmrRoomModel::talkKey() const {
    const bool down = vm_.isKZVDMRPTTActive();
    const KeyLook look = keyLook(down, linkActive());
    const KeyStyle style = keyStyle(look);
    const StatusLine line =
        statusLine(down, vm_.isKZVDMRReceiving(), vm_.dmrConnectionState(), vm_.dmrConnectionError());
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
    for (const TalkGroupRow& row : talkGroupRows(vm_.kzvdmrTGList(), vm_.dmrBridgeConfig().talkgroup)) {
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
    if (vm_.isKZVDMRPTTActive()) vm_.pttUpKZVDMR();
}

void DmrRoomModel::pressKey() {
    // Decided once per touch: a touch that pressed does not press again
    // while the bridge's answer is on its way.
    if (touchPressed_ || !linkActive() || vm_.isKZVDMRPTTActive()) return;
    haptics_.play(HapticStyle::heavy);
    touchPressed_ = true;
    vm_.pttDownKZVDMR();
}

void DmrRoomModel::releaseKey() {
    // The touch that pressed always sends its stop, even before the bridge's
    // transmitting flag has been drawn, so a short tap never sticks.
    const bool release = touchPressed_ || vm_.isKZVDMRPTTActive();
    touchPressed_ = false;
    if (release) vm_.pttUpKZVDMR();
}

void DmrRoomModel::openTGPicker() {
    if (vm_.kzvdmrTGList().isEmpty() || vm_.isSwitchingKZVDMRTG()) return;
    setShowTGPicker(true);
}

void DmrRoomModel::closeTGPicker() { setShowTGPicker(false); }

void DmrRoomModel::selectTalkGroup(int tgID) {
    if (tgID != vm_.dmrBridgeConfig().talkgroup) vm_.switchKZVDMRTG(tgID);
    setShowTGPicker(false);
}

void DmrRoomModel::setShowTGPicker(bool shown) {
    if (shown == showTGPicker_) return;
    showTGPicker_ = shown;
    emit showTGPickerChanged();
}

}  // namespace ptt::dmr
