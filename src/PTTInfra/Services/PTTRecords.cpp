/*
 * Converts call records and text messages to JSON and back, and packs and unpacks the audio bytes
 * a call record carries. When reading, fromJson fetches each key through requiredValue or
 * optionalValue and passes the value to a typed reader; a missing key or a bad value ends in a
 * RecordDecodingError. The list decoders catch that error per element, whereas the nlohmann
 * serializers at the end let it through to the caller. The texts of the service errors and the
 * packet loss ratio are also worked out here.
 */
#include "PTTRecords.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "PTTInfra/Runtime/Base64.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Runtime/Uuid.h"

namespace ptt {

using nlohmann::json;

// ---- service values --------------------------------------------------------

namespace {
// Only networkError uses the message; the other kinds have fixed texts. A value outside the
// enumerators falls past the switch and gives an empty text.
std::string describe(PTTServiceError::Kind kind, const std::string& message) {
    switch (kind) {
        case PTTServiceError::Kind::networkError:
            return "网络错误: " + message;
        case PTTServiceError::Kind::notConnected:
            return "未连接到服务器";
        case PTTServiceError::Kind::channelBusy:
            return "频道繁忙，请稍后再试";
        case PTTServiceError::Kind::audioSetupFailed:
            return "音频设置失败";
    }
    return {};
}
}  // namespace

// The description is built from the members because the parameter has already been moved from.
// This relies on kind_ and message_ being declared before description_, since members are
// initialised in declaration order.
PTTServiceError::PTTServiceError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

double PTTStats::lossRate() const noexcept {
    // Each counter is converted before the addition, so the sum cannot wrap around at 64 bits.
    // With 90 received and 10 lost, the result is 10 / 100 = 0.1.
    const double total = static_cast<double>(packetsReceived) + static_cast<double>(packetsLost);
    return total > 0 ? static_cast<double>(packetsLost) / total : 0.0;
}

// ---- JSON field readers ----------------------------------------------------
// Every stored value is checked for its JSON type before it is read, so a
// damaged element fails with a message naming its key and never with anything
// else.

namespace {

// Being noreturn lets the readers use a value straight after their check and lets readInteger end
// without a return.
[[noreturn]] void fail(const char* key, const std::string& why) {
    throw RecordDecodingError(strf("key \"%s\": %s", key, why.c_str()));
}

// Treats an explicit null like an absent key. The pointer refers into the object, so it holds only
// while that object lives and the element stays in place.
const json* optionalValue(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& requiredValue(const json& object, const char* key) {
    const json* v = optionalValue(object, key);
    if (!v) fail(key, "missing or null");
    return *v;
}

std::string wrongType(const char* expected, const json& v) {
    return strf("expected %s, found %s", expected, v.type_name());
}

std::string readString(const json& v, const char* key) {
    if (!v.is_string()) fail(key, wrongType("a string", v));
    return v.get<std::string>();
}

// A whole number that fits 64 bits; an integral number written with a
// fraction or exponent ("7.0", "1e3") counts as one, as it always has for the
// readers of these files.
int64_t readInteger(const json& v, const char* key) {
    // Unsigned values must be tested first, because is_number_integer is also true for them.
    // Without this branch 9223372036854775808, one past the signed maximum, would turn negative
    // instead of failing.
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(key, "number out of range");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        // 7.0 passes and becomes 7, while 7.5 differs from its truncation and fails. The range
        // test has to come before the cast, as converting an out-of-range double to an integer is
        // undefined.
        const double d = v.get<double>();
        // -2^63 is exact as a double; 2^63 is the first value past the range.
        if (std::trunc(d) != d || d < -0x1p63 || d >= 0x1p63) fail(key, "not a whole number in range");
        return static_cast<int64_t>(d);
    }
    fail(key, wrongType("an integer", v));
}

// Whole numbers are accepted too, so a stored 5 reads as 5.0.
double readDate(const json& v, const char* key) {
    if (!v.is_number()) fail(key, wrongType("a number of seconds", v));
    // JSON text cannot hold infinity, so a date that is not finite would be
    // written back as null and lost on the next read.
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(key, "not a finite number");
    return d;
}

bool readBool(const json& v, const char* key) {
    if (!v.is_boolean()) fail(key, wrongType("a boolean", v));
    return v.get<bool>();
}

Bytes readBase64(const json& v, const char* key) {
    auto bytes = base64Decode(readString(v, key));
    if (!bytes) fail(key, "not valid Base64");
    return std::move(*bytes);
}

// An unrecognised codec name fails the record instead of falling back to G.711; in a list decode
// that costs just this element.
AudioCodec readCodec(const json& v, const char* key) {
    const std::string raw = readString(v, key);
    const auto codec = audio_codec::fromRawValue(raw);
    if (!codec) fail(key, "unknown codec \"" + raw + "\"");
    return *codec;
}

// Runs before any key lookup, since find on a non-object reports nothing found and the error would
// then blame a missing "id".
void requireObject(const json& j) {
    if (!j.is_object()) throw RecordDecodingError(wrongType("an object", j));
}

// Only RecordDecodingError is caught per element; anything else, such as running out of memory,
// ends the whole decode.
template <class Record>
DecodedRecords<Record> decodeEach(const json& array) {
    DecodedRecords<Record> out;
    if (!array.is_array()) {
        out.failures.push_back(wrongType("an array", array));
        return out;
    }
    out.records.reserve(array.size());
    size_t index = 0;
    for (const auto& element : array) {
        try {
            out.records.push_back(Record::fromJson(element));
        } catch (const RecordDecodingError& e) {
            out.failures.push_back(strf("element %zu: %s", index, e.what()));
        }
        // Counts failed elements as well, so the number in a message is the zero-based position in
        // the input. For good, bad, good the result is two records and one line for element 1.
        ++index;
    }
    return out;
}

}  // namespace

// ---- CallRecord ------------------------------------------------------------

CallRecord::CallRecord(std::string callSign, int64_t ssid, double startTime, double endTime, bool isSelf,
                       Bytes audioData, int64_t groupId, AudioCodec codec, std::optional<std::string> transcription)
    : id_(Uuid::random().toString()),
      callSign_(std::move(callSign)),
      ssid_(ssid),
      startTime_(startTime),
      endTime_(endTime),
      isSelf_(isSelf),
      groupId_(groupId),
      audioData_(std::move(audioData)),
      codec_(codec),
      transcription_(std::move(transcription)) {}

json CallRecord::toJson() const {
    json j = json::object();
    j["id"] = id_;
    j["callSign"] = callSign_;
    j["ssid"] = ssid_;
    j["startTime"] = startTime_;
    j["endTime"] = endTime_;
    j["isSelf"] = isSelf_;
    j["groupId"] = groupId_;
    j["audioData"] = base64Encode(audioData_);
    j["codec"] = std::string(rawValue(codec_));
    // Left out when unset, which optionalValue reads back as no transcription.
    if (transcription_) j["transcription"] = *transcription_;
    return j;
}

// Starts from the private default constructor, so no new UUID is generated and codec_ is already
// g711 if the key is absent. The first bad field throws, and no partly filled record gets out.
CallRecord CallRecord::fromJson(const json& j) {
    requireObject(j);
    CallRecord r;
    r.id_ = readString(requiredValue(j, "id"), "id");
    r.callSign_ = readString(requiredValue(j, "callSign"), "callSign");
    r.ssid_ = readInteger(requiredValue(j, "ssid"), "ssid");
    r.startTime_ = readDate(requiredValue(j, "startTime"), "startTime");
    r.endTime_ = readDate(requiredValue(j, "endTime"), "endTime");
    r.isSelf_ = readBool(requiredValue(j, "isSelf"), "isSelf");
    r.groupId_ = readInteger(requiredValue(j, "groupId"), "groupId");
    r.audioData_ = readBase64(requiredValue(j, "audioData"), "audioData");
    // Records from before Opus have no codec.
    if (const json* codec = optionalValue(j, "codec")) r.codec_ = readCodec(*codec, "codec");
    // Absent or null is fine, but a value of another type still fails the record.
    if (const json* text = optionalValue(j, "transcription")) r.transcription_ = readString(*text, "transcription");
    return r;
}

// ---- TextMessage -----------------------------------------------------------

TextMessage::TextMessage(std::string sender, int64_t ssid, std::string content, double timestamp, bool isSelf,
                         int64_t groupId)
    : id_(Uuid::random().toString()),
      sender_(std::move(sender)),
      ssid_(ssid),
      content_(std::move(content)),
      timestamp_(timestamp),
      isSelf_(isSelf),
      groupId_(groupId) {}

// Sender "ABC" with SSID 7 gives "ABC-7".
std::string TextMessage::displayName() const {
    return sender_ + "-" + std::to_string(ssid_);
}

json TextMessage::toJson() const {
    json j = json::object();
    j["id"] = id_;
    j["sender"] = sender_;
    j["ssid"] = ssid_;
    j["content"] = content_;
    j["timestamp"] = timestamp_;
    j["isSelf"] = isSelf_;
    j["groupId"] = groupId_;
    return j;
}

TextMessage TextMessage::fromJson(const json& j) {
    requireObject(j);
    TextMessage m;
    m.id_ = readString(requiredValue(j, "id"), "id");
    m.sender_ = readString(requiredValue(j, "sender"), "sender");
    m.ssid_ = readInteger(requiredValue(j, "ssid"), "ssid");
    m.content_ = readString(requiredValue(j, "content"), "content");
    m.timestamp_ = readDate(requiredValue(j, "timestamp"), "timestamp");
    m.isSelf_ = readBool(requiredValue(j, "isSelf"), "isSelf");
    m.groupId_ = readInteger(requiredValue(j, "groupId"), "groupId");
    return m;
}

// These two plain functions are the way in from outside, because decodeEach is local to this
// source file.
DecodedRecords<CallRecord> decodeCallRecords(const json& array) {
    return decodeEach<CallRecord>(array);
}
DecodedRecords<TextMessage> decodeTextMessages(const json& array) {
    return decodeEach<TextMessage>(array);
}

// The frame must not be a view into the archive itself, since growing the archive can move its
// storage.
void appendArchivedFrame(Bytes& archive, AudioCodec codec, std::span<const uint8_t> frame) {
    if (codec == AudioCodec::opus) {
        // Checked before anything is written, so a rejected frame leaves the archive unchanged.
        if (frame.size() > 0xFFFF) return;
        // Low byte first: a 300-byte frame (0x012C) is preceded by 2C 01.
        archive.push_back(static_cast<uint8_t>(frame.size() & 0xFF));
        archive.push_back(static_cast<uint8_t>((frame.size() >> 8) & 0xFF));
    }
    archive.insert(archive.end(), frame.begin(), frame.end());
}

// The spans point into the archive without copying, so they are valid only while its bytes stay
// alive and unmoved.
std::vector<std::span<const uint8_t>> archivedOpusFrames(std::span<const uint8_t> archive) {
    std::vector<std::span<const uint8_t>> frames;
    size_t at = 0;
    // The position never passes the end, so this subtraction cannot wrap; a single leftover byte
    // ends the loop.
    while (archive.size() - at >= 2) {
        const size_t length = size_t{archive[at]} | (size_t{archive[at + 1]} << 8);
        // For 02 00 AA BB 05 00 CC the first frame is AA BB; the next length, 5, exceeds the 1
        // byte left, so one frame is returned.
        if (length == 0 || length > archive.size() - at - 2) break;
        frames.push_back(archive.subspan(at + 2, length));
        at += 2 + length;
    }
    return frames;
}

}  // namespace ptt

namespace nlohmann {

// Returning by value is the nlohmann form for types without a public default constructor.
ptt::CallRecord adl_serializer<ptt::CallRecord>::from_json(const json& j) {
    return ptt::CallRecord::fromJson(j);
}
void adl_serializer<ptt::CallRecord>::to_json(json& j, const ptt::CallRecord& r) {
    j = r.toJson();
}
ptt::TextMessage adl_serializer<ptt::TextMessage>::from_json(const json& j) {
    return ptt::TextMessage::fromJson(j);
}
// Replaces whatever the target held before.
void adl_serializer<ptt::TextMessage>::to_json(json& j, const ptt::TextMessage& m) {
    j = m.toJson();
}

}  // namespace nlohmann
