// The device threads that run the engine's cycles ask for real-time
// scheduling when they start, and are forgotten when their stream closes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/PulseAudioDevice.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/ThreadPriority.h"
#include "support/PulseAudioServer.h"

using namespace ptt;
using namespace std::chrono_literals;

namespace {

// Stands in for the real way of raising priority: it changes no scheduling and only notes which
// threads asked in the audio role. The lock is needed because device threads call raise while the
// test thread polls io.
class RecordingWay final : public ThreadPriority {
public:
    ThreadPriorityOutcome raise(pid_t tid, ThreadRole role) override {
        std::lock_guard lock(mutex);
        if (role == ThreadRole::audioIo) ioThreads.push_back(tid);
        // Only the audio role is granted real time, so threads with other roles do not add to the
        // registry's real-time count.
        return {role == ThreadRole::audioIo ? ThreadPriorityGrant::realtime : ThreadPriorityGrant::raisedNice,
                "recorded"};
    }
    // Returns a copy made under the lock, so the caller can inspect it while threads keep asking.
    std::vector<pid_t> io() {
        std::lock_guard lock(mutex);
        return ioThreads;
    }

    std::mutex mutex;
    std::vector<pid_t> ioThreads;
};

// Installs the way for the test and takes it out again.
struct InstalledWay {
    std::shared_ptr<RecordingWay> way = std::make_shared<RecordingWay>();
    InstalledWay() { ThreadPriorityRegistry::process().install(way); }
    // The registry is shared by the whole process, so the way must come out even when an assertion
    // ends the test early; a destructor ensures that.
    ~InstalledWay() { ThreadPriorityRegistry::process().install(nullptr); }
};

// Linux lists each live thread of a process under this directory, so the answer is only meaningful
// while the thread is running.
bool isThreadOfThisProcess(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

int realtimeThreadsInRegistry() { return ThreadPriorityRegistry::process().summary().realtime; }

// Runs the same check on a simulated device and on a real sound server. Starting the engine must
// lead to exactly one audio thread asking for priority, and stopping it must remove that thread
// from the registry.
TEST(AudioThreadPriority, TheDeviceThreadThatRunsTheCyclesAsksForRealTimeAndIsForgottenWithItsStream) {
    // Declared outside the loop so that the server outlives the device and engine, which are
    // destroyed at the end of each pass.
    std::unique_ptr<test::PulseAudioServer> server;
    std::string whyNot;
    struct Case {
        const char* name;
        std::function<std::shared_ptr<AudioDevice>()> make;
    };
    const Case cases[] = {
        {"virtual device paced in real time",
         [] {
             VirtualAudioDevice::Options options;
             options.pacing = VirtualAudioDevice::Pacing::realTime;
             return std::make_shared<VirtualAudioDevice>(options);
         }},
        {"sound server",
         [&]() -> std::shared_ptr<AudioDevice> {
             server = test::PulseAudioServer::start(whyNot);
             // A null device tells the loop to skip this case and print the reason.
             if (!server) return nullptr;
             PulseAudioDevice::Options options;
             options.connectTimeout = 30s;  // a loaded server lets the first stream in late
             return std::make_shared<PulseAudioDevice>(options);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the device and engine and so destroyed after them, which keeps the way
        // installed while their threads may still ask.
        InstalledWay installed;
        auto device = c.make();
        if (!device) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << whyNot << "\n";
            continue;
        }
        auto engine = std::make_shared<AudioUnitEngine>(Runtime::system(), device, std::make_shared<AudioSession>());
        engine->start();
        // The request comes from the device's own thread, so the test polls for it, for at most
        // ten seconds.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (installed.way->io().empty() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        const auto io = installed.way->io();
        // Ends the test if no thread asked in time, since io[0] is read next.
        ASSERT_EQ(io.size(), 1u) << "one thread runs the stream's cycles";
        EXPECT_TRUE(isThreadOfThisProcess(io[0]));
        // The cycles must not run on the thread that called start.
        EXPECT_NE(io[0], currentThreadId());
        EXPECT_EQ(realtimeThreadsInRegistry(), 1);
        engine->stop();
        EXPECT_EQ(realtimeThreadsInRegistry(), 0) << "the closed stream's thread is forgotten";
    }
}

}  // namespace
