/*
 * Creates each shared queue under the lock, so racing first callers get the same one.
 */
#include "Runtime.h"

namespace ptt {

QueuePtr Runtime::globalQueue(QoS qos) {
    std::lock_guard lock(globalsMutex_);
    auto& q = globals_[qos];
    if (!q) {
        static constexpr const char* kNames[] = {"global.user-interactive", "global.user-initiated", "global.default",
                                                 "global.utility", "global.background"};
        // The enum's value picks the name, so both must keep the same order.
        q = makeConcurrentQueue(kNames[static_cast<int>(qos)], qos);
    }
    return q;
}

}  // namespace ptt
