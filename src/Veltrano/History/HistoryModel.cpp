/*
 * Keeps call records and texts in memory, newest first, and mirrors them to two files through a
 * background writer. A change alters the list, announces it and asks for a save; texts also go
 * through a journal, so that a single one need not wait for the whole file. The stored lists are
 * read on the writer's queue and put behind what arrived meanwhile; until then saves and removals
 * are remembered and carried out at the merge. Views of the current group leave out blocked
 * stations, and a store that falls behind is retried on the clock and reported in a notice.
 */
#include "Veltrano/History/HistoryModel.h"

#include <QFileInfo>
#include <QMetaObject>
#include <nlohmann/json.hpp>
#include <QVariantMap>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "PTTInfra/Runtime/DateTime.h"
#include "PTTInfra/Runtime/PeerText.h"
#include "Veltrano/History/HistoryFormatting.h"
#include "Veltrano/History/LocationText.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Seams/FrameGate.h"
#include "Veltrano/Seams/VoiceService.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/Stores/RecordFiles.h"

namespace ptt {

namespace {

// Applied both when a record is added and when the file is read, so shorter turns written earlier
// disappear from the list and then from the file.
constexpr double kMinimumRecordSeconds = 0.5;
constexpr std::chrono::seconds kCaptionLinger{2};

const char* const kSaveHistoryFailed = "保存通话记录失败: ";
const char* const kSaveTextsFailed = "保存文本消息失败: ";
const char* const kLoadHistoryFailed = "加载通话记录失败: ";
const char* const kLoadTextsFailed = "加载文本消息失败: ";

// The length is passed along, so a NUL inside the string does not end the text early.
QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The audio itself stays out of the map; a screen learns only whether there is some. `own` comes
// from the caller because it depends on who is signed in, not just on the stored flag. The
// "transcription" key is absent when the record has none.
QVariantMap recordMap(const CallRecord& r, bool own) {
    QVariantMap m{{QStringLiteral("id"), q(r.id())},
                  {QStringLiteral("callSign"), q(r.callSign())},
                  {QStringLiteral("ssid"), static_cast<qlonglong>(r.ssid())},
                  {QStringLiteral("startTime"), r.startTime()},
                  {QStringLiteral("endTime"), r.endTime()},
                  {QStringLiteral("duration"), r.duration()},
                  {QStringLiteral("isSelf"), own},
                  {QStringLiteral("groupId"), static_cast<qlonglong>(r.groupId())},
                  {QStringLiteral("codec"), q(std::string(rawValue(r.codec())))},
                  {QStringLiteral("hasAudio"), !r.audioData().empty()}};
    if (r.transcription()) m.insert(QStringLiteral("transcription"), q(*r.transcription()));
    return m;
}

// Removes the texts `remove` picks; their ids.
template <class Pick>
std::vector<std::string> removeTexts(std::vector<TextMessage>& texts, Pick remove) {
    std::vector<std::string> ids;
    // The predicate runs exactly once per element, while the text is still intact, so gathering
    // the ids inside it yields each removed text once and in list order.
    std::erase_if(texts, [&](const TextMessage& t) {
        if (!remove(t)) return false;
        ids.push_back(t.id());
        return true;
    });
    return ids;
}

QVariantMap messageMap(const TextMessage& t, bool own) {
    return {{QStringLiteral("id"), q(t.id())},
            // As they came, a leading U+FEFF included: the screens show them.
            {QStringLiteral("sender"), peerTextFromUtf8(t.sender())},
            {QStringLiteral("ssid"), static_cast<qlonglong>(t.ssid())},
            {QStringLiteral("content"), peerTextFromUtf8(t.content())},
            {QStringLiteral("timestamp"), t.timestamp()},
            {QStringLiteral("isSelf"), own},
            {QStringLiteral("groupId"), static_cast<qlonglong>(t.groupId())}};
}

}  // namespace

// The start's reading of the stores: on the disk queue, or on the thread
// that needs the lists before it got there (a flush, the exit). Once.
struct HistoryModel::StoreLoad {
    // Takes the paths and the time by value, so that run() needs nothing of the model and can work
    // on either thread.
    StoreLoad(QString callFile, QString textFile, double now)
        : callPath(std::move(callFile)), textPath(std::move(textFile)), unixNow(now) {}

    void run() {
        // Held for the whole reading: a second caller waits here until the first is through, then
        // returns on `ran` with the results complete. After its own call to run(), a thread can
        // therefore read the fields without the lock.
        std::lock_guard lock(mutex);
        if (ran) return;
        ran = true;
        calls = loadCallRecordsFile(callPath, unixNow);
        if (calls.outcome == LoadedRecords<CallRecord>::Outcome::loaded) {
            callRecords.reserve(calls.records.size());
            for (auto& r : calls.records) {
                if (r.duration() >= kMinimumRecordSeconds) callRecords.push_back(std::make_shared<const CallRecord>(std::move(r)));
            }
            // Must come before the clear, as it compares counts: ten records read with two of 0.3
            // s leave eight, so the file no longer matches the list and is written anew. Entries
            // that failed to parse count as dropped too.
            callsDropped = callRecords.size() != calls.records.size() || !calls.failures.empty();
            calls.records.clear();
        }
        texts = loadTextStore(textPath, unixNow, maxTextMessageCount);
        // A store written before received texts were taken in as they are
        // now may hold whole datagrams, controls and direction overrides;
        // they are kept as a text received now would be.
        for (TextMessage& message : texts.texts) {
            // Own texts were typed here and are left as stored.
            if (message.isSelf()) continue;
            bool sanitized = false;
            bool cut = false;
            // Cleaned first and bounded second, so the limit applies to the text that is kept and
            // not to characters that are removed anyway.
            std::string content = boundReceivedText(sanitizePeerText(message.content(), &sanitized), &cut);
            if (!sanitized && !cut) continue;
            // Only the content is replaced; the other fields go through the JSON form as they
            // were. An untouched text skips this, and a store with none changed is not rewritten
            // on that account.
            nlohmann::json j = message.toJson();
            j["content"] = std::move(content);
            message = TextMessage::fromJson(j);
            textsRewritten = true;
        }
    }

    const QString callPath;
    const QString textPath;
    const double unixNow;
    std::mutex mutex;
    bool ran = false;
    LoadedRecords<CallRecord> calls;
    std::vector<CallRecordPtr> callRecords;  // those kept, newest first
    bool callsDropped = false;
    LoadedTextStore texts;
    bool textsRewritten = false;
};

HistoryModel::HistoryModel(std::shared_ptr<VoiceService> voice, std::shared_ptr<AppClock> clock, AppPaths paths,
                           Runtime& runtime, UserDefaults& defaults, Session session, QObject* parent)
    : QObject(parent),
      log_("com.morvane.veltrano", "ViewModel"),
      voice_(std::move(voice)),
      clock_(std::move(clock)),
      paths_(std::move(paths)),
      defaults_(defaults),
      session_(std::move(session)),
      writer_(std::make_unique<StoreWriter>(runtime, log_)),
      receivedTextsGate_(std::make_unique<FrameGate>(clock_, this, [this] { emit textMessagesChanged(); })),
      textJournal_(std::make_shared<TextJournalQueue>(maxTextMessageCount)) {
    // Only the text store has a pace and a journal. The call history is always written whole, when
    // a save asks for it.
    writer_->setPace(textStorePath(), {.settle = textStoreSettle,
                                       .bytesPerSecond = textStoreBytesPerSecond,
                                       .maxQuiet = textStoreMaxWait});
    writer_->setJournal(textStorePath(), {.path = textJournalPath(textStorePath())});
    // The writer's thread outlives no model: the destructor ends it first.
    writer_->setOnWritten([this](const StoreWriter::Written& written) {
        // The result arrives on the writer's thread, while the health fields and signals belong to
        // the model's. The queued call takes it across, with a copy of `written` because the
        // reference does not last that long.
        QMetaObject::invokeMethod(this, [this, written] { storeWritten(written); }, Qt::QueuedConnection);
    });
}

// The order matters. The write callback goes first, so that the last writes post nothing to a
// model being destroyed; the load is merged before the save, which would otherwise only be noted
// for later; the writer ends last, with that save already queued.
HistoryModel::~HistoryModel() {
    if (playbackTimer_) playbackTimer_->cancel();
    writer_->setOnWritten(nullptr);
    // A whole write without what a load still under way reads would lose it.
    applyLoadedStores(false);
    // The store written whole, so that the journal goes.
    if (textJournalDirty_) saveTextMessages();
    writer_.reset();  // writes what is pending
}

QString HistoryModel::textStorePath() const {
    return paths_.dataFile(QString::fromLatin1(textMessagesFileName));
}

QString HistoryModel::callHistoryPath() const {
    return paths_.dataFile(QString::fromLatin1(callHistoryFileName));
}

void HistoryModel::loadStored() {
    // Without a stored list the set stays as it is. With one, the setter also writes the same call
    // signs back to the defaults.
    if (auto blocked = defaults_.stringArray(stored::blockedCallsigns)) {
        setBlockedCallsigns(QSet<QString>(blocked->begin(), blocked->end()));
    }
}

void HistoryModel::setCurrentGroupId(std::optional<int64_t> id) {
    // The entries themselves do not change with the group, but the filtered views do, so both
    // lists are announced; the same id again announces nothing.
    if (currentGroupId_ == id) return;
    currentGroupId_ = id;
    emit callHistoryChanged();
    emit textMessagesChanged();
}

void HistoryModel::setIsMultiSelectMode(bool on) {
    assign(isMultiSelectMode_, on, &HistoryModel::isMultiSelectModeChanged);
}

void HistoryModel::setSelectedRecordIds(QSet<QString> ids) {
    assign(selectedRecordIds_, std::move(ids), &HistoryModel::selectedRecordIdsChanged);
}

void HistoryModel::setSelectedRecordIdList(const QStringList& ids) {
    setSelectedRecordIds(QSet<QString>(ids.begin(), ids.end()));
}

// Writes the defaults at every call, in whatever order the set yields. It does not announce the
// two history lists, although what they show depends on the set; blockUser and unblockUser do that
// themselves.
void HistoryModel::setBlockedCallsigns(QSet<QString> callSigns) {
    assign(blockedCallsigns_, std::move(callSigns), &HistoryModel::blockedCallsignsChanged);
    defaults_.setStringArray(stored::blockedCallsigns, QStringList(blockedCallsigns_.begin(), blockedCallsigns_.end()));
}

void HistoryModel::setBlockedCallsignList(const QStringList& callSigns) {
    setBlockedCallsigns(QSet<QString>(callSigns.begin(), callSigns.end()));
}

// Entries added while no group is current carry group 0.
int64_t HistoryModel::stampedGroupId() const {
    return currentGroupId_.value_or(0);
}

// ---- adding

void HistoryModel::addCallRecord(const CallRecord& record) {
    if (record.duration() < kMinimumRecordSeconds) return;
    // Built anew because the group is stamped here: whatever group the given record carries is
    // ignored in favour of the current one.
    CallRecord copy(record.callSign(), record.ssid(), record.startTime(), record.endTime(), record.isSelf(),
                    record.audioData(), stampedGroupId(), record.codec(), record.transcription());
    // A caption still to come finds the record by its session.
    copy.setRecognitionSessionId(record.recognitionSessionId());
    // Held as shared constant objects, so a snapshot for the writer copies pointers and not the
    // audio. The newest stands in front, which is why the cut below drops the oldest.
    callHistory_.insert(callHistory_.begin(), std::make_shared<const CallRecord>(std::move(copy)));
    if (callHistory_.size() > static_cast<size_t>(maxCallHistoryCount)) callHistory_.resize(maxCallHistoryCount);
    emit callHistoryChanged();
    session_.turnRecorded();
    saveCallHistory();
}

void HistoryModel::addTextMessage(const TextMessage& message, bool received) {
    if (textMessages_.size() >= static_cast<size_t>(maxTextMessageCount)) {
        // Makes room before the insertion: a full list is cut to one below the cap, its oldest
        // texts going, and the new one brings it back to the cap.
        textMessages_.erase(textMessages_.begin() + (maxTextMessageCount - 1), textMessages_.end());
    }
    textMessages_.insert(textMessages_.begin(), TextMessage(message.sender(), message.ssid(), message.content(),
                                                            message.timestamp(), message.isSelf(), stampedGroupId()));
    // Journals the list's own entry and not the argument, since only the entry has the stamped
    // group and the id under which it can be removed later.
    journalText(textMessages_.front());
    // A received text leaves its announcement to the gate, whose callback emits the same signal;
    // an own text is announced at once, so that it appears as soon as it is sent.
    if (received) {
        receivedTextsGate_->request();
        return;
    }
    textsChangedNow();
}

void HistoryModel::textsChangedNow() {
    // This announcement covers any still waiting in the gate, which would only make the screens
    // read the list a second time.
    receivedTextsGate_->cancel();
    emit textMessagesChanged();
}

// ---- received texts

void HistoryModel::routeReceivedText(const TextMessage& message) {
    // Comes before the filters, so the session sees every received text, including those that
    // never reach the list.
    session_.radioText(message);
    const std::string& content = message.content();
    // A location text becomes a position for the session and is never listed, even when it cannot
    // be parsed; in that case it is dropped without a word.
    if (content.starts_with(kLocationPrefix)) {
        parseLocationMessage(message);
        return;
    }
    // Matched in this exact case and only at the very start: a text that mentions "LOC:" further
    // on is listed as usual.
    if (content.starts_with("LOC:") || content.starts_with("[json]")) return;
    addTextMessage(message, true);
}

void HistoryModel::parseLocationMessage(const TextMessage& message) {
    const auto position = parseLocationText(message.content());
    if (!position) return;
    session_.peerPosition(q(message.sender()), message.ssid(), position->latitude, position->longitude);
}

// ---- sending

bool HistoryModel::sendText(const QString& text) {
    // The one case that returns false. The caller can then keep what was typed, since nothing was
    // sent or stored.
    if (!session_.isConnected()) {
        session_.showError(QStringLiteral("未连接到服务器"));
        return false;
    }
    // Counts as done: nothing is sent or listed, and the caller gets true.
    if (text.isEmpty()) return true;
    const std::string utf8 = text.toStdString();
    // A location goes out in the compact form and leaves no entry, matching the receiving side,
    // which does not list such texts either.
    if (utf8.starts_with(kLocationPrefix)) {
        voice_->sendCompactText(utf8);
        return true;
    }
    voice_->sendText(utf8);
    // The final 0 is only a placeholder for the group; addTextMessage replaces it with the current
    // one.
    addTextMessage(TextMessage(session_.callSign().toStdString(), session_.ssid(), utf8, clock_->now(), true, 0));
    return true;
}

void HistoryModel::sendRadioText(const QString& text) {
    // Unlike sendText, this neither checks the connection nor adds an entry to the list.
    voice_->sendText(text.toStdString());
}

// ---- per-group views and blocking

bool HistoryModel::isOwn(const CallRecord& record) const {
    // With no call sign to ask for, an empty one is passed, and isOwnEntry then falls back on the
    // stored flag.
    return isOwnEntry(record.isSelf(), q(record.callSign()), session_.callSign ? session_.callSign() : QString());
}

bool HistoryModel::isOwn(const TextMessage& message) const {
    return isOwnEntry(message.isSelf(), q(message.sender()), session_.callSign ? session_.callSign() : QString());
}

void HistoryModel::signedInStationChanged() {
    // Which entries are own, and so which a block hides, follows the account.
    emit callHistoryChanged();
    emit textMessagesChanged();
}

// With no current group, the entries of all groups pass. Blocking never hides an own entry, even
// if the own call sign is in the set. The lookup in that set is exact in letter case, whereas the
// test for own entries is not.
std::vector<CallRecordPtr> HistoryModel::currentGroupCallHistory() const {
    std::vector<CallRecordPtr> out;
    for (const auto& r : callHistory_) {
        if (currentGroupId_ && r->groupId() != *currentGroupId_) continue;
        if (!isOwn(*r) && blockedCallsigns_.contains(q(r->callSign()))) continue;
        out.push_back(r);
    }
    return out;
}

std::vector<TextMessage> HistoryModel::currentGroupTextMessages() const {
    std::vector<TextMessage> out;
    // The same filter as for the call records, but the texts are copied out, so the result does
    // not depend on the list afterwards.
    for (const auto& t : textMessages_) {
        if (currentGroupId_ && t.groupId() != *currentGroupId_) continue;
        if (!isOwn(t) && blockedCallsigns_.contains(q(t.sender()))) continue;
        out.push_back(t);
    }
    return out;
}

QVariantList HistoryModel::callHistoryList() const {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(callHistory_.size()));
    // The full list, unfiltered: other groups and blocked stations are included.
    for (const auto& r : callHistory_) list.push_back(recordMap(*r, isOwn(*r)));
    return list;
}

QVariantList HistoryModel::textMessageList() const {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(textMessages_.size()));
    for (const auto& t : textMessages_) list.push_back(messageMap(t, isOwn(t)));
    return list;
}

QVariantList HistoryModel::currentGroupCallHistoryList() const {
    QVariantList list;
    for (const auto& r : currentGroupCallHistory()) list.push_back(recordMap(*r, isOwn(*r)));
    return list;
}

QVariantList HistoryModel::currentGroupTextMessageList() const {
    QVariantList list;
    for (const auto& t : currentGroupTextMessages()) list.push_back(messageMap(t, isOwn(t)));
    return list;
}

QVariantList HistoryModel::recentCallHistoryList() const {
    QVariantList list;
    for (const auto& r : callHistory_) {
        // Only entries that pass the filters count towards the limit, so a run of blocked ones at
        // the front does not shorten the result. Going through the list directly also spares
        // building the whole filtered view for a few rows. The filters must stay the same as in
        // currentGroupCallHistory.
        if (list.size() >= recentEntryCount) break;
        if (currentGroupId_ && r->groupId() != *currentGroupId_) continue;
        const bool own = isOwn(*r);
        if (!own && blockedCallsigns_.contains(q(r->callSign()))) continue;
        list.push_back(recordMap(*r, own));
    }
    return list;
}

QVariantList HistoryModel::recentTextMessageList() const {
    QVariantList list;
    // Same walk and same limit for the texts; its filters have to match currentGroupTextMessages.
    for (const auto& t : textMessages_) {
        if (list.size() >= recentEntryCount) break;
        if (currentGroupId_ && t.groupId() != *currentGroupId_) continue;
        const bool own = isOwn(t);
        if (!own && blockedCallsigns_.contains(q(t.sender()))) continue;
        list.push_back(messageMap(t, own));
    }
    return list;
}

QStringList HistoryModel::selectedRecordIdList() const {
    return QStringList(selectedRecordIds_.begin(), selectedRecordIds_.end());
}

QStringList HistoryModel::blockedCallsignList() const {
    return QStringList(blockedCallsigns_.begin(), blockedCallsigns_.end());
}

// Changes a copy and passes it through the setter, so that the new set is announced and stored.
// The call sign goes in exactly as given, without trimming or change of case, and has to match an
// entry's in that form to hide it.
void HistoryModel::blockUser(const QString& callSign) {
    QSet<QString> blocked = blockedCallsigns_;
    blocked.insert(callSign);
    setBlockedCallsigns(std::move(blocked));
    emit callHistoryChanged();
    emit textMessagesChanged();
}

void HistoryModel::unblockUser(const QString& callSign) {
    QSet<QString> blocked = blockedCallsigns_;
    blocked.remove(callSign);
    setBlockedCallsigns(std::move(blocked));
    emit callHistoryChanged();
    emit textMessagesChanged();
}

bool HistoryModel::isUserBlocked(const QString& callSign) const {
    return blockedCallsigns_.contains(callSign);
}

// ---- deleting

std::vector<std::string> HistoryModel::removeTextsWhere(std::function<bool(const TextMessage&)> pick) {
    auto ids = removeTexts(textMessages_, pick);
    // The list does not yet hold what is being read, so the pick is kept and applied to that at
    // the merge. It may thus run long after the caller has returned and must own what it compares
    // with: callers capture by value. The returned ids cover only texts already in the list.
    if (loading_) textRemovalsDuringLoad_.push_back(std::move(pick));
    return ids;
}

void HistoryModel::removeCallRecordsWhere(std::function<bool(const CallRecord&)> pick) {
    // No ids are gathered here, because the call history has no journal; a removal reaches its
    // file with the next whole write.
    std::erase_if(callHistory_, [&](const CallRecordPtr& r) { return pick(*r); });
    if (loading_) callRemovalsDuringLoad_.push_back(std::move(pick));
}

void HistoryModel::deleteRecord(const QString& recordId) {
    removeCallRecordsWhere([id = recordId.toStdString()](const CallRecord& r) { return r.id() == id; });
    emit callHistoryChanged();
    saveCallHistory();
}

void HistoryModel::deleteTextMessage(const QString& messageId) {
    auto removed = removeTextsWhere([id = messageId.toStdString()](const TextMessage& t) { return t.id() == id; });
    textsChangedNow();
    storeRemovedTexts(std::move(removed));
}

void HistoryModel::deleteSelectedRecords() {
    // A copy, because the selection is emptied below while the two picks may still be waiting for
    // a load to finish.
    const QSet<QString> selected = selectedRecordIds_;
    removeCallRecordsWhere([selected](const CallRecord& r) { return selected.contains(q(r.id())); });
    auto removed = removeTextsWhere([selected](const TextMessage& t) { return selected.contains(q(t.id())); });
    emit callHistoryChanged();
    emit textMessagesChanged();
    setSelectedRecordIds({});
    setIsMultiSelectMode(false);
    saveCallHistory();
    storeRemovedTexts(std::move(removed));
}

void HistoryModel::clearAllHistory() {
    // During a load this also empties what is being read. Entries that arrive after the clearing
    // stay, since a remembered pick is applied only to the stored ones.
    removeCallRecordsWhere([](const CallRecord&) { return true; });
    auto removed = removeTextsWhere([](const TextMessage&) { return true; });
    emit callHistoryChanged();
    emit textMessagesChanged();
    saveCallHistory();
    storeRemovedTexts(std::move(removed));
}

void HistoryModel::clearTextMessages() {
    auto removed = removeTextsWhere([](const TextMessage&) { return true; });
    textsChangedNow();
    storeRemovedTexts(std::move(removed));
}

void HistoryModel::clearCurrentGroupHistory() {
    std::vector<std::string> removed;
    if (!currentGroupId_) {
        // Without a current group the view shows all groups, so clearing it removes everything.
        removeCallRecordsWhere([](const CallRecord&) { return true; });
        removed = removeTextsWhere([](const TextMessage&) { return true; });
    } else {
        // Copied for the picks: one that waits for a load must still mean this group, even if
        // another is current by then.
        const int64_t group = *currentGroupId_;
        removeCallRecordsWhere([group](const CallRecord& r) { return r.groupId() == group; });
        removed = removeTextsWhere([group](const TextMessage& t) { return t.groupId() == group; });
    }
    emit callHistoryChanged();
    emit textMessagesChanged();
    saveCallHistory();
    storeRemovedTexts(std::move(removed));
}

// ---- playback

void HistoryModel::playRecord(const QString& recordId) {
    const std::string id = recordId.toStdString();
    for (const auto& r : callHistory_) {
        if (r->id() == id) {
            // `r` refers into the list, and the signals sent during playback may lead to a change
            // of that list. The extra pointer keeps the record alive until the call returns.
            const CallRecordPtr keep = r;
            playRecord(*keep);
            return;
        }
    }
}

void HistoryModel::playRecord(const CallRecord& record) {
    const QString id = q(record.id());
    // Asking for the record that is playing stops it, so one button can serve for both.
    if (playingRecordId_ == id) {
        stopPlayback();
        return;
    }
    // Comes before the audio check, so choosing a record without audio still ends what was
    // playing.
    stopPlayback();
    if (record.audioData().empty()) return;
    voice_->playRecordAudio(record.audioData(), record.codec());
    assign(playingRecordId_, std::optional<QString>(id), &HistoryModel::playingRecordIdChanged);

    // An Opus record's size says nothing certain about its length, so its measured duration is
    // used. For the others 8000 bytes count as one second: 20000 bytes make 2.5 s.
    const double seconds = record.codec() == AudioCodec::opus
                               ? record.duration()
                               : static_cast<double>(record.audioData().size()) / 8000.0;
    // Adding 0.5 rounds to the nearest millisecond: 8005 bytes are 1000.625 ms and become 1001. A
    // negative duration counts as zero.
    const auto delay = std::chrono::milliseconds(static_cast<int64_t>(std::max(0.0, seconds) * 1000.0 + 0.5));
    if (playbackTimer_) playbackTimer_->cancel();
    playbackTimer_ = clock_->singleShot(delay, this, [this, id] {
        // Clears only the mark of the record it was started for, never that of a later one. It
        // does not stop the voice service, whose audio should have run out by then.
        if (playingRecordId_ == id) assign(playingRecordId_, std::optional<QString>(), &HistoryModel::playingRecordIdChanged);
    });
}

void HistoryModel::stopPlayback() {
    if (playbackTimer_) playbackTimer_->cancel();
    playbackTimer_.reset();
    voice_->stopRecordPlayback();
    assign(playingRecordId_, std::optional<QString>(), &HistoryModel::playingRecordIdChanged);
}

// ---- captions

// A caption is told by its recognition session, never by its speaker: a
// late final text of one station must not land in another's record, nor in
// a later turn of its own.
void HistoryModel::handleTranscriptionUpdate(const std::string& speaker, const Uuid& sessionId,
                                             const std::string& text, bool isFinal) {
    const QString speakerKey = q(speaker);
    // Set for interim texts as well, so that the delayed clearing below can tell whether its
    // caption is still the one on show.
    transcriptionSessionId_ = sessionId;
    assign(transcriptionSpeaker_, std::optional<QString>(speakerKey), &HistoryModel::transcriptionSpeakerChanged);
    assign(currentTranscription_, q(text), &HistoryModel::currentTranscriptionChanged);
    // Interim texts change only the caption on the screen; a record gets the final one.
    if (!isFinal) return;

    // The newest received record of that session (a turn whose codec changed
    // is recorded in parts; the text covers the whole turn).
    for (auto& r : callHistory_) {
        if (!r->isSelf() && r->recognitionSessionId() == sessionId) {
            // Replaced and not altered in place: snapshots given to the writer share the old
            // record, which may be being encoded on another thread at this moment.
            auto changed = std::make_shared<CallRecord>(*r);
            changed->setTranscription(text);
            r = std::move(changed);
            emit callHistoryChanged();
            saveCallHistory();
            // The list runs newest first, so the first match is the latest part, and older parts
            // of the same turn stay without the text.
            break;
        }
    }

    // The caption goes 2 s after its final text, unless another recognition's
    // caption has taken its place meanwhile.
    clock_->singleShot(kCaptionLinger, this, [this, sessionId] {
        if (transcriptionSessionId_ == sessionId) {
            transcriptionSessionId_.reset();
            assign(currentTranscription_, QString(), &HistoryModel::currentTranscriptionChanged);
            assign(transcriptionSpeaker_, std::optional<QString>(), &HistoryModel::transcriptionSpeakerChanged);
        }
    });
}

// ---- stores

void HistoryModel::saveCallHistory() {
    // False once an unreadable file could not be moved aside; a save would then overwrite data
    // that might still be recovered.
    if (!callHistoryWritable_) return;
    // Written once the list holds what is being read.
    if (loading_) {
        callSaveAfterLoad_ = true;
        return;
    }
    // The list is copied now and encoded when the writer gets to it, so later changes neither
    // disturb this write nor slip into it.
    writer_->save(callHistoryPath(), [snapshot = callHistory_] { return encodeCallRecords(snapshot); },
                  kSaveHistoryFailed);
}

void HistoryModel::saveTextMessages() {
    if (!textMessagesWritable_) return;
    if (loading_) {
        textSaveAfterLoad_ = true;
        return;
    }
    // Cleared only once a write is really asked for. A save put off by a load returns above and
    // leaves it set.
    textJournalDirty_ = false;
    // What waits for the journal is in the snapshot. Its removals still go
    // into the journal before the store is replaced: the old store holds
    // those texts, and a crash in between must not bring them back.
    auto covered = std::make_shared<const TextJournalQueue::Batch>(textJournal_->take());
    writer_->save(textStorePath(), [snapshot = textMessages_] { return encodeTextMessages(snapshot); },
                  kSaveTextsFailed, [covered] { return TextJournalQueue::removalLines(*covered); });
}

void HistoryModel::journalText(const TextMessage& added) {
    if (!textMessagesWritable_) return;
    // Set before anything is queued, so that a flush or the destructor knows a whole write is
    // still owed. There is no check for a load here: a text that arrives during one is journaled
    // right away, and only the whole write waits.
    textJournalDirty_ = true;
    if (textJournal_->add(added)) requestJournalAppend();
    // Whole writes follow what the journal took, so they cost a share of it.
    if (writer_->journalOutgrown(textStorePath())) saveTextMessages();
}

void HistoryModel::storeRemovedTexts(std::vector<std::string> ids) {
    if (!textMessagesWritable_) return;
    // The removal goes into the journal at once, while the paced whole write may take its time; a
    // crash in between then does not bring the texts back.
    if (!ids.empty() && textJournal_->remove(std::move(ids))) requestJournalAppend();
    // Asked for even without ids: during a load a removal may match only texts still being read,
    // and the save noted here takes those out of the file after the merge.
    saveTextMessages();
}

void HistoryModel::requestJournalAppend() {
    // The batch is taken when the append runs, so texts queued until then go out together. The job
    // holds the queue by shared pointer and does not touch the model.
    writer_->append(textStorePath(), [journal = textJournal_] { return TextJournalQueue::lines(journal->take()); },
                    kSaveTextsFailed);
}

void HistoryModel::flushStores() {
    // Has to come first: while the load is pending, a save is only remembered and the flush would
    // find nothing to write.
    applyLoadedStores();
    // The store written whole, so that nothing waits in the journal.
    if (textJournalDirty_) saveTextMessages();
    writer_->flush();
}

// ---- what a write of a store came to

void HistoryModel::storeWritten(const StoreWriter::Written& written) {
    const bool texts = written.path == textStorePath();
    if (!texts && written.path != callHistoryPath()) return;
    StoreHealth& health = texts ? textHealth_ : callHealth_;
    const bool wasBehind = health.behind;
    // A success does not reset the code: a store can be written and still be behind, and the
    // notice then goes on naming the last cause.
    if (!written.ok) health.errorCode = written.errorCode;
    health.behind = written.behind;
    if (health.behind) {
        // What the list holds is written whole again, on the clock: nothing
        // else may come to ask for it.
        if (!health.retry)
            health.retry = clock_->singleShot(health.retryDelay, this, [this, &health] { retryStore(health); });
    } else {
        if (health.retry) health.retry->cancel();
        health.retry.reset();
        health.retryDelay = storeRetryFirst;
        // Logged only on the change from behind to caught up, not after every good write.
        if (wasBehind) log_.notice(texts ? "文本消息已重新保存" : "通话记录已重新保存");
    }
    updateStorageNotice();
}

void HistoryModel::retryStore(StoreHealth& health) {
    // Emptied before the save, so that storeWritten can set a new timer if this attempt fails too.
    health.retry.reset();
    // The first retry waits storeRetryFirst, the second twice and the third four times as long, up
    // to storeRetryLongest. A write that catches up starts this over.
    health.retryDelay = std::min(health.retryDelay * 2, storeRetryLongest);
    if (&health == &textHealth_) {
        saveTextMessages();
    } else {
        saveCallHistory();
    }
}

QString HistoryModel::storageNotice() const {
    // Dismissing hides that one sentence. If the cause or the affected store changes, the text
    // differs and is shown again.
    return storageNotice_ == dismissedStorageNotice_ ? QString() : storageNotice_;
}

void HistoryModel::dismissStorageNotice() {
    if (storageNotice().isEmpty()) return;
    dismissedStorageNotice_ = storageNotice_;
    emit storageNoticeChanged();
}

void HistoryModel::updateStorageNotice() {
    const QString before = storageNotice();
    // With both stores behind, the sentence names both but gives the texts' error as the cause.
    storageNotice_ = storageNoticeText(textHealth_.behind, callHealth_.behind,
                                       textHealth_.behind ? textHealth_.errorCode : callHealth_.errorCode);
    // Once it has gone, the next failure is news again.
    if (storageNotice_.isEmpty()) dismissedStorageNotice_.clear();
    // Compares what is visible, not what is stored: a dismissed notice that stays the same through
    // repeated failures causes no signal.
    if (storageNotice() != before) emit storageNoticeChanged();
}

// ---- reading the stores

void HistoryModel::loadStores() {
    // The load object is kept after use, so a second call finds it and does nothing; the files are
    // read once per model.
    if (load_) return;
    load_ = std::make_shared<StoreLoad>(callHistoryPath(), textStorePath(), ReferenceDate::toUnixSeconds(clock_->now()));
    // Set before the task is queued, so every removal or save from here on is remembered for the
    // merge.
    loading_ = true;
    // The model outlives the task: its destructor ends the disk queue first.
    writer_->run([this, load = load_] {
        load->run();
        QMetaObject::invokeMethod(this, [this] { applyLoadedStores(); }, Qt::QueuedConnection);
    });
}

void HistoryModel::applyLoadedStores(bool announce) {
    // The posted call, a flush and the destructor all come here; the first one merges and the
    // others find nothing left to do.
    if (!loading_) return;
    load_->run();  // at once, when the disk queue has not got to it
    // Must be off before the two merges: the saves they ask for would otherwise be put off again,
    // with nothing left to carry them out.
    loading_ = false;
    applyLoadedCallHistory(*load_, announce);
    applyLoadedTexts(*load_, announce);
    callRemovalsDuringLoad_.clear();
    textRemovalsDuringLoad_.clear();
    if (announce) emit storesLoaded();
}

void HistoryModel::applyLoadedCallHistory(StoreLoad& load, bool announce) {
    for (const auto& failure : load.calls.failures) log_.error(kLoadHistoryFailed + failure);
    const bool asked = std::exchange(callSaveAfterLoad_, false);
    if (load.calls.outcome == LoadedRecords<CallRecord>::Outcome::unreadable)
        callHistoryWritable_ = !load.calls.movedTo.isEmpty();
    if (load.calls.outcome == LoadedRecords<CallRecord>::Outcome::loaded) {
        std::vector<CallRecordPtr> read = std::move(load.callRecords);
        for (const auto& removed : callRemovalsDuringLoad_)
            std::erase_if(read, [&](const CallRecordPtr& r) { return removed(*r); });
        // What came in meanwhile is newer; with it, the list keeps its cap.
        const bool cameMeanwhile = !callHistory_.empty();
        // By id, so that a record already in the list is not added twice.
        std::unordered_set<std::string> present;
        for (const auto& r : callHistory_) present.insert(r->id());
        for (auto& r : read) {
            // Stored records go behind those that arrived during the load, which keeps the list
            // newest first.
            if (!present.count(r->id())) callHistory_.push_back(std::move(r));
        }
        // With the file at the cap and three new records, the three oldest go. A list that comes
        // from the file alone is not cut here.
        if (cameMeanwhile && callHistory_.size() > static_cast<size_t>(maxCallHistoryCount))
            callHistory_.resize(maxCallHistoryCount);
        if (announce) emit callHistoryChanged();
    }
    // A save asked for during the load is made up for now, and a file that held dropped or
    // unreadable entries is brought in line with the list.
    if (asked || (load.calls.outcome == LoadedRecords<CallRecord>::Outcome::loaded && load.callsDropped))
        saveCallHistory();
}

void HistoryModel::applyLoadedTexts(StoreLoad& load, bool announce) {
    LoadedTextStore& loaded = load.texts;
    for (const auto& failure : loaded.store.failures) log_.error(kLoadTextsFailed + failure);
    for (const auto& failure : loaded.journalFailures) log_.error(kLoadTextsFailed + failure);
    // Taken before the early returns, so that the request does not outlive the load.
    const bool asked = std::exchange(textSaveAfterLoad_, false);
    if (loaded.store.outcome == LoadedRecords<TextMessage>::Outcome::unreadable)
        textMessagesWritable_ = !loaded.store.movedTo.isEmpty();
    // A journal that is stuck rules out writing even when the store itself was read, because the
    // two are only valid together.
    if (loaded.journalStuck) textMessagesWritable_ = false;
    if (!textMessagesWritable_) return;
    // A journal can be found without a store, and its texts then still have to be merged. With
    // neither, the list stays as it is and only a save asked for meanwhile remains.
    if (loaded.store.outcome != LoadedRecords<TextMessage>::Outcome::loaded && !loaded.journalFound) {
        if (asked) saveTextMessages();
        return;
    }
    std::vector<TextMessage> read = std::move(loaded.texts);
    for (const auto& removed : textRemovalsDuringLoad_) std::erase_if(read, removed);
    const bool cameMeanwhile = !textMessages_.empty();
    // Texts that arrive during the load are journaled at once, so the reading may return one the
    // list already has; the ids keep it from showing twice.
    std::unordered_set<std::string> present;
    for (const TextMessage& t : textMessages_) present.insert(t.id());
    for (TextMessage& t : read) {
        if (!present.count(t.id())) textMessages_.push_back(std::move(t));
    }
    if (cameMeanwhile && textMessages_.size() > static_cast<size_t>(maxTextMessageCount))
        textMessages_.erase(textMessages_.begin() + maxTextMessageCount, textMessages_.end());
    // Also cancels an announcement waiting in the gate. The destructor passes false, so no signal
    // leaves a model that is going.
    if (announce) textsChangedNow();
    // What the journal held goes into the store, and the journal with it.
    if (asked || !loaded.store.failures.empty() || !loaded.journalFailures.empty() || load.textsRewritten ||
        loaded.journalFound)
        saveTextMessages();
}

// ---- texts for the screens

QString HistoryModel::getCacheSize() const {
    // The texts' journal is part of their store.
    static const char* const files[] = {"call_history.json", "text_messages.json", "text_messages.json.journal",
                                        "server_nodes.json", "custom_servers.json"};
    // Files that do not exist add nothing, so before anything has been stored the result is "0 B".
    int64_t total = 0;
    for (const char* name : files) {
        const QFileInfo info(paths_.dataFile(QString::fromLatin1(name)));
        if (info.exists()) total += info.size();
    }
    return formatCacheSize(total);
}

QString HistoryModel::formatDuration(int seconds) const {
    // The qualification is needed: the bare name would find this method first, and it would call
    // itself without end.
    return ptt::formatDuration(seconds);
}

}  // namespace ptt
