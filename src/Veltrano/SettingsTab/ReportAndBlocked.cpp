/*
 * Serves the blocked call signs to the views and runs the form that reports a station. Neither
 * class copies the blocked set: each read goes to the view model, and a change comes back through
 * the history model's signal, which the list relays as changed and the form relays again. A form
 * needs a list from setBlocks before it can offer or carry out a block.
 */
#include "Veltrano/SettingsTab/ReportAndBlocked.h"

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/SettingsTab/SettingsRules.h"

namespace ptt::settingstab {

BlockedListModel::BlockedListModel(PTTViewModel& viewModel, QObject* parent) : QObject(parent), vm_(viewModel) {
    connect(vm_.history(), &HistoryModel::blockedCallsignsChanged, this, &BlockedListModel::changed);
}

QStringList BlockedListModel::callsigns() const {
    return sortedCallsigns(QStringList(vm_.blockedCallsigns().begin(), vm_.blockedCallsigns().end()));
}

bool BlockedListModel::isEmpty() const { return vm_.blockedCallsigns().isEmpty(); }

bool BlockedListModel::isBlocked(const QString& callsign) const { return vm_.blockedCallsigns().contains(callsign); }

void BlockedListModel::block(const QString& callsign) { vm_.blockUser(callsign); }

void BlockedListModel::unblock(const QString& callsign) { vm_.unblockUser(callsign); }

QString BlockedListModel::glyph(const QString& symbolName) const { return settingsGlyph(symbolName); }

QString BlockedListModel::shownName(const QString& callsign) const { return shownPeerName(callsign); }

ReportForm::ReportForm(QObject* parent) : QObject(parent) {}

void ReportForm::setCallsign(const QString& callsign) {
    if (callsign == callsign_) return;
    callsign_ = callsign;
    emit changed();
}

QString ReportForm::shownCallsign() const { return shownPeerName(callsign_); }

void ReportForm::setBlocks(BlockedListModel* blocks) {
    if (blocks == blocks_) return;
    // Without this the old list would go on triggering this form's changed after being replaced.
    if (blocks_) disconnect(blocks_, nullptr, this, nullptr);
    blocks_ = blocks;
    if (blocks_) connect(blocks_, &BlockedListModel::changed, this, &ReportForm::changed);
    emit changed();
}

QStringList ReportForm::reasons() const { return reportReasons(); }

void ReportForm::setAdditionalInfo(const QString& text) {
    if (text == additionalInfo_) return;
    additionalInfo_ = text;
    emit changed();
}

bool ReportForm::offersBlock() const {
    // The pointer is tested before isBlocked because the QPointer turns null when the list is
    // deleted; the offer then ends instead of crashing. An empty call sign is never offered.
    return !callsign_.isEmpty() && blocks_ && !blocks_->isBlocked(callsign_);
}

void ReportForm::choose(const QString& reason) {
    if (!reportReasons().contains(reason) || reason == selected_) return;
    selected_ = reason;
    emit changed();
}

void ReportForm::submit() {
    // Once set, submitted_ stays set, so a second call emits nothing.
    if (!canSubmit() || submitted_) return;
    submitted_ = true;
    emit changed();
}

void ReportForm::blockStation() {
    // Asks again at the moment of the click, so a station blocked meanwhile is not blocked twice.
    if (offersBlock()) blocks_->block(callsign_);
}

// The platform has no operation that takes a report, and the app keeps none:
// the confirmation says exactly that, and what the user can do instead.
QString ReportForm::confirmationTitle() const { return QStringLiteral("举报未发送"); }

QString ReportForm::confirmationMessage() const {
    return QStringLiteral("服务器暂不接收举报：这条举报既没有发送，也没有保存。"
                          "如不想再收到该电台的消息，可以屏蔽它。");
}

}  // namespace ptt::settingstab
