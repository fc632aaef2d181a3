#include <algorithm>
#include <chrono>

#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"

// What the service does when the sound system changes under it: audio
// interruptions (a call, another app), device changes, a restart of the media
// services, and the app going to the background and coming back. After such
// events the audio unit may go quiet without reporting anything, so the
// engine is restarted and the restart checked by its render callback.
//
// Restart chains. Every road to a restart (an interruption's end, a device
// arriving or leaving, the receive path's playback check) asks
// requestAudioRestart(). There is one chain at a time, owned by the control
// queue like every engine start, stop and restart:
//   idle -> scheduled (the settling delay of the request) -> running:
//   attempt n (session reconfigured on a global queue, then forceRestart() on
//   the owner) -> verified 1 s later, or attempt n+1 after a growing delay,
//   or, after the third attempt, a plain stop and start -> idle.
// A request while a chain is scheduled moves its start to when the latest
// request has settled (so a burst of device changes gives one restart). A
// request while it runs joins it: no attempt starts before the request has
// settled, and a request the last attempt could not cover (it came after the
// attempt began) gives one more chain when this one is done. Each step
// carries the chain's number and the link's generation: a step of a chain
// that was dropped, or for a link that was closed or replaced, does nothing.

namespace ptt {

namespace {

using namespace std::chrono_literals;

const char* boolWord(bool value) { return value ? "true" : "false"; }

std::string describePorts(const std::vector<AudioSessionPort>& ports) {
    std::string out;
    for (const auto& port : ports) {
        if (!out.empty()) out += ", ";
        out += port.portType + "(" + port.portName + ")";
    }
    return out;
}

long wholeSecondsBetween(int64_t fromNanos, int64_t toNanos) {
    return static_cast<long>((toNanos - fromNanos) / 1'000'000'000);
}

long millis(Duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

constexpr AudioSessionCategoryOptions kPlayAndRecordOptions = audio_session_option::mixWithOthers |
                                                              audio_session_option::allowBluetooth |
                                                              audio_session_option::defaultToSpeaker;  // 0x0D
constexpr AudioSessionCategoryOptions kPlaybackOnlyOptions =
    audio_session_option::mixWithOthers | audio_session_option::allowBluetoothA2DP;  // 0x21

}  // namespace

// ---------------------------------------------------------------- observers

void PTTService::observeAudioSession() {
    idleCheckQueue_ = runtime_.makeSerialQueue(kIdleCheckQueueLabel);
    interruptionObservation_ = session_->observeInterruptions(
        control_, [ref = selfRef_](const AudioSessionInterruption& interruption) {
            if (auto self = lockSelf(ref)) self->handleAudioInterruption(interruption);
        });
    routeChangeObservation_ =
        session_->observeRouteChanges(control_, [ref = selfRef_](const AudioSessionRouteChange& change) {
            if (auto self = lockSelf(ref)) self->handleRouteChange(change);
        });
    mediaServicesResetObservation_ = session_->observeMediaServicesReset(control_, [ref = selfRef_] {
        if (auto self = lockSelf(ref)) self->handleMediaServicesReset();
    });
}

// The link is closing: nothing restarts the engine for it any more, and the
// idle check has nothing left to stop.
void PTTService::closeAudioRecovery() {
    assertOnQueue(*control_);
    auto& chain = audioRestart_;
    chain.step.cancel();
    chain.phase = AudioRestartChain::Phase::idle;
    ++chain.id;
    chain.answered = chain.requests;
    idleCheckTimer_.cancel();
    ++idleCheckTimerId_;
}

// ---------------------------------------------------------------- interruptions

// While interrupted the heartbeat takes no offline decision and received
// voice is not played; the engine, the link and the timers are left alone.
// When it ends the session is taken back and the engine restarted, whether
// or not the system suggests resuming: the unit may have gone quiet anyway.
void PTTService::handleAudioInterruption(const AudioSessionInterruption& interruption) {
    assertOnQueue(*control_);
    if (!interruption.type) return;
    if (*interruption.type == audio_session_interruption::began) {
        log_.notice("🔔 Audio interrupted - pausing timeout check");
        publish([](Published& p) { p.audioInterrupted = true; });
        interruptionStartTime_ = nowNanos();
        keepAlive_->notifyAudioInterrupted();
        log_.notice("🔔 Audio interrupted, relying on system protection during call");
        return;
    }
    if (*interruption.type != audio_session_interruption::ended) return;

    log_.notice("🔔 Audio interruption ended - resuming");
    publish([](Published& p) { p.audioInterrupted = false; });
    if (const auto started = std::exchange(interruptionStartTime_, kNoTime); started != kNoTime)
        log_.notice(strf("🔔 Interruption lasted %lds", wholeSecondsBetween(started, nowNanos())));
    const bool shouldResume =
        !interruption.options || (*interruption.options & audio_session_interruption::shouldResume) != 0;
    log_.notice(strf("🔔 Interruption ended, shouldResume=%s, will restart audio anyway", boolWord(shouldResume)));

    try {
        session_->setActive(true, 0);
        log_.notice("🔔 Audio session reactivated");
    } catch (const std::exception& e) {
        log_.error(strf("❌ Failed to reactivate audio session: %s", e.what()));
    }
    // Voice received before the interruption would only come out late now.
    audioEngine_->clearPlayBuffer();
    log_.notice("🔔 Cleared playback buffer after interruption (anti-补播)");

    restartAudioEngineAfterInterruption();

    if (owned().inBackground && owned().connected) {
        log_.notice("🔔 Restarting background keep-alive after interruption");
        startBackgroundKeepAlive();
        startIdleCheckTimer();
    }
    log_.notice("🔊 Audio interruption ended, heartbeat will auto-detect connection status");
}

void PTTService::restartAudioEngineAfterInterruption() {
    assertOnQueue(*control_);
    log_.notice(strf("🔔 Scheduling audio restart in %ldms...", millis(interruptionRestartDelay)));
    requestAudioRestart(interruptionRestartDelay, AudioRestartCause::interruption);
}

// ---------------------------------------------------------------- media services, routes

void PTTService::handleMediaServicesReset() {
    assertOnQueue(*control_);
    log_.error("⚠️ Media services were reset - restarting audio engine");
    if (!owned().connected) return;
    try {
        audioEngine_->forceRestart();
        log_.notice("✅ Audio engine restarted after media services reset");
    } catch (const std::exception& e) {
        log_.error(strf("❌ Failed to restart audio engine after media services reset: %s", e.what()));
    }
}

// Only devices arriving or leaving restart the engine; a category change
// does not, also when the service's own downgrade or restart caused it.
void PTTService::handleRouteChange(const AudioSessionRouteChange& change) {
    assertOnQueue(*control_);
    if (!change.reason) return;
    const uint64_t reason = *change.reason;
    const auto route = session_->currentRoute();
    const auto in = describePorts(route.inputs);
    const auto out = describePorts(route.outputs);
    log_.notice(strf("🎧 RouteChange reason=%lu | in=[%s] | out=[%s]", static_cast<unsigned long>(reason), in.c_str(),
                     out.c_str()));
    namespace rc = audio_session_route_change;
    switch (reason) {
    case rc::unknown: log_.notice("🎧 Unknown route change"); break;
    case rc::newDeviceAvailable:
        log_.notice(strf("🎧 New audio device available (in: %s, out: %s)", in.c_str(), out.c_str()));
        scheduleRouteChangeRestart();
        break;
    case rc::oldDeviceUnavailable:
        log_.notice(strf("🎧 Audio device disconnected (in: %s, out: %s)", in.c_str(), out.c_str()));
        scheduleRouteChangeRestart();
        break;
    case rc::categoryChange: log_.notice("🎧 Audio category changed"); break;
    case rc::routeOverride: log_.notice("🎧 Audio route override"); break;
    case rc::wakeFromSleep: log_.notice("🎧 Device woke from sleep"); break;
    case rc::noSuitableRouteForCategory: log_.error("⚠️ No suitable audio route for category"); break;
    case rc::routeConfigurationChange: log_.notice("🎧 Route configuration changed"); break;
    default:
        log_.notice(strf("🎧 Unknown route change reason: %lu", static_cast<unsigned long>(reason)));
        break;
    }
}

void PTTService::scheduleRouteChangeRestart() {
    assertOnQueue(*control_);
    if (!owned().connected) return;
    requestAudioRestart(routeChangeRestartDelay, AudioRestartCause::routeChange);
}

// ---------------------------------------------------------------- the restart chain

void PTTService::performAudioRestart() {
    assertOnQueue(*control_);
    requestAudioRestart(Duration::zero(), AudioRestartCause::playbackCheck);
}

// An engine that runs with no link open would only hold the microphone:
// restarts are for an open link (the next connect starts the engine itself).
void PTTService::requestAudioRestart(Duration delay, AudioRestartCause cause) {
    assertOnQueue(*control_);
    if (!linkOpen_) {
        log_.notice("🔔 Audio restart skipped: no voice link is open");
        return;
    }
    auto& chain = audioRestart_;
    const TimePoint at = runtime_.clock().now() + delay;
    const bool routeChange = cause == AudioRestartCause::routeChange;
    // A route change restarts only a connected link; that holds for the
    // chain only while route changes are all that is waiting for it.
    chain.onlyRouteChanges = (chain.requests == chain.answered ? true : chain.onlyRouteChanges) && routeChange;
    ++chain.requests;
    chain.link = connectGeneration_;
    switch (chain.phase) {
    case AudioRestartChain::Phase::idle:
        chain.phase = AudioRestartChain::Phase::scheduled;
        ++chain.id;
        chain.notBefore = at;
        armAudioRestartStep(at, &PTTService::startAudioRestartChain);
        break;
    case AudioRestartChain::Phase::scheduled:
        chain.notBefore = std::max(chain.notBefore, at);
        armAudioRestartStep(chain.notBefore, &PTTService::startAudioRestartChain);
        break;
    case AudioRestartChain::Phase::running:
        chain.notBefore = std::max(chain.notBefore, at);
        log_.notice("🔔 Audio restart already under way: the new request joins it");
        break;
    }
}

void PTTService::armAudioRestartStep(TimePoint at, void (PTTService::*step)(uint64_t)) {
    assertOnQueue(*control_);
    audioRestart_.step.replace(control_->asyncAt(at, [weak = weak_from_this(), id = audioRestart_.id, step] {
        if (auto self = weak.lock()) ((*self).*step)(id);
    }));
}

void PTTService::startAudioRestartChain(uint64_t id) {
    assertOnQueue(*control_);
    auto& chain = audioRestart_;
    if (id != chain.id || chain.phase != AudioRestartChain::Phase::scheduled) return;
    const char* skipped = nullptr;
    if (chain.link != connectGeneration_ || !linkOpen_)
        skipped = "🔔 Audio restart skipped: the link it was queued for is closed";
    else if (chain.onlyRouteChanges && !owned().connected)
        skipped = "🎧 Route change restart skipped: not connected";
    else if (isAudioPausedForExternalTakeover_)
        skipped = "🔔 Audio restart skipped: the audio engine is lent out";
    if (skipped) {
        log_.notice(skipped);
        chain.phase = AudioRestartChain::Phase::idle;
        chain.answered = chain.requests;
        return;
    }
    if (chain.onlyRouteChanges) log_.notice("🎧 Restarting audio engine after route change...");
    chain.phase = AudioRestartChain::Phase::running;
    audioRestartRetryCount_ = 0;
    runAudioRestartAttempt(id);
}

// Drops the running chain when its link was closed or replaced, or the
// engine was lent out meanwhile.
bool PTTService::audioRestartChainStillWanted(uint64_t id) {
    assertOnQueue(*control_);
    auto& chain = audioRestart_;
    if (id != chain.id || chain.phase != AudioRestartChain::Phase::running) return false;
    if (chain.link == connectGeneration_ && linkOpen_ && !isAudioPausedForExternalTakeover_) return true;
    log_.notice("🔔 Audio restart abandoned: the link or the engine is no longer ours");
    chain.phase = AudioRestartChain::Phase::idle;
    chain.answered = chain.requests;
    ++chain.id;
    return false;
}

void PTTService::runAudioRestartAttempt(uint64_t id) {
    assertOnQueue(*control_);
    if (!audioRestartChainStillWanted(id)) return;
    // Whatever was asked until now is answered by this attempt.
    audioRestart_.answered = audioRestart_.requests;
    const int64_t attempt = ++audioRestartRetryCount_;
    log_.notice(strf("🔔 Audio restart attempt #%ld", static_cast<long>(attempt)));
    // The playback check leaves the engine alone while this restart settles.
    lastAudioCheckRestartTimeMs_ = mediaTimeMs();

    const bool playbackOnly = owned().inBackground && !owned().talking;
    const auto category = playbackOnly ? AudioSessionCategory::playback : AudioSessionCategory::playAndRecord;
    const auto mode = !playbackOnly && owned().conferenceMode ? AudioSessionMode::voiceChat
                                                               : AudioSessionMode::spokenAudio;
    const auto options = playbackOnly ? kPlaybackOnlyOptions : kPlayAndRecordOptions;
    runtime_.globalQueue(QoS::userInitiated)
        ->async([session = session_, log = log_, category, mode, options, playbackOnly, weak = weak_from_this(), id,
                 attempt] {
            try {
                session->setActive(false, 0);
                if (playbackOnly) log.notice("🔋 Audio restart using background category: .playback");
                session->setCategory(category, mode, options);
                session->setActive(true, 0);
            } catch (const std::exception& e) {
                log.error(strf("❌ Failed to configure audio session: %s", e.what()));
            }
            if (auto self = weak.lock())
                self->post([id, attempt](PTTService& s) { s.continueAudioRestartAfterSessionConfigured(id, attempt); });
        });
}

void PTTService::continueAudioRestartAfterSessionConfigured(uint64_t id, int64_t attempt) {
    assertOnQueue(*control_);
    if (!audioRestartChainStillWanted(id)) return;
    try {
        audioEngine_->forceRestart();
    } catch (const std::exception& e) {
        log_.error(strf("❌ forceRestart failed (attempt #%ld): %s", static_cast<long>(attempt), e.what()));
        if (audioRestartRetryCount_ >= restartAttemptsBeforeFallback) {
            log_.error(strf("❌ Audio restart failed after %ld attempts, using final fallback",
                            static_cast<long>(restartAttemptsBeforeFallback)));
            performAudioRestartFallback();
            return;
        }
        const Duration delay = (audioRestartRetryCount_ + 1) * 500ms;
        log_.notice(strf("🔄 Retrying in %ldms...", millis(delay)));
        retryAudioRestart(delay);
        return;
    }
    // An engine that had been stopped (a fallback whose start failed) forgot
    // the recording handler and the recording; a transmission under way
    // would otherwise send nothing from here on.
    if (!audioEngine_->onPCMRecorded()) installHandlers();
    if (talkPhase_ == TalkPhase::talking && !audioEngine_->isRecording()) resumeTransmitRecording();
    keepAlive_->notifyAudioRestarted();
    log_.notice(strf("✅ Audio engine restarted (attempt #%ld)", static_cast<long>(attempt)));
    downgradeForBackgroundIfIdle("🔋 Post-restart background re-downgrade: VP bypass + playback only");
    armAudioRestartStep(runtime_.clock().now() + restartVerificationDelay, &PTTService::verifyAudioRestart);
}

// A unit can start without error and still never call back.
void PTTService::verifyAudioRestart(uint64_t id) {
    assertOnQueue(*control_);
    if (!audioRestartChainStillWanted(id)) return;
    if (audioEngine_->isPlaybackCallbackActive(restartVerificationWindowMs)) {
        log_.notice("✅ Audio verification passed");
        finishAudioRestartChain();
        return;
    }
    if (audioRestartRetryCount_ >= restartAttemptsBeforeFallback) {
        log_.error(strf("❌ Audio verification failed after %ld attempts, using final fallback",
                        static_cast<long>(restartAttemptsBeforeFallback)));
        performAudioRestartFallback();
        return;
    }
    log_.notice("⚠️ Audio verification failed, scheduling retry...");
    retryAudioRestart(restartVerificationRetryDelay);
}

void PTTService::retryAudioRestart(Duration delay) {
    assertOnQueue(*control_);
    const TimePoint at = std::max(runtime_.clock().now() + delay, audioRestart_.notBefore);
    armAudioRestartStep(at, &PTTService::runAudioRestartAttempt);
}

// The last resort: a plain stop and start, with everything a start of a
// stopped engine needs (handlers, recording of a transmission under way).
// The attempt counter stays; the next chain starts its own.
void PTTService::performAudioRestartFallback() {
    assertOnQueue(*control_);
    audioRestart_.answered = audioRestart_.requests;
    audioEngine_->stop();
    try {
        audioEngine_->start();
    } catch (const std::exception& e) {
        log_.error(strf("❌ Final fallback restart also failed: %s", e.what()));
        finishAudioRestartChain();
        return;
    }
    lastAudioCheckRestartTimeMs_ = mediaTimeMs();
    installHandlers();
    resumeTransmitRecording();
    downgradeForBackgroundIfIdle("🔋 Post-fallback background re-downgrade: VP bypass + playback only");
    keepAlive_->notifyAudioRestarted();
    log_.notice("✅ Audio engine restarted (final fallback)");
    finishAudioRestartChain();
}

void PTTService::finishAudioRestartChain() {
    assertOnQueue(*control_);
    auto& chain = audioRestart_;
    chain.phase = AudioRestartChain::Phase::idle;
    if (chain.requests == chain.answered || !linkOpen_) {
        chain.answered = chain.requests;
        return;
    }
    // Something changed again after the last attempt began: one more chain,
    // once that has settled.
    log_.notice("🔔 Audio changed again during the restart: restarting once more");
    chain.phase = AudioRestartChain::Phase::scheduled;
    ++chain.id;
    armAudioRestartStep(std::max(runtime_.clock().now(), chain.notBefore), &PTTService::startAudioRestartChain);
}

// Recording of the transmission under way goes on after the engine was
// started anew: the rate of its codec, and the engine's own restart of the
// recording (empty ring, delivery on, drain running).
void PTTService::resumeTransmitRecording() {
    assertOnQueue(*control_);
    if (talkPhase_ != TalkPhase::talking) return;
    audioEngine_->setRecordingOutputMode(txActiveCodec_ == AudioCodec::opus
                                             ? AudioUnitEngine::RecordingOutputMode::rate16k
                                             : AudioUnitEngine::RecordingOutputMode::rate8k);
    if (audioEngine_->isEngineRunning()) audioEngine_->startRecording();
}

// A restart configures the session for play and record; in the background,
// when nobody transmits, it goes back to playing only.
void PTTService::downgradeForBackgroundIfIdle(const char* logLine) {
    assertOnQueue(*control_);
    if (!owned().inBackground || owned().talking) return;
    audioEngine_->downgradeToPlayback();
    audioEngine_->setVoiceProcessingEnabled(false);
    log_.notice(logLine);
}

// ---------------------------------------------------------------- background and foreground

void PTTService::onEnterBackground() {
    onControl([&] {
        publish([](Published& p) { p.inBackground = true; });
        updateMicrophoneStandby();
        log_.notice("📴 Entered background mode");
        if (!owned().talking) {
            audioEngine_->setVoiceProcessingEnabled(false);
            audioEngine_->downgradeToPlayback();
            log_.notice("🔋 Background audio downgrade: VP bypass + playback only");
        }
        if (!owned().connected) {
            log_.notice("📴 Background keep-alive: OFF (not connected)");
            return;
        }
        if (lastVoiceActivityTime_ == kNoTime) {
            log_.notice("📴 No voice activity recorded");
            log_.notice("📴 Background keep-alive: OFF (no recent voice activity)");
            return;
        }
        const long idle = wholeSecondsBetween(lastVoiceActivityTime_, nowNanos());
        log_.notice(strf("📴 Last voice activity: %lds ago", idle));
        if (idle < backgroundIdleLimitSeconds) {
            log_.notice("🟢 Background keep-alive: STARTING");
            startBackgroundKeepAlive();
            startIdleCheckTimer();
        } else {
            log_.notice("📴 Background keep-alive: OFF (no recent voice activity)");
        }
    });
}

void PTTService::onEnterForeground() {
    onControl([&] {
        publish([](Published& p) { p.inBackground = false; });
        updateMicrophoneStandby();
        log_.notice("📱 Entered foreground mode");
        // The audio gets its grace before the playback check may restart it.
        lastAudioCheckRestartTimeMs_ = mediaTimeMs();
        stopBackgroundKeepAliveOnControl();
        audioEngine_->upgradeToPlayAndRecord();
        audioEngine_->setVoiceProcessingEnabled(true);
        log_.notice("🔋 Foreground audio restored: VP enabled + playAndRecord");
        if (owned().connected && !audioEngine_->isEngineRunning()) {
            bool started = true;
            try {
                audioEngine_->start();
            } catch (const std::exception& e) {
                log_.error(strf("❌ Failed to start audio engine: %s", e.what()));
                started = false;
            }
            if (started) {
                installHandlers();
                resumeTransmitRecording();
                log_.notice("📱 Audio engine started for foreground");
            }
        }
        checkConnectionOnForeground();
    });
}

// The heartbeat finds out by itself whether the server still answers.
void PTTService::checkConnectionOnForeground() {
    assertOnQueue(*control_);
    publish([](Published& p) { p.inBackground = false; });
    log_.notice("📱 App entered foreground");
}

void PTTService::startBackgroundKeepAlive() {
    assertOnQueue(*control_);
    keepAlive_->start(std::weak_ptr<AudioPlaybackSink>(audioEngine_));
}

void PTTService::startIdleCheckTimer() {
    assertOnQueue(*control_);
    const uint64_t id = ++idleCheckTimerId_;
    std::weak_ptr<PTTService> weak = weak_from_this();
    idleCheckTimer_.replace(idleCheckQueue_->scheduleRepeating(idleCheckInterval, idleCheckInterval, 5s, [weak, id] {
        if (auto self = weak.lock()) self->post([id](PTTService& s) { s.checkIdleTimeout(id); });
    }));
    log_.notice("⏱ Idle check timer started");
}

// Voice in the meantime moves the last activity forward and so postpones
// the time-out; the check never starts a keep-alive that was stopped.
void PTTService::checkIdleTimeout(uint64_t timer) {
    assertOnQueue(*control_);
    if (timer != idleCheckTimerId_) return;  // a tick of a timer cancelled since
    if (lastVoiceActivityTime_ == kNoTime) {
        log_.notice("⏱ Idle check: no activity recorded, stopping keep-alive");
        stopBackgroundKeepAliveOnControl();
        return;
    }
    const long idle = wholeSecondsBetween(lastVoiceActivityTime_, nowNanos());
    log_.info(strf("⏱ Idle check: last activity %lds ago", idle));
    if (idle >= backgroundIdleLimitSeconds) {
        log_.notice(strf("⏱ Idle timeout (%lds), stopping keep-alive", static_cast<long>(backgroundIdleLimitSeconds)));
        stopBackgroundKeepAliveOnControl();
    }
}

void PTTService::stopBackgroundKeepAlive() {
    onControl([&] { stopBackgroundKeepAliveOnControl(); });
}

void PTTService::stopBackgroundKeepAliveOnControl() {
    assertOnQueue(*control_);
    idleCheckTimer_.cancel();
    ++idleCheckTimerId_;
    keepAlive_->stop();
    log_.notice("🔴 Background keep-alive: STOPPED");
}

bool PTTService::isBackgroundKeepAliveRunning() const { return keepAlive_->isRunning(); }

}  // namespace ptt
