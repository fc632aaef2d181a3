/*
 * Holds the classic voice screen's own state and turns its taps into calls on the view model,
 * history, volume and actions objects. The constructor ties their change signals to refresh
 * methods or straight to this object's signals, then reads the current values once, since signals
 * report only later changes. Most taps change a model and leave the screen to follow when that
 * model's signal comes back. Menus, popovers, the report sheet, the full text and the dismissed
 * error are kept here instead. The models are held by reference and must outlive this object.
 */
#include "Veltrano/Voice/VoiceTabState.h"

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Voice/VoiceControls.h"
#include "Veltrano/Voice/VoiceHistory.h"
#include "Veltrano/Voice/VoiceScreenActions.h"
#include "Veltrano/Volume/VolumeModel.h"

namespace ptt::voice {

QString VoiceTabState::shownReportCallsign() const { return shownPeerName(reportCallsignText()); }

namespace {
// A station's name or id as it came, a leading U+FEFF included.
QString q(const std::string& s) { return peerTextFromUtf8(s); }
// currentError() compares this with the view model's message character for character, so the two
// wordings have to stay identical for a stale complaint to be recognized.
const QString kNotConnectedText = QStringLiteral("未连接到服务器");
}  // namespace

// history_ is a member that also has this object as its QObject parent. Members are destroyed
// before the QObject base deletes its children, so it has left the child list by then and is not
// deleted twice.
VoiceTabState::VoiceTabState(PTTViewModel& viewModel, GroupsModel& groups, HistoryModel& history,
                             VolumeModel& volume, VoiceScreenActions& actions, QObject* parent)
    : QObject(parent),
      vm_(viewModel),
      groups_(groups),
      records_(history),
      volume_(volume),
      actions_(actions),
      popovers_({.startPolling = [this] { actions_.startVolumePolling(); },
                 .stopPolling = [this] { actions_.stopVolumePolling(); },
                 .changed = [this](VolumePopovers::Popover) { emit popoversChanged(); }}),
      history_(this) {
    for (auto signal : {&HistoryModel::callHistoryChanged, &HistoryModel::textMessagesChanged,
                        &HistoryModel::blockedCallsignsChanged})
        connect(&records_, signal, this, &VoiceTabState::refreshHistory);
    connect(&groups_, &GroupsModel::currentGroupChanged, this, &VoiceTabState::refreshHistory);
    connect(&vm_, &PTTViewModel::callSignChanged, this, &VoiceTabState::refreshHistory);
    // An open menu looks its station up in the current block list, so a change there must reach
    // the menus as well as the rows.
    connect(&records_, &HistoryModel::blockedCallsignsChanged, this, &VoiceTabState::menusChanged);
    connect(&records_, &HistoryModel::selectedRecordIdsChanged, this, [this] {
        history_.setSelection(records_.selectedRecordIds());
        emit selectionChanged();
    });
    connect(&records_, &HistoryModel::playingRecordIdChanged, this,
            [this] { history_.setPlayingId(records_.playingRecordIdText()); });
    connect(&vm_, &PTTViewModel::receiveDetailsChanged, this, &VoiceTabState::refreshReceive);
    connect(&groups_, &GroupsModel::currentGroupChanged, this, &VoiceTabState::conferenceModeChanged);
    for (auto signal : {&PTTViewModel::speechRecognitionEnabledChanged, &PTTViewModel::currentSpeakerChanged})
        connect(&vm_, signal, this, &VoiceTabState::captionChanged);
    for (auto signal : {&HistoryModel::currentTranscriptionChanged, &HistoryModel::transcriptionSpeakerChanged})
        connect(&records_, signal, this, &VoiceTabState::captionChanged);
    connect(&vm_, &PTTViewModel::errorMessageChanged, this, [this] {
        // Clearing the message also counts as a difference: after "A" is dismissed, an empty
        // message resets the dismissal, and a second "A" is shown again.
        if (vm_.errorMessage() != dismissedError_) dismissedError_.reset();
        emit errorLineChanged();
    });
    // The error line depends on the link as well as on the message, so it can change while the
    // message stays the same.
    connect(&vm_, &PTTViewModel::isConnectedChanged, this, &VoiceTabState::errorLineChanged);
    connect(&vm_, &PTTViewModel::noticeChanged, this, &VoiceTabState::noticeChanged);
    refreshHistory();
    history_.setSelection(records_.selectedRecordIds());
    history_.setPlayingId(records_.playingRecordIdText());
    refreshReceive();
}

// Reads everything afresh, so each signal tied to it can call it without saying what changed.
void VoiceTabState::refreshHistory() {
    history_.setSignedInCallSign(vm_.callSign());
    history_.setSources(records_.currentGroupCallHistory(), records_.currentGroupTextMessages());
}

void VoiceTabState::refreshReceive() {
    const bool opus = vm_.receiveCodec() == AudioCodec::opus;
    const QString dmr = q(vm_.currentSpeakerDmrID().value_or(std::string()));
    // The signal does not tell whether these two values changed, so they are compared with the
    // last published pair. A missing ID counts as an empty string.
    if (opus == receiveIsOpus_ && dmr == speakerDmrID_) return;
    receiveIsOpus_ = opus;
    speakerDmrID_ = dmr;
    emit receiveChanged();
}

void VoiceTabState::setMessageText(const QString& text) {
    // Stops the round trip when the text field writes back the value it was just given.
    if (text == messageText_) return;
    messageText_ = text;
    emit messageTextChanged();
}

// ---- popovers and the enlarged button

void VoiceTabState::setShowSpeakerSlider(bool shown) { popovers_.setSpeaker(shown); }
void VoiceTabState::setShowMicSlider(bool shown) { popovers_.setMic(shown); }
void VoiceTabState::toggleSpeakerSlider() { popovers_.toggleSpeaker(); }
void VoiceTabState::toggleMicSlider() { popovers_.toggleMic(); }
void VoiceTabState::dismissPopovers() { popovers_.dismiss(); }

void VoiceTabState::screenClosed() {
    dismissPopovers();
    closeMenus();
    dismissReport();
}

void VoiceTabState::toggleExpanded() {
    isPTTExpanded_ = !isPTTExpanded_;
    emit isPTTExpandedChanged();
    // Only enlarging closes the popovers; shrinking the button leaves them alone.
    if (isPTTExpanded_) dismissPopovers();
}

// The value is narrowed to float before unitValue(), so the value it works on is the one the
// volume model is given.
void VoiceTabState::setSpeakerVolume(double value) { volume_.assignSpeakerVolume(unitValue(static_cast<float>(value))); }
void VoiceTabState::setMicVolume(double value) { volume_.assignMicVolume(unitValue(static_cast<float>(value))); }

// ---- codec, captions, message

bool VoiceTabState::isConferenceMode() const {
    // Having no current group counts as not being in a conference.
    const auto& group = groups_.currentGroup();
    return group && group->type == kConferenceGroupType;
}

void VoiceTabState::switchCodec() {
    const auto& group = groups_.currentGroup();
    // The group's type takes part in the choice, and no group is passed on as nullopt. When no
    // next codec comes back, the present one stays.
    const auto next = switchedTxCodec(vm_.txCodec(), group ? std::optional<int64_t>(group->type) : std::nullopt);
    if (next) vm_.assignTxCodec(*next);
}

// Only switching on depends on recognition being available; switching off always goes through. A
// refused switch leaves the setting off and reports through the error line.
void VoiceTabState::toggleCaptions() {
    const bool on = !vm_.speechRecognitionEnabled();
    // Captions that could never appear: say why instead of lighting up.
    if (on && !vm_.isSpeechRecognitionAvailable()) {
        vm_.setErrorMessage(PTTViewModel::captionsUnavailableText());
        return;
    }
    vm_.setSpeechRecognitionEnabled(on);
}

bool VoiceTabState::captionsOn() const {
    return vm_.speechRecognitionEnabled() && vm_.isSpeechRecognitionAvailable();
}

bool VoiceTabState::captionVisible() const {
    // The namespace is spelled out because the member function of the same name hides the free
    // one; the same holds for the other qualified calls below.
    return ptt::voice::captionVisible(vm_.speechRecognitionEnabled(), records_.currentTranscription(),
                                      records_.transcriptionSpeaker(), vm_.currentSpeakerText());
}

void VoiceTabState::sendMessage() {
    // The send button tests only for non-empty text, so this call has the last word on whether
    // there is anything to send.
    const auto text = messageToSend(messageText_);
    if (!text) return;
    // Offline, nothing goes out and the error line says why, again if it
    // was dismissed; what was typed stays in the field for when the link is
    // back.
    if (records_.sendText(*text)) {
        setMessageText(QString());
    } else if (dismissedError_) {
        // The same complaint again need not raise errorMessageChanged, so the dismissal is lifted
        // here and the line announced directly.
        dismissedError_.reset();
        emit errorLineChanged();
    }
}

QString VoiceTabState::currentError() const {
    const auto& error = vm_.errorMessage();
    // An empty result means that no line is shown. The dismissal matches on the text itself, so a
    // different error gets through.
    if (!error || error->isEmpty() || error == dismissedError_) return {};
    // A link that came back makes the old complaint stale.
    if (*error == kNotConnectedText && vm_.isConnected()) return {};
    return *error;
}

QString VoiceTabState::errorLine() const {
    return currentError();
}

QString VoiceTabState::notice() const {
    return vm_.notice();
}

void VoiceTabState::dismissError() {
    // An error that is not visible must not be marked as dismissed. Otherwise a "not connected"
    // message hidden while the link is up would stay hidden when the link drops again.
    if (currentError().isEmpty()) return;
    dismissedError_ = vm_.errorMessage();
    emit errorLineChanged();
}

void VoiceTabState::dismissNotice() {
    vm_.dismissNotice();
}

// ---- history rows

void VoiceTabState::tapEntry(const QString& entryId, bool rowCut) {
    // The row is looked up by id at the time of the tap, so an entry that has left the list
    // meanwhile is simply ignored.
    for (int row = 0; row < history_.count(); ++row) {
        const HistoryEntry& e = history_.entries()[static_cast<size_t>(row)];
        if (e.id != entryId) continue;
        // A text counts as cut if either the layout elided it or the model shortened its content;
        // a voice row never does.
        const bool textCut = !e.isVoice && (rowCut || history_.data(history_.index(row), VoiceHistoryModel::ContentCutRole).toBool());
        switch (rowTapAction(e.isVoice, records_.isMultiSelectMode(), textCut)) {
            case RowTapAction::play: records_.playRecord(entryId); break;
            case RowTapAction::toggleSelection: toggleSelection(entryId); break;
            case RowTapAction::showFullText:
                fullText_ = history_.fullText(entryId);
                emit fullTextChanged();
                break;
            case RowTapAction::nothing: break;
        }
        return;
    }
}

void VoiceTabState::closeFullText() {
    if (!fullText_) return;
    fullText_.reset();
    emit fullTextChanged();
}

void VoiceTabState::toggleSelection(const QString& entryId) {
    // The history model gets a whole new set, and the rows and toolbar follow from its
    // selectedRecordIdsChanged.
    records_.setSelectedRecordIds(toggledSelection(records_.selectedRecordIds(), entryId));
}

// A press reported at (40, 100) becomes an empty bubble at (40, 110); the empty viewport stands
// for a list that is not known.
void VoiceTabState::longPressEntry(const QString& entryId, QPointF point) {
    // The bubble's top edge lies 10 under the reported point.
    longPressBubble(entryId, QRectF(point.x(), point.y() + 10, 0, 0), QRectF());
}

void VoiceTabState::longPressBubble(const QString& entryId, QRectF bubble, QRectF viewport) {
    if (!longPressOpensMenu(records_.isMultiSelectMode())) return;
    // Position, opening time and target are all set before the signal, because the menu properties
    // share menusChanged and are read again when it fires. Opening one menu does not close the
    // other, and both share the bubble, viewport and time.
    const auto open = [&](std::optional<MenuTarget>& menu, MenuTarget target) {
        menuBubble_ = bubble;
        menuViewport_ = viewport;
        menuOpenedAtMs_ = monotonicMs();
        menu = std::move(target);
        emit menusChanged();
    };
    // Calls are searched before texts, so an id found in both opens the call's menu. An id found
    // in neither opens nothing.
    for (const auto& r : records_.currentGroupCallHistory()) {
        if (q(r->id()) != entryId) continue;
        open(menuRecord_, MenuTarget{entryId, q(r->callSign()), records_.isOwn(*r)});
        return;
    }
    for (const auto& t : records_.currentGroupTextMessages()) {
        if (q(t.id()) != entryId) continue;
        open(menuText_, MenuTarget{entryId, q(t.sender()), records_.isOwn(t)});
        return;
    }
}

int64_t VoiceTabState::monotonicMs() const {
    // Without a clock the time is 0; menuTakesPress() then skips the comparison, so the 0 is not
    // measured against anything.
    const auto& clock = vm_.appClock();
    return clock ? clock->monotonicMs() : 0;
}

bool VoiceTabState::menuTakesPress() const {
    if (!anyMenuOpen()) return false;
    // Without a clock every press on an open menu counts; otherwise the opening time and the
    // present time decide.
    return !vm_.appClock() || ptt::voice::menuTakesPress(menuOpenedAtMs_, monotonicMs());
}

// ---- multi-select toolbar

QString VoiceTabState::selectionCountText() const {
    return ptt::voice::selectionCountText(records_.selectedRecordIds().size());
}
bool VoiceTabState::deleteSelectedEnabled() const {
    return ptt::voice::deleteSelectedEnabled(records_.selectedRecordIds().size());
}

void VoiceTabState::cancelMultiSelect() {
    records_.setIsMultiSelectMode(false);
    // menuMultiSelect() adds to the ids already selected, so any left here would turn up in the
    // next selection.
    records_.setSelectedRecordIds({});
}

void VoiceTabState::deleteSelected() {
    // QML can call this whatever the button's state, so the button's rule is checked again.
    if (!deleteSelectedEnabled()) return;
    records_.deleteSelectedRecords();
}

// ---- long-press menus

bool VoiceTabState::menuIsBlocked(bool onRecord) const {
    // The block list is read at each query, unlike isSelf, which was fixed when the menu opened. A
    // closed menu gives false.
    const auto& m = menu(onRecord);
    return m && records_.blockedCallsigns().contains(m->station);
}
bool VoiceTabState::recordMenuIsSelf() const { return menuRecord_ && menuRecord_->isSelf; }
bool VoiceTabState::textMenuIsSelf() const { return menuText_ && menuText_->isSelf; }
bool VoiceTabState::recordMenuIsBlocked() const { return menuIsBlocked(true); }
bool VoiceTabState::textMenuIsBlocked() const { return menuIsBlocked(false); }

void VoiceTabState::closeMenu(bool onRecord) {
    auto& m = menu(onRecord);
    if (!m) return;
    m.reset();
    emit menusChanged();
}

void VoiceTabState::closeMenus() {
    if (!anyMenuOpen()) return;
    menuRecord_.reset();
    menuText_.reset();
    // One signal covers both menus, sent after both are reset so that no reader sees one still
    // open.
    emit menusChanged();
}

void VoiceTabState::menuMultiSelect(bool onRecord) {
    // This is a copy, not a reference: the calls below raise signals, and a handler that closed
    // the menu would otherwise empty the target while it is in use. The other menu actions copy it
    // for the same reason.
    const auto m = menu(onRecord);
    if (!m) return;
    records_.setIsMultiSelectMode(true);
    QSet<QString> ids = records_.selectedRecordIds();
    ids.insert(m->id);
    records_.setSelectedRecordIds(std::move(ids));
    closeMenu(onRecord);
}

void VoiceTabState::menuDelete(bool onRecord) {
    const auto m = menu(onRecord);
    if (!m) return;
    // Calls and texts are deleted through separate methods, so onRecord has to match the menu the
    // item was opened from.
    if (onRecord)
        records_.deleteRecord(m->id);
    else
        records_.deleteTextMessage(m->id);
    closeMenu(onRecord);
}

void VoiceTabState::menuReport(bool onRecord) {
    const auto m = menu(onRecord);
    if (!m) return;
    // The report keeps its own copy of the station, so the sheet stays open with its name after
    // the menu closes.
    reportCallsign_ = m->station;
    emit reportCallsignChanged();
    closeMenu(onRecord);
}

void VoiceTabState::menuBlock(bool onRecord) {
    const auto m = menu(onRecord);
    if (!m) return;
    // The direction is decided from the block list at the moment of the press, so one menu item
    // serves for both blocking and unblocking.
    if (blockActionFor(records_.blockedCallsigns(), m->station) == BlockAction::unblock)
        records_.unblockUser(m->station);
    else
        records_.blockUser(m->station);
    closeMenu(onRecord);
}

void VoiceTabState::dismissReport() {
    // With no report open nothing is emitted, so screenClosed() can call this freely.
    if (!reportCallsign_) return;
    reportCallsign_.reset();
    emit reportCallsignChanged();
}

}  // namespace ptt::voice
