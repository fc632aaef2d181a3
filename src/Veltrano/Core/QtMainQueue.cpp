#include "Veltrano/Core/QtMainQueue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace ptt {

namespace {

// A serial queue whose one "worker" is the Qt main thread. Due work is
// handed to the event loop with one queued call per entry; work with a later
// deadline waits in a heap and a single precise timer wakes the loop for the
// earliest one.
class QtMainQueue final : public DispatchQueue {
public:
    explicit QtMainQueue(const Clock& clock)
        : DispatchQueue("main", QoS::userInteractive, true, clock),
          anchor_(new QObject),
          mainThread_(std::this_thread::get_id()) {}

    ~QtMainQueue() override {
        std::lock_guard lock(mutex_);
        pending_.clear();
        if (anchor_) anchor_->deleteLater();
    }

protected:
    void enqueue(TimePoint deadline, Task task) override {
        std::lock_guard lock(mutex_);
        if (!anchor_) return;
        pending_.emplace(Key{deadline, nextSeq_++}, std::move(task));
        if (!drainPosted_) {
            drainPosted_ = true;
            std::weak_ptr<DispatchQueue> weak = weak_from_this();
            QMetaObject::invokeMethod(anchor_, [weak] {
                if (auto self = std::static_pointer_cast<QtMainQueue>(weak.lock())) self->drain();
            }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<void> acquireExclusive() override {
        // The main thread runs one thing at a time: on it the caller already
        // has the queue to itself.
        if (std::this_thread::get_id() == mainThread_) return nullptr;
        // Elsewhere, park the main thread on a barrier task, as a worker
        // thread's queue would be parked.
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
    struct Key {
        TimePoint deadline;
        uint64_t seq;
        bool operator<(const Key& o) const noexcept {
            return deadline != o.deadline ? deadline < o.deadline : seq < o.seq;
        }
    };

    // Runs every entry that is due, one at a time and in order; entries
    // added by a task run in this pass when they are due too.
    void drain() {
        auto self = shared_from_this();  // a task may drop the last outside reference
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) {
                    drainPosted_ = false;
                    return;
                }
                auto first = pending_.begin();
                const TimePoint now = clock().now();
                if (first->first.deadline > now) {
                    drainPosted_ = false;
                    armTimer(first->first.deadline - now);
                    return;
                }
                task = std::move(first->second);
                pending_.erase(first);
            }
            Scope scope(this);
            runGuarded(task);
        }
    }

    // Called under mutex_ on the main thread.
    void armTimer(Duration wait) {
        if (!timer_) {
            timer_ = new QTimer(anchor_);
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            std::weak_ptr<DispatchQueue> weak = weak_from_this();
            QObject::connect(timer_, &QTimer::timeout, anchor_, [weak] {
                if (auto self = std::static_pointer_cast<QtMainQueue>(weak.lock())) {
                    {
                        std::lock_guard lock(self->mutex_);
                        if (self->drainPosted_) return;
                        self->drainPosted_ = true;
                    }
                    self->drain();
                }
            });
        }
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
        timer_->start(std::max<std::chrono::milliseconds>(ms, std::chrono::milliseconds(0)));
    }

    std::mutex mutex_;
    std::map<Key, Task> pending_;
    uint64_t nextSeq_ = 0;
    bool drainPosted_ = false;
    QPointer<QObject> anchor_;
    QTimer* timer_ = nullptr;
    // Compared without asking Qt, which would adopt the calling thread.
    const std::thread::id mainThread_;
};

}  // namespace

QueuePtr makeQtMainQueue(const Clock& clock) {
    return std::make_shared<QtMainQueue>(clock);
}

bool installQtMainQueue(Runtime& runtime) {
    auto* threads = dynamic_cast<ThreadRuntime*>(&runtime);
    if (threads == nullptr) return false;
    threads->setMainQueue(makeQtMainQueue(threads->clock()));
    return true;
}

}  // namespace ptt

