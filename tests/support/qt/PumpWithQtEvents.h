#pragma once

// For tests where a voice service runs on a simulated runtime beneath a Qt
// event loop: runs both until a condition holds.

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

#include "PTTInfra/Runtime/SimulatedRuntime.h"

namespace ptt::test {

// Runs the runtime's due work (without moving its clock) and the Qt events
// until `done` holds or `limit` of real time has passed; answers whether it
// held.
inline bool pumpWithQtEvents(SimulatedRuntime& runtime, const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        runtime.runUntilIdle();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace ptt::test
