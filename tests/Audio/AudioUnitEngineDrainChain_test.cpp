// The recording drain's chain of passes when the caller that arms a pass is
// held up past the pass's delay (a loaded machine): the pass runs and arms
// its successor before the caller has put it in its slot.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/AudioTestSupport.h"

using namespace ptt;
using namespace std::chrono_literals;

namespace {

// A serial queue over a simulated one whose next delayed work, once primed,
// runs at once on a thread of its own while the caller that scheduled it is
// still inside asyncAfter: the caller waits for that run to end, as a caller
// held up past the delay would, but no longer than a bound, so that a caller
// the run waits for (a lock it holds) goes on instead of hanging.
class HoldingQueue final : public DispatchQueue {
public:
    HoldingQueue(QueuePtr inner, const Clock& clock)
        : DispatchQueue(inner->label(), inner->qos(), true, clock), inner_(std::move(inner)) {}
    ~HoldingQueue() override { join(); }

    void primeHold() {
        std::lock_guard lock(mutex_);
        primed_ = true;
    }
    // Waits for the held run's thread; answers whether a run was held.
    bool join() {
        if (!runner_.joinable()) return false;
        runner_.join();
        return true;
    }
    // Whether the caller got back before the held run ended.
    bool callerWentOnFirst() const {
        std::lock_guard lock(mutex_);
        return callerWentOn_;
    }

protected:
    void enqueue(TimePoint deadline, Task task) override {
        std::weak_ptr<DispatchQueue> weak = weak_from_this();
        (void)inner_->asyncAt(deadline, [weak, task = std::move(task)] {
            if (auto self = std::static_pointer_cast<HoldingQueue>(weak.lock())) self->runAsOwnTask(task);
        });
    }

    void enqueueWork(TimePoint deadline, const std::shared_ptr<ScheduledWork>& work) override {
        {
            std::lock_guard lock(mutex_);
            if (!std::exchange(primed_, false)) {
                DispatchQueue::enqueueWork(deadline, work);
                return;
            }
        }
        runner_ = std::thread([this, run = runTaskFor(work)] {
            runAsOwnTask(run);
            std::lock_guard lock(mutex_);
            finished_ = true;
            done_.notify_all();
        });
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, 300ms, [this] { return finished_; })) callerWentOn_ = true;
    }

    std::shared_ptr<void> acquireExclusive() override { return nullptr; }

private:
    QueuePtr inner_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool primed_ = false;
    bool finished_ = false;
    bool callerWentOn_ = false;
    std::thread runner_;
};

// A simulated runtime whose recording-drain queue is a HoldingQueue.
class HoldingRuntime final : public Runtime {
public:
    const Clock& clock() const noexcept override { return sim.clock(); }
    QueuePtr makeSerialQueue(std::string label, QoS qos) override {
        auto queue = sim.makeSerialQueue(label, qos);
        if (label.find("recording-drain") == std::string::npos) return queue;
        drain = std::make_shared<HoldingQueue>(std::move(queue), sim.clock());
        return drain;
    }
    QueuePtr makeConcurrentQueue(std::string label, QoS qos) override {
        return sim.makeConcurrentQueue(std::move(label), qos);
    }
    QueuePtr mainQueue() override { return sim.mainQueue(); }

    SimulatedRuntime sim;
    std::shared_ptr<HoldingQueue> drain;
};

}  // namespace

// The first pass of a turn runs, and arms the second, before the press that
// scheduled it has stored it. The turn must still be drained to its end:
// the press may not store the spent pass over its successor and cancel the
// successor.
TEST(AudioUnitEngineDrainChain, APassThatRunsBeforeItsCallerStoredItKeepsTheChainGoing) {
    HoldingRuntime runtime;
    auto device = std::make_shared<VirtualAudioDevice>();
    device->setInputSource(VirtualInputSource::tone(1000, 0.5f));
    auto engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
    ASSERT_NE(runtime.drain, nullptr);
    int blocks = 0;
    engine->setOnPCMRecorded([&blocks](std::span<const int16_t>) { ++blocks; });
    engine->start();
    test::runAudioFor(runtime.sim, *device, 50ms);

    runtime.drain->primeHold();
    engine->startRecording();
    ASSERT_TRUE(runtime.drain->join()) << "the first pass ran while the press was still scheduling it";

    test::runAudioFor(runtime.sim, *device, 500ms);
    EXPECT_GE(blocks, 20) << "500 ms of a turn hands over about 25 blocks of 20 ms";
    engine->stopRecording();
    engine->stop();
}
