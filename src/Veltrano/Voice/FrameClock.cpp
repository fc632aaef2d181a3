#include "Veltrano/Voice/FrameClock.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace ptt::voice {

FrameTicker::FrameTicker(std::chrono::milliseconds interval, std::function<void()> onTick, QObject* parent)
    : QAbstractAnimation(parent),
      interval_(static_cast<int>(std::max<std::chrono::milliseconds::rep>(interval.count(), 0))),
      onTick_(std::move(onTick)) {}

void FrameTicker::setInterval(std::chrono::milliseconds interval) {
    interval_ = static_cast<int>(std::max<std::chrono::milliseconds::rep>(interval.count(), 0));
}

void FrameTicker::setRunning(bool running) {
    if (running == isRunning()) return;
    if (running) {
        start();
    } else {
        stop();
    }
}

void FrameTicker::updateState(QAbstractAnimation::State newState, QAbstractAnimation::State) {
    if (newState == QAbstractAnimation::Running) ticked_ = false;
}

void FrameTicker::updateCurrentTime(int) {
    // Ticks fall on the boundaries of one process-wide grid of the interval,
    // not on the interval since each ticker started: two effects at 33 ms
    // change in the same frames instead of taking turns at 60 frames a
    // second.
    static const auto epoch = std::chrono::steady_clock::now();
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch);
    const int slot = interval_ > 0 ? static_cast<int>(now.count() / interval_) : static_cast<int>(now.count());
    if (ticked_ && slot == lastTick_) return;
    ticked_ = true;
    lastTick_ = slot;
    if (onTick_) onTick_();
}

bool windowShowsFrames(const QWindow* window) {
    if (!window || !window->isVisible()) return false;
    const QWindow::Visibility v = window->visibility();
    return v != QWindow::Hidden && v != QWindow::Minimized;
}

OnScreenWatch::OnScreenWatch(QQuickItem* item, std::function<void()> changed)
    : QObject(item), item_(item), changed_(std::move(changed)) {
    connect(item, &QQuickItem::visibleChanged, this, [this] { changed_(); });
    connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow* window) {
        watchWindow(window);
        changed_();
    });
    watchWindow(item->window());
}

bool OnScreenWatch::onScreen() const { return item_->isVisible() && windowShowsFrames(item_->window()); }

void OnScreenWatch::watchWindow(QQuickWindow* window) {
    disconnect(windowVisibility_);
    if (window) windowVisibility_ = connect(window, &QWindow::visibilityChanged, this, [this] { changed_(); });
}

FrameClockObject::FrameClockObject(QObject* parent)
    : QObject(parent), ticker_(new FrameTicker(std::chrono::milliseconds(33), [this] {
          time_ = static_cast<double>(ticker_->currentTime()) / 1000.0;
          emit timeChanged();
      }, this)) {}

void FrameClockObject::setRunning(bool running) {
    if (running == this->running()) return;
    ticker_->setRunning(running);
    emit runningChanged();
}

void FrameClockObject::setInterval(int ms) {
    if (ms == interval()) return;
    ticker_->setInterval(std::chrono::milliseconds(std::max(ms, 0)));
    emit intervalChanged();
}

double easedSwing(double t, double half) {
    if (!(half > 0) || !std::isfinite(t)) return 0;
    const double u = std::fmod(std::max(t, 0.0), 2 * half) / half;
    const double x = u <= 1 ? u : 2 - u;
    return x < 0.5 ? 2 * x * x : 1 - (2 - 2 * x) * (2 - 2 * x) / 2;
}

}  // namespace ptt::voice
