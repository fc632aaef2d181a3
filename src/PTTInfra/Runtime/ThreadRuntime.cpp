#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <queue>
#include <thread>
#include <vector>

#include "Runtime.h"
#include "ThreadPriority.h"

namespace ptt {

namespace {

struct Entry {
    TimePoint deadline;
    uint64_t seq;
    Task task;
    // The delayed or repeating work the task runs, if any; the task keeps it
    // alive.
    const ScheduledWork* work = nullptr;
};

struct Later {
    bool operator()(const Entry& a, const Entry& b) const noexcept {
        if (a.deadline != b.deadline) return a.deadline > b.deadline;
        return a.seq > b.seq;
    }
};

using EntryHeap = std::priority_queue<Entry, std::vector<Entry>, Later>;

// Tasks of one queue handed to a pool thread before it goes back for other
// queues' work, so that a busy queue cannot hold a thread for good.
constexpr int kDrainBatch = 16;

// The part of a queue the pool works on. Shared with the pool, so that a
// queue released from inside one of its own tasks does not pull the state
// from under the thread running it. Everything but the constants is guarded
// by the pool's mutex.
struct QueueCore {
    QueueCore(const DispatchQueue* q, std::string l, bool s)
        : queue(q), label(std::move(l)), serial(s) {}

    const DispatchQueue* const queue;  // valid while a task of it runs
    const std::string label;
    const bool serial;

    EntryHeap heap;
    uint64_t nextSeq = 0;
    // Threads running a task of the queue (a sync caller counts as one); a
    // serial queue has at most one.
    std::vector<std::thread::id> runners;
    // Callers of sync waiting for the running task; pool threads keep off the
    // queue meanwhile, so a busy queue cannot starve them.
    unsigned syncWaiters = 0;
    bool inReady = false;
    bool stopped = false;
    // Earliest deadline the pool's timer list holds for this queue.
    TimePoint armedFor = TimePoint::max();
    std::condition_variable idle;

    // A cancelled run at the top would only cost a wake-up at its deadline.
    // Its work has already let go of its handler, so dropping it here
    // releases nothing of the owner's.
    void dropCancelledTop() {
        while (!heap.empty() && heap.top().work != nullptr && heap.top().work->isCancelled()) heap.pop();
    }

    bool claimedByThisThread() const {
        return std::find(runners.begin(), runners.end(), std::this_thread::get_id()) != runners.end();
    }
    bool runnable(TimePoint now) const {
        if (stopped || heap.empty() || heap.top().deadline > now) return false;
        return !serial || (runners.empty() && syncWaiters == 0);
    }
};

// Set while a pool thread runs a task: work the task makes ready is left for
// this thread to take when the task returns (see WorkerPool::wakeOneLocked).
thread_local bool tlsInPoolTask = false;
// Wake-ups this thread left out during its current task.
thread_local unsigned tlsDeferredWakes = 0;

// The threads behind every serial and concurrent queue of the process. A
// queue is a heap of work; it is on the ready list while it has due work and
// (if serial) no task under way, and a pool thread takes it from there and
// runs its due tasks. One of the idle threads keeps the deadlines: it sleeps
// until the earliest and then runs what fell due itself.
class WorkerPool {
public:
    using RunTask = void (*)(const QueueCore&, const Task&);

    static WorkerPool& instance(RunTask runTask) {
        // Never destroyed: queues of static objects may still be used while
        // the process exits.
        static WorkerPool* pool = new WorkerPool(runTask);
        return *pool;
    }

    std::mutex mutex;

    // With the mutex held.
    void submitLocked(const std::shared_ptr<QueueCore>& q, TimePoint deadline, Task task,
                      const ScheduledWork* work = nullptr) {
        q->heap.push(Entry{deadline, q->nextSeq++, std::move(task), work});
        scheduleLocked(q, clock().now());
    }

    // Puts the queue on the ready list if it has due work it may run, or
    // makes its next deadline known to the timekeeper. With the mutex held.
    // `wake` is false when the calling pool thread goes on to the ready list
    // itself.
    void scheduleLocked(const std::shared_ptr<QueueCore>& q, TimePoint now, bool wake = true) {
        q->dropCancelledTop();
        if (q->stopped || q->heap.empty() || q->inReady) return;
        if (q->runnable(now)) {
            q->inReady = true;
            ready_.push_back(q);
            if (wake) wakeForReadyLocked(now);
            return;
        }
        const auto due = q->heap.top().deadline;
        if (due > now && due < q->armedFor) {
            q->armedFor = due;
            timers_.push(Timer{due, q});
            if (keeperWaiting_) {
                if (due < keeperUntil_) moveKeeperLocked(due);
            } else if (keeper_ == kNobody || !deputy_) {
                // Someone becomes the keeper, or stands by for a busy one.
                wakeOneLocked();
            }
        }
    }

    // Runs a task of a free queue on the calling thread (not a pool
    // thread, inside no queue), then the work it handed on; see
    // DispatchQueue::tryRunHere.
    bool runHere(const std::shared_ptr<QueueCore>& q, const Task& task) {
        if (tlsInPoolTask || DispatchQueue::current() != nullptr) return false;
        std::unique_lock lock(mutex);
        if (q->stopped || q->inReady || (q->serial && (!q->runners.empty() || q->syncWaiters > 0))) return false;
        if (!q->heap.empty() && q->heap.top().deadline <= clock().now()) return false;
        const auto self = std::this_thread::get_id();
        q->runners.push_back(self);
        lock.unlock();
        tlsInPoolTask = true;
        runTask_(*q, task);
        tlsInPoolTask = false;
        lock.lock();
        q->runners.erase(std::find(q->runners.begin(), q->runners.end(), self));
        if (q->stopped || q->syncWaiters > 0) q->idle.notify_all();
        scheduleLocked(q, clock().now());
        // The queues the task made ready without a wake-up, as a pool thread
        // takes them when its task returns; a few rounds at most, so that
        // the caller gets back to its events.
        size_t handedOn = tlsDeferredWakes;
        tlsDeferredWakes = 0;
        for (int round = 0; handedOn > 0 && !ready_.empty() && round < kHelpRounds; ++round) {
            auto next = std::move(ready_.front());
            ready_.pop_front();
            next->inReady = false;
            handedOn = handedOn - 1 + drainLocked(lock, next);
        }
        // Anything still ready without a thread on its way goes to the pool.
        for (size_t i = 0; i < std::min(handedOn, ready_.size()); ++i) wakeOneLocked();
        return true;
    }

    // Before the calling pool thread blocks inside a task: the work it left
    // for itself goes to other threads. With the mutex held.
    void flushDeferredWakesLocked() {
        for (; tlsDeferredWakes > 0; --tlsDeferredWakes) wakeOneLocked();
    }

    // A run of delayed work was cancelled. If it was the deadline the keeper
    // sleeps until, the keeper's alarm moves to the next live one without
    // waking it: a time-out re-armed by every event (each datagram moves the
    // jitter buffer's drain) then costs a system call per event, not a
    // wake-up at each old deadline. With the mutex held.
    void workCancelledLocked() {
        const auto now = clock().now();
        pruneTimersLocked(now, true);
        if (!keeperWaiting_) return;
        const TimePoint next = timers_.empty() ? TimePoint::max() : timers_.top().deadline;
        if (next != keeperUntil_) moveKeeperLocked(next);
    }

private:
    struct Timer {
        TimePoint deadline;
        std::weak_ptr<QueueCore> queue;
    };
    struct TimerLater {
        bool operator()(const Timer& a, const Timer& b) const noexcept { return a.deadline > b.deadline; }
    };

    explicit WorkerPool(RunTask runTask) : runTask_(runTask) {
        // Every submit, every task start and end and every wake-up takes this
        // one mutex, each time for well under a microsecond; at a few
        // thousand tasks a second threads meet on it often. A plain mutex
        // then puts the loser to sleep and the holder pays a futex wake on
        // unlock (a woken waiter reacquiring it after its condition variable
        // as well): two context switches for a wait far shorter than one.
        // An adaptive mutex spins briefly first. Set before any thread
        // exists, on the pthread mutex std::mutex wraps.
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(mutex.native_handle(), &attr);
        pthread_mutexattr_destroy(&attr);
        deputyTimer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        deputyKick_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        keeperTimer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        keeperKick_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (keeperTimer_ < 0 || keeperKick_ < 0) {
            if (keeperTimer_ >= 0) ::close(keeperTimer_);
            if (keeperKick_ >= 0) ::close(keeperKick_);
            keeperTimer_ = keeperKick_ = -1;
        }
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 4u, 8u);
        for (unsigned i = 0; i < n; ++i) std::thread([this, i] { run(i); }).detach();
    }

    static const Clock& clock() { return SystemClock::instance(); }

    // For a queue that just became ready. A task that hands work on (the
    // drain to the owner, the owner to the socket) is mostly about to return,
    // and the thread running it would then go to sleep while another one is
    // woken for the work: two context switches, a good part of the process's
    // CPU at a few thousand hand-offs a second. So the wake-up is left out,
    // and the thread takes the work itself when its task returns; unless no
    // one else looks at the ready list soon (the keeper's or the deputy's
    // next wake-up), so that a task that blocks after handing work on holds
    // it up briefly at most.
    void wakeForReadyLocked(TimePoint now) {
        if (tlsInPoolTask && readyListSeenSoonLocked(now)) {
            ++tlsDeferredWakes;
            return;
        }
        wakeOneLocked();
    }

    // Whether the keeper or the deputy will look at the ready list within
    // kDeferBound, so that work left there is held up that long at most
    // should the thread meant to take it be held up by a long task.
    bool readyListSeenSoonLocked(TimePoint now) const {
        return (keeperWaiting_ && keeperUntil_ <= now + kDeferBound) ||
               (deputy_ && deputyUntil_ <= now + kDeferBound);
    }

    // Wakes an idle thread, or the timekeeper when every other thread is busy.
    void wakeOneLocked() {
        if (idle_ > wakeups_) {
            ++wakeups_;
            work_.notify_one();
        } else if (keeperWaiting_) {
            kickKeeperLocked();
        } else if (deputy_) {
            kickDeputyLocked();
        }
    }

    void kickDeputyLocked() {
        if (deputyKicked_) return;
        deputyKicked_ = true;
        const uint64_t one = 1;
        if (::write(deputyKick_, &one, sizeof one) < 0) {
            // The counter is far from full: nothing to do.
        }
    }

    // The deputy's alarm: set by the keeper when it starts running tasks,
    // cleared when it goes back to waiting, so that a deputy standing by
    // for a keeper that keeps its ticks wakes for nothing. A kernel timer
    // costs a system call to set; waking the deputy to tell it costs two
    // context switches.
    void armDeputyLocked(TimePoint at) {
        deputyUntil_ = at;
        if (deputyTimer_ < 0) return;
        setAlarm(deputyTimer_, at);
    }

    // Sets a kernel timer to go off at `at` (the clock's time is the
    // monotonic clock's); TimePoint::max() disarms it.
    static void setAlarm(int fd, TimePoint at) {
        itimerspec spec{};
        if (at != TimePoint::max()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
            spec.it_value.tv_sec = static_cast<time_t>(std::max<int64_t>(ns, 1) / 1'000'000'000);
            spec.it_value.tv_nsec = static_cast<long>(std::max<int64_t>(ns, 1) % 1'000'000'000);
        }
        ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    // The waiting keeper is to wake at `at` instead. Its alarm is a kernel
    // timer that any thread can set, so a deadline that moves (earlier or
    // later) wakes nobody; without one it is woken to look again.
    void moveKeeperLocked(TimePoint at) {
        if (keeperTimer_ < 0) {
            if (at < keeperUntil_) kickKeeperLocked();
            return;
        }
        keeperUntil_ = at;
        setKeeperAlarmLocked(at);
    }

    // A pending alarm already set for that time is left as it is: the
    // keeper mostly sleeps again until the deadline it was set for by the
    // task that armed it.
    void setKeeperAlarmLocked(TimePoint at) {
        if (at == keeperAlarm_) return;
        keeperAlarm_ = at;
        setAlarm(keeperTimer_, at);
    }

    // The keeper's sleep until keeperUntil_ or a kick; with the mutex held
    // around it.
    void keeperSleepLocked(std::unique_lock<std::mutex>& lock) {
        if (keeperTimer_ < 0) {
            timer_.wait_until(lock, keeperUntil_, [this] { return keeperKicked_; });
            return;
        }
        setKeeperAlarmLocked(keeperUntil_);
        lock.unlock();
        pollfd fds[2] = {{keeperTimer_, POLLIN, 0}, {keeperKick_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        uint64_t count = 0;
        if (fds[0].revents & POLLIN) (void)!::read(keeperTimer_, &count, sizeof count);
        if (fds[1].revents & POLLIN) (void)!::read(keeperKick_, &count, sizeof count);
        lock.lock();
        // One that went off is disarmed.
        if (fds[0].revents & POLLIN) keeperAlarm_ = TimePoint::max();
    }

    void disarmDeputyLocked() {
        if (deputyUntil_ == TimePoint::max()) return;
        deputyUntil_ = TimePoint::max();
        if (deputyTimer_ < 0) return;
        const itimerspec off{};
        ::timerfd_settime(deputyTimer_, 0, &off, nullptr);
    }

    // Stands by until the alarm or a kick; with the mutex held around it.
    void standByLocked(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        pollfd fds[2] = {{deputyTimer_, POLLIN, 0}, {deputyKick_, POLLIN, 0}};
        // Without a kernel timer the deputy looks in on the keeper every
        // take-over period instead.
        const int timeoutMs = deputyTimer_ < 0 ? static_cast<int>(kTakeOver / std::chrono::milliseconds(1)) : -1;
        while (::poll(fds, 2, timeoutMs) < 0 && errno == EINTR) {
        }
        uint64_t count = 0;
        if (fds[0].revents & POLLIN) (void)!::read(deputyTimer_, &count, sizeof count);
        if (fds[1].revents & POLLIN) (void)!::read(deputyKick_, &count, sizeof count);
        lock.lock();
    }

    void kickKeeperLocked() {
        if (keeperKicked_) return;
        keeperKicked_ = true;
        if (keeperKick_ < 0) {
            timer_.notify_one();
            return;
        }
        const uint64_t one = 1;
        if (::write(keeperKick_, &one, sizeof one) < 0) {
            // The counter is far from full: nothing to do.
        }
    }

    void fireDueTimersLocked(TimePoint now) {
        while (!timers_.empty() && timers_.top().deadline <= now) {
            const Timer t = timers_.top();
            timers_.pop();
            if (auto q = t.queue.lock()) {
                if (q->armedFor == t.deadline) q->armedFor = TimePoint::max();
                scheduleLocked(q, now, false);
            }
        }
    }

    // Drops deadlines that no longer stand for pending work (cancelled runs,
    // queues gone), so that the keeper does not wake up for them. `wake`:
    // work found due is handed to a thread (the caller is not the pool's
    // loop, which looks at the ready list itself).
    void pruneTimersLocked(TimePoint now, bool wake = false) {
        while (!timers_.empty()) {
            const TimePoint deadline = timers_.top().deadline;
            auto q = timers_.top().queue.lock();
            if (q) q->dropCancelledTop();
            if (q && !q->stopped && !q->heap.empty() && q->heap.top().deadline <= deadline) return;
            timers_.pop();
            if (q && q->armedFor == deadline) {
                q->armedFor = TimePoint::max();
                scheduleLocked(q, now, wake);
            }
        }
    }

    void run(unsigned index) {
        // The threads keep one name: renaming them after the queue they run
        // would cost a system call at most task switches (over a microsecond
        // each on a virtual machine, hundreds a second).
        pthread_setname_np(pthread_self(), ("ptt.pool." + std::to_string(index)).c_str());
        // The pool runs the audio path's work between the rings and the
        // socket (drain, codecs, jitter buffer) with everything else.
        try {
            ThreadPriorityRegistry::process().noteCurrentThread(ThreadRole::audioWork);
        } catch (...) {
            // Out of memory for the note: the thread runs at normal priority.
        }
        const int me = static_cast<int>(index);
        std::unique_lock lock(mutex);
        for (;;) {
            auto now = clock().now();
            fireDueTimersLocked(now);
            pruneTimersLocked(now);
            // This thread takes the first ready queue; idle ones the rest,
            // unless the keeper or its deputy looks at the ready list soon
            // anyway. Mostly several queues fall due at one deadline (each
            // station's recording drain, its receive timeout), their tasks
            // take microseconds, and running them one after another here is
            // far cheaper than a wake-up each.
            if (!readyListSeenSoonLocked(now)) {
                for (size_t i = 1; i < ready_.size() && idle_ > wakeups_; ++i) {
                    ++wakeups_;
                    work_.notify_one();
                }
            }
            if (!ready_.empty()) {
                auto q = std::move(ready_.front());
                ready_.pop_front();
                q->inReady = false;
                // The keeper keeps its role while it runs what fell due: the
                // next deadline then costs one wake-up, not a hand-over.
                if (keeper_ == me) {
                    keeperBusySince_ = now;
                    if (deputy_) armDeputyLocked(now + kTakeOver);
                }
                drainLocked(lock, q);
                continue;
            }
            if (keeper_ == kNobody && !timers_.empty()) keeper_ = me;
            if (keeper_ == me) {
                if (timers_.empty()) {
                    keeper_ = kNobody;
                } else {
                    // A new keeper makes sure that someone stands by for it.
                    if (!deputy_ && idle_ > wakeups_) {
                        ++wakeups_;
                        work_.notify_one();
                    }
                    keeperWaiting_ = true;
                    keeperUntil_ = timers_.top().deadline;
                    disarmDeputyLocked();
                    keeperSleepLocked(lock);
                    keeperKicked_ = false;
                    keeperWaiting_ = false;
                    continue;
                }
            }
            // While there is a keeper one more thread stands by: should the
            // keeper be held up by a long task, the deputy takes its role, so
            // deadlines fall behind by about kTakeOver at most. Its alarm
            // is set only while the keeper runs tasks, so a keeper that
            // keeps its ticks never wakes it.
            if (keeper_ != kNobody && !deputy_ && !timers_.empty()) {
                if (!keeperWaiting_ && now - keeperBusySince_ >= kTakeOver) {
                    keeper_ = me;
                    continue;
                }
                deputy_ = true;
                if (keeperWaiting_)
                    disarmDeputyLocked();
                else
                    armDeputyLocked(std::max(keeperBusySince_ + kTakeOver, now + std::chrono::milliseconds(1)));
                standByLocked(lock);
                disarmDeputyLocked();
                deputyKicked_ = false;
                deputy_ = false;
                continue;
            }
            ++idle_;
            work_.wait(lock, [this] { return wakeups_ > 0; });
            --wakeups_;
            --idle_;
        }
    }

    // Returns how many queues its tasks made ready without waking a thread.
    size_t drainLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<QueueCore>& q) {
        const auto self = std::this_thread::get_id();
        auto now = clock().now();
        for (int n = 0; n < kDrainBatch && q->runnable(now); ++n) {
            Task task = std::move(const_cast<Entry&>(q->heap.top()).task);
            q->heap.pop();
            q->runners.push_back(self);
            // Other threads may take further due tasks of a concurrent queue.
            if (!q->serial) scheduleLocked(q, now);
            lock.unlock();
            tlsInPoolTask = true;
            runTask_(*q, task);
            tlsInPoolTask = false;
            task = nullptr;  // its captures are released outside the lock
            lock.lock();
            q->runners.erase(std::find(q->runners.begin(), q->runners.end(), self));
            if (q->stopped || q->syncWaiters > 0) q->idle.notify_all();
            if (!q->serial) break;
            // Work the task handed on comes before the rest of this queue's
            // batch: the queue goes back to the ready list behind it.
            if (tlsDeferredWakes > 0 && !ready_.empty()) break;
            now = clock().now();
        }
        const size_t handedOn = tlsDeferredWakes;
        tlsDeferredWakes = 0;
        scheduleLocked(q, clock().now(), false);
        return handedOn;
    }

    const RunTask runTask_;
    std::condition_variable work_;
    std::condition_variable timer_;
    std::deque<std::shared_ptr<QueueCore>> ready_;
    std::priority_queue<Timer, std::vector<Timer>, TimerLater> timers_;
    unsigned idle_ = 0;     // threads waiting for work
    unsigned wakeups_ = 0;  // of them, those told to wake
    static constexpr int kNobody = -1;
    // Queues a caller of runHere drains after its own task.
    static constexpr int kHelpRounds = 4;
    // How long the keeper may be held up by a task before the deputy takes
    // its role.
    static constexpr Duration kTakeOver = std::chrono::milliseconds(25);
    // How soon the keeper or deputy must look at the ready list for a task's
    // hand-off to be left to the thread running it.
    static constexpr Duration kDeferBound = 2 * kTakeOver;
    int keeper_ = kNobody;  // the pool thread that keeps the deadlines
    bool keeperWaiting_ = false;
    bool keeperKicked_ = false;
    TimePoint keeperUntil_{};
    TimePoint keeperBusySince_{};
    // The deputy's alarm (a kernel timer) and kick (an event counter).
    int deputyTimer_ = -1;
    int deputyKick_ = -1;
    // The keeper's, likewise (without them it waits on timer_).
    int keeperTimer_ = -1;
    int keeperKick_ = -1;
    TimePoint keeperAlarm_ = TimePoint::max();  // what keeperTimer_ is set for (max: disarmed)
    bool deputy_ = false;
    bool deputyKicked_ = false;
    TimePoint deputyUntil_ = TimePoint::max();  // while its alarm is set
};

class ThreadQueue final : public DispatchQueue {
public:
    ThreadQueue(std::string label, QoS qos, bool serial, const Clock& clock)
        : DispatchQueue(std::move(label), qos, serial, clock),
          core_(std::make_shared<QueueCore>(this, this->label(), serial)),
          pool_(WorkerPool::instance(&ThreadQueue::runOnPool)) {}

    ~ThreadQueue() override {
        // Dropped outside the lock: the destructors of pending work may
        // release other queues.
        EntryHeap dropped;
        std::unique_lock lock(pool_.mutex);
        core_->stopped = true;
        std::swap(dropped, core_->heap);
        pool_.flushDeferredWakesLocked();
        // A task under way finishes first, unless it is the one releasing
        // the queue.
        core_->idle.wait(lock, [this] {
            return core_->runners.empty() || (core_->runners.size() == 1 && core_->claimedByThisThread());
        });
    }

protected:
    void enqueue(TimePoint deadline, Task task) override {
        std::lock_guard lock(pool_.mutex);
        if (core_->stopped) return;
        pool_.submitLocked(core_, deadline, std::move(task));
    }

    void enqueueWork(TimePoint deadline, const std::shared_ptr<ScheduledWork>& work) override {
        std::lock_guard lock(pool_.mutex);
        if (core_->stopped) return;
        pool_.submitLocked(core_, deadline, runTaskFor(work), work.get());
    }

    bool tryRunHere(const Task& task) override { return pool_.runHere(core_, task); }

    void workCancelled() override {
        std::lock_guard lock(pool_.mutex);
        pool_.workCancelledLocked();
    }

    // The caller takes the queue over once no task of it runs elsewhere, and
    // runs the work that was due before it came; so a sync never needs a
    // pool thread, and cannot starve when every pool thread is busy.
    std::shared_ptr<void> acquireExclusive() override {
        if (!isSerial()) return nullptr;
        std::unique_lock lock(pool_.mutex);
        if (core_->claimedByThisThread()) {
            // The caller runs a task of this queue with its scope chain set
            // aside (a backlog it took over in an outer sync).
            throw QueueMisuseError("sync onto queue '" + label() + "' from inside it would deadlock");
        }
        ++core_->syncWaiters;
        pool_.flushDeferredWakesLocked();
        core_->idle.wait(lock, [this] { return core_->runners.empty(); });
        --core_->syncWaiters;
        core_->runners.push_back(std::this_thread::get_id());
        const TimePoint barrier = clock().now();
        const uint64_t barrierSeq = core_->nextSeq++;
        while (!core_->heap.empty()) {
            const Entry& top = core_->heap.top();
            if (top.deadline > barrier || (top.deadline == barrier && top.seq > barrierSeq)) break;
            Task task = std::move(const_cast<Entry&>(top).task);
            core_->heap.pop();
            lock.unlock();
            runAsOwnTask(task);
            task = nullptr;
            lock.lock();
        }
        return std::shared_ptr<void>(nullptr, [core = core_, &pool = pool_](void*) {
            std::lock_guard relock(pool.mutex);
            core->runners.erase(std::find(core->runners.begin(), core->runners.end(), std::this_thread::get_id()));
            core->idle.notify_all();
            pool.scheduleLocked(core, SystemClock::instance().now());
        });
    }

private:
    static void runOnPool(const QueueCore& core, const Task& task) {
        Scope scope(core.queue);
        runGuarded(task, core.label);
    }

    const std::shared_ptr<QueueCore> core_;
    WorkerPool& pool_;
};

}  // namespace

ThreadRuntime::ThreadRuntime() = default;
ThreadRuntime::~ThreadRuntime() = default;

QueuePtr ThreadRuntime::makeSerialQueue(std::string label, QoS qos) {
    return std::make_shared<ThreadQueue>(std::move(label), qos, true, clock());
}

QueuePtr ThreadRuntime::makeConcurrentQueue(std::string label, QoS qos) {
    return std::make_shared<ThreadQueue>(std::move(label), qos, false, clock());
}

QueuePtr ThreadRuntime::mainQueue() {
    std::lock_guard lock(mutex_);
    if (!main_) main_ = makeSerialQueue("main", QoS::userInteractive);
    return main_;
}

void ThreadRuntime::setMainQueue(QueuePtr queue) {
    std::lock_guard lock(mutex_);
    main_ = std::move(queue);
}

Runtime& Runtime::system() {
    // Never destroyed, for the same reason as the system clock: queues made
    // from it may be released by other statics during exit.
    static ThreadRuntime* runtime = new ThreadRuntime;
    return *runtime;
}

}  // namespace ptt
