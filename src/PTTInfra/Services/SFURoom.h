#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioPlaybackSink.h"
#include "PTTInfra/Audio/MultipartyMixer.h"
#include "PTTInfra/Network/KZV21Protocol.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/CallbackSlot.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/TimerSlot.h"
#include "PTTInfra/Services/SpeakerSession.h"

namespace ptt {

// The multi-speaker room of the voice service: one SpeakerSession per remote
// speaker (own jitter buffer, own decoder), all mixed by one MultipartyMixer
// into the engine.
//
// One owner: the serial queue "com.morvane.ptt.sfu-room" runs everything
// that changes the room: entering and leaving, every datagram (the session's
// jitter buffer, its decoding and the write into the mixer), the pause drain
// and the inactivity cleanup (whose 1 s tick on "com.morvane.ptt.sfu-cleanup"
// only hands over). Sessions are therefore created, fed and torn down in one
// order. The snapshot and the mute switch read the speaker map under its lock
// from any thread. enter(), leave() and route() only queue their work, so the
// callers (the service's control queue) never wait for the room, and a
// speaker handler may call back into the service.
//
// onSpeakerJoined and onSpeakerLeft are raised on the room's queue, after
// the map lock is released.
class SFURoom : public std::enable_shared_from_this<SFURoom> {
public:
    using JoinedHandler = std::function<void(const SpeakerSession&)>;
    using LeftHandler = std::function<void(const std::string& callsign, int64_t ssid)>;

    static constexpr const char* kQueueLabel = "com.morvane.ptt.sfu-room";
    static constexpr const char* kCleanupQueueLabel = "com.morvane.ptt.sfu-cleanup";
    // Delay target of every speaker's jitter buffer.
    static constexpr int jitterTargetMs = 100;
    // A speaker silent for longer than this (not equal) leaves the room; the
    // check runs every cleanupInterval.
    static constexpr Duration inactivityLimit = std::chrono::seconds(5);
    static constexpr Duration cleanupInterval = std::chrono::seconds(1);
    // A speaker whose datagrams paused this long has stopped talking for now:
    // what its jitter buffer holds back is played, as at the end of a turn.
    static constexpr Duration drainAfter = std::chrono::milliseconds(60);

    // `log`: where the room's "[SFU]" lines go (the service's logger).
    SFURoom(Runtime& runtime, std::weak_ptr<AudioPlaybackSink> audioEngine, Logger log);
    ~SFURoom();
    SFURoom(const SFURoom&) = delete;
    SFURoom& operator=(const SFURoom&) = delete;

    // Starts the mixer and the cleanup; nothing when present.
    void enter();
    // Tears down the mixer and every speaker (each reported as left).
    void leave();
    // One Opus datagram of a remote speaker (the caller has dropped the rest).
    void route(KZV21Protocol::Packet packet);

    // The speakers, loudest first (equal levels in key order).
    std::vector<std::shared_ptr<SpeakerSession>> snapshot() const;
    // Flips the user's mute of a speaker: its session's, and the choice kept
    // by its key (letter case aside) for as long as the room is entered, so
    // that the speaker's next session, once this one has gone silent and
    // left, starts muted, before its first frame. A key without a session
    // (a member who has not spoken) is muted for when it speaks.
    void toggleMute(const std::string& speakerKey);
    // The keys muted now, upper-cased, with or without a session.
    std::vector<std::string> mutedKeys() const;
    std::size_t speakerCount() const;

    void setOnSpeakerJoined(JoinedHandler handler);
    void setOnSpeakerLeft(LeftHandler handler);

    // The work of the room's queue, for tests and benchmarks that wait for it.
    const QueuePtr& queue() const noexcept { return queue_; }
    // The mixer while present (room queue, or after its work has run).
    std::shared_ptr<MultipartyMixer> mixer() const;

private:
    void enterOnQueue();
    void leaveOnQueue();
    void handlePacket(const KZV21Protocol::Packet& packet);
    void cleanupInactiveSpeakers();
    void armDrain(Duration delay);
    void drainPausedSpeakers();
    void raiseJoined(const SpeakerSession& session);
    void raiseLeft(const SpeakerSession& session);

    Runtime& runtime_;
    const std::weak_ptr<AudioPlaybackSink> audioEngine_;
    const Logger log_;
    QueuePtr queue_;
    QueuePtr cleanupQueue_;

    // ---- room queue only
    bool present_ = false;
    bool drainArmed_ = false;
    TimerSlot cleanupTimer_;
    TimerSlot drain_;

    // Written on the room queue, read anywhere.
    mutable UnfairLock speakersLock_;
    std::map<std::string, std::shared_ptr<SpeakerSession>> speakers_;
    // The user's mutes by upper-cased key, forgotten on entering and leaving.
    std::set<std::string> mutedKeys_;
    std::shared_ptr<MultipartyMixer> mixer_;

    CallbackSlot<void(const SpeakerSession&)> onSpeakerJoined_;
    CallbackSlot<void(const std::string&, int64_t)> onSpeakerLeft_;
};

}  // namespace ptt
