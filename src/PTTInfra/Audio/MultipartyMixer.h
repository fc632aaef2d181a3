#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "PTTInfra/Audio/AudioPlaybackSink.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/Runtime.h"

namespace ptt {

// Mixes the decoded voice of every speaker of a multi-speaker room. Each
// speaker (keyed "CALLSIGN-SSID") has its own queue of 16 kHz samples; every
// 20 ms one 320-sample block is taken from each queue that holds a whole
// block, the blocks are summed, clipped to 16 bits and played at 16 kHz.
//
// The sum is not divided by the number of speakers: two people talking at
// once sound as loud as they would in the same room, and a lone speaker is
// played unchanged. A queue without a whole block is left alone (it neither
// contributes nor loses samples, and no silence is inserted for it), so a
// speaker whose packets arrive late simply joins the next tick.
//
// Writers (the speakers' decoders, on the receive queue) and the tick on
// "com.morvane.ptt.sfu-mixer" meet only under the inputs lock; the engine is
// called after it is released. start() and teardown() belong to the owner.
class MultipartyMixer {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::size_t blockSize = 320;    // 20 ms at 16 kHz
    static constexpr std::size_t queueLimit = 8000;  // 500 ms per speaker
    static constexpr Duration tickInterval = 20ms;

    MultipartyMixer(Runtime& runtime, std::weak_ptr<AudioPlaybackSink> audioEngine);
    // Tears down like teardown().
    ~MultipartyMixer();
    MultipartyMixer(const MultipartyMixer&) = delete;
    MultipartyMixer& operator=(const MultipartyMixer&) = delete;

    // Starts the 20 ms tick (first one 20 ms from now); does nothing when
    // already running.
    void start();
    // Stops the tick (no tick starts after it returns) and drops every queue.
    void teardown();
    bool isRunning() const noexcept { return isRunning_.load(std::memory_order_acquire); }

    // Appends 16 kHz samples to the speaker's queue, creating it on first
    // use. Past 500 ms the oldest samples are dropped and the drop is logged.
    void write(const std::string& speakerKey, std::span<const int16_t> samples);
    // Removes the speaker's queue and whatever it still holds.
    void detach(const std::string& speakerKey);

    std::size_t activeInputCount() const;
    std::map<std::string, std::size_t> queueDepthSnapshot() const;

    // The work of one tick: mixes one block from every queue that has one and
    // plays it. Returns how many speakers contributed (0: nothing played).
    int mixOnce();

private:
    // A fixed ring of queueLimit samples, allocated on the speaker's first
    // write, so the steady state allocates nothing.
    class SampleQueue {
    public:
        // Returns the number of oldest samples dropped to stay within the limit.
        std::size_t append(std::span<const int16_t> samples);
        // Adds the first block to `acc` and removes it; false (and nothing
        // touched) when less than a block is queued.
        bool takeBlockInto(int64_t* acc);
        std::size_t size() const noexcept { return size_; }

    private:
        std::vector<int16_t> ring_;
        std::size_t head_ = 0;
        std::size_t size_ = 0;
    };

    std::weak_ptr<AudioPlaybackSink> audioEngine_;
    QueuePtr mixQueue_;

    mutable UnfairLock inputsLock_;
    std::unordered_map<std::string, SampleQueue> inputs_;

    std::mutex lifecycleMutex_;  // start() against teardown()
    std::shared_ptr<ScheduledWork> mixTimer_;
    std::atomic<bool> isRunning_{false};
};

}  // namespace ptt
