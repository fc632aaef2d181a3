#include "Veltrano/Stores/RecordFiles.h"

#include <QFile>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

namespace ptt {

namespace {

template <class Record>
const Record& deref(const Record& r) { return r; }
template <class Record>
const Record& deref(const std::shared_ptr<const Record>& r) { return *r; }

// Room for one element's text: Base64 takes 4 bytes for 3, names and
// short fields fit in the rest; texts may grow where characters are escaped.
size_t sizeHint(const CallRecord& r) {
    return 256 + (r.audioData().size() + 2) / 3 * 4 + 2 * (r.callSign().size() + (r.transcription() ? r.transcription()->size() : 0));
}
size_t sizeHint(const TextMessage& t) { return 256 + 2 * (t.sender().size() + t.content().size()); }

// Element by element into one buffer sized up front: the history holds
// megabytes of audio, and a whole JSON tree of it (then its text, then a
// copy) would cost the disk queue's thread several times that at each save,
// memory its allocator keeps afterwards.
template <class Items>
QByteArray encodeArray(const Items& items) {
    size_t hint = 2;
    for (const auto& item : items) hint += sizeHint(deref(item)) + 1;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(hint));
    out.append('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.append(',');
        first = false;
        const std::string text = deref(item).toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out.append(text.data(), static_cast<qsizetype>(text.size()));
    }
    out.append(']');
    return out;
}

template <class Record, class Decode>
LoadedRecords<Record> loadFile(const QString& path, double unixNow, Decode decode) {
    LoadedRecords<Record> result;
    QFile file(path);
    if (!file.exists()) return result;

    std::string reason;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        nlohmann::json parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (parsed.is_discarded()) {
            reason = "not JSON";
        } else if (!parsed.is_array()) {
            reason = "not a JSON array";
        } else {
            auto decoded = decode(parsed);
            // An array of which nothing is a record is no store of ours (or
            // one damaged past reading): kept aside rather than saved as [].
            if (!decoded.records.empty() || parsed.empty()) {
                result.outcome = LoadedRecords<Record>::Outcome::loaded;
                result.records = std::move(decoded.records);
                result.failures = std::move(decoded.failures);
                return result;
            }
            reason = "no element is a record";
        }
    } else {
        reason = file.errorString().toStdString();
    }

    result.outcome = LoadedRecords<Record>::Outcome::unreadable;
    const QString aside = moveStoreAside(path, unixNow);
    if (!aside.isEmpty()) {
        result.movedTo = aside;
        result.failures.push_back(reason + "; moved to " + aside.toStdString());
    } else {
        result.failures.push_back(reason + "; could not be moved aside");
    }
    return result;
}

}  // namespace

QString moveStoreAside(const QString& path, double unixNow) {
    const QString aside = path + QStringLiteral(".unreadable-") + QString::number(static_cast<qint64>(std::floor(unixNow)));
    return QFile::rename(path, aside) ? aside : QString();
}

QByteArray encodeCallRecords(const std::vector<CallRecord>& records) {
    return encodeArray(records);
}

QByteArray encodeCallRecords(const std::vector<std::shared_ptr<const CallRecord>>& records) {
    return encodeArray(records);
}

QByteArray encodeTextMessages(const std::vector<TextMessage>& messages) {
    return encodeArray(messages);
}

LoadedRecords<CallRecord> loadCallRecordsFile(const QString& path, double unixNow) {
    return loadFile<CallRecord>(path, unixNow, [](const nlohmann::json& j) { return decodeCallRecords(j); });
}

LoadedRecords<TextMessage> loadTextMessagesFile(const QString& path, double unixNow) {
    return loadFile<TextMessage>(path, unixNow, [](const nlohmann::json& j) { return decodeTextMessages(j); });
}

}  // namespace ptt
