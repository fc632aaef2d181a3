/*
 * Holds virtual milliseconds that only advance() changes, and wall time is derived from the same
 * counter, so both clocks move together. Timers become queued entries, which advance() runs one at
 * a time on the caller's thread, while the returned handles can only cancel or query them.
 */
#pragma once

// A clock for view-model tests: time stands still until the test advances
// it; due timers then run on the test's (main) thread in deadline order.

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Veltrano/Seams/AppClock.h"

namespace ptt::test {

class ManualClock final : public AppClock {
public:
    // Starts at a fixed wall time (seconds since 2001) and monotonic 0.
    explicit ManualClock(double wallStart = 800'000'000.0) : wallStart_(wallStart) {}

    double now() const override { return wallStart_ + static_cast<double>(ms_) / 1000.0; }
    int64_t monotonicMs() const override { return ms_; }

    std::shared_ptr<AppTimer> singleShot(std::chrono::milliseconds delay, QObject* context,
                                         std::function<void()> fn) override {
        return add(delay, std::chrono::milliseconds(0), context, std::move(fn));
    }
    std::shared_ptr<AppTimer> repeating(std::chrono::milliseconds period, QObject* context,
                                        std::function<void()> fn) override {
        return add(period, period, context, std::move(fn));
    }

    // Moves time forward, running every timer that falls due on the way.
    void advance(std::chrono::milliseconds d) {
        const int64_t end = ms_ + d.count();
        for (;;) {
            // This shared copy keeps the entry alive while its callback runs, even if the callback
            // adds timers and the vector reallocates. The queue is rescanned on each pass, so a 10
            // ms timer added by a callback at 30 still runs at 40 within advance(100).
            std::shared_ptr<Entry> next;
            for (auto& e : entries_) {
                if (e->cancelled || e->due > end) continue;
                // Equal deadlines run in creation order.
                if (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq)) next = e;
            }
            if (!next) break;
            ms_ = std::max(ms_, next->due);
            // Rescheduling precedes the callback and counts from the old deadline, so nothing
            // drifts: a 30 ms period under advance(100) runs at 30, 60 and 90, then waits for 120.
            if (next->period > 0) {
                next->due += next->period;
            } else {
                // Marked before the callback, so the handle already reads inactive inside it.
                next->cancelled = true;
            }
            // A destroyed context silences the callback.
            if (next->context) next->fn();
            std::erase_if(entries_, [](const auto& e) { return e->cancelled; });
        }
        ms_ = end;
    }

    size_t activeTimers() const {
        return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
            return !e->cancelled && e->context;
        }));
    }

private:
    struct Entry {
        int64_t due = 0;
        // Zero marks a one-shot.
        int64_t period = 0;
        uint64_t seq = 0;
        QPointer<QObject> context;
        std::function<void()> fn;
        bool cancelled = false;
    };
    class Handle final : public AppTimer {
    public:
        explicit Handle(std::weak_ptr<Entry> e) : e_(std::move(e)) {}
        void cancel() override {
            if (auto e = e_.lock()) e->cancelled = true;
        }
        bool isActive() const override {
            auto e = e_.lock();
            return e && !e->cancelled && e->context;
        }

    private:
        // Weak, so dropping the handle does not cancel the timer, and cancelling after the entry
        // is gone does nothing.
        std::weak_ptr<Entry> e_;
    };

    std::shared_ptr<AppTimer> add(std::chrono::milliseconds delay, std::chrono::milliseconds period, QObject* context,
                                  std::function<void()> fn) {
        auto e = std::make_shared<Entry>();
        e->due = ms_ + delay.count();
        e->period = period.count();
        e->seq = nextSeq_++;
        e->context = context;
        e->fn = std::move(fn);
        entries_.push_back(e);
        return std::make_shared<Handle>(e);
    }

    double wallStart_;
    int64_t ms_ = 0;
    uint64_t nextSeq_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace ptt::test
