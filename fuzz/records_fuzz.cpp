// The call-history and text-message files are read back from disk, where they
// may be damaged. Decoding any JSON must fail cleanly or give a record that
// survives being written and read again unchanged.

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "PTTInfra/Services/PTTRecords.h"

#include "FuzzCheck.h"

using namespace ptt;
using nlohmann::json;

namespace {

template <class Record>
void checkRoundTrip(const Record& r) {
    const json encoded = r.toJson();
    FUZZ_CHECK(Record::fromJson(encoded) == r);
    // Through the file text as well: dates and numbers must survive printing.
    FUZZ_CHECK(Record::fromJson(json::parse(encoded.dump())) == r);
}

template <class Record, class DecodeAll>
void checkDecoder(const json& j, DecodeAll decodeAll) {
    const auto decoded = decodeAll(j);
    if (j.is_array()) FUZZ_CHECK(decoded.records.size() + decoded.failures.size() == j.size());
    for (const auto& r : decoded.records) checkRoundTrip(r);

    // The strict whole-file read agrees: it succeeds exactly when no element failed.
    if (j.is_array()) {
        try {
            const auto all = j.get<std::vector<Record>>();
            FUZZ_CHECK(decoded.failures.empty() && all == decoded.records);
        } catch (const RecordDecodingError&) {
            FUZZ_CHECK(!decoded.failures.empty());
        }
    }
    try {
        checkRoundTrip(Record::fromJson(j));
    } catch (const RecordDecodingError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const json j = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return 0;
    checkDecoder<CallRecord>(j, [](const json& v) { return decodeCallRecords(v); });
    checkDecoder<TextMessage>(j, [](const json& v) { return decodeTextMessages(v); });
    return 0;
}
