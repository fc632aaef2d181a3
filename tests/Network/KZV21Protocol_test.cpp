/*
 * Checks the building and parsing of datagrams that have a 48-byte header, down to single bytes
 * and counters. The build tests compare what the builders write with hand-written hex. Most parse
 * tests start from a Datagram, change one or more of its fields and look at the parsed result, so
 * a mistake shared by builder and parser cannot hide itself. The last parse tests join the two
 * sides by reading built packets back. The parse statistics are shared by the whole process, so
 * tests that check them reset them first.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioCodec.h"
#include "PTTInfra/Network/KZV21Protocol.h"

using namespace ptt;
namespace kzv = ptt::KZV21Protocol;

namespace {

// Keeps just the hex digits of the text, so spaces may group the bytes freely: "4B5A 56" gives 4B,
// 5A, 56.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Testing i + 1 drops a lone last digit instead of reading half a byte, so a mistyped
    // odd-length string yields one byte fewer and no error.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// There is no range check: from + count must not pass the end of b. Callers comparing built
// packets therefore assert the size first where a wrong length is what the test might find.
Bytes slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Writes the IEEE bits with the highest byte first, whatever the host's byte order: 1.0f is
// 0x3F800000 and becomes 3F 80 00 00. The four bytes from at must already exist.
void putFloat(Bytes& d, size_t at, float v) {
    const auto u = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (24 - 8 * i));
}

// Copies the text alone, with no terminator and no filling, so bytes after a short text keep their
// old value. The text must fit inside d.
void putField(Bytes& d, size_t at, std::string_view text) {
    std::memcpy(d.data() + at, text.data(), text.size());
}

// A well-formed 48-byte header written field by field, independent of the
// builders, for the parser tests to spoil.
struct Datagram {
    // Starts as zeros because zero stands for "not given" in the DMR ID, the position and the
    // origin; a test sees just the fields it sets.
    Bytes bytes = Bytes(48, 0);

    // The length field is bytes 4 and 5, high byte first; byte 4 stays 0, so the field reads 48. A
    // call sign shorter than six bytes ends in zeros.
    explicit Datagram(uint8_t type, std::string_view callSign = "ABCDEF", uint8_t ssid = 5) {
        putField(bytes, 0, "KZV2");
        bytes[5] = 48;
        bytes[20] = type;
        bytes[21] = 1;
        putField(bytes, 24, callSign);
        bytes[30] = ssid;
        bytes[31] = 0x6A;
    }
    // Stores the low 24 bits in bytes 6 to 8, high byte first: 1234567 is 0x12D687 and becomes 12
    // D6 87. Higher bits of id are lost.
    Datagram& dmr(uint32_t id) {
        bytes[6] = static_cast<uint8_t>(id >> 16);
        bytes[7] = static_cast<uint8_t>(id >> 8);
        bytes[8] = static_cast<uint8_t>(id);
        return *this;
    }
    Datagram& position(float lat, float lon) {
        putFloat(bytes, 32, lat);
        putFloat(bytes, 36, lon);
        return *this;
    }
    // The origin fills bytes 32 to 42 and so overlaps the position in 32 to 39; on one datagram
    // the later of the two calls wins. The six call sign bytes are cleared first so that a shorter
    // name leaves no old bytes behind it.
    Datagram& origin(std::string_view callSign, uint8_t ssid, uint32_t ip = 0) {
        std::fill(bytes.begin() + 32, bytes.begin() + 38, 0);
        putField(bytes, 32, callSign);
        bytes[38] = ssid;
        for (int i = 0; i < 4; ++i) bytes[39 + static_cast<size_t>(i)] = static_cast<uint8_t>(ip >> (24 - 8 * i));
        return *this;
    }
    // Appends after the header and leaves the length field at 48, which is also what the builders
    // write for packets with a payload.
    Datagram& payload(const Bytes& p) {
        bytes.insert(bytes.end(), p.begin(), p.end());
        return *this;
    }
    // Throws on a rejected datagram, so the test fails there with a message instead of reading an
    // empty optional.
    kzv::Packet parsed() const {
        auto p = kzv::parse(bytes);
        if (!p) throw std::runtime_error("datagram rejected");
        return *p;
    }
};

// The sender used by most build tests; its SSID is the 05 in the expected headers.
const kzv::BuildInfo kInfo{"BG7ABC", 5, std::nullopt};

}  // namespace

// ---- builders ---------------------------------------------------------------

TEST(KZV21Build, HeartbeatIsByteExact) {
    const Bytes expected =
        hex("4B 5A 56 32 00 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // magic, length 48, DMR ID 0, reserved
            "02 01 00 00"                                                  // type 2, fixed 1, seq 0
            "42 47 37 41 42 43 07 6A"                                      // BG7ABC, SSID 7, fixed 106
            "41 F9 D7 A8 42 F3 3D 71"                                      // 31.2303 / 121.62
            "00 00 00 00 00 00 00 00");
    // The DMR ID "4600001" is passed on purpose: the expected bytes 6 to 8 are still zero, since
    // the header does not carry it.
    const Bytes hb = kzv::createHeartbeatPacket("BG7ABC", 7, std::string("4600001"), 31.2303, 121.62);
    EXPECT_EQ(hb, expected);
    EXPECT_EQ(hb.size(), KZV21Constants::heartbeatSize);
}

TEST(KZV21Build, VoicePacketIsHeaderPlus160BytesPaddedOrCut) {
    struct Case {
        size_t payloadSize;
        size_t copied;
    };
    // Covers a payload below, at and above 160 bytes, and an empty one.
    for (const Case c : {Case{100, 100}, Case{160, 160}, Case{200, 160}, Case{0, 0}}) {
        SCOPED_TRACE(c.payloadSize);
        Bytes payload(c.payloadSize);
        // Numbering the bytes makes a shifted or wrongly cut copy show up, which a constant fill
        // would not.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
        const Bytes d = kzv::buildVoicePacket(payload, 0x1234, kInfo);
        ASSERT_EQ(d.size(), KZV21Constants::packetSize);
        EXPECT_EQ(slice(d, 0, 48), hex("4B5A5632 0030 000000 0000000000000000000000"
                                       "01 01 1234 424737414243 05 6A 0000000000000000 0000000000000000"));
        EXPECT_EQ(slice(d, 48, c.copied), slice(payload, 0, c.copied));
        // The filler is 0x55, not zero. For 100 payload bytes this checks bytes 148 to 207; for
        // 160 or more the loop does not run.
        for (size_t i = 48 + c.copied; i < 208; ++i) ASSERT_EQ(d[i], 0x55) << "byte " << i;
    }
}

TEST(KZV21Build, OpusPacketCarriesTheWholeFrameWithPosition) {
    const Bytes frame = hex("FC FF FE 01 02 03 04");
    const Bytes d = kzv::buildOpusPacket(frame, 9, kInfo, -33.5, 151.25);
    ASSERT_EQ(d.size(), 48 + frame.size());
    EXPECT_EQ(d[20], 8);
    EXPECT_EQ(slice(d, 22, 2), hex("0009"));
    // Both coordinates are exact in binary, so the expected bytes do not depend on rounding.
    EXPECT_EQ(slice(d, 32, 8), hex("C2060000 43174000"));  // -33.5, 151.25
    EXPECT_EQ(slice(d, 48, frame.size()), frame);
    EXPECT_EQ(d[20], packetType(AudioCodec::opus));
}

TEST(KZV21Build, TextFormsCompactAndPadded) {
    const std::string ascii200(200, 'x');
    const Bytes compact = kzv::buildCompactTextPacket(ascii200, kInfo);
    ASSERT_EQ(compact.size(), 248u);
    EXPECT_EQ(compact[20], 5);
    EXPECT_EQ(slice(compact, 48, 200), bytesOf(ascii200));

    const Bytes padded = kzv::buildTextPacket(ascii200, kInfo);
    ASSERT_EQ(padded.size(), 208u);
    EXPECT_EQ(slice(padded, 48, 160), bytesOf(ascii200.substr(0, 160)));

    // A short text is zero-filled; a multi-byte character on the 160 boundary is cut.
    const Bytes shortText = kzv::buildTextPacket("hello", kInfo);
    EXPECT_EQ(slice(shortText, 48, 6), hex("68656C6C6F 00"));
    // The text is 159 + 3 = 162 bytes in UTF-8. The 160-byte limit counts bytes, not characters,
    // so the last byte kept is at 48 + 159 = 207 and is the first one of the split character.
    const std::string cut = std::string(159, 'a') + "中";
    const Bytes cutText = kzv::buildTextPacket(cut, kInfo);
    ASSERT_EQ(cutText.size(), 208u);
    EXPECT_EQ(cutText[207], 0xE4);  // first byte of the three-byte character

    // No sequence number and no position in either form, and no terminator in the compact one.
    const Bytes chinese = kzv::buildCompactTextPacket("你好", kInfo);
    EXPECT_EQ(chinese.size(), 48u + 6u);
    for (const Bytes* d : {&compact, &padded, &chinese}) {
        EXPECT_EQ(slice(*d, 22, 2), hex("0000"));
        EXPECT_EQ(slice(*d, 32, 16), Bytes(16, 0));
    }
}

TEST(KZV21Build, CallSignField) {
    struct Case {
        std::string callSign;
        std::string field;  // hex of bytes 24..29
    };
    // The ASCII check covers the first six characters and is all or nothing: one that fails leaves
    // the whole field zero, not a part of the name.
    const Case cases[] = {
        {"ABCDEFGH", "414243444546"},  // cut to six
        {"AB", "414200000000"},        // rest zero
        {"", "000000000000"},          //
        {"ÄBC", "000000000000"},       // non-ASCII among the six: nothing written
        {"ABCDEÄ", "000000000000"},    // ... also as the sixth character
        {"ABCDEFÄ", "414243444546"},   // beyond the sixth it does not matter
        {"B 7\tX", "422037095800"},    // spaces and tabs are ASCII
        {" AB  CD", "204142202043"},    // read back trimmed
    };
    for (const auto& c : cases) {
        const Bytes d = kzv::buildHeader(KZV21PacketType::voice, 0, {c.callSign, 1, std::nullopt});
        EXPECT_EQ(slice(d, 24, 6), hex(c.field)) << c.callSign;
        EXPECT_EQ(d[30], 1) << c.callSign;  // the SSID next to it is untouched
        // What a station may expect its own headers to say.
        const auto back = kzv::parse(d);
        ASSERT_TRUE(back.has_value()) << c.callSign;
        // The prediction has to cut and trim just as writing and parsing together do: " AB  CD" is
        // cut to " AB  C" and read back as "AB  C".
        EXPECT_EQ(kzv::carriedCallSign(c.callSign), back->callSign) << c.callSign;
    }
}

TEST(KZV21Build, SsidOutsideTheByteIsClamped) {
    // A plain cast to a byte would wrap, turning 256 into 0 and -1 into 255. Clamping gives 255
    // and 0 instead.
    for (auto [given, written] : {std::pair<int64_t, uint8_t>{0, 0}, {255, 255}, {256, 255}, {100000, 255}, {-1, 0}}) {
        EXPECT_EQ(kzv::createHeartbeatPacket("A", given)[30], written) << given;
    }
}

TEST(KZV21Build, PositionOnlyWithBothCoordinates) {
    const auto posBytes = [](std::optional<double> lat, std::optional<double> lon) {
        return slice(kzv::createHeartbeatPacket("A", 1, std::nullopt, lat, lon), 32, 8);
    };
    // Eight zero bytes mean "no position". One coordinate alone must therefore write neither, and
    // a real 0/0 cannot be told apart from a missing position.
    EXPECT_EQ(posBytes(std::nullopt, std::nullopt), Bytes(8, 0));
    EXPECT_EQ(posBytes(10.0, std::nullopt), Bytes(8, 0));
    EXPECT_EQ(posBytes(std::nullopt, 10.0), Bytes(8, 0));
    EXPECT_EQ(posBytes(0.0, 0.0), Bytes(8, 0));
    EXPECT_EQ(posBytes(1.0, -2.0), hex("3F800000 C0000000"));
    // No range check when writing; values past the float range become
    // infinity as an IEEE conversion does (a plain cast would be undefined).
    EXPECT_EQ(posBytes(1e300, -1e300), hex("7F800000 FF800000"));
    // The first value rounds to the largest finite float and must not tip over into infinity. The
    // longitude 200 is out of range but is written all the same.
    EXPECT_EQ(posBytes(3.4028235e38, 200.0), hex("7F7FFFFF 43480000"));

    Bytes tooShort(10, 0);
    kzv::writeLocation(tooShort, 1.0, 2.0);  // not a header: left alone
    EXPECT_EQ(tooShort, Bytes(10, 0));
}

// ---- parser -----------------------------------------------------------------

TEST(KZV21Parse, RejectionsAndStatisticsFollowTheCheckOrder) {
    struct Case {
        const char* name;
        Bytes datagram;
        bool accepted;
        kzv::ParseStats delta;  // shortPackets, invalidVersion, invalidLength, totalParsed
    };
    Datagram good(2);
    Bytes wrongMagic = good.bytes;
    wrongMagic[3] = '1';
    Bytes length0 = good.bytes;
    length0[5] = 0;
    Bytes length208 = good.bytes;
    length208[4] = 0;
    length208[5] = 208;
    // All zeros, so it is both one byte too short and without the magic; the size check must win.
    Bytes shortWrongMagic(47, 0);
    Bytes wrongMagicAndLength = wrongMagic;
    wrongMagicAndLength[5] = 7;

    const Case cases[] = {
        {"empty", {}, false, {1, 0, 0, 1}},
        {"47 bytes", slice(good.bytes, 0, 47), false, {1, 0, 0, 1}},
        {"short with wrong magic counts as short only", shortWrongMagic, false, {1, 0, 0, 1}},
        {"wrong magic", wrongMagic, false, {0, 1, 0, 1}},
        {"wrong magic is rejected before the length is looked at", wrongMagicAndLength, false, {0, 1, 0, 1}},
        {"length field 0 is counted and parsed", length0, true, {0, 0, 1, 1}},
        {"length field 208 is counted and parsed", length208, true, {0, 0, 1, 1}},
        {"good heartbeat", good.bytes, true, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        // The counters add up over the whole process, so without the reset the rows before this
        // one would show in its delta.
        kzv::resetStats();
        EXPECT_EQ(kzv::parse(c.datagram).has_value(), c.accepted) << c.name;
        EXPECT_EQ(kzv::stats(), c.delta) << c.name;
    }
    kzv::resetStats();
    EXPECT_EQ(kzv::stats(), kzv::ParseStats{});
}

TEST(KZV21Parse, HeartbeatHasEmptyPayloadAndEverythingAfterTheHeaderIsPayload) {
    const auto hb = Datagram(2).parsed();
    EXPECT_EQ(hb.type, KZV21PacketType::heartbeat);
    EXPECT_TRUE(hb.payload.empty());

    // Payload sizes are not checked: a 3-byte voice payload is kept as it is.
    const auto voice = Datagram(1).payload(hex("0A0B0C")).parsed();
    EXPECT_EQ(voice.payload, hex("0A0B0C"));
}

TEST(KZV21Parse, TypeByteMapping) {
    const std::pair<uint8_t, KZV21PacketType> cases[] = {
        {1, KZV21PacketType::voice},     {2, KZV21PacketType::heartbeat},   {5, KZV21PacketType::text},
        {8, KZV21PacketType::opus},      {9, KZV21PacketType::serverVoice}, {0, KZV21PacketType::unknown},
        {3, KZV21PacketType::unknown},   {7, KZV21PacketType::unknown},     {200, KZV21PacketType::unknown},
        {255, KZV21PacketType::unknown},
    };
    for (auto [byte, type] : cases) EXPECT_EQ(Datagram(byte).parsed().type, type) << int(byte);

    // The mapping knows 255 as the unknown type itself, while 3 has no value at all. The parser
    // reports unknown for both, which is why the two are told apart here and not through a
    // datagram.
    EXPECT_EQ(kzv21PacketTypeFromByte(255), KZV21PacketType::unknown);
    EXPECT_EQ(kzv21PacketTypeFromByte(9), KZV21PacketType::serverVoice);
    EXPECT_FALSE(kzv21PacketTypeFromByte(3).has_value());
}

TEST(KZV21Parse, UnknownTypeKeepsIdentityAndPayloadOnly) {
    auto d = Datagram(42, "XY", 9).dmr(1234567).position(10, 20).payload(hex("01"));
    // The sequence number is read high byte first, so 01 02 must give 0x0102 and not 0x0201.
    d.bytes[22] = 0x01;
    d.bytes[23] = 0x02;
    const auto p = d.parsed();
    EXPECT_EQ(p.type, KZV21PacketType::unknown);
    EXPECT_EQ(p.callSign, "XY");
    EXPECT_EQ(p.ssid, 9);
    EXPECT_EQ(p.seq, 0x0102);
    EXPECT_EQ(p.payload, hex("01"));
    // Each optional is tested for presence, not for its value, so a field wrongly set to 0 or to
    // an empty string fails too.
    EXPECT_FALSE(p.latitude || p.longitude || p.dmrID || p.origCallSign || p.origSSID || p.origIP);
}

TEST(KZV21Parse, DmrIdOnlyOnVoiceTypes) {
    EXPECT_EQ(Datagram(1).dmr(0x12D687).parsed().dmrID, "1234567");
    EXPECT_EQ(Datagram(8).dmr(1).parsed().dmrID, "1");
    EXPECT_EQ(Datagram(9).dmr(0xFFFFFF).parsed().dmrID, "16777215");
    // Zero means that no DMR ID was sent, so the result is empty rather than "0".
    EXPECT_FALSE(Datagram(1).dmr(0).parsed().dmrID);
    for (uint8_t type : {2, 5, 42}) EXPECT_FALSE(Datagram(type).dmr(1234567).parsed().dmrID) << int(type);
}

TEST(KZV21Parse, PositionValidity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float lat, lon;
        bool present;
    };
    // The limits themselves are valid, and so is a zero in one coordinate. Both zero means no
    // position, also for -0.0, whose bytes are not all zero but which compares equal to 0. NaN
    // needs its own care: every ordered comparison with it is false, so a test for "greater than
    // 90" alone would let it through.
    const Case cases[] = {
        {90.0f, 180.0f, true}, {-90.0f, -180.0f, true}, {0.0f, 5.0f, true},  {31.2303f, 121.62f, true},
        {90.5f, 10.0f, false}, {10.0f, 180.5f, false},  {0.0f, 0.0f, false}, {-0.0f, 0.0f, false},
        {nan, 10.0f, false},   {10.0f, nan, false},     {inf, 10.0f, false}, {10.0f, -inf, false},
    };
    for (const auto& c : cases) {
        const auto p = Datagram(2).position(c.lat, c.lon).parsed();
        EXPECT_EQ(p.latitude.has_value(), c.present) << c.lat << "," << c.lon;
        EXPECT_EQ(p.longitude.has_value(), c.present) << c.lat << "," << c.lon;
        // EXPECT does not stop the test, so a missing position gets this far; the guard keeps it
        // from being read.
        if (c.present && p.latitude && p.longitude) {
            EXPECT_EQ(*p.latitude, c.lat);
            EXPECT_EQ(*p.longitude, c.lon);
        }
    }
    // Only voice, heartbeat and Opus carry a position.
    for (uint8_t type : {1, 2, 8}) EXPECT_TRUE(Datagram(type).position(1, 2).parsed().latitude) << int(type);
    // In type 9 these bytes belong to the origin, so reading them as floats would invent a
    // position.
    for (uint8_t type : {5, 9, 42}) EXPECT_FALSE(Datagram(type).position(1, 2).parsed().latitude) << int(type);
}

TEST(KZV21Parse, CallSignDecodingAndTrimming) {
    struct Case {
        Bytes field;
        std::string callSign;
    };
    // Trimming runs in two passes, control characters first and then spaces, and does not repeat.
    // For 01 41 42 7F 20 20 the first pass removes the 01 but is stopped at the end by the spaces;
    // the second removes those and leaves AB and 7F. The expected string that starts with a zero
    // needs its explicit length, as a plain literal would end there.
    const Case cases[] = {
        {hex("4142 00000000"), "AB"},
        {hex("20 4142 2020 00"), "AB"},      // space, AB, two spaces, zero
        {hex("09 4142 09 0000"), "AB"},      // tabs are control characters too
        {hex("41 20 42 000000"), "A B"},     // inside stays
        {hex("01 4142 7F 2020"), "AB\x7F"},  // controls first, then spaces: the DEL was not at the end yet
        {hex("20 00 4142 0000"), std::string("\0AB", 3)},  // likewise a zero behind a leading space
        {hex("000000000000"), ""},
        {hex("C3 41 42 000000"), ""},  // not ASCII
        {hex("414243444580"), ""},
    };
    for (const auto& c : cases) {
        Datagram d(1);
        // Each field is six bytes long and so replaces the default call sign completely, zeros
        // included.
        std::copy(c.field.begin(), c.field.end(), d.bytes.begin() + 24);
        EXPECT_EQ(d.parsed().callSign, c.callSign) << testing::PrintToString(c.field);
    }
}

TEST(KZV21Parse, ServerInterconnectOrigin) {
    const auto p = Datagram(9, "SRV", 200).origin("XYZ", 7, 0xC0A80102).parsed();
    EXPECT_EQ(p.origCallSign, "XYZ");
    EXPECT_EQ(p.origSSID, 7);
    EXPECT_EQ(p.origIP, 0xC0A80102u);  // 192.168.1.2, first octet in byte 39

    // Control characters are trimmed from the origin, spaces are kept.
    EXPECT_EQ(Datagram(9, "SRV", 200).origin("\x01 XY ", 3).parsed().origCallSign, " XY ");
    // Not ASCII: no origin callsign, but SSID and address are still read.
    const auto bad = Datagram(9, "SRV", 200).origin("\xC3X", 3, 1).parsed();
    // A bad origin call sign must not end the reading of the origin: the fields behind it have
    // fixed places and do not depend on it.
    EXPECT_FALSE(bad.origCallSign);
    EXPECT_EQ(bad.origSSID, 3);
    EXPECT_EQ(bad.origIP, 1u);
    // The same bytes on a voice datagram are no origin.
    const auto voice = Datagram(1, "SRV", 200).origin("XYZ", 7).parsed();
    EXPECT_FALSE(voice.origCallSign || voice.origSSID || voice.origIP);
}

TEST(KZV21Parse, SpeakerNaming) {
    struct Case {
        const char* name;
        Datagram datagram;
        // True needs both type 9 and SSID 200; the last rows and the voice rows with 200 each lack
        // one of the two.
        bool interconnect;
        std::string displayCallSign;
        int displaySSID;
        // For SSID 200 the choice is the origin, then the DMR ID, then the sender. This is decided
        // apart from the two fields above, so they can differ: with neither origin nor DMR ID the
        // text is "ABCDEF-200" while displaySSID is 0, the origin's.
        std::string displayString;
    };
    const Case cases[] = {
        {"plain station", Datagram(1, "ABCDEF", 5), false, "ABCDEF", 5, "ABCDEF-5"},
        {"empty callsign", Datagram(1, "", 3), false, "", 3, "-3"},
        {"trimmed callsign", Datagram(8, " AB \x01\x00", 0), false, "AB", 0, "AB-0"},
        {"server relays origin", Datagram(9, "ABCDEF", 200).origin("XYZ", 7), true, "XYZ", 7, "XYZ-7"},
        {"origin SSID 0 is left out", Datagram(9, "ABCDEF", 200).origin("XYZ", 0), true, "XYZ", 0, "XYZ"},
        {"origin keeps its spaces", Datagram(9, "ABCDEF", 200).origin(" XY", 4), true, " XY", 4, " XY-4"},
        {"no origin, DMR ID", Datagram(9, "ABCDEF", 200).dmr(1234567), true, "ABCDEF", 0, "DMR:1234567"},
        {"origin wins over DMR ID", Datagram(9, "ABCDEF", 200).origin("XYZ", 2).dmr(99), true, "XYZ", 2, "XYZ-2"},
        {"non-ASCII origin falls back to DMR ID", Datagram(9, "ABCDEF", 200).origin("\xC3\xA4", 2).dmr(99), true,
         "ABCDEF", 2, "DMR:99"},
        {"server without origin or DMR ID", Datagram(9, "ABCDEF", 200), true, "ABCDEF", 0, "ABCDEF-200"},
        {"SSID 200 on voice: not interconnect, still named by the server rules",
         Datagram(1, "ABCDEF", 200).dmr(1234567), false, "ABCDEF", 200, "DMR:1234567"},
        {"SSID 200 on voice without DMR ID", Datagram(1, "ABCDEF", 200), false, "ABCDEF", 200, "ABCDEF-200"},
        {"SSID 200 heartbeat ignores DMR bytes", Datagram(2, "ABCDEF", 200).dmr(1234567), false, "ABCDEF", 200,
         "ABCDEF-200"},
        {"type 9 from a non-server names the sender", Datagram(9, "ABCDEF", 5).origin("XYZ", 7).dmr(1), false, "ABCDEF",
         5, "ABCDEF-5"},
    };
    for (const auto& c : cases) {
        const auto p = c.datagram.parsed();
        EXPECT_EQ(p.isServerInterconnect(), c.interconnect) << c.name;
        EXPECT_EQ(p.displayCallSign(), c.displayCallSign) << c.name;
        EXPECT_EQ(p.displaySSID(), c.displaySSID) << c.name;
        EXPECT_EQ(p.displayString(), c.displayString) << c.name;
    }
}

TEST(KZV21Parse, BuiltDatagramsReadBack) {
    const Bytes g711(160, 0xD5);
    // Uses the largest sequence number and SSID, a call sign one character too long and a DMR ID,
    // so that limits, cutting and the unwritten ID are checked in one pass.
    const auto voice = kzv::parse(kzv::buildVoicePacket(g711, 65535, {"BG7ABCX", 255, "123"}, 31.2303, 121.62));
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->type, KZV21PacketType::voice);
    EXPECT_EQ(voice->seq, 65535);
    EXPECT_EQ(voice->callSign, "BG7ABC");
    EXPECT_EQ(voice->ssid, 255);
    // The coordinates go in as doubles and are sent as floats, so the comparison is with the float
    // literal; the double 31.2303 would differ slightly.
    EXPECT_EQ(voice->latitude, 31.2303f);
    EXPECT_EQ(voice->longitude, 121.62f);
    EXPECT_EQ(voice->payload, g711);
    EXPECT_FALSE(voice->dmrID);  // the DMR ID is never written

    const auto text = kzv::parse(kzv::buildCompactTextPacket("[loc]31.230300,121.620000", kInfo));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, KZV21PacketType::text);
    EXPECT_EQ(std::string(text->payload.begin(), text->payload.end()), "[loc]31.230300,121.620000");
    EXPECT_EQ(text->displayString(), "BG7ABC-5");
}

TEST(KZV21Parse, StatisticsCountEveryCallFromManyThreads) {
    kzv::resetStats();
    const Bytes good = kzv::createHeartbeatPacket("A", 1);
    const Bytes shortOne(10, 0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The threads use the local packets by reference, which holds because they are joined
        // before the function returns.
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                EXPECT_TRUE(kzv::parse(good));
                EXPECT_FALSE(kzv::parse(shortOne));
            }
        });
    }
    // The totals are final only after the join; reading them earlier could miss calls still
    // running.
    for (auto& t : threads) t.join();
    const auto s = kzv::stats();
    // 2 * 4 * 500 = 4000 calls, half of them too short. An increment lost between threads would
    // leave the sum below that.
    EXPECT_EQ(s.totalParsed, uint64_t{2 * kThreads * kRounds});
    EXPECT_EQ(s.shortPackets, uint64_t{kThreads * kRounds});
    EXPECT_EQ(s.invalidVersion, 0u);
}
