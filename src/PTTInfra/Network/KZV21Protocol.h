#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PTTInfra/Runtime/Base64.h"  // Bytes

namespace ptt {

// The datagram format of the voice link: a fixed 48-byte big-endian header
// followed by a payload whose form depends on the packet type.
namespace KZV21Constants {
inline constexpr std::array<uint8_t, 4> version{'K', 'Z', 'V', '2'};  // magic
inline constexpr size_t headerSize = 48;
inline constexpr size_t payloadSize = 160;  // one G.711 payload: 20 ms at 8 kHz
inline constexpr size_t packetSize = 208;   // header + one G.711 payload
inline constexpr size_t heartbeatSize = 48;
}  // namespace KZV21Constants

enum class KZV21PacketType : uint8_t {
    voice = 1,        // G.711 A-law, 160-byte payload
    heartbeat = 2,    // no payload
    text = 5,         // UTF-8
    opus = 8,         // one Opus frame
    serverVoice = 9,  // voice relayed between servers, with its origin
    unknown = 255,
};

// Exactly 1, 2, 5, 8, 9 and 255 name a case; every other byte gives nothing.
std::optional<KZV21PacketType> kzv21PacketTypeFromByte(uint8_t byte) noexcept;

// KZV21 has no instances: builders and parser are free functions of their
// arguments, and the parse statistics are the only state.
namespace KZV21Protocol {

// The sender identity written into every header. The DMR ID travels with it
// but no datagram we send carries one (bytes 6 to 8 stay 0).
struct BuildInfo {
    std::string callSign;
    int64_t ssid = 0;  // 0...255 on the wire; values outside are clamped
    std::optional<std::string> dmrID;
};

// One parsed datagram.
struct Packet {
    KZV21PacketType type = KZV21PacketType::unknown;
    uint16_t seq = 0;
    std::string callSign;           // trimmed; empty when the field was not ASCII
    int ssid = 0;                   // 0...255
    std::optional<float> latitude;  // present exactly when longitude is
    std::optional<float> longitude;
    Bytes payload;                            // byte 48 to the end
    std::optional<std::string> dmrID;         // voice, opus and serverVoice only, never "0"
    std::optional<std::string> origCallSign;  // serverVoice only
    std::optional<int> origSSID;              // serverVoice only
    std::optional<uint32_t> origIP;           // serverVoice only, first octet most significant

    // SSID 200 marks a server; only a type-9 datagram from one is interconnect
    // voice, but the naming rules below look at the SSID alone.
    bool isServerInterconnect() const noexcept;
    std::string displayCallSign() const;
    int displaySSID() const noexcept;
    // The speaker's name as the receive path shows and compares it.
    std::string displayString() const;

    bool operator==(const Packet&) const = default;
};

struct ParseStats {
    uint64_t shortPackets = 0;    // under 48 bytes
    uint64_t invalidVersion = 0;  // wrong magic
    uint64_t invalidLength = 0;   // header length field other than 48 (still parsed)
    uint64_t totalParsed = 0;     // every call of parse, whatever its outcome

    bool operator==(const ParseStats&) const = default;
};

// The 48-byte header; `count` goes into the sequence field. A callsign is cut
// to six characters; when any of those is not ASCII the field stays all zero.
Bytes buildHeader(KZV21PacketType type, uint16_t count, const BuildInfo& info);

// Writes a position into a header (at least 40 bytes) only when both
// coordinates are given; no range check.
void writeLocation(Bytes& header, std::optional<double> latitude, std::optional<double> longitude);

// 208 bytes: a short payload is filled up with 0x55, a long one cut after 160.
Bytes buildVoicePacket(std::span<const uint8_t> payload, uint16_t seq, const BuildInfo& info,
                       std::optional<double> latitude = std::nullopt, std::optional<double> longitude = std::nullopt);

// 48 bytes plus the whole frame.
Bytes buildOpusPacket(std::span<const uint8_t> payload, uint16_t seq, const BuildInfo& info,
                      std::optional<double> latitude = std::nullopt, std::optional<double> longitude = std::nullopt);

// 48 bytes, sequence number 0. The DMR ID is accepted and not written.
Bytes createHeartbeatPacket(std::string_view callSign, int64_t ssid,
                            const std::optional<std::string>& dmrID = std::nullopt,
                            std::optional<double> latitude = std::nullopt,
                            std::optional<double> longitude = std::nullopt);

// 208 bytes: the first 160 bytes of the UTF-8 text (a character of several
// bytes may be cut), zero-filled. Nothing in the app sends this form.
Bytes buildTextPacket(std::string_view text, const BuildInfo& info);

// 48 bytes plus the whole UTF-8 text, no terminator: the form the app sends.
Bytes buildCompactTextPacket(std::string_view text, const BuildInfo& info);

// The call sign a header written with `callSign` carries, as `parse` reads
// it back: at most six characters, trimmed; empty when it is not ASCII.
std::string carriedCallSign(std::string_view callSign);

// Reads only inside `datagram`; nothing in it can make this fail other than
// by returning nothing (under 48 bytes, wrong magic).
std::optional<Packet> parse(std::span<const uint8_t> datagram);

// A copy of the process-wide counters.
ParseStats stats();
void resetStats();

}  // namespace KZV21Protocol

}  // namespace ptt
