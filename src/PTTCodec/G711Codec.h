#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ptt {

// ITU-T G.711 A-law between 16-bit signed linear PCM and one byte per sample.
// Every member of a talk group decodes what another sends, so the mapping is
// the standard one bit for bit.
//
// The codec holds no state: any number of values behave alike, and every
// operation is a pure function that may run on any thread at any time. The
// operations are static so that callers may use either `codec.encode(x)` or
// `G711Codec::encode(x)`. None of them fails.
//
// PCM byte streams hold 16-bit samples back to back, low byte first, whatever
// the host's byte order.
struct G711Codec {
    static uint8_t encode(int16_t sample) noexcept;
    // One A-law byte per sample, same order.
    static std::vector<uint8_t> encode(std::span<const int16_t> samples);
    // One A-law byte per whole little-endian sample; an odd last byte is
    // ignored, so fewer than 2 bytes give empty data.
    static std::vector<uint8_t> encodeFromData(std::span<const uint8_t> pcm);

    static int16_t decode(uint8_t alaw) noexcept;
    // One sample per A-law byte.
    static std::vector<int16_t> decode(std::span<const uint8_t> alaw);
    // Two bytes per A-law byte: each sample little-endian.
    static std::vector<uint8_t> decodeToData(std::span<const uint8_t> alaw);
};

}  // namespace ptt
