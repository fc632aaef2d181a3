#pragma once

#include <chrono>
#include <string>

namespace ptt {

// Stored dates are seconds since 2001-01-01 00:00:00 UTC as doubles, the form
// the call history and text message files have always used.
struct ReferenceDate {
    // 2001-01-01T00:00:00Z in Unix seconds.
    static constexpr double kUnixOffset = 978307200.0;

    static double fromUnixSeconds(double unixSeconds) noexcept { return unixSeconds - kUnixOffset; }
    static double toUnixSeconds(double sinceReference) noexcept { return sinceReference + kUnixOffset; }
    static double fromSystemTime(std::chrono::system_clock::time_point t) noexcept;

    // "HH:mm:ss.SSS" in local time, the log line prefix.
    static std::string clockText(double sinceReference);
};

}  // namespace ptt
