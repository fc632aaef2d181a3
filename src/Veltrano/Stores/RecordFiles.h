#pragma once

// The two record stores' file form: a JSON array of records, newest first,
// no pretty printing. Reading keeps every element that decodes and reports
// the others; a file that is not a JSON array at all is moved aside, so that
// no later save replaces what might still be rescued.

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "PTTInfra/Services/PTTRecords.h"

namespace ptt {

// Text that is not valid UTF-8 is written with replacement characters.
QByteArray encodeCallRecords(const std::vector<CallRecord>& records);
// The same from shared records, none of them copied.
QByteArray encodeCallRecords(const std::vector<std::shared_ptr<const CallRecord>>& records);
QByteArray encodeTextMessages(const std::vector<TextMessage>& messages);

template <class Record>
struct LoadedRecords {
    enum class Outcome { missing, loaded, unreadable };

    Outcome outcome = Outcome::missing;
    std::vector<Record> records;        // with `loaded`, in file order
    std::vector<std::string> failures;  // one line per element dropped, or the whole file's reason
    QString movedTo;                    // with `unreadable`: where the file went (empty when it could not move)
};

// Renames an unreadable store to "<name>.unreadable-<unix time>", so that no
// later save replaces what might still be rescued. The new path, or empty
// when the file could not be moved.
QString moveStoreAside(const QString& path, double unixNow);

// `unixNow` names the moved-aside file: "<name>.unreadable-<unix time>".
LoadedRecords<CallRecord> loadCallRecordsFile(const QString& path, double unixNow);
LoadedRecords<TextMessage> loadTextMessagesFile(const QString& path, double unixNow);

}  // namespace ptt
