/*
 * Checks a G.711 A-law codec, which packs a 16-bit sample into one byte and expands it again.
 * Fixed pairs pin the one-sample encoder and decoder to known values, and full sweeps over the 256
 * codes and 65536 samples cover what a table can't. The array and byte-buffer forms are then
 * compared with literal results or with the simpler forms, so a fault in the one-sample functions
 * can show up in the later tests too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "PTTCodec/G711Codec.h"

using ptt::G711Codec;

namespace {

std::vector<uint8_t> littleEndianBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        // Going through uint16_t makes the shift fill with zeros for negative samples: -32768
        // becomes 0x8000 and gives the bytes 0x00, 0x80.
        const auto bits = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<uint8_t>(bits & 0xFF));
        bytes.push_back(static_cast<uint8_t>(bits >> 8));
    }
    return bytes;
}

}  // namespace

TEST(G711Codec, KnownSamplesEncodeAndDecodeToTheStandardValues) {
    struct Case {
        int16_t pcm;
        uint8_t code;
        int16_t decoded;
    };
    // Zero and the smallest magnitudes, both sides of every segment edge and
    // the extremes, with what the standard encoder and expander give.
    const Case cases[] = {
        {0, 0xD5, 8},          {1, 0xD5, 8},          {-1, 0x55, -8},
        {15, 0xD5, 8},         {16, 0xD4, 24},        {-16, 0x55, -8},
        {-17, 0x54, -24},      {255, 0xDA, 248},      {256, 0xC5, 264},
        {-256, 0x5A, -248},    {-257, 0x45, -264},    {511, 0xCA, 504},
        {512, 0xF5, 528},      {1023, 0xFA, 1008},    {1024, 0xE5, 1056},
        {2047, 0xEA, 2016},    {2048, 0x95, 2112},    {4095, 0x9A, 4032},
        {4096, 0x85, 4224},    {8191, 0x8A, 8064},    {8192, 0xB5, 8448},
        {16383, 0xBA, 16128},  {16384, 0xA5, 16896},  {-1000, 0x7A, -1008},
        {32767, 0xAA, 32256},  {-32767, 0x2A, -32256}, {-32768, 0x2A, -32256},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(G711Codec::encode(c.pcm), c.code) << "pcm " << c.pcm;
        // Decodes the table's code, not the encoder's output, so a wrong encoder can't hide or
        // cause a decoder failure.
        EXPECT_EQ(G711Codec::decode(c.code), c.decoded) << "pcm " << c.pcm;
    }
}

TEST(G711Codec, EveryCodeDecodesAndReencodesToItself) {
    for (int code = 0; code < 256; ++code) {
        const auto byte = static_cast<uint8_t>(code);
        EXPECT_EQ(G711Codec::encode(G711Codec::decode(byte)), byte) << "code " << code;
        const int magnitude = std::abs(G711Codec::decode(byte));
        EXPECT_GE(magnitude, 8);
        EXPECT_LE(magnitude, 32256);
    }
}

// Over the whole 16-bit range the quantiser must keep the sign, never run
// backwards, and land within half a step of the input in the step size of
// the segment it picked.
TEST(G711Codec, EverySampleQuantisesToANearbyLevelOfTheSameSign) {
    // Starts below the lowest level, -32256, so the first order check passes.
    int previous = -32768 - 1024;
    // The counter is an int because an int16_t could never exceed 32767 to end the loop.
    for (int x = -32768; x <= 32767; ++x) {
        const uint8_t code = G711Codec::encode(static_cast<int16_t>(x));
        const int decoded = G711Codec::decode(code);
        // Zero counts as positive: it decodes to 8, and no code decodes to 0.
        ASSERT_EQ(decoded > 0, x >= 0) << "x " << x;
        ASSERT_GE(decoded, previous) << "x " << x;
        // XOR with 0x55 undoes the A-law bit inversion, leaving the segment in bits 4 to 6. For
        // 1023, 0xFA becomes 0xAF: segment 2, step 32, and the level 1008 is 15 away, within the
        // allowed 16. Segments 0 and 1 share step 16.
        const int segment = ((code ^ 0x55) >> 4) & 7;
        const int step = segment < 2 ? 16 : 16 << (segment - 1);
        ASSERT_LE(std::abs(x - decoded), step / 2) << "x " << x;
        previous = decoded;
    }
}

TEST(G711Codec, ArrayFormsKeepOrderAndLength) {
    // Naming the vector type selects the array overload rather than the one-sample one.
    EXPECT_TRUE(G711Codec::encode(std::vector<int16_t>{}).empty());
    EXPECT_TRUE(G711Codec::decode(std::vector<uint8_t>{}).empty());
    EXPECT_TRUE(G711Codec::decodeToData(std::vector<uint8_t>{}).empty());

    const std::vector<int16_t> samples{0, -1, 32767, -32768, 256, -257};
    EXPECT_EQ(G711Codec::encode(samples), (std::vector<uint8_t>{0xD5, 0x55, 0xAA, 0x2A, 0xC5, 0x45}));
    EXPECT_EQ(G711Codec::decode(std::vector<uint8_t>{0xD5, 0x55, 0xAA, 0x2A}),
              (std::vector<int16_t>{8, -8, 32256, -32256}));
}

TEST(G711Codec, EncodeFromDataReadsLittleEndianWholeSamples) {
    struct Case {
        std::vector<uint8_t> pcm;
        std::vector<uint8_t> alaw;
    };
    const Case cases[] = {
        {{}, {}},
        {{0x00}, {}},                                  // a lone byte is no sample
        {{0x00, 0x80, 0x7F}, {0x2A}},                  // -32768; the odd last byte is ignored
        {{0xFF, 0x7F, 0xFF, 0xFF}, {0xAA, 0x55}},      // 32767, -1
        {{0x00, 0x01, 0x01, 0x00}, {0xC5, 0xD5}},      // 256 (high byte second), 1
    };
    for (const auto& c : cases) EXPECT_EQ(G711Codec::encodeFromData(c.pcm), c.alaw) << c.pcm.size() << " bytes";

    // A full 20 ms block: 320 bytes give the same 160 codes as the array form.
    std::vector<int16_t> block;
    // Runs from -32768 to 32263, so both signs are covered and the cast never overflows.
    for (int i = 0; i < 160; ++i) block.push_back(static_cast<int16_t>(i * 409 - 32768));
    const auto viaData = G711Codec::encodeFromData(littleEndianBytes(block));
    ASSERT_EQ(viaData.size(), 160u);
    EXPECT_EQ(viaData, G711Codec::encode(block));
}

TEST(G711Codec, DecodeToDataWritesEachSampleLowByteFirst) {
    std::vector<uint8_t> alaw;
    // The cast wraps modulo 256; as 37 is odd, the 160 codes are all different.
    for (int i = 0; i < 160; ++i) alaw.push_back(static_cast<uint8_t>(i * 37 + 11));
    const auto pcm = G711Codec::decodeToData(alaw);
    // Must stop the test on failure, since the loop indexes up to pcm[319].
    ASSERT_EQ(pcm.size(), 320u);
    for (std::size_t i = 0; i < alaw.size(); ++i) {
        const auto bits = static_cast<uint16_t>(G711Codec::decode(alaw[i]));
        EXPECT_EQ(pcm[2 * i], bits & 0xFF) << i;
        EXPECT_EQ(pcm[2 * i + 1], bits >> 8) << i;
    }
    EXPECT_EQ(G711Codec::decodeToData(std::vector<uint8_t>{0x2A}), (std::vector<uint8_t>{0x00, 0x82}));  // -32256
}
