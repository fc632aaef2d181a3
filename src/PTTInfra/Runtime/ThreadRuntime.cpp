#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <queue>
#include <thread>
#include <vector>

#include "Runtime.h"

namespace ptt {

namespace {

struct Entry {
    TimePoint deadline;
    uint64_t seq;
    Task task;
};

struct Later {
    bool operator()(const Entry& a, const Entry& b) const noexcept {
        if (a.deadline != b.deadline) return a.deadline > b.deadline;
        return a.seq > b.seq;
    }
};

// Shared between the queue object and its workers, so that a queue released
// from inside one of its own tasks does not pull the state from under it.
struct WorkerState {
    std::mutex mutex;
    std::condition_variable wake;
    std::priority_queue<Entry, std::vector<Entry>, Later> heap;
    uint64_t nextSeq = 0;
    bool stopping = false;
};

class ThreadQueue final : public DispatchQueue {
public:
    ThreadQueue(std::string label, QoS qos, bool serial, const Clock& clock, unsigned workers)
        : DispatchQueue(std::move(label), qos, serial, clock), state_(std::make_shared<WorkerState>()) {
        for (unsigned i = 0; i < workers; ++i) {
            threads_.emplace_back([state = state_, this, i] { run(state, i); });
        }
    }

    ~ThreadQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->wake.notify_all();
        for (auto& t : threads_) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
        // Drop pending work outside the lock: its destructors may release
        // other queues.
        std::priority_queue<Entry, std::vector<Entry>, Later> dropped;
        {
            std::lock_guard lock(state_->mutex);
            std::swap(dropped, state_->heap);
        }
    }

protected:
    void enqueue(TimePoint deadline, Task task) override {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return;
            state_->heap.push(Entry{deadline, state_->nextSeq++, std::move(task)});
        }
        state_->wake.notify_one();
    }

    std::shared_ptr<void> acquireExclusive() override {
        if (!isSerial()) return nullptr;
        // Park the worker on a barrier task, then let the caller run in its
        // place; the worker resumes when the token is released.
        struct Barrier {
            std::mutex m;
            std::condition_variable cv;
            bool parked = false;
            bool released = false;
        };
        auto barrier = std::make_shared<Barrier>();
        enqueue(clock().now(), [barrier] {
            std::unique_lock lock(barrier->m);
            barrier->parked = true;
            barrier->cv.notify_all();
            barrier->cv.wait(lock, [&] { return barrier->released; });
        });
        {
            std::unique_lock lock(barrier->m);
            barrier->cv.wait(lock, [&] { return barrier->parked; });
        }
        return std::shared_ptr<void>(nullptr, [barrier](void*) {
            std::lock_guard lock(barrier->m);
            barrier->released = true;
            barrier->cv.notify_all();
        });
    }

private:
    void run(std::shared_ptr<WorkerState> state, unsigned index) {
        std::string name = label();
        if (name.size() > 12) name = name.substr(name.size() - 12);
        if (!isSerial()) name += "#" + std::to_string(index);
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Copies, because a task may release the last reference to this queue
        // and the worker must then leave without touching the object.
        const std::string ownLabel = label();
        const Clock& clk = clock();
        const DispatchQueue* self = this;

        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->stopping) return;
            if (state->heap.empty()) {
                state->wake.wait(lock);
                continue;
            }
            const auto due = state->heap.top().deadline;
            const auto now = clk.now();
            if (due > now) {
                state->wake.wait_for(lock, due - now);
                continue;
            }
            Task task = std::move(const_cast<Entry&>(state->heap.top()).task);
            state->heap.pop();
            lock.unlock();
            {
                Scope scope(self);
                runGuarded(task, ownLabel);
            }
            task = nullptr;
            lock.lock();
        }
    }

    std::shared_ptr<WorkerState> state_;
    std::vector<std::thread> threads_;
};

}  // namespace

ThreadRuntime::ThreadRuntime() = default;
ThreadRuntime::~ThreadRuntime() = default;

QueuePtr ThreadRuntime::makeSerialQueue(std::string label, QoS qos) {
    return std::make_shared<ThreadQueue>(std::move(label), qos, true, clock(), 1);
}

QueuePtr ThreadRuntime::makeConcurrentQueue(std::string label, QoS qos) {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    return std::make_shared<ThreadQueue>(std::move(label), qos, false, clock(), n);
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
