#pragma once

// A small KZV21 encoder and decoder of the tests' own, written from the byte
// layout alone and sharing no code with the production parser and builders,
// so that tests can use it as an independent oracle. It keeps every header
// field as it stands on the wire, so tests can also build malformed datagrams
// (wrong magic, odd header length, any type byte, raw callsign bytes).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ptt::test::kzv21 {

inline constexpr size_t kHeaderSize = 48;
inline constexpr size_t kVoicePayloadSize = 160;

enum Type : uint8_t { kVoice = 1, kHeartbeat = 2, kText = 5, kOpus = 8, kServerVoice = 9 };

// One datagram, field by field. The defaults make a well-formed heartbeat of
// an empty callsign with SSID 0.
struct Datagram {
    std::array<uint8_t, 4> magic{'K', 'Z', 'V', '2'};  // bytes 0-3
    uint16_t headerLength = 48;                       // bytes 4-5, big-endian
    uint32_t dmrId = 0;                               // bytes 6-8, 24 bits big-endian
    std::array<uint8_t, 11> reserved9{};              // bytes 9-19
    uint8_t type = kHeartbeat;                        // byte 20
    uint8_t byte21 = 1;                               // byte 21
    uint16_t seq = 0;                                 // bytes 22-23, big-endian
    std::array<uint8_t, 6> callSign{};                // bytes 24-29, raw
    uint8_t ssid = 0;                                 // byte 30
    uint8_t byte31 = 0x6A;                            // byte 31
    std::array<uint8_t, 16> tail{};                   // bytes 32-47: position or origin, reserved
    std::vector<uint8_t> payload;                     // byte 48 on

    // Raw callsign bytes: the first six bytes of `text`, the rest 0.
    Datagram& withCallSign(std::string_view text);
    // Latitude at 32, longitude at 36, big-endian IEEE 754 single precision.
    Datagram& withPosition(float latitude, float longitude);
    // Server interconnect origin: callsign 32-37, SSID 38, IPv4 39-42.
    Datagram& withOrigin(std::string_view callSign, uint8_t ssid, uint32_t ipv4);

    float latitude() const;
    float longitude() const;
    // The callsign bytes with zero bytes and spaces trimmed from both ends.
    std::string callSignText() const;
    // "CALL-SSID", how stations are keyed.
    std::string stationKey() const;
    bool hasValidMagic() const { return magic == std::array<uint8_t, 4>{'K', 'Z', 'V', '2'}; }

    std::vector<uint8_t> encode() const;
    // Splits any datagram of at least 48 bytes into its fields, whatever they
    // hold; nothing for a shorter one.
    static std::optional<Datagram> decode(std::span<const uint8_t> bytes);

    bool operator==(const Datagram&) const = default;
};

Datagram heartbeat(std::string_view callSign, uint8_t ssid);
// A 160-byte G.711 payload: shorter input is filled up with 0x55, longer cut.
Datagram voice(std::string_view callSign, uint8_t ssid, uint16_t seq, std::span<const uint8_t> g711);
Datagram opus(std::string_view callSign, uint8_t ssid, uint16_t seq, std::span<const uint8_t> frame);
// The compact text form: header and the UTF-8 bytes, no padding.
Datagram text(std::string_view callSign, uint8_t ssid, std::string_view utf8);

}  // namespace ptt::test::kzv21
