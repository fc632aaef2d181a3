// The clock seam's alarm, on the app's Qt clock and on the tests' manual
// clock alike: one run per start, a new start replaces the pending one,
// stop, destruction and a gone context cancel, and the run may arm it again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/support/ManualClock.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

struct ClockUnderTest {
    const char* name;
    std::shared_ptr<AppClock> clock;
    std::function<void(std::chrono::milliseconds)> pass;  // lets time go by
};

std::vector<ClockUnderTest> clocks() {
    auto manual = std::make_shared<ManualClock>();
    return {
        {"qt", std::make_shared<QtAppClock>(),
         [](std::chrono::milliseconds ms) {
             QDeadlineTimer deadline(ms);
             while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
         }},
        {"manual", manual, [manual](std::chrono::milliseconds ms) { manual->advance(ms); }},
    };
}

TEST(AppClockAlarm, RunsOncePerStartAndCancelsCleanly) {
    for (const ClockUnderTest& c : clocks()) {
        SCOPED_TRACE(c.name);
        QObject context;
        int runs = 0;
        auto alarm = c.clock->alarm(&context, [&runs] { ++runs; });
        EXPECT_FALSE(alarm->isActive());

        alarm->start(300ms);
        EXPECT_TRUE(alarm->isActive());
        c.pass(50ms);
        EXPECT_EQ(runs, 0);
        c.pass(400ms);
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(alarm->isActive());

        // A new start replaces the pending one.
        alarm->start(30ms);
        alarm->start(300ms);
        c.pass(100ms);
        EXPECT_EQ(runs, 1);
        c.pass(400ms);
        EXPECT_EQ(runs, 2);

        alarm->start(30ms);
        alarm->stop();
        EXPECT_FALSE(alarm->isActive());
        c.pass(100ms);
        EXPECT_EQ(runs, 2);

        alarm->start(30ms);
        alarm.reset();
        c.pass(100ms);
        EXPECT_EQ(runs, 2);
    }
}

TEST(AppClockAlarm, ARunMayArmItAgainAndAGoneContextEndsIt) {
    for (const ClockUnderTest& c : clocks()) {
        SCOPED_TRACE(c.name);
        auto context = std::make_unique<QObject>();
        int runs = 0;
        std::unique_ptr<AppAlarm> alarm;
        alarm = c.clock->alarm(context.get(), [&] {
            if (++runs < 3) alarm->start(20ms);
        });
        alarm->start(20ms);
        c.pass(400ms);
        EXPECT_EQ(runs, 3);

        alarm->start(50ms);
        context.reset();
        c.pass(200ms);
        EXPECT_EQ(runs, 3);
        EXPECT_FALSE(alarm->isActive());
        alarm->start(10ms);  // a start after the context went is a no-op
        c.pass(100ms);
        EXPECT_EQ(runs, 3);
    }
}

}  // namespace
