#pragma once

// The audio-level pipeline: levels arrive from audio queues at block rate;
// the screens get the latest of them at most once per interval, on the main
// thread. The first level after a quiet interval goes out at once.

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Core/MainThread.h"

namespace ptt {

class LevelThrottle : public std::enable_shared_from_this<LevelThrottle> {
public:
    static constexpr std::chrono::milliseconds defaultInterval{66};

    // `context` is the main-thread owner; `sink` runs on its thread.
    LevelThrottle(AppClock& clock, QObject* context, std::shared_ptr<MainThreadPoster> poster,
                  std::function<void(float)> sink, std::chrono::milliseconds interval = defaultInterval);

    // Any thread; only stores the value and, when nothing is pending, posts
    // one call to the main thread.
    void push(float level);

    // Main thread. While stopped, levels are dropped and nothing is
    // delivered; starting again delivers the next level at once.
    void stop();
    void start();
    bool isRunning() const noexcept { return running_.load(); }

private:
    void schedule();  // main thread
    void deliver();   // main thread

    AppClock& clock_;
    QObject* const context_;
    const std::shared_ptr<MainThreadPoster> poster_;
    const std::function<void(float)> sink_;
    const std::chrono::milliseconds interval_;

    std::atomic<float> latest_{0};
    std::atomic<bool> pending_{false};
    std::atomic<bool> running_{true};
    // Main thread only.
    int64_t lastDelivery_ = INT64_MIN / 2;
    std::shared_ptr<AppTimer> timer_;
};

}  // namespace ptt
