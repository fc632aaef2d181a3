// The runtime's main queue on the Qt event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "PTTInfra/Runtime/Runtime.h"
#include "Veltrano/Core/QtMainQueue.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// The test thread serves as the GUI thread, so queued work gets its turn only while pumpUntil runs
// the event loop. The tests rely on this to line up posts, timers and cancellations first and then
// check order, deadlines and thread.
TEST(QtMainQueue, WorkFromAnyThreadRunsOnTheGuiThreadInOrder) {
    QueuePtr main = makeQtMainQueue(SystemClock::instance());
    QThread* gui = QThread::currentThread();
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> offGui{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            // i is copied because the loop has moved on by the time the work runs.
            main->async([&, i] {
                if (QThread::currentThread() != gui) ++offGui;
                EXPECT_TRUE(main->isCurrent());
                std::lock_guard lock(m);
                order.push_back(i);
            });
        }
    });
    // Joining before pumping works only because async returns without waiting; the GUI thread is
    // blocked here.
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs until the event loop does
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(m);
        return order.size() == 100;
    }));
    EXPECT_EQ(offGui.load(), 0);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(QtMainQueue, DelayedWorkRunsByDeadlineAndCancelledWorkNever) {
    QueuePtr main = makeQtMainQueue(SystemClock::instance());
    std::vector<std::string> order;
    // Taken before the work is queued: its deadlines count from then.
    const auto start = std::chrono::steady_clock::now();
    main->asyncAfter(60ms, [&] { order.push_back("late"); });
    auto cancelled = main->asyncAfter(20ms, [&] { order.push_back("cancelled"); });
    main->asyncAfter(30ms, [&] { order.push_back("early"); });
    main->async([&] { order.push_back("now"); });
    // Cancelled before the loop has run. Had it still fired at 20 ms, the first three entries
    // would be now, cancelled, early.
    cancelled->cancel();
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));

    auto timer = main->scheduleRepeating(5ms, 5ms, 0ms, [&] { order.push_back("tick"); });
    // Three entries are already there, so reaching six takes three ticks, which a timer firing
    // once could not give.
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 6; }));
    timer->cancel();
}

TEST(QtMainQueue, SyncFromAWorkerWaitsForTheGuiThreadAndFromItRunsInline) {
    ThreadRuntime runtime;
    ASSERT_TRUE(installQtMainQueue(runtime));
    QueuePtr main = runtime.mainQueue();
    EXPECT_EQ(main->label(), "main");

    int inline_ = 0;
    main->sync([&] { inline_ = 1; });  // on the GUI thread: at once
    EXPECT_EQ(inline_, 1);

    std::atomic<bool> done{false};
    int value = 0;
    std::thread worker([&] {
        // value needs no atomic: it is read only after the join.
        value = main->syncResult([] { return 42; });
        done = true;
    });
    // Pump before joining: the worker waits in syncResult for this thread, so joining first would
    // deadlock.
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(value, 42);
}

}  // namespace
