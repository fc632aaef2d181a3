#pragma once

// A callback property that may be installed, replaced or cleared on one
// thread while another raises it: the raiser takes a copy under the slot's
// lock and calls it after releasing the lock, so a callback may replace or
// clear its own slot, and clearing never waits for a call under way.
// Never raised from the real-time audio thread (the lock and the shared
// copy are not for it).

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "PTTInfra/Runtime/Atomics.h"

namespace ptt {

template <class Signature>
class CallbackSlot {
public:
    using Function = std::function<Signature>;

    void set(Function f) { exchange(f ? std::make_shared<const Function>(std::move(f)) : nullptr); }
    void clear() { exchange(nullptr); }
    // Installs `f` (as taken by get(), or none) and gives the one before; a
    // callback dropped here is released outside the lock.
    std::shared_ptr<const Function> exchange(std::shared_ptr<const Function> f) {
        {
            std::lock_guard guard(lock_);
            std::swap(fn_, f);
        }
        return f;
    }
    std::shared_ptr<const Function> get() const {
        std::lock_guard guard(lock_);
        return fn_;
    }
    explicit operator bool() const { return get() != nullptr; }
    // Calls the installed callback, if any.
    template <class... Args>
    void operator()(Args&&... args) const {
        if (auto f = get()) (*f)(std::forward<Args>(args)...);
    }

private:
    mutable UnfairLock lock_;
    std::shared_ptr<const Function> fn_;
};

}  // namespace ptt
