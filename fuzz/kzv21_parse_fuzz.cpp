// Every received datagram is outside input. The parser must read only inside
// it, never crash, and give packets that keep the format's promises; the
// builders must agree with the parser on whatever they are handed.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "PTTInfra/Network/KZV21Protocol.h"

#include "FuzzCheck.h"

using namespace ptt;
namespace kzv = ptt::KZV21Protocol;

namespace {

// Takes a packet that parse has accepted. The payload size is an unsigned subtraction, so the
// entry point first checks that a datagram shorter than the header gives no packet; otherwise the
// difference would wrap.
void checkPacket(const kzv::Packet& p, size_t datagramSize) {
    FUZZ_CHECK(p.payload.size() == datagramSize - KZV21Constants::headerSize);
    FUZZ_CHECK(p.callSign.size() <= 6);
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass the comparison.
    for (char c : p.callSign) FUZZ_CHECK(static_cast<unsigned char>(c) <= 0x7F);
    FUZZ_CHECK(p.ssid >= 0 && p.ssid <= 255);

    // Both coordinates or neither, which is why the block below reads the longitude after testing
    // only the latitude.
    FUZZ_CHECK(p.latitude.has_value() == p.longitude.has_value());
    if (p.latitude) {
        // A NaN fails these comparisons too. Exactly 0, 0 must be reported as no position, while a
        // single zero coordinate is allowed.
        FUZZ_CHECK(std::fabs(*p.latitude) <= 90.0f && std::fabs(*p.longitude) <= 180.0f);
        FUZZ_CHECK(!(*p.latitude == 0.0f && *p.longitude == 0.0f));
        FUZZ_CHECK(p.type == KZV21PacketType::voice || p.type == KZV21PacketType::heartbeat ||
                   p.type == KZV21PacketType::opus);
    }
    if (p.dmrID) {
        FUZZ_CHECK(!p.dmrID->empty() && p.dmrID->front() != '0' && p.dmrID->size() <= 8);
        FUZZ_CHECK(p.type == KZV21PacketType::voice || p.type == KZV21PacketType::opus ||
                   p.type == KZV21PacketType::serverVoice);
    }
    // The original SSID and IP are present exactly for server voice; the original callsign may be
    // absent even then.
    const bool server = p.type == KZV21PacketType::serverVoice;
    FUZZ_CHECK(p.origSSID.has_value() == server && p.origIP.has_value() == server);
    if (p.origCallSign) FUZZ_CHECK(server && p.origCallSign->size() <= 6);

    const std::string name = p.displayString();
    FUZZ_CHECK(!name.empty());
    (void)p.displayCallSign();
    FUZZ_CHECK(p.displaySSID() >= 0 && p.displaySSID() <= 255);
    FUZZ_CHECK(!p.isServerInterconnect() || (server && p.ssid == 200));
}

// What an Opus builder makes of a parsed packet reads back with the same
// sequence number, SSID, position and payload.
void checkRebuild(const kzv::Packet& p) {
    // Widening float to double is exact, so the equality test on the position below needs no
    // tolerance.
    std::optional<double> lat, lon;
    if (p.latitude) {
        lat = *p.latitude;
        lon = *p.longitude;
    }
    const auto again = kzv::parse(kzv::buildOpusPacket(p.payload, p.seq, {p.callSign, p.ssid, p.dmrID}, lat, lon));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->type == KZV21PacketType::opus);
    FUZZ_CHECK(again->seq == p.seq && again->ssid == p.ssid);
    FUZZ_CHECK(again->latitude == p.latitude && again->longitude == p.longitude);
    FUZZ_CHECK(again->payload == p.payload);
    // The ID is handed to the builder but must not come back, although checkPacket accepts an Opus
    // packet that has one.
    FUZZ_CHECK(!again->dmrID);
}

// The input as a text, a callsign and a voice payload.
void checkBuilders(std::span<const uint8_t> in) {
    const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
    // The SSID runs outside 0 to 255 on purpose: 40 bytes of input give -60, which must read back
    // as 0, and 400 bytes give 300, which must read back as 255.
    const kzv::BuildInfo info{std::string(text.substr(0, 9)), static_cast<int64_t>(in.size()) - 100, std::nullopt};

    const auto compact = kzv::parse(kzv::buildCompactTextPacket(text, info));
    FUZZ_CHECK(compact && compact->type == KZV21PacketType::text);
    // The sizes are compared first because std::equal takes its length from the payload alone and
    // could otherwise read past the input.
    FUZZ_CHECK(compact->payload.size() == in.size() &&
               std::equal(compact->payload.begin(), compact->payload.end(), in.begin()));
    FUZZ_CHECK(compact->ssid == std::clamp<int64_t>(info.ssid, 0, 255));

    const auto padded = kzv::buildTextPacket(text, info);
    FUZZ_CHECK(padded.size() == KZV21Constants::packetSize);

    const auto voice = kzv::buildVoicePacket(in, 7, info);
    FUZZ_CHECK(voice.size() == KZV21Constants::packetSize);
    // Whatever the voice data leaves free must hold 0x55: after 3 bytes of input the check starts
    // at headerSize + 3. Input beyond payloadSize does not move the start further.
    for (size_t i = KZV21Constants::headerSize + std::min(in.size(), KZV21Constants::payloadSize); i < voice.size();
         ++i)
        FUZZ_CHECK(voice[i] == 0x55);

    const auto hb = kzv::createHeartbeatPacket(info.callSign, info.ssid);
    FUZZ_CHECK(hb.size() == KZV21Constants::heartbeatSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    const auto packet = kzv::parse(in);
    if (size < KZV21Constants::headerSize) FUZZ_CHECK(!packet);
    if (packet) {
        checkPacket(*packet, size);
        checkRebuild(*packet);
    }
    // Runs for refused datagrams as well, the empty one included.
    checkBuilders(in);
    return 0;
}
