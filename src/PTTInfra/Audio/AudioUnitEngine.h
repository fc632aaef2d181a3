#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioCodec.h"
#include "PTTInfra/Audio/AudioDevice.h"
#include "PTTInfra/Audio/AudioFloatRingBuffer.h"
#include "PTTInfra/Audio/AudioPlaybackSink.h"
#include "PTTInfra/Audio/AudioResampler.h"
#include "PTTInfra/Audio/AudioSession.h"
#include "PTTInfra/Audio/AudioVoiceProcessor.h"
#include "PTTInfra/Audio/MultibandAudioProcessor.h"
#include "PTTInfra/Audio/PlaybackConcealer.h"
#include "PTTInfra/Audio/PlaybackDelayTrimmer.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/CallbackSlot.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/TimerSlot.h"

namespace ptt {

// A failure of building or starting the engine's audio unit. what() is the
// diagnostic text shown to the user ("AudioUnit start failed: -4").
class AudioEngineError : public std::runtime_error {
public:
    enum class Kind {
        instanceCreationFailed,
        propertySetFailed,
        initializeFailed,
        startFailed,
        componentNotFound,
        unitNotCreated,
    };

    static AudioEngineError instanceCreationFailed(AudioStatus status);
    static AudioEngineError propertySetFailed(std::string property, AudioStatus status);
    static AudioEngineError initializeFailed(AudioStatus status);
    static AudioEngineError startFailed(AudioStatus status);
    static AudioEngineError componentNotFound();
    static AudioEngineError unitNotCreated();

    Kind kind() const noexcept { return kind_; }
    // The device status of the cases that carry one, else 0.
    AudioStatus status() const noexcept { return status_; }
    // The property name of propertySetFailed ("EnableIO Input", ...), else empty.
    const std::string& property() const noexcept { return property_; }
    std::string description() const { return what(); }

private:
    AudioEngineError(Kind kind, const std::string& description, AudioStatus status, std::string property);

    Kind kind_;
    AudioStatus status_;
    std::string property_;
};

// What the render callback last published about playback.
struct AudioPlaybackStats {
    int bufferLevelMs = 0;       // audio queued in the playback ring
    uint64_t underrunCount = 0;  // the ring's underruns so far
    float peakLevel = 0;         // full scale, of the last block written into the ring
    float rmsLevel = 0;
};

// Levels of the last recorded 48 kHz block.
struct AudioRecordingStats {
    float peakLevel = 0;
    float rmsLevel = 0;
    uint64_t clipCount = 0;  // recorded samples at or above 0.999 in magnitude, never reset
};

// How old the recorded audio is when it reaches onPCMRecorded: the age of
// each block's oldest sample, from the moment the device recorded it.
struct AudioCaptureStats {
    double lastBlockAgeMs = 0;  // of the block handed over last (or being handed over)
    double worstBlockAgeMs = 0;  // since the engine was made
    uint64_t blocks = 0;
    double droppedMs = 0;  // audio dropped for being too old, in ms of sound
    // Of the current (or last) recording: when its first handed-over sample
    // was recorded, on the runtime's clock (ns since its epoch), and how
    // long after startRecording() that was (less than 0 by up to one device
    // cycle); none before its first block.
    std::optional<int64_t> firstSampleNs;
    std::optional<double> firstSampleAfterStartMs;
};

// The one audio engine of the app: one duplex stream of the audio device at
// 48 kHz, 32-bit float, mono. The recording path hands the microphone over in
// 20 ms blocks of 16-bit samples at 8 or 16 kHz to a single handler; the
// playback path takes PCM at 8, 16 or 48 kHz from any number of producers,
// runs it through the three-band processor and queues it in an adaptive 2 s
// playback ring that the render callback drains.
//
// Threads:
// - The control operations (start, stop, suspend, forceRestart) are meant for
//   one thread at a time (the voice service's); they are not guarded against
//   each other.
// - The real-time callbacks take no lock, allocate nothing and call no user
//   code. The input callback only measures the block and copies it into a
//   lock-free capture ring; the render callback reads the playback ring and,
//   while recording, copies what it plays into a reference ring beside the
//   capture ring, at the positions of the samples recorded in the same cycle.
//   The drain on "com.morvane.ptt.recording-drain", paced by the device's
//   deliveries (one pass per block), runs the voice
//   processing when the unit needs it in software (echo cancellation against
//   the reference, noise suppression, high-pass; gain control when asked for)
//   in 10 ms frames that it hands back at the recording rate (else the
//   drain's resampler converts), and calls onPCMRecorded.
// - The producers of played audio are serialised by the playback lock.
//
// Create it with std::make_shared: its timers hold it weakly.
class AudioUnitEngine final : public AudioPlaybackSink, public std::enable_shared_from_this<AudioUnitEngine> {
public:
    enum class RecordingOutputMode : int { rate8k = 8000, rate16k = 16000 };
    // 8000 and 16000; anything else gives nothing.
    static std::optional<RecordingOutputMode> recordingOutputModeFromRawValue(int rawValue) noexcept;

    // Receives each recorded block; the samples are valid for the call only.
    using PCMHandler = std::function<void(std::span<const int16_t>)>;

    static constexpr double engineSampleRate = 48000;
    static constexpr double preferredIOBufferDuration = 0.01;  // s
    static constexpr int recordingRingCapacity = 8192;
    static constexpr int maxRecordingFrames = 1024;
    // Recorded audio older than this when it would reach onPCMRecorded is
    // dropped, never handed over, while a recording opens: its first block
    // is fresh.
    static constexpr Duration maxCaptureAge = std::chrono::milliseconds(60);
    // Once a recording has handed audio over, a hiccup (the drain, the
    // device or the sound server held up for a moment) delays what follows
    // instead of cutting a hole into it: everything left behind is handed
    // over, late, as long as the oldest of it is no older than this. A
    // longer stall drops back to maxCaptureAge, so the microphone never
    // falls further behind; the listener's delay keeping sheds the delay
    // in the talk's pauses.
    static constexpr Duration maxCaptureBacklog = std::chrono::milliseconds(300);
    // A recording hands over nothing recorded more than this before
    // startRecording(): one device cycle, and the few milliseconds by which
    // a cycle's recording stamps may be off. The cut moves on from there to
    // the next cycle's start (see kCutMovesOn), so a turn begins 5 to 15 ms
    // before the press, by the stamps.
    static constexpr Duration recordingStartLeeway = std::chrono::milliseconds(15);
    // A unit that can pause is paused once it has neither recorded, nor been
    // given or played any sound for this long (checked each second, so it pauses
    // within one to two seconds more), after it has shown it calls back. Any
    // sound queued for playing, and startRecording(), resume it. Resuming
    // costs a new capture stream, which a loaded sound server can take a
    // while to start: long enough that the turns of a conversation (a reply
    // comes within a few seconds) find the unit running.
    static constexpr Duration defaultIdlePauseAfter = std::chrono::seconds(5);

    // `device`: null picks the sound server, or PortAudio where none answers;
    // `session`: null is the process's session.
    // Touches neither the session nor the device.
    explicit AudioUnitEngine(Runtime& runtime, std::shared_ptr<AudioDevice> device = nullptr,
                             std::shared_ptr<AudioSession> session = nullptr);
    ~AudioUnitEngine() override;
    AudioUnitEngine(const AudioUnitEngine&) = delete;
    AudioUnitEngine& operator=(const AudioUnitEngine&) = delete;

    // ---- life cycle

    // Configures the session, builds and starts the unit, starts the playback
    // adaptation timer. Nothing when already running. A stream left over by a
    // failed start or by suspend() is disposed of first. Throws the session's
    // AudioSessionError unchanged, or AudioEngineError.
    void start();
    // Stops and disposes of the unit, cancels both timers, forgets
    // onPCMRecorded and empties the recording ring. When not running it only
    // disposes of a leftover stream.
    void stop();
    // Stops the unit without disposing of it; timers and handler stay.
    void suspend();
    // Disposes of the current unit whatever the state and builds and starts a
    // new one, keeping onPCMRecorded and, when recording was on, recording
    // (mode, block size and the drain). The playback ring is kept and the
    // adaptation timer runs on (one is started if none runs). Throws as
    // start(); the engine is then not running and a later successful
    // forceRestart() resumes recording unless it was stopped in between.
    void forceRestart();

    bool isEngineRunning() const noexcept;
    // Whether the render callback of the current unit ran less than withinMs
    // ms ago (media clock). False when not running and before the first
    // callback of a new unit. A unit paused for idleness is not dead: true
    // while paused as long as its stream still has its device, and a resumed
    // one counts from its resume.
    bool isPlaybackCallbackActive(int withinMs) const noexcept;
    // Whether the unit is paused for idleness (see defaultIdlePauseAfter).
    bool isUnitPaused() const noexcept;
    // The quiet time after which the unit pauses; from the next check on.
    void setIdlePauseAfter(Duration quiet) noexcept;

    // Session category and mode switches; each runs on the user-initiated
    // global queue and ignores a failure.
    void downgradeToPlayback();
    void upgradeToPlayAndRecord();
    void setConferenceMode(bool enabled);

    // Voice processing and its gain control on the current unit, if any;
    // failures are ignored. A unit without processing of its own (a desktop
    // sound card) gets it from the recording drain; see the class comment.
    void setVoiceProcessingEnabled(bool enabled);
    void setAGCEnabled(bool enabled);
    // The echo delay in ms the recording drain last told the voice
    // processing (the unit's round-trip latency), or -1 when it last found
    // nothing to process.
    int voiceProcessingDelayMs() const noexcept;

    // ---- recording

    // Replaces the receiver of recorded PCM (null removes it). It runs on the
    // recording-drain queue; a replacement takes effect from the next block.
    void setOnPCMRecorded(PCMHandler handler);
    PCMHandler onPCMRecorded() const;

    // Rate and block size of the blocks to come; the next recorded block
    // starts from an empty ring and a fresh resampler. Allowed at any time.
    void setRecordingOutputMode(RecordingOutputMode mode);
    RecordingOutputMode recordingOutputMode() const noexcept;

    // Nothing unless running; otherwise empties the ring at the next recorded
    // block, turns delivery on and (re)starts the drain.
    void startRecording();
    // Turns delivery off, hands what is queued to the handler as one last
    // (possibly short) block and ends the drain. On return no further block is
    // delivered. From inside the handler it flushes in place.
    void stopRecording();
    bool isRecording() const noexcept;

    // Keeps the unit's microphone open between recordings (what it captures
    // then is dropped, never handed over), so that a startRecording() finds
    // the capture running; a unit standing by does not pause for idleness.
    // Kept across start, stop and restarts until changed. Any thread but the
    // callbacks'.
    void setMicrophoneStandby(bool standby);
    bool isMicrophoneStandby() const noexcept;

    // Gain of the drain. Non-finite values are ignored.
    float recordingVolume() const noexcept;
    void setRecordingVolume(float volume) noexcept;
    AudioRecordingStats recordingStats() const noexcept;
    // Ages of the handed-over blocks; readable from inside onPCMRecorded for
    // the block in hand.
    AudioCaptureStats captureStats() const noexcept;

    // ---- playback (any thread; the producers are serialised)

    // Samples on the 16-bit scale. 8000 and 16000 Hz are upsampled; any other
    // rate is taken as 48000 Hz. Live sound, played as it comes: what the
    // playback ring holds beyond what the stream's jitter needs (after a
    // hiccup) is shed from the blocks to come, inside their quiet stretches
    // or by a short speed-up (PlaybackDelayTrimmer).
    void playInt16(std::span<const int16_t> samples, int sampleRate) override;
    // Like playInt16, but only when the whole block fits in the playback ring
    // now: answers false and leaves everything as it was (resampler and
    // processor state included) when it does not, so a paced producer can
    // offer the same block again later. For sound queued ahead on purpose
    // (a record): played as queued, nothing shed.
    bool tryPlayInt16(std::span<const int16_t> samples, int sampleRate);
    // Room left in the playback ring, in ms of 48 kHz audio (rounded down).
    int playbackFreeMs() const noexcept;
    // Floats on the 16-bit scale, live as playInt16; at 8000 and 16000 Hz
    // they are first truncated and clamped to 16-bit samples.
    void playFloat(std::span<const float> samples, int sampleRate);
    // frameCount floats from `samples`; mono assumed, `channels` unused.
    void play(const float* samples, int frameCount, int sampleRate, int channels);
    // durationMs x 48 zeros straight into the ring, without processing.
    // Nothing for a duration of 0 or less.
    void playSilenceDirectly(int durationMs) override;
    // Empties the ring (prebuffering again), resets the playback resampler and
    // the three-band processor and forgets the configured receive codec; the
    // next stream fades in.
    void clearPlayBuffer();
    // Prebuffer for one received packet: Opus 2 x 960 samples, G.711 one
    // packet of payloadSize x 6, but never less than 2 x 960. Nothing when
    // the same codec and size are already configured (until
    // clearPlayBuffer()).
    void configureForRxCodec(AudioCodec codec, int payloadSize);
    // Told of each playback underrun, on the producer's thread, with the
    // playback lock held: it must not call a playback operation.
    void setPlaybackUnderrunCallback(std::function<void()> callback);

    // Gain of the render callback: below 0.001 silence, from 0.99 up unity.
    // Non-finite values are ignored.
    float playbackVolume() const noexcept;
    void setPlaybackVolume(float volume) noexcept;
    AudioPlaybackStats playbackStats() const noexcept;

    // What the live streams' delay keeping has shed so far.
    PlaybackDelayTrimmer::Stats playbackTrimStats() const;
    // What the unit's device holds queued ahead of a block the render
    // callback gives (ms; 0 when unknown or without a unit). Diagnostics.
    double deviceOutputLatencyMs() const;
    // Times the unit's device ran out of played audio itself (0 without a
    // unit). Diagnostics.
    uint64_t deviceOutputUnderruns() const;
    // Diagnostics of the playback ring.
    int playbackBufferedSamples() const noexcept;
    int playbackPrebufferSamples() const noexcept;
    // The playback ring's running totals (for diagnostics).
    AudioFloatRingBuffer::Stats playbackRingStats() const noexcept;
    std::string playbackAdaptiveStatus() const;
    std::optional<AudioCodec> currentRxCodec() const;

private:
    static AudioStatus inputCallback(void* context, AudioInputRenderer& input, uint32_t frameCount) noexcept;
    static AudioStatus renderCallback(void* context, uint32_t frameCount, AudioBuffer& output) noexcept;
    static int32_t renderReady(void* context) noexcept;
    void recordInput(const float* samples, uint32_t count, double ageSeconds) noexcept;
    void providePlaybackData(uint32_t frameCount, AudioBuffer& output, uint64_t nowMs) noexcept;

    void configureSession();
    // `recording`: whether the unit's microphone is wanted from its start.
    void buildUnit(bool recording);
    void startUnit();
    void disposeUnit();
    void applySessionCategoryAsync(AudioSessionCategory category, AudioSessionMode mode,
                                   AudioSessionCategoryOptions options);

    // Pauses the unit when it has been idle for idlePauseAfterMs_ (the
    // adaptation timer's queue).
    void pauseUnitIfIdle();
    // Resumes a paused unit; any thread but the callbacks', no lock held.
    void resumeUnitIfPaused();
    void tellUnitSoundQueued();
    void applyUnitInputActive();
    bool isIdleNow() const noexcept;
    void noteSound() noexcept;

    void startPlaybackAdaptiveTimer();
    void cancelPlaybackAdaptiveTimer();
    void startRecordingDrainTimer();
    void cancelRecordingDrainTimer();
    // Schedules the drain's next pass of the chain `generation`, unless the
    // chain was cancelled or recording ended.
    void armNextDrain(uint64_t generation, Duration delay);
    // How long until the device is due to have delivered the rest of the
    // next block (drain queue only).
    Duration nextDrainDelay() const noexcept;

    // Writer side of the capture ring (the input callback, or a control
    // operation while no callback can run).
    void markCaptureReset(bool resetResampler) noexcept;
    // Drain side (recording-drain queue only).
    void drainRecordingBuffer(bool flush);
    void pullCapturedAudio(bool flush);
    struct VoiceProcessingSettings {
        bool active = false;
        bool gainControl = false;
        int delayMs = 0;
    };
    VoiceProcessingSettings voiceProcessingSettings() const;
    // Whether this pass runs the voice processing (made and set up here).
    bool prepareVoiceProcessing();
    uint64_t convertCaptured(uint64_t from, uint64_t to, bool flush);
    void processFrame(uint64_t at, uint64_t count, uint64_t referenced);
    // Render side (real-time thread).
    void recordReference(const float* played, uint32_t count) noexcept;
    void resampleCaptured(uint64_t from, uint64_t to);
    void queueRecorded(std::span<const int16_t> samples, uint64_t from, uint64_t count);
    // The capture time (ns, runtime clock) before which audio is stale now,
    // when the oldest audio waiting was recorded at `oldestNs` (kNothingWaiting:
    // none waits).
    static constexpr int64_t kNothingWaiting = INT64_MAX;
    int64_t staleBeforeNs(int64_t nowNs, int64_t oldestNs) const noexcept;
    // When the oldest sample waiting in the 16-bit ring was recorded, or
    // kNothingWaiting.
    int64_t oldestRecordedNs() const noexcept;
    // Skips captured samples [read, captured) recorded before `cutoff`;
    // answers the new read position.
    uint64_t skipStaleCaptured(uint64_t read, uint64_t captured, int64_t cutoffNs);
    // The first kept cycle start in [cut, cut + kCutMovesOn], `captured`
    // (the start of the cycle to come) among them; `cut` itself if none.
    uint64_t cycleStartAfter(uint64_t cut, uint64_t captured) const noexcept;
    // Drops the 16-bit ring's leading samples recorded before `cutoff`.
    void dropStaleRecorded(int64_t cutoffNs);
    void noteDropped(uint64_t samples, int rate) noexcept;
    int64_t nowNs() const noexcept;

    // Live sound (a stream played as it comes) is kept near its delay
    // target; sound queued ahead on purpose (a record) is played as queued.
    enum class Pacing { live, queuedAhead };
    void enqueuePlaybackLocked(std::vector<float>& block, Pacing pacing);
    void keepLiveDelayLocked(std::vector<float>& block, Pacing pacing);
    // Upsamples 8 or 16 kHz to the engine rate (other rates as they are) and
    // queues the block; with playbackLock_ held.
    void upsampleAndEnqueueLocked(std::span<const int16_t> samples, int sampleRate, Pacing pacing);
    void fadeInStreamStart(std::span<float> block);
    uint64_t mediaTimeMs() const noexcept;

    Runtime& runtime_;
    const Clock& clock_;
    const std::shared_ptr<AudioDevice> device_;
    const std::shared_ptr<AudioSession> session_;

    // The current unit. Guarded so that the voice-processing switches never
    // meet a unit being replaced; the callbacks never read it.
    mutable std::mutex unitLock_;
    std::unique_ptr<AudioStream> audioUnit_;

    // ---- playback
    AudioFloatRingBuffer playbackBuffer_;
    AudioResampler playbackResampler_;
    MultibandAudioProcessor g711Processor_;
    mutable UnfairLock playbackLock_;
    std::optional<AudioCodec> currentRxCodec_;  // playbackLock_
    int currentRxPayloadSize_ = 0;              // playbackLock_
    // The stream after a clear fades in over kStreamFadeInSamples (5 ms)
    // from its first audible sample.
    static constexpr size_t kStreamFadeInSamples = 240;
    bool fadeInPending_ = false;  // playbackLock_
    size_t fadeInDone_ = 0;       // playbackLock_
    PlaybackDelayTrimmer delayTrimmer_;  // playbackLock_
    // The render callback's own: an underrun inside a stream is concealed,
    // never a step to silence. A clear (a new stream) asks it to start
    // afresh through the flag, which the render callback takes.
    PlaybackConcealer concealer_;
    std::atomic<bool> concealerReset_{false};
    // Whether the last block queued was live sound (see Pacing), for the
    // render callback.
    std::atomic<bool> liveStream_{true};
    uint64_t trimmerUnderruns_ = 0;      // playbackLock_: the ring's underruns the trimmer has seen

    // ---- flags shared with the callbacks
    std::atomic<bool> isRunning_{false};
    std::atomic<bool> isRecording_{false};
    std::atomic<bool> microphoneStandby_{false};
    // The capture time of the recording's first handed-over sample (runtime
    // clock, ns), kNoFirstSample until the drain hands a block over.
    static constexpr int64_t kNoFirstSample = INT64_MIN;
    std::atomic<int64_t> firstSampleNs_{kNoFirstSample};
    std::atomic<bool> callbackEnabled_{false};
    std::atomic<bool> isValid_{true};
    std::atomic<uint64_t> lastPlaybackCallbackTimeMs_{0};
    // The current unit is paused for idleness. Set and cleared under
    // unitLock_; read anywhere.
    std::atomic<bool> unitPaused_{false};
    // The render callback ran since the unit was made or last resumed.
    std::atomic<bool> unitCalledBack_{false};
    // When sound was last queued or played, or recording last ran (media
    // clock, ms).
    std::atomic<uint64_t> lastSoundTimeMs_{0};
    std::atomic<uint64_t> idlePauseAfterMs_{
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(defaultIdlePauseAfter).count())};
    // A failed forceRestart() of a recording engine: the next successful one
    // resumes recording.
    std::atomic<bool> resumeRecordingOnRestart_{false};

    // ---- recording settings
    std::atomic<int> recordingOutputMode_{static_cast<int>(RecordingOutputMode::rate8k)};
    std::atomic<int> recordingBufferSize_{160};
    std::atomic<bool> recRingResetFlag_{false};
    std::atomic<bool> resamplerResetFlag_{false};

    // ---- capture ring: 48 kHz floats from the input callback to the drain.
    // Positions count samples since construction. A reset is published as a
    // mark (a generation in the top 16 bits, the position in the low 48):
    // everything before the position is stale. Only the drain moves the read
    // position, so a reset never races with a drain in progress.
    static constexpr uint64_t kCaptureCapacity = uint64_t{1} << 17;  // 2.7 s
    std::unique_ptr<float[]> captureRing_;
    // When each sample of the capture ring was recorded (ns, runtime clock),
    // written with it by the input callback.
    std::unique_ptr<int64_t[]> captureStamps_;
    std::atomic<uint64_t> captureWrite_{0};
    std::atomic<uint64_t> captureRead_{0};
    std::atomic<uint64_t> ringResetMark_{0};
    std::atomic<uint64_t> resamplerResetMark_{0};
    std::unique_ptr<float[]> recordingCallbackBuffer_;  // maxRecordingFrames

    // ---- reference ring: what the speaker played, at the positions of the
    // capture ring's samples recorded in the same cycle. Written only by the
    // real-time thread (the render callback, or the input callback filling
    // silence for a cycle without one), read by the drain below
    // referenceWrite_.
    std::unique_ptr<float[]> referenceRing_;
    std::atomic<uint64_t> referenceWrite_{0};
    // Real-time thread only: what the input callback of the current cycle
    // wrote, for the render callback of the same cycle.
    uint64_t cycleCaptureStart_ = 0;
    uint32_t cycleCaptureCount_ = 0;
    // Where the last cycles began in the capture ring, written by the
    // real-time thread, read by the drain (a slot overwritten meanwhile
    // holds a later cycle's start, which is as good an answer).
    static constexpr size_t kKeptCycleStarts = 16;
    // How far on a turn's start cut may move to a cycle start, in samples:
    // a cycle, so that the cut always lands on one.
    static constexpr uint64_t kCutMovesOn = kAudioDeviceFramesPerCallback;
    std::array<std::atomic<uint64_t>, kKeptCycleStarts> cycleStarts_{};
    std::atomic<uint64_t> cycleStartsWritten_{0};

    // ---- drain state (recording-drain queue only)
    AudioResampler recordingResampler_;
    std::vector<int16_t> recordingRing_;  // recordingRingCapacity slots
    std::vector<int64_t> recordingStamps_;  // the capture time of each slot
    int recRingWriteIndex_ = 0;
    int recRingReadIndex_ = 0;
    uint64_t seenRingResetMark_ = 0;
    uint64_t seenResamplerResetMark_ = 0;
    int drainOutputRate_ = 8000;
    int drainBlockSize_ = 160;
    std::vector<float> convertScratch_;
    std::unique_ptr<AudioVoiceProcessor> voiceProcessor_;  // made on first use
    bool voiceProcessorUnavailable_ = false;
    std::array<float, AudioVoiceProcessor::kFrameSamples> captureFrame_{};
    std::array<float, AudioVoiceProcessor::kFrameSamples> referenceFrame_{};
    // A processed frame at the recording rate, as floats and as samples.
    std::array<float, AudioVoiceProcessor::kFrameSamples / 3> processedFrame_{};
    std::array<int16_t, AudioVoiceProcessor::kFrameSamples / 3> processedSamples_{};
    // The captured samples the last pass converted at a time: a whole
    // processing frame, or one sample without processing.
    uint64_t drainGranule_ = 1;
    std::atomic<int> voiceProcessingDelayMs_{-1};
    std::atomic<int64_t> recordingStartNs_{0};
    std::atomic<double> lastBlockAgeMs_{0};
    std::atomic<double> worstBlockAgeMs_{0};
    std::atomic<uint64_t> capturedBlocks_{0};
    std::atomic<uint64_t> droppedUs_{0};

    CallbackSlot<void(std::span<const int16_t>)> onPCMRecorded_;

    // ---- levels and gains
    AtomicFloat recordingPeak_;
    AtomicFloat recordingRms_;
    std::atomic<uint64_t> clipCount_{0};
    AtomicFloat playbackVolume_{1.0f};
    AtomicFloat recordingVolume_{1.0f};
    std::atomic<int> playbackBufferLevelMs_{0};
    std::atomic<uint64_t> playbackUnderrunCount_{0};
    AtomicFloat playbackPeak_;
    AtomicFloat playbackRms_;

    // ---- timers
    QueuePtr playbackAdaptiveQueue_;
    QueuePtr recordingDrainQueue_;
    TimerSlot playbackAdaptiveTimer_;
    TimerSlot recordingDrainTimer_;
    // The drain is a chain of one-shot passes, each scheduling the next; a
    // new chain or a cancel moves the generation on, which ends the old one.
    std::mutex drainArmLock_;
    uint64_t drainGeneration_ = 0;  // drainArmLock_
    // When the input callback last stored samples (ns, runtime clock) and
    // how many: the device's pace, which the drain follows.
    std::atomic<int64_t> lastCaptureNs_{0};
    std::atomic<uint32_t> lastCaptureFrames_{0};
};

}  // namespace ptt
