#pragma once

#include <cstdio>
#include <cstdlib>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "DispatchQueue.h"

namespace ptt {

// States which queue a piece of code must run on. Checked in debug builds and
// in the sanitizer builds (PTT_QUEUE_ASSERTS, set by cmake/PttBuild.cmake),
// where a call from anywhere else ends the process with the place and both
// queues named; a no-op in release builds.
#if defined(PTT_QUEUE_ASSERTS)
inline constexpr bool kQueueAssertsEnabled = true;

#if defined(__cpp_lib_source_location)
using QueueAssertLocation = std::source_location;
#else
// clang 14 with this standard library has no source_location: the message
// then names the queues only.
struct QueueAssertLocation {
    static constexpr QueueAssertLocation current() noexcept { return {}; }
    constexpr const char* file_name() const noexcept { return "?"; }
    constexpr unsigned line() const noexcept { return 0; }
    constexpr const char* function_name() const noexcept { return "?"; }
};
#endif

[[noreturn]] inline void queueAssertionFailed(const DispatchQueue& expected, const QueueAssertLocation& where) noexcept {
    const DispatchQueue* current = DispatchQueue::current();
    std::fprintf(stderr, "%s:%u: %s must run on '%s', runs on '%s'\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name(), expected.label().c_str(),
                 current ? current->label().c_str() : "(no queue)");
    std::fflush(stderr);
    std::abort();
}

inline void assertOnQueue(const DispatchQueue& queue,
                          const QueueAssertLocation where = QueueAssertLocation::current()) noexcept {
    if (!queue.isCurrent()) queueAssertionFailed(queue, where);
}
#else
inline constexpr bool kQueueAssertsEnabled = false;

inline void assertOnQueue(const DispatchQueue&) noexcept {}
#endif

}  // namespace ptt
