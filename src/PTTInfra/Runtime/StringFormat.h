#pragma once

#include <string>

namespace ptt {

// printf-style formatting into a std::string, for log lines and texts with
// numeric formats such as "%.6f" or "%02d".
[[gnu::format(printf, 1, 2)]] std::string strf(const char* format, ...);

}  // namespace ptt
