#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Runtime/TimerSlot.h"

using namespace ptt;

namespace {
ThreadRuntime& runtime() {
    static ThreadRuntime rt;
    return rt;
}

// Waits for a condition with a generous limit; the condition, not the limit,
// is what the tests check.
template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}  // namespace

TEST(ThreadQueue, SerialQueueRunsTasksInOrderOneAtATime) {
    auto q = runtime().makeSerialQueue("serial");
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        q->async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    q->sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_FALSE(overlapped);
}

TEST(ThreadQueue, ConcurrentQueueOverlapsTasks) {
    auto q = runtime().makeConcurrentQueue("concurrent");
    std::promise<void> firstStarted;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> secondRan{false};
    q->async([&firstStarted, releaseFuture] {
        firstStarted.set_value();
        releaseFuture.wait();
    });
    firstStarted.get_future().wait();
    q->async([&] { secondRan = true; });
    // The second task runs while the first is still blocked.
    EXPECT_TRUE(eventually([&] { return secondRan.load(); }));
    release.set_value();
    q.reset();  // joins the workers before the promises go away
}

TEST(ThreadQueue, SyncOntoOwnQueueFailsInsteadOfHanging) {
    auto a = runtime().makeSerialQueue("com.test.a");
    auto b = runtime().makeSerialQueue("com.test.b");
    ScopedLogCapture logs;

    std::string direct, nested;
    a->sync([&] {
        try {
            a->sync([] {});
        } catch (const QueueMisuseError& e) {
            direct = e.what();
        }
        // a -> b -> a: the chain, not only the innermost queue, is checked.
        b->sync([&] {
            try {
                a->sync([] {});
            } catch (const QueueMisuseError& e) {
                nested = e.what();
            }
        });
    });
    EXPECT_EQ(direct, "sync onto queue 'com.test.a' from inside it would deadlock");
    EXPECT_EQ(nested, direct);
    EXPECT_TRUE(logs->contains(direct));

    std::atomic<bool> fromTask{false};
    a->async([&] {
        try {
            a->sync([] {});
        } catch (const QueueMisuseError&) {
            fromTask = true;
        }
    });
    EXPECT_TRUE(eventually([&] { return fromTask.load(); }));
}

TEST(ThreadQueue, SyncIsExclusiveWithQueuedTasksAndPassesExceptions) {
    auto q = runtime().makeSerialQueue("q");
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 50; ++i) {
        q->async([&] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            std::this_thread::yield();
            inside.fetch_sub(1);
        });
        q->sync([&] {
            EXPECT_TRUE(q->isCurrent());
            if (inside.fetch_add(1) != 0) overlapped = true;
            inside.fetch_sub(1);
        });
    }
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(q->isCurrent());
    EXPECT_THROW(q->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue still works afterwards.
    EXPECT_EQ(q->syncResult([] { return 7; }), 7);
}

TEST(ThreadQueue, DelayedWorkAndTimersRunAfterTheirDeadlines) {
    auto q = runtime().makeSerialQueue("timers");
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> delayedAt{-1};
    q->asyncAfter(30ms, [&] {
        delayedAt = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    });
    std::atomic<int> ticks{0};
    auto timer = q->scheduleRepeating(5ms, 5ms, 1ms, [&] { ++ticks; });
    EXPECT_TRUE(eventually([&] { return delayedAt.load() >= 0 && ticks.load() >= 3; }));
    EXPECT_GE(delayedAt.load(), 30);
    timer->cancel();
}

// After cancel() returns no run of the timer starts, whichever thread calls
// it. Checked many times over with a fast timer; TSan checks the handoff.
TEST(ThreadQueue, CancelFromAnotherThreadLeavesNoLaterRun) {
    for (int round = 0; round < 100; ++round) {
        auto q = runtime().makeSerialQueue("cancel");
        std::atomic<bool> cancelled{false};
        std::atomic<int> runsAfterCancel{0};
        std::atomic<int> runs{0};
        auto timer = q->scheduleRepeating(0ms, std::chrono::microseconds(50), 0ms, [&] {
            if (cancelled.load()) runsAfterCancel.fetch_add(1);
            runs.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        });
        ASSERT_TRUE(eventually([&] { return runs.load() > 0; }));
        std::thread other([&] {
            timer->cancel();
            cancelled = true;
        });
        other.join();
        q->sync([] {});
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        q->sync([] {});
        EXPECT_EQ(runsAfterCancel.load(), 0) << "round " << round;
    }
}

TEST(ThreadQueue, ThrowingTaskIsReportedAndTheQueueGoesOn) {
    auto q = runtime().makeSerialQueue("com.test.throwing");
    ScopedLogCapture logs;
    q->async([] { throw std::runtime_error("bad input"); });
    std::atomic<bool> after{false};
    q->async([&] { after = true; });
    q->sync([] {});
    EXPECT_TRUE(after);
    EXPECT_TRUE(logs->contains("task on queue com.test.throwing threw: bad input"));
}

TEST(ThreadQueue, QueueReleasedFromItsOwnTaskShutsDownCleanly) {
    std::atomic<bool> ran{false};
    std::promise<void> go;
    std::promise<void> done;
    {
        auto q = runtime().makeSerialQueue("self-release");
        q->async([keep = q, &ran, &done, gate = go.get_future().share()]() mutable {
            gate.wait();
            ran = true;
            keep.reset();  // last reference: the queue is destroyed on its own worker
            done.set_value();
        });
    }
    go.set_value();
    done.get_future().wait();
    EXPECT_TRUE(ran);
}

TEST(ThreadQueue, PendingWorkIsDroppedWhenQueueIsDestroyed) {
    std::atomic<int> ran{0};
    {
        auto q = runtime().makeSerialQueue("dropping");
        q->asyncAfter(10s, [&] { ran.fetch_add(1); });
        auto timer = q->scheduleRepeating(10s, 10s, 0ms, [&] { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadQueue, MainQueueCanBeReplaced) {
    ThreadRuntime rt;
    auto original = rt.mainQueue();
    EXPECT_EQ(original->label(), "main");
    EXPECT_EQ(rt.mainQueue(), original);
    auto replacement = rt.makeSerialQueue("qt-main");
    rt.setMainQueue(replacement);
    EXPECT_EQ(rt.mainQueue(), replacement);
}

// Queues share a few pool threads. A sync never waits for one of them: with
// every pool thread held by a blocked task, a sync onto another queue still
// returns, after running the work that was queued before it, and that work
// does not appear to run on the queue the caller came from.
TEST(ThreadQueue, SyncNeedsNoFreePoolThread) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> blocked{0};
    std::vector<QueuePtr> busy;
    for (int i = 0; i < 32; ++i) {
        busy.push_back(runtime().makeSerialQueue("busy"));
        busy.back()->async([gate, &blocked] {
            blocked.fetch_add(1);
            gate.wait();
        });
    }
    ASSERT_TRUE(eventually([&] { return blocked.load() >= 4; }));

    auto caller = runtime().makeSerialQueue("caller");
    auto target = runtime().makeSerialQueue("target");
    std::vector<std::string> order;
    bool callerLooksCurrent = true;
    target->async([&] {
        callerLooksCurrent = caller->isCurrent();
        order.push_back("queued");
    });
    // From a plain thread and from inside another queue's own sync.
    auto done = std::async(std::launch::async, [&] {
        caller->sync([&] {
            target->sync([&] {
                EXPECT_TRUE(caller->isCurrent());
                EXPECT_TRUE(target->isCurrent());
                order.push_back("sync");
            });
        });
    });
    const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    if (!returned) done.wait();
    EXPECT_TRUE(returned) << "the sync waited for a pool thread";
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "sync"}));
    EXPECT_FALSE(callerLooksCurrent);
    busy.clear();
}

// A task that runs long holds one pool thread, not the deadlines of every
// queue: a timer of another queue still fires while it runs, even when the
// long task is one the pool started for a deadline of its own.
TEST(ThreadQueue, ALongTaskDoesNotHoldUpOtherQueuesTimers) {
    auto slow = runtime().makeSerialQueue("slow");
    auto other = runtime().makeSerialQueue("other");
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> slowStarted{false};
    std::atomic<bool> timerRan{false};
    std::atomic<bool> ranWhileBlocked{false};
    slow->asyncAfter(1ms, [&, gate] {
        slowStarted = true;
        gate.wait();
    });
    ASSERT_TRUE(eventually([&] { return slowStarted.load(); }));
    auto timer = other->scheduleRepeating(5ms, 5ms, 0ms, [&] {
        if (!timerRan.exchange(true)) ranWhileBlocked = true;
    });
    const bool fired = eventually([&] { return timerRan.load(); });
    release.set_value();
    timer->cancel();
    slow->sync([] {});
    EXPECT_TRUE(fired);
    EXPECT_TRUE(ranWhileBlocked);
}

// The thread whose task hands work to another queue runs that work itself
// once its task returns; a task that instead waits for the work it handed on
// must still see it done by another thread: with no timer pending (nobody
// due to look at the ready list), and with a 5 ms timer running, both from a
// plain task and from the timer's (the keeper's own) task.
TEST(ThreadQueue, ATaskWaitingForWorkItHandedOnSeesItDone) {
    auto ticker = runtime().makeSerialQueue("ticker");
    auto waiter = runtime().makeSerialQueue("waiter");
    auto worker = runtime().makeSerialQueue("worker");
    auto handOffAndWait = [worker] {
        std::promise<void> done;
        auto f = done.get_future();
        worker->async([&done] { done.set_value(); });
        return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    std::atomic<int> fromTask{0}, taskMissed{0};
    auto waitInTasks = [&] {
        for (int i = 0; i < 5; ++i) {
            waiter->async([&] {
                if (!handOffAndWait()) taskMissed.fetch_add(1);
                fromTask.fetch_add(1);
            });
        }
    };
    waitInTasks();
    ASSERT_TRUE(eventually([&] { return fromTask.load() >= 5; }, 60000ms));

    std::atomic<int> fromTimer{0}, timerMissed{0};
    auto timer = ticker->scheduleRepeating(5ms, 5ms, 0ms, [&] {
        if (fromTimer.load() >= 10) return;
        if (!handOffAndWait()) timerMissed.fetch_add(1);
        fromTimer.fetch_add(1);
    });
    waitInTasks();
    const bool finished = eventually([&] { return fromTimer.load() >= 10 && fromTask.load() >= 10; }, 60000ms);
    timer->cancel();
    ticker->sync([] {});
    waiter->sync([] {});
    EXPECT_TRUE(finished);
    EXPECT_EQ(timerMissed.load(), 0);
    EXPECT_EQ(taskMissed.load(), 0);
}

// Many serial queues fed from several threads at once: each runs its tasks
// one at a time and in the order each submitter gave them, whichever pool
// thread picks it up.
TEST(ThreadQueue, ManyQueuesKeepTheirOrderOnASharedPool) {
    constexpr int kQueues = 24, kSubmitters = 4, kPerSubmitter = 300;
    struct Track {
        QueuePtr queue;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::vector<int> last = std::vector<int>(kSubmitters, -1);
        bool outOfOrder = false;
        int runs = 0;
    };
    std::vector<std::unique_ptr<Track>> tracks;
    for (int i = 0; i < kQueues; ++i) {
        tracks.push_back(std::make_unique<Track>());
        tracks.back()->queue = runtime().makeSerialQueue("q" + std::to_string(i));
    }
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
        submitters.emplace_back([&, s] {
            for (int n = 0; n < kPerSubmitter; ++n) {
                auto& t = *tracks[static_cast<size_t>((n * 7 + s) % kQueues)];
                t.queue->async([&t, s, n] {
                    if (t.inside.fetch_add(1) != 0) t.overlapped = true;
                    if (!t.queue->isCurrent()) t.outOfOrder = true;
                    if (t.last[static_cast<size_t>(s)] >= n) t.outOfOrder = true;
                    t.last[static_cast<size_t>(s)] = n;
                    ++t.runs;
                    t.inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& th : submitters) th.join();
    int total = 0;
    for (auto& t : tracks) {
        t->queue->sync([] {});
        EXPECT_FALSE(t->overlapped);
        EXPECT_FALSE(t->outOfOrder);
        total += t->runs;
    }
    EXPECT_EQ(total, kSubmitters * kPerSubmitter);
}

// An event thread (as the socket poller is) runs a task of a free queue
// itself, as that queue; it declines, running nothing, whenever running the
// task then would break the queue's guarantees.
TEST(ThreadQueue, RunHereRunsOnTheCallerOnlyWhenTheQueueIsFree) {
    auto serial = runtime().makeSerialQueue("run-here");
    auto concurrent = runtime().makeConcurrentQueue("run-here-concurrent");
    for (auto& q : {serial, concurrent}) {
        const auto caller = std::this_thread::get_id();
        bool ranHere = false;
        EXPECT_TRUE(q->tryRunHere([&] { ranHere = q->isCurrent() && std::this_thread::get_id() == caller; }));
        EXPECT_TRUE(ranHere) << q->label();
    }

    std::atomic<int> ran{0};
    // A task under way elsewhere on a serial queue.
    std::promise<void> release;
    std::atomic<bool> started{false};
    serial->async([&, f = release.get_future().share()] {
        started = true;
        f.wait();
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_FALSE(serial->tryRunHere([&] { ran.fetch_add(1); }));
    release.set_value();
    serial->sync([] {});

    // Inside a sync from another thread, with work queued behind it: the
    // declined task queues and keeps its place.
    std::vector<int> order;
    serial->sync([&] {
        serial->async([&] { order.push_back(1); });
        std::thread([&] {
            if (!serial->tryRunHere([&] { order.push_back(2); })) serial->async([&] { order.push_back(2); });
        }).join();
    });
    serial->sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // From inside a queue's task.
    concurrent->sync([&] { EXPECT_FALSE(serial->tryRunHere([&] { ran.fetch_add(1); })); });
    EXPECT_EQ(ran.load(), 0);
}

// Work handed on from a task run by an event thread is never lost: either
// the event thread runs it before returning or a pool thread takes it,
// with timers running (the pool then leaves hand-offs to the thread that
// made them) and without.
TEST(ThreadQueue, WorkHandedOnFromRunHereIsDone) {
    auto socket = runtime().makeConcurrentQueue("run-here-socket");
    auto owner = runtime().makeSerialQueue("run-here-owner");
    auto player = runtime().makeSerialQueue("run-here-player");
    auto ticker = runtime().makeSerialQueue("run-here-ticker");
    for (const bool ticking : {false, true}) {
        std::shared_ptr<ScheduledWork> timer;
        if (ticking) timer = ticker->scheduleRepeating(5ms, 5ms, 0ms, [] {});
        constexpr int kEvents = 200;
        std::atomic<int> played{0};
        int ranHere = 0;
        for (int i = 0; i < kEvents; ++i) {
            auto read = [&] {
                owner->async([&] { player->async([&] { played.fetch_add(1); }); });
            };
            if (socket->tryRunHere(read)) {
                ++ranHere;
            } else {
                socket->async(read);
            }
        }
        EXPECT_GT(ranHere, 0);
        EXPECT_TRUE(eventually([&] { return played.load() == kEvents; })) << "ticking " << ticking;
        if (timer) timer->cancel();
        ticker->sync([] {});
    }
}

namespace {
// Voluntary context switches of the process's pool threads so far: each is
// a pool thread going to sleep, so their count is how often the pool woke.
uint64_t poolThreadSleeps() {
    uint64_t total = 0;
    const std::filesystem::path tasks("/proc/self/task");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("ptt.pool.")) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) total += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return total;
}
}  // namespace

// A time-out that every event moves later (cancelled and armed again) must
// still go off at its last deadline, and one moved earlier at the earlier
// one; neither may be lost or run twice, whichever deadline the pool's
// timekeeper was sleeping until.
TEST(ThreadQueue, MovedDeadlinesFireOnceAtTheirLastPlace) {
    auto q = runtime().makeSerialQueue("moved");
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> deadlines;  // armed in this order, each replacing the one before
    };
    const std::vector<Case> cases = {
        {"later", {20ms, 40ms, 60ms, 80ms}},
        {"earlier", {400ms, 200ms, 30ms}},
        {"later, then earlier", {30ms, 300ms, 50ms}},
    };
    for (const auto& c : cases) {
        std::atomic<int> fired{0};
        std::atomic<int> firedIndex{-1};
        const auto start = std::chrono::steady_clock::now();
        std::atomic<int64_t> firedAtMs{-1};
        TimerSlot slot;
        for (size_t i = 0; i < c.deadlines.size(); ++i) {
            slot.replace(q->asyncAt(start + c.deadlines[i], [&, i] {
                firedIndex = static_cast<int>(i);
                firedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  start)
                                .count();
                fired.fetch_add(1);
            }));
        }
        ASSERT_TRUE(eventually([&] { return fired.load() > 0; })) << c.name;
        std::this_thread::sleep_for(50ms);
        q->sync([] {});
        EXPECT_EQ(fired.load(), 1) << c.name;
        EXPECT_EQ(firedIndex.load(), static_cast<int>(c.deadlines.size()) - 1) << c.name;
        EXPECT_GE(firedAtMs.load(), c.deadlines.back().count()) << c.name;
    }
}

// A deadline moved later by each event wakes no pool thread while the events
// keep coming: the timekeeper's alarm moves with it. (Armed once and looked
// at when it goes off, such a time-out woke a thread per event.) A loaded
// machine may hold the events up past a deadline: that deadline then rightly
// goes off and wakes the pool, so such gaps are counted, and each may cost
// the wake-ups of one time-out that fires, no more. It may also hold a pool
// thread on its way to sleep past the settling, which then counts as woken:
// a round over the bound is taken again, three rounds at most; the fault
// wakes the pool in every round.
TEST(ThreadQueue, ADeadlineMovedByEveryEventWakesNoPoolThread) {
    using SteadyClock = std::chrono::steady_clock;
    constexpr auto kTimeOut = 40ms;
    // A time-out goes off within this after its deadline; a gap between
    // events this much shorter than the time-out cannot let one lapse.
    constexpr auto kLapseMargin = 10ms;
    // What one time-out that goes off may cost: the keeper's wake-up, the
    // task's run and the keeper's and its deputy's way back to sleep.
    constexpr uint64_t kWakeUpsPerLapse = 4;
    auto q = runtime().makeSerialQueue("moved-by-events");
    std::atomic<int> fired{0};
    TimerSlot slot;
    const auto arm = [&] { slot.replace(q->asyncAfter(kTimeOut, [&] { fired.fetch_add(1); })); };
    std::vector<std::string> rounds;
    for (int round = 0; round < 3; ++round) {
        fired = 0;
        arm();
        ASSERT_TRUE(eventually([&] { return fired.load() == 1; }));
        std::this_thread::sleep_for(20ms);  // the pool settles: a keeper sleeps until the next deadline
        int lapses = 0;
        auto lastArmed = SteadyClock::now();
        // Arms anew, counting the gap since the last arming when that one's
        // deadline may have passed in it.
        const auto armAgain = [&] {
            const auto start = SteadyClock::now();
            arm();
            if (SteadyClock::now() - lastArmed >= kTimeOut - kLapseMargin) ++lapses;
            lastArmed = start;
        };
        arm();
        std::this_thread::sleep_for(5ms);
        const uint64_t before = poolThreadSleeps();
        // An event every 2 ms, 150 of them, each moving the deadline 40 ms on.
        for (int i = 0; i < 150; ++i) {
            armAgain();
            std::this_thread::sleep_for(2ms);
        }
        const uint64_t woke = poolThreadSleeps() - before;
        slot.cancel();
        if (SteadyClock::now() - lastArmed >= kTimeOut - kLapseMargin) ++lapses;
        const int firedInEvents = fired.load() - 1;
        // 300 ms of 40 ms deadlines: at least 7 wake-ups if each old deadline
        // woke the keeper; a pool thread still on its way to sleep when the
        // count began may add a few.
        if (woke <= 3u + kWakeUpsPerLapse * static_cast<uint64_t>(lapses) && firedInEvents <= lapses + 1) return;
        rounds.push_back(strf("woke %llu, fired %d, with %d gaps between events that reached a deadline",
                              static_cast<unsigned long long>(woke), firedInEvents, lapses));
    }
    std::string all;
    for (const auto& r : rounds) all += "\n  " + r;
    ADD_FAILURE() << "every round woke the pool past what its lapsed deadlines explain:" << all;
}
