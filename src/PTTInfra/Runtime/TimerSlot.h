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
        std::shared_ptr<ScheduledWork> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(work_, std::move(work));
        }
        if (previous) previous->cancel();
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
