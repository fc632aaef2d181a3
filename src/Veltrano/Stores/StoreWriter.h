#pragma once

// Writes the local stores on one worker queue ("com.morvane.veltrano.diskIO")
// with an atomic replace (QSaveFile), never on the GUI thread.
//
// Saves are coalesced per file: a request while one is pending for the same
// file replaces its snapshot (the last request wins), and a file is written
// at most once per `minInterval`, so a flood of changes costs a few writes a
// second. A file may be paced further (`setPace`): its first request after
// a quiet spell waits a moment, so that a burst of changes is one write, and
// a write of n bytes is followed by n / bytesPerSecond of quiet (at most
// `maxQuiet`), so that a large file changed without pause costs a bounded
// number of bytes a second.
//
// A store may keep a journal beside it (`setJournal`): small changes are
// appended to it as lines (`append`) instead of writing the whole store
// again, and the store is written whole from time to time (`save`), which
// empties the journal. A reader applies the journal's lines to the store, so
// lines must give the same result when applied to a store that already holds
// them (a crash may come between the store's replace and the journal's).
// What a snapshot covers but the journal must hold before the store is
// replaced (removals, which the old store still holds) is handed to the
// save as `journalFirst`; the lines of appends still waiting when the store
// is written whole make up the emptied journal, since the snapshot may be
// older than they are.
//
// Pending writes of different files go out in the order of their first
// request. flush() (and the destructor) writes everything pending at once
// and returns when it is on disk.
//
// A write that fails (a full disk, a quota, a read-only folder) changes
// nothing already on disk: a whole write goes to a new file renamed over the
// old one, an append that fails half way is cut off again, and a store is
// not replaced while the lines its journal must hold first could not be
// appended (they are kept and go first at the next write). The owner is told
// of every write (`setOnWritten`): `behind` says that the file lacks
// something asked of it until a whole write succeeds, which the owner then
// asks for again with what it holds now. A failure is logged once while the
// file keeps failing for the same reason.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"

namespace ptt {

class StoreWriter {
public:
    // Builds the file's bytes (or a journal's lines) on the disk queue;
    // throws on failure.
    using Encoder = std::function<QByteArray()>;

    struct Written {
        QString path;
        uint64_t request = 0;  // sequence number of the latest request this write took in
        std::thread::id thread;
        bool ok = false;
        uint64_t bytes = 0;     // the file's size as written whole (0 when it was not)
        uint64_t appended = 0;  // bytes written to its journal
        TimePoint at{};         // when the write ended, on the runtime's clock
        // Why it failed (with `ok` false): the system's error number (0 for
        // a failure of none of the system's: an encoder) and what could not
        // be done.
        int errorCode = 0;
        std::string error;
        // The file on disk lacks something asked of it: this write failed,
        // or an append to the journal failed and no whole write has made up
        // for it since. Only a whole write that succeeds clears it.
        bool behind = false;
    };

    // How a file is paced beyond `minInterval`.
    struct Pace {
        // The first request after a quiet spell waits this long.
        Duration settle{0};
        // A write of n bytes is followed by n / bytesPerSecond of quiet; 0
        // for no bound.
        uint64_t bytesPerSecond = 0;
        // The longest such quiet (0 for no cap): how long a change may wait
        // for its write whatever came before it.
        Duration maxQuiet{0};
    };

    // The journal beside a store.
    struct Journal {
        QString path;
        // The store is due to be written whole once the journal holds this
        // many times the store's bytes, and at least `foldFloor` bytes:
        // whole writes then cost a fraction of what is appended.
        double foldRatio = 2.0;
        uint64_t foldFloor = 256 * 1024;
    };

    static constexpr Duration defaultMinInterval = std::chrono::milliseconds(250);

    StoreWriter(Runtime& runtime, Logger log, Duration minInterval = defaultMinInterval);
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Requests a write of `path` whole; a failure is logged as
    // `failurePrefix` followed by the reason. Any thread. Returns the
    // request's sequence number. `journalFirst` (journaled stores only)
    // builds lines that go into the journal before the store is replaced.
    uint64_t save(const QString& path, Encoder encode, std::string failurePrefix, Encoder journalFirst = {});
    // Requests lines (each ending in a line break) appended to the journal
    // of `path`; appends waiting together are written in one go, in request
    // order. Any thread.
    uint64_t append(const QString& path, Encoder lines, std::string failurePrefix);
    void flush();
    // Paces `path` from its next request on. Any thread.
    void setPace(const QString& path, Pace pace);
    // Gives `path` a journal; its sizes are read now. Before the first request.
    void setJournal(const QString& path, Journal journal);
    // True when the journal of `path` has outgrown the store (or an append
    // to it failed) and no whole write is pending: time to save the store.
    bool journalOutgrown(const QString& path);

    // Runs `task` on the disk queue, after the work due now: reading a store
    // there keeps it in order with its writes and off the caller's thread.
    void run(std::function<void()> task);

    // Told of every finished write, on the disk queue (tests, diagnostics).
    void setObserver(std::function<void(const Written&)> observer);
    // The same, for the stores' owner; on the disk queue, or on the thread
    // that flushes.
    void setOnWritten(std::function<void(const Written&)> onWritten);

private:
    struct Pending {
        uint64_t id = 0;       // identifies the scheduled write
        uint64_t request = 0;  // latest request folded in
        Encoder encode;        // the store whole; empty when only lines wait
        std::string failurePrefix;
        std::vector<Encoder> journalFirst;
        std::vector<Encoder> lines;
    };
    struct JournalState {
        Journal options;
        uint64_t journalBytes = 0;  // in the journal now
        uint64_t storeBytes = 0;    // the store as last written whole
        bool failed = false;        // an append failed: only a whole write makes up for it
        bool writingWhole = false;  // a whole write was taken from the pending ones and is under way
        // Lines the journal must hold before the store is replaced that could
        // not be appended: they go first at the next write.
        QByteArray heldFirst;
    };
    // Takes the pending write of `path` for the disk queue. Under the lock.
    Pending takePending(std::map<QString, Pending>::iterator it);

    // Folds a request into the file's pending write, scheduling one if none is.
    uint64_t request(const QString& path, const std::function<void(Pending&)>& fold, std::string failurePrefix);
    void writeIfCurrent(const QString& path, uint64_t id);
    void write(const QString& path, Pending pending);
    // The journaled store's write: the lines first, then the store, then the
    // journal emptied down to what the snapshot may not hold.
    void writeJournaled(const QString& path, Pending& pending, Written& written);
    // Notes a failure of the write under way: its reason goes into `written`
    // (the first one) and the log (once while the file keeps failing so).
    void noteFailure(const std::string& failurePrefix, Written& written, int code, const std::string& error);

    Runtime& runtime_;
    const Logger log_;
    const Duration minInterval_;
    QueuePtr queue_;

    std::mutex mutex_;
    struct LastWrite {
        TimePoint at;
        uint64_t bytes = 0;
    };
    // When the file may next be written after its last write.
    TimePoint nextAllowed(const QString& path, const LastWrite& last) const;

    std::map<QString, Pending> pending_;
    std::map<QString, LastWrite> lastWrite_;
    std::map<QString, Pace> paces_;
    std::map<QString, JournalState> journals_;
    // The failure last logged for each file that has failed since it was
    // last written in full.
    std::map<QString, std::set<std::string>> loggedFailures_;
    uint64_t nextId_ = 1;
    uint64_t nextRequest_ = 1;
    std::function<void(const Written&)> observer_;
    std::function<void(const Written&)> onWritten_;
};

}  // namespace ptt
