/*
 * Moves float samples from one producer to one consumer without a lock on the sample path, and
 * decides when playback may start. write() copies a block in, publishes it through writeIndex_ and
 * ends prebuffering once enough is queued; read() drains through readIndex_ and, when it comes up
 * short, returns to prebuffering and raises underrunFlag_. An accepted write picks that flag up,
 * and the write after it decides whether handleUnderrun() hears of it and may enlarge the
 * threshold. checkDowngrade() shrinks the threshold again after quiet time. clear() resets both
 * indices and therefore belongs to the producer side.
 */
#include "AudioFloatRingBuffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ptt {

namespace {

// Works in 64 bits so the product cannot overflow: 100 ms at 48000 Hz gives 4800 slots. Both
// constructors call it from their initialiser lists, and capacity_ is declared before buffer_, so
// bad arguments throw before anything is allocated.
int checkedCapacity(int capacityMs, int sampleRate) {
    if (capacityMs <= 0 || sampleRate <= 0)
        throw std::invalid_argument("AudioFloatRingBuffer: capacity and sample rate must be positive");
    const int64_t slots = int64_t{capacityMs} * sampleRate / 1000;
    if (slots > INT_MAX) throw std::invalid_argument("AudioFloatRingBuffer: capacity too large");
    return static_cast<int>(std::max<int64_t>(slots, 1));
}

void zeroFill(float* p, int n) noexcept { std::fill(p, p + n, 0.0f); }

}  // namespace

AudioFloatRingBuffer::AudioFloatRingBuffer(const Clock& clock, int capacityMs, int sampleRate, int initialBufferMs)
    : clock_(clock),
      sampleRate_(sampleRate),
      capacity_(checkedCapacity(capacityMs, sampleRate)),
      buffer_(new float[static_cast<size_t>(capacity_)]()) {
    if (initialBufferMs <= 0) throw std::invalid_argument("AudioFloatRingBuffer: prebuffer must be positive");
    setPrebuffer(std::max<int64_t>(int64_t{sampleRate} * initialBufferMs / 1000, 1));
}

AudioFloatRingBuffer::AudioFloatRingBuffer(const Clock& clock, int capacityMs, int sampleRate,
                                           int initialPacketCount, int samplesPerPacket, bool enableAdaptive)
    : clock_(clock),
      sampleRate_(sampleRate),
      capacity_(checkedCapacity(capacityMs, sampleRate)),
      buffer_(new float[static_cast<size_t>(capacity_)]()) {
    if (initialPacketCount <= 0 || samplesPerPacket <= 0)
        throw std::invalid_argument("AudioFloatRingBuffer: packet count and size must be positive");
    setPrebuffer(int64_t{initialPacketCount} * samplesPerPacket);
    if (enableAdaptive) {
        // Three underruns within 10 s add a packet and 30 quiet seconds take one away; starting
        // from 2, the count stays between 2 and 6.
        adaptiveConfig_ = AdaptiveConfig{
            .minPacketCount = initialPacketCount,
            .maxPacketCount = static_cast<int>(std::min<int64_t>(int64_t{initialPacketCount} + 4, INT_MAX)),
            .samplesPerPacket = samplesPerPacket,
            .adaptiveWindowSec = 10,
            .underrunThreshold = 3,
            .stableTimeSec = 30,
        };
        currentPacketCount_ = initialPacketCount;
        stableSince_ = clock_.now();
    }
}

// A threshold the ring can never reach would keep it silent for good, so the
// prebuffer is held to what the ring can actually queue.
void AudioFloatRingBuffer::setPrebuffer(int64_t samples) noexcept {
    // One slot stays empty, so a ring of 4800 queues at most 4799. The max keeps the clamp's
    // bounds in order when capacity_ is 1.
    const int64_t most = std::max(capacity_ - 1, 1);
    initialBufferSamples_.store(static_cast<int>(std::clamp<int64_t>(samples, 1, most)), std::memory_order_relaxed);
}

int AudioFloatRingBuffer::write(std::span<const float> samples) {
    if (samples.empty()) return 0;

    const int w = writeIndex_.load(std::memory_order_relaxed);
    // Acquire pairs with the release store in read(): a slot counted as free here has already been
    // copied out, so overwriting it cannot spoil a read.
    const int r = readIndex_.load(std::memory_order_acquire);
    // The slot held back tells full from empty, since equal indices mean empty. With capacity
    // 4800, w = 100 and r = 4700, 200 samples are queued and 4599 slots are free.
    const int freeSlots = capacity_ - occupancy(w, r) - 1;
    // A refused block changes nothing but overrunCount_: underrunFlag_ stays up and lastWriteAt_
    // keeps its value, so the gaps measured below are between accepted blocks.
    if (samples.size() > static_cast<size_t>(freeSlots)) {
        overrunCount_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    const int n = static_cast<int>(samples.size());
    // The block is split where the array ends: 480 samples at w = 4700 of 4800 put 100 at the end
    // and 380 at the front, and the new index is 380.
    const int first = std::min(n, capacity_ - w);
    std::copy_n(samples.data(), first, buffer_.get() + w);
    std::copy_n(samples.data() + first, n - first, buffer_.get());
    // Stored after both copies, with release, so a reader that sees the new index also sees the
    // samples behind it.
    writeIndex_.store((w + n) % capacity_, std::memory_order_release);
    samplesWritten_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);

    // While this flag is up the reader leaves its index alone, so the count is steady. The block
    // just queued is included and can itself open playback.
    if (isBuffering_.load(std::memory_order_acquire)) {
        const int queued = occupancy(writeIndex_.load(std::memory_order_relaxed),
                                     readIndex_.load(std::memory_order_acquire));
        if (queued >= initialBufferSamples_.load(std::memory_order_relaxed))
            isBuffering_.store(false, std::memory_order_release);
    }

    float peak = 0.0f;
    float sumSquares = 0.0f;
    for (float v : samples) {
        peak = std::max(peak, std::fabs(v));
        sumSquares += v * v;
    }
    peakLevel_.store(peak);
    rmsLevel_.store(std::sqrt(sumSquares / static_cast<float>(n)));

    const TimePoint now = clock_.now();
    // The gap is measured from the previous accepted block, and clear() does not reset that time.
    // The very first write has no previous one and is treated below as following a stopped stream.
    const std::optional<TimePoint> previous = std::exchange(lastWriteAt_, now);
    // An underrun met by the previous write is jitter only if the stream
    // went on after it: the last block of a stream often comes a moment
    // after the ring ran dry (its producer's timer a little late), and then
    // nothing more.
    if (const auto pending = std::exchange(pendingUnderrunAt_, std::nullopt); pending && now - *pending < streamPause)
        handleUnderrun(*pending);
    bool expected = true;
    // Takes the flag down in one step, so an underrun is judged once. This comes after the pending
    // check above, so a write never confirms the underrun it has just found itself. With blocks at
    // 0, 20 and 60 ms and a dry ring at 50, the write at 60 sees a 40 ms gap and parks the
    // underrun; a write at 80 reports it, stamped 60.
    if (underrunFlag_.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) {
        const bool streamStopped = !previous || now - *previous >= streamPause;
        if (!streamStopped) pendingUnderrunAt_ = now;
    }
    return n;
}

void AudioFloatRingBuffer::handleUnderrun(TimePoint now) {
    streamUnderrunCount_.fetch_add(1, std::memory_order_relaxed);
    // Called before adaptiveLock_ is taken, so the callback may itself ask for the adaptive status
    // or packet count without deadlocking.
    onUnderrun_();

    std::lock_guard guard(adaptiveLock_);
    if (!adaptiveConfig_) return;
    const auto& cfg = *adaptiveConfig_;
    underrunTimestamps_.push_back(now);
    // Ends the quiet period; the next checkDowngrade() call starts a new one.
    stableSince_.reset();
    const TimePoint windowStart = now - std::chrono::seconds(cfg.adaptiveWindowSec);
    // A raise does not empty the list, so underruns at 0, 4 and 8 s raise the prebuffer at 8, and
    // another at 9 s raises it again if the maximum allows.
    std::erase_if(underrunTimestamps_, [&](TimePoint t) { return t < windowStart; });
    if (static_cast<int64_t>(underrunTimestamps_.size()) >= cfg.underrunThreshold &&
        currentPacketCount_ < cfg.maxPacketCount) {
        // One packet more than the prebuffer in force. A codec's own (set by
        // updateInitialBuffer) may lie below the count: G.711's single packet
        // under a count of two went straight to three packets, 60 ms for the
        // rest of the turn, where 40 was asked for.
        const int64_t raised = int64_t{initialBufferSamples()} + cfg.samplesPerPacket;
        // Rounds up to whole packets. With 960-sample packets and a threshold of 960 under a count
        // of 2, raised is 1920 and the count stays 2; from a threshold of 1440, raised is 2400,
        // the count becomes 3 and the threshold is 2400, not 2880.
        const int64_t packets = (raised + cfg.samplesPerPacket - 1) / cfg.samplesPerPacket;
        currentPacketCount_ = static_cast<int>(std::clamp<int64_t>(packets, currentPacketCount_, cfg.maxPacketCount));
        setPrebuffer(std::min(raised, int64_t{currentPacketCount_} * cfg.samplesPerPacket));
        prebufferRaiseCount_.fetch_add(1, std::memory_order_relaxed);
    }
}

void AudioFloatRingBuffer::clear() {
    clearInProgress_.store(true, std::memory_order_seq_cst);
    // A read takes microseconds; the producer side may wait that long.
    while (readerActive_.load(std::memory_order_seq_cst)) std::this_thread::yield();
    // Relaxed stores are enough: no reader is inside, and the release store that ends the clear
    // publishes them together. Old samples can stay in the array because equal indices mean empty.
    writeIndex_.store(0, std::memory_order_relaxed);
    readIndex_.store(0, std::memory_order_relaxed);
    isBuffering_.store(true, std::memory_order_relaxed);
    // An underrun from before the clear must not be reported by the writes that follow it.
    underrunFlag_.store(false, std::memory_order_relaxed);
    pendingUnderrunAt_.reset();
    clearInProgress_.store(false, std::memory_order_release);
}

// Takes effect through write() during prebuffering; playback already under way is not held back. A
// product of zero or less becomes one sample.
void AudioFloatRingBuffer::updateInitialBuffer(int packetCount, int samplesPerPacket) {
    setPrebuffer(int64_t{packetCount} * samplesPerPacket);
}

void AudioFloatRingBuffer::setOnUnderrun(std::function<void()> callback) {
    onUnderrun_.set(std::move(callback));
}

int AudioFloatRingBuffer::read(float* into, int count) noexcept {
    if (into == nullptr || count <= 0) return 0;

    // Paired with clear(): either this read sees the clear in progress, or the
    // clear sees this read active and waits for it (both sides store, then
    // load, in one total order).
    readerActive_.store(true, std::memory_order_seq_cst);
    // Leaving here counts no underrun, so one dry spell is counted once however many silent reads
    // it lasts.
    if (clearInProgress_.load(std::memory_order_seq_cst) || isBuffering_.load(std::memory_order_acquire)) {
        readerActive_.store(false, std::memory_order_release);
        zeroFill(into, count);
        return 0;
    }

    const int r = readIndex_.load(std::memory_order_relaxed);
    const int w = writeIndex_.load(std::memory_order_acquire);
    const int queued = occupancy(w, r);
    const int n = std::min(queued, count);
    if (n > 0) {
        const int first = std::min(n, capacity_ - r);
        std::copy_n(buffer_.get() + r, first, into);
        std::copy_n(buffer_.get(), n - first, into + first);
        // Released only after the copies, because from here on the producer may overwrite these
        // slots.
        readIndex_.store((r + n) % capacity_, std::memory_order_release);
        samplesRead_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
    // Only a short read is an underrun: with 480 queued and 480 asked the ring empties without
    // one, while 300 queued gives 300 samples, 180 zeros and a return to prebuffering.
    if (n < count) {
        underrunCount_.fetch_add(1, std::memory_order_relaxed);
        isBuffering_.store(true, std::memory_order_release);
        underrunFlag_.store(true, std::memory_order_release);
    }
    // Lowered after the last store to shared state; any earlier, clear() could reset the indices
    // and this read would then overwrite them.
    readerActive_.store(false, std::memory_order_release);

    zeroFill(into + n, count - n);
    return n;
}

// Allocates its result, unlike the pointer form, which makes it unsuited to the real-time thread.
// A count of zero or less gives an empty vector.
std::vector<float> AudioFloatRingBuffer::read(int count) {
    std::vector<float> out(static_cast<size_t>(std::max(count, 0)), 0.0f);
    read(out.data(), count);
    return out;
}

int AudioFloatRingBuffer::available() const noexcept {
    return occupancy(writeIndex_.load(std::memory_order_acquire), readIndex_.load(std::memory_order_acquire));
}

int AudioFloatRingBuffer::availableMs() const noexcept {
    return static_cast<int>(int64_t{available()} * 1000 / sampleRate_);
}

// Each counter is loaded on its own, so values taken during playback may belong to slightly
// different moments.
AudioFloatRingBuffer::Stats AudioFloatRingBuffer::stats() const noexcept {
    return Stats{
        .samplesWritten = samplesWritten_.load(std::memory_order_relaxed),
        .samplesRead = samplesRead_.load(std::memory_order_relaxed),
        .underrunCount = underrunCount_.load(std::memory_order_relaxed),
        .overrunCount = overrunCount_.load(std::memory_order_relaxed),
        .streamUnderrunCount = streamUnderrunCount_.load(std::memory_order_relaxed),
        .prebufferRaiseCount = prebufferRaiseCount_.load(std::memory_order_relaxed),
        .peakLevel = peakLevel_.load(),
        .rmsLevel = rmsLevel_.load(),
    };
}

void AudioFloatRingBuffer::resetStats() noexcept {
    samplesWritten_.store(0, std::memory_order_relaxed);
    samplesRead_.store(0, std::memory_order_relaxed);
    underrunCount_.store(0, std::memory_order_relaxed);
    overrunCount_.store(0, std::memory_order_relaxed);
    streamUnderrunCount_.store(0, std::memory_order_relaxed);
    prebufferRaiseCount_.store(0, std::memory_order_relaxed);
    peakLevel_.store(0.0f);
    rmsLevel_.store(0.0f);
}

// Steps down one packet per quiet period, so going from 4 packets to 2 takes at least two periods
// of 30 s. The first call after an underrun only starts the timing.
void AudioFloatRingBuffer::checkDowngrade() {
    std::lock_guard guard(adaptiveLock_);
    if (!adaptiveConfig_ || currentPacketCount_ <= adaptiveConfig_->minPacketCount) return;
    const TimePoint now = clock_.now();
    if (!stableSince_) {
        stableSince_ = now;
        return;
    }
    if (now - *stableSince_ >= std::chrono::seconds(adaptiveConfig_->stableTimeSec)) {
        --currentPacketCount_;
        // Computed from the packet count, so it replaces a threshold set through
        // updateInitialBuffer().
        setPrebuffer(int64_t{currentPacketCount_} * adaptiveConfig_->samplesPerPacket);
        stableSince_ = now;
        // Underruns from before the step down no longer count towards the next raise.
        underrunTimestamps_.clear();
    }
}

std::string AudioFloatRingBuffer::getAdaptiveStatus() const {
    std::lock_guard guard(adaptiveLock_);
    if (!adaptiveConfig_) return {};
    const char* word = currentPacketCount_ == adaptiveConfig_->minPacketCount ? "低延迟" : "高稳定";
    // Taken from the threshold in force, not from the packet count, so the two can differ: after
    // updateInitialBuffer(1, 960) at 48000 Hz, a count of 2 is shown with 20 ms.
    const int64_t prebufferMs = int64_t{initialBufferSamples()} * 1000 / sampleRate_;
    return std::string(word) + ": " + std::to_string(currentPacketCount_) + "包 (" + std::to_string(prebufferMs) +
           "ms)";
}

int AudioFloatRingBuffer::adaptivePacketCount() const {
    std::lock_guard guard(adaptiveLock_);
    return currentPacketCount_;
}

}  // namespace ptt
