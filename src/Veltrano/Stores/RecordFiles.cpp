#include "Veltrano/Stores/RecordFiles.h"

#include <QFile>

#include <cmath>
#include <nlohmann/json.hpp>

namespace ptt {

namespace {

template <class Record>
QByteArray encodeArray(const std::vector<Record>& records) {
    nlohmann::json array = nlohmann::json::array();
    for (const Record& r : records) array.push_back(r.toJson());
    const std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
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
