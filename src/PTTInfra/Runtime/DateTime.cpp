/*
 * Converts system clock times to seconds since the reference date, at microsecond resolution, and
 * formats such values as local clock text.
 */
#include "DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace ptt {

double ReferenceDate::fromSystemTime(std::chrono::system_clock::time_point t) noexcept {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    return fromUnixSeconds(static_cast<double>(us) / 1e6);
}

std::string ReferenceDate::clockText(double sinceReference) {
    const double unix = toUnixSeconds(sinceReference);
    double whole = std::floor(unix);
    // Rounding can reach 1000: a fraction of 0.9996 becomes 1000 ms, which is carried into the
    // next second so the field keeps three digits.
    auto ms = static_cast<int>(std::lround((unix - whole) * 1000.0));
    if (ms >= 1000) {
        ms -= 1000;
        whole += 1.0;
    }
    const auto secs = static_cast<std::time_t>(whole);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

}  // namespace ptt
