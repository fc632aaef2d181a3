#pragma once

// The text store's journal: "text_messages.json.journal" beside the store,
// which takes each change between whole writes of the store as one line of
// JSON, appended:
//
//   {"add":{<the text, as the store holds it>}}
//   {"remove":["<id>", ...]}
//
// Reading applies it to the store: the texts added go on top (the last line
// newest) and take the place of a stored text of the same id, removed ids
// go, and when anything was added the newest 200 stay, as in memory. So the
// journal gives the same texts whether or not the store already holds its
// lines, which a crash between the store's replace and the journal's
// leaves. A line cut short by a crash (the last one, without its line
// break) is ignored; any other line that does not decode is reported and
// dropped, as a store's element is. A journal that cannot be read at all is
// moved aside as a store is. An older version that knows nothing of the
// journal reads the store alone and leaves the journal where it is: the
// texts in it come back at the next start of this one.

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Services/PTTRecords.h"
#include "Veltrano/Stores/RecordFiles.h"

namespace ptt {

QString textJournalPath(const QString& storePath);

// Changes of the text list waiting for the disk queue, oldest first. Only
// the newest `maxAdds` texts added stay queued: older ones fall out of the
// list, and out of the store when it is read, anyway. Any thread.
class TextJournalQueue {
public:
    struct Change {
        std::optional<TextMessage> added;
        std::vector<std::string> removed;
    };
    using Batch = std::vector<Change>;

    explicit TextJournalQueue(size_t maxAdds);

    // Each returns true when the queue was empty before: the caller then
    // asks the disk queue to take it.
    bool add(TextMessage message);
    bool remove(std::vector<std::string> ids);
    // Everything queued; the queue is empty after.
    Batch take();

    // The journal's lines of `batch`.
    static QByteArray lines(const Batch& batch);
    // Only its removals: what the journal must hold before a store that
    // still holds those texts is replaced.
    static QByteArray removalLines(const Batch& batch);

private:
    std::mutex mutex_;
    std::deque<Change> changes_;
    size_t adds_ = 0;
    const size_t maxAdds_;
};

struct LoadedTextStore {
    // The store alone, as loadTextMessagesFile reads it.
    LoadedRecords<TextMessage> store;
    // The journal was there (even empty).
    bool journalFound = false;
    // Lines dropped, and what became of a journal that could not be read.
    std::vector<std::string> journalFailures;
    // A journal that could not be read nor moved aside: the store is not to
    // be written in this run.
    bool journalStuck = false;
    // The two together, newest first.
    std::vector<TextMessage> texts;
};

// Reads the store and applies its journal. A store that cannot be read and
// could not be moved aside is left with its journal untouched (no texts).
// `maxCount`: how many texts stay when the journal added any.
LoadedTextStore loadTextStore(const QString& storePath, double unixNow, size_t maxCount);

}  // namespace ptt
