/*
 * Converts between 16-bit PCM and A-law bytes through two lookup tables that the compiler fills
 * from the reference functions encode13 and expand. The public calls, for single samples, spans or
 * little-endian byte streams, all go through encodeFast or decodeFast. The tables are constants
 * and nothing else is shared, so calls need no order or locking.
 */
#include "PTTCodec/G711Codec.h"

#include <array>

namespace ptt {
namespace {

// The standard's reference algorithms, one sample at a time. They run only at
// compile time to fill the tables below; the hot paths are one table load per
// sample.

// Encodes a 13-bit sample (the 16-bit sample shifted right by 3).
constexpr uint8_t encode13(int value) {
    // Worked example: sample 1000 arrives as 125, which falls in segment 2; 125 >> 2 leaves
    // mantissa 15, so 0x80 | 0x20 | 0x0F = 0xAF, and the XOR gives 0xFA. expand turns 0xFA back
    // into 1008.
    int magnitude = value;
    int sign = 0x80;
    if (value < 0) {
        magnitude = -value - 1;  // one's complement keeps -1 and 0 symmetric
        sign = 0;
    }
    // Largest magnitude of each segment. The input range -4096..4095 gives magnitudes up to 4095
    // (0xFFF), so segment 7 takes the rest.
    constexpr int segmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int segment = 0;
    while (segment < 7 && segmentEnds[segment] < magnitude) ++segment;
    // Segments 0 and 1 share the same step of 2; from there the step doubles with each segment.
    const int shift = segment < 2 ? 1 : segment;
    const int mantissa = (magnitude >> shift) & 0x0F;
    return static_cast<uint8_t>((sign | (segment << 4) | mantissa) ^ 0x55);
}

constexpr int16_t expand(uint8_t alaw) {
    const int code = alaw ^ 0x55;
    int t = (code & 0x0F) << 4;
    const int segment = (code & 0x70) >> 4;
    if (segment == 0) {
        // Half a step, so the result lies mid-interval: silence encodes to 0xD5 and decodes to 8,
        // not 0.
        t += 8;
    } else {
        // Restores the leading bit that the mantissa leaves out (0x100) plus the half step.
        t += 0x108;
        if (segment > 1) t <<= segment - 1;
    }
    return static_cast<int16_t>((code & 0x80) ? t : -t);
}

// Indexed by the 13-bit sample + 4096.
constexpr std::array<uint8_t, 8192> kEncodeTable = [] {
    std::array<uint8_t, 8192> table{};
    for (int i = 0; i < 8192; ++i) table[static_cast<std::size_t>(i)] = encode13(i - 4096);
    return table;
}();

constexpr std::array<int16_t, 256> kDecodeTable = [] {
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = expand(static_cast<uint8_t>(i));
    return table;
}();

inline uint8_t encodeFast(int16_t sample) noexcept {
    // Arithmetic shift keeps the sign: -32768..32767 becomes -4096..4095.
    return kEncodeTable[static_cast<std::size_t>((sample >> 3) + 4096)];
}

inline int16_t decodeFast(uint8_t alaw) noexcept { return kDecodeTable[alaw]; }

}  // namespace

uint8_t G711Codec::encode(int16_t sample) noexcept { return encodeFast(sample); }

std::vector<uint8_t> G711Codec::encode(std::span<const int16_t> samples) {
    std::vector<uint8_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = encodeFast(samples[i]);
    return out;
}

std::vector<uint8_t> G711Codec::encodeFromData(std::span<const uint8_t> pcm) {
    const std::size_t count = pcm.size() / 2;
    std::vector<uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The low byte comes first and the bytes are combined by value, which keeps the result
        // independent of the host's byte order.
        const auto bits = static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        out[i] = encodeFast(static_cast<int16_t>(bits));
    }
    return out;
}

int16_t G711Codec::decode(uint8_t alaw) noexcept { return decodeFast(alaw); }

std::vector<int16_t> G711Codec::decode(std::span<const uint8_t> alaw) {
    std::vector<int16_t> out(alaw.size());
    for (std::size_t i = 0; i < alaw.size(); ++i) out[i] = decodeFast(alaw[i]);
    return out;
}

std::vector<uint8_t> G711Codec::decodeToData(std::span<const uint8_t> alaw) {
    std::vector<uint8_t> out(alaw.size() * 2);
    for (std::size_t i = 0; i < alaw.size(); ++i) {
        // Going through unsigned keeps the two's complement bits: -8 becomes 0xFFF8, written as F8
        // then FF.
        const auto bits = static_cast<uint16_t>(decodeFast(alaw[i]));
        out[2 * i] = static_cast<uint8_t>(bits & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
    }
    return out;
}

}  // namespace ptt
