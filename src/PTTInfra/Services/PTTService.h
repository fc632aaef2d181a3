#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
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
#include "PTTInfra/Runtime/CallbackSlot.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/TimerSlot.h"
#include "PTTInfra/Services/PTTRecords.h"
#include "PTTInfra/Services/RecordPlayer.h"
#include "PTTInfra/Services/SFURoom.h"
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

// The voice link: connects to a voice server over UDP, keeps the link alive
// with heartbeats and notices when the server goes silent and comes back,
// frames the microphone as KZV21 voice datagrams (G.711 or Opus) while the
// user talks, plays received voice through a jitter buffer and the shared
// audio engine, turns every transmission and received turn into a CallRecord,
// and carries group texts both ways.
//
// One owner. All state (link, transmission, received turn, jitter buffer,
// timers, configuration and settings) belongs to the serial control queue
// "com.morvane.ptt.control" and is touched only there. The other queues do
// their heavy or timed work and hand the result to it:
//   - the UDP client's queue receives a datagram and hands it over;
//   - the engine's recording-drain queue encodes the microphone (G.711
//     framing, Opus) and hands the frames over; the owner sends them;
//   - "com.morvane.ptt.codec-switch" decodes and plays what the owner's
//     jitter buffer releases;
//   - "com.morvane.ptt.heartbeat" (2 s), "com.morvane.ptt.sendtimer" (20 ms,
//     Opus), "com.morvane.ptt.jittercheck" (1 s) and "com.morvane.ptt.rx-timeout"
//     (end of a received turn) and "com.morvane.ptt.idlecheck" (30 s, in the
//     background) only tick and hand the tick over.
// The multi-speaker room (SFURoom, "com.morvane.ptt.sfu-room") and call-record
// playback (RecordPlayer, "com.morvane.ptt.recordplayback") keep their own
// state on their own queues; the owner only hands the room its datagrams.
// Engine control (start, stop, restart, the playback watchdog's restart) runs
// on the owner only; a restart queued for a link that is closed by the time
// it runs does nothing.
//
// Callbacks are raised in order by the owner (on the control queue, or on the
// thread of a public call while that call holds the control queue):
// onStateChanged, onSpeakerChanged, onCallEnded, onTextReceived,
// onHeartbeatReceived, and onVolumeLevel for the recorded level. The
// exceptions: onVolumeLevel for the played level, raised on
// "com.morvane.ptt.codec-switch" right after the block was played, and
// onTranscriptionUpdate, raised on the runtime's main queue (the owner keeps
// each caption with the turn of its session id on its own).
// onStatsUpdated and onError are never raised. A callback may call any
// public operation.
//
// Public calls. The operations and setters run on the control queue and
// block until done (from a callback they run at once). connect() waits for
// the UDP link outside the control queue, so with a simulated runtime it must
// be called while another thread drives the runtime. The getters read a
// snapshot the owner publishes, so they never wait for it.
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
    static constexpr const char* kControlQueueLabel = "com.morvane.ptt.control";

    // Heartbeat period, and the silence after which the link counts as offline
    // (more than this, not equal).
    static constexpr Duration heartbeatInterval = std::chrono::seconds(2);
    static constexpr int64_t offlineThresholdMs = 6000;
    // A received turn ends after this long without voice.
    static constexpr Duration g711TurnEndTimeout = std::chrono::milliseconds(500);
    static constexpr Duration opusTurnEndTimeout = std::chrono::milliseconds(600);
    // Opus frames leave one per this period, also those still queued when
    // the key is released.
    static constexpr Duration opusSendInterval = std::chrono::milliseconds(20);
    // At most this many encoded Opus frames wait for their turn to leave:
    // as much as the recording hands over late after a hiccup inside a turn
    // (AudioUnitEngine::maxCaptureBacklog), which the pacer then sends a
    // frame ahead per period until it is gone. A longer burst (a stalled
    // process catching up) would hold the rest of the transmission that
    // much late; the oldest frames beyond are dropped instead.
    static constexpr size_t maxQueuedOpusFrames =
        static_cast<size_t>(AudioUnitEngine::maxCaptureBacklog / opusSendInterval);
    // While the key is held a complete Opus frame leaves at once, unless the
    // previous one left less than a period less this ago; it then waits for
    // the send pacer, due one period after the previous send. Frames reach
    // the owner one per 20 ms, give or take the device's and the drain's
    // jitter (a sound server handing over two capture fragments at once):
    // the slack keeps that jitter from holding a frame back by more than
    // half a period, while frames that come in a burst are paced.
    static constexpr Duration opusSendSlack = std::chrono::milliseconds(10);
    // The playback watchdog leaves the engine this long after a start or
    // restart, and restarts it when its render callback was silent this long.
    static constexpr uint64_t playbackCheckGraceMs = 5000;
    static constexpr int playbackCallbackSilenceMs = 1000;
    // A received turn's record keeps at most this much audio; what comes
    // later in the turn is played but not kept.
    static constexpr Duration maxReceiveArchiveDuration = std::chrono::minutes(10);
    static constexpr size_t maxReceiveArchiveBytes = size_t{8} * 1024 * 1024;
    // Largest voice payloads taken in. Opus: one 20 ms frame is at most 1275
    // bytes (the format's largest frame, 510 kbit/s), plus its 1-byte TOC.
    // G.711: one byte per 8 kHz sample, and the longest packets servers send
    // are 500 bytes (62.5 ms), which the large-packet jitter configuration
    // and the ring's one-packet prebuffer are made for.
    static constexpr size_t maxOpusPayloadBytes = 1276;
    static constexpr size_t maxG711PayloadBytes = 500;
    // Group type of a multi-speaker room.
    static constexpr int64_t sfuGroupType = 10;
    // Engine restarts after audio interruptions and device changes: the
    // settling time before the first attempt, the check that the render
    // callback runs again, and the attempts before the plain stop and start.
    static constexpr Duration interruptionRestartDelay = std::chrono::milliseconds(500);
    static constexpr Duration routeChangeRestartDelay = std::chrono::milliseconds(800);
    static constexpr Duration restartVerificationDelay = std::chrono::seconds(1);
    static constexpr int restartVerificationWindowMs = 1500;
    static constexpr Duration restartVerificationRetryDelay = std::chrono::milliseconds(500);
    static constexpr int64_t restartAttemptsBeforeFallback = 3;
    // The background keep-alive runs while the last voice is younger than
    // this; the idle check looks every idleCheckInterval.
    static constexpr int64_t backgroundIdleLimitSeconds = 21600;
    static constexpr Duration idleCheckInterval = std::chrono::seconds(30);
    static constexpr const char* kIdleCheckQueueLabel = "com.morvane.ptt.idlecheck";

    // Installs the recorded-audio and datagram handlers and observes the
    // audio session's interruptions, route changes and media-services
    // resets; starts and sends nothing. `session`: the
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
    // Keeps the configuration, volumes and counters. Work queued before it for
    // the closed link (a watchdog restart, a received datagram) does nothing.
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
    // when one is open (also while the previous one still sends its queued
    // Opus frames). Throws the engine's error when a stopped engine cannot
    // be restarted; the service then stays not talking.
    void startTalking();
    // Ends the transmission and delivers its CallRecord; nothing when none is
    // open. Recording stops before it returns. Opus frames still queued then
    // leave one per 20 ms on the runtime's clock, and the transmission ends
    // (`isTalking` false, the state report, the record) after the last one;
    // without any, and always with G.711, it has ended when this returns.
    void stopTalking();

    // ---- texts

    // Sends the text as one compact text datagram (header and UTF-8 bytes);
    // nothing without a configuration or for an empty text. Never fails.
    void sendText(const std::string& text);
    void sendCompactText(const std::string& text);

    // ---- settings

    AudioCodec txCodec() const;
    // Applies from the next transmission.
    void setTxCodec(AudioCodec codec);
    // The codec of the voice received most recently.
    AudioCodec receiveCodec() const;

    void setMuted(bool muted);
    bool isMuted() const;
    // Stored; reaches the engine only while not muted.
    void setSpeakerVolume(float volume);
    void setMicVolume(float volume);
    float playbackVolume() const;
    // Stored and written to the engine at once, also while muted.
    void setPlaybackVolume(float volume);
    float recordingVolume() const;
    void setRecordingVolume(float volume);
    void setConferenceMode(bool enabled);
    bool isConferenceMode() const;

    std::optional<Location> currentLocation() const;
    void setCurrentLocation(std::optional<Location> location);

    bool isInBackground() const;
    void setInBackground(bool inBackground);
    // While set, received voice is still handled and reported but neither
    // decoded nor played.
    bool isRxPlaybackSuspended() const;
    void setRxPlaybackSuspended(bool suspended);
    bool isFullDuplex() const;
    void setFullDuplex(bool fullDuplex);
    // Between an audio interruption's beginning and its end.
    bool isAudioInterrupted() const;

    // ---- background and foreground (the app core calls these when its
    // window is hidden and shown again)

    // Plays only (voice processing bypassed) unless transmitting; while the
    // link is connected and voice was heard or sent less than 6 h ago, keeps
    // the output fed with the keep-alive and checks the voice's age every 30 s.
    void onEnterBackground();
    // Stops the keep-alive, restores play-and-record with voice processing
    // and starts an engine that is not running while connected (recording
    // again when the user is transmitting).
    void onEnterForeground();
    // Stops the keep-alive and its idle check; harmless when neither runs.
    void stopBackgroundKeepAlive();
    bool isBackgroundKeepAliveRunning() const;

    // Received voice is captioned while set (and a recogniser is installed).
    bool speechRecognitionEnabled() const;
    void setSpeechRecognitionEnabled(bool enabled);
    // The recogniser of received voice; none by default.
    void setSpeechRecognizer(std::shared_ptr<SpeechRecognizer> recognizer);
    // A recogniser is installed and can recognise on this machine.
    bool isSpeechRecognitionAvailable() const noexcept {
        return speechRecognitionAvailable_.load(std::memory_order_acquire);
    }

    PTTStats stats() const;

    // ---- callbacks (see the class comment for the queue that raises each)

    void setOnStateChanged(StateHandler handler) { onStateChanged_.set(std::move(handler)); }
    void setOnSpeakerChanged(SpeakerHandler handler) { onSpeakerChanged_.set(std::move(handler)); }
    void setOnStatsUpdated(StatsHandler handler) { onStatsUpdated_.set(std::move(handler)); }
    void setOnError(ErrorHandler handler) { onError_.set(std::move(handler)); }
    void setOnVolumeLevel(VolumeHandler handler) { onVolumeLevel_.set(std::move(handler)); }
    void setOnCallEnded(CallEndedHandler handler) { onCallEnded_.set(std::move(handler)); }
    void setOnTextReceived(TextHandler handler) { onTextReceived_.set(std::move(handler)); }
    void setOnHeartbeatReceived(HeartbeatHandler handler) { onHeartbeatReceived_.set(std::move(handler)); }
    // Captions of received voice, on the main queue, each under the speaker
    // and session id of the recognition that produced it. The text is also
    // kept for the record of the turn of that session (the record carries the
    // session id), never for another turn's.
    void setOnTranscriptionUpdate(TranscriptionHandler handler);

    // ---- the multi-speaker room (group type 10; see SFURoom)

    // The room's speakers, loudest first.
    std::vector<std::shared_ptr<SpeakerSession>> snapshotActiveSpeakers() const;
    // Flips one speaker's mute, kept by its key while the room is entered
    // (SFURoom::toggleMute).
    void toggleSpeakerMute(const std::string& speakerKey);
    // The speakers muted now, by upper-cased key.
    std::vector<std::string> mutedSpeakerKeys() const;
    // Tears the room down (every speaker reported as left); a change of the
    // group type away from 10 does the same.
    void leaveSFURoom();
    // Raised on the room's queue "com.morvane.ptt.sfu-room".
    void setOnSpeakerJoined(SFURoom::JoinedHandler handler) { room_->setOnSpeakerJoined(std::move(handler)); }
    void setOnSpeakerLeft(SFURoom::LeftHandler handler) { room_->setOnSpeakerLeft(std::move(handler)); }
    const std::shared_ptr<SFURoom>& room() const noexcept { return room_; }

    // ---- stored call records (see RecordPlayer)

    // Plays a record's audio (G.711 bytes, or Opus frames each after its
    // 2-byte little-endian length), replacing any playback; waits only for
    // the decoding and the first chunks.
    void playRecordAudio(std::span<const uint8_t> audio, AudioCodec codec);
    // Ends a playback and empties the playback ring.
    void stopRecordPlayback();

private:
    // stopping: recording has ended, queued Opus frames are still leaving.
    enum class TalkPhase { idle, talking, stopping };

    // The received turn being archived.
    struct RxTurn {
        uint64_t id = 0;  // 0: no turn
        std::optional<double> startTime;
        // When the sound of the latest datagram ends: its arrival plus its
        // audio's length. The record ends here, not when the end of the
        // turn is noticed 500 or 600 ms of silence later.
        std::optional<double> soundEndTime;
        std::optional<std::string> callSign;
        int64_t ssid = 0;
        AudioCodec codec = AudioCodec::g711;
        Bytes archive;
        // The recognition captioning this turn (none while captions are
        // off), and its latest text: only captions of that session land here.
        std::optional<Uuid> recognitionSessionId;
        std::optional<std::string> transcription;
        TimePoint startedAt{};  // runtime clock, for the archive's cap
        bool archiveFull = false;
    };

    // What the getters answer. Written only by the owner, under publishedLock_;
    // the owner itself reads it without the lock (nobody else writes it).
    struct Published {
        bool connected = false;
        bool talking = false;
        std::optional<std::string> speaker;
        std::optional<std::string> speakerDmrID;
        int64_t groupType = 0;
        std::optional<UserConfig> config;
        std::optional<Location> location;
        AudioCodec txCodec = AudioCodec::g711;
        AudioCodec receiveCodec = AudioCodec::g711;
        bool muted = false;
        float playbackVolume = 1.0f;
        float recordingVolume = 1.0f;
        bool conferenceMode = false;
        bool inBackground = false;
        bool rxPlaybackSuspended = false;
        bool fullDuplex = true;
        bool audioInterrupted = false;
        bool speechRecognitionEnabled = false;
        uint64_t packetsReceived = 0;
        uint64_t packetsSent = 0;
        uint64_t packetsLost = 0;
    };

    // One block of recorded audio, encoded on the recording-drain queue.
    struct EncodedBlock {
        uint64_t gate = 0;
        std::vector<Bytes> frames;  // G.711 payloads or Opus frames
        float level = 0;
        // Where the block's time went before it reached the owner (runtime
        // clock): the age of its newest sample when the drain handed it
        // over, and when the encoding began and ended.
        double newestAgeMs = 0;
        int64_t handedAtNs = 0;
        int64_t encodedAtNs = 0;
    };

    // An encoded Opus frame waiting for the pacer, with its block's times.
    struct QueuedOpusFrame {
        Bytes frame;
        double newestAgeMs = 0;
        int64_t handedAtNs = 0;
        int64_t encodedAtNs = 0;
        int64_t ownerAtNs = 0;
    };

    // Where a transmission's audio waited between the microphone and the
    // socket, per datagram, logged as one line when the transmission ends.
    // The first minute of a transmission is kept (for the medians).
    struct SendTiming {
        static constexpr size_t kKept = 3000;
        std::vector<float> capture;  // newest sample's age at the hand-over
        std::vector<float> encoding;
        std::vector<float> toOwner;
        std::vector<float> queued;  // Opus: from the owner to the socket
        std::vector<float> total;  // the newest sample's age at the socket
        uint64_t datagrams = 0;
        // The engine's count of capture dropped as too old, when the
        // transmission began (ms of sound).
        double droppedAtStartMs = 0;
        void clear();
        void note(double captureMs, double encodingMs, double toOwnerMs, double queuedMs);
        // `capture`: the engine's account of the recording (its first
        // sample after the press).
        std::string summary(const AudioCaptureStats& capture) const;
    };

    // The recording-drain side's encoder state; touched only inside the
    // engine's drain (which is serial, also when stopRecording() runs it).
    struct TxEncoder {
        uint64_t gate = 0;
        uint64_t link = 0;
        Bytes g711Pending;
        std::vector<int16_t> opusPending;
        std::shared_ptr<OpusCodec> opus;
    };

    // One released packet on its way to the codec-switch queue.
    struct PlayJob {
        Bytes payload;
        AudioCodec codec = AudioCodec::g711;
        uint64_t generation = 0;
        std::shared_ptr<SpeechRecognizer> recognizer;  // set while captioning
        // For the turn's playout figures: how long the packet waited in the
        // jitter buffer (ms, negative when unknown) and when it was released.
        int64_t heldMs = -1;
        TimePoint releasedAt{};
    };

    // The ring's level just before each write and the jitter hold of the
    // packets written, over a turn or one second of it.
    struct RxPlayoutLevels {
        int64_t writes = 0;
        int64_t heldMsSum = 0;
        int64_t heldCount = 0;
        int64_t ringMsSum = 0;
        int ringMsMin = INT32_MAX;
        int ringMsMax = 0;
        // A write that found `ringMs` in the ring, of a packet held
        // `heldMs` (negative: unknown).
        void note(int ringMs, int64_t heldMs);
    };
    // One received turn's playout, summed on the codec-switch queue and
    // logged when the turn ends: where its delay went and why it grew.
    struct RxPlayoutTally {
        AudioFloatRingBuffer::Stats ringAtStart;
        PlaybackDelayTrimmer::Stats trimAtStart;
        uint64_t deviceUnderrunsAtStart = 0;
        RxPlayoutLevels levels;
        int64_t hopUsSum = 0;
        OpusReceiveTally opus;  // the turn's Opus packets by what they became
        // Second by second from the turn's first write (the first
        // kPlayoutSecondsKept): where a long turn's delay sat as it went on.
        struct Second {
            RxPlayoutLevels levels;
            int deviceMs = 0;  // what the device held queued ahead, at the second's start
            uint64_t underrunsBefore = 0;  // the ring's underruns when it started
        };
        std::vector<Second> seconds;
        TimePoint secondStartedAt{};
    };
    static constexpr size_t kPlayoutSecondsKept = 120;
    static std::string describePlayoutSeconds(const RxPlayoutTally& t, uint64_t underrunsNow);

    static constexpr int64_t kNoTime = INT64_MIN;

    // How the handlers installed by the constructor, before any shared_ptr
    // owns the service, reach it weakly: through the pointer here, cleared
    // first thing by the destructor under the same lock.
    struct SelfRef {
        std::mutex mutex;
        PTTService* service = nullptr;
    };
    static std::shared_ptr<PTTService> lockSelf(const std::shared_ptr<SelfRef>& ref);

    // Runs `f` on the control queue and returns its result (or throws its
    // exception): at once when already there, else as a sync onto it.
    template <class F>
    auto onControl(F&& f) -> decltype(f()) {
        if (control_->isCurrent()) return f();
        return control_->syncResult(std::forward<F>(f));
    }
    // Runs `f` as a task of the control queue and waits for it; for the parts
    // of connect(), whose caller may not hold a simulated runtime's thread.
    template <class F>
    auto awaitOnControl(F&& f) -> decltype(f());
    // Hands `f` to the control queue; it runs only while the service lives.
    void post(std::function<void(PTTService&)> f);

    template <class F>
    void publish(F&& change) {
        std::lock_guard guard(publishedLock_);
        change(published_);
    }
    template <class F>
    auto readPublished(F&& read) const {
        std::lock_guard guard(publishedLock_);
        return read(published_);
    }
    // The owner's view of its own published state.
    const Published& owned() const;

    // ---- core (control queue unless said otherwise)
    void installHandlers();  // any thread
    uint64_t beginConnect(const UserConfig& config, UDPClient::Completion ready);
    void finishConnect(uint64_t generation, const std::optional<NetworkError>& error);
    void sendHeartbeat();
    void startHeartbeatTimer();
    void checkConnectionAndSendHeartbeat();
    void updateLastServerResponse();
    // Everything disconnect() closes, without its log line and report.
    void closeLink();
    // The engine keeps its microphone open between turns while the link is
    // open, the app in the foreground and the engine the link's (not lent to
    // the DMR bridge), so a press never waits for a capture to be made.
    void updateMicrophoneStandby();

    // ---- audio interruptions, route changes, restarts, background
    // (PTTServiceInterruptions.cpp; control queue unless said otherwise)
    enum class AudioRestartCause { interruption, routeChange, playbackCheck };
    // One restart chain at a time: a request while one is scheduled or
    // running joins it (see PTTServiceInterruptions.cpp).
    struct AudioRestartChain {
        enum class Phase { idle, scheduled, running };
        Phase phase = Phase::idle;
        uint64_t id = 0;         // bumped per chain: a step of an earlier one finds another number
        uint64_t link = 0;       // connectGeneration_ the chain works for
        uint64_t requests = 0;   // restart requests seen
        uint64_t answered = 0;   // requests the current attempt covers
        TimePoint notBefore{};   // no attempt before the latest request has settled
        bool onlyRouteChanges = false;
        TimerSlot step;          // the pending start, retry or verification
    };
    void observeAudioSession();  // constructor
    void closeAudioRecovery();   // closeLink
    void handleAudioInterruption(const AudioSessionInterruption& interruption);
    void handleMediaServicesReset();
    void handleRouteChange(const AudioSessionRouteChange& change);
    void restartAudioEngineAfterInterruption();
    void scheduleRouteChangeRestart();
    // The playback check's way in: a restart now, or joining the one under way.
    void performAudioRestart();
    void requestAudioRestart(Duration delay, AudioRestartCause cause);
    void armAudioRestartStep(TimePoint at, void (PTTService::*step)(uint64_t));
    void startAudioRestartChain(uint64_t chain);
    void runAudioRestartAttempt(uint64_t chain);
    void continueAudioRestartAfterSessionConfigured(uint64_t chain, int64_t attempt);
    void verifyAudioRestart(uint64_t chain);
    void performAudioRestartFallback();
    void retryAudioRestart(Duration delay);
    void finishAudioRestartChain();
    bool audioRestartChainStillWanted(uint64_t chain);
    void resumeTransmitRecording();
    void downgradeForBackgroundIfIdle(const char* logLine);
    void startBackgroundKeepAlive();
    void startIdleCheckTimer();
    void checkIdleTimeout(uint64_t timer);
    void stopBackgroundKeepAliveOnControl();
    void checkConnectionOnForeground();
    void installTranscriptionForwarder();

    // ---- captions of received voice
    void beginTurnRecognition(const std::string& speaker, AudioCodec codec, bool previousCaptioned);
    void endTurnRecognition();
    void storeCaption(const Uuid& sessionId, const std::string& text);
    void raiseCaptionOnMain(const std::string& speaker, const Uuid& sessionId, const std::string& text,
                            bool isFinal);  // any thread

    // ---- texts
    void sendTextOnControl(const std::string& text);
    void handleTextPacket(const KZV21Protocol::Packet& packet);

    // ---- transmit
    void startTalkingOnControl();
    void stopTalkingOnControl();
    void finishTalking();
    static uint64_t makeGate(uint64_t link, uint64_t transmission, AudioCodec codec);
    void handleRecordedPCM(std::span<const int16_t> samples);  // recording-drain queue
    std::vector<Bytes> encodeG711(std::span<const int16_t> samples);  // recording-drain queue
    std::vector<Bytes> encodeOpus(std::span<const int16_t> samples);  // recording-drain queue
    void handleEncodedBlock(EncodedBlock block);
    bool sendG711Packet(std::span<const uint8_t> payload);  // false: no link to send on
    void sendQueuedOpus(int count);
    void armOpusPacer(TimePoint due);
    void handleOpusPacerTick(uint64_t generation);
    void sendDatagram(const Bytes& datagram);
    void handleSendFailure();

    // ---- receive
    void handleReceivedData(std::span<const uint8_t> datagram);
    void handleVoicePacket(const KZV21Protocol::Packet& packet);
    void recreateJitterBuffer(AudioCodec codec, int payloadSize);
    void cleanupJitterBuffer();
    void startJitterBufferCheckTimer();
    void notePlaybackUnderrun(const std::weak_ptr<JitterBuffer>& from);
    void handleJitterBufferPacket(const JitterBuffer::Packet& packet);
    void playAudioPacket(std::span<const uint8_t> payload, AudioCodec codec);
    void schedulePlayback(std::span<const uint8_t> payload, AudioCodec codec, bool fallbackPath, int64_t heldMs);
    void decodeAndPlay(const PlayJob& job);  // codec-switch queue
    void checkPlaybackAndRestartIfNeeded();
    void noteVoiceForTurnEnd();
    void armReceiveTimeout(Duration delay);
    void handleVoiceEnd();
    void beginTurnPlayout();  // codec-switch queue
    void logTurnPlayout(int jitterTargetMs, int drainReleases);  // codec-switch queue
    void noteHeldVoice();
    Duration jitterDrainDelay() const;
    void armJitterDrain(Duration delay);
    void handleJitterDrain();
    void deliverReceiveRecord(RxTurn turn);
    bool voicePayloadWithinBounds(const KZV21Protocol::Packet& packet) const;
    void archiveReceivedFrame(AudioCodec codec, std::span<const uint8_t> payload);
    void finalizeReceiveRecord(uint64_t turnId);
    void handleSFUMultiStream(const KZV21Protocol::Packet& packet);
    void makeRoomAndRecordPlayer();  // constructor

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

    QueuePtr control_;
    QueuePtr codecSwitchQueue_;
    QueuePtr receiveTimeoutQueue_;
    QueuePtr jitterBufferCheckQueue_;
    QueuePtr sendTimerQueue_;
    QueuePtr heartbeatQueue_;

    AudioSessionObservation interruptionObservation_;
    AudioSessionObservation routeChangeObservation_;
    AudioSessionObservation mediaServicesResetObservation_;
    QueuePtr idleCheckQueue_;

    mutable std::mutex publishedLock_;
    Published published_;

    // ---- owned by the control queue
    // Set while a connect's UDP link is open and until it is closed: only then
    // does a datagram bring the link back online.
    bool linkOpen_ = false;
    // Bumped by every connect and disconnect: work queued for a link that is
    // gone (an engine restart, the rest of a connect) finds another number.
    uint64_t connectGeneration_ = 0;
    std::optional<Bytes> preAllocatedPacket_;
    int64_t lastServerResponse_ = kNoTime;
    int64_t interruptionStartTime_ = kNoTime;
    int64_t lastVoiceActivityTime_ = kNoTime;

    TalkPhase talkPhase_ = TalkPhase::idle;
    AudioCodec txActiveCodec_ = AudioCodec::g711;  // fixed per transmission
    uint64_t txGeneration_ = 0;
    std::optional<double> voiceStartTime_;
    Bytes sendArchive_;
    std::deque<QueuedOpusFrame> sendQueue_;
    uint64_t staleFramesDropped_ = 0;  // of the current transmission
    // The Opus send pacer: armed only while a frame waits for it; a tick of
    // an earlier arming finds another generation and does nothing.
    std::optional<TimePoint> lastOpusSentAt_;
    bool opusPacerArmed_ = false;
    uint64_t opusPacerGeneration_ = 0;
    SendTiming sendTiming_;

    std::shared_ptr<JitterBuffer> jitterBuffer_;
    AudioCodec currentRxCodec_ = AudioCodec::g711;
    std::optional<uint16_t> lastRxSeq_;  // none: nothing to count a gap against
    // The end of a turn: one timer, armed when none is, that ends the turn
    // only when the last voice is a whole time-out old and else waits out
    // the rest (rather than a new timer for every datagram).
    TimePoint lastRxVoiceAt_{};
    bool rxTimeoutArmed_ = false;
    TimePoint lastRxPushAt_{};
    int rxDrainReleases_ = 0;  // of the current turn, released by the drain timer
    int pendingRxUnderruns_ = 0;  // playback underruns the stream has not yet gone on after
    // When the drain last gave out the jitter buffer's last packet in a turn
    // (until the next packet), and when a packet last came half a packet or
    // more after that (until an underrun takes it).
    std::optional<TimePoint> rxJitterRanOutAt_;
    std::optional<TimePoint> rxJitterStarvedAt_;
    uint64_t rxTurnId_ = 0;  // the turn the current speaker belongs to
    uint64_t lastTurnId_ = 0;
    RxTurn rxTurn_;
    int64_t rxSkippedDuringInterruption_ = 0;

    bool isAudioPausedForExternalTakeover_ = false;
    uint64_t lastAudioCheckRestartTimeMs_ = 0;
    int64_t audioRestartRetryCount_ = 0;
    AudioRestartChain audioRestart_;
    uint64_t idleCheckTimerId_ = 0;  // a tick of a cancelled timer finds another number
    TimerSlot idleCheckTimer_;
    std::shared_ptr<SpeechRecognizer> speechRecognizer_;

    TimerSlot heartbeatTimer_;
    TimerSlot sendTimer_;
    TimerSlot jitterBufferCheckTimer_;
    TimerSlot receiveTimeout_;
    TimerSlot jitterDrain_;

    // ---- shared with the queues that do the heavy work
    // Which transmission the recording drain encodes for (makeGate; bit 0:
    // recording is for a transmission at all).
    std::atomic<uint64_t> txGate_{0};
    std::atomic<bool> speechRecognitionAvailable_{false};
    TxEncoder txEncoder_;  // recording-drain queue only
    // Played only while it equals the job's number: bumped when the link
    // closes, so nothing queued for it is played afterwards.
    std::atomic<uint64_t> rxPlaybackGeneration_{0};
    std::shared_ptr<OpusCodec> rxOpusDecoder_;  // codec-switch queue only
    RxPlayoutTally rxPlayout_;                  // codec-switch queue only
    // Reset by every received datagram and successful send (UDP client's
    // queue), counted up by failed sends; only logged.
    std::atomic<int64_t> consecutiveSendFail_{0};

    CallbackSlot<void(const PTTServiceState&)> onStateChanged_;
    CallbackSlot<void(const std::optional<std::string>&)> onSpeakerChanged_;
    CallbackSlot<void(const PTTStats&)> onStatsUpdated_;
    CallbackSlot<void(const PTTServiceError&)> onError_;
    CallbackSlot<void(float)> onVolumeLevel_;
    CallbackSlot<void(const CallRecord&)> onCallEnded_;
    CallbackSlot<void(const TextMessage&)> onTextReceived_;
    CallbackSlot<void(const std::string&, int64_t, std::optional<double>, std::optional<double>)> onHeartbeatReceived_;
    CallbackSlot<void(const std::string&, const Uuid&, const std::string&, bool)> onTranscriptionUpdate_;

    // After the keep-alive, which the player uses: destroyed before it.
    std::shared_ptr<SFURoom> room_;
    std::shared_ptr<RecordPlayer> recordPlayer_;
};

template <class F>
auto PTTService::awaitOnControl(F&& f) -> decltype(f()) {
    if (control_->isCurrent()) return f();
    using R = decltype(f());
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    // The outcome crosses threads in a hand-off of our own rather than a
    // promise: the control queue lets go of an exception before it signals,
    // so the caller is its only owner from then on (and the one to free it).
    struct Handoff {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };
    auto handoff = std::make_shared<Handoff>();
    control_->async([handoff, &f] {
        std::optional<Value> value;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                value.emplace(true);
            } else {
                value.emplace(f());
            }
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(handoff->mutex);
        handoff->value = std::move(value);
        handoff->error = std::move(error);
        handoff->done = true;
        handoff->ready.notify_all();
    });
    std::unique_lock lock(handoff->mutex);
    handoff->ready.wait(lock, [&] { return handoff->done; });
    if (handoff->error) std::rethrow_exception(std::exchange(handoff->error, nullptr));
    if constexpr (!std::is_void_v<R>) return std::move(*handoff->value);
}

}  // namespace ptt
