#include "Clock.h"

#include "DateTime.h"

namespace ptt {

TimePoint SystemClock::now() const noexcept {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

double SystemClock::wallSecondsSinceReferenceDate() const noexcept {
    return ReferenceDate::fromSystemTime(std::chrono::system_clock::now());
}

SystemClock& SystemClock::instance() noexcept {
    // Never destroyed: queue workers may still read the clock while static
    // objects are torn down at process exit.
    static SystemClock* clock = new SystemClock;
    return *clock;
}

}  // namespace ptt
