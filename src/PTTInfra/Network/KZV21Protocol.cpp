/*
 * Turns voice-link datagrams into bytes and back. The builders get a zeroed, filled header from
 * headerFor, some add a position, then append the payload. parse goes the other way: it checks
 * length and magic before reading at fixed offsets, and lets the packet type decide which optional
 * fields it reads. The Packet methods at the end use those fields to name the speaker, preferring
 * the original station over a relaying server. The only shared state is one set of parse counters
 * behind a mutex.
 */
#include "KZV21Protocol.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

namespace ptt {

// A plain cast would turn byte 3 into an enum value without a name. Here it gives nullopt, which
// parse folds into unknown, so after parsing 3 and 255 look alike.
std::optional<KZV21PacketType> kzv21PacketTypeFromByte(uint8_t byte) noexcept {
    switch (byte) {
        case 1:
            return KZV21PacketType::voice;
        case 2:
            return KZV21PacketType::heartbeat;
        case 5:
            return KZV21PacketType::text;
        case 8:
            return KZV21PacketType::opus;
        case 9:
            return KZV21PacketType::serverVoice;
        case 255:
            return KZV21PacketType::unknown;
        default:
            return std::nullopt;
    }
}

namespace KZV21Protocol {

namespace {

// Header offsets.
constexpr size_t kMagicAt = 0;
constexpr size_t kHeaderLengthAt = 4;
constexpr size_t kDmrIdAt = 6;
constexpr size_t kTypeAt = 20;
constexpr size_t kFixedOneAt = 21;
constexpr size_t kSeqAt = 22;
constexpr size_t kCallSignAt = 24;
constexpr size_t kCallSignSize = 6;
constexpr size_t kSsidAt = 30;
constexpr size_t kFixed106At = 31;
constexpr size_t kLatitudeAt = 32;
constexpr size_t kLongitudeAt = 36;
// These three overlay the position fields: latitude fills bytes 32 to 35 and longitude 36 to 39,
// while the origin fills 32 to 42. The packet type alone tells which reading applies.
constexpr size_t kOrigCallSignAt = 32;
constexpr size_t kOrigSsidAt = 38;
constexpr size_t kOrigIpAt = 39;

constexpr uint8_t kVoiceFill = 0x55;
constexpr int kServerSsid = 200;

// ---- statistics ------------------------------------------------------------

struct StatsStore {
    std::mutex lock;
    ParseStats counters;
};

StatsStore& statsStore() {
    // Initialisation of a local static is thread safe, so two threads parsing their first datagram
    // share one store.
    static StatsStore store;  // created on first use
    return store;
}

// Runs `update` with the lock held. The mutex is not recursive, so `update` must not call stats()
// or updateStats itself.
template <class F>
void updateStats(F&& update) {
    auto& store = statsStore();
    std::lock_guard guard(store.lock);
    update(store.counters);
}

// ---- byte helpers ----------------------------------------------------------
// Callers check the datagram length once (48 bytes) before any of these; every
// offset used is below 48.

uint16_t readU16(std::span<const uint8_t> d, size_t at) noexcept {
    return static_cast<uint16_t>((uint16_t{d[at]} << 8) | d[at + 1]);
}

uint32_t readU24(std::span<const uint8_t> d, size_t at) noexcept {
    return (uint32_t{d[at]} << 16) | (uint32_t{d[at + 1]} << 8) | d[at + 2];
}

uint32_t readU32(std::span<const uint8_t> d, size_t at) noexcept {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

float readF32(std::span<const uint8_t> d, size_t at) noexcept {
    // The bits are assembled most significant byte first, whatever the host's byte order: 42 B4 00
    // 00 becomes 0x42B40000, which is 90.0f.
    return std::bit_cast<float>(readU32(d, at));
}

void writeU32(Bytes& b, size_t at, uint32_t v) noexcept {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// Double to single precision, rounding to nearest. Out-of-range values
// become infinity (or the largest float when they round to it) as IEEE 754
// conversion does; a plain cast of such a value is undefined in C++.
float toFloatNearest(double v) noexcept {
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    // NaN needs its own test because it fails every comparison and would otherwise end up as
    // infinity or the largest float.
    if (std::isnan(v) || std::fabs(v) <= kMax) return static_cast<float>(v);
    // Halfway between FLT_MAX and 2^128 the tie goes to the even neighbour, 2^128 (infinity).
    constexpr double kOverflowAt = 0x1p128 - 0x1p103;
    // The largest float is 2^128 - 2^104, so a value less than 2^103 above it rounds back down to
    // it. 1e39 lies beyond that point and becomes infinity.
    const float magnitude =
        std::fabs(v) >= kOverflowAt ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return v < 0 ? -magnitude : magnitude;
}

bool isControl(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool isSpaceOrTab(char c) noexcept {
    return c == ' ' || c == '\t';
}

// The result is a view into the same characters, so it must not outlive them. Input that matches
// throughout gives an empty view.
template <class Pred>
std::string_view trimBoth(std::string_view s, Pred pred) {
    while (!s.empty() && pred(s.front())) s.remove_prefix(1);
    while (!s.empty() && pred(s.back())) s.remove_suffix(1);
    return s;
}

// A fixed-size text field; nothing when a byte is above 0x7F.
std::optional<std::string_view> asciiField(std::span<const uint8_t> d, size_t at, size_t size) noexcept {
    // The field must lie inside `d`. The returned view borrows the datagram's bytes, so parse
    // copies it into a string.
    const auto field = d.subspan(at, size);
    if (std::any_of(field.begin(), field.end(), [](uint8_t b) { return b > 0x7F; })) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(field.data()), field.size());
}

// Writes into 48 zero bytes.
void fillHeader(uint8_t* h, KZV21PacketType type, uint16_t count, const BuildInfo& info) {
    std::copy(KZV21Constants::version.begin(), KZV21Constants::version.end(), h + kMagicAt);
    h[kHeaderLengthAt] = 0;
    // The length field is two bytes, high byte first. The high byte is a fixed 0, which holds only
    // while the header stays under 256 bytes.
    h[kHeaderLengthAt + 1] = static_cast<uint8_t>(KZV21Constants::headerSize);
    h[kTypeAt] = static_cast<uint8_t>(type);
    h[kFixedOneAt] = 1;
    h[kSeqAt] = static_cast<uint8_t>(count >> 8);
    h[kSeqAt + 1] = static_cast<uint8_t>(count);

    // Up to six characters, all of them ASCII or none written. A character
    // outside ASCII starts with a byte above 0x7F in UTF-8, and every
    // character before it is one byte, so the first six bytes decide.
    const std::string_view cs = std::string_view(info.callSign).substr(0, kCallSignSize);
    // A call sign shorter than six characters leaves zero bytes behind it, which parse trims off
    // as controls.
    if (std::none_of(cs.begin(), cs.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
        std::copy(cs.begin(), cs.end(), h + kCallSignAt);
    }

    // Clamped before narrowing: a bare cast would turn 300 into 44, a valid-looking SSID of
    // another station, where the clamp gives 255.
    h[kSsidAt] = static_cast<uint8_t>(std::clamp<int64_t>(info.ssid, 0, 255));
    h[kFixed106At] = 0x6A;
}

// A header with room reserved for the payload, so building a datagram
// allocates once.
Bytes headerFor(KZV21PacketType type, uint16_t seq, const BuildInfo& info, size_t payloadReserve) {
    Bytes packet;
    packet.reserve(KZV21Constants::headerSize + payloadReserve);
    // fillHeader leaves many bytes untouched, among them the DMR ID and the position, and relies
    // on this zero fill for them.
    packet.resize(KZV21Constants::headerSize, 0);
    fillHeader(packet.data(), type, seq, info);
    return packet;
}

}  // namespace

// ---- builders --------------------------------------------------------------

Bytes buildHeader(KZV21PacketType type, uint16_t count, const BuildInfo& info) {
    return headerFor(type, count, info, 0);
}

void writeLocation(Bytes& header, std::optional<double> latitude, std::optional<double> longitude) {
    // With one coordinate missing neither is written, and the zeros left in place read back as no
    // position.
    if (!latitude || !longitude || header.size() < kLongitudeAt + 4) return;
    writeU32(header, kLatitudeAt, std::bit_cast<uint32_t>(toFloatNearest(*latitude)));
    writeU32(header, kLongitudeAt, std::bit_cast<uint32_t>(toFloatNearest(*longitude)));
}

Bytes buildVoicePacket(std::span<const uint8_t> payload, uint16_t seq, const BuildInfo& info,
                       std::optional<double> latitude, std::optional<double> longitude) {
    Bytes packet = headerFor(KZV21PacketType::voice, seq, info, KZV21Constants::payloadSize);
    writeLocation(packet, latitude, longitude);
    const size_t copied = std::min(payload.size(), KZV21Constants::payloadSize);
    packet.insert(packet.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(copied));
    // Only adds bytes, since at most 160 were copied: a 100-byte payload gets 60 fill bytes, a
    // full one none.
    packet.resize(KZV21Constants::packetSize, kVoiceFill);
    return packet;
}

// No field holds the frame's length, so the datagram's own size marks its end.
Bytes buildOpusPacket(std::span<const uint8_t> payload, uint16_t seq, const BuildInfo& info,
                      std::optional<double> latitude, std::optional<double> longitude) {
    Bytes packet = headerFor(KZV21PacketType::opus, seq, info, payload.size());
    writeLocation(packet, latitude, longitude);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes createHeartbeatPacket(std::string_view callSign, int64_t ssid, const std::optional<std::string>& /*dmrID*/,
                            std::optional<double> latitude, std::optional<double> longitude) {
    const BuildInfo info{std::string(callSign), ssid, std::nullopt};
    Bytes packet = headerFor(KZV21PacketType::heartbeat, 0, info, 0);
    writeLocation(packet, latitude, longitude);
    return packet;
}

Bytes buildTextPacket(std::string_view text, const BuildInfo& info) {
    Bytes packet = headerFor(KZV21PacketType::text, 0, info, KZV21Constants::payloadSize);
    const std::string_view head = text.substr(0, KZV21Constants::payloadSize);
    packet.insert(packet.end(), head.begin(), head.end());
    // parse does not strip this padding: the received payload is 160 bytes long, zeros included.
    packet.resize(KZV21Constants::packetSize, 0);
    return packet;
}

Bytes buildCompactTextPacket(std::string_view text, const BuildInfo& info) {
    Bytes packet = headerFor(KZV21PacketType::text, 0, info, text.size());
    packet.insert(packet.end(), text.begin(), text.end());
    return packet;
}

// ---- parser ----------------------------------------------------------------

std::string carriedCallSign(std::string_view callSign) {
    // Must match the cut in fillHeader and the trimming in parse. The cut comes first, so two
    // spaces followed by ABCDEFG carry only ABCD.
    const std::string_view cs = callSign.substr(0, kCallSignSize);
    if (std::any_of(cs.begin(), cs.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) return {};
    return std::string(trimBoth(trimBoth(cs, isControl), isSpaceOrTab));
}

std::optional<Packet> parse(std::span<const uint8_t> d) {
    // Counted before any check. Each update takes the lock separately, so a concurrent stats() can
    // see the total raised before the reason for a rejection.
    updateStats([](ParseStats& s) { ++s.totalParsed; });

    // Must precede every read below, because the byte helpers do not check their offsets.
    if (d.size() < KZV21Constants::headerSize) {
        updateStats([](ParseStats& s) { ++s.shortPackets; });
        return std::nullopt;
    }
    if (!std::equal(KZV21Constants::version.begin(), KZV21Constants::version.end(), d.begin() + kMagicAt)) {
        updateStats([](ParseStats& s) { ++s.invalidVersion; });
        return std::nullopt;
    }
    // Counted but not rejected, since the payload is taken from byte 48 whatever this field says.
    if (readU16(d, kHeaderLengthAt) != KZV21Constants::headerSize) {
        updateStats([](ParseStats& s) { ++s.invalidLength; });
    }

    Packet p;
    p.type = kzv21PacketTypeFromByte(d[kTypeAt]).value_or(KZV21PacketType::unknown);
    p.seq = readU16(d, kSeqAt);

    if (const auto field = asciiField(d, kCallSignAt, kCallSignSize)) {
        // Controls go first because zero padding sits outside any trailing spaces: AB, two spaces
        // and two zero bytes become AB.
        p.callSign = std::string(trimBoth(trimBoth(*field, isControl), isSpaceOrTab));
    }
    p.ssid = d[kSsidAt];

    const bool isVoiceLike =
        p.type == KZV21PacketType::voice || p.type == KZV21PacketType::opus || p.type == KZV21PacketType::serverVoice;
    if (isVoiceLike) {
        // Zero stands for no DMR ID. Bytes 01 E2 40 give "123456".
        if (const uint32_t dmr = readU24(d, kDmrIdAt); dmr != 0) p.dmrID = std::to_string(dmr);
    }

    // serverVoice is left out because its origin occupies these bytes.
    if (p.type == KZV21PacketType::voice || p.type == KZV21PacketType::heartbeat || p.type == KZV21PacketType::opus) {
        const float lat = readF32(d, kLatitudeAt);
        const float lon = readF32(d, kLongitudeAt);
        // NaN fails both comparisons, infinity the range check.
        const bool inRange = std::fabs(lat) <= 90.0f && std::fabs(lon) <= 180.0f;
        // Exactly 0, 0 is what a header without a position holds, so it counts as none. Latitude 0
        // with longitude 10 is kept.
        if (inRange && !(lat == 0.0f && lon == 0.0f)) {
            p.latitude = lat;
            p.longitude = lon;
        }
    }

    if (p.type == KZV21PacketType::serverVoice) {
        // Six zero bytes give a present but empty string, a non-ASCII field gives none. The naming
        // methods therefore test for both.
        if (const auto field = asciiField(d, kOrigCallSignAt, kCallSignSize)) {
            p.origCallSign = std::string(trimBoth(*field, isControl));
        }
        p.origSSID = d[kOrigSsidAt];
        p.origIP = readU32(d, kOrigIpAt);
    }

    p.payload.assign(d.begin() + static_cast<std::ptrdiff_t>(KZV21Constants::headerSize), d.end());
    return p;
}

ParseStats stats() {
    auto& store = statsStore();
    std::lock_guard guard(store.lock);
    return store.counters;
}

void resetStats() {
    updateStats([](ParseStats& s) { s = ParseStats{}; });
}

// ---- naming the speaker ----------------------------------------------------

bool Packet::isServerInterconnect() const noexcept {
    return ssid == kServerSsid && type == KZV21PacketType::serverVoice;
}

std::string Packet::displayCallSign() const {
    if (ssid == kServerSsid && origCallSign && !origCallSign->empty()) return *origCallSign;
    return callSign;
}

int Packet::displaySSID() const noexcept {
    if (ssid != kServerSsid) return ssid;
    // Only serverVoice carries an origin SSID, so another type from a server shows 200.
    return origSSID.value_or(kServerSsid);
}

// Tries the original call sign, then the DMR ID, then the sender's own call sign and SSID. The
// first two apply only to SSID 200.
std::string Packet::displayString() const {
    if (ssid == kServerSsid && origCallSign && !origCallSign->empty()) {
        // An origin SSID of 0 is not shown: ABCDEF with 7 gives ABCDEF-7, with 0 just ABCDEF.
        if (origSSID && *origSSID >= 1) return *origCallSign + "-" + std::to_string(*origSSID);
        return *origCallSign;
    }
    if (ssid == kServerSsid && dmrID && !dmrID->empty()) return "DMR:" + *dmrID;
    return callSign + "-" + std::to_string(ssid);
}

}  // namespace KZV21Protocol

}  // namespace ptt
