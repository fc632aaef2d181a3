#pragma once

// What was said in the group: the call history (every finished turn with its
// audio), the group texts, their two stores, the routing of received texts,
// sending texts, the per-group views without blocked call signs, deleting,
// playing a stored record and the live caption. Main thread; the stores'
// reading, encoding and writing run on the disk queue (StoreWriter); texts
// added reach the text store's journal there (TextJournal).
//
// The stores are read at start on the disk queue (a journal left by a loop
// of crashes may take seconds to replay): the lists start with what comes
// in meanwhile, and what was read joins it below, less what was deleted or
// cleared meanwhile. Until then nothing writes a store whole (it would lose
// what is still being read); texts go to the journal as ever.
//
// A store that cannot be written (a full disk, a quota, a read-only folder)
// keeps what it could not take in the lists, tries again with what they
// hold on the clock (storeRetryFirst, doubling up to storeRetryLongest), and
// says so in `storageNotice` until a write of it succeeds.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Uuid.h"
#include "PTTInfra/Services/PTTRecords.h"
#include "Veltrano/Core/AppPaths.h"
#include "Veltrano/Core/AssignAndNotify.h"
#include "Veltrano/Stores/StoreWriter.h"
#include "Veltrano/Stores/TextJournal.h"

namespace ptt {

class AppClock;
class AppTimer;
class FrameGate;
class Runtime;
class UserDefaults;
class VoiceService;

// Records are shared between the list, its snapshots on the disk queue and
// the screens; a record changes only by being replaced.
using CallRecordPtr = std::shared_ptr<const CallRecord>;

class HistoryModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentTranscription READ currentTranscription NOTIFY currentTranscriptionChanged)
    Q_PROPERTY(QString transcriptionSpeaker READ transcriptionSpeakerText NOTIFY transcriptionSpeakerChanged)
    Q_PROPERTY(QVariantList callHistory READ callHistoryList NOTIFY callHistoryChanged)
    Q_PROPERTY(QString playingRecordId READ playingRecordIdText NOTIFY playingRecordIdChanged)
    Q_PROPERTY(bool isMultiSelectMode READ isMultiSelectMode WRITE setIsMultiSelectMode NOTIFY isMultiSelectModeChanged)
    Q_PROPERTY(QStringList selectedRecordIds READ selectedRecordIdList WRITE setSelectedRecordIdList
                   NOTIFY selectedRecordIdsChanged)
    Q_PROPERTY(QVariantList textMessages READ textMessageList NOTIFY textMessagesChanged)
    Q_PROPERTY(QStringList blockedCallsigns READ blockedCallsignList WRITE setBlockedCallsignList
                   NOTIFY blockedCallsignsChanged)
    Q_PROPERTY(QVariantList currentGroupCallHistory READ currentGroupCallHistoryList NOTIFY callHistoryChanged)
    Q_PROPERTY(QVariantList currentGroupTextMessages READ currentGroupTextMessageList NOTIFY textMessagesChanged)
    // The newest `recentEntryCount` of each per-group view, for a screen that
    // shows only a few entries: read at every change, they cost that screen
    // ten texts rather than two hundred.
    Q_PROPERTY(QVariantList recentCallHistory READ recentCallHistoryList NOTIFY callHistoryChanged)
    Q_PROPERTY(QVariantList recentTextMessages READ recentTextMessageList NOTIFY textMessagesChanged)
    // While texts or call records cannot be saved: a sentence saying which,
    // why, and that they are saved (and it goes) once they can be. Empty
    // otherwise, and once dismissed until what it says changes.
    Q_PROPERTY(QString storageNotice READ storageNotice NOTIFY storageNoticeChanged)

public:
    static constexpr int maxTextMessageCount = 200;
    static constexpr int maxCallHistoryCount = 500;
    static constexpr int recentEntryCount = 10;
    static constexpr const char* callHistoryFileName = "call_history.json";
    static constexpr const char* textMessagesFileName = "text_messages.json";
    // A text added (received or sent) goes into the text store's journal
    // (TextJournal) rather than the store being written again whole: a
    // burst waits textStoreSettle and is one append, and a write of n bytes
    // is followed by n / textStoreBytesPerSecond of quiet, at most
    // textStoreMaxWait. So a text is on disk within textStoreMaxWait (and the
    // write) whatever came before it, and a flood costs about what it adds,
    // at most some 200 texts' worth every textStoreMaxWait. The store is
    // written whole once the journal holds twice its bytes, after a removal
    // and on exit, which leaves no journal.
    static constexpr std::chrono::milliseconds textStoreSettle{500};
    static constexpr std::chrono::milliseconds textStoreMaxWait{2000};
    static constexpr uint64_t textStoreBytesPerSecond = 256 * 1024;
    // A store that could not be written is tried again this long after the
    // failure, then twice as long after each further one, up to the longest.
    static constexpr std::chrono::milliseconds storeRetryFirst{1000};
    static constexpr std::chrono::milliseconds storeRetryLongest{8000};

    // What the history reads of the session and tells it. Every member is set.
    struct Session {
        std::function<bool()> isConnected;
        // The station's call sign and SSID, for its own texts.
        std::function<QString()> callSign;
        std::function<int64_t()> ssid;
        // Where a refused send is reported.
        std::function<void(const QString&)> showError;
        // A finished turn was added (the turn's speaker is over).
        std::function<void()> turnRecorded;
        // Every received text, before it is routed; then the positions that
        // "[loc]" texts carry.
        std::function<void(const TextMessage&)> radioText;
        std::function<void(const QString& callSign, int64_t ssid, double latitude, double longitude)> peerPosition;
    };

    // `defaults` outlives the model; the stores' writer runs on `runtime`.
    HistoryModel(std::shared_ptr<VoiceService> voice, std::shared_ptr<AppClock> clock, AppPaths paths,
                 Runtime& runtime, UserDefaults& defaults, Session session, QObject* parent = nullptr);
    // Writes what is pending.
    ~HistoryModel() override;

    // ---- read access
    const QString& currentTranscription() const { return currentTranscription_; }
    const std::optional<QString>& transcriptionSpeaker() const { return transcriptionSpeaker_; }
    QString transcriptionSpeakerText() const { return transcriptionSpeaker_.value_or(QString()); }
    const std::vector<CallRecordPtr>& callHistory() const { return callHistory_; }
    QVariantList callHistoryList() const;
    const std::optional<QString>& playingRecordId() const { return playingRecordId_; }
    QString playingRecordIdText() const { return playingRecordId_.value_or(QString()); }
    bool isMultiSelectMode() const { return isMultiSelectMode_; }
    const QSet<QString>& selectedRecordIds() const { return selectedRecordIds_; }
    QStringList selectedRecordIdList() const;
    const std::vector<TextMessage>& textMessages() const { return textMessages_; }
    QVariantList textMessageList() const;
    const QSet<QString>& blockedCallsigns() const { return blockedCallsigns_; }
    QStringList blockedCallsignList() const;
    QString storageNotice() const;
    Q_INVOKABLE void dismissStorageNotice();

    // The group new entries are stamped with and the per-group views show
    // (none: every entry, stamped 0; the DMR pseudo-group: -1). Each change
    // announces both lists.
    std::optional<int64_t> currentGroupId() const { return currentGroupId_; }
    void setCurrentGroupId(std::optional<int64_t> id);

    // The per-group views: entries of the current group (all without one),
    // without other stations' entries whose call sign is blocked.
    std::vector<CallRecordPtr> currentGroupCallHistory() const;
    std::vector<TextMessage> currentGroupTextMessages() const;
    QVariantList currentGroupCallHistoryList() const;
    QVariantList currentGroupTextMessageList() const;
    QVariantList recentCallHistoryList() const;
    QVariantList recentTextMessageList() const;
    // The signed-in account's own entry (`isOwnEntry`): shown as "我", never
    // hidden by a block. The lists' "isSelf" says this.
    bool isOwn(const CallRecord& record) const;
    bool isOwn(const TextMessage& message) const;
    // Another account signed in (or out): the lists are told to read again.
    void signedInStationChanged();

    // ---- assignments from the screens
    void setIsMultiSelectMode(bool on);
    void setSelectedRecordIds(QSet<QString> ids);
    void setSelectedRecordIdList(const QStringList& ids);
    // Stored at once, the whole set.
    void setBlockedCallsigns(QSet<QString> callSigns);
    void setBlockedCallsignList(const QStringList& callSigns);

    // ---- operations
    // False when nothing went out because the link is down (the error
    // message says so); the screen then keeps what was typed.
    Q_INVOKABLE bool sendText(const QString& text);
    Q_INVOKABLE void sendRadioText(const QString& text);
    Q_INVOKABLE void blockUser(const QString& callSign);
    Q_INVOKABLE void unblockUser(const QString& callSign);
    Q_INVOKABLE bool isUserBlocked(const QString& callSign) const;
    Q_INVOKABLE void deleteRecord(const QString& recordId);
    Q_INVOKABLE void deleteTextMessage(const QString& messageId);
    Q_INVOKABLE void deleteSelectedRecords();
    Q_INVOKABLE void playRecord(const QString& recordId);
    void playRecord(const CallRecord& record);
    Q_INVOKABLE void stopPlayback();
    Q_INVOKABLE void clearAllHistory();
    Q_INVOKABLE void clearTextMessages();
    Q_INVOKABLE void clearCurrentGroupHistory();
    Q_INVOKABLE QString getCacheSize() const;
    Q_INVOKABLE QString formatDuration(int seconds) const;
    void saveCallHistory();
    void saveTextMessages();

    // ---- the voice service's events, on the main thread
    void addCallRecord(const CallRecord& record);
    // The list changes at once; the screens hear of it at most once a frame.
    void routeReceivedText(const TextMessage& message);
    void handleTranscriptionUpdate(const std::string& speaker, const Uuid& sessionId, const std::string& text,
                                   bool isFinal);

    // ---- stores
    // The stored blocked call signs, when there are any.
    void loadStored();
    // Reads the call history and the texts on the disk queue; storesLoaded()
    // once the lists hold them. Once.
    void loadStores();
    bool areStoresLoaded() const { return load_ && !loading_; }
    // Writes what the stores still have pending and waits for it (a load
    // still under way first).
    void flushStores();
    StoreWriter& storeWriter() { return *writer_; }

signals:
    void currentTranscriptionChanged();
    void transcriptionSpeakerChanged();
    void callHistoryChanged();
    void playingRecordIdChanged();
    void isMultiSelectModeChanged();
    void selectedRecordIdsChanged();
    void textMessagesChanged();
    void blockedCallsignsChanged();
    void storageNoticeChanged();
    void storesLoaded();

private:
    struct StoreLoad;
    // How a store's writes are faring, from the writer's reports.
    struct StoreHealth {
        bool behind = false;   // the file lacks something the list holds
        int errorCode = 0;     // why its last write failed
        std::shared_ptr<AppTimer> retry;
        std::chrono::milliseconds retryDelay = storeRetryFirst;
    };

    // The lists take in what was read (`announce`: the screens are told).
    void applyLoadedStores(bool announce = true);
    void applyLoadedCallHistory(StoreLoad& load, bool announce);
    void applyLoadedTexts(StoreLoad& load, bool announce);
    // Removes from the lists what `pick` picks, and from what a load still
    // under way brings; the texts' ids.
    std::vector<std::string> removeTextsWhere(std::function<bool(const TextMessage&)> pick);
    void removeCallRecordsWhere(std::function<bool(const CallRecord&)> pick);
    // A write of a store ended (the writer's report, on the main thread).
    void storeWritten(const StoreWriter::Written& written);
    void retryStore(StoreHealth& health);
    void updateStorageNotice();
    void parseLocationMessage(const TextMessage& message);
    void addTextMessage(const TextMessage& message, bool received = false);
    // The text list changed: told at once, replacing a change still waiting
    // for its frame.
    void textsChangedNow();
    // Texts removed: the journal takes their ids (so that a crash while the
    // store is replaced brings none back), then the store is written whole.
    void storeRemovedTexts(std::vector<std::string> ids);
    void journalText(const TextMessage& added);
    void requestJournalAppend();
    QString textStorePath() const;
    QString callHistoryPath() const;
    int64_t stampedGroupId() const;

    template <class T, class Signal>
    void assign(T& field, T value, Signal signal) {
        assignAndNotify(this, field, std::move(value), signal);
    }

    const Logger log_;
    std::shared_ptr<VoiceService> voice_;
    std::shared_ptr<AppClock> clock_;
    const AppPaths paths_;
    UserDefaults& defaults_;
    const Session session_;
    std::unique_ptr<StoreWriter> writer_;

    std::optional<int64_t> currentGroupId_;
    QString currentTranscription_;
    std::optional<QString> transcriptionSpeaker_;
    std::optional<Uuid> transcriptionSessionId_;  // the recognition the caption shown comes from
    std::vector<CallRecordPtr> callHistory_;
    std::optional<QString> playingRecordId_;
    bool isMultiSelectMode_ = false;
    QSet<QString> selectedRecordIds_;
    std::vector<TextMessage> textMessages_;
    QSet<QString> blockedCallsigns_;
    std::shared_ptr<AppTimer> playbackTimer_;
    // Received texts are told to the screens and stored at most once a frame.
    std::unique_ptr<FrameGate> receivedTextsGate_;
    // A store whose unreadable file could not be moved aside is not written
    // over in this run.
    bool callHistoryWritable_ = true;
    bool textMessagesWritable_ = true;
    // Changes of the text list on their way to the journal, and whether
    // any went there since the store was last saved whole.
    std::shared_ptr<TextJournalQueue> textJournal_;
    bool textJournalDirty_ = false;

    // The start's reading of the stores, and what happened meanwhile: whole
    // writes asked for (made once the lists hold what was read) and removals
    // (applied to what was read).
    std::shared_ptr<StoreLoad> load_;
    bool loading_ = false;
    bool callSaveAfterLoad_ = false;
    bool textSaveAfterLoad_ = false;
    std::vector<std::function<bool(const CallRecord&)>> callRemovalsDuringLoad_;
    std::vector<std::function<bool(const TextMessage&)>> textRemovalsDuringLoad_;

    StoreHealth callHealth_;
    StoreHealth textHealth_;
    QString storageNotice_;
    QString dismissedStorageNotice_;
};

}  // namespace ptt
