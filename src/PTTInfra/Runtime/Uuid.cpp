/*
 * Makes UUIDs from random bits and converts them to and from text. The 16 bytes are kept in the
 * order they are written, so parse() and toString() walk them from first to last and differ only
 * in direction.
 */
#include "Uuid.h"

#include <random>

namespace ptt {

Uuid Uuid::random() {
    // One engine per thread, seeded on that thread's first call, so no lock is needed.
    thread_local std::mt19937_64 engine([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }());
    Uuid u;
    for (size_t i = 0; i < 16; i += 8) {
        uint64_t r = engine();
        for (size_t j = 0; j < 8; ++j) u.bytes_[i + j] = static_cast<uint8_t>(r >> (8 * j));
    }
    // Only the high nibble changes: 0xAB becomes 0x4B.
    u.bytes_[6] = static_cast<uint8_t>((u.bytes_[6] & 0x0F) | 0x40);  // version 4
    u.bytes_[8] = static_cast<uint8_t>((u.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

namespace {
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    size_t b = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // With 36 characters and the dashes fixed, pairs start at 34 at the latest, so i + 1 stays
        // in range and b ends at 16.
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes_[b++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return u;
}

std::string Uuid::toString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[bytes_[i] >> 4]);
        s.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return s;
}

}  // namespace ptt
