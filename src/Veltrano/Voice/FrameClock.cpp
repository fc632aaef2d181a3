#include "Veltrano/Voice/FrameClock.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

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

void FrameTicker::updateCurrentTime(int currentTime) {
    // The clock's time only grows while running; a turn before the interval
    // is up is skipped.
    if (ticked_ && currentTime - lastTick_ < interval_) return;
    ticked_ = true;
    lastTick_ = currentTime;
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

}  // namespace ptt::voice
