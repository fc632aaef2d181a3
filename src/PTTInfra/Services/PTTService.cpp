#include "PTTInfra/Services/PTTService.h"

#include <chrono>
#include <future>

#include "PTTInfra/Runtime/DateTime.h"
#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

namespace {

KZV21Protocol::BuildInfo buildInfo(const UserConfig& config) {
    return {config.callSign, config.ssid, config.dmrID};
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// ---------------------------------------------------------------- creation

PTTService::PTTService(Runtime& runtime, std::shared_ptr<AudioUnitEngine> audioEngine,
                       std::shared_ptr<AudioSession> session, DatagramConnectionFactory connectionFactory)
    : runtime_(runtime),
      audioEngine_(std::move(audioEngine)),
      // The process's session is never destroyed; the empty deleter only lets
      // it travel as the same kind of pointer a test's own session does.
      session_(session ? std::move(session)
                       : std::shared_ptr<AudioSession>(&AudioSession::shared(), [](AudioSession*) {})),
      udpClient_(UDPClient::create(runtime, std::move(connectionFactory))),
      keepAlive_(std::make_unique<BackgroundKeepAlive>(runtime)),
      codecSwitchQueue_(runtime.makeSerialQueue("com.morvane.ptt.codec-switch")),
      receiveTimeoutQueue_(runtime.makeSerialQueue("com.morvane.ptt.rx-timeout")),
      jitterBufferCheckQueue_(runtime.makeSerialQueue("com.morvane.ptt.jittercheck")),
      sendTimerQueue_(runtime.makeSerialQueue("com.morvane.ptt.sendtimer", QoS::userInteractive)),
      heartbeatQueue_(runtime.makeSerialQueue("com.morvane.ptt.heartbeat")) {
    if (!audioEngine_) throw std::invalid_argument("PTTService needs an audio engine");
    selfRef_->service = this;
    setupCallbacks();
    installInterruptionObserver();
}

std::shared_ptr<PTTService> PTTService::lockSelf(const std::shared_ptr<SelfRef>& ref) {
    // Under the lock the destructor takes first, so the object is intact
    // while its weak reference is looked at (and answers nothing once the
    // last owner is gone).
    std::lock_guard guard(ref->mutex);
    return ref->service ? ref->service->weak_from_this().lock() : nullptr;
}

PTTService::~PTTService() {
    {
        std::lock_guard guard(selfRef_->mutex);
        selfRef_->service = nullptr;
    }
    interruptionObservation_.cancel();
    // Every timer holds the service weakly and would find it gone, but a
    // repeating timer lives on in its queue until it is cancelled.
    std::shared_ptr<ScheduledWork> timers[4];
    timers[0] = heartbeatTimerLock_.withLock([&] { return std::exchange(heartbeatTimer_, nullptr); });
    timers[1] = sendTimerLock_.withLock([&] { return std::exchange(sendTimer_, nullptr); });
    timers[2] = jitterLock_.withLock([&] { return std::exchange(jitterBufferCheckTimer_, nullptr); });
    timers[3] = rxTimeoutLock_.withLock([&] { return std::exchange(receiveTimeoutTask_, nullptr); });
    for (auto& t : timers)
        if (t) t->cancel();
    if (udpClient_) udpClient_->setOnReceive(nullptr);
}

// ---------------------------------------------------------------- time

int64_t PTTService::nowNanos() const noexcept { return runtime_.clock().now().time_since_epoch().count(); }

double PTTService::wallNow() const noexcept { return runtime_.clock().wallSecondsSinceReferenceDate(); }

uint64_t PTTService::mediaTimeMs() const noexcept {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime_.clock().now().time_since_epoch()).count();
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::string PTTService::clockText() const { return ReferenceDate::clockText(wallNow()); }

// ---------------------------------------------------------------- handlers

void PTTService::setupCallbacks() {
    audioEngine_->setOnPCMRecorded([ref = selfRef_](std::span<const int16_t> samples) {
        auto self = lockSelf(ref);
        if (!self) return;
        if (!self->stateLock_.withLock([&] { return self->isTalking_; })) return;
        self->handleRecordedPCM(samples);
    });
    udpClient_->setOnReceive([ref = selfRef_](std::span<const uint8_t> datagram) {
        if (auto self = lockSelf(ref)) self->handleReceivedData(datagram);
    });
}

void PTTService::restoreAudioCallbacks() { setupCallbacks(); }

// ---------------------------------------------------------------- connect

void PTTService::connect(const UserConfig& config) {
    log_.notice(strf("🔌 Connecting to %s:%hu...", config.host.c_str(), config.port));
    configLock_.withLock([&] { userConfig_ = config; });
    // A connect supersedes whatever an earlier one left half done: only the
    // newest may open the link, and the link it replaces is no longer open.
    const uint64_t generation = stateLock_.withLock([&] {
        linkOpen_ = false;
        return ++connectGeneration_;
    });
    const auto isCurrent = [&] { return stateLock_.withLock([&] { return connectGeneration_ == generation; }); };

    audioEngine_->start();
    lastAudioCheckRestartTimeMs_.store(mediaTimeMs(), std::memory_order_relaxed);
    setupCallbacks();

    auto ready = std::make_shared<std::promise<std::optional<NetworkError>>>();
    auto result = ready->get_future();
    udpClient_->connect(config.host, config.port,
                        [ready](const std::optional<NetworkError>& error) { ready->set_value(error); });
    if (const auto error = result.get()) {
        // Unless a newer connect or a disconnect took over meanwhile: stop
        // the engine and the link again, and when this connect replaced a
        // link that was up, close the rest too and say so, rather than claim
        // a link that is gone.
        bool closedALink = false;
        if (isCurrent()) {
            closedALink = stateLock_.withLock([&] { return std::exchange(isConnected_, false); });
            if (closedALink) {
                closeLink();
            } else {
                audioEngine_->stop();
                udpClient_->disconnect();
                stopHeartbeatTimer();
            }
        }
        log_.error(strf("❌ Connection failed, audio engine stopped: %s", describe(*error).c_str()));
        if (closedALink) onStateChanged_(PTTServiceState::disconnected());
        throw VoiceLinkError(*error);
    }

    const bool opened = stateLock_.withLock([&] {
        if (connectGeneration_ != generation) return false;
        linkOpen_ = true;
        return true;
    });
    if (!opened) throw VoiceLinkError(UDPError::cancelled());

    const Bytes silence(KZV21Constants::payloadSize, 0);
    auto packet = KZV21Protocol::buildVoicePacket(silence, 0, buildInfo(config));
    configLock_.withLock([&] { preAllocatedPacket_ = std::move(packet); });
    sendHeartbeat();
    startHeartbeatTimer();
    codecSwitchQueue_->sync([this] { recreateJitterBuffer(AudioCodec::g711, KZV21Constants::payloadSize); });

    const bool connected = stateLock_.withLock([&] {
        if (connectGeneration_ != generation) return false;
        isConnected_ = true;
        return true;
    });
    if (!connected) {
        // A disconnect overtook this connect; undo what was started after it.
        stopHeartbeatTimer();
        cleanupJitterBuffer();
        throw VoiceLinkError(UDPError::cancelled());
    }
    lastServerResponse_.store(nowNanos(), std::memory_order_release);
    consecutiveSendFail_.store(0, std::memory_order_relaxed);
    onStateChanged_(PTTServiceState::connected());
}

// ---------------------------------------------------------------- heartbeat

void PTTService::sendHeartbeat() {
    const auto config = userConfig();
    if (!config) return;
    const auto location = currentLocation();
    const auto datagram = KZV21Protocol::createHeartbeatPacket(
        config->callSign, config->ssid, config->dmrID,
        location ? std::optional<double>(location->latitude) : std::nullopt,
        location ? std::optional<double>(location->longitude) : std::nullopt);
    log_.debug(strf("📤 HB SENT %s", clockText().c_str()));
    udpClient_->sendAsync(datagram);
}

void PTTService::startHeartbeatTimer() {
    std::weak_ptr<PTTService> weak = weak_from_this();
    auto timer = heartbeatQueue_->scheduleRepeating(heartbeatInterval, heartbeatInterval, 100ms, [weak] {
        if (auto self = weak.lock()) self->checkConnectionAndSendHeartbeat();
    });
    auto previous = heartbeatTimerLock_.withLock([&] { return std::exchange(heartbeatTimer_, std::move(timer)); });
    if (previous) previous->cancel();
}

void PTTService::stopHeartbeatTimer() {
    auto timer = heartbeatTimerLock_.withLock([&] { return std::exchange(heartbeatTimer_, nullptr); });
    if (timer) timer->cancel();
}

void PTTService::checkConnectionAndSendHeartbeat() {
    const auto last = lastServerResponse_.load(std::memory_order_acquire);
    if (isAudioInterrupted_.load(std::memory_order_acquire)) {
        log_.info(strf("⏱ HB check %s | interrupted, send HB only", clockText().c_str()));
    } else if (last == kNoTime) {
        log_.info(strf("⏱ HB check %s | No lastServerResponse yet", clockText().c_str()));
    } else {
        const double silenceMs = static_cast<double>(nowNanos() - last) / 1e6;
        log_.info(strf("⏱ HB check %s | lastRx=%ldms | offline=%ldms", clockText().c_str(),
                       static_cast<long>(silenceMs), static_cast<long>(offlineThresholdMs)));
        if (silenceMs > static_cast<double>(offlineThresholdMs)) {
            const bool wentOffline = stateLock_.withLock([&] { return std::exchange(isConnected_, false); });
            if (wentOffline) {
                log_.error(strf("⚠️ Offline: 无响应超过 %ldms", static_cast<long>(offlineThresholdMs)));
                onStateChanged_(PTTServiceState::disconnected());
            }
        }
    }
    sendHeartbeat();
}

void PTTService::updateLastServerResponse() {
    lastServerResponse_.store(nowNanos(), std::memory_order_release);
    consecutiveSendFail_.store(0, std::memory_order_relaxed);
    // Only a link that a connect opened and no disconnect closed comes back:
    // a straggler of a closed link must not report it connected.
    const auto back = stateLock_.withLock([&]() -> std::optional<bool> {
        if (isConnected_ || !linkOpen_) return std::nullopt;
        isConnected_ = true;
        return isTalking_;
    });
    if (back) {
        log_.notice("📥 RX - 恢复在线");
        onStateChanged_(*back ? PTTServiceState::talking() : PTTServiceState::connected());
    }
    log_.debug(strf("📥 RX %s", clockText().c_str()));
}

// ---------------------------------------------------------------- disconnect

void PTTService::disconnect() {
    const bool wasConnected = isConnected();
    log_.notice(strf("🔌 Disconnecting... (wasConnected=%s)", boolText(wasConnected)));
    stateLock_.withLock([&] { ++connectGeneration_; });
    closeLink();
    onStateChanged_(PTTServiceState::disconnected());
}

void PTTService::closeLink() {
    stateLock_.withLock([&] {
        linkOpen_ = false;
        isConnected_ = false;
        isTalking_ = false;
        talkPhase_ = TalkPhase::idle;
        stopRequested_ = false;
        currentSpeaker_.reset();
        // An end-of-turn already on its way finds nothing to end.
        rxTurnId_ = 0;
        ++rxActivityGeneration_;
    });
    stopHeartbeatTimer();
    cleanupJitterBuffer();
    stopSendTimer();
    cancelReceiveTimeout();
    udpClient_->setOnReceive(nullptr);
    audioEngine_->stopRecording();
    audioEngine_->stop();
    keepAlive_->stop();
    udpClient_->disconnect();

    lastRxSeq_.store(0, std::memory_order_relaxed);
    configLock_.withLock([&] { preAllocatedPacket_.reset(); });
    opusCodecLock_.withLock([&] { opusCodec_.reset(); });
    txOpusCodecLock_.withLock([&] { txOpusCodec_.reset(); });
    lastServerResponse_.store(kNoTime, std::memory_order_release);
    sendArchiveLock_.withLock([&] {
        voiceStartTime_.reset();
        sendAudioArchive_.clear();
    });
    archiveLock_.withLock([&] { rxTurn_ = RxTurn{}; });
    consecutiveSendFail_.store(0, std::memory_order_relaxed);
    audioBufferLock_.withLock([&] { audioBuffer_.clear(); });
    sendQueueLock_.withLock([&] { sendQueue_.clear(); });
}

void PTTService::clearUserConfig() {
    configLock_.withLock([&] { userConfig_.reset(); });
    log_.notice("🚪 User config cleared (logout)");
}

std::optional<UserConfig> PTTService::userConfig() const {
    return configLock_.withLock([&] { return userConfig_; });
}

// ---------------------------------------------------------------- state

bool PTTService::isConnected() const {
    return stateLock_.withLock([&] { return isConnected_; });
}

bool PTTService::isTalking() const {
    return stateLock_.withLock([&] { return isTalking_; });
}

std::optional<std::string> PTTService::currentSpeaker() const {
    return stateLock_.withLock([&] { return currentSpeaker_; });
}

std::optional<std::string> PTTService::currentSpeakerDmrID() const {
    return stateLock_.withLock([&] { return currentSpeakerDmrID_; });
}

int64_t PTTService::currentGroupType() const {
    return stateLock_.withLock([&] { return currentGroupType_; });
}

void PTTService::setCurrentGroupType(int64_t type) {
    const auto old = stateLock_.withLock([&]() -> std::optional<int64_t> {
        if (currentGroupType_ == type) return std::nullopt;
        return std::exchange(currentGroupType_, type);
    });
    if (!old) return;
    log_.notice(strf("[SFU] room type changed: %ld → %ld", static_cast<long>(*old), static_cast<long>(type)));
}

// ---------------------------------------------------------------- engine for outside users

void PTTService::pauseAudioEngine() {
    isAudioPausedForExternalTakeover_.store(true, std::memory_order_seq_cst);
    audioEngine_->stopRecording();
    audioEngine_->stop();
    log_.notice("⏸️ Audio engine paused (KZVDMR takeover)");
}

void PTTService::resumeAudioEngine() {
    isAudioPausedForExternalTakeover_.store(false, std::memory_order_seq_cst);
    if (!isConnected()) {
        log_.notice("⏸️ Skip audio resume — not connected");
        return;
    }
    try {
        audioEngine_->start();
    } catch (const std::exception& e) {
        log_.error(strf("❌ Audio engine resume failed: %s", e.what()));
        return;
    }
    lastAudioCheckRestartTimeMs_.store(mediaTimeMs(), std::memory_order_relaxed);
    setupCallbacks();
    log_.notice("▶️ Audio engine resumed");
}

void PTTService::clearPlayBuffer() { audioEngine_->clearPlayBuffer(); }

bool PTTService::isAudioEngineRunning() const { return audioEngine_->isEngineRunning(); }

// ---------------------------------------------------------------- audio interruptions

void PTTService::installInterruptionObserver() {
    interruptionObservation_ = session_->observeInterruptions(
        runtime_.mainQueue(), [ref = selfRef_](const AudioSessionInterruption& interruption) {
            if (auto self = lockSelf(ref)) self->handleAudioInterruption(interruption);
        });
}

// Marks the interruption so that the heartbeat takes no offline decision and
// received voice is not played meanwhile. Reactivating the session and
// restarting the engine when it ends is the restart machinery's work; until
// that exists, the playback watchdog restarts an engine that stays silent.
void PTTService::handleAudioInterruption(const AudioSessionInterruption& interruption) {
    if (!interruption.type) return;
    if (*interruption.type == audio_session_interruption::began) {
        log_.notice("🔔 Audio interrupted - pausing timeout check");
        isAudioInterrupted_.store(true, std::memory_order_release);
        interruptionStartTime_.store(nowNanos(), std::memory_order_relaxed);
        keepAlive_->notifyAudioInterrupted();
        log_.notice("🔔 Audio interrupted, relying on system protection during call");
    } else if (*interruption.type == audio_session_interruption::ended) {
        log_.notice("🔔 Audio interruption ended - resuming");
        isAudioInterrupted_.store(false, std::memory_order_release);
        const auto started = interruptionStartTime_.exchange(kNoTime, std::memory_order_relaxed);
        if (started != kNoTime) {
            const auto seconds = (nowNanos() - started) / 1'000'000'000;
            log_.notice(strf("🔔 Interruption lasted %lds", static_cast<long>(seconds)));
        }
    }
}

// One restart attempt of the engine. The session reconfiguration, the
// verification of the render callback, the retries and the final stop-start
// fallback come with the restart machinery; this is the attempt they repeat.
void PTTService::performAudioRestart() {
    const auto attempt = audioRestartRetryCount_.fetch_add(1, std::memory_order_relaxed) + 1;
    log_.notice(strf("🔔 Audio restart attempt #%ld", static_cast<long>(attempt)));
    lastAudioCheckRestartTimeMs_.store(mediaTimeMs(), std::memory_order_relaxed);
    try {
        audioEngine_->forceRestart();
    } catch (const std::exception& e) {
        log_.error(strf("❌ forceRestart failed (attempt #%ld): %s", static_cast<long>(attempt), e.what()));
        return;
    }
    keepAlive_->notifyAudioRestarted();
    log_.notice(strf("✅ Audio engine restarted (attempt #%ld)", static_cast<long>(attempt)));
}

// ---------------------------------------------------------------- settings

AudioCodec PTTService::txCodec() const noexcept { return txCodec_.load(std::memory_order_acquire); }
void PTTService::setTxCodec(AudioCodec codec) noexcept { txCodec_.store(codec, std::memory_order_release); }
AudioCodec PTTService::receiveCodec() const noexcept { return receiveCodec_.load(std::memory_order_acquire); }

// The engine's value follows the two settings; setters on two threads may
// reach the engine in either order, so each writes until what it wrote is
// still what the settings ask for.
void PTTService::applyPlaybackVolume() {
    const auto wanted = [&] { return volumeLock_.withLock([&] { return isMuted_ ? 0.0f : playbackVolume_; }); };
    for (float value = wanted();;) {
        audioEngine_->setPlaybackVolume(value);
        const float now = wanted();
        if (now == value) break;
        value = now;
    }
}

void PTTService::setMuted(bool muted) {
    volumeLock_.withLock([&] { isMuted_ = muted; });
    applyPlaybackVolume();
}

bool PTTService::isMuted() const {
    return volumeLock_.withLock([&] { return isMuted_; });
}

void PTTService::setSpeakerVolume(float volume) {
    volumeLock_.withLock([&] { playbackVolume_ = volume; });
    applyPlaybackVolume();
}

float PTTService::playbackVolume() const {
    return volumeLock_.withLock([&] { return playbackVolume_; });
}

void PTTService::setPlaybackVolume(float volume) {
    volumeLock_.withLock([&] { playbackVolume_ = volume; });
    audioEngine_->setPlaybackVolume(volume);
}

void PTTService::setMicVolume(float volume) { setRecordingVolume(volume); }

float PTTService::recordingVolume() const noexcept { return recordingVolume_.load(); }

void PTTService::setRecordingVolume(float volume) {
    recordingVolume_.store(volume);
    audioEngine_->setRecordingVolume(volume);
}

void PTTService::setConferenceMode(bool enabled) {
    if (isConferenceMode_.exchange(enabled, std::memory_order_acq_rel) == enabled) return;
    audioEngine_->setConferenceMode(enabled);
    log_.info(strf("🎤 Conference mode: %s", enabled ? "ON" : "OFF"));
}

bool PTTService::isConferenceMode() const noexcept { return isConferenceMode_.load(std::memory_order_acquire); }

std::optional<PTTService::Location> PTTService::currentLocation() const {
    return locationLock_.withLock([&] { return currentLocation_; });
}

void PTTService::setCurrentLocation(std::optional<Location> location) {
    locationLock_.withLock([&] { currentLocation_ = location; });
}

bool PTTService::isInBackground() const noexcept { return isInBackground_.load(std::memory_order_acquire); }
void PTTService::setInBackground(bool v) noexcept { isInBackground_.store(v, std::memory_order_release); }
bool PTTService::isRxPlaybackSuspended() const noexcept { return isRxPlaybackSuspended_.load(std::memory_order_acquire); }
void PTTService::setRxPlaybackSuspended(bool v) noexcept { isRxPlaybackSuspended_.store(v, std::memory_order_release); }
bool PTTService::isFullDuplex() const noexcept { return isFullDuplex_.load(std::memory_order_acquire); }
void PTTService::setFullDuplex(bool v) noexcept { isFullDuplex_.store(v, std::memory_order_release); }
bool PTTService::isAudioInterrupted() const noexcept { return isAudioInterrupted_.load(std::memory_order_acquire); }

bool PTTService::speechRecognitionEnabled() const noexcept {
    return speechRecognitionEnabled_.load(std::memory_order_acquire);
}

void PTTService::setSpeechRecognitionEnabled(bool enabled) {
    speechRecognitionEnabled_.store(enabled, std::memory_order_release);
    if (!enabled) return;
    // The recogniser remembers the answer; the service has no use for it.
    if (auto recognizer = speechRecognizer()) recognizer->requestAuthorization([](bool) {});
}

void PTTService::setSpeechRecognizer(std::shared_ptr<SpeechRecognizer> recognizer) {
    recognizerLock_.withLock([&] { speechRecognizer_ = std::move(recognizer); });
    installTranscriptionForwarder();
}

std::shared_ptr<SpeechRecognizer> PTTService::speechRecognizer() const {
    return recognizerLock_.withLock([&] { return speechRecognizer_; });
}

void PTTService::setOnTranscriptionUpdate(TranscriptionHandler handler) {
    onTranscriptionUpdate_.set(std::move(handler));
    installTranscriptionForwarder();
}

void PTTService::installTranscriptionForwarder() {
    auto recognizer = speechRecognizer();
    if (!recognizer) return;
    std::weak_ptr<PTTService> weak = weak_from_this();
    recognizer->setOnTranscriptionUpdate(
        [weak](const std::string& speaker, const Uuid& sessionId, const std::string& text, bool isFinal) {
            auto self = weak.lock();
            if (!self) return;
            self->transcriptionLock_.withLock([&] { self->currentRxTranscription_ = text; });
            self->onTranscriptionUpdate_(speaker, sessionId, text, isFinal);
        });
}

PTTStats PTTService::stats() const {
    PTTStats s;
    s.packetsReceived = packetsReceived_.load(std::memory_order_relaxed);
    s.packetsSent = packetsSent_.load(std::memory_order_relaxed);
    s.packetsLost = packetsLost_.load(std::memory_order_relaxed);
    const auto playback = audioEngine_->playbackStats();
    s.bufferLevelMs = playback.bufferLevelMs;
    s.underrunCount = playback.underrunCount;
    return s;
}

}  // namespace ptt
