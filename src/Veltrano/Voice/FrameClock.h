#pragma once

// What the painted effects animate with.
//
// FrameTicker ticks once per `interval` on the boundaries of one
// process-wide grid, from one timer per interval that ticks all of them in
// the same pass of the event loop, so their changes land in the same frame: the effects
// share one cadence, `liveFrameIntervalMs`. It does not run on Qt's
// animation clock: a running animation keeps the window drawing at the
// display's 60 Hz whether anything changed or not, so half of those frames
// would repaint nothing. A tick only asks for the frame its changes need.
//
// OnScreenWatch says whether an item can be seen at all: visible, in a
// window that is shown and not minimised. Effects tick only while it holds,
// so a hidden or minimised window draws nothing and wakes nobody.

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>

class QQuickItem;
class QQuickWindow;
class QWindow;

namespace ptt::voice {

// The cadence of everything that moves with the voice (the talk button's
// effect, the status ring's ripples and pulse, the speaking bar, the level
// meters): 20 frames a second. The level they follow arrives at most every
// 66 ms, so a faster cadence would mostly redraw the same level; each
// frame of it repaints the effects and recomposes what lies under them, the
// bulk of the screen's cost while a turn is on. Whatever else has to
// move while they do ticks on a multiple of it, so that both share frames.
inline constexpr int liveFrameIntervalMs = 50;

// The grid's clock, one for every ticker of the process so that equal
// intervals share their boundaries: the steady clock's milliseconds, which
// the app clock's monotonicMs() counts too, so that an item sleeping on an
// app clock alarm can wake on the same boundaries (the rooms' backdrop).
qint64 frameGridNowMs();

class FrameTicker : public QObject {
public:
    FrameTicker(std::chrono::milliseconds interval, std::function<void()> onTick, QObject* parent = nullptr);

    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const { return std::chrono::milliseconds(interval_); }
    // Starting passes the first tick on at the next boundary of the grid.
    void setRunning(bool running);
    bool isRunning() const { return running_; }
    // Milliseconds since it last started running.
    qint64 elapsedMs() const { return running_ ? since_.elapsed() : 0; }

    // The wait from `nowMs` (on the process-wide grid's clock) to the next
    // boundary of an `intervalMs` grid: 1 to intervalMs ms.
    static int delayToNextBoundary(qint64 nowMs, int intervalMs);

    ~FrameTicker() override;

private:
    friend class FrameGrid;
    void tick();

    int interval_;
    bool running_ = false;
    QElapsedTimer since_;
    std::function<void()> onTick_;
};

// A window shows frames while it is visible and not minimised.
bool windowShowsFrames(const QWindow* window);

// Held by value in the item it watches. QQuickItem's own destructor still
// takes the item out of its window, which tells of a new window and
// visibility; by then the item's own part is gone. As a member the watch
// goes with that part, before those changes, so it never calls back into
// an item being destroyed; a child object would outlive it.
class OnScreenWatch {
public:
    // `changed` runs whenever onScreen() may have changed.
    OnScreenWatch(QQuickItem* item, std::function<void()> changed);
    OnScreenWatch(const OnScreenWatch&) = delete;
    OnScreenWatch& operator=(const OnScreenWatch&) = delete;
    bool onScreen() const;

private:
    void watchWindow(QQuickWindow* window);

    QQuickItem* item_;
    std::function<void()> changed_;
    QMetaObject::Connection windowVisibility_;
    // What the connections answer to: they end with it, first of all.
    QObject receiver_;
};

// QML's `FrameClock`: the seconds since it started running, stepped by a
// FrameTicker every `interval` ms (`liveFrameIntervalMs` unless set), for animations that are formulas of the
// time (the speaking bar's swing and pulse) rather than 60 Hz animations.
class FrameClockObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(double time READ time NOTIFY timeChanged)
    // `input` as of the last tick while running, `input` itself while not:
    // what follows a value that changes at its own pace (a level) through
    // `sampled` changes only in the clock's frames.
    Q_PROPERTY(double input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(double sampled READ sampled NOTIFY sampledChanged)

public:
    explicit FrameClockObject(QObject* parent = nullptr);

    bool running() const { return ticker_->isRunning(); }
    void setRunning(bool running);
    int interval() const { return static_cast<int>(ticker_->interval().count()); }
    void setInterval(int ms);
    double time() const { return time_; }
    double input() const { return input_; }
    void setInput(double value);
    double sampled() const { return sampled_; }

signals:
    void runningChanged();
    void intervalChanged();
    void timeChanged();
    void inputChanged();
    void sampledChanged();

private:
    void sample();

    FrameTicker* ticker_;
    double time_ = 0;
    double input_ = 0;
    double sampled_ = 0;
};

// 0 → 1 → 0 over 2 x `half` seconds, eased in and out (quadratic) each way.
double easedSwing(double t, double half);

}  // namespace ptt::voice
