/*
 * Runs queued tasks against a clock that moves only when a caller advances it. Queues push their
 * work into one heap shared by the whole runtime; advancing pops what is due, sets the clock to
 * each deadline and runs the task on the calling thread. Due tasks of a held queue are set aside
 * and go back into the heap at the release. One mutex guards the heap and the held lists, and it
 * is not held while a task runs, so tasks may submit more work.
 */
#include "SimulatedRuntime.h"

#include <algorithm>

namespace ptt {

class SimulatedRuntime::SimQueue final : public DispatchQueue {
public:
    SimQueue(SimulatedRuntime& owner, std::string label, QoS qos, bool serial)
        : DispatchQueue(std::move(label), qos, serial, owner.clock_), owner_(owner) {}

    using DispatchQueue::runGuarded;
    using Scope = DispatchQueue::Scope;

protected:
    void enqueue(TimePoint deadline, Task task) override { owner_.submit(shared_from_this(), deadline, std::move(task)); }
    // Simulated tasks all run on the thread that advances time, so a sync
    // from that thread is already exclusive with them.
    std::shared_ptr<void> acquireExclusive() override { return nullptr; }

private:
    // A plain reference: the runtime must outlive every submission to its queues.
    SimulatedRuntime& owner_;
};

SimulatedRuntime::SimulatedRuntime(double wallStart) : clock_(wallStart) {}

SimulatedRuntime::~SimulatedRuntime() {
    // Declared before the lock and so destroyed after it is released: whatever the dropped tasks'
    // captures do when destroyed, they do without the mutex held.
    std::priority_queue<Entry, std::vector<Entry>, Later> dropped;
    std::vector<Entry> droppedHeld;
    std::lock_guard lock(mutex_);
    std::swap(dropped, heap_);
    std::swap(droppedHeld, held_);
}

void SimulatedRuntime::holdQueue(std::string label) {
    std::lock_guard lock(mutex_);
    heldLabels_.push_back(std::move(label));
}

bool SimulatedRuntime::isHeld(const DispatchQueue& queue) const {
    std::lock_guard lock(mutex_);
    return std::find(heldLabels_.begin(), heldLabels_.end(), queue.label()) != heldLabels_.end();
}

void SimulatedRuntime::releaseQueue(const std::string& label) {
    std::lock_guard lock(mutex_);
    // Removes every equal label, so one release undoes repeated holds.
    std::erase(heldLabels_, label);
    std::vector<Entry> still;
    for (auto& entry : held_) {
        const auto queue = entry.queue.lock();
        // Entries whose queue is gone also return to the heap, where the next advance discards
        // them.
        if (queue && std::find(heldLabels_.begin(), heldLabels_.end(), queue->label()) != heldLabels_.end())
            still.push_back(std::move(entry));
        else
            heap_.push(std::move(entry));  // due already: runs at the next advance, in its order
    }
    held_ = std::move(still);
}

QueuePtr SimulatedRuntime::makeSerialQueue(std::string label, QoS qos) {
    return std::make_shared<SimQueue>(*this, std::move(label), qos, true);
}

QueuePtr SimulatedRuntime::makeConcurrentQueue(std::string label, QoS qos) {
    return std::make_shared<SimQueue>(*this, std::move(label), qos, false);
}

QueuePtr SimulatedRuntime::mainQueue() {
    std::lock_guard lock(mutex_);
    if (!main_) main_ = std::make_shared<SimQueue>(*this, "main", QoS::userInteractive, true);
    return main_;
}

void SimulatedRuntime::submit(const std::shared_ptr<DispatchQueue>& queue, TimePoint deadline, Task task) {
    std::lock_guard lock(mutex_);
    heap_.push(Entry{deadline, nextSeq_++, queue, std::move(task)});
}

// A negative duration counts as zero: time does not go back.
void SimulatedRuntime::advance(Duration d) { advanceTo(clock_.now() + (d > Duration::zero() ? d : Duration::zero())); }

void SimulatedRuntime::advanceTo(TimePoint target) {
    // Throws before the guard below exists, so a refused nested call leaves the outer run's flag
    // set.
    if (driving_.exchange(true)) throw QueueMisuseError("simulated time advanced from inside a simulated task");
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{driving_};

    // The top is read afresh each round, so work that a task submits for no later than the target
    // still runs in this call. From 1000 s, advancing 5 s with a task due at 1002 s runs it at
    // 1002 s and ends at 1005 s.
    for (;;) {
        Entry next;
        {
            std::lock_guard lock(mutex_);
            if (heap_.empty() || heap_.top().deadline > target) break;
            // Moving out of the top leaves its deadline and sequence number intact, which the
            // comparisons in pop() still need.
            next = std::move(const_cast<Entry&>(heap_.top()));
            heap_.pop();
            if (next.deadline > clock_.now()) clock_.set(next.deadline);
        }
        // The strong reference keeps the queue alive while its task runs.
        auto queue = next.queue.lock();
        if (!queue) continue;
        if (isHeld(*queue)) {
            std::lock_guard lock(mutex_);
            held_.push_back(std::move(next));
            continue;
        }
        auto* sim = static_cast<SimQueue*>(queue.get());
        SimQueue::Scope scope(sim);
        sim->runGuarded(next.task);
    }
    if (target > clock_.now()) clock_.set(target);
}

size_t SimulatedRuntime::pendingCount() const {
    std::lock_guard lock(mutex_);
    // Tasks already set aside for a held queue are not counted; its tasks not yet due are.
    return heap_.size();
}

std::optional<TimePoint> SimulatedRuntime::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (heap_.empty()) return std::nullopt;
    return heap_.top().deadline;
}

}  // namespace ptt
