/*
 * Merges save and append requests into one pending entry per path and carries them out on a serial
 * disk queue. Both kinds go through request(), which schedules one delayed task per entry; that
 * task or flush() takes the entry out and hands it to write(), which turns to writeJournaled() for
 * a path with a journal. One mutex guards the maps shared by callers and the queue, and it is
 * released before encoders run, files are written or callbacks are called. Since writes run only
 * on the queue, two writes of the same file cannot overlap. A journal has to be set before lines
 * are appended for its path, or that write fails.
 */
#include "Veltrano/Stores/StoreWriter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "PTTInfra/Storage/PrivateFiles.h"

namespace ptt {

namespace {

// Runs `encode`; empty, with `error` saying why, when it fails.
QByteArray encodeOr(const StoreWriter::Encoder& encode, std::string& error) {
    try {
        return encode();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    // An exception may carry an empty what(). Callers tell failure by a non-empty error, not by
    // empty bytes, so the text must never stay empty here.
    if (error.empty()) error = "unknown error";
    return {};
}

}  // namespace

StoreWriter::StoreWriter(Runtime& runtime, Logger log, Duration minInterval)
    : runtime_(runtime),
      log_(std::move(log)),
      minInterval_(minInterval),
      queue_(runtime.makeSerialQueue("com.morvane.veltrano.diskIO", QoS::utility)) {}

StoreWriter::~StoreWriter() {
    flush();
    // Gone before the members its delayed tasks would touch.
    queue_.reset();
}

// Runs `fold` with mutex_ held, so a fold must only change the entry and not call back into the
// writer. A request that joins a waiting entry keeps that entry's id and due time: a steady stream
// of requests cannot push the write further and further back.
uint64_t StoreWriter::request(const QString& path, const std::function<void(Pending&)>& fold,
                              std::string failurePrefix) {
    std::lock_guard lock(mutex_);
    const uint64_t request = nextRequest_++;
    auto it = pending_.find(path);
    if (it != pending_.end()) {
        it->second.request = request;
        it->second.failurePrefix = std::move(failurePrefix);
        fold(it->second);
        return request;
    }
    const uint64_t id = nextId_++;
    Pending pending{id, request, {}, std::move(failurePrefix), {}, {}};
    fold(pending);
    pending_.emplace(path, std::move(pending));
    const TimePoint now = runtime_.clock().now();
    TimePoint due = now;
    if (auto pace = paces_.find(path); pace != paces_.end()) due += pace->second.settle;
    // The later of the two limits wins. With a settle of 100 ms, a 250 ms interval and a last
    // write that ended 50 ms ago, the settle gives now + 100 ms and the interval now + 200 ms, so
    // the write is due in 200 ms.
    if (auto last = lastWrite_.find(path); last != lastWrite_.end()) due = std::max(due, nextAllowed(path, last->second));
    queue_->asyncAt(due, [this, path, id] { writeIfCurrent(path, id); });
    return request;
}

uint64_t StoreWriter::save(const QString& path, Encoder encode, std::string failurePrefix, Encoder journalFirst) {
    return request(
        path,
        [&](Pending& pending) {
            // Only the snapshot is replaced. Journal lines from earlier saves pile up instead,
            // because each may hold something the later save's lines do not repeat.
            pending.encode = std::move(encode);
            if (journalFirst) pending.journalFirst.push_back(std::move(journalFirst));
        },
        std::move(failurePrefix));
}

uint64_t StoreWriter::append(const QString& path, Encoder lines, std::string failurePrefix) {
    return request(path, [&](Pending& pending) { pending.lines.push_back(std::move(lines)); },
                   std::move(failurePrefix));
}

void StoreWriter::setPace(const QString& path, Pace pace) {
    std::lock_guard lock(mutex_);
    paces_[path] = pace;
}

void StoreWriter::setJournal(const QString& path, Journal journal) {
    JournalState state;
    // QFileInfo gives size 0 for a missing file, so a store without a journal yet starts from
    // zero.
    state.journalBytes = static_cast<uint64_t>(std::max<qint64>(0, QFileInfo(journal.path).size()));
    state.storeBytes = static_cast<uint64_t>(std::max<qint64>(0, QFileInfo(path).size()));
    state.options = std::move(journal);
    std::lock_guard lock(mutex_);
    journals_[path] = std::move(state);
}

bool StoreWriter::journalOutgrown(const QString& path) {
    std::lock_guard lock(mutex_);
    auto it = journals_.find(path);
    if (it == journals_.end()) return false;
    // A whole write already waiting will empty the journal, so this test comes before the failure
    // and size tests; otherwise the owner would be told to save again for each append.
    if (auto p = pending_.find(path); p != pending_.end() && p->second.encode) return false;
    const JournalState& j = it->second;
    if (j.writingWhole) return false;
    if (j.failed) return true;
    // With the default options a 100 KiB store gives max(256, 200) = 256 KiB, so the floor
    // decides; a 1 MiB store gives 2 MiB, so the ratio does.
    const auto bound = std::max(static_cast<double>(j.options.foldFloor),
                                j.options.foldRatio * static_cast<double>(j.storeBytes));
    return static_cast<double>(j.journalBytes) >= bound;
}

// Reads paces_ without locking, so the caller must hold mutex_. The cap applies to the per-byte
// quiet only, and minInterval_ is the floor after it: 1,000,000 bytes at 500,000 a second ask for
// 2 s, a maxQuiet of 1 s cuts that to 1 s, and a maxQuiet of 100 ms would still leave 250 ms by
// default.
TimePoint StoreWriter::nextAllowed(const QString& path, const LastWrite& last) const {
    Duration quiet = minInterval_;
    if (auto pace = paces_.find(path); pace != paces_.end() && pace->second.bytesPerSecond > 0) {
        auto perBytes = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(static_cast<double>(last.bytes) / static_cast<double>(pace->second.bytesPerSecond)));
        if (pace->second.maxQuiet > Duration::zero()) perBytes = std::min(perBytes, pace->second.maxQuiet);
        quiet = std::max(quiet, perBytes);
    }
    return last.at + quiet;
}

void StoreWriter::flush() {
    queue_->sync([this] {
        std::vector<std::pair<QString, Pending>> all;
        {
            // Everything is taken under one lock and written after it is released, so requests
            // made meanwhile start new entries with their own tasks. The tasks of the entries
            // taken here find nothing to do later.
            std::lock_guard lock(mutex_);
            while (!pending_.empty()) {
                // The key is copied because takePending() erases the map node that holds it.
                const QString path = pending_.begin()->first;
                all.emplace_back(path, takePending(pending_.begin()));
            }
        }
        // The map is ordered by path; ids rise with each entry's first request, so sorting by id
        // restores the request order.
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.id < b.second.id; });
        for (auto& [path, pending] : all) write(path, std::move(pending));
    });
}

void StoreWriter::setObserver(std::function<void(const Written&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void StoreWriter::setOnWritten(std::function<void(const Written&)> onWritten) {
    std::lock_guard lock(mutex_);
    onWritten_ = std::move(onWritten);
}

void StoreWriter::run(std::function<void()> task) {
    queue_->async(std::move(task));
}

// Locks mutex_ itself, so it must be called without it. Later failures of the same write still
// reach the log but do not replace the first reason in `written`.
void StoreWriter::noteFailure(const std::string& failurePrefix, Written& written, int code, const std::string& error) {
    if (written.error.empty()) {
        written.errorCode = code;
        written.error = error;
    }
    bool fresh = false;
    {
        std::lock_guard lock(mutex_);
        fresh = loggedFailures_[written.path].insert(error).second;
    }
    if (fresh) log_.error(failurePrefix + error);
}

void StoreWriter::writeIfCurrent(const QString& path, uint64_t id) {
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(path);
        // A flush may have taken the entry and a newer request made another for the same path. The
        // differing id keeps this old task from writing the new entry before its due time.
        if (it == pending_.end() || it->second.id != id) return;  // flushed already
        pending = takePending(it);
    }
    write(path, std::move(pending));
}

// The caller holds mutex_, and `it` is invalid afterwards. The flag set here covers the gap in
// which the entry is no longer pending but the journal is not yet emptied; writeJournaled() clears
// it.
StoreWriter::Pending StoreWriter::takePending(std::map<QString, Pending>::iterator it) {
    // Until it ends, the journal is not to ask for another.
    if (auto journal = journals_.find(it->first); journal != journals_.end() && it->second.encode)
        journal->second.writingWhole = true;
    Pending pending = std::move(it->second);
    pending_.erase(it);
    return pending;
}

// Runs on the disk queue without mutex_ held. The entry is used up whether the write succeeds or
// not: nothing is retried here, and the owner learns from `behind` that it must ask again.
void StoreWriter::write(const QString& path, Pending pending) {
    Written written;
    written.path = path;
    written.request = pending.request;
    written.thread = std::this_thread::get_id();
    bool journaled = false;
    {
        std::lock_guard lock(mutex_);
        journaled = journals_.count(path) > 0;
    }
    if (journaled) {
        writeJournaled(path, pending, written);
    } else if (pending.encode) {
        std::string error;
        const QByteArray bytes = encodeOr(pending.encode, error);
        private_files::WriteFailure failure;
        if (!error.empty()) {
            noteFailure(pending.failurePrefix, written, 0, error);
        } else if (!private_files::write(path, bytes, &failure)) {
            noteFailure(pending.failurePrefix, written, failure.code, failure.text.toStdString());
        } else {
            written.ok = true;
            written.bytes = static_cast<uint64_t>(bytes.size());
        }
        written.behind = !written.ok;
    } else {
        noteFailure(pending.failurePrefix, written, 0, "no journal to append to");
        written.behind = true;
    }
    std::function<void(const Written&)> observer;
    std::function<void(const Written&)> onWritten;
    {
        std::lock_guard lock(mutex_);
        written.at = runtime_.clock().now();
        // Recorded for failed writes too, so that retries are also paced. A failed write that put
        // no bytes on disk counts as 0 bytes, which leaves only the minimum interval to wait.
        lastWrite_[path] = LastWrite{written.at, written.bytes + written.appended};
        // Caught up: a failure from now on is news again.
        if (!written.behind) loggedFailures_.erase(path);
        // Copied under the lock and called after it, so a callback may itself request a save or
        // ask journalOutgrown() without deadlock.
        observer = observer_;
        onWritten = onWritten_;
    }
    if (observer) observer(written);
    if (onWritten) onWritten(written);
}

// Locks only to fetch the state and to store the result; the file work between runs unlocked,
// which holds because the serial queue lets no other write touch this journal.
void StoreWriter::writeJournaled(const QString& path, Pending& pending, Written& written) {
    QString journal;
    QByteArray first;
    {
        std::lock_guard lock(mutex_);
        JournalState& state = journals_[path];
        journal = state.options.path;
        // Moved out of the state so the lines are not applied twice; they are put back at the end
        // if the append fails again.
        first = std::exchange(state.heldFirst, QByteArray());
    }
    const std::string& prefix = pending.failurePrefix;
    bool ok = true;
    bool appendFailed = false;
    const auto encodeAll = [&](const std::vector<Encoder>& encoders) {
        QByteArray out;
        for (const Encoder& e : encoders) {
            std::string error;
            // A failed encoder adds nothing, and the remaining ones still run, so one bad request
            // does not take down the others merged with it.
            out += encodeOr(e, error);
            if (error.empty()) continue;
            noteFailure(prefix, written, 0, error);
            // What it held is not on disk and never will be but by a whole write.
            appendFailed = true;
            ok = false;
        }
        return out;
    };
    // Lines held over from an earlier write stay ahead of the new ones.
    first += encodeAll(pending.journalFirst);
    const QByteArray lines = encodeAll(pending.lines);

    uint64_t appendedNow = 0;
    const auto appendToJournal = [&](const QByteArray& bytes) {
        if (bytes.isEmpty()) return true;
        private_files::WriteFailure failure;
        if (private_files::append(journal, bytes, true, &failure)) {
            appendedNow += static_cast<uint64_t>(bytes.size());
            return true;
        }
        noteFailure(prefix, written, failure.code, failure.text.toStdString());
        appendFailed = true;
        ok = false;
        return false;
    };

    // What the old store holds but the snapshot does not goes into the
    // journal first: a crash before the journal is emptied then still
    // applies it to the new store. Until it is there, the store is not
    // replaced, and it waits for the next write.
    const bool firstIn = appendToJournal(first);
    QByteArray held = firstIn ? QByteArray() : first;

    bool whole = false;
    if (pending.encode && firstIn) {
        std::string error;
        const QByteArray store = encodeOr(pending.encode, error);
        private_files::WriteFailure failure;
        if (!error.empty()) {
            noteFailure(prefix, written, 0, error);
            ok = false;
        } else if (private_files::write(path, store, &failure)) {
            whole = true;
            written.bytes = static_cast<uint64_t>(store.size());
        } else {
            noteFailure(prefix, written, failure.code, failure.text.toStdString());
            ok = false;
        }
    } else if (pending.encode) {
        // The snapshot is dropped without being encoded. The failed append marks the journal as
        // failed, so journalOutgrown() then asks for a fresh save.
        ok = false;
    }

    // The snapshot holds everything requested before it; lines appended
    // since may be newer than it and make up the emptied journal. (A crash
    // before that loses only them, as one before their append would.)
    bool emptied = false;
    if (whole) {
        private_files::WriteFailure failure;
        if (lines.isEmpty()) {
            // A journal that does not exist counts as emptied, as after a first save with no
            // appends.
            emptied = !QFile::exists(journal) || QFile::remove(journal);
            if (!emptied) failure.text = QStringLiteral("cannot remove ") + journal;
        } else {
            emptied = private_files::write(journal, lines, &failure);
            if (emptied) written.appended += static_cast<uint64_t>(lines.size());
        }
        // The journal left as it was still applies to the new store; it
        // asks for another whole write by its size.
        if (!emptied) noteFailure(prefix, written, failure.code, failure.text.toStdString());
    }
    // Reached when no store was written or the journal could not be replaced; either way the lines
    // go behind what the journal already holds.
    if (!emptied) appendToJournal(lines);
    written.appended += appendedNow;

    std::lock_guard lock(mutex_);
    JournalState& state = journals_[path];
    if (whole) state.storeBytes = written.bytes;
    // For a journal of 300 KiB, 1 KiB of first lines and 2 KiB of waiting lines, an emptied
    // journal counts 2 KiB and one left in place 303 KiB.
    state.journalBytes = emptied ? static_cast<uint64_t>(lines.size()) : state.journalBytes + appendedNow;
    // What did not reach the disk is there only once the store is written
    // whole.
    state.failed = (state.failed && !whole) || appendFailed || (!whole && !ok);
    state.heldFirst = std::move(held);
    state.writingWhole = false;
    written.ok = ok;
    written.behind = state.failed;
}

}  // namespace ptt
