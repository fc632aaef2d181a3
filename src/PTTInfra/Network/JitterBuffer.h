#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "PTTInfra/Audio/AudioCodec.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/Clock.h"

namespace ptt {

// Holds received voice packets for a short, adaptive delay so that uneven
// arrival over UDP does not starve playback. Push-driven: there is no timer
// inside; each push may release older packets, in arrival order, to
// onPacketReady. The delay target starts at its minimum, grows by one packet
// when playback underruns cluster, and shrinks by one packet after a long
// stable spell.
//
// Sequence numbers are carried, never interpreted: no reordering, no gap
// detection, no duplicate removal, nothing synthesised for a missing packet.
// Thread safe; callbacks run after the lock is released, on the pushing thread.
class JitterBuffer {
public:
    struct Config {
        int minTargetBufferMs = 20;   // smallest and initial delay target
        int maxTargetBufferMs = 60;   // largest delay target
        int maxBufferMs = 120;        // most audio ever held
        int packetDurationMs = 20;    // audio per packet
        int adaptiveWindowSec = 10;   // window over which underruns count
        int underrunThreshold = 3;    // underruns in the window that raise the target
        int stableTimeSec = 30;       // time without underrun before lowering

        static constexpr Config defaultConfig() noexcept { return Config{}; }
        bool operator==(const Config&) const = default;
    };

    struct Packet {
        uint16_t seq = 0;         // as received
        uint32_t timestamp = 0;   // arrival, ms since 1970, low 32 bits
        std::vector<uint8_t> payload;
        AudioCodec codec = AudioCodec::g711;
    };

    struct Stats {
        uint64_t packetsReceived = 0;  // pushes since construction or clear()
        int currentBufferMs = 0;       // buffered packets x packet duration
        uint64_t underrunCount = 0;
        int currentTargetMs = 0;
        bool isHighStabilityMode = false;  // target above the minimum
    };

    using PacketReadyHandler = std::function<void(const Packet&)>;

    // Times come from the clock: arrival stamps from its wall time, the
    // underrun window and the stable spell from its monotonic time.
    JitterBuffer(Config config, const Clock& clock);
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // Inserts one received packet (the buffer keeps its own copy of the
    // payload); may call onPacketReady for released packets before returning.
    void push(uint16_t seq, std::span<const uint8_t> payload, AudioCodec codec);
    // The packet's own timestamp is replaced by the arrival time.
    void push(const Packet& packet) { push(packet.seq, packet.payload, packet.codec); }

    // Playback ran dry.
    void reportUnderrun();

    // How long `packet` was held, from its arrival to now, in ms; -1 for a
    // stamp that cannot be this buffer's (a minute or more ago).
    int64_t heldMs(const Packet& packet) const noexcept;
    // The periodic stability check (the voice service runs it every second).
    void checkDowngrade();
    // Drops every buffered packet and starts buffering again; the adaptive
    // target and its history stay.
    void clear();
    // The stream has ended: releases every buffered packet, in order, to
    // onPacketReady (no later push would), then starts buffering again. The
    // adaptive target and its history stay.
    void flush();
    // The stream has missed a packet's time: releases the oldest packet held
    // to onPacketReady, as the push that did not come would have, and keeps
    // playing (no buffering up to the target again: a late packet would
    // otherwise hold the rest of the stream back and release it in a burst).
    // Returns whether packets remain held.
    bool releaseOldest();
    // Target back to its minimum, underrun history forgotten.
    void resetAdaptive();

    Stats stats() const;
    const Config& config() const noexcept { return config_; }
    size_t ringCapacity() const noexcept { return ring_.size(); }

    void setOnPacketReady(PacketReadyHandler handler);

private:
    int packets(int ms) const noexcept { return ms / config_.packetDurationMs; }
    void publishTargetLocked();

    const Config config_;
    const Clock& clock_;

    mutable UnfairLock lock_;
    std::vector<std::optional<Packet>> ring_;
    size_t readIndex_ = 0;
    size_t writeIndex_ = 0;
    int count_ = 0;
    bool isBuffering_ = true;
    int currentTargetBufferMs_;
    int currentPacketCount_;
    std::vector<TimePoint> underrunTimestamps_;
    std::optional<TimePoint> lastUnderrunTime_;
    std::optional<TimePoint> stableSince_;
    Stats stats_;
    std::shared_ptr<const PacketReadyHandler> onPacketReady_;
};

}  // namespace ptt
