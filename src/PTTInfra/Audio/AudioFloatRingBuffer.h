#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/CallbackSlot.h"
#include "PTTInfra/Runtime/Clock.h"

namespace ptt {

// The queue between the producers of played audio and the real-time render
// callback: 32-bit float samples at one rate, one producer at a time (the
// engine serialises them under its playback lock) and one lock-free consumer.
//
// On top of a plain ring it prebuffers (after start, after clear() and after
// every underrun the reader plays silence until the threshold is queued),
// publishes the level of the last block written, and can adapt its prebuffer:
// one packet more when underruns cluster, one packet less after a quiet period.
//
// The reader never locks, allocates, logs or calls back; it only raises an
// underrun flag, which the next accepted write consumes on the producer's
// thread (callback and adaptation run there).
//
// Only a late block is jitter. When the write that finds the flag comes
// streamPause or more after the write before it, the ring ran dry because
// its stream had stopped (the end of a turn, a pause in the talk, a producer
// that writes seldom); when no write follows it within streamPause, the
// stream stopped right after it (a turn's last block arriving a moment after
// the ring ran dry). Such an underrun is counted but neither reported nor
// fed to the adaptation: fed, the end of every turn would raise the
// prebuffer and the jitter target, and the playback delay would grow with
// use. An underrun inside a stream is reported by the write after the one
// that found it.
class AudioFloatRingBuffer {
public:
    // Longer than any gap a larger prebuffer (120 ms at most) together with
    // the largest jitter target could bridge, and shorter than a pause in
    // speech (Opus sends one silence frame per 400 ms) or a talk button
    // released and pressed again.
    static constexpr Duration streamPause = std::chrono::milliseconds(300);

    struct AdaptiveConfig {
        int minPacketCount = 0;
        int maxPacketCount = 0;
        int samplesPerPacket = 0;
        int adaptiveWindowSec = 0;
        int underrunThreshold = 0;
        int stableTimeSec = 0;
    };

    struct Stats {
        uint64_t samplesWritten = 0;
        uint64_t samplesRead = 0;
        uint64_t underrunCount = 0;
        uint64_t overrunCount = 0;
        // Of underrunCount, those inside a stream: reported and fed to the
        // adaptation (the rest ended a stream, see streamPause).
        uint64_t streamUnderrunCount = 0;
        // Times the adaptation raised the prebuffer.
        uint64_t prebufferRaiseCount = 0;
        float peakLevel = 0;
        float rmsLevel = 0;
    };

    // Fixed prebuffer, no adaptation. Every argument must be positive
    // (std::invalid_argument otherwise).
    AudioFloatRingBuffer(const Clock& clock, int capacityMs, int sampleRate, int initialBufferMs);

    // Prebuffer of whole packets; with enableAdaptive the packet count moves
    // between initialPacketCount and initialPacketCount + 4. Every number must
    // be positive (std::invalid_argument otherwise).
    AudioFloatRingBuffer(const Clock& clock, int capacityMs, int sampleRate, int initialPacketCount,
                         int samplesPerPacket, bool enableAdaptive);

    AudioFloatRingBuffer(const AudioFloatRingBuffer&) = delete;
    AudioFloatRingBuffer& operator=(const AudioFloatRingBuffer&) = delete;

    // ---- producer side (one producer at a time) ----

    // Queues the whole block and returns its length, or queues nothing and
    // returns 0 when it does not fit (counted as an overrun).
    int write(std::span<const float> samples);

    // Empties the ring and returns it to prebuffering; statistics and the
    // adaptive state stay. Waits (briefly) for a read in progress to finish, so
    // the reader can never resume from a position taken before the clear.
    void clear();

    // Sets the prebuffer threshold to packetCount x samplesPerPacket; the
    // adaptive packet count is not touched.
    void updateInitialBuffer(int packetCount, int samplesPerPacket);

    // Told of every underrun inside a stream (not of one that a pause
    // follows or ends, see above), on the thread of the second write after
    // it. An empty function removes the callback.
    void setOnUnderrun(std::function<void()> callback);

    // ---- consumer side (the real-time thread) ----

    // Fills exactly `count` floats of `into` (silence for whatever the ring
    // cannot give) and returns how many came from the ring.
    int read(float* into, int count) noexcept;
    std::vector<float> read(int count);

    // ---- queries, any thread ----

    int sampleRate() const noexcept { return sampleRate_; }
    int capacity() const noexcept { return capacity_; }
    int available() const noexcept;
    int availableMs() const noexcept;
    int freeSpace() const noexcept { return capacity_ - available() - 1; }
    bool isEmpty() const noexcept { return available() == 0; }
    // Whether reads give silence until the prebuffer is in (at the start,
    // after an underrun or a clear).
    bool isPrebuffering() const noexcept { return isBuffering_.load(std::memory_order_acquire); }
    int initialBufferSamples() const noexcept { return initialBufferSamples_.load(std::memory_order_relaxed); }
    Stats stats() const noexcept;

    // ---- maintenance ----

    void resetStats() noexcept;
    // The periodic step of the adaptation (the engine runs it every second).
    void checkDowngrade();
    // "低延迟: 2包 (40ms)" / "高稳定: 3包 (60ms)"; empty without adaptation.
    std::string getAdaptiveStatus() const;
    // Current prebuffer in packets (2 when the ring does not adapt).
    int adaptivePacketCount() const;

private:
    void setPrebuffer(int64_t samples) noexcept;
    void handleUnderrun(TimePoint now);
    int occupancy(int writeIndex, int readIndex) const noexcept {
        const int n = writeIndex - readIndex;
        return n < 0 ? n + capacity_ : n;
    }

    const Clock& clock_;
    const int sampleRate_;
    const int capacity_;
    const std::unique_ptr<float[]> buffer_;

    std::atomic<int> writeIndex_{0};
    std::atomic<int> readIndex_{0};
    std::atomic<bool> isBuffering_{true};
    std::atomic<int> initialBufferSamples_{1};
    std::atomic<bool> underrunFlag_{false};
    // Producer side only: when the last accepted block was queued, and when
    // a write found an underrun that waits for the stream to go on.
    std::optional<TimePoint> lastWriteAt_;
    std::optional<TimePoint> pendingUnderrunAt_;

    // The handshake between clear() and the reader: the reader raises
    // readerActive_ for the length of a read and outputs silence while
    // clearInProgress_ is up; clear() raises clearInProgress_ and waits for
    // readerActive_ to drop before it moves the reader's index.
    std::atomic<bool> readerActive_{false};
    std::atomic<bool> clearInProgress_{false};

    std::atomic<uint64_t> samplesWritten_{0};
    std::atomic<uint64_t> samplesRead_{0};
    std::atomic<uint64_t> underrunCount_{0};
    std::atomic<uint64_t> overrunCount_{0};
    std::atomic<uint64_t> streamUnderrunCount_{0};
    std::atomic<uint64_t> prebufferRaiseCount_{0};
    AtomicFloat peakLevel_;
    AtomicFloat rmsLevel_;

    mutable UnfairLock adaptiveLock_;
    std::optional<AdaptiveConfig> adaptiveConfig_;
    int currentPacketCount_ = 2;
    std::vector<TimePoint> underrunTimestamps_;
    std::optional<TimePoint> stableSince_;

    CallbackSlot<void()> onUnderrun_;
};

}  // namespace ptt
