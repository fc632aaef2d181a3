#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "PTTInfra/Audio/AudioCodec.h"
#include "PTTInfra/Runtime/Base64.h"  // Bytes
#include "PTTInfra/Runtime/Uuid.h"

// The plain values the voice service exchanges with its owner: what it is
// given to connect, what it reports, and what it hands over when a turn or a
// text has happened. CallRecord and TextMessage are also the elements of the
// call-history and text-message files, so their JSON form is fixed: older and
// newer builds read each other's files.

namespace ptt {

// What the voice link needs to connect; built in field order:
// UserConfig{host, port, callSign, ssid, groupId, dmrID}.
struct UserConfig {
    std::string host;
    uint16_t port = 0;
    std::string callSign;              // written into every header, and how own datagrams are recognised
    int64_t ssid = 0;                  // 0...255 on the wire
    int64_t groupId = 0;               // stamped on the call records the service builds
    std::optional<std::string> dmrID;  // carried with the settings, never sent

    bool operator==(const UserConfig&) const = default;
};

// The state reported through onStateChanged. Carries no display texts: the
// view model decides what the screens show.
class PTTServiceState {
public:
    enum class Kind { receiving, disconnected, connecting, connected, talking };

    static PTTServiceState receiving(std::string speaker) { return {Kind::receiving, std::move(speaker)}; }
    static PTTServiceState disconnected() { return {Kind::disconnected, {}}; }
    static PTTServiceState connecting() { return {Kind::connecting, {}}; }
    static PTTServiceState connected() { return {Kind::connected, {}}; }
    static PTTServiceState talking() { return {Kind::talking, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The remote speaker's display string; empty for every other case.
    const std::string& speaker() const noexcept { return speaker_; }

    // Same case and, for receiving, the same speaker.
    bool operator==(const PTTServiceState&) const = default;

private:
    PTTServiceState(Kind kind, std::string speaker) : kind_(kind), speaker_(std::move(speaker)) {}

    Kind kind_;
    std::string speaker_;
};

// Errors of the voice service, each with the text shown to the user.
class PTTServiceError : public std::exception {
public:
    enum class Kind { networkError, notConnected, channelBusy, audioSetupFailed };

    static PTTServiceError networkError(std::string message) { return {Kind::networkError, std::move(message)}; }
    static PTTServiceError notConnected() { return {Kind::notConnected, {}}; }
    static PTTServiceError channelBusy() { return {Kind::channelBusy, {}}; }
    static PTTServiceError audioSetupFailed() { return {Kind::audioSetupFailed, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    PTTServiceError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

// A snapshot of the service's counters.
struct PTTStats {
    uint64_t packetsReceived = 0;
    uint64_t packetsSent = 0;
    uint64_t packetsLost = 0;
    int64_t bufferLevelMs = 0;
    uint64_t underrunCount = 0;

    // lost / (received + lost); 0 when nothing was received or lost.
    double lossRate() const noexcept;
};

// A stored element that does not fit its record. `what()` names the key.
class RecordDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One transmission of this station or one received turn of a remote one.
// audioData holds, for g711, the A-law payloads back to back (8000 bytes per
// second); for opus, each frame preceded by its length as two bytes, low byte
// first.
//
// JSON: an object with one key per field; dates are seconds since 2001-01-01
// UTC, audioData standard Base64, codec its raw value, transcription only
// when present. A stored record without codec (or with null) is G.711.
class CallRecord {
public:
    // A new record with a fresh upper-case UUID as id.
    CallRecord(std::string callSign, int64_t ssid, double startTime, double endTime, bool isSelf, Bytes audioData,
               int64_t groupId, AudioCodec codec = AudioCodec::g711,
               std::optional<std::string> transcription = std::nullopt);

    const std::string& id() const noexcept { return id_; }
    const std::string& callSign() const noexcept { return callSign_; }
    int64_t ssid() const noexcept { return ssid_; }
    double startTime() const noexcept { return startTime_; }  // seconds since 2001-01-01 UTC
    double endTime() const noexcept { return endTime_; }
    bool isSelf() const noexcept { return isSelf_; }
    int64_t groupId() const noexcept { return groupId_; }
    const Bytes& audioData() const noexcept { return audioData_; }
    AudioCodec codec() const noexcept { return codec_; }
    const std::optional<std::string>& transcription() const noexcept { return transcription_; }

    // The one field that changes after creation: the caption of the turn.
    void setTranscription(std::optional<std::string> text) { transcription_ = std::move(text); }

    // The speech-recognition session that captioned a received turn, so that
    // a caption arriving after the record can find it. Kept in memory only:
    // never stored, never read back, and no part of equality.
    const std::optional<Uuid>& recognitionSessionId() const noexcept { return recognitionSessionId_; }
    void setRecognitionSessionId(std::optional<Uuid> id) { recognitionSessionId_ = id; }

    // End minus start in seconds; negative when the end lies before the start.
    double duration() const noexcept { return endTime_ - startTime_; }

    nlohmann::json toJson() const;
    // One element on its own, so that a store can keep the good elements of a
    // damaged file. Throws RecordDecodingError; keeps the stored id.
    static CallRecord fromJson(const nlohmann::json& j);

    bool operator==(const CallRecord& o) const {
        return id_ == o.id_ && callSign_ == o.callSign_ && ssid_ == o.ssid_ && startTime_ == o.startTime_ &&
               endTime_ == o.endTime_ && isSelf_ == o.isSelf_ && groupId_ == o.groupId_ &&
               audioData_ == o.audioData_ && codec_ == o.codec_ && transcription_ == o.transcription_;
    }

private:
    CallRecord() = default;

    std::string id_;
    std::string callSign_;
    int64_t ssid_ = 0;
    double startTime_ = 0;
    double endTime_ = 0;
    bool isSelf_ = false;
    int64_t groupId_ = 0;
    Bytes audioData_;
    AudioCodec codec_ = AudioCodec::g711;
    std::optional<std::string> transcription_;
    std::optional<Uuid> recognitionSessionId_;
};

// One text of a talk group, received or sent by this station.
class TextMessage {
public:
    // A new message with a fresh upper-case UUID as id.
    TextMessage(std::string sender, int64_t ssid, std::string content, double timestamp, bool isSelf, int64_t groupId);

    const std::string& id() const noexcept { return id_; }
    const std::string& sender() const noexcept { return sender_; }
    int64_t ssid() const noexcept { return ssid_; }
    const std::string& content() const noexcept { return content_; }
    double timestamp() const noexcept { return timestamp_; }  // seconds since 2001-01-01 UTC
    bool isSelf() const noexcept { return isSelf_; }
    int64_t groupId() const noexcept { return groupId_; }

    // Sender, a hyphen and the SSID.
    std::string displayName() const;

    nlohmann::json toJson() const;
    // Throws RecordDecodingError; keeps the stored id.
    static TextMessage fromJson(const nlohmann::json& j);

    bool operator==(const TextMessage&) const = default;

private:
    TextMessage() = default;

    std::string id_;
    std::string sender_;
    int64_t ssid_ = 0;
    std::string content_;
    double timestamp_ = 0;
    bool isSelf_ = false;
    int64_t groupId_ = 0;
};

// Reading a whole file as std::vector<CallRecord> (through the serializers
// below) fails as a whole when one element fails, with RecordDecodingError.

// Decodes every element of a JSON array on its own: the good ones in order,
// and one line per element that failed ("element 3: ..."). Anything but an
// array is one failure.
template <class Record>
struct DecodedRecords {
    std::vector<Record> records;
    std::vector<std::string> failures;
};
DecodedRecords<CallRecord> decodeCallRecords(const nlohmann::json& array);
DecodedRecords<TextMessage> decodeTextMessages(const nlohmann::json& array);

// The audio of a call record as the voice service archives it frame by frame:
// G.711 payloads back to back; each Opus frame after its length as an
// unsigned 16-bit little-endian number. Frames longer than 65535 bytes cannot
// be framed and are left out (no KZV21 datagram carries one).
void appendArchivedFrame(Bytes& archive, AudioCodec codec, std::span<const uint8_t> frame);
// The Opus frames of an archive, in order, up to the first zero or
// overrunning length (what follows it cannot be told apart from noise).
std::vector<std::span<const uint8_t>> archivedOpusFrames(std::span<const uint8_t> archive);

}  // namespace ptt

namespace nlohmann {
// The records have no default constructor, so reading goes through fromJson.
template <>
struct adl_serializer<ptt::CallRecord> {
    static ptt::CallRecord from_json(const json& j);
    static void to_json(json& j, const ptt::CallRecord& r);
};
template <>
struct adl_serializer<ptt::TextMessage> {
    static ptt::TextMessage from_json(const json& j);
    static void to_json(json& j, const ptt::TextMessage& m);
};
}  // namespace nlohmann
