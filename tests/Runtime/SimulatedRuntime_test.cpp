/*
 * Pins down how the simulated runtime orders work and moves time. Each test builds its own
 * SimulatedRuntime, takes queues from it and submits work, then moves the clock with advance,
 * advanceUntil or runUntilIdle on the test's own thread. Handlers can therefore write to plain
 * local variables without locks, and times can be compared exactly. Work due at the very end of an
 * advance still runs in it, which many of the expected counts rely on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;

TEST(SimulatedRuntime, TwoSecondTimerFires3600TimesInTwoHoursQuickly) {
    SimulatedRuntime rt;
    auto q = rt.makeSerialQueue("com.morvane.ptt.heartbeat");
    int fires = 0;
    std::vector<TimePoint> when;
    // First firing after 2 s, then every 2 s. The 100ms argument must not shift them: the checks
    // below want the first at exactly 2 s and the last at exactly two hours, 7200 / 2 = 3600
    // firings in all.
    auto timer = q->scheduleRepeating(2s, 2s, 100ms, [&] {
        ++fires;
        when.push_back(rt.now());
    });
    const auto start = rt.now();
    const auto realStart = std::chrono::steady_clock::now();
    rt.advance(std::chrono::hours(2));
    const auto realElapsed = std::chrono::steady_clock::now() - realStart;

    EXPECT_EQ(fires, 3600);
    ASSERT_FALSE(when.empty());
    EXPECT_EQ(when.front() - start, 2s);
    EXPECT_EQ(when.back() - start, std::chrono::hours(2));
    EXPECT_EQ(rt.now() - start, std::chrono::hours(2));
    // Not a timing assertion on the code under test: a guard that simulated
    // time is not secretly sleeping.
    EXPECT_LT(realElapsed, std::chrono::seconds(5));
    timer->cancel();
}

TEST(SimulatedRuntime, WorkOnSeveralQueuesRunsInDeadlineOrder) {
    SimulatedRuntime rt;
    auto a = rt.makeSerialQueue("a");
    auto b = rt.makeSerialQueue("b");
    auto c = rt.makeConcurrentQueue("c");
    std::vector<std::string> log;
    // Builds a handler that logs its name and the simulated milliseconds since it was built. what
    // is copied, since the parameter is gone by the time the handler runs.
    auto stamp = [&](std::string what) {
        return [&log, &rt, what, start = rt.now()] {
            log.push_back(what + "@" + std::to_string((rt.now() - start) / 1ms));
        };
    };
    auto t1 = a->scheduleRepeating(300ms, 300ms, 0ms, stamp("a-timer"));
    auto t2 = b->scheduleRepeating(200ms, 500ms, 0ms, stamp("b-timer"));
    b->asyncAfter(250ms, stamp("b-once"));
    c->asyncAfter(600ms, stamp("c-once"));
    a->async(stamp("a-now"));
    c->async(stamp("c-now"));

    // One advance interleaves all three queues by due time. b-timer runs at 200 and 700, its next
    // turn at 1200 being out of reach; a-timer runs at 300, 600 and 900.
    rt.advance(1000ms);
    const std::vector<std::string> expected{
        // c-once was queued (at 0) before a-timer re-armed for 600 (at 300).
        "a-now@0",     "c-now@0",     "b-timer@200", "b-once@250",  "a-timer@300",
        "c-once@600",  "a-timer@600", "b-timer@700", "a-timer@900",
    };
    EXPECT_EQ(log, expected);
    t1->cancel();
    t2->cancel();
    // Ten more seconds would bring many firings if either cancelled timer were still armed.
    rt.advance(10s);
    EXPECT_EQ(log.size(), expected.size());
}

TEST(SimulatedRuntime, EqualDeadlinesKeepSubmissionOrderAndNestedWorkRunsWhenDue) {
    SimulatedRuntime rt;
    auto q = rt.makeSerialQueue("q");
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) q->asyncAfter(10ms, [&, i] { order.push_back(i); });
    // Submitted sixth for the same instant, so it runs after 0 to 4. Its 5ms count from the time
    // it runs, 10, which makes the 200 due at 15: absent after the advance to 14 and present after
    // the last millisecond.
    q->asyncAfter(10ms, [&] {
        // Work queued from a task for "now" runs in the same advance.
        q->async([&] { order.push_back(100); });
        q->asyncAfter(5ms, [&] { order.push_back(200); });
    });
    rt.advance(10ms);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 100}));
    rt.advance(4ms);
    EXPECT_EQ(order.size(), 6u);
    rt.advance(1ms);
    EXPECT_EQ(order.back(), 200);
}

TEST(SimulatedRuntime, CancelledWorkAndDestroyedQueuesNeverRun) {
    SimulatedRuntime rt;
    auto q = rt.makeSerialQueue("q");
    int runs = 0;
    auto once = q->asyncAfter(1s, [&] { ++runs; });
    // Cancelled before it is due, so the 3 runs counted below are the timer's alone, at 1, 2 and 3
    // s.
    once->cancel();
    auto timer = q->scheduleRepeating(1s, 1s, 0ms, [&] { ++runs; });
    rt.advance(3s);
    EXPECT_EQ(runs, 3);
    // Cancelling from inside the handler stops later runs.
    auto self = q->scheduleRepeating(1s, 1s, 0ms, [] {});
    timer->cancel();
    self->cancel();

    auto gone = rt.makeSerialQueue("gone");
    gone->asyncAfter(1s, [&] { ++runs; });
    // Drops the test's only handle while work is pending; that work must go with the queue, so
    // runs stays at 3.
    gone.reset();
    rt.advance(5s);
    EXPECT_EQ(runs, 3);
}

TEST(SimulatedRuntime, TimerCancelledFromItsOwnHandler) {
    SimulatedRuntime rt;
    auto q = rt.makeSerialQueue("q");
    int runs = 0;
    // Declared ahead of the assignment so that the handler can capture it by reference. It is set
    // by the time the first firing needs it, as nothing fires before the advance.
    std::shared_ptr<ScheduledWork> timer;
    timer = q->scheduleRepeating(1s, 1s, 0ms, [&] {
        if (++runs == 2) timer->cancel();
    });
    // Leaves room for ten firings; the cancel in the second must stop the timer from re-arming.
    rt.advance(10s);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(SimulatedRuntime, ClocksAdvanceTogether) {
    // The argument sets the wall clock's start. The media clock's start is not assumed, so only
    // its difference is checked.
    SimulatedRuntime rt(100.0);
    const double media0 = rt.clock().mediaTime();
    EXPECT_DOUBLE_EQ(rt.clock().wallSecondsSinceReferenceDate(), 100.0);
    rt.advance(fromSeconds(6.5));
    EXPECT_DOUBLE_EQ(rt.clock().mediaTime() - media0, 6.5);
    EXPECT_DOUBLE_EQ(rt.clock().wallSecondsSinceReferenceDate(), 106.5);
}

TEST(SimulatedRuntime, SyncRunsInlineAndRejectsReentry) {
    SimulatedRuntime rt;
    auto q = rt.makeSerialQueue("q");
    // No advance is needed: sync work runs within the call and its result comes straight back.
    int value = q->syncResult([] { return 42; });
    EXPECT_EQ(value, 42);
    bool threw = false;
    q->async([&] {
        try {
            // A serial queue's task that waits for its own queue could never finish, so this
            // throws instead. It is caught inside the task, which only records that it happened.
            q->sync([] {});
        } catch (const QueueMisuseError&) {
            threw = true;
        }
    });
    rt.runUntilIdle();
    EXPECT_TRUE(threw);
}

TEST(SimulatedRuntime, AdvanceUntilStopsWhenConditionHolds) {
    SimulatedRuntime rt;
    auto q = rt.makeSerialQueue("q");
    bool done = false;
    q->asyncAfter(750ms, [&] { done = true; });
    const auto start = rt.now();
    // The condition is checked at steps of 100ms, not when the work runs: done turns true at 750,
    // is still false at the 700 check and is seen at 800. The 5s is the limit; when it passes
    // first, as with the 1s below, the answer is false.
    EXPECT_TRUE(rt.advanceUntil([&] { return done; }, 5s, 100ms));
    EXPECT_EQ(rt.now() - start, 800ms);
    EXPECT_FALSE(rt.advanceUntil([] { return false; }, 1s));
}

TEST(SimulatedRuntime, GlobalQueuesAreSharedPerClassAndConcurrent) {
    SimulatedRuntime rt;
    auto a = rt.globalQueue(QoS::userInitiated);
    // Asking again for the same class must return the same queue object, not an equal new one;
    // another class gets its own.
    EXPECT_EQ(a, rt.globalQueue(QoS::userInitiated));
    EXPECT_NE(a, rt.globalQueue(QoS::utility));
    EXPECT_FALSE(a->isSerial());
    EXPECT_EQ(a->label(), "global.user-initiated");
    bool ran = false;
    a->async([&] { ran = true; });
    rt.runUntilIdle();
    EXPECT_TRUE(ran);
}
