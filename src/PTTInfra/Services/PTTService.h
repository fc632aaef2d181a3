#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "PTTInfra/Audio/AudioCodec.h"
#include "PTTInfra/Audio/AudioSession.h"
#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/BackgroundKeepAlive.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Network/DatagramConnection.h"
#include "PTTInfra/Network/JitterBuffer.h"
#include "PTTInfra/Network/KZV21Protocol.h"
#include "PTTInfra/Network/UDPClient.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Services/PTTRecords.h"
#include "PTTInfra/Services/SpeechRecognizer.h"

namespace ptt {

// The UDP client's failure to open the link, as connect() throws it. what()
// is the client's description ("Connection timeout", "Invalid port: 0", or
// the socket layer's text).
class VoiceLinkError : public std::runtime_error {
public:
    explicit VoiceLinkError(NetworkError error) : std::runtime_error(describe(error)), error_(std::move(error)) {}
    const NetworkError& error() const noexcept { return error_; }

private:
    NetworkError error_;
};

// A callback property that may be installed, replaced or cleared on one
// thread while another raises it: the raiser takes a copy under the slot's
// lock and calls it after releasing the lock.
template <class Signature>
class CallbackSlot {
public:
    using Function = std::function<Signature>;

    void set(Function f) {
        auto shared = f ? std::make_shared<const Function>(std::move(f)) : nullptr;
        std::lock_guard guard(lock_);
        fn_ = std::move(shared);
    }
    std::shared_ptr<const Function> get() const {
        std::lock_guard guard(lock_);
        return fn_;
    }
    template <class... Args>
    void operator()(Args&&... args) const {
        if (auto f = get()) (*f)(std::forward<Args>(args)...);
    }

private:
    mutable UnfairLock lock_;
    std::shared_ptr<const Function> fn_;
};

// The voice link: connects to a voice server over UDP, keeps the link alive
// with heartbeats and notices when the server goes silent and comes back,
// frames the microphone as KZV21 voice datagrams (G.711 or Opus) while the
// user talks, plays received voice through a jitter buffer and the shared
// audio engine, turns every transmission and received turn into a CallRecord,
// and carries group texts both ways.
//
// Threads. connect(), disconnect(), startTalking() and stopTalking() block
// until done and are meant for the app core's own threads; connect() waits on
// the UDP client's queue, so it must not be called from that queue (nor, with
// a simulated runtime, from the thread that drives it). Received datagrams are
// handled on the UDP client's queue; decoding and playing on
// "com.morvane.ptt.codec-switch"; the heartbeat on "com.morvane.ptt.heartbeat";
// Opus sends on "com.morvane.ptt.sendtimer"; recorded audio arrives on the
// engine's recording-drain queue; the end of a received turn and received
// texts are raised on the runtime's main queue. Every field shared between
// threads is atomic or guarded by the lock of its area; no lock is held while
// a callback runs or while the engine or the UDP client is called.
//
// Create it with std::make_shared: timers, queued work and handlers hold it
// weakly and do nothing once it is gone.
class PTTService : public std::enable_shared_from_this<PTTService> {
public:
    using StateHandler = std::function<void(const PTTServiceState&)>;
    using SpeakerHandler = std::function<void(const std::optional<std::string>&)>;
    using StatsHandler = std::function<void(const PTTStats&)>;
    using ErrorHandler = std::function<void(const PTTServiceError&)>;
    using VolumeHandler = std::function<void(float)>;
    using CallEndedHandler = std::function<void(const CallRecord&)>;
    using TextHandler = std::function<void(const TextMessage&)>;
    using HeartbeatHandler = std::function<void(const std::string& callSign, int64_t ssid,
                                                std::optional<double> latitude, std::optional<double> longitude)>;
    using TranscriptionHandler = SpeechRecognizer::TranscriptionHandler;

    struct Location {
        double latitude = 0;
        double longitude = 0;
        bool operator==(const Location&) const = default;
    };

    static constexpr const char* kLogSubsystem = "com.morvane.veltrano.native";
    static constexpr const char* kLogCategory = "PTTService";

    // Heartbeat period, and the silence after which the link counts as offline
    // (more than this, not equal).
    static constexpr Duration heartbeatInterval = std::chrono::seconds(2);
    static constexpr int64_t offlineThresholdMs = 6000;
    // A received turn ends after this long without voice.
    static constexpr Duration g711TurnEndTimeout = std::chrono::milliseconds(500);
    static constexpr Duration opusTurnEndTimeout = std::chrono::milliseconds(600);
    // The playback watchdog leaves the engine this long after a start or
    // restart, and restarts it when its render callback was silent this long.
    static constexpr uint64_t playbackCheckGraceMs = 5000;
    static constexpr int playbackCallbackSilenceMs = 1000;
    // Group type of a multi-speaker room.
    static constexpr int64_t sfuGroupType = 10;

    // Installs the recorded-audio and datagram handlers and observes the
    // audio session's interruptions; starts and sends nothing. `session`: the
    // audio session the engine uses (null: the process's).
    // `connectionFactory`: the UDP client's socket layer (empty: real UDP
    // sockets). Throws std::invalid_argument without an engine.
    PTTService(Runtime& runtime, std::shared_ptr<AudioUnitEngine> audioEngine,
               std::shared_ptr<AudioSession> session = nullptr, DatagramConnectionFactory connectionFactory = {});
    ~PTTService();
    PTTService(const PTTService&) = delete;
    PTTService& operator=(const PTTService&) = delete;

    // ---- the link

    // Stores `config`, starts the engine (its error is thrown unchanged),
    // installs the audio and datagram handlers, opens the UDP link (throws
    // VoiceLinkError when it is not ready within 3 s, after stopping the
    // engine and closing the link again), sends the first heartbeat, starts the
    // 2 s heartbeat, builds the jitter buffer and reports `connected`.
    void connect(const UserConfig& config);
    // Closes everything the link runs (timers, transmission, jitter buffer,
    // recording, engine, keep-alive, UDP link) and reports `disconnected`.
    // Keeps the configuration, volumes and counters.
    void disconnect();
    // Forgets the configuration: no heartbeat or text leaves until the next
    // connect.
    void clearUserConfig();
    std::optional<UserConfig> userConfig() const;

    bool isConnected() const;
    bool isTalking() const;
    // The display string of the remote speaker heard now, and its DMR ID.
    std::optional<std::string> currentSpeaker() const;
    std::optional<std::string> currentSpeakerDmrID() const;
    int64_t currentGroupType() const;
    // Stores the joined group's type; type 10 hands received voice to the
    // multi-speaker room.
    void setCurrentGroupType(int64_t type);

    // Installs the service's recorded-audio and datagram handlers again (after
    // another user of the engine installed its own).
    void restoreAudioCallbacks();
    // Stop and restart the engine for an outside user of the audio hardware.
    void pauseAudioEngine();
    void resumeAudioEngine();
    void clearPlayBuffer();
    const std::shared_ptr<AudioUnitEngine>& audioEngine() const noexcept { return audioEngine_; }
    bool isAudioEngineRunning() const;

    // ---- talking

    // Opens a transmission with the transmit codec of this moment; nothing
    // when one is open. Throws the engine's error when a stopped engine cannot
    // be restarted; the service then stays not talking.
    void startTalking();
    // Ends the transmission, sends what is still queued (Opus, one frame per
    // 20 ms) and delivers its CallRecord; nothing when none is open.
    void stopTalking();

    // ---- texts

    // Sends the text as one compact text datagram (header and UTF-8 bytes);
    // nothing without a configuration or for an empty text. Never fails.
    void sendText(const std::string& text);
    void sendCompactText(const std::string& text);

    // ---- settings

    AudioCodec txCodec() const noexcept;
    // Applies from the next transmission.
    void setTxCodec(AudioCodec codec) noexcept;
    // The codec of the voice received most recently.
    AudioCodec receiveCodec() const noexcept;

    void setMuted(bool muted);
    bool isMuted() const;
    // Stored; reaches the engine only while not muted.
    void setSpeakerVolume(float volume);
    void setMicVolume(float volume);
    float playbackVolume() const;
    // Stored and written to the engine at once, also while muted.
    void setPlaybackVolume(float volume);
    float recordingVolume() const noexcept;
    void setRecordingVolume(float volume);
    void setConferenceMode(bool enabled);
    bool isConferenceMode() const noexcept;

    std::optional<Location> currentLocation() const;
    void setCurrentLocation(std::optional<Location> location);

    bool isInBackground() const noexcept;
    void setInBackground(bool inBackground) noexcept;
    // While set, received voice is still handled and reported but neither
    // decoded nor played.
    bool isRxPlaybackSuspended() const noexcept;
    void setRxPlaybackSuspended(bool suspended) noexcept;
    bool isFullDuplex() const noexcept;
    void setFullDuplex(bool fullDuplex) noexcept;
    // Between an audio interruption's beginning and its end.
    bool isAudioInterrupted() const noexcept;

    // Received voice is captioned while set (and a recogniser is installed).
    bool speechRecognitionEnabled() const noexcept;
    void setSpeechRecognitionEnabled(bool enabled);
    // The recogniser of received voice; none by default.
    void setSpeechRecognizer(std::shared_ptr<SpeechRecognizer> recognizer);

    PTTStats stats() const;

    // ---- callbacks (see the class comment for their threads)

    void setOnStateChanged(StateHandler handler) { onStateChanged_.set(std::move(handler)); }
    void setOnSpeakerChanged(SpeakerHandler handler) { onSpeakerChanged_.set(std::move(handler)); }
    void setOnStatsUpdated(StatsHandler handler) { onStatsUpdated_.set(std::move(handler)); }
    void setOnError(ErrorHandler handler) { onError_.set(std::move(handler)); }
    void setOnVolumeLevel(VolumeHandler handler) { onVolumeLevel_.set(std::move(handler)); }
    void setOnCallEnded(CallEndedHandler handler) { onCallEnded_.set(std::move(handler)); }
    void setOnTextReceived(TextHandler handler) { onTextReceived_.set(std::move(handler)); }
    void setOnHeartbeatReceived(HeartbeatHandler handler) { onHeartbeatReceived_.set(std::move(handler)); }
    // Captions of received voice: the text is also kept for the turn's record.
    void setOnTranscriptionUpdate(TranscriptionHandler handler);

private:
    enum class TalkPhase { idle, starting, talking, stopping };

    // The received turn being archived; guarded by archiveLock_.
    struct RxTurn {
        uint64_t id = 0;  // 0: no turn
        std::optional<double> startTime;
        std::optional<std::string> callSign;
        int64_t ssid = 0;
        AudioCodec codec = AudioCodec::g711;
        std::vector<Bytes> archive;
    };

    static constexpr int64_t kNoTime = INT64_MIN;

    // How the handlers installed by the constructor, before any shared_ptr
    // owns the service, reach it weakly: through the pointer here, cleared
    // first thing by the destructor under the same lock.
    struct SelfRef {
        std::mutex mutex;
        PTTService* service = nullptr;
    };
    static std::shared_ptr<PTTService> lockSelf(const std::shared_ptr<SelfRef>& ref);

    // ---- core
    void setupCallbacks();
    void sendHeartbeat();
    void startHeartbeatTimer();
    void stopHeartbeatTimer();
    void checkConnectionAndSendHeartbeat();
    void updateLastServerResponse();
    // Everything disconnect() closes, without its log line and report.
    void closeLink();
    void installInterruptionObserver();
    void handleAudioInterruption(const AudioSessionInterruption& interruption);
    void performAudioRestart();
    void applyPlaybackVolume();
    std::shared_ptr<SpeechRecognizer> speechRecognizer() const;
    void installTranscriptionForwarder();

    // ---- texts
    void handleTextPacket(const KZV21Protocol::Packet& packet);

    // ---- transmit
    void handleRecordedPCM(std::span<const int16_t> samples);
    void handleG711TX(std::span<const int16_t> samples);
    void sendG711PacketDirectly(std::span<const uint8_t> payload);
    void handleOpusTX(std::span<const int16_t> samples);
    void startSendTimer();
    void stopSendTimer();
    void sendNextPacket();
    size_t sendQueueCount() const;
    void sendDatagram(const Bytes& datagram);
    void handleSendFailure();
    void archiveSent(Bytes entry);
    Bytes mergeAudioArchive() const;
    void finishTalking(AudioCodec codec);

    // ---- receive
    void handleReceivedData(std::span<const uint8_t> datagram);
    void handleVoicePacket(const KZV21Protocol::Packet& packet);
    void recreateJitterBuffer(AudioCodec codec, int payloadSize);
    void cleanupJitterBuffer();
    void cleanupJitterBufferUnsafe();
    void startJitterBufferCheckTimer();
    std::shared_ptr<JitterBuffer> currentJitterBuffer() const;
    void handleJitterBufferPacket(const JitterBuffer::Packet& packet);
    void playAudioPacket(std::span<const uint8_t> payload, AudioCodec codec);
    void decodeAndPlay(std::span<const uint8_t> payload, AudioCodec codec, bool fallbackPath);
    std::shared_ptr<OpusCodec> receiveOpusDecoder();
    void checkPlaybackAndRestartIfNeeded();
    void resetReceiveTimeout(uint64_t generation);
    void cancelReceiveTimeout();
    void handleVoiceEnd(uint64_t generation);
    void deliverReceiveRecord(RxTurn turn);
    void finalizeReceiveRecord(uint64_t turnId);
    void handleSFUMultiStream(const KZV21Protocol::Packet& packet);

    // ---- time
    int64_t nowNanos() const noexcept;
    double wallNow() const noexcept;
    uint64_t mediaTimeMs() const noexcept;
    std::string clockText() const;

    Runtime& runtime_;
    const std::shared_ptr<SelfRef> selfRef_ = std::make_shared<SelfRef>();
    const std::shared_ptr<AudioUnitEngine> audioEngine_;
    const std::shared_ptr<AudioSession> session_;
    const Logger log_{kLogSubsystem, kLogCategory};
    std::shared_ptr<UDPClient> udpClient_;
    std::unique_ptr<BackgroundKeepAlive> keepAlive_;

    QueuePtr codecSwitchQueue_;
    QueuePtr receiveTimeoutQueue_;
    QueuePtr jitterBufferCheckQueue_;
    QueuePtr sendTimerQueue_;
    QueuePtr heartbeatQueue_;

    AudioSessionObservation interruptionObservation_;

    // ---- link and talk state
    mutable UnfairLock stateLock_;
    bool isConnected_ = false;
    bool isTalking_ = false;
    TalkPhase talkPhase_ = TalkPhase::idle;
    bool stopRequested_ = false;
    std::optional<std::string> currentSpeaker_;
    std::optional<std::string> currentSpeakerDmrID_;
    int64_t currentGroupType_ = 0;
    // Set while a connect's UDP link is open and until it is closed: only then
    // does a datagram bring the link back online.
    bool linkOpen_ = false;
    uint64_t connectGeneration_ = 0;
    // Bumped by every received voice datagram; an end-of-turn time-out acts
    // only when no voice came after it was armed.
    uint64_t rxActivityGeneration_ = 0;
    uint64_t rxTurnId_ = 0;  // the turn currentSpeaker_ belongs to
    uint64_t lastTurnId_ = 0;

    mutable UnfairLock configLock_;
    std::optional<UserConfig> userConfig_;
    std::optional<Bytes> preAllocatedPacket_;

    mutable UnfairLock locationLock_;
    std::optional<Location> currentLocation_;

    // ---- heartbeat and liveness
    mutable UnfairLock heartbeatTimerLock_;
    std::shared_ptr<ScheduledWork> heartbeatTimer_;
    std::atomic<int64_t> lastServerResponse_{kNoTime};
    std::atomic<int64_t> consecutiveSendFail_{0};

    // ---- transmit
    std::atomic<AudioCodec> txCodec_{AudioCodec::g711};
    std::atomic<AudioCodec> txActiveCodec_{AudioCodec::g711};  // fixed per transmission
    mutable UnfairLock sendTimerLock_;
    std::shared_ptr<ScheduledWork> sendTimer_;
    mutable UnfairLock sendQueueLock_;
    std::deque<Bytes> sendQueue_;
    mutable UnfairLock audioBufferLock_;
    Bytes audioBuffer_;
    mutable UnfairLock opusTxBufferLock_;
    std::vector<int16_t> opusTxBuffer_;
    mutable UnfairLock txOpusCodecLock_;
    std::shared_ptr<OpusCodec> txOpusCodec_;
    mutable UnfairLock sendArchiveLock_;
    std::vector<Bytes> sendAudioArchive_;
    std::optional<double> voiceStartTime_;

    // ---- receive
    mutable UnfairLock jitterLock_;
    std::shared_ptr<JitterBuffer> jitterBuffer_;
    std::shared_ptr<ScheduledWork> jitterBufferCheckTimer_;
    std::atomic<AudioCodec> currentRxCodec_{AudioCodec::g711};
    std::atomic<AudioCodec> receiveCodec_{AudioCodec::g711};
    std::atomic<uint32_t> lastRxSeq_{0};  // low 16 bits: the number; bit 16: known
    mutable UnfairLock opusCodecLock_;
    std::shared_ptr<OpusCodec> opusCodec_;
    mutable UnfairLock archiveLock_;
    RxTurn rxTurn_;
    mutable UnfairLock rxTimeoutLock_;
    std::shared_ptr<ScheduledWork> receiveTimeoutTask_;
    mutable UnfairLock transcriptionLock_;
    std::optional<std::string> currentRxTranscription_;
    std::atomic<int64_t> rxSkippedDuringInterruption_{0};

    // ---- counters
    std::atomic<uint64_t> packetsReceived_{0};
    std::atomic<uint64_t> packetsSent_{0};
    std::atomic<uint64_t> packetsLost_{0};

    // ---- flags and settings read across threads
    std::atomic<bool> isInBackground_{false};
    std::atomic<bool> isRxPlaybackSuspended_{false};
    std::atomic<bool> isFullDuplex_{true};
    std::atomic<bool> isAudioInterrupted_{false};
    std::atomic<int64_t> interruptionStartTime_{kNoTime};
    std::atomic<int64_t> lastVoiceActivityTime_{kNoTime};
    std::atomic<bool> isConferenceMode_{false};
    std::atomic<bool> speechRecognitionEnabled_{false};
    AtomicFloat recordingVolume_{1.0f};
    mutable UnfairLock volumeLock_;
    bool isMuted_ = false;
    float playbackVolume_ = 1.0f;

    // ---- audio restarts
    std::atomic<bool> isAudioPausedForExternalTakeover_{false};
    std::atomic<uint64_t> lastAudioCheckRestartTimeMs_{0};
    std::atomic<int64_t> audioRestartRetryCount_{0};

    mutable UnfairLock recognizerLock_;
    std::shared_ptr<SpeechRecognizer> speechRecognizer_;

    CallbackSlot<void(const PTTServiceState&)> onStateChanged_;
    CallbackSlot<void(const std::optional<std::string>&)> onSpeakerChanged_;
    CallbackSlot<void(const PTTStats&)> onStatsUpdated_;
    CallbackSlot<void(const PTTServiceError&)> onError_;
    CallbackSlot<void(float)> onVolumeLevel_;
    CallbackSlot<void(const CallRecord&)> onCallEnded_;
    CallbackSlot<void(const TextMessage&)> onTextReceived_;
    CallbackSlot<void(const std::string&, int64_t, std::optional<double>, std::optional<double>)> onHeartbeatReceived_;
    CallbackSlot<void(const std::string&, const Uuid&, const std::string&, bool)> onTranscriptionUpdate_;
};

}  // namespace ptt
