#include <string_view>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"

// The receiving half: every datagram from the server, dispatched by type;
// voice through the jitter buffer into the engine, turns into call records.

namespace ptt {

namespace {

constexpr uint32_t kSeqKnown = 0x10000;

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
            handleVoicePacket(*packet);
            break;
        case KZV21PacketType::unknown:
            break;
    }
}

// ---------------------------------------------------------------- one voice datagram

void PTTService::handleVoicePacket(const KZV21Protocol::Packet& packet) {
    if (currentGroupType() == sfuGroupType) {
        handleSFUMultiStream(packet);
        return;
    }
    const AudioCodec codec = packet.type == KZV21PacketType::opus ? AudioCodec::opus : AudioCodec::g711;
    const int payloadSize = static_cast<int>(packet.payload.size());

    // Who speaks. A conference relay ("HUBMIX...") carries on the turn of the
    // speaker heard now instead of starting one of its own.
    std::string speaker = packet.displayString();
    const bool conference = isConferenceMode();
    struct Decision {
        bool newTurn = false;
        bool afterPause = false;  // no turn was open
        uint64_t generation = 0;
        uint64_t turnId = 0;
    };
    const Decision decision = stateLock_.withLock([&] {
        Decision d;
        if (conference && speaker.starts_with("HUBMIX") && currentSpeaker_) speaker = *currentSpeaker_;
        d.newTurn = !(currentSpeaker_ && *currentSpeaker_ == speaker);
        d.afterPause = !currentSpeaker_;
        d.generation = ++rxActivityGeneration_;
        if (d.newTurn) {
            rxTurnId_ = ++lastTurnId_;
            currentSpeaker_ = speaker;
            currentSpeakerDmrID_ = packet.dmrID;
        }
        d.turnId = rxTurnId_;
        return d;
    });

    // A new speaker is set up before the datagram that starts the turn is
    // fed, so that its first 20 ms are played and nothing left of the
    // previous turn is played inside it.
    if (decision.newTurn) {
        RxTurn previous;
        archiveLock_.withLock([&] {
            previous = std::exchange(rxTurn_, RxTurn{});
            rxTurn_.id = decision.turnId;
            rxTurn_.startTime = wallNow();
            rxTurn_.callSign = packet.callSign;
            rxTurn_.ssid = packet.ssid;
        });
        // Whatever turn was still open ends here, whether its speaker was cut
        // short or its time-out has not finished it yet.
        if (previous.id != 0) deliverReceiveRecord(std::move(previous));
        codecSwitchQueue_->sync([&] {
            if (auto jb = currentJitterBuffer()) jb->clear();
            // After a pause the playback ring has run dry, which it would
            // count as an underrun at the next write and answer with a
            // larger prebuffer (and the jitter buffer with a larger target):
            // a delay that grows with every turn. Nothing of the link is left
            // in it to lose, so it starts afresh instead.
            if (decision.afterPause) audioEngine_->clearPlayBuffer();
            audioEngine_->configureForRxCodec(codec, payloadSize);
        });
        // Sequence numbers of another sender say nothing about losses.
        lastRxSeq_.store(0, std::memory_order_relaxed);
        keepAlive_->setVoiceActive(true);
        lastVoiceActivityTime_.store(nowNanos(), std::memory_order_release);
        onSpeakerChanged_(std::optional<std::string>(speaker));
        onStateChanged_(PTTServiceState::receiving(speaker));
        if (speechRecognitionEnabled()) {
            if (auto recognizer = speechRecognizer()) recognizer->startRecognition(speaker, sampleRate(codec));
        }
    }

    // Into the stream.
    codecSwitchQueue_->sync([&] {
        if (codec != currentRxCodec_.load(std::memory_order_acquire)) {
            log_.notice(strf("[Codec] 编码切换: %s → %s", codecName(currentRxCodec_.load()).c_str(),
                             codecName(codec).c_str()));
            recreateJitterBuffer(codec, payloadSize);
            currentRxCodec_.store(codec, std::memory_order_release);
            lastRxSeq_.store(0, std::memory_order_relaxed);
            return;  // the datagram that switched is not played
        }
        if (auto jb = currentJitterBuffer()) {
            jb->push(packet.seq, packet.payload, codec);
        } else {
            playAudioPacket(packet.payload, codec);
        }
    });

    // Losses: gaps in the sequence numbers of one sender's stream. Nothing is
    // counted against a number that is not known (start, new speaker, codec
    // change, disconnect), and all-zero streams never count.
    packetsReceived_.fetch_add(1, std::memory_order_relaxed);
    const uint32_t last = lastRxSeq_.exchange(kSeqKnown | packet.seq, std::memory_order_relaxed);
    if (last & kSeqKnown) {
        const auto gap = static_cast<int16_t>(static_cast<uint16_t>(packet.seq - static_cast<uint16_t>(last)));
        if (gap >= 2) packetsLost_.fetch_add(static_cast<uint64_t>(gap - 1), std::memory_order_relaxed);
    }

    if (packet.latitude && packet.longitude)
        onHeartbeatReceived_(packet.callSign, int64_t{packet.ssid}, widen(packet.latitude), widen(packet.longitude));

    archiveLock_.withLock([&] {
        if (rxTurn_.id != decision.turnId) return;
        Bytes entry;
        if (codec == AudioCodec::opus) {
            entry.reserve(packet.payload.size() + 2);
            entry.push_back(static_cast<uint8_t>(packet.payload.size() & 0xFF));
            entry.push_back(static_cast<uint8_t>((packet.payload.size() >> 8) & 0xFF));
        }
        entry.insert(entry.end(), packet.payload.begin(), packet.payload.end());
        rxTurn_.archive.push_back(std::move(entry));
        rxTurn_.codec = codec;
    });
    receiveCodec_.store(codec, std::memory_order_release);
    resetReceiveTimeout(decision.generation);
}

// The multi-speaker room decodes and mixes every speaker on its own; until it
// exists here, its voice is not played by the single-stream path either.
void PTTService::handleSFUMultiStream(const KZV21Protocol::Packet&) {}

// ---------------------------------------------------------------- the stream buffer

std::shared_ptr<JitterBuffer> PTTService::currentJitterBuffer() const {
    return jitterLock_.withLock([&] { return jitterBuffer_; });
}

void PTTService::recreateJitterBuffer(AudioCodec codec, int payloadSize) {
    cleanupJitterBufferUnsafe();
    audioEngine_->clearPlayBuffer();
    audioEngine_->configureForRxCodec(codec, payloadSize);

    auto jb = std::make_shared<JitterBuffer>(jitterConfig(codec, payloadSize), runtime_.clock());
    std::weak_ptr<PTTService> weak = weak_from_this();
    jb->setOnPacketReady([weak](const JitterBuffer::Packet& packet) {
        if (auto self = weak.lock()) self->handleJitterBufferPacket(packet);
    });
    jitterLock_.withLock([&] { jitterBuffer_ = jb; });
    std::weak_ptr<JitterBuffer> weakJb = jb;
    audioEngine_->setPlaybackUnderrunCallback([weakJb] {
        if (auto b = weakJb.lock()) b->reportUnderrun();
    });
    currentRxCodec_.store(codec, std::memory_order_release);
    startJitterBufferCheckTimer();
    lastAudioCheckRestartTimeMs_.store(mediaTimeMs(), std::memory_order_relaxed);
    log_.notice(strf("[JitterBuffer] 🟢 已初始化（编码感知: %s）", jitterConfigName(codec, payloadSize)));
}

void PTTService::cleanupJitterBufferUnsafe() {
    auto [timer, jb] = jitterLock_.withLock([&] {
        return std::make_pair(std::exchange(jitterBufferCheckTimer_, nullptr), std::exchange(jitterBuffer_, nullptr));
    });
    if (timer) timer->cancel();
    if (jb) {
        jb->setOnPacketReady(nullptr);
        jb->clear();
    }
    audioEngine_->setPlaybackUnderrunCallback(nullptr);
    currentRxCodec_.store(AudioCodec::g711, std::memory_order_release);
}

void PTTService::cleanupJitterBuffer() {
    codecSwitchQueue_->sync([this] { cleanupJitterBufferUnsafe(); });
    log_.notice("[JitterBuffer] 🔴 已清理");
}

void PTTService::startJitterBufferCheckTimer() {
    std::weak_ptr<PTTService> weak = weak_from_this();
    auto timer = jitterBufferCheckQueue_->scheduleRepeating(1s, 1s, 100ms, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto jb = self->currentJitterBuffer()) jb->checkDowngrade();
    });
    auto previous = jitterLock_.withLock([&] { return std::exchange(jitterBufferCheckTimer_, std::move(timer)); });
    if (previous) previous->cancel();
    log_.notice("[JitterBuffer] ⏰ 降级检查定时器已启动");
}

// ---------------------------------------------------------------- decode and play

void PTTService::handleJitterBufferPacket(const JitterBuffer::Packet& packet) {
    decodeAndPlay(packet.payload, packet.codec, false);
}

void PTTService::playAudioPacket(std::span<const uint8_t> payload, AudioCodec codec) {
    decodeAndPlay(payload, codec, true);
}

std::shared_ptr<OpusCodec> PTTService::receiveOpusDecoder() {
    return opusCodecLock_.withLock([&]() -> std::shared_ptr<OpusCodec> {
        if (!opusCodec_) {
            try {
                opusCodec_ = std::make_shared<OpusCodec>(true);
            } catch (const OpusError&) {
                return nullptr;
            }
        }
        return opusCodec_;
    });
}

void PTTService::decodeAndPlay(std::span<const uint8_t> payload, AudioCodec codec, bool fallbackPath) {
    if (isRxPlaybackSuspended()) return;
    const bool interrupted = isAudioInterrupted();
    if (interrupted || !audioEngine_->isEngineRunning()) {
        if (rxSkippedDuringInterruption_.fetch_add(1, std::memory_order_relaxed) == 0) {
            const char* why = interrupted ? "interrupted" : "engine stopped";
            log_.notice(fallbackPath ? strf("🔇 RX playback suspended (fallback path): audio %s", why)
                                     : strf("🔇 RX playback suspended: audio %s, skipping decode+write", why));
        }
        return;
    }
    if (const auto skipped = rxSkippedDuringInterruption_.exchange(0, std::memory_order_relaxed); skipped > 0) {
        log_.notice(fallbackPath
                        ? strf("🔊 RX playback resumed (fallback path) after skipping %ld packets", static_cast<long>(skipped))
                        : strf("🔊 RX playback resumed after skipping %ld packets", static_cast<long>(skipped)));
    }
    if (payload.empty()) return;

    std::vector<int16_t> samples;
    if (codec == AudioCodec::opus) {
        auto decoder = receiveOpusDecoder();
        if (!decoder) return;
        try {
            samples = decoder->decodeSamples(payload);
        } catch (const OpusError&) {
            return;  // DTX's 1-byte packets and damaged frames play nothing
        }
    } else {
        samples = G711Codec::decode(payload);
    }
    if (samples.empty()) return;

    const int rate = sampleRate(codec);
    audioEngine_->playInt16(samples, rate);
    if (speechRecognitionEnabled()) {
        if (auto recognizer = speechRecognizer()) recognizer->appendAudio(samples, rate);
    }
    onVolumeLevel_(audioEngine_->playbackStats().rmsLevel);
    checkPlaybackAndRestartIfNeeded();
}

// Runs for every played packet without taking a lock: the engine may have
// stopped calling back without telling anyone (after an interruption or a
// device change), and only the voice that does not come out shows it.
void PTTService::checkPlaybackAndRestartIfNeeded() {
    if (isAudioPausedForExternalTakeover_.load(std::memory_order_seq_cst)) return;
    const uint64_t last = lastAudioCheckRestartTimeMs_.load(std::memory_order_relaxed);
    const uint64_t now = mediaTimeMs();
    if (last != 0) {
        if (now < last) {
            lastAudioCheckRestartTimeMs_.store(0, std::memory_order_relaxed);
            return;
        }
        if (now - last < playbackCheckGraceMs) return;
    }
    if (audioEngine_->isPlaybackCallbackActive(playbackCallbackSilenceMs)) return;
    // The grace starts now, not when the main queue gets to the restart:
    // the packets arriving meanwhile must not queue restarts of their own.
    uint64_t expected = last;
    if (!lastAudioCheckRestartTimeMs_.compare_exchange_strong(expected, now, std::memory_order_relaxed)) return;
    log_.error("⚠️ Audio check: playback callback NOT active, triggering restart...");
    audioRestartRetryCount_.store(0, std::memory_order_relaxed);
    std::weak_ptr<PTTService> weak = weak_from_this();
    runtime_.mainQueue()->async([weak] {
        if (auto self = weak.lock()) self->performAudioRestart();
    });
}

// ---------------------------------------------------------------- end of turn

void PTTService::resetReceiveTimeout(uint64_t generation) {
    const Duration delay =
        currentRxCodec_.load(std::memory_order_acquire) == AudioCodec::opus ? opusTurnEndTimeout : g711TurnEndTimeout;
    std::weak_ptr<PTTService> weak = weak_from_this();
    auto main = runtime_.mainQueue();
    auto task = receiveTimeoutQueue_->asyncAfter(delay, [weak, main, generation] {
        main->async([weak, generation] {
            if (auto self = weak.lock()) self->handleVoiceEnd(generation);
        });
    });
    auto previous = rxTimeoutLock_.withLock([&] { return std::exchange(receiveTimeoutTask_, std::move(task)); });
    if (previous) previous->cancel();
}

void PTTService::cancelReceiveTimeout() {
    auto task = rxTimeoutLock_.withLock([&] { return std::exchange(receiveTimeoutTask_, nullptr); });
    if (task) task->cancel();
}

void PTTService::handleVoiceEnd(uint64_t generation) {
    struct Ending {
        uint64_t turnId;
        bool talking;
    };
    // Voice that came after the time-out was armed keeps the turn going.
    const auto ending = stateLock_.withLock([&]() -> std::optional<Ending> {
        if (generation != rxActivityGeneration_ || rxTurnId_ == 0) return std::nullopt;
        const Ending e{std::exchange(rxTurnId_, 0), isTalking_};
        currentSpeaker_.reset();
        currentSpeakerDmrID_.reset();
        return e;
    });
    if (!ending) return;

    if (speechRecognitionEnabled()) {
        if (auto recognizer = speechRecognizer()) recognizer->stopRecognition();
    }
    finalizeReceiveRecord(ending->turnId);
    lastVoiceActivityTime_.store(nowNanos(), std::memory_order_release);
    rxTimeoutLock_.withLock([&] { receiveTimeoutTask_.reset(); });
    onSpeakerChanged_(std::optional<std::string>());
    onStateChanged_(ending->talking ? PTTServiceState::talking() : PTTServiceState::connected());
    if (ending->talking) return;
    keepAlive_->setVoiceActive(false);
    // A transmission or a new speaker that began while this was reported
    // has the last word.
    const auto now = stateLock_.withLock([&] { return std::make_pair(isTalking_, currentSpeaker_); });
    if (now.first) {
        onStateChanged_(PTTServiceState::talking());
    } else if (now.second) {
        onStateChanged_(PTTServiceState::receiving(*now.second));
    }
}

void PTTService::finalizeReceiveRecord(uint64_t turnId) {
    RxTurn turn;
    const bool taken = archiveLock_.withLock([&] {
        if (rxTurn_.id == 0 || rxTurn_.id != turnId) return false;
        turn = std::exchange(rxTurn_, RxTurn{});
        return true;
    });
    if (taken) deliverReceiveRecord(std::move(turn));
}

void PTTService::deliverReceiveRecord(RxTurn turn) {
    if (!turn.startTime || !turn.callSign || turn.archive.empty()) return;
    size_t total = 0;
    for (const auto& e : turn.archive) total += e.size();
    Bytes audio;
    audio.reserve(total);
    for (const auto& e : turn.archive) audio.insert(audio.end(), e.begin(), e.end());
    const auto config = userConfig();
    auto transcription = transcriptionLock_.withLock([&] { return std::exchange(currentRxTranscription_, std::nullopt); });
    CallRecord record(*turn.callSign, turn.ssid, *turn.startTime, wallNow(), false, std::move(audio),
                      config ? config->groupId : 0, turn.codec, std::move(transcription));
    onCallEnded_(record);
}

}  // namespace ptt
