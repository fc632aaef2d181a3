#include "PTTInfra/Audio/AudioUnitEngine.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <numbers>
#include <utility>

#include "PTTInfra/Audio/AudioSampleMath.h"
#include "PTTInfra/Runtime/Log.h"

namespace ptt {

// ---------------------------------------------------------------- errors

AudioEngineError::AudioEngineError(Kind kind, const std::string& description, AudioStatus status,
                                   std::string property)
    : std::runtime_error(description), kind_(kind), status_(status), property_(std::move(property)) {}

AudioEngineError AudioEngineError::instanceCreationFailed(AudioStatus status) {
    return {Kind::instanceCreationFailed, "AudioComponent instance creation failed: " + std::to_string(status),
            status, {}};
}

AudioEngineError AudioEngineError::propertySetFailed(std::string property, AudioStatus status) {
    const std::string text = "AudioUnit property '" + property + "' set failed: " + std::to_string(status);
    return {Kind::propertySetFailed, text, status, std::move(property)};
}

AudioEngineError AudioEngineError::initializeFailed(AudioStatus status) {
    return {Kind::initializeFailed, "AudioUnit initialize failed: " + std::to_string(status), status, {}};
}

AudioEngineError AudioEngineError::startFailed(AudioStatus status) {
    return {Kind::startFailed, "AudioUnit start failed: " + std::to_string(status), status, {}};
}

AudioEngineError AudioEngineError::componentNotFound() {
    return {Kind::componentNotFound, "AudioComponent not found", audio_status::ok, {}};
}

AudioEngineError AudioEngineError::unitNotCreated() {
    return {Kind::unitNotCreated, "AudioUnit not created after setup", audio_status::ok, {}};
}

// ---------------------------------------------------------------- helpers

namespace {

constexpr float kInt16ToFloat = 1.0f / 32768.0f;  // 2^-15
constexpr int kPlaybackRingMs = 2000;
constexpr int kPlaybackPacketSamples = 960;  // 20 ms at 48 kHz
constexpr int kPlaybackInitialPackets = 2;
constexpr int kEngineRate = 48000;
constexpr float kClipLevel = 0.999f;
constexpr float kSilentVolume = 0.001f;
constexpr float kUnityVolume = 0.99f;
constexpr auto kDrainPeriod = std::chrono::milliseconds(5);
constexpr auto kAdaptivePeriod = std::chrono::seconds(1);
// The drain converts at most this many captured samples per resampler call,
// the size its buffers are reserved for.
constexpr uint64_t kConvertChunk = 4800;

constexpr AudioSessionCategoryOptions kPlayAndRecordOptions = audio_session_option::mixWithOthers |
                                                              audio_session_option::allowBluetooth |
                                                              audio_session_option::defaultToSpeaker;  // 13
constexpr AudioSessionCategoryOptions kPlaybackOptions =
    audio_session_option::mixWithOthers | audio_session_option::allowBluetoothA2DP;  // 33

// Reset marks: generation in the top 16 bits, capture position in the low 48
// (48 bits of samples at 48 kHz last 185 years).
constexpr int kMarkPositionBits = 48;
constexpr uint64_t kMarkPositionMask = (uint64_t{1} << kMarkPositionBits) - 1;
constexpr uint64_t markPosition(uint64_t mark) noexcept { return mark & kMarkPositionMask; }
constexpr uint64_t nextMark(uint64_t previous, uint64_t position) noexcept {
    return (((previous >> kMarkPositionBits) + 1) << kMarkPositionBits) | (position & kMarkPositionMask);
}

std::shared_ptr<AudioSession> processSession() {
    // The process's session lives as long as the process; share it without
    // owning it.
    return std::shared_ptr<AudioSession>(std::shared_ptr<AudioSession>{}, &AudioSession::shared());
}

}  // namespace

std::optional<AudioUnitEngine::RecordingOutputMode> AudioUnitEngine::recordingOutputModeFromRawValue(
    int rawValue) noexcept {
    switch (rawValue) {
    case 8000: return RecordingOutputMode::rate8k;
    case 16000: return RecordingOutputMode::rate16k;
    default: return std::nullopt;
    }
}

// ---------------------------------------------------------------- construction

AudioUnitEngine::AudioUnitEngine(Runtime& runtime, std::shared_ptr<AudioDevice> device,
                                 std::shared_ptr<AudioSession> session)
    : runtime_(runtime),
      clock_(runtime.clock()),
      device_(device ? std::move(device)
                     : makeAudioDevice(AudioDeviceKind::automatic, session ? session : processSession())),
      session_(session ? std::move(session) : processSession()),
      playbackBuffer_(runtime.clock(), kPlaybackRingMs, kEngineRate, kPlaybackInitialPackets, kPlaybackPacketSamples,
                      true),
      g711Processor_(static_cast<float>(engineSampleRate)),
      captureRing_(new float[kCaptureCapacity]()),
      captureStamps_(new int64_t[kCaptureCapacity]()),
      recordingCallbackBuffer_(new float[maxRecordingFrames]()),
      referenceRing_(new float[kCaptureCapacity]()),
      recordingRing_(recordingRingCapacity, 0),
      recordingStamps_(recordingRingCapacity, 0),
      convertScratch_(kConvertChunk, 0.0f),
      playbackAdaptiveQueue_(runtime.makeSerialQueue("com.morvane.ptt.playback-adaptive")),
      recordingDrainQueue_(runtime.makeSerialQueue("com.morvane.ptt.recording-drain")) {}

AudioUnitEngine::~AudioUnitEngine() {
    isValid_.store(false, std::memory_order_release);
    callbackEnabled_.store(false, std::memory_order_release);
    isRunning_.store(false, std::memory_order_relaxed);
    isRecording_.store(false, std::memory_order_release);
    disposeUnit();
    cancelPlaybackAdaptiveTimer();
    cancelRecordingDrainTimer();
}

// ---------------------------------------------------------------- life cycle

void AudioUnitEngine::configureSession() {
    session_->setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::spokenAudio, kPlayAndRecordOptions);
    session_->setPreferredIOBufferDuration(preferredIOBufferDuration);
    session_->setPreferredSampleRate(engineSampleRate);
    session_->setActive(true, 0);
}

void AudioUnitEngine::buildUnit(bool recording) {
    if (!device_->isAvailable()) throw AudioEngineError::componentNotFound();
    auto created = device_->createStream();
    if (!created.stream || created.status != audio_status::ok)
        throw AudioEngineError::instanceCreationFailed(created.status);

    std::lock_guard lock(unitLock_);
    // Kept at once: a failing step below leaves the instance here, to be
    // disposed of by the next start, stop or restart.
    audioUnit_ = std::move(created.stream);
    AudioStream& unit = *audioUnit_;
    const auto check = [](AudioStatus status, const char* property) {
        if (status != audio_status::ok) throw AudioEngineError::propertySetFailed(property, status);
    };
    const auto format = AudioStreamFormat::engineFormat();
    check(unit.enableIO(AudioBus::input, true), "EnableIO Input");
    check(unit.enableIO(AudioBus::output, true), "EnableIO Output");
    check(unit.setStreamFormat(AudioBus::input, format), "StreamFormat Input");
    check(unit.setStreamFormat(AudioBus::output, format), "StreamFormat Output");
    check(unit.setInputCallback({&AudioUnitEngine::inputCallback, this}), "InputCallback");
    check(unit.setRenderCallback({&AudioUnitEngine::renderCallback, this, &AudioUnitEngine::renderReady}),
          "RenderCallback");
    unit.setInputActive(recording);
    unit.setRenderWithCapture(isRecording_.load(std::memory_order_seq_cst));
    if (const AudioStatus status = unit.initialize(); status != audio_status::ok)
        throw AudioEngineError::initializeFailed(status);
}

void AudioUnitEngine::startUnit() {
    std::lock_guard lock(unitLock_);
    if (!audioUnit_) throw AudioEngineError::unitNotCreated();
    if (const AudioStatus status = audioUnit_->start(); status != audio_status::ok)
        throw AudioEngineError::startFailed(status);
}

void AudioUnitEngine::disposeUnit() {
    std::unique_ptr<AudioStream> unit;
    {
        std::lock_guard lock(unitLock_);
        unit = std::move(audioUnit_);
        unitPaused_.store(false, std::memory_order_seq_cst);
        unitCalledBack_.store(false, std::memory_order_relaxed);
    }
    if (unit) {
        // After stop() returns no callback runs, so nothing waits here.
        unit->stop();
        unit.reset();
    }
    // The stamp belongs to the unit that made it: a new unit counts as playing
    // only once its own render callback has run.
    lastPlaybackCallbackTimeMs_.store(0, std::memory_order_relaxed);
}

void AudioUnitEngine::start() {
    if (isRunning_.load(std::memory_order_relaxed)) return;
    isValid_.store(true, std::memory_order_release);
    disposeUnit();
    configureSession();
    buildUnit(microphoneStandby_.load(std::memory_order_seq_cst));
    startUnit();
    resumeRecordingOnRestart_.store(false, std::memory_order_relaxed);
    isRunning_.store(true, std::memory_order_relaxed);
    callbackEnabled_.store(true, std::memory_order_release);
    startPlaybackAdaptiveTimer();
}

void AudioUnitEngine::stop() {
    resumeRecordingOnRestart_.store(false, std::memory_order_relaxed);
    if (!isRunning_.load(std::memory_order_relaxed)) {
        // A failed start or a suspend may have left a stream behind.
        disposeUnit();
        return;
    }
    callbackEnabled_.store(false, std::memory_order_release);
    isRunning_.store(false, std::memory_order_relaxed);
    isRecording_.store(false, std::memory_order_release);
    disposeUnit();
    isValid_.store(false, std::memory_order_release);
    cancelPlaybackAdaptiveTimer();
    cancelRecordingDrainTimer();
    onPCMRecorded_.clear();
    // No callback can run now, so the control side may mark the reset.
    markCaptureReset(false);
}

void AudioUnitEngine::suspend() {
    if (!isRunning_.load(std::memory_order_relaxed)) return;
    callbackEnabled_.store(false, std::memory_order_release);
    isRunning_.store(false, std::memory_order_relaxed);
    std::lock_guard lock(unitLock_);
    if (audioUnit_) audioUnit_->stop();
}

void AudioUnitEngine::forceRestart() {
    const bool wasRecording = isRecording_.load(std::memory_order_acquire) ||
                              resumeRecordingOnRestart_.load(std::memory_order_relaxed);
    const auto handler = onPCMRecorded_.get();
    const int mode = recordingOutputMode_.load(std::memory_order_relaxed);
    const int blockSize = recordingBufferSize_.load(std::memory_order_relaxed);

    callbackEnabled_.store(false, std::memory_order_release);
    isRunning_.store(false, std::memory_order_relaxed);
    isRecording_.store(false, std::memory_order_release);
    disposeUnit();
    markCaptureReset(false);
    isValid_.store(true, std::memory_order_release);

    try {
        configureSession();
        buildUnit(wasRecording || microphoneStandby_.load(std::memory_order_seq_cst));
        startUnit();
    } catch (...) {
        // Recording stays wanted: whoever restarts us next resumes it, unless
        // recording is stopped in between.
        resumeRecordingOnRestart_.store(wasRecording, std::memory_order_relaxed);
        cancelRecordingDrainTimer();
        throw;
    }

    isRunning_.store(true, std::memory_order_relaxed);
    onPCMRecorded_.exchange(handler);
    resumeRecordingOnRestart_.store(false, std::memory_order_relaxed);
    if (wasRecording) {
        recordingOutputMode_.store(mode, std::memory_order_relaxed);
        recordingBufferSize_.store(blockSize, std::memory_order_relaxed);
        recRingResetFlag_.store(true, std::memory_order_release);
        resamplerResetFlag_.store(true, std::memory_order_release);
        isRecording_.store(true, std::memory_order_release);
        startRecordingDrainTimer();
    }
    callbackEnabled_.store(true, std::memory_order_release);
    // A running adaptation timer carries on; an engine restarted from the
    // created or stopped state gets one, or its prebuffer could never shrink
    // back after a burst of underruns.
    if (!playbackAdaptiveTimer_.isArmed()) startPlaybackAdaptiveTimer();
}

bool AudioUnitEngine::isEngineRunning() const noexcept { return isRunning_.load(std::memory_order_relaxed); }

bool AudioUnitEngine::isUnitPaused() const noexcept { return unitPaused_.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- idle pause
//
// A producer or a recording start publishes its sound (the ring, the
// recording flag, the time) before it looks at the pause flag; the pause
// publishes the flag before it looks at the sound. All four accesses are
// sequentially consistent, so one of the two sees the other: either the
// pause is called off, or the producer resumes the unit right after it
// (unitLock_ orders the two).

void AudioUnitEngine::setIdlePauseAfter(Duration quiet) noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count();
    idlePauseAfterMs_.store(static_cast<uint64_t>(std::max<int64_t>(ms, 0)), std::memory_order_relaxed);
}

void AudioUnitEngine::noteSound() noexcept { lastSoundTimeMs_.store(mediaTimeMs(), std::memory_order_seq_cst); }

bool AudioUnitEngine::isIdleNow() const noexcept {
    if (isRecording_.load(std::memory_order_seq_cst) || microphoneStandby_.load(std::memory_order_seq_cst))
        return false;
    const uint64_t last = lastSoundTimeMs_.load(std::memory_order_seq_cst);
    const uint64_t now = mediaTimeMs();
    const uint64_t quiet = idlePauseAfterMs_.load(std::memory_order_relaxed);
    return now >= last && now - last >= quiet;
}

void AudioUnitEngine::pauseUnitIfIdle() {
    if (!isRunning_.load(std::memory_order_relaxed) || unitPaused_.load(std::memory_order_relaxed)) return;
    // Only a unit that has called back since it was made or last resumed:
    // one that did not is for the watchdog to find, not to hide behind a
    // pause.
    if (!unitCalledBack_.load(std::memory_order_relaxed) || !isIdleNow()) return;
    std::lock_guard lock(unitLock_);
    if (!audioUnit_ || !audioUnit_->canPause() || !isRunning_.load(std::memory_order_relaxed)) return;
    unitPaused_.store(true, std::memory_order_seq_cst);
    if (!isIdleNow()) {
        unitPaused_.store(false, std::memory_order_seq_cst);
        return;
    }
    audioUnit_->setPaused(true);
}

void AudioUnitEngine::resumeUnitIfPaused() {
    if (!unitPaused_.load(std::memory_order_seq_cst)) return;
    std::lock_guard lock(unitLock_);
    if (!unitPaused_.load(std::memory_order_relaxed)) return;
    // The watchdog gives the resumed unit its usual window to call back.
    lastPlaybackCallbackTimeMs_.store(mediaTimeMs(), std::memory_order_relaxed);
    unitCalledBack_.store(false, std::memory_order_relaxed);
    if (audioUnit_) audioUnit_->setPaused(false);
    unitPaused_.store(false, std::memory_order_seq_cst);
}

// A speaker that held a request back for this sound (see renderReady) plays
// it now rather than at its next request.
void AudioUnitEngine::tellUnitSoundQueued() {
    std::lock_guard lock(unitLock_);
    if (audioUnit_) audioUnit_->playbackQueued();
}

uint64_t AudioUnitEngine::mediaTimeMs() const noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

bool AudioUnitEngine::isPlaybackCallbackActive(int withinMs) const noexcept {
    if (!isRunning_.load(std::memory_order_relaxed) || withinMs <= 0) return false;
    if (unitPaused_.load(std::memory_order_acquire)) {
        // Paused is not dead, but a paused stream that lost its device is.
        std::lock_guard lock(unitLock_);
        if (unitPaused_.load(std::memory_order_relaxed)) return audioUnit_ && audioUnit_->isPausedStreamAlive();
    }
    const uint64_t stamp = lastPlaybackCallbackTimeMs_.load(std::memory_order_relaxed);
    if (stamp == 0) return false;
    const uint64_t now = mediaTimeMs();
    if (stamp > now) return false;
    return now - stamp < static_cast<uint64_t>(withinMs);
}

void AudioUnitEngine::applySessionCategoryAsync(AudioSessionCategory category, AudioSessionMode mode,
                                                AudioSessionCategoryOptions options) {
    runtime_.globalQueue(QoS::userInitiated)->async([session = session_, category, mode, options] {
        try {
            session->setCategory(category, mode, options);
        } catch (const AudioSessionError&) {
            // The previous setting stays in force; nobody is told.
        }
    });
}

void AudioUnitEngine::downgradeToPlayback() {
    applySessionCategoryAsync(AudioSessionCategory::playback, AudioSessionMode::spokenAudio, kPlaybackOptions);
}

void AudioUnitEngine::upgradeToPlayAndRecord() {
    applySessionCategoryAsync(AudioSessionCategory::playAndRecord, AudioSessionMode::spokenAudio,
                              kPlayAndRecordOptions);
}

void AudioUnitEngine::setConferenceMode(bool enabled) {
    applySessionCategoryAsync(AudioSessionCategory::playAndRecord,
                              enabled ? AudioSessionMode::voiceChat : AudioSessionMode::spokenAudio,
                              kPlayAndRecordOptions);
}

void AudioUnitEngine::setVoiceProcessingEnabled(bool enabled) {
    std::lock_guard lock(unitLock_);
    if (audioUnit_) (void)audioUnit_->setVoiceProcessingBypassed(!enabled);
}

void AudioUnitEngine::setAGCEnabled(bool enabled) {
    std::lock_guard lock(unitLock_);
    if (audioUnit_) (void)audioUnit_->setAutomaticGainControlEnabled(enabled);
}

int AudioUnitEngine::voiceProcessingDelayMs() const noexcept {
    return voiceProcessingDelayMs_.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- timers

void AudioUnitEngine::startPlaybackAdaptiveTimer() {
    std::weak_ptr<AudioUnitEngine> weak = weak_from_this();
    playbackAdaptiveTimer_.replace(
        playbackAdaptiveQueue_->scheduleRepeating(kAdaptivePeriod, kAdaptivePeriod, Duration::zero(), [weak] {
            if (auto engine = weak.lock()) {
                engine->playbackBuffer_.checkDowngrade();
                engine->pauseUnitIfIdle();
            }
        }));
}

void AudioUnitEngine::cancelPlaybackAdaptiveTimer() { playbackAdaptiveTimer_.cancel(); }

void AudioUnitEngine::startRecordingDrainTimer() {
    uint64_t generation;
    {
        std::lock_guard lock(drainArmLock_);
        generation = ++drainGeneration_;
    }
    armNextDrain(generation, kDrainPeriod);
}

void AudioUnitEngine::cancelRecordingDrainTimer() {
    {
        std::lock_guard lock(drainArmLock_);
        ++drainGeneration_;
    }
    // Outside the lock: a pass under way may be arming its successor, which
    // the new generation refuses.
    recordingDrainTimer_.cancel();
}

void AudioUnitEngine::armNextDrain(uint64_t generation, Duration delay) {
    std::weak_ptr<AudioUnitEngine> weak = weak_from_this();
    std::shared_ptr<ScheduledWork> previous;
    {
        // Scheduled and put in the slot under one lock: scheduled first, the
        // pass could run (on a loaded machine, the caller held up past the
        // delay) and arm its successor before this caller put the pass in
        // the slot, which would then cancel the successor and keep a spent
        // pass: armed in name, with no pass ever coming. Scheduling never
        // runs the pass here, and a pass takes this lock only to arm.
        std::lock_guard lock(drainArmLock_);
        if (generation != drainGeneration_) return;  // a chain that was called off arms nothing
        previous = recordingDrainTimer_.exchange(recordingDrainQueue_->asyncAfter(delay, [weak, generation] {
            auto engine = weak.lock();
            if (!engine) return;
            engine->drainRecordingBuffer(false);
            if (engine->isRecording_.load(std::memory_order_acquire))
                engine->armNextDrain(generation, engine->nextDrainDelay());
        }));
    }
    // Cancelled outside the lock: cancelling waits for a pass running on the
    // drain queue, and that pass ends by taking the lock to arm its
    // successor. The pass under way here (the caller) is not waited for.
    if (previous) previous->cancel();
}

// A pass hands over whole blocks only, and the device delivers a cycle at a
// time: waking at a fixed short period would mostly find nothing new. The
// next pass is due just after the cycle that completes the next block, as
// the pace of the last delivery predicts. A cycle that is late is looked for
// again shortly; a device that stalls is polled at the old period.
Duration AudioUnitEngine::nextDrainDelay() const noexcept {
    using std::chrono::nanoseconds;
    constexpr int64_t kMarginNs = 1'000'000;
    constexpr int64_t kLateRetryNs = 2'000'000;
    const int64_t periodNs = std::chrono::duration_cast<nanoseconds>(kDrainPeriod).count();
    const uint32_t cycleFrames = lastCaptureFrames_.load(std::memory_order_relaxed);
    const int block = drainBlockSize_;
    if (cycleFrames == 0 || block < 1) return kDrainPeriod;
    const int64_t cycleNs = int64_t{cycleFrames} * 1'000'000'000 / kEngineRate;

    int occupancy = recRingWriteIndex_ - recRingReadIndex_;
    if (occupancy < 0) occupancy += recordingRingCapacity;
    const int64_t factor = kEngineRate / std::max(drainOutputRate_, 1);
    const auto pending = static_cast<int64_t>(captureWrite_.load(std::memory_order_acquire) -
                                              captureRead_.load(std::memory_order_relaxed));
    // With voice processing the captured samples turn into recorded ones a
    // whole 10 ms frame at a time: a block that lacks a few samples waits
    // for the cycle that completes their frame.
    const auto granule = static_cast<int64_t>(drainGranule_);
    const int64_t needed = (std::max<int64_t>(0, int64_t{block - occupancy} * factor) + granule - 1) / granule * granule;
    const int64_t missing = std::max<int64_t>(0, needed - pending);
    const int64_t cycles = std::max<int64_t>(1, (missing + cycleFrames - 1) / cycleFrames);

    const int64_t now = nowNs();
    const int64_t due = lastCaptureNs_.load(std::memory_order_relaxed) + cycles * cycleNs + kMarginNs;
    const int64_t delay = due > now ? due - now : now - due < cycleNs ? kLateRetryNs : periodNs;
    return std::chrono::duration_cast<Duration>(nanoseconds(delay));
}

// ---------------------------------------------------------------- real-time callbacks

AudioStatus AudioUnitEngine::inputCallback(void* context, AudioInputRenderer& input, uint32_t frameCount) noexcept {
    auto& engine = *static_cast<AudioUnitEngine*>(context);
    engine.cycleCaptureCount_ = 0;
    if (!engine.isValid_.load(std::memory_order_acquire) || !engine.callbackEnabled_.load(std::memory_order_acquire))
        return audio_status::ok;
    if (frameCount > static_cast<uint32_t>(maxRecordingFrames)) return audio_status::ok;

    AudioBuffer buffer{engine.recordingCallbackBuffer_.get(), static_cast<uint32_t>(maxRecordingFrames) * 4u};
    const AudioStatus status = input.renderInput(frameCount, buffer);
    if (status != audio_status::ok) return status;
    if (buffer.data == nullptr) return audio_status::ok;
    engine.recordInput(buffer.data, std::min(buffer.byteSize / 4u, frameCount), input.inputAge());
    return audio_status::ok;
}

void AudioUnitEngine::recordInput(const float* samples, uint32_t count, double ageSeconds) noexcept {
    if (!isRecording_.load(std::memory_order_acquire) || count == 0) return;
    // A block the device cannot date may be from before the press; it never
    // reaches the ring (whose stamps must rise for the stale cut to hold).
    if (std::isnan(ageSeconds)) {
        noteDropped(count, kEngineRate);
        return;
    }

    // Both flags are taken together so that the ring and the resampler restart
    // at the same sample.
    const bool ringReset = recRingResetFlag_.exchange(false, std::memory_order_acq_rel);
    const bool resamplerReset = resamplerResetFlag_.exchange(false, std::memory_order_acq_rel);
    if (ringReset || resamplerReset) {
        const uint64_t at = captureWrite_.load(std::memory_order_relaxed);
        if (ringReset)
            ringResetMark_.store(nextMark(ringResetMark_.load(std::memory_order_relaxed), at),
                                 std::memory_order_release);
        if (resamplerReset)
            resamplerResetMark_.store(nextMark(resamplerResetMark_.load(std::memory_order_relaxed), at),
                                      std::memory_order_release);
    }

    uint64_t clips = 0;
    float peak = 0.0f;
    float sumSquares = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const float v = samples[i];
        const float magnitude = std::fabs(v);
        if (magnitude >= kClipLevel) ++clips;
        peak = std::max(peak, magnitude);
        sumSquares += v * v;
    }
    if (clips != 0) clipCount_.fetch_add(clips, std::memory_order_relaxed);
    recordingPeak_.store(peak);
    recordingRms_.store(std::sqrt(sumSquares / static_cast<float>(count)));

    // A full ring keeps what it holds and drops the rest of this block.
    const uint64_t w = captureWrite_.load(std::memory_order_relaxed);
    const uint64_t r = captureRead_.load(std::memory_order_acquire);
    const uint64_t room = kCaptureCapacity - 1 - (w - r);
    const uint64_t m = std::min<uint64_t>(count, room);
    if (m == 0) return;

    // The speaker's side of earlier samples that no render callback covered
    // (a cycle without one) is silence, so the drain never waits for it.
    const uint64_t referenced = referenceWrite_.load(std::memory_order_relaxed);
    if (referenced < w) {
        for (uint64_t p = std::max(referenced, w - std::min(w, kCaptureCapacity - 1)); p < w; ++p)
            referenceRing_[p % kCaptureCapacity] = 0.0f;
        referenceWrite_.store(w, std::memory_order_release);
    }

    const uint64_t at = w % kCaptureCapacity;
    const uint64_t first = std::min(m, kCaptureCapacity - at);
    std::copy_n(samples, first, captureRing_.get() + at);
    std::copy_n(samples + first, m - first, captureRing_.get());
    // The block's last sample was recorded `ageSeconds` ago, each one before
    // it a sample period earlier.
    const double age = std::isfinite(ageSeconds) && ageSeconds > 0 ? std::min(ageSeconds, 3600.0) : 0.0;
    const int64_t deliveredNs = nowNs();
    const int64_t lastNs = deliveredNs - static_cast<int64_t>(age * 1e9);
    for (uint64_t i = 0; i < m; ++i)
        captureStamps_[(w + i) % kCaptureCapacity] =
            lastNs - static_cast<int64_t>((count - 1 - i) * uint64_t{1'000'000'000} / kEngineRate);
    const uint64_t cycles = cycleStartsWritten_.load(std::memory_order_relaxed);
    cycleStarts_[cycles % kKeptCycleStarts].store(w, std::memory_order_relaxed);
    cycleStartsWritten_.store(cycles + 1, std::memory_order_release);
    captureWrite_.store(w + m, std::memory_order_release);
    lastCaptureNs_.store(deliveredNs, std::memory_order_relaxed);
    lastCaptureFrames_.store(count, std::memory_order_relaxed);
    cycleCaptureStart_ = w;
    cycleCaptureCount_ = static_cast<uint32_t>(m);
}

void AudioUnitEngine::recordReference(const float* played, uint32_t count) noexcept {
    const uint32_t recorded = std::exchange(cycleCaptureCount_, 0u);
    if (recorded == 0) return;
    // The slots are free: the capture ring's room check keeps the recorded
    // samples, and so their reference positions, within one lap of the drain.
    const uint64_t start = cycleCaptureStart_;
    for (uint32_t i = 0; i < recorded; ++i)
        referenceRing_[(start + i) % kCaptureCapacity] = played != nullptr && i < count ? played[i] : 0.0f;
    referenceWrite_.store(start + recorded, std::memory_order_release);
}

AudioStatus AudioUnitEngine::renderCallback(void* context, uint32_t frameCount, AudioBuffer& output) noexcept {
    auto& engine = *static_cast<AudioUnitEngine*>(context);
    if (engine.isValid_.load(std::memory_order_acquire) && engine.callbackEnabled_.load(std::memory_order_acquire)) {
        const uint64_t now = engine.mediaTimeMs();
        engine.lastPlaybackCallbackTimeMs_.store(now, std::memory_order_relaxed);
        if (!engine.unitCalledBack_.load(std::memory_order_relaxed))
            engine.unitCalledBack_.store(true, std::memory_order_relaxed);
        engine.providePlaybackData(frameCount, output, now);
    } else if (output.data != nullptr) {
        std::fill_n(output.data, output.byteSize / 4u, 0.0f);
    }
    const uint32_t played = output.data == nullptr ? 0 : std::min(output.byteSize / 4u, frameCount);
    engine.recordReference(output.data, played);
    return audio_status::ok;
}

int32_t AudioUnitEngine::renderReady(void* context) noexcept {
    auto& engine = *static_cast<AudioUnitEngine*>(context);
    if (!engine.isValid_.load(std::memory_order_acquire) || !engine.callbackEnabled_.load(std::memory_order_acquire) ||
        engine.playbackBuffer_.isPrebuffering())
        return -1;
    return engine.playbackBuffer_.available();
}

void AudioUnitEngine::providePlaybackData(uint32_t frameCount, AudioBuffer& output, uint64_t nowMs) noexcept {
    if (output.data == nullptr) return;
    const uint32_t n = std::min(output.byteSize / 4u, frameCount);
    if (n == 0) return;
    float* out = output.data;
    if (concealerReset_.load(std::memory_order_relaxed) && concealerReset_.exchange(false, std::memory_order_acquire))
        concealer_.reset();
    // Sound being played keeps the unit from pausing (and the sound server
    // from dropping its tail); a remainder waiting below the prebuffer does
    // not, it waits as well in a paused unit.
    const int fromRing = playbackBuffer_.read(out, static_cast<int>(n));
    if (fromRing > 0) lastSoundTimeMs_.store(nowMs, std::memory_order_relaxed);
    concealer_.process(out, static_cast<int>(n), fromRing, liveStream_.load(std::memory_order_relaxed));

    const float volume = playbackVolume_.load();
    if (volume < kSilentVolume) {
        std::fill_n(out, n, 0.0f);
    } else if (volume < kUnityVolume) {
        for (uint32_t i = 0; i < n; ++i) out[i] = std::clamp(out[i] * volume, -1.0f, 1.0f);
    } else {
        for (uint32_t i = 0; i < n; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }

    const auto stats = playbackBuffer_.stats();
    playbackBufferLevelMs_.store(playbackBuffer_.availableMs(), std::memory_order_relaxed);
    playbackUnderrunCount_.store(stats.underrunCount, std::memory_order_relaxed);
    playbackPeak_.store(stats.peakLevel);
    playbackRms_.store(stats.rmsLevel);
}

// ---------------------------------------------------------------- recording

void AudioUnitEngine::markCaptureReset(bool resetResampler) noexcept {
    const uint64_t at = captureWrite_.load(std::memory_order_relaxed);
    ringResetMark_.store(nextMark(ringResetMark_.load(std::memory_order_relaxed), at), std::memory_order_release);
    if (resetResampler)
        resamplerResetMark_.store(nextMark(resamplerResetMark_.load(std::memory_order_relaxed), at),
                                  std::memory_order_release);
}

void AudioUnitEngine::setOnPCMRecorded(PCMHandler handler) { onPCMRecorded_.set(std::move(handler)); }

AudioUnitEngine::PCMHandler AudioUnitEngine::onPCMRecorded() const {
    auto handler = onPCMRecorded_.get();
    return handler ? *handler : PCMHandler{};
}

void AudioUnitEngine::setRecordingOutputMode(RecordingOutputMode mode) {
    const int rate = static_cast<int>(mode) == 16000 ? 16000 : 8000;
    recordingOutputMode_.store(rate, std::memory_order_release);
    recordingBufferSize_.store(rate / 50, std::memory_order_release);
    recRingResetFlag_.store(true, std::memory_order_release);
    resamplerResetFlag_.store(true, std::memory_order_release);
}

AudioUnitEngine::RecordingOutputMode AudioUnitEngine::recordingOutputMode() const noexcept {
    return recordingOutputMode_.load(std::memory_order_relaxed) == 16000 ? RecordingOutputMode::rate16k
                                                                          : RecordingOutputMode::rate8k;
}

void AudioUnitEngine::startRecording() {
    if (!isRunning_.load(std::memory_order_relaxed)) return;
    resumeRecordingOnRestart_.store(false, std::memory_order_relaxed);
    firstSampleNs_.store(kNoFirstSample, std::memory_order_relaxed);
    recordingStartNs_.store(nowNs(), std::memory_order_relaxed);
    recRingResetFlag_.store(true, std::memory_order_seq_cst);
    noteSound();
    isRecording_.store(true, std::memory_order_seq_cst);
    applyUnitInputActive();
    resumeUnitIfPaused();
    startRecordingDrainTimer();
}

void AudioUnitEngine::stopRecording() {
    isRecording_.store(false, std::memory_order_release);
    resumeRecordingOnRestart_.store(false, std::memory_order_relaxed);
    if (recordingDrainQueue_->isCurrent())
        drainRecordingBuffer(true);
    else
        recordingDrainQueue_->sync([this] { drainRecordingBuffer(true); });
    cancelRecordingDrainTimer();
    applyUnitInputActive();
    noteSound();
}

// The unit's microphone is wanted while recording or standing by: a unit
// that only plays is paced by its speaker. Only a recording keeps what is
// played as its echo reference, so only then must each render follow its
// capture; a microphone standing by leaves the speaker to its own pace.
// Read under the lock, so that of a start and a stop that cross, the unit
// ends as the later left the flags.
void AudioUnitEngine::applyUnitInputActive() {
    std::lock_guard lock(unitLock_);
    if (!audioUnit_) return;
    const bool recording = isRecording_.load(std::memory_order_seq_cst);
    audioUnit_->setInputActive(recording || microphoneStandby_.load(std::memory_order_seq_cst));
    audioUnit_->setRenderWithCapture(recording);
}

// Standing by, the capture runs between recordings and the input callback
// drops what it brings (it hands over nothing unless recording), so a press
// starts from a capture already running instead of one the sound server
// must first make, which a loaded server can take most of a second over.
// The unit no longer pauses for idleness meanwhile: a pause would close
// the capture.
void AudioUnitEngine::setMicrophoneStandby(bool standby) {
    if (microphoneStandby_.exchange(standby, std::memory_order_seq_cst) == standby) return;
    applyUnitInputActive();
    if (standby) resumeUnitIfPaused();
}

bool AudioUnitEngine::isMicrophoneStandby() const noexcept {
    return microphoneStandby_.load(std::memory_order_acquire);
}

bool AudioUnitEngine::isRecording() const noexcept { return isRecording_.load(std::memory_order_acquire); }

float AudioUnitEngine::recordingVolume() const noexcept { return recordingVolume_.load(); }

void AudioUnitEngine::setRecordingVolume(float volume) noexcept {
    if (std::isfinite(volume)) recordingVolume_.store(volume);
}

AudioRecordingStats AudioUnitEngine::recordingStats() const noexcept {
    return {recordingPeak_.load(), recordingRms_.load(), clipCount_.load(std::memory_order_relaxed)};
}

AudioCaptureStats AudioUnitEngine::captureStats() const noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    AudioCaptureStats stats{lastBlockAgeMs_.load(relaxed), worstBlockAgeMs_.load(relaxed),
                            capturedBlocks_.load(relaxed), static_cast<double>(droppedUs_.load(relaxed)) / 1000.0,
                            std::nullopt, std::nullopt};
    if (const int64_t first = firstSampleNs_.load(relaxed); first != kNoFirstSample) {
        stats.firstSampleNs = first;
        stats.firstSampleAfterStartMs = static_cast<double>(first - recordingStartNs_.load(relaxed)) / 1e6;
    }
    return stats;
}

int64_t AudioUnitEngine::nowNs() const noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()).count();
}

// One rule for every stage of the recording path: audio recorded before the
// recording started (less a device cycle) is stale, and so is audio too old
// to hand over: older than maxCaptureAge until the recording has handed
// its first block over; after that, only once what waits reaches back
// further than maxCaptureBacklog, and then down to maxCaptureAge again. A
// hiccup inside a turn so delays the rest of it without a hole, while a
// turn never opens with old audio and a long stall never leaves the
// microphone far behind. The drain applies it in the capture ring, before
// any work is spent on the audio, and again at the hand-over, where it
// also catches what waited in the 16-bit ring for its block to fill while
// the drain or the handler was held up: whichever stage fell behind (the
// device, the sound server or the drain), the age bounds what the encoder
// gets.
int64_t AudioUnitEngine::staleBeforeNs(int64_t now, int64_t oldestNs) const noexcept {
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    const int64_t fresh = now - duration_cast<nanoseconds>(maxCaptureAge).count();
    const int64_t backlog = now - duration_cast<nanoseconds>(maxCaptureBacklog).count();
    const bool opened = firstSampleNs_.load(std::memory_order_relaxed) != kNoFirstSample;
    const int64_t byAge = opened && oldestNs >= backlog ? backlog : fresh;
    const int64_t byStart = recordingStartNs_.load(std::memory_order_relaxed) -
                            duration_cast<nanoseconds>(recordingStartLeeway).count();
    return std::max(byAge, byStart);
}

int64_t AudioUnitEngine::oldestRecordedNs() const noexcept {
    if (recRingReadIndex_ == recRingWriteIndex_) return kNothingWaiting;
    return recordingStamps_[static_cast<size_t>(recRingReadIndex_)];
}

void AudioUnitEngine::noteDropped(uint64_t samples, int rate) noexcept {
    if (samples == 0 || rate <= 0) return;
    droppedUs_.fetch_add(samples * 1'000'000 / static_cast<uint64_t>(rate), std::memory_order_relaxed);
}

// The stamps rise along the ring (a device's age estimate may wobble by a
// little, which only moves the cut by as much).
uint64_t AudioUnitEngine::skipStaleCaptured(uint64_t read, uint64_t captured, int64_t cutoffNs) {
    uint64_t lo = read, hi = captured;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (captureStamps_[mid % kCaptureCapacity] < cutoffNs)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > read) {
        noteDropped(lo - read, kEngineRate);
        // The samples on either side of the gap do not belong together.
        recordingResampler_.reset();
        if (voiceProcessor_) (void)voiceProcessor_->reset();
    }
    return lo;
}

uint64_t AudioUnitEngine::cycleStartAfter(uint64_t cut, uint64_t captured) const noexcept {
    const uint64_t reach = std::min(captured, cut + kCutMovesOn);
    // The end of what was captured is where the cycle to come starts.
    uint64_t best = captured <= reach ? captured : cut;
    const uint64_t written = cycleStartsWritten_.load(std::memory_order_acquire);
    for (uint64_t i = 0; i < std::min<uint64_t>(written, kKeptCycleStarts); ++i) {
        const uint64_t start = cycleStarts_[i].load(std::memory_order_relaxed);
        if (start >= cut && start < best) best = start;
    }
    return best;
}

void AudioUnitEngine::dropStaleRecorded(int64_t cutoffNs) {
    uint64_t dropped = 0;
    while (recRingReadIndex_ != recRingWriteIndex_ &&
           recordingStamps_[static_cast<size_t>(recRingReadIndex_)] < cutoffNs) {
        recRingReadIndex_ = (recRingReadIndex_ + 1) % recordingRingCapacity;
        ++dropped;
    }
    noteDropped(dropped, drainOutputRate_);
}

// Moves what the input callback captured into the 16-bit ring at the
// recording rate, honouring the resets published since the last pass.
void AudioUnitEngine::pullCapturedAudio(bool flush) {
    // The write position first: a reset is published before any sample after
    // it, so every reset that precedes these samples is visible below.
    const uint64_t captured = captureWrite_.load(std::memory_order_acquire);
    uint64_t read = captureRead_.load(std::memory_order_relaxed);

    const uint64_t ringMark = ringResetMark_.load(std::memory_order_acquire);
    if (ringMark != seenRingResetMark_) {
        seenRingResetMark_ = ringMark;
        recRingWriteIndex_ = 0;
        recRingReadIndex_ = 0;
        // A new turn (or rate): the filters' memory of the audio before (a few
        // samples of it, still due out) would open it with audio from before
        // the press.
        recordingResampler_.reset();
        if (voiceProcessor_) (void)voiceProcessor_->reset();
    }
    // Everything captured before the last reset is stale, and so is
    // everything too old to hand over.
    if (read < markPosition(ringMark)) read = std::min(markPosition(ringMark), captured);
    int64_t oldest = oldestRecordedNs();
    if (oldest == kNothingWaiting && read < captured) oldest = captureStamps_[read % kCaptureCapacity];
    const uint64_t unread = read;
    read = skipStaleCaptured(read, captured, staleBeforeNs(nowNs(), oldest));
    // A turn's first samples are cut where the press fell, inside a device
    // cycle. Everything after that cut goes on in whole cycles (the voice
    // processor's 10 ms frames, the encoder's blocks), so each would be
    // complete only part way into a later cycle, and wait for it: a delay
    // of up to a cycle for the rest of the turn. The cut moves on to the
    // next cycle's start instead, at most a cycle on: the leeway before the
    // press it was made at (recordingStartLeeway) is longer than a cycle by
    // as much as a cycle's stamps may be off, so it stays before the press.
    // (Not judged by the start's own stamp: the next cycle's stamps may
    // differ from this one's by a few milliseconds, and a start so judged
    // fell after the press. Nor moved back to the cycle's start: what was
    // recorded before the cut is dropped again further on.)
    if (read > unread && firstSampleNs_.load(std::memory_order_relaxed) == kNoFirstSample) {
        const uint64_t aligned = cycleStartAfter(read, captured);
        noteDropped(aligned - read, kEngineRate);
        read = aligned;
    }

    // A new recording rate holds from its mark on: what was captured before
    // it is converted at the old rate, all of it.
    const uint64_t resamplerMark = resamplerResetMark_.load(std::memory_order_acquire);
    if (resamplerMark != seenResamplerResetMark_ && markPosition(resamplerMark) <= captured) {
        read = convertCaptured(read, std::max(read, markPosition(resamplerMark)), true);
        recordingResampler_.reset();
        // The mode is stored before the flag that led to this mark.
        drainOutputRate_ = recordingOutputMode_.load(std::memory_order_acquire);
        drainBlockSize_ = recordingBufferSize_.load(std::memory_order_acquire);
        seenResamplerResetMark_ = resamplerMark;
    }

    read = convertCaptured(read, captured, flush);
    captureRead_.store(read, std::memory_order_release);
}

AudioUnitEngine::VoiceProcessingSettings AudioUnitEngine::voiceProcessingSettings() const {
    std::lock_guard lock(unitLock_);
    if (!audioUnit_ || !audioUnit_->needsSoftwareVoiceProcessing() || audioUnit_->isVoiceProcessingBypassed())
        return {};
    double latencyMs = audioUnit_->roundTripLatency() * 1000.0;
    if (!std::isfinite(latencyMs)) latencyMs = 0;
    latencyMs = std::clamp<double>(latencyMs, 0, AudioVoiceProcessor::kMaxStreamDelayMs);
    const int delayMs = static_cast<int>(std::lround(latencyMs));
    return {true, audioUnit_->isAutomaticGainControlEnabled(), delayMs};
}

bool AudioUnitEngine::prepareVoiceProcessing() {
    const VoiceProcessingSettings settings = voiceProcessingSettings();
    if (!settings.active || voiceProcessorUnavailable_) {
        voiceProcessingDelayMs_.store(-1, std::memory_order_relaxed);
        return false;
    }
    if (!voiceProcessor_) {
        try {
            voiceProcessor_ = std::make_unique<AudioVoiceProcessor>();
        } catch (const std::exception& e) {
            // Unprocessed audio beats none.
            voiceProcessorUnavailable_ = true;
            voiceProcessingDelayMs_.store(-1, std::memory_order_relaxed);
            static const Logger& logger = *new Logger("com.morvane.veltrano.native", "AudioEngine");
            logger.error(std::string("voice processing unavailable: ") + e.what());
            return false;
        }
    }
    voiceProcessor_->setGainControlEnabled(settings.gainControl);
    voiceProcessor_->setStreamDelayMs(settings.delayMs);
    voiceProcessingDelayMs_.store(voiceProcessor_->streamDelayMs(), std::memory_order_relaxed);
    return true;
}

// Converts the captured samples [from, to) into the 16-bit ring at the
// recording rate and answers up to where it got. Without voice processing
// that is `to`; with it, the end of the last whole 10 ms frame whose
// reference the render callback has written. A flush converts everything,
// the reference it lacks taken as silence and a short last frame padded
// with silence.
uint64_t AudioUnitEngine::convertCaptured(uint64_t from, uint64_t to, bool flush) {
    if (from >= to) return from;
    if (!prepareVoiceProcessing()) {
        drainGranule_ = 1;
        resampleCaptured(from, to);
        return to;
    }
    constexpr uint64_t frame = AudioVoiceProcessor::kFrameSamples;
    drainGranule_ = frame;
    const uint64_t referenced = referenceWrite_.load(std::memory_order_acquire);
    uint64_t at = from;
    while (to - at >= frame && (flush || referenced >= at + frame)) {
        processFrame(at, frame, referenced);
        at += frame;
    }
    if (flush && at < to) {
        processFrame(at, to - at, referenced);
        at = to;
    }
    return at;
}

// The module hands the frame back at the recording rate: it works at that
// rate, and no second conversion is needed. Its resampler, not the drain's,
// carries the stream across frames; the drain's keeps its phase for when
// the processing is switched off.
void AudioUnitEngine::processFrame(uint64_t at, uint64_t count, uint64_t referenced) {
    captureFrame_.fill(0.0f);
    referenceFrame_.fill(0.0f);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t slot = (at + i) % kCaptureCapacity;
        captureFrame_[i] = captureRing_[slot];
        if (at + i < referenced) referenceFrame_[i] = referenceRing_[slot];
    }
    voiceProcessor_->analyzeRender(referenceFrame_);
    const uint64_t factor = static_cast<uint64_t>(kEngineRate / std::max(drainOutputRate_, 1));
    const std::span<float> out(processedFrame_.data(), AudioVoiceProcessor::kFrameSamples / factor);
    if (!voiceProcessor_->processCapture(captureFrame_, out)) {
        // Unprocessed audio beats none.
        resampleCaptured(at, at + count);
        return;
    }
    // Of a padded short frame, only what stands for recorded samples.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), (count + factor - 1) / factor));
    for (size_t i = 0; i < n; ++i) processedSamples_[i] = audio_math::truncateToInt16(out[i] * 32767.0f);
    queueRecorded(std::span<const int16_t>(processedSamples_.data(), n), at, count);
}

void AudioUnitEngine::resampleCaptured(uint64_t from, uint64_t to) {
    while (from < to) {
        const uint64_t n = std::min(to - from, kConvertChunk);
        const uint64_t at = from % kCaptureCapacity;
        const uint64_t first = std::min(n, kCaptureCapacity - at);
        std::copy_n(captureRing_.get() + at, first, convertScratch_.data());
        std::copy_n(captureRing_.get(), n - first, convertScratch_.data() + first);
        const std::span<const float> block(convertScratch_.data(), static_cast<size_t>(n));
        const auto converted = drainOutputRate_ == 16000 ? recordingResampler_.downsample48kTo16k(block)
                                                         : recordingResampler_.downsample48kTo8k(block);
        queueRecorded(converted, from, n);
        from += n;
    }
}

// `samples` were converted from the captured samples [from, from + count):
// each takes the capture time of the captured sample it stands for.
void AudioUnitEngine::queueRecorded(std::span<const int16_t> samples, uint64_t from, uint64_t count) {
    if (samples.empty()) return;
    int occupancy = recRingWriteIndex_ - recRingReadIndex_;
    if (occupancy < 0) occupancy += recordingRingCapacity;
    const int room = recordingRingCapacity - 1 - occupancy;
    const int m = static_cast<int>(std::min<size_t>(samples.size(), static_cast<size_t>(room)));
    const uint64_t factor = static_cast<uint64_t>(kEngineRate / std::max(drainOutputRate_, 1));
    for (int i = 0; i < m; ++i) {
        const auto slot = static_cast<size_t>((recRingWriteIndex_ + i) % recordingRingCapacity);
        recordingRing_[slot] = samples[static_cast<size_t>(i)];
        const uint64_t source = from + std::min(count - 1, static_cast<uint64_t>(i) * factor);
        recordingStamps_[slot] = captureStamps_[source % kCaptureCapacity];
    }
    recRingWriteIndex_ = (recRingWriteIndex_ + m) % recordingRingCapacity;
}

void AudioUnitEngine::drainRecordingBuffer(bool flush) {
    if (!flush && !isRecording_.load(std::memory_order_acquire)) return;
    pullCapturedAudio(flush);
    const int block = drainBlockSize_;
    if (block < 1) return;
    const float volume = recordingVolume_.load();

    for (;;) {
        // Again at each block: the handler may have held the drain up.
        const int64_t now = nowNs();
        dropStaleRecorded(staleBeforeNs(now, oldestRecordedNs()));
        int occupancy = recRingWriteIndex_ - recRingReadIndex_;
        if (occupancy < 0) occupancy += recordingRingCapacity;
        int take;
        if (flush) {
            take = occupancy;
        } else {
            if (occupancy < block) return;
            take = block;
        }
        if (take == 0) return;

        // A list of its own per block: the handler may stop recording, which
        // flushes in place while this block is still in its hands.
        std::vector<int16_t> samples(static_cast<size_t>(take));
        const int64_t firstStamp = recordingStamps_[static_cast<size_t>(recRingReadIndex_)];
        const double ageMs = static_cast<double>(now - firstStamp) / 1e6;
        if (firstSampleNs_.load(std::memory_order_relaxed) == kNoFirstSample)
            firstSampleNs_.store(firstStamp, std::memory_order_relaxed);
        for (int i = 0; i < take; ++i)
            samples[static_cast<size_t>(i)] =
                recordingRing_[static_cast<size_t>((recRingReadIndex_ + i) % recordingRingCapacity)];
        recRingReadIndex_ = (recRingReadIndex_ + take) % recordingRingCapacity;

        if (volume != 1.0f)
            for (auto& s : samples) s = audio_math::truncateToInt16(volume * static_cast<float>(s));

        lastBlockAgeMs_.store(ageMs, std::memory_order_relaxed);
        if (ageMs > worstBlockAgeMs_.load(std::memory_order_relaxed))
            worstBlockAgeMs_.store(ageMs, std::memory_order_relaxed);
        capturedBlocks_.fetch_add(1, std::memory_order_relaxed);

        onPCMRecorded_(samples);
        if (flush) return;
    }
}

// ---------------------------------------------------------------- playback

void AudioUnitEngine::enqueuePlaybackLocked(std::vector<float>& block, Pacing pacing) {
    if (block.empty()) return;
    for (float& v : block) v *= kInt16ToFloat;
    if (fadeInPending_) fadeInStreamStart(block);
    g711Processor_.process(block);
    keepLiveDelayLocked(block, pacing);
    liveStream_.store(pacing == Pacing::live, std::memory_order_relaxed);
    playbackBuffer_.write(block);
    noteSound();
}

// A live stream plays as it comes, and whatever a hiccup left queued in the
// ring beyond what its jitter needs would delay the rest of it for good: the
// trimmer sheds that from the blocks to come (see PlaybackDelayTrimmer). Its
// floor is the level a stream started afresh at the current prebuffer
// reaches before its next block. After an underrun (the ring filled its
// prebuffer again), and around sound queued ahead on purpose, it starts
// judging afresh.
void AudioUnitEngine::keepLiveDelayLocked(std::vector<float>& block, Pacing pacing) {
    const uint64_t underruns = playbackBuffer_.stats().underrunCount;
    if (pacing != Pacing::live || std::exchange(trimmerUnderruns_, underruns) != underruns) {
        delayTrimmer_.reset();
        if (pacing != Pacing::live) return;
    }
    const int blockSamples = static_cast<int>(std::min<size_t>(block.size(), INT_MAX));
    delayTrimmer_.noteLevel(playbackBuffer_.available(), playbackBuffer_.initialBufferSamples() - blockSamples);
    delayTrimmer_.trim(block);
}

// A stream that starts mid-waveform on filters at rest (a decoder's first
// frame starts with its look-ahead's silence, then the voice at full level)
// is a step for the processor's filters: their ringing, which the bands do
// not cancel at unequal gains, would overshoot and pull the limiter down for
// 100-300 ms. The stream fades in over 5 ms from its first audible sample
// instead.
void AudioUnitEngine::fadeInStreamStart(std::span<float> block) {
    constexpr float kAudible = 1.0f / 32;  // -30 dBFS
    for (float& v : block) {
        if (fadeInDone_ == 0 && std::abs(v) < kAudible) continue;
        if (fadeInDone_ >= kStreamFadeInSamples) {
            fadeInPending_ = false;
            return;
        }
        v *= 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(fadeInDone_) /
                                    static_cast<float>(kStreamFadeInSamples));
        ++fadeInDone_;
    }
}

void AudioUnitEngine::upsampleAndEnqueueLocked(std::span<const int16_t> samples, int sampleRate, Pacing pacing) {
    std::vector<float> block;
    if (sampleRate == 16000)
        block = playbackResampler_.upsample16kTo48k(samples);
    else if (sampleRate == 8000)
        block = playbackResampler_.upsample8kTo48k(samples);
    else
        block.assign(samples.begin(), samples.end());
    enqueuePlaybackLocked(block, pacing);
}

void AudioUnitEngine::playInt16(std::span<const int16_t> samples, int sampleRate) {
    if (samples.empty()) return;
    {
        std::lock_guard lock(playbackLock_);
        upsampleAndEnqueueLocked(samples, sampleRate, Pacing::live);
    }
    resumeUnitIfPaused();
    tellUnitSoundQueued();
}

bool AudioUnitEngine::tryPlayInt16(std::span<const int16_t> samples, int sampleRate) {
    if (samples.empty()) return true;
    const int64_t factor = sampleRate == 16000 ? AudioResampler::resampleRatio16k
                           : sampleRate == 8000 ? AudioResampler::resampleRatio
                                                : 1;
    const int64_t needed = static_cast<int64_t>(samples.size()) * factor;
    {
        std::lock_guard lock(playbackLock_);
        // Only this producer lock adds to the ring; the reader only makes room.
        if (needed > playbackBuffer_.freeSpace()) return false;
        upsampleAndEnqueueLocked(samples, sampleRate, Pacing::queuedAhead);
    }
    resumeUnitIfPaused();
    tellUnitSoundQueued();
    return true;
}

int AudioUnitEngine::playbackFreeMs() const noexcept {
    return static_cast<int>(int64_t{playbackBuffer_.freeSpace()} * 1000 / kEngineRate);
}

void AudioUnitEngine::playFloat(std::span<const float> samples, int sampleRate) {
    if (samples.empty()) return;
    if (sampleRate == 8000 || sampleRate == 16000) {
        std::vector<int16_t> converted(samples.size());
        std::transform(samples.begin(), samples.end(), converted.begin(), audio_math::truncateToInt16);
        playInt16(converted, sampleRate);
        return;
    }
    {
        std::lock_guard lock(playbackLock_);
        std::vector<float> block(samples.begin(), samples.end());
        enqueuePlaybackLocked(block, Pacing::live);
    }
    resumeUnitIfPaused();
    tellUnitSoundQueued();
}

void AudioUnitEngine::play(const float* samples, int frameCount, int sampleRate, int /*channels*/) {
    if (samples == nullptr || frameCount <= 0) return;
    playFloat(std::span<const float>(samples, static_cast<size_t>(frameCount)), sampleRate);
}

void AudioUnitEngine::playSilenceDirectly(int durationMs) {
    if (durationMs <= 0) return;
    // A block longer than the ring can never be queued; the ring refuses it
    // (and counts the overrun) at that length without a giant allocation.
    const int64_t wanted = int64_t{durationMs} * kEngineRate / 1000;
    const int64_t n = std::min<int64_t>(wanted, playbackBuffer_.capacity());
    if (n <= 0) return;
    const std::vector<float> zeros(static_cast<size_t>(n), 0.0f);
    {
        std::lock_guard lock(playbackLock_);
        delayTrimmer_.reset();
        playbackBuffer_.write(zeros);
        noteSound();
    }
    resumeUnitIfPaused();
}

void AudioUnitEngine::clearPlayBuffer() {
    std::lock_guard lock(playbackLock_);
    playbackBuffer_.clear();
    concealerReset_.store(true, std::memory_order_release);
    delayTrimmer_.reset();
    playbackResampler_.reset();
    g711Processor_.reset();
    fadeInPending_ = true;
    fadeInDone_ = 0;
    currentRxCodec_.reset();
}

void AudioUnitEngine::configureForRxCodec(AudioCodec codec, int payloadSize) {
    std::lock_guard lock(playbackLock_);
    if (currentRxCodec_ == codec && currentRxPayloadSize_ == payloadSize) return;
    int packets;
    int64_t samplesPerPacket;
    if (codec == AudioCodec::opus) {
        packets = 2;
        samplesPerPacket = kPlaybackPacketSamples;
    } else {
        // One packet. Its two 20 ms packets' worth (tried) bought nothing
        // once the speaker takes its cycles at its own even pace: the jitter
        // buffer in front of the ring hands packets over evenly, the ring's
        // lowest level before a write stayed at 20 ms for the whole turn,
        // and a listener heard every G.711 turn 16 ms later.
        packets = 1;
        samplesPerPacket = int64_t{payloadSize} * 6;  // one byte per 8 kHz sample
        // A size no sender uses still queues something before playing.
        if (samplesPerPacket <= 0) samplesPerPacket = kPlaybackPacketSamples;
    }
    // The ring holds its prebuffer to what it can queue; only the product has
    // to stay a valid number on the way there.
    samplesPerPacket = std::clamp<int64_t>(samplesPerPacket, 1, playbackBuffer_.capacity());
    playbackBuffer_.updateInitialBuffer(packets, static_cast<int>(samplesPerPacket));
    currentRxCodec_ = codec;
    currentRxPayloadSize_ = payloadSize;
}

void AudioUnitEngine::setPlaybackUnderrunCallback(std::function<void()> callback) {
    playbackBuffer_.setOnUnderrun(std::move(callback));
}

float AudioUnitEngine::playbackVolume() const noexcept { return playbackVolume_.load(); }

void AudioUnitEngine::setPlaybackVolume(float volume) noexcept {
    if (std::isfinite(volume)) playbackVolume_.store(volume);
}

AudioPlaybackStats AudioUnitEngine::playbackStats() const noexcept {
    return {playbackBufferLevelMs_.load(std::memory_order_relaxed),
            playbackUnderrunCount_.load(std::memory_order_relaxed), playbackPeak_.load(), playbackRms_.load()};
}

PlaybackDelayTrimmer::Stats AudioUnitEngine::playbackTrimStats() const {
    std::lock_guard lock(playbackLock_);
    return delayTrimmer_.stats();
}

double AudioUnitEngine::deviceOutputLatencyMs() const {
    std::lock_guard lock(unitLock_);
    const double ms = audioUnit_ ? audioUnit_->outputLatency() * 1000.0 : 0.0;
    return std::isfinite(ms) ? ms : 0.0;
}

uint64_t AudioUnitEngine::deviceOutputUnderruns() const {
    std::lock_guard lock(unitLock_);
    return audioUnit_ ? audioUnit_->outputUnderruns() : 0;
}

int AudioUnitEngine::playbackBufferedSamples() const noexcept { return playbackBuffer_.available(); }

int AudioUnitEngine::playbackPrebufferSamples() const noexcept { return playbackBuffer_.initialBufferSamples(); }

AudioFloatRingBuffer::Stats AudioUnitEngine::playbackRingStats() const noexcept { return playbackBuffer_.stats(); }

std::string AudioUnitEngine::playbackAdaptiveStatus() const { return playbackBuffer_.getAdaptiveStatus(); }

std::optional<AudioCodec> AudioUnitEngine::currentRxCodec() const {
    std::lock_guard lock(playbackLock_);
    return currentRxCodec_;
}

}  // namespace ptt
