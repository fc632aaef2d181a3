#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "Runtime.h"

namespace ptt {

// Simulated time for tests. Queues made here never run on their own: the test
// advances the clock and every task due by then runs on the test's thread, in
// deadline order across all queues (submission order for equal deadlines).
// A 2 s heartbeat over two simulated hours runs 3600 times in a few
// milliseconds. Other threads (sockets, the audio device) may submit work
// at any time; it runs at the next advance.
class SimulatedRuntime final : public Runtime {
public:
    // Wall time starts at 2026-01-01 00:00:00 UTC unless set.
    explicit SimulatedRuntime(double wallStartSinceReferenceDate = 788918400.0);
    ~SimulatedRuntime() override;

    const Clock& clock() const noexcept override { return clock_; }
    QueuePtr makeSerialQueue(std::string label, QoS qos = QoS::defaultQoS) override;
    QueuePtr makeConcurrentQueue(std::string label, QoS qos = QoS::defaultQoS) override;
    QueuePtr mainQueue() override;

    // Runs everything due within the next `d`, then leaves the clock at now + d.
    void advance(Duration d);
    void advanceTo(TimePoint t);
    // Runs what is due now (including work that that work queues for now).
    void runUntilIdle() { advance(Duration::zero()); }
    // Advances one pending deadline at a time until `done()` holds or `limit`
    // of simulated time has passed; returns whether `done()` held.
    template <class Pred>
    bool advanceUntil(Pred done, Duration limit, Duration step = 1ms) {
        const auto end = clock_.now() + limit;
        runUntilIdle();
        while (!done()) {
            if (clock_.now() >= end) return false;
            advance(std::min<Duration>(step, end - clock_.now()));
        }
        return true;
    }

    // Holds back every task of the queues labelled `label` (as a thread
    // starved on a busy machine holds its queue up) until released: time
    // goes on and other queues run; at the release the held tasks run at
    // the next advance, in their order.
    void holdQueue(std::string label);
    void releaseQueue(const std::string& label);

    TimePoint now() const noexcept { return clock_.now(); }
    size_t pendingCount() const;
    // Deadline of the earliest pending task, if any.
    std::optional<TimePoint> nextDeadline() const;

private:
    class SimClock final : public Clock {
    public:
        explicit SimClock(double wallStart) : wallStart_(wallStart) {}
        TimePoint now() const noexcept override { return TimePoint(Duration(nanos_.load(std::memory_order_acquire))); }
        double wallSecondsSinceReferenceDate() const noexcept override {
            return wallStart_ + toSeconds(now() - kStart);
        }
        void set(TimePoint t) noexcept { nanos_.store(t.time_since_epoch().count(), std::memory_order_release); }
        // Media time starts at 1000 s, so that "0" never looks like a real instant.
        static constexpr TimePoint kStart{std::chrono::seconds(1000)};

    private:
        std::atomic<int64_t> nanos_{kStart.time_since_epoch().count()};
        double wallStart_;
    };

    class SimQueue;
    struct Entry {
        TimePoint deadline;
        uint64_t seq;
        std::weak_ptr<DispatchQueue> queue;
        Task task;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const noexcept {
            if (a.deadline != b.deadline) return a.deadline > b.deadline;
            return a.seq > b.seq;
        }
    };

    void submit(const std::shared_ptr<DispatchQueue>& queue, TimePoint deadline, Task task);
    bool isHeld(const DispatchQueue& queue) const;

    SimClock clock_;
    mutable std::mutex mutex_;
    std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
    std::vector<std::string> heldLabels_;
    std::vector<Entry> held_;  // due tasks of held queues, in run order
    uint64_t nextSeq_ = 0;
    std::atomic<bool> driving_{false};
    QueuePtr main_;
};

}  // namespace ptt
