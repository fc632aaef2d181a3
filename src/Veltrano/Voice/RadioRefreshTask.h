#pragma once

// The radio screen's periodic group refresh: one per screen instance, the
// first refresh 1 s after start, each later one 3 s after the previous one
// ended, so two never overlap. Chained single-shot timers on the app's clock
// seam; cancel() (or destruction) stops it, and a refresh under way at that
// moment finishes without scheduling another.

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "Veltrano/Seams/AppClock.h"

namespace ptt::voice {

class RadioRefreshTask {
public:
    static constexpr std::chrono::milliseconds firstDelay{1000};
    static constexpr std::chrono::milliseconds pause{3000};

    using Refresh = std::function<QCoro::Task<void>()>;

    // `context` bounds the timers' lives (the screen's object).
    RadioRefreshTask(std::shared_ptr<AppClock> clock, QObject* context, Refresh refresh);
    ~RadioRefreshTask();
    RadioRefreshTask(const RadioRefreshTask&) = delete;
    RadioRefreshTask& operator=(const RadioRefreshTask&) = delete;

    // Starts the chain; a second start while it runs does nothing.
    void start();
    void cancel();

    bool isStarted() const;
    bool isRefreshing() const;
    // Refreshes begun so far.
    int refreshCount() const;

private:
    struct State;
    static void schedule(const std::shared_ptr<State>& state, std::chrono::milliseconds delay);
    static QCoro::Task<void> runOnce(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace ptt::voice
