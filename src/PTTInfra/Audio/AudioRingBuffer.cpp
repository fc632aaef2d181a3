/*
 * Stores 16-bit samples in a fixed circular buffer that drops its oldest content when a new block
 * does not fit. Writers go through writeLocked, which moves both indices and the count together,
 * while readers take from the old end and pad with silence. The explicit count tells a full ring
 * from an empty one, since the two indices are equal in both cases. Public methods that touch the
 * indices, the count or the statistics do so under one lock, so a caller sees them change
 * together.
 */
#include "AudioRingBuffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace ptt {

namespace {

// Runs in the constructor's initializer list, so bad arguments throw before the buffer is
// allocated. The product is taken in 64 bits because milliseconds times rate can exceed an int.
// For example, 20 ms at 8000 Hz gives 160 slots.
int checkedCapacity(int capacityMs, int sampleRate) {
    if (capacityMs <= 0 || sampleRate <= 0)
        throw std::invalid_argument("AudioRingBuffer: capacity and sample rate must be positive");
    const int64_t slots = int64_t{capacityMs} * sampleRate / 1000;
    // A capacity of zero would make every index step below a division by zero.
    if (slots < 1) throw std::invalid_argument("AudioRingBuffer: capacity below one sample");
    if (slots > INT_MAX) throw std::invalid_argument("AudioRingBuffer: capacity too large");
    return static_cast<int>(slots);
}

}  // namespace

AudioRingBuffer::AudioRingBuffer(int capacityMs, int sampleRate)
    : sampleRate_(sampleRate),
      capacity_(checkedCapacity(capacityMs, sampleRate)),
      buffer_(static_cast<size_t>(capacity_), 0) {}

// The caller must hold lock_ and pass a positive count. With capacity 10 and 8 samples queued, a
// block of 5 finds 2 free slots, so the read index moves on by 3, the count drops to 5, and
// storing the block brings it back to 10.
int AudioRingBuffer::writeLocked(const int16_t* from, int count) {
    const int freeSlots = capacity_ - availableCount_;
    if (count > freeSlots) {
        // The oldest samples make room. Of a block longer than the whole ring
        // only its newest `capacity_` samples can survive, so only those are
        // stored; the indices end where storing every sample would leave them.
        readIndex_ = static_cast<int>((int64_t{readIndex_} + (count - freeSlots)) % capacity_);
        availableCount_ = capacity_ - std::min(count, capacity_);
        stats_.overrunCount += 1;
    }
    // With capacity 4 and a block of 10, the first 6 samples are passed over and the last 4 fill
    // the ring.
    const int skipped = std::max(count - capacity_, 0);
    writeIndex_ = static_cast<int>((int64_t{writeIndex_} + skipped) % capacity_);
    for (int i = skipped; i < count; ++i) {
        buffer_[static_cast<size_t>(writeIndex_)] = from[i];
        writeIndex_ = (writeIndex_ + 1) % capacity_;
    }
    availableCount_ += count - skipped;
    // Samples passed over count as written too, so this total can exceed what was ever stored.
    stats_.samplesWritten += static_cast<uint64_t>(count);
    return count;
}

int AudioRingBuffer::write(std::span<const int16_t> samples) {
    if (samples.empty()) return 0;
    if (samples.size() > static_cast<size_t>(INT_MAX)) samples = samples.last(static_cast<size_t>(INT_MAX));
    const int n = static_cast<int>(samples.size());

    // Levels are computed before the lock is taken, which keeps the time other threads wait short.
    // The peak is found in int because the magnitude of -32768 does not fit in 16 bits.
    int peak = 0;
    double sumSquares = 0;
    for (int16_t s : samples) {
        peak = std::max(peak, std::abs(int{s}));
        sumSquares += static_cast<double>(s) * s;
    }

    std::lock_guard guard(lock_);
    writeLocked(samples.data(), n);
    // Both levels describe this block alone and replace those of the block before.
    stats_.peakLevel = static_cast<float>(peak) / 32768.0f;
    stats_.rmsLevel = static_cast<float>(std::sqrt(sumSquares / n) / 32768.0);
    return n;
}

int AudioRingBuffer::write(const int16_t* from, int count) {
    if (from == nullptr || count <= 0) return 0;
    std::lock_guard guard(lock_);
    return writeLocked(from, count);
}

int AudioRingBuffer::read(int16_t* into, int count) {
    if (into == nullptr || count <= 0) return 0;
    std::lock_guard guard(lock_);
    const int n = std::min(count, availableCount_);
    for (int i = 0; i < n; ++i) {
        into[i] = buffer_[static_cast<size_t>(readIndex_)];
        readIndex_ = (readIndex_ + 1) % capacity_;
    }
    availableCount_ -= n;
    std::fill(into + n, into + count, int16_t{0});
    if (n == 0) stats_.underrunCount += 1;
    stats_.samplesRead += static_cast<uint64_t>(n);
    return n;
}

// A negative count gives an empty vector, and the inner read then returns at once without counting
// an underrun.
std::vector<int16_t> AudioRingBuffer::read(int count) {
    std::vector<int16_t> out(static_cast<size_t>(std::max(count, 0)), 0);
    read(out.data(), count);
    return out;
}

int AudioRingBuffer::available() const {
    std::lock_guard guard(lock_);
    return availableCount_;
}

int AudioRingBuffer::availableMs() const {
    std::lock_guard guard(lock_);
    // Rounds down to whole milliseconds: 100 samples at 48000 Hz report 2.
    return static_cast<int>(int64_t{availableCount_} * 1000 / sampleRate_);
}

int AudioRingBuffer::freeSpace() const {
    std::lock_guard guard(lock_);
    return capacity_ - availableCount_;
}

bool AudioRingBuffer::isEmpty() const {
    std::lock_guard guard(lock_);
    return availableCount_ == 0;
}

AudioRingBuffer::Stats AudioRingBuffer::stats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

// Old samples stay in the buffer but cannot be read once the count is zero. The statistics are
// kept.
void AudioRingBuffer::clear() {
    std::lock_guard guard(lock_);
    readIndex_ = 0;
    writeIndex_ = 0;
    availableCount_ = 0;
}

void AudioRingBuffer::resetStats() {
    std::lock_guard guard(lock_);
    stats_ = Stats{};
}

}  // namespace ptt
