/*
 * Drives periodic callbacks from shared timers aligned to a common millisecond grid. A running
 * ticker registers with the grid of its interval, whose single-shot timer is armed for the next
 * boundary and then calls the registered tickers in turn. The QML clock wraps one ticker and
 * publishes elapsed time and a sampled input from its callback. The screen watch and the easing
 * function stand apart from the timers: one reports visibility changes, the other maps time to a
 * swing.
 */
#include "Veltrano/Voice/FrameClock.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace ptt::voice {

namespace {

int clampedInterval(std::chrono::milliseconds interval) {
    // Faster than the display cannot be shown.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(interval.count(), 16, 60'000));
}

}  // namespace

qint64 frameGridNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One timer per interval for every running ticker of it (the GUI thread's):
// the tickers change their items in one pass of the event loop, which asks
// for one frame.
class FrameGrid {
public:
    static FrameGrid& of(int interval) {
        // Made once per interval and kept for the life of the process.
        static std::map<int, FrameGrid*> grids;
        auto& grid = grids[interval];
        if (grid == nullptr) grid = new FrameGrid(interval);
        return *grid;
    }

    void add(FrameTicker* ticker) {
        tickers_.push_back(ticker);
        // A ticker joining a grid that is already armed waits for the boundary already pending.
        if (!timer_.isActive()) scheduleNext();
    }
    void remove(FrameTicker* ticker) {
        tickers_.erase(std::remove(tickers_.begin(), tickers_.end(), ticker), tickers_.end());
        if (tickers_.empty()) timer_.stop();
    }

private:
    explicit FrameGrid(int interval) : interval_(interval) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (tickers_.empty()) return;
            // Armed again before the ticks run, so a tick that removes the last ticker also stops
            // this new wait. The delay is taken from the current time, so lateness does not add
            // up: firing at 1003 with a 50 ms interval waits 47 ms.
            scheduleNext();
            // A tick may stop, start or delete tickers.
            const std::vector<FrameTicker*> due = tickers_;
            for (FrameTicker* t : due)
                if (std::find(tickers_.begin(), tickers_.end(), t) != tickers_.end()) t->tick();
        });
    }
    void scheduleNext() { timer_.start(FrameTicker::delayToNextBoundary(frameGridNowMs(), interval_)); }

    const int interval_;
    QTimer timer_;
    std::vector<FrameTicker*> tickers_;
};

FrameTicker::FrameTicker(std::chrono::milliseconds interval, std::function<void()> onTick, QObject* parent)
    : QObject(parent), interval_(clampedInterval(interval)), onTick_(std::move(onTick)) {}

// Leaves the grid, which holds only a raw pointer to this ticker.
FrameTicker::~FrameTicker() { setRunning(false); }

int FrameTicker::delayToNextBoundary(qint64 nowMs, int intervalMs) {
    if (intervalMs <= 0) return 1;
    // At 1234 with interval 50 the next boundary is 1250, a wait of 16. Exactly on 1250 it is
    // 1300, the full 50, so a boundary just served is not served twice.
    const qint64 next = (nowMs / intervalMs + 1) * intervalMs;
    return static_cast<int>(std::clamp<qint64>(next - nowMs, 1, intervalMs));
}

void FrameTicker::tick() {
    if (running_ && onTick_) onTick_();
}

void FrameTicker::setInterval(std::chrono::milliseconds interval) {
    const int next = clampedInterval(interval);
    if (next == interval_) return;
    // The interval is the key to the grid, so the ticker must leave the old one before the value
    // changes. The elapsed time carries on.
    if (running_) FrameGrid::of(interval_).remove(this);
    interval_ = next;
    if (running_) FrameGrid::of(interval_).add(this);
}

void FrameTicker::setRunning(bool running) {
    // Also keeps a ticker from being registered twice.
    if (running == running_) return;
    running_ = running;
    if (running) {
        since_.start();
        FrameGrid::of(interval_).add(this);
    } else {
        FrameGrid::of(interval_).remove(this);
    }
}

bool windowShowsFrames(const QWindow* window) {
    if (!window || !window->isVisible()) return false;
    const QWindow::Visibility v = window->visibility();
    return v != QWindow::Hidden && v != QWindow::Minimized;
}

OnScreenWatch::OnScreenWatch(QQuickItem* item, std::function<void()> changed)
    : item_(item), changed_(std::move(changed)) {
    QObject::connect(item, &QQuickItem::visibleChanged, &receiver_, [this] { changed_(); });
    QObject::connect(item, &QQuickItem::windowChanged, &receiver_, [this](QQuickWindow* window) {
        watchWindow(window);
        changed_();
    });
    // windowChanged reports only later changes, so a window the item already has is hooked up
    // here.
    watchWindow(item->window());
}

bool OnScreenWatch::onScreen() const { return item_->isVisible() && windowShowsFrames(item_->window()); }

void OnScreenWatch::watchWindow(QQuickWindow* window) {
    // Drops the previous window's connection, so that only the current window can trigger the
    // callback.
    QObject::disconnect(windowVisibility_);
    if (window)
        windowVisibility_ = QObject::connect(window, &QWindow::visibilityChanged, &receiver_, [this] { changed_(); });
}

FrameClockObject::FrameClockObject(QObject* parent)
    : QObject(parent), ticker_(new FrameTicker(std::chrono::milliseconds(liveFrameIntervalMs), [this] {
          time_ = static_cast<double>(ticker_->elapsedMs()) / 1000.0;
          // Sampled before timeChanged, so its handlers read an input that belongs to the new
          // time.
          sample();
          emit timeChanged();
      }, this)) {}

void FrameClockObject::setRunning(bool running) {
    if (running == this->running()) return;
    ticker_->setRunning(running);
    // No tick will come to pick up an input set since the last one, so it is taken over now.
    if (!running) sample();
    emit runningChanged();
}

void FrameClockObject::setInterval(int ms) {
    if (ms == interval()) return;
    ticker_->setInterval(std::chrono::milliseconds(std::max(ms, 0)));
    emit intervalChanged();
}

void FrameClockObject::setInput(double value) {
    if (value == input_) return;
    input_ = value;
    emit inputChanged();
    if (!running()) sample();
}

void FrameClockObject::sample() {
    if (sampled_ == input_) return;
    sampled_ = input_;
    emit sampledChanged();
}

double easedSwing(double t, double half) {
    // A zero, negative or NaN half would break the division below.
    if (!(half > 0) || !std::isfinite(t)) return 0;
    const double u = std::fmod(std::max(t, 0.0), 2 * half) / half;
    // Folds the second half of the period back onto the first. With half = 0.5 and t = 0.6, u is
    // 1.2, x is 0.8 and the result 0.92.
    const double x = u <= 1 ? u : 2 - u;
    return x < 0.5 ? 2 * x * x : 1 - (2 - 2 * x) * (2 - 2 * x) / 2;
}

}  // namespace ptt::voice
