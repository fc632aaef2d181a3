/*
 * Keeps edits in form_, so the fields on screen can differ from what DmrLinkModel holds until a
 * save hands them over. A setter changes its value and whatever depends on it, then emits
 * formChanged once, which also refreshes the talk-group rows. The device token, the notice and the
 * link state are not part of that copy: they are read from the link on each call and announced
 * through linkChanged. A change of the link's settings does not reload the form; only shown()
 * does.
 */
#include "Veltrano/Dmr/DmrSettingsModel.h"

#include <QClipboard>
#include <QGuiApplication>

#include <chrono>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/Seams/AppClock.h"

namespace ptt::dmr {

using namespace std::chrono_literals;

namespace {
constexpr auto toastTime = 1500ms;
constexpr auto joinDelay = 300ms;
}  // namespace

DmrSettingsModel::DmrSettingsModel(DmrLinkModel& link, QObject* parent) : QObject(parent), link_(link) {
    // The four signals must share one signature, because the braced list deduces a single
    // member-pointer type.
    for (auto signal : {&DmrLinkModel::dmrConnectionStateChanged, &DmrLinkModel::dmrStateChanged,
                        &DmrLinkModel::dmrBridgeConfigChanged, &DmrLinkModel::secretsNoticeChanged}) {
        connect(&link_, signal, this, &DmrSettingsModel::linkChanged);
    }
    connect(&link_, &DmrLinkModel::kzvdmrTGListChanged, this, &DmrSettingsModel::talkGroupsChanged);
    // The checked row depends on the form's talk group as well as on the announced list, so either
    // change has to refresh the rows.
    connect(this, &DmrSettingsModel::formChanged, this, &DmrSettingsModel::talkGroupsChanged);
}

void DmrSettingsModel::shown() {
    // Nothing else clears this flag: after enterRoom() it stays set, and further taps are ignored,
    // until the screen is shown again.
    isJoining_ = false;
    form_ = formFromConfig(link_.dmrBridgeConfig());
    // What a load sets off in the phone's change handlers, once, after the
    // whole load: the preset of a loaded network other than BrandMeister,
    // the talk group into the custom entry, the module entry's rule.
    if (form_.networkType != DMRNetworkType::brandmeister) {
        const PresetResult r = applyNetworkPreset(form_.networkType, form_.dmrServer, form_.dmrPort, form_.module);
        form_.dmrServer = r.dmrServer;
        form_.dmrPort = r.dmrPort;
        form_.module = r.module;
    }
    talkgroupChanged();
    form_.module = normalizedModule(form_.module);
    // Emitted without comparing old and new values, after the last handler, so the screen never
    // reads a half-loaded form.
    emit formChanged();
    emit toastsChanged();
}

void DmrSettingsModel::setCallsign(const QString& v) {
    if (v == form_.callsign) return;
    form_.callsign = v;
    emit formChanged();
}

void DmrSettingsModel::setDmrID(const QString& v) {
    if (v == form_.dmrID) return;
    form_.dmrID = v;
    emit formChanged();
}

void DmrSettingsModel::setPassword(const QString& v) {
    if (v == form_.password) return;
    form_.password = v;
    emit formChanged();
}

// Overwrites the custom entry too, so picking a group replaces whatever was typed there.
void DmrSettingsModel::setTalkgroup(int v) {
    if (v == form_.talkgroup) return;
    form_.talkgroup = v;
    talkgroupChanged();
    emit formChanged();
}

void DmrSettingsModel::talkgroupChanged() { form_.customTG = QString::number(form_.talkgroup); }

void DmrSettingsModel::setCustomTG(const QString& v) {
    if (v == form_.customTG) return;
    form_.customTG = v;
    customTGChanged();
    emit formChanged();
}

// Writes the talk group directly instead of through setTalkgroup(), which would rewrite the text
// while it is being typed. An unusable entry keeps the last good group: with 91 selected, clearing
// the field or typing "0" leaves 91.
void DmrSettingsModel::customTGChanged() {
    if (form_.customTG.isEmpty()) return;
    const auto n = parseWholeInt(form_.customTG);
    if (!n || *n < 1) return;
    form_.talkgroup = *n;
}

int DmrSettingsModel::networkIndex() const {
    for (size_t i = 0; i < dmr_network::allCases.size(); ++i) {
        if (dmr_network::allCases[i] == form_.networkType) return static_cast<int>(i);
    }
    return 0;
}

void DmrSettingsModel::setNetworkIndex(int index) {
    if (index < 0 || index >= static_cast<int>(dmr_network::allCases.size())) return;
    setNetworkType(dmr_network::allCases[static_cast<size_t>(index)]);
}

void DmrSettingsModel::setNetworkType(DMRNetworkType type) {
    // Choosing the current network again stops here, so the preset does not run over a server,
    // port or module edited by hand.
    if (type == form_.networkType) return;
    form_.networkType = type;
    const PresetResult r = applyNetworkPreset(type, form_.dmrServer, form_.dmrPort, form_.module);
    form_.dmrServer = r.dmrServer;
    form_.dmrPort = r.dmrPort;
    form_.module = r.module;
    emit formChanged();
}

void DmrSettingsModel::setDmrServer(const QString& v) {
    if (v == form_.dmrServer) return;
    form_.dmrServer = v;
    emit formChanged();
}

void DmrSettingsModel::setDmrPortText(const QString& v) {
    const auto n = parseWholeInt(v.trimmed());
    if (!n || *n == form_.dmrPort) return;
    form_.dmrPort = *n;
    emit formChanged();
}

void DmrSettingsModel::setModule(const QString& v) {
    const QString normal = normalizedModule(v);
    // The field shows the rule's result even when the stored value stays.
    form_.module = normal;
    emit formChanged();
}

QStringList DmrSettingsModel::networkNames() const {
    QStringList names;
    for (DMRNetworkType t : dmr_network::allCases) names.append(dmr_network::displayName(t));
    return names;
}

QVariantList DmrSettingsModel::talkGroupOptions() const {
    QVariantList options;
    for (const TalkGroupRow& row : talkGroupRows(link_.kzvdmrTGList(), form_.talkgroup)) {
        options.append(QVariantMap{{QStringLiteral("tgID"), row.tgID},
                                   {QStringLiteral("text"), row.number + QStringLiteral(" - ") + row.name}});
    }
    return options;
}

// Builds its rows from the same call and arguments as talkGroupOptions(), which is what makes the
// index fit that list. Change both together.
int DmrSettingsModel::talkGroupIndex() const {
    const QList<TalkGroupRow> rows = talkGroupRows(link_.kzvdmrTGList(), form_.talkgroup);
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].checked) return i;
    }
    return -1;
}

void DmrSettingsModel::stepEssid(int delta) {
    const int next = form_.essid + delta;
    // A step that would leave 0 to 99 is refused whole, not clamped: from 95, a delta of 10 gives
    // 105 and the value stays 95.
    if (next < 0 || next > 99) return;
    form_.essid = next;
    emit formChanged();
}

void DmrSettingsModel::decreaseColorCode() {
    // The limits keep stepping within 0 to 15. A loaded value outside that range can only move
    // back towards it: 20 can go down but not up.
    if (!colorCodeCanDecrease()) return;
    --form_.colorCode;
    emit formChanged();
}

void DmrSettingsModel::increaseColorCode() {
    if (!colorCodeCanIncrease()) return;
    ++form_.colorCode;
    emit formChanged();
}

void DmrSettingsModel::decreaseSlot() {
    // Same pattern for the slot, which steps between 1 and 2.
    if (!slotCanDecrease()) return;
    --form_.slot;
    emit formChanged();
}

void DmrSettingsModel::increaseSlot() {
    if (!slotCanIncrease()) return;
    ++form_.slot;
    emit formChanged();
}

QString DmrSettingsModel::deviceToken() const { return link_.dmrBridgeConfig().deviceToken; }
QString DmrSettingsModel::deviceTokenText() const {
    return dmr::deviceTokenText(deviceToken(), link_.isDeviceTokenUnknown(), link_.isWaitingForKeyring());
}
QString DmrSettingsModel::secretsNotice() const { return link_.secretsNotice(); }
QString DmrSettingsModel::tokenNote() const { return dmr::deviceTokenNote(link_.tokenKeeping()); }

QVariantMap DmrSettingsModel::link() const {
    const LinkStatus s = linkStatus(linkReport(link_));
    return {{QStringLiteral("text"), s.text},
            {QStringLiteral("busyText"), s.busyText},
            {QStringLiteral("color"), s.color},
            {QStringLiteral("controls"), s.controls},
            {QStringLiteral("dmrState"), shownPeerName(link_.dmrState())}};
}

// The link's config is read at save time, not at load, so a device token that arrived while the
// screen was open is included in what configFromForm() receives.
void DmrSettingsModel::saveConfig() { link_.saveDmrBridgeConfig(configFromForm(form_, link_.dmrBridgeConfig())); }

// The flag is passed by reference so both toasts share this. With taps at 0 and 1000 ms, the first
// timer hides the toast at 1500 and the second, at 2500, finds it already false and emits nothing.
void DmrSettingsModel::setToast(bool& flag, bool value) {
    if (flag == value) return;
    flag = value;
    emit toastsChanged();
}

void DmrSettingsModel::save() {
    saveConfig();
    // Shows that the settings were handed over. The keyring may still be working, and a failure
    // there appears through secretsNotice().
    setToast(showSavedToast_, true);
    // Each tap ends its own showing: a second tap does not extend the first.
    link_.appClock()->singleShot(toastTime, this, [this] { setToast(showSavedToast_, false); });
}

void DmrSettingsModel::copyToken() {
    if (!canCopyToken()) return;
    // The cast gives null when the application object is not a GUI one, and the clipboard is then
    // left alone.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->clipboard()->setText(deviceToken());
    }
    setToast(showCopiedToast_, true);
    link_.appClock()->singleShot(toastTime, this, [this] { setToast(showCopiedToast_, false); });
}

void DmrSettingsModel::listen() {
    // Must come before the connect: the save publishes the new config at once, and connectKZVDMR()
    // uses that config. If the token is still missing while the save runs, the link waits for it.
    saveConfig();
    link_.connectKZVDMR();
}

// If the link is in the room, this also leaves it and returns to the earlier group.
void DmrSettingsModel::stopListening() { link_.disconnectKZVDMR(); }

// Does not save the form, so unsaved edits have no effect on the room. joinKZVDMR() itself
// connects when the bridge is configured and there is no session or the last one ended in error.
void DmrSettingsModel::enterRoom() {
    if (isJoining_) return;
    isJoining_ = true;
    emit toastsChanged();
    emit closeRequested();
    link_.appClock()->singleShot(joinDelay, this, [this] {
        link_.joinKZVDMR();
        emit roomEntered();
    });
}

}  // namespace ptt::dmr
