#include <cmath>
#include <thread>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"

// The sending half: from the talk key to KZV21 voice datagrams and, at the
// end, one CallRecord of what was sent.

namespace ptt {

namespace {

// Blocks quieter than this RMS (16-bit units, about -61 dBFS) go out as
// encoded silence, so that the microphone's hiss does not reach the group.
constexpr float kNoiseGateRms = 30.0f;
constexpr size_t kG711PayloadBytes = KZV21Constants::payloadSize;
constexpr size_t kOpusFrameSamples = OpusCodec::frameSize;
constexpr Duration kSendInterval = 20ms;

void appendLittleEndianLength(Bytes& out, size_t length) {
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>((length >> 8) & 0xFF));
}

}  // namespace

// ---------------------------------------------------------------- start and stop

void PTTService::startTalking() {
    const bool claimed = stateLock_.withLock([&] {
        if (talkPhase_ != TalkPhase::idle) return false;
        talkPhase_ = TalkPhase::starting;
        stopRequested_ = false;
        isTalking_ = true;
        return true;
    });
    if (!claimed) return;

    const bool voiceWasActive = keepAlive_->isVoiceActive();
    keepAlive_->setVoiceActive(true);
    const auto previousVoiceActivity = lastVoiceActivityTime_.exchange(nowNanos(), std::memory_order_acq_rel);
    // The codec of this transmission, whatever the setting does meanwhile.
    const AudioCodec codec = txCodec();
    txActiveCodec_.store(codec, std::memory_order_release);
    sendArchiveLock_.withLock([&] {
        sendAudioArchive_.clear();
        voiceStartTime_ = wallNow();
    });
    audioBufferLock_.withLock([&] { audioBuffer_.clear(); });
    sendQueueLock_.withLock([&] { sendQueue_.clear(); });
    opusTxBufferLock_.withLock([&] { opusTxBuffer_.clear(); });

    if (!audioEngine_->isEngineRunning()) {
        log_.error("⚠️ startTalking: AudioUnit 未运行，尝试 forceRestart");
        try {
            audioEngine_->forceRestart();
        } catch (...) {
            // Nothing was opened: leave as if the key had not been pressed, so
            // that the next press starts afresh.
            const bool remoteVoice = stateLock_.withLock([&] {
                if (talkPhase_ == TalkPhase::starting) {
                    talkPhase_ = TalkPhase::idle;
                    isTalking_ = false;
                }
                return currentSpeaker_.has_value();
            });
            sendArchiveLock_.withLock([&] { voiceStartTime_.reset(); });
            lastVoiceActivityTime_.store(previousVoiceActivity, std::memory_order_release);
            keepAlive_->setVoiceActive(voiceWasActive || remoteVoice);
            throw;
        }
        // An engine that was stopped (not merely silent) forgot the recording
        // handler; without it this transmission would send nothing.
        setupCallbacks();
    }

    audioEngine_->setRecordingOutputMode(codec == AudioCodec::opus ? AudioUnitEngine::RecordingOutputMode::rate16k
                                                                   : AudioUnitEngine::RecordingOutputMode::rate8k);
    audioEngine_->startRecording();
    if (codec == AudioCodec::opus) startSendTimer();

    // `talking` is reported while the transmission is still starting, so a
    // release meanwhile waits for it and its report cannot come first.
    if (!stateLock_.withLock([&] { return talkPhase_ == TalkPhase::starting; })) {
        stopSendTimer();  // a disconnect closed the transmission under us
        return;
    }
    onStateChanged_(PTTServiceState::talking());
    enum class Outcome { talking, stopWanted, cancelled };
    const Outcome outcome = stateLock_.withLock([&] {
        if (talkPhase_ != TalkPhase::starting) return Outcome::cancelled;
        talkPhase_ = TalkPhase::talking;
        return std::exchange(stopRequested_, false) ? Outcome::stopWanted : Outcome::talking;
    });
    if (outcome == Outcome::cancelled) {
        // The disconnect may have reported before our `talking`: the last
        // word must be its.
        stopSendTimer();
        onStateChanged_(PTTServiceState::disconnected());
        return;
    }
    // The key was released while the transmission was starting.
    if (outcome == Outcome::stopWanted) stopTalking();
}

void PTTService::stopTalking() {
    const bool claimed = stateLock_.withLock([&] {
        if (talkPhase_ == TalkPhase::starting) {
            stopRequested_ = true;
            return false;
        }
        if (talkPhase_ != TalkPhase::talking) return false;
        talkPhase_ = TalkPhase::stopping;
        return true;
    });
    if (!claimed) return;
    finishTalking(txActiveCodec_.load(std::memory_order_acquire));
}

void PTTService::finishTalking(AudioCodec codec) {
    // Hands over the last recorded samples; no block arrives after it.
    audioEngine_->stopRecording();
    if (codec == AudioCodec::opus) {
        stopSendTimer();
        while (sendQueueCount() > 0) {
            sendNextPacket();
            std::this_thread::sleep_for(kSendInterval);
        }
    }

    const auto startTime = sendArchiveLock_.withLock([&] { return std::exchange(voiceStartTime_, std::nullopt); });
    const auto config = userConfig();
    struct Ending {
        std::optional<std::string> speaker;
        bool connected;
    };
    const Ending ending = stateLock_.withLock([&] {
        if (talkPhase_ == TalkPhase::stopping) {
            talkPhase_ = TalkPhase::idle;
            isTalking_ = false;
        }
        return Ending{currentSpeaker_, isConnected_};
    });
    lastVoiceActivityTime_.store(nowNanos(), std::memory_order_release);

    if (ending.speaker) {
        onStateChanged_(PTTServiceState::receiving(*ending.speaker));
    } else {
        // Ending a transmission while the link is offline or closed must not
        // claim that it is up.
        onStateChanged_(ending.connected ? PTTServiceState::connected() : PTTServiceState::disconnected());
        keepAlive_->setVoiceActive(false);
    }
    // Reports of other threads may have overtaken ours: a new transmission or
    // a remote speaker that began meanwhile has the last word.
    const auto now = stateLock_.withLock([&] {
        return std::make_pair(talkPhase_ == TalkPhase::starting || talkPhase_ == TalkPhase::talking, currentSpeaker_);
    });
    if (now.first) {
        onStateChanged_(PTTServiceState::talking());
    } else if (!ending.speaker && ending.connected && now.second) {
        onStateChanged_(PTTServiceState::receiving(*now.second));
    }

    if (!startTime) return;
    CallRecord record(config ? config->callSign : std::string(), config ? config->ssid : 0, *startTime, wallNow(),
                      true, mergeAudioArchive(), config ? config->groupId : 0, codec);
    onCallEnded_(record);
}

// ---------------------------------------------------------------- recorded audio

void PTTService::handleRecordedPCM(std::span<const int16_t> samples) {
    if (txActiveCodec_.load(std::memory_order_acquire) == AudioCodec::opus) {
        handleOpusTX(samples);
    } else {
        handleG711TX(samples);
    }
    onVolumeLevel_(audioEngine_->recordingStats().rmsLevel);
}

void PTTService::handleG711TX(std::span<const int16_t> samples) {
    std::vector<int16_t> gated;
    if (!samples.empty()) {
        float sum = 0;
        for (int16_t s : samples) sum += static_cast<float>(s) * static_cast<float>(s);
        const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
        if (rms < kNoiseGateRms) {
            gated.assign(samples.size(), 0);
            samples = gated;
        }
    }
    const auto encoded = G711Codec::encode(samples);

    bool appended = false;
    for (;;) {
        Bytes payload;
        audioBufferLock_.withLock([&] {
            if (!appended) audioBuffer_.insert(audioBuffer_.end(), encoded.begin(), encoded.end());
            appended = true;
            if (audioBuffer_.size() < kG711PayloadBytes) return;
            payload.assign(audioBuffer_.begin(), audioBuffer_.begin() + kG711PayloadBytes);
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + kG711PayloadBytes);
        });
        if (payload.empty()) break;
        sendG711PacketDirectly(payload);
    }
}

void PTTService::sendG711PacketDirectly(std::span<const uint8_t> payload) {
    auto packet = configLock_.withLock([&] { return preAllocatedPacket_; });
    if (!packet) return;
    Bytes& datagram = *packet;
    datagram[22] = 0;
    datagram[23] = 0;
    if (const auto location = currentLocation())
        KZV21Protocol::writeLocation(datagram, location->latitude, location->longitude);
    std::copy(payload.begin(), payload.end(), datagram.begin() + KZV21Constants::headerSize);
    sendDatagram(datagram);
    packetsSent_.fetch_add(1, std::memory_order_relaxed);
    archiveSent(Bytes(payload.begin(), payload.end()));
}

void PTTService::handleOpusTX(std::span<const int16_t> samples) {
    auto encoder = txOpusCodecLock_.withLock([&]() -> std::shared_ptr<OpusCodec> {
        if (!txOpusCodec_) {
            try {
                txOpusCodec_ = std::make_shared<OpusCodec>(false);
            } catch (const OpusError&) {
                return nullptr;
            }
        }
        return txOpusCodec_;
    });
    if (!encoder) return;

    std::vector<std::vector<int16_t>> frames;
    opusTxBufferLock_.withLock([&] {
        opusTxBuffer_.insert(opusTxBuffer_.end(), samples.begin(), samples.end());
        size_t taken = 0;
        while (opusTxBuffer_.size() - taken >= kOpusFrameSamples) {
            frames.emplace_back(opusTxBuffer_.begin() + static_cast<std::ptrdiff_t>(taken),
                                opusTxBuffer_.begin() + static_cast<std::ptrdiff_t>(taken + kOpusFrameSamples));
            taken += kOpusFrameSamples;
        }
        opusTxBuffer_.erase(opusTxBuffer_.begin(), opusTxBuffer_.begin() + static_cast<std::ptrdiff_t>(taken));
    });

    std::vector<Bytes> encoded;
    for (const auto& frame : frames) {
        try {
            encoded.push_back(encoder->encode(std::span<const int16_t>(frame)));
        } catch (const OpusError& e) {
            log_.error(strf("⚠️ Opus encode failed: %s", e.what()));
        }
    }
    if (encoded.empty()) return;
    sendQueueLock_.withLock([&] {
        for (auto& packet : encoded) sendQueue_.push_back(std::move(packet));
    });
}

// ---------------------------------------------------------------- sending

void PTTService::startSendTimer() {
    std::weak_ptr<PTTService> weak = weak_from_this();
    auto timer = sendTimerQueue_->scheduleRepeating(Duration::zero(), kSendInterval, 2ms, [weak] {
        if (auto self = weak.lock()) self->sendNextPacket();
    });
    auto previous = sendTimerLock_.withLock([&] { return std::exchange(sendTimer_, std::move(timer)); });
    if (previous) previous->cancel();
}

void PTTService::stopSendTimer() {
    auto timer = sendTimerLock_.withLock([&] { return std::exchange(sendTimer_, nullptr); });
    if (timer) timer->cancel();
}

size_t PTTService::sendQueueCount() const {
    return sendQueueLock_.withLock([&] { return sendQueue_.size(); });
}

void PTTService::sendNextPacket() {
    Bytes frame;
    const bool any = sendQueueLock_.withLock([&] {
        if (sendQueue_.empty()) return false;
        frame = std::move(sendQueue_.front());
        sendQueue_.pop_front();
        return true;
    });
    if (!any) return;
    const auto config = userConfig();
    if (!config) return;

    auto datagram = KZV21Protocol::buildHeader(KZV21PacketType::opus, 0, {config->callSign, config->ssid, config->dmrID});
    if (const auto location = currentLocation())
        KZV21Protocol::writeLocation(datagram, location->latitude, location->longitude);
    datagram.insert(datagram.end(), frame.begin(), frame.end());
    sendDatagram(datagram);
    packetsSent_.fetch_add(1, std::memory_order_relaxed);

    Bytes entry;
    entry.reserve(frame.size() + 2);
    appendLittleEndianLength(entry, frame.size());
    entry.insert(entry.end(), frame.begin(), frame.end());
    archiveSent(std::move(entry));
}

// Every voice datagram leaves from the thread that framed it, one after the
// other, so the server gets them in recording order; only the outcome comes
// back later, on the UDP client's queue.
void PTTService::sendDatagram(const Bytes& datagram) {
    std::weak_ptr<PTTService> weak = weak_from_this();
    udpClient_->send(datagram, [weak](const std::optional<NetworkError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->handleSendFailure();
        } else {
            self->consecutiveSendFail_.store(0, std::memory_order_relaxed);
        }
    });
}

void PTTService::handleSendFailure() {
    const auto count = consecutiveSendFail_.fetch_add(1, std::memory_order_relaxed) + 1;
    log_.error(strf("⚠️ Send failed, count=%ld", static_cast<long>(count)));
}

void PTTService::archiveSent(Bytes entry) {
    sendArchiveLock_.withLock([&] { sendAudioArchive_.push_back(std::move(entry)); });
}

Bytes PTTService::mergeAudioArchive() const {
    return sendArchiveLock_.withLock([&] {
        size_t total = 0;
        for (const auto& e : sendAudioArchive_) total += e.size();
        Bytes merged;
        merged.reserve(total);
        for (const auto& e : sendAudioArchive_) merged.insert(merged.end(), e.begin(), e.end());
        return merged;
    });
}

}  // namespace ptt
