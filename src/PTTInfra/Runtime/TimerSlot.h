#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "DispatchQueue.h"

namespace ptt {

// The one place that holds a timer or a delayed task of an owner: arming a
// new one cancels the one before, and cancel() (also run by the destructor)
// returns only once no run of it can start. The handle is swapped under a
// small lock and cancelled outside it, because cancel() waits for a run in
// progress, whose handler may come back to the owner.
class TimerSlot {
public:
    TimerSlot() = default;
    ~TimerSlot() { cancel(); }
    TimerSlot(const TimerSlot&) = delete;
    TimerSlot& operator=(const TimerSlot&) = delete;

    void replace(std::shared_ptr<ScheduledWork> work) {
        if (auto previous = exchange(std::move(work))) previous->cancel();
    }
    // Puts `work` in the slot and hands back what was there, not cancelled:
    // for a caller that holds a lock the running work may need, and cancels
    // it once the lock is released (cancel waits for work running elsewhere).
    [[nodiscard]] std::shared_ptr<ScheduledWork> exchange(std::shared_ptr<ScheduledWork> work) {
        std::lock_guard lock(mutex_);
        return std::exchange(work_, std::move(work));
    }
    void cancel() { replace(nullptr); }

    bool isArmed() const {
        std::lock_guard lock(mutex_);
        return work_ != nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ScheduledWork> work_;
};

}  // namespace ptt
