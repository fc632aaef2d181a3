#include "Veltrano/History/HistoryModel.h"

#include <QFileInfo>
#include <nlohmann/json.hpp>
#include <QVariantMap>

#include <algorithm>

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

constexpr double kMinimumRecordSeconds = 0.5;
constexpr std::chrono::seconds kCaptionLinger{2};

const char* const kSaveHistoryFailed = "保存通话记录失败: ";
const char* const kSaveTextsFailed = "保存文本消息失败: ";
const char* const kLoadHistoryFailed = "加载通话记录失败: ";
const char* const kLoadTextsFailed = "加载文本消息失败: ";

QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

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
    writer_->setPace(textStorePath(), {.settle = textStoreSettle,
                                       .bytesPerSecond = textStoreBytesPerSecond,
                                       .maxQuiet = textStoreMaxWait});
    writer_->setJournal(textStorePath(), {.path = textJournalPath(textStorePath())});
}

HistoryModel::~HistoryModel() {
    if (playbackTimer_) playbackTimer_->cancel();
    // The store written whole, so that the journal goes.
    if (textJournalDirty_) saveTextMessages();
    writer_.reset();  // writes what is pending
}

QString HistoryModel::textStorePath() const {
    return paths_.dataFile(QString::fromLatin1(textMessagesFileName));
}

void HistoryModel::loadStored() {
    if (auto blocked = defaults_.stringArray(stored::blockedCallsigns)) {
        setBlockedCallsigns(QSet<QString>(blocked->begin(), blocked->end()));
    }
}

void HistoryModel::setCurrentGroupId(std::optional<int64_t> id) {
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

void HistoryModel::setBlockedCallsigns(QSet<QString> callSigns) {
    assign(blockedCallsigns_, std::move(callSigns), &HistoryModel::blockedCallsignsChanged);
    defaults_.setStringArray(stored::blockedCallsigns, QStringList(blockedCallsigns_.begin(), blockedCallsigns_.end()));
}

void HistoryModel::setBlockedCallsignList(const QStringList& callSigns) {
    setBlockedCallsigns(QSet<QString>(callSigns.begin(), callSigns.end()));
}

int64_t HistoryModel::stampedGroupId() const {
    return currentGroupId_.value_or(0);
}

// ---- adding

void HistoryModel::addCallRecord(const CallRecord& record) {
    if (record.duration() < kMinimumRecordSeconds) return;
    CallRecord copy(record.callSign(), record.ssid(), record.startTime(), record.endTime(), record.isSelf(),
                    record.audioData(), stampedGroupId(), record.codec(), record.transcription());
    // A caption still to come finds the record by its session.
    copy.setRecognitionSessionId(record.recognitionSessionId());
    callHistory_.insert(callHistory_.begin(), std::make_shared<const CallRecord>(std::move(copy)));
    if (callHistory_.size() > static_cast<size_t>(maxCallHistoryCount)) callHistory_.resize(maxCallHistoryCount);
    emit callHistoryChanged();
    session_.turnRecorded();
    saveCallHistory();
}

void HistoryModel::addTextMessage(const TextMessage& message, bool received) {
    if (textMessages_.size() >= static_cast<size_t>(maxTextMessageCount)) {
        textMessages_.erase(textMessages_.begin() + (maxTextMessageCount - 1), textMessages_.end());
    }
    textMessages_.insert(textMessages_.begin(), TextMessage(message.sender(), message.ssid(), message.content(),
                                                            message.timestamp(), message.isSelf(), stampedGroupId()));
    journalText(textMessages_.front());
    if (received) {
        receivedTextsGate_->request();
        return;
    }
    textsChangedNow();
}

void HistoryModel::textsChangedNow() {
    receivedTextsGate_->cancel();
    emit textMessagesChanged();
}

// ---- received texts

void HistoryModel::routeReceivedText(const TextMessage& message) {
    session_.radioText(message);
    const std::string& content = message.content();
    if (content.starts_with(kLocationPrefix)) {
        parseLocationMessage(message);
        return;
    }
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
    if (!session_.isConnected()) {
        session_.showError(QStringLiteral("未连接到服务器"));
        return false;
    }
    if (text.isEmpty()) return true;
    const std::string utf8 = text.toStdString();
    if (utf8.starts_with(kLocationPrefix)) {
        voice_->sendCompactText(utf8);
        return true;
    }
    voice_->sendText(utf8);
    addTextMessage(TextMessage(session_.callSign().toStdString(), session_.ssid(), utf8, clock_->now(), true, 0));
    return true;
}

void HistoryModel::sendRadioText(const QString& text) {
    voice_->sendText(text.toStdString());
}

// ---- per-group views and blocking

bool HistoryModel::isOwn(const CallRecord& record) const {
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

void HistoryModel::deleteRecord(const QString& recordId) {
    const std::string id = recordId.toStdString();
    std::erase_if(callHistory_, [&](const CallRecordPtr& r) { return r->id() == id; });
    emit callHistoryChanged();
    saveCallHistory();
}

void HistoryModel::deleteTextMessage(const QString& messageId) {
    const std::string id = messageId.toStdString();
    auto removed = removeTexts(textMessages_, [&](const TextMessage& t) { return t.id() == id; });
    textsChangedNow();
    storeRemovedTexts(std::move(removed));
}

void HistoryModel::deleteSelectedRecords() {
    std::erase_if(callHistory_, [&](const CallRecordPtr& r) { return selectedRecordIds_.contains(q(r->id())); });
    auto removed = removeTexts(textMessages_, [&](const TextMessage& t) { return selectedRecordIds_.contains(q(t.id())); });
    emit callHistoryChanged();
    emit textMessagesChanged();
    setSelectedRecordIds({});
    setIsMultiSelectMode(false);
    saveCallHistory();
    storeRemovedTexts(std::move(removed));
}

void HistoryModel::clearAllHistory() {
    callHistory_.clear();
    auto removed = removeTexts(textMessages_, [](const TextMessage&) { return true; });
    emit callHistoryChanged();
    emit textMessagesChanged();
    saveCallHistory();
    storeRemovedTexts(std::move(removed));
}

void HistoryModel::clearTextMessages() {
    auto removed = removeTexts(textMessages_, [](const TextMessage&) { return true; });
    textsChangedNow();
    storeRemovedTexts(std::move(removed));
}

void HistoryModel::clearCurrentGroupHistory() {
    std::vector<std::string> removed;
    if (!currentGroupId_) {
        callHistory_.clear();
        removed = removeTexts(textMessages_, [](const TextMessage&) { return true; });
    } else {
        const int64_t group = *currentGroupId_;
        std::erase_if(callHistory_, [&](const CallRecordPtr& r) { return r->groupId() == group; });
        removed = removeTexts(textMessages_, [&](const TextMessage& t) { return t.groupId() == group; });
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
            const CallRecordPtr keep = r;
            playRecord(*keep);
            return;
        }
    }
}

void HistoryModel::playRecord(const CallRecord& record) {
    const QString id = q(record.id());
    if (playingRecordId_ == id) {
        stopPlayback();
        return;
    }
    stopPlayback();
    if (record.audioData().empty()) return;
    voice_->playRecordAudio(record.audioData(), record.codec());
    assign(playingRecordId_, std::optional<QString>(id), &HistoryModel::playingRecordIdChanged);

    const double seconds = record.codec() == AudioCodec::opus
                               ? record.duration()
                               : static_cast<double>(record.audioData().size()) / 8000.0;
    const auto delay = std::chrono::milliseconds(static_cast<int64_t>(std::max(0.0, seconds) * 1000.0 + 0.5));
    if (playbackTimer_) playbackTimer_->cancel();
    playbackTimer_ = clock_->singleShot(delay, this, [this, id] {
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
    transcriptionSessionId_ = sessionId;
    assign(transcriptionSpeaker_, std::optional<QString>(speakerKey), &HistoryModel::transcriptionSpeakerChanged);
    assign(currentTranscription_, q(text), &HistoryModel::currentTranscriptionChanged);
    if (!isFinal) return;

    // The newest received record of that session (a turn whose codec changed
    // is recorded in parts; the text covers the whole turn).
    for (auto& r : callHistory_) {
        if (!r->isSelf() && r->recognitionSessionId() == sessionId) {
            auto changed = std::make_shared<CallRecord>(*r);
            changed->setTranscription(text);
            r = std::move(changed);
            emit callHistoryChanged();
            saveCallHistory();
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
    if (!callHistoryWritable_) return;
    writer_->save(paths_.dataFile(QString::fromLatin1(callHistoryFileName)),
                  [snapshot = callHistory_] { return encodeCallRecords(snapshot); },
                  kSaveHistoryFailed);
}

void HistoryModel::saveTextMessages() {
    if (!textMessagesWritable_) return;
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
    textJournalDirty_ = true;
    if (textJournal_->add(added)) requestJournalAppend();
    // Whole writes follow what the journal took, so they cost a share of it.
    if (writer_->journalOutgrown(textStorePath())) saveTextMessages();
}

void HistoryModel::storeRemovedTexts(std::vector<std::string> ids) {
    if (!textMessagesWritable_) return;
    if (!ids.empty() && textJournal_->remove(std::move(ids))) requestJournalAppend();
    saveTextMessages();
}

void HistoryModel::requestJournalAppend() {
    writer_->append(textStorePath(), [journal = textJournal_] { return TextJournalQueue::lines(journal->take()); },
                    kSaveTextsFailed);
}

void HistoryModel::flushStores() {
    // The store written whole, so that nothing waits in the journal.
    if (textJournalDirty_) saveTextMessages();
    writer_->flush();
}

void HistoryModel::loadCallHistory() {
    const double unixNow = ReferenceDate::toUnixSeconds(clock_->now());
    auto loaded = loadCallRecordsFile(paths_.dataFile(QString::fromLatin1(callHistoryFileName)), unixNow);
    for (const auto& failure : loaded.failures) log_.error(kLoadHistoryFailed + failure);
    if (loaded.outcome == LoadedRecords<CallRecord>::Outcome::unreadable) {
        callHistoryWritable_ = !loaded.movedTo.isEmpty();
        return;
    }
    if (loaded.outcome != LoadedRecords<CallRecord>::Outcome::loaded) return;
    std::vector<CallRecordPtr> kept;
    kept.reserve(loaded.records.size());
    for (auto& r : loaded.records) {
        if (r.duration() >= kMinimumRecordSeconds) kept.push_back(std::make_shared<const CallRecord>(std::move(r)));
    }
    const bool dropped = kept.size() != loaded.records.size() || !loaded.failures.empty();
    callHistory_ = std::move(kept);
    emit callHistoryChanged();
    if (dropped) saveCallHistory();
}

void HistoryModel::loadTextMessages() {
    const double unixNow = ReferenceDate::toUnixSeconds(clock_->now());
    auto loaded = loadTextStore(textStorePath(), unixNow, maxTextMessageCount);
    for (const auto& failure : loaded.store.failures) log_.error(kLoadTextsFailed + failure);
    for (const auto& failure : loaded.journalFailures) log_.error(kLoadTextsFailed + failure);
    if (loaded.store.outcome == LoadedRecords<TextMessage>::Outcome::unreadable)
        textMessagesWritable_ = !loaded.store.movedTo.isEmpty();
    if (loaded.journalStuck) textMessagesWritable_ = false;
    if (!textMessagesWritable_) return;
    if (loaded.store.outcome != LoadedRecords<TextMessage>::Outcome::loaded && !loaded.journalFound) return;
    // A store written before received texts were taken in as they are now
    // may hold whole datagrams, controls and direction overrides; they are
    // kept as a text received now would be.
    bool rewritten = false;
    for (TextMessage& message : loaded.texts) {
        if (message.isSelf()) continue;
        bool sanitized = false;
        bool cut = false;
        std::string content = boundReceivedText(sanitizePeerText(message.content(), &sanitized), &cut);
        if (!sanitized && !cut) continue;
        nlohmann::json j = message.toJson();
        j["content"] = std::move(content);
        message = TextMessage::fromJson(j);
        rewritten = true;
    }
    textMessages_ = std::move(loaded.texts);
    emit textMessagesChanged();
    // What the journal held goes into the store, and the journal with it.
    if (!loaded.store.failures.empty() || !loaded.journalFailures.empty() || rewritten || loaded.journalFound)
        saveTextMessages();
}

// ---- texts for the screens

QString HistoryModel::getCacheSize() const {
    // The texts' journal is part of their store.
    static const char* const files[] = {"call_history.json", "text_messages.json", "text_messages.json.journal",
                                        "server_nodes.json", "custom_servers.json"};
    int64_t total = 0;
    for (const char* name : files) {
        const QFileInfo info(paths_.dataFile(QString::fromLatin1(name)));
        if (info.exists()) total += info.size();
    }
    return formatCacheSize(total);
}

QString HistoryModel::formatDuration(int seconds) const {
    return ptt::formatDuration(seconds);
}

}  // namespace ptt
