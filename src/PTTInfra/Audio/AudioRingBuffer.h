#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "PTTInfra/Runtime/Atomics.h"

namespace ptt {

// A general-purpose ring of 16-bit samples with level statistics, safe to use
// from any number of threads (every operation takes the one lock). Unlike the
// playback ring it keeps an explicit count, every slot is usable, and a block
// that does not fit pushes out the oldest samples instead of being refused.
class AudioRingBuffer {
public:
    struct Stats {
        uint64_t samplesWritten = 0;
        uint64_t samplesRead = 0;
        uint64_t underrunCount = 0;
        uint64_t overrunCount = 0;
        float peakLevel = 0;  // 0 to 1 of full scale
        float rmsLevel = 0;
    };

    // capacityMs x sampleRate must be at least 1000 (one slot) and both
    // positive; std::invalid_argument otherwise.
    AudioRingBuffer(int capacityMs, int sampleRate);

    // Queues the whole block (dropping the oldest samples if needed), updates
    // the levels and returns the block's length.
    int write(std::span<const int16_t> samples);
    // The same from a pointer, without updating the levels.
    int write(const int16_t* from, int count);

    // Fills exactly `count` samples of `into` (zeros for what is missing) and
    // returns how many came from the ring. Only a read that finds the ring
    // empty counts as an underrun.
    int read(int16_t* into, int count);
    std::vector<int16_t> read(int count);

    int sampleRate() const noexcept { return sampleRate_; }
    int capacity() const noexcept { return capacity_; }
    int available() const;
    int availableMs() const;
    int freeSpace() const;
    bool isEmpty() const;
    Stats stats() const;

    void clear();
    void resetStats();

private:
    int writeLocked(const int16_t* from, int count);

    const int sampleRate_;
    const int capacity_;
    std::vector<int16_t> buffer_;
    int readIndex_ = 0;
    int writeIndex_ = 0;
    int availableCount_ = 0;
    Stats stats_;
    mutable UnfairLock lock_;
};

}  // namespace ptt
