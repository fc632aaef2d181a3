#pragma once

// Voice payloads for receive-path tests: a loud 1 kHz square wave, so that
// what the far end plays is never silence.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/OpusCodec.h"

namespace ptt::test {

// `samples` A-law bytes (20 ms at 8 kHz by default).
inline std::vector<uint8_t> g711SquarePayload(size_t samples = 160) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>((i % 8 < 4) ? 8000 : -8000);
    return G711Codec::encode(pcm);
}

// One 20 ms Opus frame at 16 kHz, encoded once.
inline std::vector<uint8_t> opusSquareFrame() {
    static const std::vector<uint8_t> frame = [] {
        OpusCodec encoder(false);
        std::vector<int16_t> pcm(320);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 16 < 8) ? 6000 : -6000);
        return encoder.encode(std::span<const int16_t>(pcm));
    }();
    return frame;
}

}  // namespace ptt::test
