/*
 * Formats in two passes: the first measures the text, the second writes it.
 */
#include "StringFormat.h"

#include <cstdarg>
#include <cstdio>

namespace ptt {

std::string strf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Each pass uses up its argument list, so measuring takes a copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte for the terminating null, cut off again below.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace ptt
