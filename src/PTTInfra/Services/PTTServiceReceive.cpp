#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"

// The receiving half: every datagram from the server, dispatched by type on
// the owner; voice through the owner's jitter buffer, decoded and played on
// the codec-switch queue; turns into call records.

namespace ptt {

namespace {

JitterBuffer::Config jitterConfig(AudioCodec codec, int payloadSize) {
    // Old servers send G.711 in 500-byte packets of 62 ms.
    if (codec == AudioCodec::opus || payloadSize <= 200) return {20, 60, 120, 20, 10, 3, 30};
    return {62, 186, 372, 62, 10, 3, 30};
}

const char* jitterConfigName(AudioCodec codec, int payloadSize) {
    if (codec == AudioCodec::opus) return "Opus: 20-60ms (1-3包)";
    if (payloadSize > 200) return "G711: 62-186ms (旧500B)";
    return "G711: 20-60ms (新160B)";
}

std::string codecName(AudioCodec codec) { return std::string(rawValue(codec)); }

std::optional<double> widen(std::optional<float> v) {
    return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- dispatch

void PTTService::handleReceivedData(std::span<const uint8_t> datagram) {
    assertOnQueue(*control_);
    // Handed over before a disconnect (or before a newer connect): that link
    // is gone, and nothing it carried may report a speaker or a state now.
    if (!linkOpen_) return;
    updateLastServerResponse();
    const auto packet = KZV21Protocol::parse(datagram);
    if (!packet) return;
    switch (packet->type) {
        case KZV21PacketType::heartbeat:
            onHeartbeatReceived_(packet->callSign, int64_t{packet->ssid}, widen(packet->latitude),
                                 widen(packet->longitude));
            break;
        case KZV21PacketType::text:
            handleTextPacket(*packet);
            break;
        case KZV21PacketType::voice:
        case KZV21PacketType::opus:
        case KZV21PacketType::serverVoice:
            if (voicePayloadWithinBounds(*packet)) handleVoicePacket(*packet);
            break;
        case KZV21PacketType::unknown:
            break;
    }
}

// ---------------------------------------------------------------- one voice datagram

// A payload larger than any packet of its codec is no voice: taken in, it
// would be archived and queued at its full size (a sender can make them as
// large as a datagram goes). It is dropped before it reaches the turn.
bool PTTService::voicePayloadWithinBounds(const KZV21Protocol::Packet& packet) const {
    const bool isOpus = packet.type == KZV21PacketType::opus;
    const size_t bound = isOpus ? maxOpusPayloadBytes : maxG711PayloadBytes;
    if (packet.payload.size() <= bound) return true;
    log_.error(strf("⚠️ RX voice dropped: %s payload over %zu bytes", isOpus ? "opus" : "g711", bound));
    return false;
}

void PTTService::handleVoicePacket(const KZV21Protocol::Packet& packet) {
    assertOnQueue(*control_);
    if (owned().groupType == sfuGroupType) {
        handleSFUMultiStream(packet);
        return;
    }
    const AudioCodec codec = packet.type == KZV21PacketType::opus ? AudioCodec::opus : AudioCodec::g711;
    const int payloadSize = static_cast<int>(packet.payload.size());

    // Who speaks. A conference relay ("HUBMIX...") carries on the turn of the
    // speaker heard now instead of starting one of its own.
    std::string speaker = packet.displayString();
    const auto& current = owned().speaker;
    if (owned().conferenceMode && speaker.starts_with("HUBMIX") && current) speaker = *current;
    const bool newTurn = !(current && *current == speaker);
    const bool afterPause = !current;  // no turn was open

    // A new speaker is set up before the datagram that starts the turn is
    // fed, so that its first 20 ms are played and nothing left of the
    // previous turn is played inside it.
    if (newTurn) {
        rxTurnId_ = ++lastTurnId_;
        rxDrainReleases_ = 0;
        pendingRxUnderruns_ = 0;
        rxJitterRanOutAt_.reset();
        rxJitterStarvedAt_.reset();
        publish([&](Published& p) {
            p.speaker = speaker;
            p.speakerDmrID = packet.dmrID;
        });
        // The previous speaker's last packets are still held back for
        // jitter; they play before anything of the new turn.
        if (jitterBuffer_) jitterBuffer_->flush();
        RxTurn previous = std::exchange(rxTurn_, RxTurn{});
        const bool previousCaptioned = previous.recognitionSessionId.has_value();
        rxTurn_.id = rxTurnId_;
        rxTurn_.startTime = wallNow();
        rxTurn_.startedAt = runtime_.clock().now();
        rxTurn_.callSign = packet.callSign;
        rxTurn_.ssid = packet.ssid;
        // Whatever turn was still open ends here, whether its speaker was cut
        // short or its time-out has not finished it yet.
        if (previous.id != 0) deliverReceiveRecord(std::move(previous));
        if (jitterBuffer_) jitterBuffer_->clear();
        // In line with the playing: what of the previous turn is already on
        // its way plays first. After a pause the playback ring has run dry,
        // which it would count as an underrun at the next write and answer
        // with a larger prebuffer (and the jitter buffer with a larger
        // target): a delay that grows with every turn. Nothing of the link is
        // left in it to lose, so it starts afresh instead.
        // While the link's playback is suspended the ring is someone else's.
        const bool restartRing = afterPause && !owned().rxPlaybackSuspended;
        codecSwitchQueue_->async([weak = weak_from_this(), restartRing, afterPause, codec, payloadSize] {
            auto self = weak.lock();
            if (!self) return;
            if (restartRing) self->audioEngine_->clearPlayBuffer();
            // The decoder's memory is the previous turn's voice, which would
            // sound in the first frames of this one.
            if (afterPause && self->rxOpusDecoder_) self->rxOpusDecoder_->resetDecoder();
            self->audioEngine_->configureForRxCodec(codec, payloadSize);
            self->beginTurnPlayout();
        });
        // Sequence numbers of another sender say nothing about losses.
        lastRxSeq_.reset();
        keepAlive_->setVoiceActive(true);
        lastVoiceActivityTime_ = nowNanos();
        onSpeakerChanged_(std::optional<std::string>(speaker));
        onStateChanged_(PTTServiceState::receiving(speaker));
        beginTurnRecognition(speaker, codec, previousCaptioned);
    }

    // Into the stream. The datagram that switches the codec is voice like
    // any other (the first 20 ms of every first Opus turn after a connect):
    // it goes into the buffer built for it.
    if (codec != currentRxCodec_) {
        log_.notice(strf("[Codec] 编码切换: %s → %s", codecName(currentRxCodec_).c_str(), codecName(codec).c_str()));
        recreateJitterBuffer(codec, payloadSize);
        lastRxSeq_.reset();
    }
    if (jitterBuffer_) {
        // This packet shows that the stream went on past the underruns met
        // since the previous one: they were starvation inside the stream.
        for (; pendingRxUnderruns_ > 0; --pendingRxUnderruns_) jitterBuffer_->reportUnderrun();
        // The buffer sat empty for half a packet or more: the stream ran
        // later than the hold covers.
        if (const auto ranOut = std::exchange(rxJitterRanOutAt_, std::nullopt);
            ranOut && runtime_.clock().now() - *ranOut >= jitterDrainDelay() / 2)
            rxJitterStarvedAt_ = runtime_.clock().now();
        jitterBuffer_->push(packet.seq, packet.payload, codec);
        noteHeldVoice();
    } else {
        playAudioPacket(packet.payload, codec);
    }

    // Losses: gaps in the sequence numbers of one sender's stream. Nothing is
    // counted against a number that is not known (start, new speaker, codec
    // change, disconnect), and all-zero streams never count.
    uint64_t lost = 0;
    if (lastRxSeq_) {
        const auto gap = static_cast<int16_t>(static_cast<uint16_t>(packet.seq - *lastRxSeq_));
        if (gap >= 2) lost = static_cast<uint64_t>(gap - 1);
    }
    lastRxSeq_ = packet.seq;
    publish([&](Published& p) {
        ++p.packetsReceived;
        p.packetsLost += lost;
        p.receiveCodec = codec;
    });

    if (packet.latitude && packet.longitude)
        onHeartbeatReceived_(packet.callSign, int64_t{packet.ssid}, widen(packet.latitude), widen(packet.longitude));

    if (rxTurn_.id == rxTurnId_ && rxTurn_.id != 0) {
        // A record holds one codec's audio: at a codec switch inside the turn
        // the record so far ends and the rest of the turn gets one of its own.
        if (!rxTurn_.archive.empty() && rxTurn_.codec != codec) {
            RxTurn next;
            next.id = rxTurn_.id;
            next.startTime = wallNow();
            next.callSign = rxTurn_.callSign;
            next.ssid = rxTurn_.ssid;
            next.recognitionSessionId = rxTurn_.recognitionSessionId;
            next.transcription = rxTurn_.transcription;
            next.startedAt = runtime_.clock().now();
            deliverReceiveRecord(std::exchange(rxTurn_, std::move(next)));
        }
        archiveReceivedFrame(codec, packet.payload);
        rxTurn_.codec = codec;
        const double soundSeconds = codec == AudioCodec::opus
                                        ? OpusCodec::frameDurationMs / 1000.0
                                        : static_cast<double>(packet.payload.size()) / 8000.0;
        rxTurn_.soundEndTime = wallNow() + soundSeconds;
    }
    noteVoiceForTurnEnd();
}

// A turn that never ends (or a flood) must not hold memory without limit:
// its record keeps the first 10 minutes or 8 MB, whichever comes first, and
// the rest of the turn is played but not kept.
void PTTService::archiveReceivedFrame(AudioCodec codec, std::span<const uint8_t> payload) {
    assertOnQueue(*control_);
    RxTurn& turn = rxTurn_;
    if (turn.archiveFull) return;
    const size_t entry = payload.size() + (codec == AudioCodec::opus ? 2 : 0);
    const bool tooLong = runtime_.clock().now() - turn.startedAt >= maxReceiveArchiveDuration;
    if (tooLong || turn.archive.size() + entry > maxReceiveArchiveBytes) {
        turn.archiveFull = true;
        log_.notice(strf("📼 RX record of %s full (%s): keeping its first %zu bytes", turn.callSign.value_or("").c_str(),
                         tooLong ? "10 min" : "8 MB", turn.archive.size()));
        return;
    }
    appendArchivedFrame(turn.archive, codec, payload);
}

// ---------------------------------------------------------------- the stream buffer

void PTTService::recreateJitterBuffer(AudioCodec codec, int payloadSize) {
    assertOnQueue(*control_);
    cleanupJitterBuffer();
    // While the link's playback is suspended the ring holds another
    // producer's audio, which a codec change of the link must leave alone.
    const bool clearRing = !owned().rxPlaybackSuspended;
    codecSwitchQueue_->async([engine = audioEngine_, clearRing, codec, payloadSize] {
        if (clearRing) engine->clearPlayBuffer();
        engine->configureForRxCodec(codec, payloadSize);
    });

    auto jb = std::make_shared<JitterBuffer>(jitterConfig(codec, payloadSize), runtime_.clock());
    // Pushes happen on the owner only, and so do the releases.
    std::weak_ptr<PTTService> weak = weak_from_this();
    jb->setOnPacketReady([weak](const JitterBuffer::Packet& packet) {
        if (auto self = weak.lock()) self->handleJitterBufferPacket(packet);
    });
    jitterBuffer_ = jb;
    // Runs on the producer's thread under the engine's playback lock: the
    // underrun is only handed to the owner there (see notePlaybackUnderrun).
    std::weak_ptr<JitterBuffer> weakJb = jb;
    audioEngine_->setPlaybackUnderrunCallback([weak, weakJb] {
        if (auto self = weak.lock())
            self->post([weakJb](PTTService& s) { s.notePlaybackUnderrun(weakJb); });
    });
    currentRxCodec_ = codec;
    startJitterBufferCheckTimer();
    lastAudioCheckRestartTimeMs_ = mediaTimeMs();
    log_.notice(strf("[JitterBuffer] 🟢 已初始化（编码感知: %s）", jitterConfigName(codec, payloadSize)));
}

void PTTService::cleanupJitterBuffer() {
    assertOnQueue(*control_);
    jitterBufferCheckTimer_.cancel();
    jitterDrain_.cancel();
    pendingRxUnderruns_ = 0;
    rxJitterRanOutAt_.reset();
    rxJitterStarvedAt_.reset();
    if (auto jb = std::exchange(jitterBuffer_, nullptr)) {
        jb->setOnPacketReady(nullptr);
        jb->clear();
    }
    audioEngine_->setPlaybackUnderrunCallback(nullptr);
    currentRxCodec_ = AudioCodec::g711;
}

// A larger hold helps playback only against a stream that runs late: when
// the jitter buffer had run out (the drain gave out its last packet and the
// next came half a packet or more later) before the playback ring ran dry.
// An underrun while it still held audio (the device took a larger share at
// once, a release a little late) is not helped by holding more, only
// delayed: counted, such underruns raised the hold to its maximum within a
// few turns, for good while turns keep coming, with as many underruns as
// before. And the underrun counts only when the stream goes on after it:
// the ring runs dry too when the stream stops (the end of a turn: its last
// packets reach the ring a little after it has played everything before
// them). So it waits here for the stream's next packet (handleVoicePacket
// reports it then), and the end of the turn or a new speaker forgets it.
void PTTService::notePlaybackUnderrun(const std::weak_ptr<JitterBuffer>& from) {
    assertOnQueue(*control_);
    const auto jb = from.lock();
    if (!jb || jb != jitterBuffer_ || rxTurnId_ == 0) return;
    const auto starved = std::exchange(rxJitterStarvedAt_, std::nullopt);
    if (!starved || runtime_.clock().now() - *starved >= AudioFloatRingBuffer::streamPause) return;
    pendingRxUnderruns_ += 1;
}

void PTTService::startJitterBufferCheckTimer() {
    assertOnQueue(*control_);
    std::weak_ptr<PTTService> weak = weak_from_this();
    jitterBufferCheckTimer_.replace(jitterBufferCheckQueue_->scheduleRepeating(1s, 1s, 100ms, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->post([](PTTService& s) {
            if (s.jitterBuffer_) s.jitterBuffer_->checkDowngrade();
        });
    }));
    log_.notice("[JitterBuffer] ⏰ 降级检查定时器已启动");
}

// The buffer releases only on a push, so when the stream stops (the end of
// a turn, or a stall) the packets it holds back would wait for the next one.
// Once no packet has come for one packet's time, the oldest plays, and one
// more for every further packet's time without a push: by then the playback
// ring holds about nothing more, and a packet released any later would find
// it dry. One timer, moved to one packet's time after every push: armed only
// when none was, it went off once per packet (its deadline is about when the
// next packet comes), each time a wake-up of a pool thread; moved, the
// runtime sets the sleeping thread's alarm later without waking it, so it
// goes off only when a packet is late or the stream stops.
void PTTService::noteHeldVoice() {
    assertOnQueue(*control_);
    lastRxPushAt_ = runtime_.clock().now();
    armJitterDrain(jitterDrainDelay());
}

Duration PTTService::jitterDrainDelay() const {
    const int packetMs = jitterBuffer_ ? jitterBuffer_->config().packetDurationMs : 20;
    return std::chrono::milliseconds(packetMs);
}

void PTTService::armJitterDrain(Duration delay) {
    assertOnQueue(*control_);
    std::weak_ptr<PTTService> weak = weak_from_this();
    jitterDrain_.replace(receiveTimeoutQueue_->asyncAfter(delay, [weak] {
        if (auto self = weak.lock()) self->post([](PTTService& s) { s.handleJitterDrain(); });
    }));
}

void PTTService::handleJitterDrain() {
    assertOnQueue(*control_);
    if (!jitterBuffer_ || !linkOpen_) return;
    const TimePoint now = runtime_.clock().now();
    if (const TimePoint due = lastRxPushAt_ + jitterDrainDelay(); now < due) {
        armJitterDrain(due - now);
        return;
    }
    // One packet per packet's time, as the pushes that did not come would
    // have released them: a late packet then costs the stream nothing more
    // than its lateness, and the end of a turn plays out evenly.
    if (jitterBuffer_->stats().currentBufferMs > 0) rxDrainReleases_ += 1;
    if (jitterBuffer_->releaseOldest()) {
        armJitterDrain(jitterDrainDelay());
    } else if (rxTurnId_ != 0) {
        rxJitterRanOutAt_ = now;
    }
}

// ---------------------------------------------------------------- decode and play

void PTTService::handleJitterBufferPacket(const JitterBuffer::Packet& packet) {
    schedulePlayback(packet.payload, packet.codec, false, jitterBuffer_ ? jitterBuffer_->heldMs(packet) : -1);
}

void PTTService::playAudioPacket(std::span<const uint8_t> payload, AudioCodec codec) {
    schedulePlayback(payload, codec, true, -1);
}

// Decides on the owner whether a released packet is played, and hands it to
// the codec-switch queue when it is.
void PTTService::schedulePlayback(std::span<const uint8_t> payload, AudioCodec codec, bool fallbackPath,
                                  int64_t heldMs) {
    assertOnQueue(*control_);
    if (owned().rxPlaybackSuspended) return;
    const bool interrupted = owned().audioInterrupted;
    if (interrupted || !audioEngine_->isEngineRunning()) {
        if (rxSkippedDuringInterruption_++ == 0) {
            const char* why = interrupted ? "interrupted" : "engine stopped";
            log_.notice(fallbackPath ? strf("🔇 RX playback suspended (fallback path): audio %s", why)
                                     : strf("🔇 RX playback suspended: audio %s, skipping decode+write", why));
        }
        return;
    }
    if (const auto skipped = std::exchange(rxSkippedDuringInterruption_, 0); skipped > 0) {
        log_.notice(fallbackPath
                        ? strf("🔊 RX playback resumed (fallback path) after skipping %ld packets", static_cast<long>(skipped))
                        : strf("🔊 RX playback resumed after skipping %ld packets", static_cast<long>(skipped)));
    }
    // An Opus packet under 2 bytes (the sender's DTX in a pause, 50 a
    // second) is 20 ms of silence and is played as the decoder's
    // concealment, which fades into silence: playing nothing would let the
    // ring run dry in every pause inside a turn, and each underrun raises the
    // playback delay for good.
    if (payload.empty() && codec != AudioCodec::opus) return;

    PlayJob job{Bytes(payload.begin(), payload.end()), codec, rxPlaybackGeneration_.load(std::memory_order_acquire),
                owned().speechRecognitionEnabled && rxTurn_.recognitionSessionId ? speechRecognizer_ : nullptr,
                heldMs, runtime_.clock().now()};
    codecSwitchQueue_->async([weak = weak_from_this(), job = std::move(job)] {
        if (auto self = weak.lock()) self->decodeAndPlay(job);
    });
    checkPlaybackAndRestartIfNeeded();
}

void PTTService::decodeAndPlay(const PlayJob& job) {
    assertOnQueue(*codecSwitchQueue_);
    if (job.generation != rxPlaybackGeneration_.load(std::memory_order_acquire)) return;
    std::vector<int16_t> samples;
    if (job.codec == AudioCodec::opus) {
        if (!rxOpusDecoder_) {
            try {
                rxOpusDecoder_ = std::make_shared<OpusCodec>(true);
            } catch (const OpusError&) {
                return;
            }
        }
        // Silence and damaged packets are counted for the turn's line, never
        // logged one by one: a peer's pause sends fifty a second.
        rxPlayout_.opus.count(rxOpusDecoder_->decodeReceived(job.payload, samples));
    } else {
        samples = G711Codec::decode(job.payload);
    }
    if (samples.empty()) return;

    const int rate = sampleRate(job.codec);
    const int ringMs = audioEngine_->playbackBufferedSamples() / 48;
    audioEngine_->playInt16(samples, rate);
    RxPlayoutTally& t = rxPlayout_;
    t.levels.note(ringMs, job.heldMs);
    // Seconds from the first write; one without a write (the stream held up
    // that long) stays in the series, empty.
    const TimePoint now = runtime_.clock().now();
    if (t.seconds.empty()) t.secondStartedAt = now - 1s;
    while (t.seconds.size() < kPlayoutSecondsKept && now - t.secondStartedAt >= 1s) {
        t.secondStartedAt += 1s;
        t.seconds.push_back({.levels = {},
                             .deviceMs = static_cast<int>(std::lround(audioEngine_->deviceOutputLatencyMs())),
                             .underrunsBefore = audioEngine_->playbackRingStats().underrunCount});
    }
    if (now - t.secondStartedAt < 1s) t.seconds.back().levels.note(ringMs, job.heldMs);
    t.hopUsSum += std::chrono::duration_cast<std::chrono::microseconds>(now - job.releasedAt).count();
    if (job.recognizer) job.recognizer->appendAudio(samples, rate);
    onVolumeLevel_(audioEngine_->playbackStats().rmsLevel);
}

// Runs for every packet handed to playing: the engine may have stopped
// calling back without telling anyone (after an interruption or a device
// change), and only the voice that does not come out shows it. The restart
// is queued on the owner for the link of this moment, and does nothing when
// that link has been closed (or replaced) by the time it runs.
void PTTService::checkPlaybackAndRestartIfNeeded() {
    assertOnQueue(*control_);
    if (isAudioPausedForExternalTakeover_) return;
    const uint64_t last = lastAudioCheckRestartTimeMs_;
    const uint64_t now = mediaTimeMs();
    if (last != 0) {
        if (now < last) {
            lastAudioCheckRestartTimeMs_ = 0;
            return;
        }
        if (now - last < playbackCheckGraceMs) return;
    }
    if (audioEngine_->isPlaybackCallbackActive(playbackCallbackSilenceMs)) return;
    // The grace starts now, not when the owner gets to the restart: the
    // packets arriving meanwhile must not queue restarts of their own.
    lastAudioCheckRestartTimeMs_ = now;
    log_.error("⚠️ Audio check: playback callback NOT active, triggering restart...");
    post([generation = connectGeneration_](PTTService& s) {
        if (generation != s.connectGeneration_ || !s.linkOpen_ || s.isAudioPausedForExternalTakeover_) {
            s.log_.notice("🔔 Audio restart skipped: the link it was queued for is closed");
            return;
        }
        s.performAudioRestart();
    });
}

// ---------------------------------------------------------------- end of turn

void PTTService::noteVoiceForTurnEnd() {
    assertOnQueue(*control_);
    lastRxVoiceAt_ = runtime_.clock().now();
    if (!rxTimeoutArmed_)
        armReceiveTimeout(currentRxCodec_ == AudioCodec::opus ? opusTurnEndTimeout : g711TurnEndTimeout);
}

void PTTService::armReceiveTimeout(Duration delay) {
    assertOnQueue(*control_);
    rxTimeoutArmed_ = true;
    std::weak_ptr<PTTService> weak = weak_from_this();
    receiveTimeout_.replace(receiveTimeoutQueue_->asyncAfter(delay, [weak] {
        if (auto self = weak.lock()) self->post([](PTTService& s) { s.handleVoiceEnd(); });
    }));
}

void PTTService::handleVoiceEnd() {
    assertOnQueue(*control_);
    rxTimeoutArmed_ = false;
    if (rxTurnId_ == 0) return;
    // Voice that came after the time-out was armed keeps the turn going.
    const Duration timeout = currentRxCodec_ == AudioCodec::opus ? opusTurnEndTimeout : g711TurnEndTimeout;
    const TimePoint now = runtime_.clock().now();
    if (const TimePoint end = lastRxVoiceAt_ + timeout; now < end) {
        armReceiveTimeout(end - now);
        return;
    }
    // No push will come to release what the buffer holds back: the turn's
    // last packets play now, before the turn is closed.
    if (jitterBuffer_) jitterBuffer_->flush();
    pendingRxUnderruns_ = 0;
    codecSwitchQueue_->async([weak = weak_from_this(), target = jitterBuffer_ ? jitterBuffer_->stats().currentTargetMs : 0,
                              drains = rxDrainReleases_] {
        if (auto self = weak.lock()) self->logTurnPlayout(target, drains);
    });
    const uint64_t turnId = std::exchange(rxTurnId_, 0);
    if (rxTurn_.id == turnId) endTurnRecognition();
    // The record first: whoever sees the speaker gone finds the turn's record.
    finalizeReceiveRecord(turnId);
    publish([](Published& p) {
        p.speaker.reset();
        p.speakerDmrID.reset();
    });
    lastVoiceActivityTime_ = nowNanos();
    onSpeakerChanged_(std::optional<std::string>());
    const bool talking = owned().talking;
    onStateChanged_(talking ? PTTServiceState::talking() : PTTServiceState::connected());
    if (!talking) keepAlive_->setVoiceActive(false);
}

void PTTService::RxPlayoutLevels::note(int ringMs, int64_t heldMs) {
    writes += 1;
    ringMsSum += ringMs;
    ringMsMin = std::min(ringMsMin, ringMs);
    ringMsMax = std::max(ringMsMax, ringMs);
    if (heldMs >= 0) {
        heldMsSum += heldMs;
        heldCount += 1;
    }
}

void PTTService::beginTurnPlayout() {
    assertOnQueue(*codecSwitchQueue_);
    rxPlayout_ = RxPlayoutTally{};
    rxPlayout_.ringAtStart = audioEngine_->playbackRingStats();
    rxPlayout_.trimAtStart = audioEngine_->playbackTrimStats();
    rxPlayout_.deviceUnderrunsAtStart = audioEngine_->deviceOutputUnderruns();
}

// One line per received turn: the ring's underruns (all, and those inside
// the stream that reach the adaptation), its prebuffer raises and prebuffer,
// the jitter target, the packets the drain timer released, and the averages
// of the jitter hold, the hop to the ring and the ring's level at each write,
// the sound the engine shed to keep the delay (in pauses, by speeding up),
// the times the device itself ran dry (holes after the engine), and where
// the delay sat second by second.
// A turn's end leaves the ring dry; that underrun shows in the next line.
void PTTService::logTurnPlayout(int jitterTargetMs, int drainReleases) {
    assertOnQueue(*codecSwitchQueue_);
    // One per turn: a debug line, for measuring (the benchmarks run the app
    // with VELTRANO_LOG=debug).
    if (!Logger::debugEnabled()) return;
    const RxPlayoutTally& t = rxPlayout_;
    const auto now = audioEngine_->playbackRingStats();
    const auto trimmed = audioEngine_->playbackTrimStats();
    const RxPlayoutLevels& l = t.levels;
    // A unit built since the turn began counts afresh.
    const uint64_t deviceUnderruns = audioEngine_->deviceOutputUnderruns();
    const uint64_t deviceUnderrunsInTurn =
        deviceUnderruns >= t.deviceUnderrunsAtStart ? deviceUnderruns - t.deviceUnderrunsAtStart : deviceUnderruns;
    const double writes = static_cast<double>(std::max<int64_t>(1, l.writes));
    log_.debug(strf("[Playout] turn: underruns %llu (in stream %llu), prebuffer raises %llu, prebuffer %.1f ms, "
                     "jitter target %d ms, drain releases %d, writes %lld, held %.1f ms, hop %.2f ms, "
                     "ring %d/%.1f/%d ms, opus frames %llu/%llu silent/%llu undecodable, "
                     "shed %.1f ms in pauses/%.1f ms sped up, device underruns %llu",
                     static_cast<unsigned long long>(now.underrunCount - t.ringAtStart.underrunCount),
                     static_cast<unsigned long long>(now.streamUnderrunCount - t.ringAtStart.streamUnderrunCount),
                     static_cast<unsigned long long>(now.prebufferRaiseCount - t.ringAtStart.prebufferRaiseCount),
                     audioEngine_->playbackPrebufferSamples() / 48.0, jitterTargetMs, drainReleases,
                     static_cast<long long>(l.writes),
                     l.heldCount > 0 ? static_cast<double>(l.heldMsSum) / static_cast<double>(l.heldCount) : -1.0,
                     static_cast<double>(t.hopUsSum) / writes / 1000.0, l.writes > 0 ? l.ringMsMin : 0,
                     static_cast<double>(l.ringMsSum) / writes, l.ringMsMax,
                     static_cast<unsigned long long>(t.opus.total()), static_cast<unsigned long long>(t.opus.silence),
                     static_cast<unsigned long long>(t.opus.undecodable),
                     static_cast<double>(trimmed.quietSamples - t.trimAtStart.quietSamples) / 48.0,
                     static_cast<double>(trimmed.spedUpSamples - t.trimAtStart.spedUpSamples) / 48.0,
                     static_cast<unsigned long long>(deviceUnderrunsInTurn))
                + describePlayoutSeconds(t, now.underrunCount));
}

// ", by second (ring min/mean/held/device ms/underruns) 20/30/20/25/0 ...":
// where the turn's delay sat, second by second.
std::string PTTService::describePlayoutSeconds(const RxPlayoutTally& t, uint64_t underrunsNow) {
    if (t.seconds.empty()) return {};
    std::string out = ", by second (ring min/mean/held/device ms/underruns)";
    for (size_t i = 0; i < t.seconds.size(); ++i) {
        const RxPlayoutTally::Second& second = t.seconds[i];
        const RxPlayoutLevels& s = second.levels;
        const int ring = s.writes > 0 ? s.ringMsMin : -1;
        const long long mean = s.writes > 0 ? s.ringMsSum / s.writes : -1;
        const long long held = s.heldCount > 0 ? s.heldMsSum / s.heldCount : -1;
        const uint64_t until = i + 1 < t.seconds.size() ? t.seconds[i + 1].underrunsBefore : underrunsNow;
        out += strf(" %d/%lld/%lld/%d/%llu", ring, mean, held, second.deviceMs,
                    static_cast<unsigned long long>(until - second.underrunsBefore));
    }
    return out;
}

void PTTService::finalizeReceiveRecord(uint64_t turnId) {
    assertOnQueue(*control_);
    if (rxTurn_.id == 0 || rxTurn_.id != turnId) return;
    deliverReceiveRecord(std::exchange(rxTurn_, RxTurn{}));
}

void PTTService::deliverReceiveRecord(RxTurn turn) {
    assertOnQueue(*control_);
    if (!turn.startTime || !turn.callSign || turn.archive.empty()) return;
    const auto& config = owned().config;
    // The turn lasted as long as its sound: the sender's record of it spans
    // the same time, and the two show the same length.
    const double endTime = std::max(*turn.startTime, turn.soundEndTime.value_or(wallNow()));
    CallRecord record(*turn.callSign, turn.ssid, *turn.startTime, endTime, false, std::move(turn.archive),
                      config ? config->groupId : 0, turn.codec, std::move(turn.transcription));
    record.setRecognitionSessionId(turn.recognitionSessionId);
    onCallEnded_(record);
}

}  // namespace ptt
