/*
 * Implements the parts of a dispatch queue that don't depend on how tasks are stored or run:
 * tracking which queue the thread is in, submission, and cancellable timed work. Submissions end
 * in enqueue() with a deadline; timed work is wrapped in a task that calls ScheduledWork::fire(),
 * which runs the handler and, for a repeating timer, enqueues the next round. A per-thread chain
 * of scopes lets sync() refuse a call that would wait on itself. The work's mutex guards its state
 * but is released while the handler runs.
 */
#include "DispatchQueue.h"

#include <exception>

#include "Log.h"

namespace ptt {

namespace {
// Innermost queue scope of the calling thread. Scopes nest when a task of one
// queue syncs onto another.
thread_local const void* tlsInnermostScope = nullptr;

// Allocated once and never destroyed, so a task that throws during process exit can still be
// logged.
const Logger& runtimeLog() {
    static const Logger& log = *new Logger("com.morvane.veltrano.native", "Runtime");
    return log;
}
}  // namespace

// ---- Scope ---------------------------------------------------------------

DispatchQueue::Scope::Scope(const DispatchQueue* q) noexcept
    : outer_(static_cast<const Scope*>(tlsInnermostScope)), queue_(q) {
    // Scopes form a linked list through the stack, so they must end in reverse order of creation,
    // on the thread that made them.
    tlsInnermostScope = this;
}

DispatchQueue::Scope::~Scope() { tlsInnermostScope = outer_; }

bool DispatchQueue::tryRunHere(const Task&) { return false; }

// Searches the whole chain, not just the innermost scope: in a task of queue A that syncs onto B,
// both A and B count as current.
bool DispatchQueue::isCurrent() const noexcept {
    for (auto* s = static_cast<const Scope*>(tlsInnermostScope); s != nullptr; s = s->outer_) {
        if (s->queue_ == this) return true;
    }
    return false;
}

const DispatchQueue* DispatchQueue::current() noexcept {
    auto* s = static_cast<const Scope*>(tlsInnermostScope);
    return s ? s->queue_ : nullptr;
}

void DispatchQueue::runGuarded(const Task& task, const std::string& label) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        runtimeLog().fault("task on queue " + label + " threw: " + e.what());
    } catch (...) {
        runtimeLog().fault("task on queue " + label + " threw a non-standard exception");
    }
}

// Hides the scopes of the calling thread while the task runs, so the task sees only this queue as
// current. The inner block ends the scope before the outer chain is put back.
void DispatchQueue::runAsOwnTask(const Task& task) const noexcept {
    const void* outer = tlsInnermostScope;
    tlsInnermostScope = nullptr;
    {
        Scope scope(this);
        runGuarded(task);
    }
    tlsInnermostScope = outer;
}

// ---- Submission ----------------------------------------------------------

void DispatchQueue::async(Task task) {
    if (!task) return;
    enqueue(clock_.now(), std::move(task));
}

std::shared_ptr<ScheduledWork> DispatchQueue::asyncAfter(Duration delay, Task task) {
    return asyncAt(clock_.now() + (delay > Duration::zero() ? delay : Duration::zero()), std::move(task));
}

std::shared_ptr<ScheduledWork> DispatchQueue::asyncAt(TimePoint deadline, Task task) {
    std::shared_ptr<ScheduledWork> work(new ScheduledWork(std::move(task), Duration::zero(), Duration::zero()));
    // Only a weak link, so pending work doesn't keep its queue alive. The queue must be owned by a
    // shared_ptr, or fire() finds no queue and returns without running the handler.
    work->queue_ = weak_from_this();
    schedule(work, deadline);
    return work;
}

std::shared_ptr<ScheduledWork> DispatchQueue::scheduleRepeating(Duration firstDelay, Duration period,
                                                                Duration leeway, Task task) {
    // fire() takes a period of zero to mean one-shot and divides by the period when catching up,
    // so neither zero nor a negative value may get through.
    if (period <= Duration::zero()) throw QueueMisuseError("repeating timer on " + label_ + " needs a positive period");
    std::shared_ptr<ScheduledWork> work(new ScheduledWork(std::move(task), period, leeway));
    work->queue_ = weak_from_this();
    const auto delay = firstDelay > Duration::zero() ? firstDelay : Duration::zero();
    schedule(work, clock_.now() + delay);
    return work;
}

void DispatchQueue::schedule(const std::shared_ptr<ScheduledWork>& work, TimePoint deadline) {
    {
        std::lock_guard lock(work->mutex_);
        // Kept in the work as well because fire() computes the next deadline from it, not from the
        // time the handler ended, so the rhythm doesn't drift.
        work->deadline_ = deadline;
    }
    enqueueWork(deadline, work);
}

void DispatchQueue::enqueueWork(TimePoint deadline, const std::shared_ptr<ScheduledWork>& work) {
    enqueue(deadline, runTaskFor(work));
}

Task DispatchQueue::runTaskFor(std::shared_ptr<ScheduledWork> work) {
    return [work = std::move(work)] { work->fire(); };
}

void DispatchQueue::sync(const Task& task) {
    if (isCurrent()) {
        const std::string msg = "sync onto queue '" + label_ + "' from inside it would deadlock";
        runtimeLog().fault(msg);
        throw QueueMisuseError(msg);
    }
    // The scope is declared after the token and so ends before it. An exception from the task
    // reaches the caller here, unlike in runGuarded(), and both are still released.
    auto token = acquireExclusive();
    Scope scope(this);
    task();
}

// ---- ScheduledWork ------------------------------------------------------

void ScheduledWork::cancel() {
    Task dropped;
    bool wasPending = false;
    {
        std::unique_lock lock(mutex_);
        // True only for work that still waits in the queue; a second cancel, or one during the
        // handler, doesn't report to the queue again.
        wasPending = !cancelled_ && !inFlight_ && handler_ != nullptr;
        cancelled_ = true;
        // On another thread, cancel() returns only after the running handler has finished, so the
        // caller must not hold a lock that handler needs. From inside the handler it can't wait
        // for itself, and fire() drops the handler afterwards.
        if (inFlight_ && runner_ != std::this_thread::get_id()) {
            idle_.wait(lock, [this] { return !inFlight_; });
        }
        // The handler may own resources (and often the owner through a weak
        // reference); release it now unless it is running on this very thread.
        if (!inFlight_) dropped = std::move(handler_);
    }
    // Outside the lock: the queue looks at the work's state under its own.
    if (wasPending) {
        if (auto queue = queue_.lock()) queue->workCancelled();
    }
}

bool ScheduledWork::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void ScheduledWork::fire() {
    auto queue = queue_.lock();
    if (!queue) return;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || !handler_) return;
        inFlight_ = true;
        runner_ = std::this_thread::get_id();
    }
    // Runs without the mutex, so the handler may cancel its own work. While inFlight_ is set,
    // cancel() leaves handler_ in place.
    queue->runGuarded(handler_);
    TimePoint next{};
    bool again = false;
    Task dropped;
    {
        std::lock_guard lock(mutex_);
        inFlight_ = false;
        runner_ = {};
        if (cancelled_) {
            dropped = std::move(handler_);
        } else if (period_ > Duration::zero()) {
            next = deadline_ + period_;
            const auto now = queue->clock().now();
            // A timer that fell behind (a long handler, a stalled machine)
            // skips the missed deadlines instead of firing in a burst.
            if (next < now) next += ((now - next) / period_ + 1) * period_;
            deadline_ = next;
            again = true;
        } else {
            dropped = std::move(handler_);
        }
    }
    // Wakes a cancel() waiting on another thread.
    idle_.notify_all();
    if (again) {
        queue->enqueueWork(next, shared_from_this());
    }
}

}  // namespace ptt
