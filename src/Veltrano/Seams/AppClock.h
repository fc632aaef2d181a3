#pragma once

// The clock seam of the app core: every timer and every "now" of the view
// model goes through an AppClock, so that tests drive time by hand
// (tests/Veltrano/support/ManualClock.h) while the app uses QTimer.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace ptt {

// A pending run of a timer; cancel() stops it (no run starts afterwards).
// Dropping the handle does not cancel.
class AppTimer {
public:
    virtual ~AppTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// A one-shot timer armed again and again (an animation's next wake-up):
// start() replaces the pending run. Destroying it cancels.
class AppAlarm {
public:
    virtual ~AppAlarm() = default;
    virtual void start(std::chrono::milliseconds delay) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class AppClock {
public:
    virtual ~AppClock() = default;

    // Wall time as seconds since 2001-01-01 UTC (the stored dates).
    virtual double now() const = 0;
    // A monotonic millisecond count for intervals.
    virtual int64_t monotonicMs() const = 0;

    // Runs `fn` once on the main thread after `delay`, unless cancelled first
    // or `context` is gone by then. Call on the main thread.
    virtual std::shared_ptr<AppTimer> singleShot(std::chrono::milliseconds delay, QObject* context,
                                                 std::function<void()> fn) = 0;
    // Runs `fn` every `period` on the main thread until cancelled or
    // `context` is gone.
    virtual std::shared_ptr<AppTimer> repeating(std::chrono::milliseconds period, QObject* context,
                                                std::function<void()> fn) = 0;
    // An alarm that runs `fn` on the main thread each time it comes due,
    // while `context` lives. This one arms a singleShot per start; the Qt
    // clock keeps one QTimer, so a wake-up per frame allocates nothing.
    virtual std::unique_ptr<AppAlarm> alarm(QObject* context, std::function<void()> fn);
};

// The app's clock: system time and QTimer on the Qt event loop.
class QtAppClock final : public AppClock {
public:
    double now() const override;
    int64_t monotonicMs() const override;
    std::shared_ptr<AppTimer> singleShot(std::chrono::milliseconds delay, QObject* context,
                                         std::function<void()> fn) override;
    std::shared_ptr<AppTimer> repeating(std::chrono::milliseconds period, QObject* context,
                                        std::function<void()> fn) override;
    std::unique_ptr<AppAlarm> alarm(QObject* context, std::function<void()> fn) override;
};

}  // namespace ptt
