#include "Veltrano/Stores/StoreWriter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "PTTInfra/Storage/PrivateFiles.h"

namespace ptt {

namespace {

// Runs `encode`, logging a failure; empty then.
QByteArray encodeOrLog(const StoreWriter::Encoder& encode, const Logger& log, const std::string& failurePrefix,
                       bool& ok) {
    try {
        return encode();
    } catch (const std::exception& e) {
        log.error(failurePrefix + e.what());
    } catch (...) {
        log.error(failurePrefix + "unknown error");
    }
    ok = false;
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
    if (auto last = lastWrite_.find(path); last != lastWrite_.end()) due = std::max(due, nextAllowed(path, last->second));
    queue_->asyncAt(due, [this, path, id] { writeIfCurrent(path, id); });
    return request;
}

uint64_t StoreWriter::save(const QString& path, Encoder encode, std::string failurePrefix, Encoder journalFirst) {
    return request(
        path,
        [&](Pending& pending) {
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
    if (auto p = pending_.find(path); p != pending_.end() && p->second.encode) return false;
    const JournalState& j = it->second;
    if (j.writingWhole) return false;
    if (j.failed) return true;
    const auto bound = std::max(static_cast<double>(j.options.foldFloor),
                                j.options.foldRatio * static_cast<double>(j.storeBytes));
    return static_cast<double>(j.journalBytes) >= bound;
}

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
            std::lock_guard lock(mutex_);
            while (!pending_.empty()) {
                const QString path = pending_.begin()->first;
                all.emplace_back(path, takePending(pending_.begin()));
            }
        }
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.id < b.second.id; });
        for (auto& [path, pending] : all) write(path, std::move(pending));
    });
}

void StoreWriter::setObserver(std::function<void(const Written&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void StoreWriter::writeIfCurrent(const QString& path, uint64_t id) {
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(path);
        if (it == pending_.end() || it->second.id != id) return;  // flushed already
        pending = takePending(it);
    }
    write(path, std::move(pending));
}

StoreWriter::Pending StoreWriter::takePending(std::map<QString, Pending>::iterator it) {
    // Until it ends, the journal is not to ask for another.
    if (auto journal = journals_.find(it->first); journal != journals_.end() && it->second.encode)
        journal->second.writingWhole = true;
    Pending pending = std::move(it->second);
    pending_.erase(it);
    return pending;
}

void StoreWriter::write(const QString& path, Pending pending) {
    Written written{path, pending.request, std::this_thread::get_id(), false};
    bool journaled = false;
    {
        std::lock_guard lock(mutex_);
        journaled = journals_.count(path) > 0;
    }
    if (journaled) {
        writeJournaled(path, pending, written);
    } else if (pending.encode) {
        bool ok = true;
        const QByteArray bytes = encodeOrLog(pending.encode, log_, pending.failurePrefix, ok);
        QString error;
        if (ok && !private_files::write(path, bytes, &error)) {
            log_.error(pending.failurePrefix + error.toStdString());
            ok = false;
        }
        written.ok = ok;
        if (ok) written.bytes = static_cast<uint64_t>(bytes.size());
    } else {
        log_.error(pending.failurePrefix + "no journal to append to");
    }
    std::function<void(const Written&)> observer;
    {
        std::lock_guard lock(mutex_);
        written.at = runtime_.clock().now();
        lastWrite_[path] = LastWrite{written.at, written.bytes + written.appended};
        observer = observer_;
    }
    if (observer) observer(written);
}

void StoreWriter::writeJournaled(const QString& path, Pending& pending, Written& written) {
    QString journal;
    {
        std::lock_guard lock(mutex_);
        journal = journals_[path].options.path;
    }
    const std::string& prefix = pending.failurePrefix;
    bool ok = true;
    QByteArray first;
    for (const Encoder& e : pending.journalFirst) first += encodeOrLog(e, log_, prefix, ok);
    QByteArray lines;
    for (const Encoder& e : pending.lines) lines += encodeOrLog(e, log_, prefix, ok);

    uint64_t appendedNow = 0;
    bool appendFailed = false;
    const auto appendToJournal = [&](const QByteArray& bytes) {
        if (bytes.isEmpty()) return;
        QString error;
        if (private_files::append(journal, bytes, true, &error)) {
            appendedNow += static_cast<uint64_t>(bytes.size());
        } else {
            log_.error(prefix + error.toStdString());
            appendFailed = true;
            ok = false;
        }
    };

    // What the old store holds but the snapshot does not goes into the
    // journal first: a crash before the journal is emptied then still
    // applies it to the new store.
    appendToJournal(first);

    bool whole = false;
    if (pending.encode) {
        bool encoded = true;
        const QByteArray store = encodeOrLog(pending.encode, log_, prefix, encoded);
        QString error;
        if (encoded && private_files::write(path, store, &error)) {
            whole = true;
            written.bytes = static_cast<uint64_t>(store.size());
        } else {
            if (encoded) log_.error(prefix + error.toStdString());
            ok = false;
        }
    }

    // The snapshot holds everything requested before it; lines appended
    // since may be newer than it and make up the emptied journal. (A crash
    // before that loses only them, as one before their append would.)
    bool emptied = false;
    if (whole) {
        QString error;
        if (lines.isEmpty()) {
            emptied = !QFile::exists(journal) || QFile::remove(journal);
            if (!emptied) error = QStringLiteral("cannot remove ") + journal;
        } else {
            emptied = private_files::write(journal, lines, &error);
            if (emptied) written.appended += static_cast<uint64_t>(lines.size());
        }
        // The journal left as it was still applies to the new store.
        if (!emptied) log_.error(prefix + error.toStdString());
    }
    if (!emptied) appendToJournal(lines);
    written.appended += appendedNow;

    std::lock_guard lock(mutex_);
    JournalState& state = journals_[path];
    if (whole) state.storeBytes = written.bytes;
    state.journalBytes = emptied ? static_cast<uint64_t>(lines.size()) : state.journalBytes + appendedNow;
    // What did not reach the disk is there only once the store is written
    // whole.
    state.failed = (state.failed && !whole) || appendFailed || (!whole && !ok);
    state.writingWhole = false;
    written.ok = ok;
}

}  // namespace ptt
