#pragma once

// Tells the window "this changed" at most once per frame. The first request
// after a quiet frame runs at once (a single change shows without delay);
// requests within the frame that follow fold into one run when the frame is
// over. Main thread only; time through the clock seam, so tests step it.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "Veltrano/Seams/AppClock.h"

namespace ptt {

class FrameGate {
public:
    static constexpr std::chrono::milliseconds defaultFrame{16};

    // `fire` runs on `context`'s thread while `context` lives.
    FrameGate(std::shared_ptr<AppClock> clock, QObject* context, std::function<void()> fire,
              std::chrono::milliseconds frame = defaultFrame);

    void request();
    // Runs a pending request now; nothing when none is pending.
    void flush();
    // Drops a pending request (what it would have told is told otherwise).
    void cancel();
    bool isPending() const { return pending_; }

private:
    void run();

    std::shared_ptr<AppClock> clock_;
    std::function<void()> fire_;
    const std::chrono::milliseconds frame_;
    std::unique_ptr<AppAlarm> alarm_;
    int64_t lastRun_ = INT64_MIN / 2;
    bool pending_ = false;
};

}  // namespace ptt
