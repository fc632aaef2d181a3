/*
 * Builds and reads datagrams made of a fixed header and a free payload, with multi-byte fields
 * most significant byte first. The builders at the end start from withIdentity() and add a payload
 * where there is one; the setters change a Datagram in place and can be chained. encode() and
 * decode() use the same offsets. decode() checks nothing but the minimum size, so the magic and
 * header length come back as received.
 */
#include "KZV21TestCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ptt::test::kzv21 {

namespace {

// Shifting the bit pattern gives the same bytes whatever the host's byte order: 1.0f is 0x3F800000
// and becomes 3F 80 00 00.
void putFloatBE(uint8_t* at, float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    at[0] = static_cast<uint8_t>(bits >> 24);
    at[1] = static_cast<uint8_t>(bits >> 16);
    at[2] = static_cast<uint8_t>(bits >> 8);
    at[3] = static_cast<uint8_t>(bits);
}

float getFloatBE(const uint8_t* at) {
    const uint32_t bits = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
    return std::bit_cast<float>(bits);
}

Datagram withIdentity(uint8_t type, std::string_view callSign, uint8_t ssid, uint16_t seq) {
    Datagram d;
    d.type = type;
    d.seq = seq;
    d.ssid = ssid;
    d.withCallSign(callSign);
    return d;
}

}  // namespace

Datagram& Datagram::withCallSign(std::string_view text) {
    // Clearing first leaves no bytes of a longer earlier name. "DEMO9" fills five bytes and leaves
    // a zero; text beyond the field's size is cut.
    callSign.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), callSign.size()), callSign.begin());
    return *this;
}

// Shares the tail with withOrigin(): these eight bytes also hold the origin's name, SSID and first
// address byte, so the later call wins.
Datagram& Datagram::withPosition(float latitude, float longitude) {
    putFloatBE(&tail[0], latitude);
    putFloatBE(&tail[4], longitude);
    return *this;
}

Datagram& Datagram::withOrigin(std::string_view origin, uint8_t originSsid, uint32_t ipv4) {
    // The last five bytes of the tail lie outside the origin and keep their content.
    std::fill_n(tail.begin(), 11, uint8_t{0});
    std::copy_n(origin.begin(), std::min<size_t>(origin.size(), 6), tail.begin());
    tail[6] = originSsid;
    tail[7] = static_cast<uint8_t>(ipv4 >> 24);
    tail[8] = static_cast<uint8_t>(ipv4 >> 16);
    tail[9] = static_cast<uint8_t>(ipv4 >> 8);
    tail[10] = static_cast<uint8_t>(ipv4);
    return *this;
}

float Datagram::latitude() const { return getFloatBE(&tail[0]); }
float Datagram::longitude() const { return getFloatBE(&tail[4]); }

std::string Datagram::callSignText() const {
    std::string s(callSign.begin(), callSign.end());
    // Zeros and spaces are dropped at both ends but kept inside. A field of nothing but padding
    // gives an empty string, as substr() accepts a start equal to the size.
    const auto trim = [](char c) { return c == '\0' || c == ' '; };
    while (!s.empty() && trim(s.back())) s.pop_back();
    size_t start = 0;
    while (start < s.size() && trim(s[start])) ++start;
    return s.substr(start);
}

std::string Datagram::stationKey() const { return callSignText() + "-" + std::to_string(ssid); }

std::vector<uint8_t> Datagram::encode() const {
    std::vector<uint8_t> out(kHeaderSize + payload.size(), 0);
    std::copy(magic.begin(), magic.end(), out.begin());
    out[4] = static_cast<uint8_t>(headerLength >> 8);
    out[5] = static_cast<uint8_t>(headerLength);
    // Three bytes carry the low 24 bits, so 0x01020304 would be read back as 0x020304.
    out[6] = static_cast<uint8_t>(dmrId >> 16);
    out[7] = static_cast<uint8_t>(dmrId >> 8);
    out[8] = static_cast<uint8_t>(dmrId);
    std::copy(reserved9.begin(), reserved9.end(), out.begin() + 9);
    out[20] = type;
    out[21] = byte21;
    out[22] = static_cast<uint8_t>(seq >> 8);
    out[23] = static_cast<uint8_t>(seq);
    std::copy(callSign.begin(), callSign.end(), out.begin() + 24);
    out[30] = ssid;
    out[31] = byte31;
    std::copy(tail.begin(), tail.end(), out.begin() + 32);
    std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
    return out;
}

std::optional<Datagram> Datagram::decode(std::span<const uint8_t> b) {
    // A bare header is enough and gives an empty payload. Past this test the fixed offsets below
    // are within b.
    if (b.size() < kHeaderSize) return std::nullopt;
    Datagram d;
    std::copy_n(b.begin(), 4, d.magic.begin());
    d.headerLength = static_cast<uint16_t>((b[4] << 8) | b[5]);
    d.dmrId = (uint32_t{b[6]} << 16) | (uint32_t{b[7]} << 8) | uint32_t{b[8]};
    std::copy_n(b.begin() + 9, 11, d.reserved9.begin());
    d.type = b[20];
    d.byte21 = b[21];
    d.seq = static_cast<uint16_t>((b[22] << 8) | b[23]);
    std::copy_n(b.begin() + 24, 6, d.callSign.begin());
    d.ssid = b[30];
    d.byte31 = b[31];
    std::copy_n(b.begin() + 32, 16, d.tail.begin());
    d.payload.assign(b.begin() + kHeaderSize, b.end());
    return d;
}

Datagram heartbeat(std::string_view callSign, uint8_t ssid) { return withIdentity(kHeartbeat, callSign, ssid, 0); }

Datagram voice(std::string_view callSign, uint8_t ssid, uint16_t seq, std::span<const uint8_t> g711) {
    Datagram d = withIdentity(kVoice, callSign, ssid, seq);
    // The payload has one fixed size: shorter input leaves 0x55 in the rest, longer input is cut.
    d.payload.assign(kVoicePayloadSize, 0x55);
    std::copy_n(g711.begin(), std::min(g711.size(), kVoicePayloadSize), d.payload.begin());
    return d;
}

Datagram opus(std::string_view callSign, uint8_t ssid, uint16_t seq, std::span<const uint8_t> frame) {
    Datagram d = withIdentity(kOpus, callSign, ssid, seq);
    // Unlike in voice(), the frame keeps its own length.
    d.payload.assign(frame.begin(), frame.end());
    return d;
}

Datagram text(std::string_view callSign, uint8_t ssid, std::string_view utf8) {
    Datagram d = withIdentity(kText, callSign, ssid, 0);
    d.payload.assign(utf8.begin(), utf8.end());
    return d;
}

}  // namespace ptt::test::kzv21
