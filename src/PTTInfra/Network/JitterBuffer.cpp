#include "JitterBuffer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace ptt {

namespace {

// Keeps a configuration workable. A zero or negative packet duration would
// divide by zero in every packet count. A target that reaches the overflow
// limit would stall the stream for good: every push would first discard the
// oldest packet and then find nothing above the target to release. So the
// target leaves room for the one packet that arrives before each release.
// The configurations in use are unchanged by this.
JitterBuffer::Config sanitized(JitterBuffer::Config c) noexcept {
    c.packetDurationMs = std::max(1, c.packetDurationMs);
    c.maxTargetBufferMs = std::min(c.maxTargetBufferMs, c.maxBufferMs - c.packetDurationMs);
    c.minTargetBufferMs = std::min(c.minTargetBufferMs, c.maxTargetBufferMs);
    return c;
}

// Seconds between 1970-01-01 and 2001-01-01 UTC.
constexpr double kUnixToReferenceSeconds = 978307200.0;

uint32_t arrivalStampMs(const Clock& clock) noexcept {
    const double ms = std::floor((clock.wallSecondsSinceReferenceDate() + kUnixToReferenceSeconds) * 1000.0);
    if (!(ms > 0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) & 0xFFFF'FFFFu);
}

}  // namespace

JitterBuffer::JitterBuffer(Config config, const Clock& clock)
    : config_(sanitized(config)),
      clock_(clock),
      ring_(static_cast<size_t>(std::max(16, config_.maxBufferMs / config_.packetDurationMs + 4))),
      currentTargetBufferMs_(0),
      currentPacketCount_(packets(config_.minTargetBufferMs)),
      stableSince_(clock.now()) {
    currentTargetBufferMs_ = currentPacketCount_ * config_.packetDurationMs;
    stats_.currentTargetMs = currentTargetBufferMs_;
}

void JitterBuffer::setOnPacketReady(PacketReadyHandler handler) {
    auto shared = handler ? std::make_shared<const PacketReadyHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(lock_);
    onPacketReady_ = std::move(shared);
}

void JitterBuffer::publishTargetLocked() {
    stats_.currentTargetMs = currentTargetBufferMs_;
    stats_.isHighStabilityMode = config_.minTargetBufferMs < currentTargetBufferMs_;
}

void JitterBuffer::push(uint16_t seq, std::span<const uint8_t> payload, AudioCodec codec) {
    // Built outside the lock: the copy is the only sizeable work of a push.
    Packet packet{seq, arrivalStampMs(clock_), std::vector<uint8_t>(payload.begin(), payload.end()), codec};
    std::vector<Packet> released;
    std::shared_ptr<const PacketReadyHandler> handler;
    {
        std::lock_guard guard(lock_);
        const size_t capacity = ring_.size();
        const int duration = config_.packetDurationMs;
        stats_.packetsReceived += 1;

        ring_[writeIndex_] = std::move(packet);
        writeIndex_ = (writeIndex_ + 1) % capacity;
        count_ += 1;
        // The fill that ends buffering is the one before the overflow trim,
        // so a buffer whose target reaches its limit still starts playing.
        const int filledMs = count_ * duration;

        // Overflow: the oldest audio goes, silently.
        const int maxPackets = packets(config_.maxBufferMs);
        while (count_ > maxPackets && count_ > 0) {
            ring_[readIndex_].reset();
            readIndex_ = (readIndex_ + 1) % capacity;
            count_ -= 1;
        }

        if (!(isBuffering_ && filledMs < currentTargetBufferMs_)) {
            isBuffering_ = false;
            const int keep = currentTargetBufferMs_ / duration;
            while (count_ > keep && count_ > 0) {
                auto& slot = ring_[readIndex_];
                if (slot) released.push_back(std::move(*slot));
                slot.reset();
                readIndex_ = (readIndex_ + 1) % capacity;
                count_ -= 1;
            }
        }
        stats_.currentBufferMs = count_ * duration;
        publishTargetLocked();
        if (!released.empty()) handler = onPacketReady_;
    }
    if (handler) {
        for (const auto& p : released) (*handler)(p);
    }
}

int64_t JitterBuffer::heldMs(const Packet& packet) const noexcept {
    const auto held = static_cast<int64_t>(static_cast<uint32_t>(arrivalStampMs(clock_) - packet.timestamp));
    return held < 60'000 ? held : -1;
}

void JitterBuffer::reportUnderrun() {
    std::lock_guard guard(lock_);
    const auto now = clock_.now();
    stats_.underrunCount += 1;
    underrunTimestamps_.push_back(now);
    lastUnderrunTime_ = now;
    stableSince_.reset();

    const auto windowStart = now - std::chrono::seconds(config_.adaptiveWindowSec);
    std::erase_if(underrunTimestamps_, [&](TimePoint t) { return t < windowStart; });
    // Only whether the threshold is reached matters, so the newest threshold
    // entries are all the history needed; this keeps a burst of reports from
    // growing it (and each report's work) without bound.
    const auto keep = static_cast<size_t>(std::max<int64_t>(1, static_cast<int64_t>(config_.underrunThreshold)));
    if (underrunTimestamps_.size() > keep)
        underrunTimestamps_.erase(underrunTimestamps_.begin(),
                                  underrunTimestamps_.end() - static_cast<std::ptrdiff_t>(keep));

    if (std::cmp_greater_equal(underrunTimestamps_.size(), config_.underrunThreshold) &&
        currentPacketCount_ < packets(config_.maxTargetBufferMs)) {
        currentPacketCount_ += 1;
        currentTargetBufferMs_ = currentPacketCount_ * config_.packetDurationMs;
    }
    publishTargetLocked();
}

void JitterBuffer::checkDowngrade() {
    std::lock_guard guard(lock_);
    if (packets(config_.minTargetBufferMs) >= currentPacketCount_) return;
    const auto now = clock_.now();
    if (!stableSince_) {
        stableSince_ = now;
        return;
    }
    if (now - *stableSince_ >= std::chrono::seconds(config_.stableTimeSec)) {
        currentPacketCount_ -= 1;
        currentTargetBufferMs_ = currentPacketCount_ * config_.packetDurationMs;
        stableSince_ = now;
        underrunTimestamps_.clear();
        publishTargetLocked();
    }
}

void JitterBuffer::clear() {
    std::lock_guard guard(lock_);
    for (auto& slot : ring_) slot.reset();
    readIndex_ = 0;
    writeIndex_ = 0;
    count_ = 0;
    isBuffering_ = true;
    stats_.packetsReceived = 0;
    stats_.currentBufferMs = 0;
    stats_.underrunCount = 0;
    publishTargetLocked();
}

void JitterBuffer::flush() {
    std::vector<Packet> released;
    std::shared_ptr<const PacketReadyHandler> handler;
    {
        std::lock_guard guard(lock_);
        const size_t capacity = ring_.size();
        while (count_ > 0) {
            auto& slot = ring_[readIndex_];
            if (slot) released.push_back(std::move(*slot));
            slot.reset();
            readIndex_ = (readIndex_ + 1) % capacity;
            count_ -= 1;
        }
        isBuffering_ = true;
        stats_.currentBufferMs = 0;
        publishTargetLocked();
        if (!released.empty()) handler = onPacketReady_;
    }
    if (handler) {
        for (const auto& p : released) (*handler)(p);
    }
}

bool JitterBuffer::releaseOldest() {
    std::optional<Packet> released;
    std::shared_ptr<const PacketReadyHandler> handler;
    bool remain = false;
    {
        std::lock_guard guard(lock_);
        if (count_ > 0) {
            auto& slot = ring_[readIndex_];
            released = std::move(slot);
            slot.reset();
            readIndex_ = (readIndex_ + 1) % ring_.size();
            count_ -= 1;
        }
        remain = count_ > 0;
        stats_.currentBufferMs = count_ * config_.packetDurationMs;
        if (released) handler = onPacketReady_;
    }
    if (handler) (*handler)(*released);
    return remain;
}

void JitterBuffer::resetAdaptive() {
    std::lock_guard guard(lock_);
    currentPacketCount_ = packets(config_.minTargetBufferMs);
    currentTargetBufferMs_ = currentPacketCount_ * config_.packetDurationMs;
    underrunTimestamps_.clear();
    lastUnderrunTime_.reset();
    stableSince_ = clock_.now();
    publishTargetLocked();
}

JitterBuffer::Stats JitterBuffer::stats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

}  // namespace ptt
