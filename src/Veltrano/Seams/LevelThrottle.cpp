/*
 * Carries audio levels from any thread to the sink at a limited rate. A push stores its level and
 * posts schedule, which delivers at once or sets a timer for the rest of the interval. While
 * `pending_` is set, further pushes only overwrite `latest_`, so the newest level is the one
 * delivered.
 */
#include "Veltrano/Seams/LevelThrottle.h"

namespace ptt {

LevelThrottle::LevelThrottle(AppClock& clock, QObject* context, std::shared_ptr<MainThreadPoster> poster,
                             std::function<void(float)> sink, std::chrono::milliseconds interval)
    : clock_(clock), context_(context), poster_(std::move(poster)), sink_(std::move(sink)), interval_(interval) {}

void LevelThrottle::push(float level) {
    if (!running_.load(std::memory_order_relaxed)) return;
    latest_.store(level, std::memory_order_relaxed);
    if (pending_.exchange(true)) return;
    std::weak_ptr<LevelThrottle> weak = weak_from_this();
    poster_->post([weak] {
        if (auto self = weak.lock()) self->schedule();
    });
}

void LevelThrottle::schedule() {
    if (!running_.load()) {
        pending_.store(false);
        return;
    }
    // With a 66 ms interval and a delivery 20 ms ago, wait is 46; zero or less means the interval
    // is over.
    const int64_t wait = lastDelivery_ + interval_.count() - clock_.monotonicMs();
    if (wait <= 0) {
        deliver();
        return;
    }
    std::weak_ptr<LevelThrottle> weak = weak_from_this();
    timer_ = clock_.singleShot(std::chrono::milliseconds(wait), context_, [weak] {
        if (auto self = weak.lock()) self->deliver();
    });
}

void LevelThrottle::deliver() {
    timer_.reset();
    // Cleared before the value is read: a level stored after this posts a
    // new delivery instead of being lost.
    pending_.store(false);
    if (!running_.load()) return;
    lastDelivery_ = clock_.monotonicMs();
    sink_(latest_.load());
}

void LevelThrottle::stop() {
    running_.store(false);
    if (timer_) timer_->cancel();
    timer_.reset();
    pending_.store(false);
}

void LevelThrottle::start() {
    // A start while running changes nothing, so it cannot cut the current interval short.
    if (running_.exchange(true)) return;
    lastDelivery_ = INT64_MIN / 2;
}

}  // namespace ptt
