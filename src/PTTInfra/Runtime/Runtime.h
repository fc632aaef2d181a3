#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Clock.h"
#include "DispatchQueue.h"

namespace ptt {

// Where queues, timers and time come from. Components take a Runtime& at
// construction: the app passes Runtime::system(), tests pass a
// SimulatedRuntime so that long timings run in microseconds.
class Runtime {
public:
    virtual ~Runtime() = default;

    virtual const Clock& clock() const noexcept = 0;
    virtual QueuePtr makeSerialQueue(std::string label, QoS qos = QoS::defaultQoS) = 0;
    virtual QueuePtr makeConcurrentQueue(std::string label, QoS qos = QoS::defaultQoS) = 0;

    // The queue that stands for the phone's main thread: events that the
    // system delivers "on the main thread" (end of a received turn, audio
    // interruptions) are raised here. The app replaces it with a queue that
    // runs on the Qt event loop.
    virtual QueuePtr mainQueue() = 0;

    // The shared concurrent queue of a scheduling class, for work that the
    // phone submits to its global queues (audio-session reconfiguration).
    // Made on first use and kept for the runtime's life.
    QueuePtr globalQueue(QoS qos);

    // The process-wide runtime on real threads and the machine's clocks.
    static Runtime& system();

private:
    std::mutex globalsMutex_;
    std::map<QoS, QueuePtr> globals_;
};

// Real threads: every queue of the process runs on one small shared pool of
// threads (as many as the machine has cores, at least 4, at most 8); a queue
// costs no thread of its own. A serial queue runs one task at a time, on
// whichever pool thread takes it; one idle pool thread keeps the deadlines of
// all queues. Pending work is dropped when a queue is destroyed; a task that
// is running finishes first. A task should not block for long: it holds one
// of the few pool threads meanwhile.
class ThreadRuntime final : public Runtime {
public:
    ThreadRuntime();
    ~ThreadRuntime() override;

    const Clock& clock() const noexcept override { return SystemClock::instance(); }
    QueuePtr makeSerialQueue(std::string label, QoS qos = QoS::defaultQoS) override;
    QueuePtr makeConcurrentQueue(std::string label, QoS qos = QoS::defaultQoS) override;
    QueuePtr mainQueue() override;
    void setMainQueue(QueuePtr queue);

private:
    std::mutex mutex_;
    QueuePtr main_;
};

}  // namespace ptt
