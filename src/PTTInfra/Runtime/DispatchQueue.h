#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "Clock.h"

namespace ptt {

using Task = std::function<void()>;

// Scheduling class of a queue. Kept for intent and diagnostics; the thread
// runtime does not change thread priorities for it.
enum class QoS { userInteractive, userInitiated, defaultQoS, utility, background };

// Raised when a queue is used in a way that could only deadlock, such as a
// sync onto the queue the caller already runs on.
class QueueMisuseError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class DispatchQueue;

// A delayed task or a repeating timer. The queue keeps it alive until it has
// run (one-shot) or until it is cancelled (repeating), so dropping the handle
// does not cancel it.
class ScheduledWork : public std::enable_shared_from_this<ScheduledWork> {
public:
    // After cancel() returns no further run starts, from whatever thread it is
    // called. A run already under way on another thread is waited for; called
    // from inside its own handler it returns at once and no later run starts.
    // Do not call it while holding a lock the handler takes.
    void cancel();
    bool isCancelled() const;

    Duration period() const noexcept { return period_; }
    Duration leeway() const noexcept { return leeway_; }

private:
    friend class DispatchQueue;
    ScheduledWork(Task handler, Duration period, Duration leeway)
        : handler_(std::move(handler)), period_(period), leeway_(leeway) {}

    void fire();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    Task handler_;
    const Duration period_;  // zero for one-shot work
    const Duration leeway_;
    TimePoint deadline_{};
    std::weak_ptr<DispatchQueue> queue_;
    bool cancelled_ = false;
    bool inFlight_ = false;
    std::thread::id runner_{};
};

// A dispatch queue: serial (one task at a time, in deadline then submission
// order) or concurrent (tasks may overlap). Created by a Runtime; always held
// by shared_ptr so that work can refer to it weakly.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const noexcept { return label_; }
    QoS qos() const noexcept { return qos_; }
    bool isSerial() const noexcept { return serial_; }
    const Clock& clock() const noexcept { return clock_; }

    // Runs the task as soon as the queue gets to it.
    void async(Task task);

    // Runs the task once, after the delay (or at the deadline).
    std::shared_ptr<ScheduledWork> asyncAfter(Duration delay, Task task);
    std::shared_ptr<ScheduledWork> asyncAt(TimePoint deadline, Task task);

    // A repeating timer: first run after firstDelay, then every period measured
    // from the previous deadline (no drift). Runs of one timer never overlap.
    std::shared_ptr<ScheduledWork> scheduleRepeating(Duration firstDelay, Duration period,
                                                     Duration leeway, Task task);

    // Runs the task on the calling thread, exclusively with the queue's other
    // tasks on a serial queue and after the work that was due before it, and
    // returns when it is done. Exceptions of the task reach the caller. A
    // sync onto a queue the caller is already inside (directly or through
    // nested syncs) throws QueueMisuseError.
    void sync(const Task& task);

    template <class F>
    auto syncResult(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            sync([&] { f(); });
        } else {
            std::optional<R> out;
            sync([&] { out.emplace(f()); });
            return std::move(*out);
        }
    }

    // Runs the task on the calling thread as the queue's next task, when the
    // queue is free (no task due; if serial, none under way either) and the
    // caller runs no queue's task; work the task hands on to other queues is run
    // here too before it returns. Otherwise returns false having run
    // nothing, and the caller queues the task. For a thread that waits for
    // events (the socket poller): handing each event to a pool thread would
    // cost that thread a wake-up per event.
    virtual bool tryRunHere(const Task& task);

    // True while the calling thread runs a task of this queue or is inside a
    // sync onto it.
    bool isCurrent() const noexcept;

    // The queue whose task the calling thread is running, or null.
    static const DispatchQueue* current() noexcept;

protected:
    DispatchQueue(std::string label, QoS qos, bool serial, const Clock& clock)
        : label_(std::move(label)), qos_(qos), serial_(serial), clock_(clock) {}

    // Queues the task to run at or after the deadline.
    virtual void enqueue(TimePoint deadline, Task task) = 0;
    // Queues the next run of delayed or repeating work. A queue that keeps
    // deadlines may look at work.isCancelled() to drop a cancelled run
    // before its deadline instead of waking up for it.
    virtual void enqueueWork(TimePoint deadline, const std::shared_ptr<ScheduledWork>& work);
    // A pending run of delayed work was cancelled: a queue that keeps
    // deadlines may let go of it now, so that whoever sleeps until it sleeps
    // until the next live deadline instead (a timer moved later on every
    // event, such as a time-out re-armed by each datagram, then never wakes
    // anyone while the events keep coming).
    virtual void workCancelled() {}
    // The task that runs the work's next run.
    static Task runTaskFor(std::shared_ptr<ScheduledWork> work);
    // Makes the calling thread the queue's exclusive runner (serial queues);
    // returns a token whose destruction hands the queue back.
    virtual std::shared_ptr<void> acquireExclusive() = 0;

    // Marks the calling thread as running this queue for the guard's lifetime.
    class Scope {
    public:
        explicit Scope(const DispatchQueue* q) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class DispatchQueue;
        const Scope* outer_;
        const DispatchQueue* queue_;
    };

    // Runs a task and reports an escaping exception instead of ending the process.
    void runGuarded(const Task& task) const noexcept { runGuarded(task, label_); }
    static void runGuarded(const Task& task, const std::string& label) noexcept;

    // Runs one of the queue's own tasks on the calling thread as a worker
    // would: inside this queue only, with the caller's chain of queue scopes
    // set aside meanwhile, so that the task does not appear to run on the
    // caller's queues.
    void runAsOwnTask(const Task& task) const noexcept;

private:
    friend class ScheduledWork;
    void schedule(const std::shared_ptr<ScheduledWork>& work, TimePoint deadline);

    const std::string label_;
    const QoS qos_;
    const bool serial_;
    const Clock& clock_;
};

using QueuePtr = std::shared_ptr<DispatchQueue>;

}  // namespace ptt
