#pragma once

#include <chrono>
#include <cstdint>

namespace ptt {

// Monotonic durations and instants. Every interval in the system (heartbeats,
// time-outs, turn ends, adaptation windows) is measured on the monotonic
// "media time"; wall time is only used for dates that are stored or shown.
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

using namespace std::chrono_literals;

// Seconds as a double, the unit the audio and voice-link code reasons in.
constexpr double toSeconds(Duration d) noexcept {
    return std::chrono::duration<double>(d).count();
}
constexpr Duration fromSeconds(double s) noexcept {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
constexpr Duration fromMilliseconds(double ms) noexcept {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
}

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic instant; never goes back, unaffected by wall-clock changes.
    virtual TimePoint now() const noexcept = 0;

    // Wall time as seconds since 2001-01-01 00:00:00 UTC, the epoch of every
    // stored date.
    virtual double wallSecondsSinceReferenceDate() const noexcept = 0;

    // Monotonic seconds; only differences are meaningful.
    double mediaTime() const noexcept { return toSeconds(now().time_since_epoch()); }
};

// The machine's clocks.
class SystemClock final : public Clock {
public:
    TimePoint now() const noexcept override;
    double wallSecondsSinceReferenceDate() const noexcept override;

    static SystemClock& instance() noexcept;
};

}  // namespace ptt
