#include <algorithm>
#include <cmath>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"

// The sending half: from the talk key to KZV21 voice datagrams and, at the
// end, one CallRecord of what was sent. The microphone is encoded on the
// engine's recording-drain queue; everything else runs on the owner.

namespace ptt {

namespace {

// Blocks quieter than this RMS (16-bit units, about -61 dBFS) go out as
// encoded silence, so that the microphone's hiss does not reach the group.
constexpr float kNoiseGateRms = 30.0f;
constexpr size_t kG711PayloadBytes = KZV21Constants::payloadSize;
constexpr size_t kOpusFrameSamples = OpusCodec::frameSize;

constexpr uint64_t kGateOpen = 1;
constexpr uint64_t kGateOpus = 2;
constexpr int kGateLinkShift = 40;

}  // namespace

// ---------------------------------------------------------------- where the audio waited

void PTTService::SendTiming::clear() {
    for (auto* v : {&capture, &encoding, &toOwner, &queued, &total}) v->clear();
    datagrams = 0;
}

void PTTService::SendTiming::note(double captureMs, double encodingMs, double toOwnerMs, double queuedMs) {
    ++datagrams;
    if (capture.size() >= kKept) return;
    capture.push_back(static_cast<float>(captureMs));
    encoding.push_back(static_cast<float>(encodingMs));
    toOwner.push_back(static_cast<float>(toOwnerMs));
    queued.push_back(static_cast<float>(queuedMs));
    total.push_back(static_cast<float>(captureMs + encodingMs + toOwnerMs + queuedMs));
}

std::string PTTService::SendTiming::summary(const AudioCaptureStats& captureStats) const {
    const auto medianAndMax = [](std::vector<float> v) {
        if (v.empty()) return std::string("-");
        const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        return strf("%.1f/%.1f", static_cast<double>(*mid), static_cast<double>(*std::max_element(v.begin(), v.end())));
    };
    // The first sample's time on the runtime's clock (the system's
    // monotonic clock in the app) lets a harness date it against the press.
    const std::string first =
        captureStats.firstSampleAfterStartMs
            ? strf("; first sample %.1f ms after the press, at %.4f s", *captureStats.firstSampleAfterStartMs,
                   static_cast<double>(*captureStats.firstSampleNs) / 1e9)
            : std::string("; no sample");
    // Capture dropped as stale (too old, or from before the press): inside
    // the turn, a hole in what was sent.
    return strf("turn: %llu datagrams; ms median/max: newest sample at the drain's hand-over %s, encoding %s, "
                "to the owner %s, queued %s, microphone to socket %s%s; capture dropped as stale %.1f ms",
                static_cast<unsigned long long>(datagrams), medianAndMax(capture).c_str(),
                medianAndMax(encoding).c_str(), medianAndMax(toOwner).c_str(), medianAndMax(queued).c_str(),
                medianAndMax(total).c_str(), first.c_str(), std::max(0.0, captureStats.droppedMs - droppedAtStartMs));
}

// ---------------------------------------------------------------- start and stop

void PTTService::startTalking() {
    onControl([&] { startTalkingOnControl(); });
}

void PTTService::stopTalking() {
    onControl([&] { stopTalkingOnControl(); });
}

// The gate tells the recording drain which transmission it encodes for: the
// link (so a new link gets a fresh encoder), the transmission (so leftovers
// of the previous one are dropped), the codec, and that one is open at all.
uint64_t PTTService::makeGate(uint64_t link, uint64_t transmission, AudioCodec codec) {
    return (link << kGateLinkShift) | ((transmission << 2) & ((uint64_t{1} << kGateLinkShift) - 1)) |
           (codec == AudioCodec::opus ? kGateOpus : 0) | kGateOpen;
}

void PTTService::startTalkingOnControl() {
    assertOnQueue(*control_);
    if (talkPhase_ != TalkPhase::idle) return;

    const bool voiceWasActive = keepAlive_->isVoiceActive();
    keepAlive_->setVoiceActive(true);
    const auto previousVoiceActivity = std::exchange(lastVoiceActivityTime_, nowNanos());
    // The codec of this transmission, whatever the setting does meanwhile.
    const AudioCodec codec = owned().txCodec;

    if (!audioEngine_->isEngineRunning()) {
        log_.error("⚠️ startTalking: AudioUnit 未运行，尝试 forceRestart");
        try {
            audioEngine_->forceRestart();
        } catch (...) {
            // Nothing was opened: leave as if the key had not been pressed, so
            // that the next press starts afresh.
            lastVoiceActivityTime_ = previousVoiceActivity;
            keepAlive_->setVoiceActive(voiceWasActive || owned().speaker.has_value());
            throw;
        }
        // An engine that was stopped (not merely silent) forgot the recording
        // handler; without it this transmission would send nothing.
        installHandlers();
    }

    talkPhase_ = TalkPhase::talking;
    txActiveCodec_ = codec;
    ++txGeneration_;
    voiceStartTime_ = wallNow();
    sendArchive_.clear();
    sendQueue_.clear();
    staleFramesDropped_ = 0;
    sendTimer_.cancel();
    opusPacerArmed_ = false;
    ++opusPacerGeneration_;
    lastOpusSentAt_.reset();
    sendTiming_.clear();
    sendTiming_.droppedAtStartMs = audioEngine_->captureStats().droppedMs;
    publish([](Published& p) { p.talking = true; });

    audioEngine_->setRecordingOutputMode(codec == AudioCodec::opus ? AudioUnitEngine::RecordingOutputMode::rate16k
                                                                   : AudioUnitEngine::RecordingOutputMode::rate8k);
    txGate_.store(makeGate(connectGeneration_, txGeneration_, codec), std::memory_order_release);
    audioEngine_->startRecording();
    onStateChanged_(PTTServiceState::talking());
}

void PTTService::stopTalkingOnControl() {
    assertOnQueue(*control_);
    if (talkPhase_ != TalkPhase::talking) return;
    talkPhase_ = TalkPhase::stopping;
    // Hands over the last recorded samples (encoded and handled right here,
    // as this thread holds the owner); no block arrives after it.
    audioEngine_->stopRecording();
    txGate_.store(0, std::memory_order_release);
    if (txActiveCodec_ == AudioCodec::opus && !sendQueue_.empty()) {
        // What is still queued leaves one per period, the first now; the
        // tick that finds the queue empty ends the transmission.
        sendQueuedOpus(1);
        return;
    }
    finishTalking();
}

void PTTService::finishTalking() {
    assertOnQueue(*control_);
    sendTimer_.cancel();
    opusPacerArmed_ = false;
    talkPhase_ = TalkPhase::idle;
    publish([](Published& p) { p.talking = false; });
    if (const auto dropped = std::exchange(staleFramesDropped_, 0))
        log_.info(strf("⏩ %llu stale Opus frames dropped from the send queue", static_cast<unsigned long long>(dropped)));
    // One per turn: a debug line, for measuring (the benchmarks run the app
    // with VELTRANO_LOG=debug).
    if (sendTiming_.datagrams > 0 && Logger::debugEnabled())
        log_.debug("[Send] " + sendTiming_.summary(audioEngine_->captureStats()));
    lastVoiceActivityTime_ = nowNanos();
    const auto startTime = std::exchange(voiceStartTime_, std::nullopt);

    if (const auto& speaker = owned().speaker) {
        onStateChanged_(PTTServiceState::receiving(*speaker));
    } else {
        // Ending a transmission while the link is offline or closed must not
        // claim that it is up.
        onStateChanged_(owned().connected ? PTTServiceState::connected() : PTTServiceState::disconnected());
        keepAlive_->setVoiceActive(false);
    }

    if (!startTime) return;
    const auto& config = owned().config;
    CallRecord record(config ? config->callSign : std::string(), config ? config->ssid : 0, *startTime, wallNow(),
                      true, std::exchange(sendArchive_, Bytes()), config ? config->groupId : 0, txActiveCodec_);
    onCallEnded_(record);
}

// ---------------------------------------------------------------- recorded audio (recording-drain queue)

void PTTService::handleRecordedPCM(std::span<const int16_t> samples) {
    const uint64_t gate = txGate_.load(std::memory_order_acquire);
    if (!(gate & kGateOpen)) return;
    auto& encoder = txEncoder_;
    if (encoder.gate != gate) {
        encoder.gate = gate;
        encoder.g711Pending.clear();
        encoder.opusPending.clear();
        if (const uint64_t link = gate >> kGateLinkShift; link != encoder.link) {
            encoder.link = link;
            encoder.opus.reset();
        } else if (encoder.opus) {
            // The encoder still holds the end of the previous transmission
            // (its look-ahead and predictors): without a reset the first
            // frame of this one would carry it, whatever the microphone hears.
            encoder.opus->resetEncoder();
        }
    }
    EncodedBlock block;
    block.gate = gate;
    block.handedAtNs = nowNanos();
    // The engine tells the age of the block's oldest sample; the newest is
    // younger by the block's length.
    const int rate = (gate & kGateOpus) ? 16000 : 8000;
    block.newestAgeMs = std::max(0.0, audioEngine_->captureStats().lastBlockAgeMs -
                                          static_cast<double>(samples.size()) * 1000.0 / rate);
    block.frames = (gate & kGateOpus) ? encodeOpus(samples) : encodeG711(samples);
    block.encodedAtNs = nowNanos();
    block.level = audioEngine_->recordingStats().rmsLevel;
    // The final block of a transmission is drained while the owner waits in
    // stopTalking(): it is handled at once, before the transmission ends.
    if (control_->isCurrent()) {
        handleEncodedBlock(std::move(block));
    } else {
        post([block = std::move(block)](PTTService& s) mutable { s.handleEncodedBlock(std::move(block)); });
    }
}

std::vector<Bytes> PTTService::encodeG711(std::span<const int16_t> samples) {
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
    auto& pending = txEncoder_.g711Pending;
    const auto encoded = G711Codec::encode(samples);
    pending.insert(pending.end(), encoded.begin(), encoded.end());
    std::vector<Bytes> payloads;
    size_t taken = 0;
    while (pending.size() - taken >= kG711PayloadBytes) {
        const auto from = pending.begin() + static_cast<std::ptrdiff_t>(taken);
        payloads.emplace_back(from, from + static_cast<std::ptrdiff_t>(kG711PayloadBytes));
        taken += kG711PayloadBytes;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    return payloads;
}

std::vector<Bytes> PTTService::encodeOpus(std::span<const int16_t> samples) {
    auto& state = txEncoder_;
    if (!state.opus) {
        try {
            state.opus = std::make_shared<OpusCodec>(false);
        } catch (const OpusError&) {
            return {};
        }
    }
    auto& pending = state.opusPending;
    pending.insert(pending.end(), samples.begin(), samples.end());
    std::vector<Bytes> frames;
    size_t taken = 0;
    while (pending.size() - taken >= kOpusFrameSamples) {
        const std::span<const int16_t> frame(pending.data() + taken, kOpusFrameSamples);
        taken += kOpusFrameSamples;
        try {
            frames.push_back(state.opus->encode(frame));
        } catch (const OpusError& e) {
            log_.error(strf("⚠️ Opus encode failed: %s", e.what()));
        }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    return frames;
}

// ---------------------------------------------------------------- sending (owner)

void PTTService::handleEncodedBlock(EncodedBlock block) {
    assertOnQueue(*control_);
    // Blocks of an earlier transmission or of a closed link are dropped.
    if (talkPhase_ == TalkPhase::idle || block.gate != makeGate(connectGeneration_, txGeneration_, txActiveCodec_))
        return;
    const int64_t now = nowNanos();
    if (block.gate & kGateOpus) {
        for (auto& frame : block.frames)
            sendQueue_.push_back({std::move(frame), block.newestAgeMs, block.handedAtNs, block.encodedAtNs, now});
        while (sendQueue_.size() > maxQueuedOpusFrames) {
            sendQueue_.pop_front();
            ++staleFramesDropped_;
        }
        // A complete frame does not wait for a tick whose phase has nothing
        // to do with it: it leaves now unless the previous one left too
        // recently, and then the pacer takes it one period after that one.
        // While the key is released the release's own pace holds.
        if (talkPhase_ == TalkPhase::talking && !sendQueue_.empty() && !opusPacerArmed_) {
            const TimePoint at = runtime_.clock().now();
            if (!lastOpusSentAt_ || at >= *lastOpusSentAt_ + opusSendInterval - opusSendSlack)
                sendQueuedOpus(1);
            else
                armOpusPacer(*lastOpusSentAt_ + opusSendInterval);
        }
    } else {
        const double toOwnerMs = static_cast<double>(now - block.encodedAtNs) / 1e6;
        const double encodingMs = static_cast<double>(block.encodedAtNs - block.handedAtNs) / 1e6;
        for (const auto& payload : block.frames) {
            if (sendG711Packet(payload)) sendTiming_.note(block.newestAgeMs, encodingMs, toOwnerMs, 0);
        }
    }
    onVolumeLevel_(block.level);
}

bool PTTService::sendG711Packet(std::span<const uint8_t> payload) {
    assertOnQueue(*control_);
    if (!preAllocatedPacket_) return false;
    Bytes& datagram = *preAllocatedPacket_;
    datagram[22] = 0;
    datagram[23] = 0;
    if (const auto& location = owned().location)
        KZV21Protocol::writeLocation(datagram, location->latitude, location->longitude);
    std::copy(payload.begin(), payload.end(), datagram.begin() + KZV21Constants::headerSize);
    sendDatagram(datagram);
    publish([](Published& p) { ++p.packetsSent; });
    appendArchivedFrame(sendArchive_, AudioCodec::g711, payload);
    return true;
}

// Sends up to `count` queued Opus frames now and, while frames wait or the
// release is being drained, arms the pacer one period after this send.
void PTTService::sendQueuedOpus(int count) {
    assertOnQueue(*control_);
    const TimePoint at = runtime_.clock().now();
    const int64_t now = nowNanos();
    for (int i = 0; i < count && !sendQueue_.empty(); ++i) {
        QueuedOpusFrame queued = std::move(sendQueue_.front());
        sendQueue_.pop_front();
        const auto& config = owned().config;
        if (!config) continue;

        auto datagram =
            KZV21Protocol::buildHeader(KZV21PacketType::opus, 0, {config->callSign, config->ssid, config->dmrID});
        if (const auto& location = owned().location)
            KZV21Protocol::writeLocation(datagram, location->latitude, location->longitude);
        datagram.insert(datagram.end(), queued.frame.begin(), queued.frame.end());
        sendDatagram(datagram);
        publish([](Published& p) { ++p.packetsSent; });
        appendArchivedFrame(sendArchive_, AudioCodec::opus, queued.frame);
        sendTiming_.note(queued.newestAgeMs, static_cast<double>(queued.encodedAtNs - queued.handedAtNs) / 1e6,
                         static_cast<double>(queued.ownerAtNs - queued.encodedAtNs) / 1e6,
                         static_cast<double>(now - queued.ownerAtNs) / 1e6);
    }
    lastOpusSentAt_ = at;
    if (!sendQueue_.empty() || talkPhase_ == TalkPhase::stopping)
        armOpusPacer(at + opusSendInterval);
    else {
        sendTimer_.cancel();
        opusPacerArmed_ = false;
    }
}

void PTTService::armOpusPacer(TimePoint due) {
    assertOnQueue(*control_);
    opusPacerArmed_ = true;
    const uint64_t generation = ++opusPacerGeneration_;
    std::weak_ptr<PTTService> weak = weak_from_this();
    sendTimer_.replace(sendTimerQueue_->asyncAt(due, [weak, generation] {
        if (auto self = weak.lock())
            self->post([generation](PTTService& s) { s.handleOpusPacerTick(generation); });
    }));
}

// A tick of the pacer: the next queued frame leaves, and the tick that finds
// the queue empty ends a released transmission. While the key is held a
// tick that finds a backlog (a burst from the recorder, a late tick) sends
// two frames, so the backlog is gone within a few periods instead of
// delaying the rest of the turn; the queue's bound keeps it at most 60 ms,
// and the receiver's jitter buffer takes the pair.
void PTTService::handleOpusPacerTick(uint64_t generation) {
    assertOnQueue(*control_);
    if (generation != opusPacerGeneration_ || !opusPacerArmed_) return;
    opusPacerArmed_ = false;
    if (sendQueue_.empty()) {
        if (talkPhase_ == TalkPhase::stopping) finishTalking();
        return;
    }
    sendQueuedOpus(talkPhase_ == TalkPhase::talking && sendQueue_.size() >= 2 ? 2 : 1);
}

// Every voice datagram leaves from the owner, one after the other, so the
// server gets them in recording order. A datagram socket never waits to
// send, so the outcome is known here at once.
void PTTService::sendDatagram(const Bytes& datagram) {
    if (udpClient_->sendNow(datagram)) {
        handleSendFailure();
    } else {
        consecutiveSendFail_.store(0, std::memory_order_relaxed);
    }
}

void PTTService::handleSendFailure() {
    const auto count = consecutiveSendFail_.fetch_add(1, std::memory_order_relaxed) + 1;
    log_.error(strf("⚠️ Send failed, count=%ld", static_cast<long>(count)));
}

}  // namespace ptt
