/*
 * Holds changes to a text list as JSON lines and folds them back into the stored list when it is
 * read. Changes gather in a queue under a mutex; a caller takes them as one batch, and static
 * functions turn that batch into bytes, leaving the write to the caller. Loading reads the store,
 * parses the journal into added texts and removed ids, and merges both, newest first.
 */
#include "Veltrano/Stores/TextJournal.h"

#include <QFile>

#include <exception>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace ptt {

namespace {

using nlohmann::json;

// Indent -1 keeps the whole value on one line, and JSON escapes line breaks inside strings, so one
// change is one line. The replace handler turns invalid UTF-8 into U+FFFD; the default one would
// throw.
std::string dumped(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct JournalLines {
    std::vector<TextMessage> added;  // oldest first
    // Keeps no position: an id removed on any line drops its text, whether the add stands before
    // or after it.
    std::unordered_set<std::string> removed;
    size_t lines = 0;
    std::vector<std::string> failures;
};

JournalLines readLines(const QByteArray& bytes) {
    JournalLines out;
    qsizetype at = 0;
    size_t number = 0;
    while (at < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', at);
        // A last line without its break still counts when it parses, as when only the break was
        // lost.
        const bool torn = end < 0;
        if (torn) end = bytes.size();
        const QByteArray line = bytes.mid(at, end - at);
        at = end + 1;
        // Blank lines count too, so a reported number matches the line in the file.
        ++number;
        if (line.trimmed().isEmpty()) continue;
        const json j = json::parse(line.begin(), line.end(), nullptr, false);
        // Cut short by a crash while it was written: never complete, never
        // a failure.
        if (torn && j.is_discarded()) break;
        // Whatever throws while decoding costs this one line; reading goes on with the next.
        try {
            if (j.is_object() && j.contains("add")) {
                out.added.push_back(TextMessage::fromJson(j.at("add")));
            } else if (j.is_object() && j.contains("remove") && j.at("remove").is_array()) {
                for (const json& id : j.at("remove"))
                    if (id.is_string()) out.removed.insert(id.get<std::string>());
            } else {
                throw std::runtime_error(j.is_discarded() ? "not JSON" : "not a journal line");
            }
            ++out.lines;
        } catch (const std::exception& e) {
            out.failures.push_back("journal line " + std::to_string(number) + ": " + e.what());
        }
    }
    return out;
}

}  // namespace

QString textJournalPath(const QString& storePath) {
    return storePath + QStringLiteral(".journal");
}

TextJournalQueue::TextJournalQueue(size_t maxAdds) : maxAdds_(maxAdds) {}

// Beyond the limit the oldest queued text goes, while removals stay. With maxAdds 2, the queue A,
// remove x, B becomes remove x, B, C when C is added.
bool TextJournalQueue::add(TextMessage message) {
    std::lock_guard lock(mutex_);
    const bool wasEmpty = changes_.empty();
    changes_.push_back(Change{std::move(message), {}});
    if (++adds_ > maxAdds_) {
        for (auto it = changes_.begin(); it != changes_.end(); ++it) {
            if (!it->added) continue;
            changes_.erase(it);
            --adds_;
            // Erasing from a deque invalidates the iterator, so the loop must end here.
            break;
        }
    }
    return wasEmpty;
}

bool TextJournalQueue::remove(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    const bool wasEmpty = changes_.empty();
    changes_.push_back(Change{std::nullopt, std::move(ids)});
    return wasEmpty;
}

TextJournalQueue::Batch TextJournalQueue::take() {
    std::lock_guard lock(mutex_);
    Batch batch(std::make_move_iterator(changes_.begin()), std::make_move_iterator(changes_.end()));
    changes_.clear();
    // Must fall with the list: a stale count would make the next add drop a text too early.
    adds_ = 0;
    return batch;
}

namespace {
QByteArray encodeLines(const TextJournalQueue::Batch& batch, bool removalsOnly) {
    QByteArray out;
    for (const TextJournalQueue::Change& change : batch) {
        if (removalsOnly && change.added) continue;
        json line = json::object();
        if (change.added) {
            line["add"] = change.added->toJson();
        } else {
            line["remove"] = change.removed;
        }
        const std::string text = dumped(line);
        out.append(text.data(), static_cast<qsizetype>(text.size()));
        out.append('\n');
    }
    return out;
}
}  // namespace

QByteArray TextJournalQueue::lines(const Batch& batch) {
    return encodeLines(batch, false);
}

QByteArray TextJournalQueue::removalLines(const Batch& batch) {
    return encodeLines(batch, true);
}

LoadedTextStore loadTextStore(const QString& storePath, double unixNow, size_t maxCount) {
    LoadedTextStore result;
    result.store = loadTextMessagesFile(storePath, unixNow);
    if (result.store.outcome == LoadedRecords<TextMessage>::Outcome::unreadable && result.store.movedTo.isEmpty())
        return result;
    // Copied, not moved, so result.store still shows the store alone after the merge below.
    if (result.store.outcome == LoadedRecords<TextMessage>::Outcome::loaded) result.texts = result.store.records;

    const QString path = textJournalPath(storePath);
    QFile file(path);
    if (!file.exists()) return result;
    result.journalFound = true;
    if (!file.open(QIODevice::ReadOnly)) {
        const std::string reason = file.errorString().toStdString();
        const QString aside = moveStoreAside(path, unixNow);
        result.journalStuck = aside.isEmpty();
        result.journalFailures.push_back(reason + (aside.isEmpty() ? "; could not be moved aside"
                                                                   : "; moved to " + aside.toStdString()));
        return result;
    }
    JournalLines journal = readLines(file.readAll());
    file.close();
    result.journalFailures = std::move(journal.failures);
    // Nothing of it a journal line: no journal of ours (or one damaged past
    // reading), kept aside as such a store is.
    if (journal.lines == 0 && !result.journalFailures.empty()) {
        const QString aside = moveStoreAside(path, unixNow);
        result.journalStuck = aside.isEmpty();
        result.journalFailures.push_back(aside.isEmpty() ? std::string("no line is a journal line; could not be moved aside")
                                                         : "no line is a journal line; moved to " + aside.toStdString());
        return result;
    }
    if (journal.added.empty() && journal.removed.empty()) return result;

    std::unordered_set<std::string> placed;
    std::vector<TextMessage> texts;
    texts.reserve(journal.added.size() + result.texts.size());
    // Walked from the last line back, so the newest add of an id is placed and earlier ones are
    // skipped: adds a1, b, a2, with a1 and a2 sharing an id, give a2, b.
    for (auto it = journal.added.rbegin(); it != journal.added.rend(); ++it) {
        if (journal.removed.count(it->id()) || !placed.insert(it->id()).second) continue;
        texts.push_back(std::move(*it));
    }
    for (TextMessage& t : result.texts) {
        if (journal.removed.count(t.id()) || placed.count(t.id())) continue;
        texts.push_back(std::move(t));
    }
    // The oldest stand at the end: 3 added and 199 stored make 202, and a maxCount of 200 cuts the
    // last two. A journal of removals alone cuts nothing.
    if (!journal.added.empty() && texts.size() > maxCount) texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(maxCount), texts.end());
    result.texts = std::move(texts);
    return result;
}

}  // namespace ptt
