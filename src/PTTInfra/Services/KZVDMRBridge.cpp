#include "PTTInfra/Services/KZVDMRBridge.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <chrono>

#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Runtime/Log.h"

namespace ptt {

namespace {

const Logger& log() {
    static const Logger& logger = *new Logger("com.ptt.kzvdmr", "KZVDMRBridge");
    return logger;
}

Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

}  // namespace

// What the recording drain and the received voice share with the session:
// the codec and the link, both behind the codec lock. The session clears
// them when it disconnects or ends, so a drain call that comes later finds
// nothing to do.
struct KZVDMRBridge::VoicePath {
    std::mutex codecLock;
    std::unique_ptr<OpusCodec> codec;
    OpusReceiveTally received;  // codecLock
    WSVoiceClient* client = nullptr;

    // On the engine's recording-drain queue: one 20 ms block (the last one of
    // a transmission may be shorter, and is then dropped).
    void handleRecordedSamples(std::span<const int16_t> samples) {
        if (samples.size() < static_cast<size_t>(OpusCodec::frameSize)) return;
        std::lock_guard lock(codecLock);
        if (!codec || client == nullptr) return;
        try {
            const std::vector<uint8_t> frame = codec->encode(samples);
            client->sendVoiceFrame(frame);
        } catch (const OpusError&) {
            // A block that does not encode is dropped.
        }
    }
};

namespace {

// The engine's recording handler while this session transmits; its path
// identifies it as the session's.
struct BridgeRecordingHandler {
    std::shared_ptr<KZVDMRBridge::VoicePath> path;
    void operator()(std::span<const int16_t> samples) const { path->handleRecordedSamples(samples); }
};

}  // namespace

KZVDMRBridge::KZVDMRBridge(std::shared_ptr<AudioUnitEngine> sharedAudioEngine, Runtime& runtime)
    : audioEngine_(std::move(sharedAudioEngine)),
      runtime_(runtime),
      timerQueue_(runtime.makeSerialQueue("com.ptt.kzvdmr.timer")),
      context_(new QObject),
      wsClient_(std::make_unique<WSVoiceClient>(runtime)),
      voice_(std::make_shared<VoicePath>()) {}

KZVDMRBridge::~KZVDMRBridge() {
    // A session dropped while transmitting would leave the engine recording
    // into a dead handler: end the transmission first.
    if (transmitting_) pttUp();
    stopLevelTimer();
    stopTGSwitchTimer();
    detachWSCallbacks();
    wsClient_->onDisabled = nullptr;
    wsClient_->onTGChanged = nullptr;
    wsClient_->onError = nullptr;
    wsClient_->disconnect();
    {
        std::lock_guard lock(voice_->codecLock);
        voice_->codec.reset();
        voice_->client = nullptr;
    }
    alive_.reset();
    context_->deleteLater();
}

void KZVDMRBridge::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        context_,
        [alive = std::weak_ptr<int>(alive_), fn = std::move(fn)] {
            if (!alive.expired()) fn();
        },
        Qt::QueuedConnection);
}

template <class T>
void KZVDMRBridge::publish(Published<T>& property, T value) {
    post([this, &property, value = std::move(value)]() mutable { setNow(property, std::move(value)); });
}

template <class T>
void KZVDMRBridge::publishLink(Published<T>& property, T value) {
    post([this, &property, value = std::move(value), epoch = linkEpoch_]() mutable {
        if (epoch == linkEpoch_) setNow(property, std::move(value));
    });
}

bool KZVDMRBridge::holdsRecordingHandler() const {
    const AudioUnitEngine::PCMHandler handler = audioEngine_->onPCMRecorded();
    if (!handler) return false;
    const auto* ours = handler.target<BridgeRecordingHandler>();
    return ours != nullptr && ours->path == voice_;
}

// ---- link

void KZVDMRBridge::connect(const DMRBridgeConfig& config) {
    std::unique_ptr<OpusCodec> codec;
    try {
        codec = std::make_unique<OpusCodec>(false);
    } catch (const OpusError& error) {
        log().error(std::string("[KZVDMR] Opus 初始化失败: ") + error.what());
        publishLink(state, WSVoiceClient::State::error(QStringLiteral("Opus 初始化失败: ") + QString::fromUtf8(error.what())));
        return;
    }
    {
        std::lock_guard lock(voice_->codecLock);
        voice_->codec = std::move(codec);
        voice_->client = wsClient_.get();
    }
    setupWSCallbacks();
    wsClient_->connect(config);
}

void KZVDMRBridge::setupWSCallbacks() {
    WSVoiceClient& c = *wsClient_;
    c.onStateChanged = [this](WSVoiceClient::State s) { publishLink(state, std::move(s)); };
    c.onDMRStateChanged = [this](QString text) { publishLink(dmrState, std::move(text)); };
    c.onVoiceReceived = [this](const QByteArray& frame) { handleReceivedVoice(frame); };
    c.onRxStart = [this](uint32_t id, QString callsign) {
        addLastHeard(callsign, id, false);
        post([this, id, callsign, alive = std::weak_ptr<int>(alive_)] {
            // An observer may drop the session between the three changes.
            setNow(rxDMRID, id);
            if (alive.expired()) return;
            setNow(rxCallsign, callsign);
            if (alive.expired()) return;
            setNow(isReceiving, true);
        });
    };
    c.onRxEnd = [this] { publish(isReceiving, false); };
    c.onTGListReceived = [this](QList<TGItem> list) { publish(tgList, std::move(list)); };
    c.onTGChanged = [this](int) {
        stopTGSwitchTimer();
        publish(isSwitchingTG, false);
    };
    c.onDisabled = [this](QString text) {
        publishLink(state, WSVoiceClient::State::error(QStringLiteral("已被禁用: ") + text));
    };
    c.onError = [this](QString text) { publishLink(state, WSVoiceClient::State::error(std::move(text))); };
}

void KZVDMRBridge::detachWSCallbacks() {
    WSVoiceClient& c = *wsClient_;
    c.onStateChanged = nullptr;
    c.onDMRStateChanged = nullptr;
    c.onVoiceReceived = nullptr;
    c.onRxStart = nullptr;
    c.onRxEnd = nullptr;
    c.onTGListReceived = nullptr;
}

void KZVDMRBridge::disconnect() {
    // "ptt stop" goes out before the link closes.
    if (transmitting_) pttUp();
    stopLevelTimer();
    detachWSCallbacks();
    wsClient_->disconnect();
    {
        std::lock_guard lock(voice_->codecLock);
        voice_->codec.reset();
    }
    // Link values queued before this point are stale now.
    ++linkEpoch_;
    setNow(state, WSVoiceClient::State::disconnected());
    setNow(dmrState, QStringLiteral("disconnected"));
    setNow(isAudioEngineRunning, false);
    setNow(audioLevel, 0.0f);
}

// A pause in the DMR side's voice may come as 1-byte DTX frames, 50 a
// second; they, empty and damaged frames play as the decoder's concealment
// and are counted, never logged one by one.
void KZVDMRBridge::handleReceivedVoice(const QByteArray& frame) {
    std::vector<int16_t> samples;
    {
        std::lock_guard lock(voice_->codecLock);
        if (!voice_->codec) return;
        voice_->received.count(voice_->codec->decodeReceived(
            std::span(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<size_t>(frame.size())),
            samples));
    }
    audioEngine_->playInt16(samples, kSampleRate);
}

OpusReceiveTally KZVDMRBridge::receivedVoice() const {
    std::lock_guard lock(voice_->codecLock);
    return voice_->received;
}

// ---- talking

void KZVDMRBridge::pttDown() {
    if (state.value().kind != WSVoiceClient::State::Kind::active) return;
    audioEngine_->stopRecording();
    audioEngine_->setRecordingOutputMode(AudioUnitEngine::RecordingOutputMode::rate16k);
    audioEngine_->setOnPCMRecorded(BridgeRecordingHandler{voice_});
    wsClient_->pttStart();
    audioEngine_->startRecording();
    transmitting_ = true;
    publish(isPTTActive, true);
}

void KZVDMRBridge::pttUp() {
    if (!transmitting_) return;
    releaseRecording();
    wsClient_->pttStop();
    transmitting_ = false;
    publish(isPTTActive, false);
}

// Stops the recording the session started and gives the handler back by
// removing it; the engine's last block reaches the encoder first. A handler
// someone else installed meanwhile is left alone.
void KZVDMRBridge::releaseRecording() {
    if (!holdsRecordingHandler()) return;
    audioEngine_->stopRecording();
    if (holdsRecordingHandler()) audioEngine_->setOnPCMRecorded(nullptr);
}

void KZVDMRBridge::changeTG(int talkgroup) {
    const auto kind = state.value().kind;
    if (kind != WSVoiceClient::State::Kind::active && kind != WSVoiceClient::State::Kind::connected) return;
    publish(isSwitchingTG, true);
    wsClient_->changeTG(talkgroup);
    stopTGSwitchTimer();
    const uint64_t ticket = ++tgSwitchTicket_;
    tgSwitchTimer_ = timerQueue_->asyncAfter(seconds(kTGSwitchTimeout), [this, ticket] {
        post([this, ticket] {
            if (ticket != tgSwitchTicket_) return;
            tgSwitchTimer_.reset();
            publish(isSwitchingTG, false);
        });
    });
}

void KZVDMRBridge::stopTGSwitchTimer() {
    ++tgSwitchTicket_;
    if (tgSwitchTimer_) {
        tgSwitchTimer_->cancel();
        tgSwitchTimer_.reset();
    }
}

// ---- level monitoring

void KZVDMRBridge::startAudioEngine() {
    startLevelTimer();
    publishLink(isAudioEngineRunning, true);
}

void KZVDMRBridge::stopAudioEngine() {
    if (transmitting_) pttUp();
    stopLevelTimer();
    releaseRecording();
    publishLink(isAudioEngineRunning, false);
    publishLink(audioLevel, 0.0f);
}

void KZVDMRBridge::startLevelTimer() {
    stopLevelTimer();
    const Duration period = seconds(kLevelInterval);
    levelTimer_ = timerQueue_->scheduleRepeating(period, period, Duration::zero(), [this] {
        post([this] {
            if (!levelTimer_) return;
            float level = 0;
            if (isPTTActive.value()) {
                level = audioEngine_->recordingStats().rmsLevel;
            } else if (isReceiving.value()) {
                level = audioEngine_->playbackStats().rmsLevel;
            }
            publishLink(audioLevel, level);
        });
    });
}

void KZVDMRBridge::stopLevelTimer() {
    if (levelTimer_) {
        levelTimer_->cancel();
        levelTimer_.reset();
    }
}

// ---- last heard

void KZVDMRBridge::addLastHeard(const QString& callsign, uint32_t dmrID, bool isTx) {
    KZVDMRLastHeardItem item{Uuid::random(), callsign, dmrID, runtime_.clock().wallSecondsSinceReferenceDate(), isTx};
    post([this, item = std::move(item)] {
        QList<KZVDMRLastHeardItem> list = lastHeardList.value();
        list.prepend(item);
        if (list.size() > kMaxLastHeard) list.resize(kMaxLastHeard);
        setNow(lastHeardList, std::move(list));
    });
}

}  // namespace ptt
