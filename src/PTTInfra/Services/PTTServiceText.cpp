#include <array>
#include <string_view>

#include "PTTInfra/Runtime/PeerText.h"
#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Services/PTTService.h"

// Group texts on the voice link: sent as compact text datagrams, received
// ones checked, trimmed and handed to the app by the owner.

namespace ptt {

namespace {

struct Range {
    char32_t first, last;
};

// Unicode general categories Cc (controls) and Cf (format characters).
constexpr std::array<Range, 22> kControlAndFormat{{
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE007F},
}};

bool isControlOrFormat(char32_t cp) {
    for (const auto& r : kControlAndFormat)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// The text between the first and the last character that is neither a
// control nor a format character (NUL being a control); nothing when the
// bytes are not well-formed UTF-8.
std::optional<std::string> trimmedText(std::string_view bytes) {
    size_t begin = std::string_view::npos, end = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t start = at;
        char32_t cp = 0;
        const size_t length = utf8SequenceAt(bytes, at, cp);
        if (length == 0) return std::nullopt;
        at += length;
        if (isControlOrFormat(cp)) continue;
        if (begin == std::string_view::npos) begin = start;
        end = at;
    }
    if (begin == std::string_view::npos) return std::string();
    return std::string(bytes.substr(begin, end - begin));
}

}  // namespace

void PTTService::sendText(const std::string& text) {
    onControl([&] { sendTextOnControl(text); });
}

void PTTService::sendCompactText(const std::string& text) { sendText(text); }

// Sent by the owner, so texts leave in the order they were given; the outcome
// is of no interest to anyone.
void PTTService::sendTextOnControl(const std::string& text) {
    assertOnQueue(*control_);
    const auto& config = owned().config;
    if (!config || text.empty()) return;
    const auto datagram = KZV21Protocol::buildCompactTextPacket(text, {config->callSign, config->ssid, config->dmrID});
    udpClient_->send(datagram, [](const std::optional<NetworkError>&) {});
}

void PTTService::handleTextPacket(const KZV21Protocol::Packet& packet) {
    assertOnQueue(*control_);
    const std::string_view bytes(reinterpret_cast<const char*>(packet.payload.data()), packet.payload.size());
    auto content = trimmedText(bytes);
    if (!content || content->empty()) return;

    const auto& config = owned().config;
    // Headers carry only the first characters of a call sign, so a long one
    // is recognised by what its header holds.
    const bool isSelf = config && !packet.callSign.empty() &&
                        KZV21Protocol::carriedCallSign(config->callSign) == packet.callSign &&
                        config->ssid == packet.ssid;
    onTextReceived_(TextMessage(packet.callSign, packet.ssid, std::move(*content), wallNow(), isSelf, 0));
}

}  // namespace ptt
