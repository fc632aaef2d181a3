/*
 * Sums the queued voices of several speakers into one stream, a block per timer tick. write()
 * fills a ring per speaker under the inputs lock; mixOnce(), run by the timer, takes a block from
 * each ring that has one under the same lock, then clips and plays the sum after letting it go.
 * start() and teardown() exclude each other through a separate mutex, and teardown() stops the
 * timer before it empties the queues.
 */
#include "PTTInfra/Audio/MultipartyMixer.h"

#include <algorithm>
#include <array>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

namespace {
const Logger& log() {
    // The logger is deliberately not destroyed, so a mixer torn down during program exit can still
    // log.
    static const Logger& logger = *new Logger("com.morvane.ptt", "MultipartyMixer");
    return logger;
}

using Offset = std::vector<int16_t>::difference_type;
}  // namespace

// ---- SampleQueue -----------------------------------------------------------

std::size_t MultipartyMixer::SampleQueue::append(std::span<const int16_t> samples) {
    if (ring_.empty()) ring_.resize(queueLimit);
    const std::size_t n = samples.size();
    if (n >= queueLimit) {
        // Only the newest queueLimit samples can survive; copy just those.
        const std::size_t dropped = size_ + n - queueLimit;
        // The dropped count covers both the old content and the incoming samples that do not fit:
        // 320 queued plus 8000 new reports 320.
        std::copy(samples.end() - static_cast<std::ptrdiff_t>(queueLimit), samples.end(), ring_.begin());
        head_ = 0;
        size_ = queueLimit;
        return dropped;
    }
    std::size_t dropped = 0;
    if (size_ + n > queueLimit) {
        dropped = size_ + n - queueLimit;
        // Moving the head forward discards the oldest samples. With head 7900, 8000 queued and 320
        // new, the head moves to 220 and 7680 remain; the tail is then 7900, so 100 samples go to
        // the end of the ring and 220 to its start.
        head_ = (head_ + dropped) % queueLimit;
        size_ -= dropped;
    }
    const std::size_t tail = (head_ + size_) % queueLimit;
    const std::size_t first = std::min(n, queueLimit - tail);
    std::copy_n(samples.begin(), first, ring_.begin() + static_cast<Offset>(tail));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), n - first, ring_.begin());
    size_ += n;
    return dropped;
}

bool MultipartyMixer::SampleQueue::takeBlockInto(int64_t* acc) {
    if (size_ < blockSize) return false;
    // A block can wrap as well: from head 7900, 100 samples come from the end and 220 from the
    // start, and the head ends at 220.
    const std::size_t first = std::min(blockSize, queueLimit - head_);
    const int16_t* a = ring_.data() + head_;
    for (std::size_t i = 0; i < first; ++i) acc[i] += a[i];
    const int16_t* b = ring_.data();
    for (std::size_t i = first; i < blockSize; ++i) acc[i] += b[i - first];
    head_ = (head_ + blockSize) % queueLimit;
    size_ -= blockSize;
    return true;
}

// ---- MultipartyMixer -------------------------------------------------------

MultipartyMixer::MultipartyMixer(Runtime& runtime, std::weak_ptr<AudioPlaybackSink> audioEngine)
    : audioEngine_(std::move(audioEngine)),
      mixQueue_(runtime.makeSerialQueue("com.morvane.ptt.sfu-mixer", QoS::userInteractive)) {}

MultipartyMixer::~MultipartyMixer() { teardown(); }

void MultipartyMixer::start() {
    std::lock_guard lifecycle(lifecycleMutex_);
    // A relaxed load is enough, because the flag is written only under this same mutex.
    if (isRunning_.load(std::memory_order_relaxed)) return;
    // teardown() and the destructor cancel the timer before returning, so the
    // tick never runs on a mixer that is gone.
    mixTimer_ = mixQueue_->scheduleRepeating(tickInterval, tickInterval, Duration::zero(), [this] { mixOnce(); });
    isRunning_.store(true, std::memory_order_release);
    log().info("[Mixer] started (20ms tick)");
}

void MultipartyMixer::teardown() {
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        // Waits for a tick under way; never called with inputsLock_ held.
        if (mixTimer_) mixTimer_->cancel();
        mixTimer_.reset();
        decltype(inputs_) dropped;
        // Swapping keeps the inputs lock short: the queues are freed when dropped leaves scope,
        // after that lock is released. A later write() creates queues again, but they wait for the
        // next start() or a direct mixOnce().
        inputsLock_.withLock([&] { inputs_.swap(dropped); });
        isRunning_.store(false, std::memory_order_release);
    }
    log().info("[Mixer] teardown");
}

void MultipartyMixer::write(const std::string& speakerKey, std::span<const int16_t> samples) {
    // Only the append runs under the lock. Logging waits until it is released, so that it does not
    // hold up the tick.
    const std::size_t dropped = inputsLock_.withLock([&] { return inputs_[speakerKey].append(samples); });
    if (dropped > 0) {
        log().error(strf("[Mixer] queue overflow for %s, dropped %ld samples", speakerKey.c_str(),
                         static_cast<long>(dropped)));
    }
}

void MultipartyMixer::detach(const std::string& speakerKey) {
    // The queue's storage is freed outside the lock.
    decltype(inputs_)::node_type removed;
    inputsLock_.withLock([&] { removed = inputs_.extract(speakerKey); });
}

std::size_t MultipartyMixer::activeInputCount() const {
    return inputsLock_.withLock([&] { return inputs_.size(); });
}

std::map<std::string, std::size_t> MultipartyMixer::queueDepthSnapshot() const {
    std::map<std::string, std::size_t> depths;
    inputsLock_.withLock([&] {
        for (const auto& [key, queue] : inputs_) depths.emplace(key, queue.size());
    });
    return depths;
}

int MultipartyMixer::mixOnce() {
    // 64-bit so that no number of speakers can overflow the sum before the
    // clip; 32 bits would wrap past 65536 loud speakers.
    std::array<int64_t, blockSize> acc{};
    int contributors = 0;
    inputsLock_.withLock([&] {
        for (auto& [key, queue] : inputs_) {
            if (queue.takeBlockInto(acc.data())) ++contributors;
        }
    });
    // Without a full block from anyone the sink is not called at all, not even with silence.
    if (contributors == 0) return 0;

    std::array<int16_t, blockSize> mixed;
    for (std::size_t i = 0; i < blockSize; ++i) {
        // Two samples of 30000 and 10000 sum to 40000 and are clipped to 32767; a plain cast would
        // wrap to a negative value.
        mixed[i] = static_cast<int16_t>(std::clamp<int64_t>(acc[i], INT16_MIN, INT16_MAX));
    }
    // If the sink is gone, the blocks are still consumed and counted, so the queues do not fill up
    // behind it.
    if (auto engine = audioEngine_.lock()) engine->playInt16(mixed, sampleRate);
    return contributors;
}

}  // namespace ptt
