#include "PTTInfra/Services/PTTService.h"

#include <chrono>
#include <future>

#include "PTTInfra/Runtime/DateTime.h"
#include "PTTInfra/Runtime/QueueAssert.h"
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
      control_(runtime.makeSerialQueue(kControlQueueLabel, QoS::userInitiated)),
      codecSwitchQueue_(runtime.makeSerialQueue("com.morvane.ptt.codec-switch")),
      receiveTimeoutQueue_(runtime.makeSerialQueue("com.morvane.ptt.rx-timeout")),
      jitterBufferCheckQueue_(runtime.makeSerialQueue("com.morvane.ptt.jittercheck")),
      sendTimerQueue_(runtime.makeSerialQueue("com.morvane.ptt.sendtimer", QoS::userInteractive)),
      heartbeatQueue_(runtime.makeSerialQueue("com.morvane.ptt.heartbeat")) {
    if (!audioEngine_) throw std::invalid_argument("PTTService needs an audio engine");
    makeRoomAndRecordPlayer();
    selfRef_->service = this;
    installHandlers();
    observeAudioSession();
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
    routeChangeObservation_.cancel();
    mediaServicesResetObservation_.cancel();
    audioRestart_.step.cancel();
    idleCheckTimer_.cancel();
    // Every timer holds the service weakly and would find it gone, but a
    // repeating timer lives on in its queue until it is cancelled.
    heartbeatTimer_.cancel();
    sendTimer_.cancel();
    jitterBufferCheckTimer_.cancel();
    receiveTimeout_.cancel();
    jitterDrain_.cancel();
    if (udpClient_) udpClient_->setOnReceive(nullptr);
}

void PTTService::post(std::function<void(PTTService&)> f) {
    control_->async([weak = weak_from_this(), f = std::move(f)] {
        if (auto self = weak.lock()) f(*self);
    });
}

const PTTService::Published& PTTService::owned() const {
    assertOnQueue(*control_);
    return published_;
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

// Both handlers only hand over: recorded audio is encoded where it arrives
// (the drain's own queue) and the frames go to the owner; datagrams go to the
// owner as they are.
void PTTService::installHandlers() {
    audioEngine_->setOnPCMRecorded([ref = selfRef_](std::span<const int16_t> samples) {
        if (auto self = lockSelf(ref)) self->handleRecordedPCM(samples);
    });
    udpClient_->setOnReceive([ref = selfRef_](std::span<const uint8_t> datagram) {
        auto self = lockSelf(ref);
        if (!self) return;
        self->consecutiveSendFail_.store(0, std::memory_order_relaxed);
        self->post([bytes = Bytes(datagram.begin(), datagram.end())](PTTService& s) { s.handleReceivedData(bytes); });
    });
}

void PTTService::restoreAudioCallbacks() {
    onControl([&] { installHandlers(); });
}

// ---------------------------------------------------------------- connect

void PTTService::connect(const UserConfig& config) {
    auto ready = std::make_shared<std::promise<std::optional<NetworkError>>>();
    auto result = ready->get_future();
    const uint64_t generation = awaitOnControl([&] {
        return beginConnect(config, [ready](const std::optional<NetworkError>& error) { ready->set_value(error); });
    });
    // The owner goes on with other work while the link opens.
    const auto error = result.get();
    awaitOnControl([&] { finishConnect(generation, error); });
}

uint64_t PTTService::beginConnect(const UserConfig& config, UDPClient::Completion ready) {
    assertOnQueue(*control_);
    log_.notice(strf("🔌 Connecting to %s:%hu...", config.host.c_str(), config.port));
    publish([&](Published& p) { p.config = config; });
    // A connect supersedes whatever an earlier one left half done: only the
    // newest may open the link, and the link it replaces is no longer open.
    linkOpen_ = false;
    const uint64_t generation = ++connectGeneration_;

    audioEngine_->start();
    lastAudioCheckRestartTimeMs_ = mediaTimeMs();
    installHandlers();
    udpClient_->connect(config.host, config.port, std::move(ready));
    return generation;
}

void PTTService::finishConnect(uint64_t generation, const std::optional<NetworkError>& error) {
    assertOnQueue(*control_);
    const bool current = generation == connectGeneration_;
    if (error) {
        // Unless a newer connect or a disconnect took over meanwhile: stop
        // the engine and the link again, and when this connect replaced a
        // link that was up, close the rest too and say so, rather than claim
        // a link that is gone.
        const bool closedALink = current && owned().connected;
        if (closedALink) {
            closeLink();
        } else if (current) {
            audioEngine_->stop();
            udpClient_->disconnect();
            heartbeatTimer_.cancel();
        }
        log_.error(strf("❌ Connection failed, audio engine stopped: %s", describe(*error).c_str()));
        if (closedALink) onStateChanged_(PTTServiceState::disconnected());
        throw VoiceLinkError(*error);
    }
    // A newer connect or a disconnect overtook this one.
    if (!current) throw VoiceLinkError(UDPError::cancelled());

    linkOpen_ = true;
    updateMicrophoneStandby();
    const auto& config = *owned().config;
    const Bytes silence(KZV21Constants::payloadSize, 0);
    preAllocatedPacket_ = KZV21Protocol::buildVoicePacket(silence, 0, buildInfo(config));
    sendHeartbeat();
    startHeartbeatTimer();
    recreateJitterBuffer(AudioCodec::g711, KZV21Constants::payloadSize);
    publish([](Published& p) { p.connected = true; });
    lastServerResponse_ = nowNanos();
    consecutiveSendFail_.store(0, std::memory_order_relaxed);
    onStateChanged_(PTTServiceState::connected());
}

// ---------------------------------------------------------------- heartbeat

void PTTService::sendHeartbeat() {
    assertOnQueue(*control_);
    const auto& config = owned().config;
    if (!config) return;
    const auto& location = owned().location;
    const auto datagram = KZV21Protocol::createHeartbeatPacket(
        config->callSign, config->ssid, config->dmrID,
        location ? std::optional<double>(location->latitude) : std::nullopt,
        location ? std::optional<double>(location->longitude) : std::nullopt);
    if (Logger::debugEnabled()) log_.debug(strf("📤 HB SENT %s", clockText().c_str()));
    udpClient_->sendAsync(datagram);
}

void PTTService::startHeartbeatTimer() {
    assertOnQueue(*control_);
    std::weak_ptr<PTTService> weak = weak_from_this();
    heartbeatTimer_.replace(heartbeatQueue_->scheduleRepeating(heartbeatInterval, heartbeatInterval, 100ms, [weak] {
        if (auto self = weak.lock()) self->post([](PTTService& s) { s.checkConnectionAndSendHeartbeat(); });
    }));
}

void PTTService::checkConnectionAndSendHeartbeat() {
    assertOnQueue(*control_);
    if (!linkOpen_) return;  // a tick handed over before the link closed
    // Each tick's line is routine (one every 2 s): a debug line; going
    // offline is logged as an error below.
    const bool debug = Logger::debugEnabled();
    if (owned().audioInterrupted) {
        if (debug) log_.debug(strf("⏱ HB check %s | interrupted, send HB only", clockText().c_str()));
    } else if (lastServerResponse_ == kNoTime) {
        if (debug) log_.debug(strf("⏱ HB check %s | No lastServerResponse yet", clockText().c_str()));
    } else {
        const double silenceMs = static_cast<double>(nowNanos() - lastServerResponse_) / 1e6;
        if (debug) {
            log_.debug(strf("⏱ HB check %s | lastRx=%ldms | offline=%ldms", clockText().c_str(),
                            static_cast<long>(silenceMs), static_cast<long>(offlineThresholdMs)));
        }
        if (silenceMs > static_cast<double>(offlineThresholdMs) && owned().connected) {
            publish([](Published& p) { p.connected = false; });
            log_.error(strf("⚠️ Offline: 无响应超过 %ldms", static_cast<long>(offlineThresholdMs)));
            onStateChanged_(PTTServiceState::disconnected());
        }
    }
    sendHeartbeat();
}

void PTTService::updateLastServerResponse() {
    assertOnQueue(*control_);
    lastServerResponse_ = nowNanos();
    consecutiveSendFail_.store(0, std::memory_order_relaxed);
    // Only a link that a connect opened and no disconnect closed comes back:
    // a straggler of a closed link must not report it connected.
    if (!owned().connected && linkOpen_) {
        publish([](Published& p) { p.connected = true; });
        log_.notice("📥 RX - 恢复在线");
        onStateChanged_(owned().talking ? PTTServiceState::talking() : PTTServiceState::connected());
    }
    if (Logger::debugEnabled()) log_.debug(strf("📥 RX %s", clockText().c_str()));
}

// ---------------------------------------------------------------- disconnect

void PTTService::disconnect() {
    onControl([&] {
        log_.notice(strf("🔌 Disconnecting... (wasConnected=%s)", boolText(owned().connected)));
        ++connectGeneration_;
        closeLink();
        onStateChanged_(PTTServiceState::disconnected());
    });
}

void PTTService::updateMicrophoneStandby() {
    assertOnQueue(*control_);
    audioEngine_->setMicrophoneStandby(linkOpen_ && !owned().inBackground && !isAudioPausedForExternalTakeover_);
}

void PTTService::closeLink() {
    assertOnQueue(*control_);
    linkOpen_ = false;
    talkPhase_ = TalkPhase::idle;
    // An end-of-turn already on its way finds nothing to end.
    rxTurnId_ = 0;
    publish([](Published& p) {
        p.connected = false;
        p.talking = false;
        p.speaker.reset();
    });
    txGate_.store(0, std::memory_order_release);
    heartbeatTimer_.cancel();
    cleanupJitterBuffer();
    log_.notice("[JitterBuffer] 🔴 已清理");
    sendTimer_.cancel();
    receiveTimeout_.cancel();
    rxTimeoutArmed_ = false;
    // A record still playing ends with the link: with the engine stopped its
    // chunks would wait for room in the ring forever, and what it wrote would
    // come out at the next connect. The multi-speaker room stays entered: the
    // group has not changed, and the next connect hears it again.
    recordPlayer_->stop();
    udpClient_->setOnReceive(nullptr);
    updateMicrophoneStandby();
    audioEngine_->stopRecording();
    audioEngine_->stop();
    closeAudioRecovery();
    keepAlive_->stop();
    udpClient_->disconnect();

    // Nothing queued for the closed link is played, and the next link starts
    // with a fresh decoder.
    rxPlaybackGeneration_.fetch_add(1, std::memory_order_acq_rel);
    codecSwitchQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->rxOpusDecoder_.reset();
    });
    lastRxSeq_.reset();
    preAllocatedPacket_.reset();
    lastServerResponse_ = kNoTime;
    voiceStartTime_.reset();
    sendArchive_.clear();
    sendQueue_.clear();
    endTurnRecognition();
    rxTurn_ = RxTurn{};
    consecutiveSendFail_.store(0, std::memory_order_relaxed);
}

void PTTService::clearUserConfig() {
    onControl([&] {
        publish([](Published& p) { p.config.reset(); });
        log_.notice("🚪 User config cleared (logout)");
    });
}

std::optional<UserConfig> PTTService::userConfig() const {
    return readPublished([](const Published& p) { return p.config; });
}

// ---------------------------------------------------------------- state

bool PTTService::isConnected() const {
    return readPublished([](const Published& p) { return p.connected; });
}

bool PTTService::isTalking() const {
    return readPublished([](const Published& p) { return p.talking; });
}

std::optional<std::string> PTTService::currentSpeaker() const {
    return readPublished([](const Published& p) { return p.speaker; });
}

std::optional<std::string> PTTService::currentSpeakerDmrID() const {
    return readPublished([](const Published& p) { return p.speakerDmrID; });
}

int64_t PTTService::currentGroupType() const {
    return readPublished([](const Published& p) { return p.groupType; });
}

void PTTService::setCurrentGroupType(int64_t type) {
    onControl([&] {
        const int64_t old = owned().groupType;
        if (old == type) return;
        publish([&](Published& p) { p.groupType = type; });
        log_.notice(strf("[SFU] room type changed: %ld → %ld", static_cast<long>(old), static_cast<long>(type)));
        if (old == sfuGroupType) room_->leave();
        if (type == sfuGroupType) room_->enter();
    });
}

// ---------------------------------------------------------------- engine for outside users

void PTTService::pauseAudioEngine() {
    onControl([&] {
        isAudioPausedForExternalTakeover_ = true;
        updateMicrophoneStandby();
        audioEngine_->stopRecording();
        audioEngine_->stop();
        log_.notice("⏸️ Audio engine paused (KZVDMR takeover)");
    });
}

void PTTService::resumeAudioEngine() {
    onControl([&] {
        isAudioPausedForExternalTakeover_ = false;
        updateMicrophoneStandby();
        if (!owned().connected) {
            log_.notice("⏸️ Skip audio resume — not connected");
            return;
        }
        try {
            audioEngine_->start();
        } catch (const std::exception& e) {
            log_.error(strf("❌ Audio engine resume failed: %s", e.what()));
            return;
        }
        lastAudioCheckRestartTimeMs_ = mediaTimeMs();
        installHandlers();
        log_.notice("▶️ Audio engine resumed");
    });
}

void PTTService::clearPlayBuffer() { audioEngine_->clearPlayBuffer(); }

bool PTTService::isAudioEngineRunning() const { return audioEngine_->isEngineRunning(); }

// ---------------------------------------------------------------- settings

AudioCodec PTTService::txCodec() const {
    return readPublished([](const Published& p) { return p.txCodec; });
}

void PTTService::setTxCodec(AudioCodec codec) {
    onControl([&] { publish([&](Published& p) { p.txCodec = codec; }); });
}

AudioCodec PTTService::receiveCodec() const {
    return readPublished([](const Published& p) { return p.receiveCodec; });
}

void PTTService::setMuted(bool muted) {
    onControl([&] {
        publish([&](Published& p) { p.muted = muted; });
        audioEngine_->setPlaybackVolume(muted ? 0.0f : owned().playbackVolume);
    });
}

bool PTTService::isMuted() const {
    return readPublished([](const Published& p) { return p.muted; });
}

void PTTService::setSpeakerVolume(float volume) {
    onControl([&] {
        publish([&](Published& p) { p.playbackVolume = volume; });
        audioEngine_->setPlaybackVolume(owned().muted ? 0.0f : volume);
    });
}

float PTTService::playbackVolume() const {
    return readPublished([](const Published& p) { return p.playbackVolume; });
}

void PTTService::setPlaybackVolume(float volume) {
    onControl([&] {
        publish([&](Published& p) { p.playbackVolume = volume; });
        audioEngine_->setPlaybackVolume(volume);
    });
}

void PTTService::setMicVolume(float volume) { setRecordingVolume(volume); }

float PTTService::recordingVolume() const {
    return readPublished([](const Published& p) { return p.recordingVolume; });
}

void PTTService::setRecordingVolume(float volume) {
    onControl([&] {
        publish([&](Published& p) { p.recordingVolume = volume; });
        audioEngine_->setRecordingVolume(volume);
    });
}

void PTTService::setConferenceMode(bool enabled) {
    onControl([&] {
        if (owned().conferenceMode == enabled) return;
        publish([&](Published& p) { p.conferenceMode = enabled; });
        audioEngine_->setConferenceMode(enabled);
        log_.info(strf("🎤 Conference mode: %s", enabled ? "ON" : "OFF"));
    });
}

bool PTTService::isConferenceMode() const {
    return readPublished([](const Published& p) { return p.conferenceMode; });
}

std::optional<PTTService::Location> PTTService::currentLocation() const {
    return readPublished([](const Published& p) { return p.location; });
}

void PTTService::setCurrentLocation(std::optional<Location> location) {
    onControl([&] { publish([&](Published& p) { p.location = location; }); });
}

bool PTTService::isInBackground() const {
    return readPublished([](const Published& p) { return p.inBackground; });
}
void PTTService::setInBackground(bool v) {
    onControl([&] { publish([&](Published& p) { p.inBackground = v; }); });
}
bool PTTService::isRxPlaybackSuspended() const {
    return readPublished([](const Published& p) { return p.rxPlaybackSuspended; });
}
void PTTService::setRxPlaybackSuspended(bool v) {
    onControl([&] {
        publish([&](Published& p) { p.rxPlaybackSuspended = v; });
        // Another producer owns the playback ring from now on: voice already
        // handed to the decoder is not written into it.
        if (v) rxPlaybackGeneration_.fetch_add(1, std::memory_order_acq_rel);
    });
}
bool PTTService::isFullDuplex() const {
    return readPublished([](const Published& p) { return p.fullDuplex; });
}
void PTTService::setFullDuplex(bool v) {
    onControl([&] { publish([&](Published& p) { p.fullDuplex = v; }); });
}
bool PTTService::isAudioInterrupted() const {
    return readPublished([](const Published& p) { return p.audioInterrupted; });
}

bool PTTService::speechRecognitionEnabled() const {
    return readPublished([](const Published& p) { return p.speechRecognitionEnabled; });
}

void PTTService::setSpeechRecognitionEnabled(bool enabled) {
    onControl([&] {
        publish([&](Published& p) { p.speechRecognitionEnabled = enabled; });
        // The recogniser remembers the answer; the service has no use for it.
        if (enabled && speechRecognizer_) speechRecognizer_->requestAuthorization([](bool) {});
    });
}

void PTTService::setSpeechRecognizer(std::shared_ptr<SpeechRecognizer> recognizer) {
    speechRecognitionAvailable_.store(recognizer && recognizer->isAvailable(), std::memory_order_release);
    onControl([&] {
        speechRecognizer_ = std::move(recognizer);
        installTranscriptionForwarder();
    });
}

void PTTService::setOnTranscriptionUpdate(TranscriptionHandler handler) {
    onTranscriptionUpdate_.set(std::move(handler));
    onControl([&] { installTranscriptionForwarder(); });
}

// Captions are kept by the owner with the turn of their session, and raised
// on the main queue, where the recogniser delivers them.
void PTTService::installTranscriptionForwarder() {
    assertOnQueue(*control_);
    if (!speechRecognizer_) return;
    std::weak_ptr<PTTService> weak = weak_from_this();
    speechRecognizer_->setOnTranscriptionUpdate(
        [weak](const std::string& speaker, const Uuid& sessionId, const std::string& text, bool isFinal) {
            auto self = weak.lock();
            if (!self) return;
            self->post([sessionId, text](PTTService& s) { s.storeCaption(sessionId, text); });
            self->raiseCaptionOnMain(speaker, sessionId, text, isFinal);
        });
}

PTTStats PTTService::stats() const {
    PTTStats s;
    readPublished([&](const Published& p) {
        s.packetsReceived = p.packetsReceived;
        s.packetsSent = p.packetsSent;
        s.packetsLost = p.packetsLost;
        return 0;
    });
    const auto playback = audioEngine_->playbackStats();
    s.bufferLevelMs = playback.bufferLevelMs;
    s.underrunCount = playback.underrunCount;
    return s;
}

}  // namespace ptt
