#pragma once

// What the painted effects animate with.
//
// FrameTicker runs on Qt's animation clock, the one that drives every QML
// animation of the thread and is paced by the frames drawn, so an effect and
// the QML animations running beside it change in the same frames instead of
// each asking for frames of its own. It passes a tick on once per `interval`
// of one process-wide grid, so every ticker of the same interval ticks in
// the same frame: the effects share one 33 ms cadence (30 frames a second,
// half the frames of the 60 Hz clock).
//
// OnScreenWatch says whether an item can be seen at all: visible, in a
// window that is shown and not minimised. Effects tick only while it holds,
// so a hidden or minimised window draws nothing and wakes nobody.

#include <QAbstractAnimation>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>

class QQuickItem;
class QQuickWindow;
class QWindow;

namespace ptt::voice {

class FrameTicker : public QAbstractAnimation {
public:
    FrameTicker(std::chrono::milliseconds interval, std::function<void()> onTick, QObject* parent = nullptr);

    int duration() const override { return -1; }
    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const { return std::chrono::milliseconds(interval_); }
    // Starting passes the first tick on at the next turn of the clock.
    void setRunning(bool running);
    bool isRunning() const { return state() == QAbstractAnimation::Running; }

protected:
    void updateCurrentTime(int) override;
    void updateState(QAbstractAnimation::State newState, QAbstractAnimation::State oldState) override;

private:
    int interval_;
    int lastTick_ = 0;  // the grid slot of the last tick
    bool ticked_ = false;
    std::function<void()> onTick_;
};

// A window shows frames while it is visible and not minimised.
bool windowShowsFrames(const QWindow* window);

class OnScreenWatch : public QObject {
public:
    // `changed` runs whenever onScreen() may have changed.
    OnScreenWatch(QQuickItem* item, std::function<void()> changed);
    bool onScreen() const;

private:
    void watchWindow(QQuickWindow* window);

    QQuickItem* item_;
    std::function<void()> changed_;
    QMetaObject::Connection windowVisibility_;
};

// QML's `FrameClock`: the seconds since it started running, stepped by a
// FrameTicker every `interval` ms, for animations that are formulas of the
// time (the speaking bar's swing and pulse) rather than 60 Hz animations.
class FrameClockObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(double time READ time NOTIFY timeChanged)

public:
    explicit FrameClockObject(QObject* parent = nullptr);

    bool running() const { return ticker_->isRunning(); }
    void setRunning(bool running);
    int interval() const { return static_cast<int>(ticker_->interval().count()); }
    void setInterval(int ms);
    double time() const { return time_; }

signals:
    void runningChanged();
    void intervalChanged();
    void timeChanged();

private:
    FrameTicker* ticker_;
    double time_ = 0;
};

// 0 → 1 → 0 over 2 x `half` seconds, eased in and out (quadratic) each way.
double easedSwing(double t, double half);

}  // namespace ptt::voice
