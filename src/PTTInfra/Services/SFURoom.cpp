#include "PTTInfra/Services/SFURoom.h"

#include <algorithm>
#include <cctype>

#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

namespace {

std::string upper(std::string key) {
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

SFURoom::SFURoom(Runtime& runtime, std::weak_ptr<AudioPlaybackSink> audioEngine, Logger log)
    : runtime_(runtime),
      audioEngine_(std::move(audioEngine)),
      log_(std::move(log)),
      queue_(runtime.makeSerialQueue(kQueueLabel, QoS::userInitiated)),
      cleanupQueue_(runtime.makeSerialQueue(kCleanupQueueLabel)) {}

SFURoom::~SFURoom() {
    // The timers hold the room weakly; cancelling only ends them sooner.
    cleanupTimer_.cancel();
    drain_.cancel();
    if (mixer_) mixer_->teardown();
}

// ---------------------------------------------------------------- handing over

void SFURoom::enter() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->enterOnQueue();
    });
}

void SFURoom::leave() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->leaveOnQueue();
    });
}

void SFURoom::route(KZV21Protocol::Packet packet) {
    queue_->async([weak = weak_from_this(), packet = std::move(packet)] {
        if (auto self = weak.lock()) self->handlePacket(packet);
    });
}

// ---------------------------------------------------------------- entering and leaving

void SFURoom::enterOnQueue() {
    assertOnQueue(*queue_);
    if (present_) return;
    present_ = true;
    auto mixer = std::make_shared<MultipartyMixer>(runtime_, audioEngine_);
    mixer->start();
    speakersLock_.withLock([&] {
        mixer_ = std::move(mixer);
        mutedKeys_.clear();
    });
    std::weak_ptr<SFURoom> weak = weak_from_this();
    cleanupTimer_.replace(cleanupQueue_->scheduleRepeating(cleanupInterval, cleanupInterval, 100ms, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak] {
            if (auto room = weak.lock()) room->cleanupInactiveSpeakers();
        });
    }));
    log_.notice("[SFU] mixer started");
}

void SFURoom::leaveOnQueue() {
    assertOnQueue(*queue_);
    if (!present_) return;
    present_ = false;
    cleanupTimer_.cancel();
    drain_.cancel();
    drainArmed_ = false;
    std::map<std::string, std::shared_ptr<SpeakerSession>> taken;
    std::shared_ptr<MultipartyMixer> mixer;
    speakersLock_.withLock([&] {
        taken.swap(speakers_);
        mixer = std::exchange(mixer_, nullptr);
        mutedKeys_.clear();
    });
    if (mixer) mixer->teardown();
    for (const auto& [key, session] : taken) {
        session->teardown();
        raiseLeft(*session);
    }
    if (!taken.empty())
        log_.notice(strf("[SFU] left room, cleaned up %ld speakers + mixer", static_cast<long>(taken.size())));
}

// ---------------------------------------------------------------- speakers

void SFURoom::handlePacket(const KZV21Protocol::Packet& packet) {
    assertOnQueue(*queue_);
    // Queued before the room was left.
    if (!present_) return;
    const std::string key = SpeakerSession::keyOf(packet.callSign, packet.ssid);
    auto session = speakersLock_.withLock([&]() -> std::shared_ptr<SpeakerSession> {
        const auto it = speakers_.find(key);
        return it == speakers_.end() ? nullptr : it->second;
    });
    if (!session) {
        try {
            session = std::make_shared<SpeakerSession>(packet.callSign, packet.ssid, jitterTargetMs,
                                                       runtime_.clock());
        } catch (const std::exception& e) {
            // The datagram is lost; the speaker's next one tries again.
            log_.log(LogLevel::error, "[SFU] failed to create SpeakerSession",
                     strf("[SFU] failed to create SpeakerSession for %s: %s", key.c_str(), e.what()));
            return;
        }
        // The session's frames go to the mixer of this stay in the room; a
        // later stay has a mixer of its own and new sessions.
        std::weak_ptr<MultipartyMixer> mixer = speakersLock_.withLock([&] { return mixer_; });
        session->setOnPCMReady([mixer, key](std::span<const int16_t> samples) {
            if (auto m = mixer.lock()) m->write(key, samples);
        });
        // Muted before its first frame when the user muted this speaker
        // earlier in the room; read with the insertion, so that a mute
        // toggled meanwhile lands on the set or on the session.
        speakersLock_.withLock([&] {
            session->setMuted(mutedKeys_.contains(upper(key)));
            speakers_[key] = session;
        });
        // A line per phrase of a speaker: routine, for a debug log (counted
        // by kind, as senders come as the peer likes).
        if (Logger::debugEnabled()) {
            log_.log(LogLevel::debug, "[SFU] speaker joined", strf("[SFU] speaker joined: %s", key.c_str()));
        }
        raiseJoined(*session);
    }
    session->push(packet);
    if (!drainArmed_) armDrain(drainAfter);
}

// The jitter buffers release only on a push: once a speaker pauses, the
// frames its buffer holds back would wait for its next datagram, or be lost
// with the session. One lazily armed timer plays them for every speaker
// whose stream has paused.
void SFURoom::armDrain(Duration delay) {
    assertOnQueue(*queue_);
    drainArmed_ = true;
    std::weak_ptr<SFURoom> weak = weak_from_this();
    drain_.replace(queue_->asyncAfter(delay, [weak] {
        if (auto self = weak.lock()) self->drainPausedSpeakers();
    }));
}

void SFURoom::drainPausedSpeakers() {
    assertOnQueue(*queue_);
    drainArmed_ = false;
    if (!present_) return;
    const TimePoint now = runtime_.clock().now();
    std::vector<std::shared_ptr<SpeakerSession>> sessions;
    speakersLock_.withLock([&] {
        for (const auto& [key, session] : speakers_) sessions.push_back(session);
    });
    std::optional<TimePoint> nextDue;
    for (const auto& session : sessions) {
        if (!session->holdsAudio()) continue;
        const TimePoint due = session->lastActivity() + drainAfter;
        if (now >= due) {
            session->flush();
        } else if (!nextDue || due < *nextDue) {
            nextDue = due;
        }
    }
    if (nextDue) armDrain(*nextDue - now);
}

void SFURoom::cleanupInactiveSpeakers() {
    assertOnQueue(*queue_);
    if (!present_) return;
    const TimePoint now = runtime_.clock().now();
    std::vector<std::shared_ptr<SpeakerSession>> removed;
    speakersLock_.withLock([&] {
        for (auto it = speakers_.begin(); it != speakers_.end();) {
            if (now - it->second->lastActivity() > inactivityLimit) {
                removed.push_back(it->second);
                it = speakers_.erase(it);
            } else {
                ++it;
            }
        }
    });
    const auto mixer = this->mixer();
    const double limit = std::chrono::duration<double>(inactivityLimit).count();
    for (const auto& session : removed) {
        if (Logger::debugEnabled()) {
            log_.log(LogLevel::debug, "[SFU] speaker inactive, removed",
                     strf("[SFU] speaker inactive (%fs), removed: %s", limit, session->key().c_str()));
        }
        // Its last frames were played when its stream paused; the queue in
        // the mixer has long been empty.
        if (mixer) mixer->detach(session->key());
        session->teardown();
        raiseLeft(*session);
    }
}

// ---------------------------------------------------------------- readers

std::vector<std::shared_ptr<SpeakerSession>> SFURoom::snapshot() const {
    std::vector<std::shared_ptr<SpeakerSession>> sessions;
    speakersLock_.withLock([&] {
        sessions.reserve(speakers_.size());
        for (const auto& [key, session] : speakers_) sessions.push_back(session);
    });
    // The levels change while the room plays: each is read once, so the sort
    // compares fixed numbers.
    std::vector<std::pair<float, std::shared_ptr<SpeakerSession>>> byLevel;
    byLevel.reserve(sessions.size());
    for (auto& s : sessions) byLevel.emplace_back(s->audioLevel(), std::move(s));
    std::stable_sort(byLevel.begin(), byLevel.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    sessions.clear();
    for (auto& [level, s] : byLevel) sessions.push_back(std::move(s));
    return sessions;
}

void SFURoom::toggleMute(const std::string& speakerKey) {
    const std::string kept = upper(speakerKey);
    speakersLock_.withLock([&] {
        const auto it = speakers_.find(speakerKey);
        const bool muted = it != speakers_.end() ? !it->second->muted() : !mutedKeys_.contains(kept);
        if (it != speakers_.end()) it->second->setMuted(muted);
        if (muted)
            mutedKeys_.insert(kept);
        else
            mutedKeys_.erase(kept);
    });
}

std::vector<std::string> SFURoom::mutedKeys() const {
    return speakersLock_.withLock([&] { return std::vector<std::string>(mutedKeys_.begin(), mutedKeys_.end()); });
}

std::size_t SFURoom::speakerCount() const {
    return speakersLock_.withLock([&] { return speakers_.size(); });
}

std::shared_ptr<MultipartyMixer> SFURoom::mixer() const {
    return speakersLock_.withLock([&] { return mixer_; });
}

// ---------------------------------------------------------------- handlers

void SFURoom::setOnSpeakerJoined(JoinedHandler handler) { onSpeakerJoined_.set(std::move(handler)); }
void SFURoom::setOnSpeakerLeft(LeftHandler handler) { onSpeakerLeft_.set(std::move(handler)); }

void SFURoom::raiseJoined(const SpeakerSession& session) { onSpeakerJoined_(session); }
void SFURoom::raiseLeft(const SpeakerSession& session) { onSpeakerLeft_(session.callsign(), int64_t{session.ssid()}); }

}  // namespace ptt
