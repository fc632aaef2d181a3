/*
 * Decodes text one UTF-8 sequence at a time and drops or rewrites the characters the app does not
 * keep. sanitizePeerText() walks the input with utf8SequenceAt(), tests each code point against
 * the small predicates, and copies the stretches between changes in whole pieces.
 */
#include "PTTInfra/Runtime/PeerText.h"

namespace ptt {

namespace {

bool isExplicitDirection(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool isLineBreakControl(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85;
}

}  // namespace

// `at` must lie inside `s`, and `cp` means nothing when the result is 0. E2 80 AE gives 0x02, then
// 0x80, then 0x202E, with length 3.
size_t utf8SequenceAt(std::string_view s, size_t at, char32_t& cp) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    size_t length;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(at + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, below the 0x800 that
    // three bytes must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

std::string sanitizePeerText(std::string_view utf8, bool* changed) {
    std::string out;
    bool rewritten = false;
    // Most texts have nothing to take out: copied only from the first change.
    size_t copiedUpTo = 0;
    const auto copyUpTo = [&](size_t at) {
        if (!rewritten) out.reserve(utf8.size());
        out.append(utf8.substr(copiedUpTo, at - copiedUpTo));
        rewritten = true;
    };
    for (size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        const size_t length = utf8SequenceAt(utf8, at, cp);
        // Steps over one byte only, so a well-formed sequence right after it is still examined. A
        // lone byte 85 passes here, while NEL is C2 85.
        if (length == 0) {
            ++at;
            continue;
        }
        if (cp == 0x0A || cp == 0x09 || !(isControl(cp) || isExplicitDirection(cp))) {
            at += length;
            continue;
        }
        copyUpTo(at);
        // For "a\r\nb" the "a" is copied, one LF is added, and copying resumes at "b", past both
        // break bytes.
        if (isLineBreakControl(cp)) {
            out.push_back('\n');
            // CR LF is one break.
            if (cp == 0x0D && at + 1 < utf8.size() && utf8[at + 1] == '\n') ++at;
        }
        at += length;
        copiedUpTo = at;
    }
    if (changed) *changed = rewritten;
    if (!rewritten) return std::string(utf8);
    out.append(utf8.substr(copiedUpTo));
    return out;
}

}  // namespace ptt
