#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "DispatchQueue.h"

namespace ptt {

// States which queue a piece of code must run on. Checked in debug builds and
// in the sanitizer builds (PTT_QUEUE_ASSERTS, set by cmake/PttBuild.cmake),
// where a call from anywhere else ends the process with the place and both
// queues named; a no-op in release builds.
#if defined(PTT_QUEUE_ASSERTS)
inline constexpr bool kQueueAssertsEnabled = true;

[[noreturn]] inline void queueAssertionFailed(const DispatchQueue& expected, const std::source_location& where) noexcept {
    const DispatchQueue* current = DispatchQueue::current();
    std::fprintf(stderr, "%s:%u: %s must run on '%s', runs on '%s'\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name(), expected.label().c_str(),
                 current ? current->label().c_str() : "(no queue)");
    std::fflush(stderr);
    std::abort();
}

inline void assertOnQueue(const DispatchQueue& queue,
                          const std::source_location where = std::source_location::current()) noexcept {
    if (!queue.isCurrent()) queueAssertionFailed(queue, where);
}
#else
inline constexpr bool kQueueAssertsEnabled = false;

inline void assertOnQueue(const DispatchQueue&) noexcept {}
#endif

}  // namespace ptt
