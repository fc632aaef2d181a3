#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Network/JitterBuffer.h"
#include "PTTInfra/Network/KZV21Protocol.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/CallbackSlot.h"
#include "PTTInfra/Runtime/Clock.h"
#include "PTTInfra/Runtime/Log.h"

namespace ptt {

// One remote speaker of a multi-speaker room: its own jitter buffer and its
// own Opus decoder, so no decoder state is shared between speakers. Decoded
// 16 kHz frames go to onPCMReady (unless muted); the level of the last frame
// is kept for the room's tiles.
//
// Threads: push(), flush() and teardown() belong to one serial queue (the
// room's); the jitter buffer releases on it and the decoder runs there.
// The readers of the tiles (key, callsign, ssid, lastActivity, audioLevel,
// muted) may be on any thread.
class SpeakerSession {
public:
    using PCMHandler = std::function<void(std::span<const int16_t>)>;
    using SilenceHandler = std::function<void()>;

    static constexpr const char* kLogSubsystem = "com.morvane.ptt";
    static constexpr const char* kLogCategory = "SpeakerSession";
    // A decoded frame below this level counts as silence.
    static constexpr float silenceLevel = 0.01f;

    // Throws OpusError when the decoder cannot be made.
    SpeakerSession(std::string callsign, int ssid, int jitterTargetMs, const Clock& clock);
    ~SpeakerSession();
    SpeakerSession(const SpeakerSession&) = delete;
    SpeakerSession& operator=(const SpeakerSession&) = delete;

    static std::string keyOf(const std::string& callsign, int ssid);

    // One datagram of this speaker; anything but Opus is logged and dropped.
    void push(const KZV21Protocol::Packet& packet);
    // The stream paused: what the jitter buffer holds back is decoded now.
    void flush();
    // Whether the jitter buffer holds anything back.
    bool holdsAudio() const;
    // Drops what is buffered and removes the handlers.
    void teardown();

    const std::string& key() const noexcept { return key_; }
    const std::string& callsign() const noexcept { return callsign_; }
    int ssid() const noexcept { return ssid_; }
    TimePoint lastActivity() const;
    // Seconds since the last datagram (or the creation).
    double inactiveSeconds() const;
    float audioLevel() const noexcept { return audioLevel_.load(); }
    bool muted() const noexcept { return muted_.load(std::memory_order_relaxed); }
    void setMuted(bool muted) noexcept { muted_.store(muted, std::memory_order_relaxed); }
    // Frames decoded (concealment included) since creation.
    uint64_t framesDecoded() const noexcept { return framesDecoded_.load(std::memory_order_relaxed); }
    JitterBuffer::Stats jitterStats() const { return jitterBuffer_.stats(); }
    // The packets played so far by what they became (silence, damage).
    OpusReceiveTally received() const;

    void setOnPCMReady(PCMHandler handler);
    void setOnSilence(SilenceHandler handler);

    // RMS of the samples on the full scale, 0 for none, at most 1.
    static float computeAudioLevel(std::span<const int16_t> samples);

private:
    void handlePacketReady(const JitterBuffer::Packet& packet);

    const std::string callsign_;
    const int ssid_;
    const std::string key_;
    const Clock& clock_;
    const Logger log_{kLogSubsystem, kLogCategory};

    mutable UnfairLock stateLock_;
    TimePoint lastActivity_;  // stateLock_
    OpusReceiveTally received_;  // stateLock_
    AtomicFloat audioLevel_;
    std::atomic<bool> muted_{false};
    std::atomic<uint64_t> framesDecoded_{0};

    OpusCodec decoder_;
    JitterBuffer jitterBuffer_;

    CallbackSlot<void(std::span<const int16_t>)> onPCMReady_;
    CallbackSlot<void()> onSilence_;
};

}  // namespace ptt
