/*
 * Folds bursts of change requests into single calls of `fire_`. A request either runs at once or
 * arms one alarm for the rest of the frame, and `pending_` keeps later requests from arming it
 * again.
 */
#include "Veltrano/Seams/FrameGate.h"

namespace ptt {

FrameGate::FrameGate(std::shared_ptr<AppClock> clock, QObject* context, std::function<void()> fire,
                     std::chrono::milliseconds frame)
    : clock_(std::move(clock)), fire_(std::move(fire)), frame_(frame) {
    alarm_ = clock_->alarm(context, [this] {
        if (pending_) run();
    });
}

void FrameGate::request() {
    if (pending_) return;
    const int64_t since = clock_->monotonicMs() - lastRun_;
    if (since >= frame_.count()) {
        run();
        return;
    }
    pending_ = true;
    // With a 16 ms frame and the last run 5 ms ago, the alarm waits 11 ms.
    alarm_->start(std::chrono::milliseconds(frame_.count() - since));
}

void FrameGate::flush() {
    if (pending_) run();
}

void FrameGate::cancel() {
    pending_ = false;
    alarm_->stop();
}

void FrameGate::run() {
    // Cleared first: what `fire_` changes asks for the next frame.
    pending_ = false;
    alarm_->stop();
    lastRun_ = clock_->monotonicMs();
    fire_();
}

}  // namespace ptt
