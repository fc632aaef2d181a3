#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <complex>
#include <functional>
#include <iostream>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/AudioTestSupport.h"

using namespace ptt;

namespace {

using Mode = AudioUnitEngine::RecordingOutputMode;

struct Delivery {
    std::vector<int16_t> samples;
    TimePoint at;
};

// One engine on a manually stepped virtual device, in simulated time.
class Rig {
public:
    Rig() = default;
    explicit Rig(VirtualInputSource source) { device->setInputSource(std::move(source)); }
    // A device that can pause: the idle-pause cases below count in seconds of quiet.
    explicit Rig(VirtualAudioDevice::Options options) : device(std::make_shared<VirtualAudioDevice>(options)) {
        engine->setIdlePauseAfter(std::chrono::seconds(1));
    }

    SimulatedRuntime runtime;
    std::shared_ptr<VirtualAudioDevice> device = std::make_shared<VirtualAudioDevice>();
    std::shared_ptr<AudioSession> session = std::make_shared<AudioSession>();
    std::shared_ptr<AudioUnitEngine> engine = std::make_shared<AudioUnitEngine>(runtime, device, session);
    std::vector<Delivery> delivered;

    void run(Duration d) { test::runAudioFor(runtime, *device, d); }

    // Installs a handler that keeps every block with the time it came.
    void collect() {
        engine->setOnPCMRecorded([this](std::span<const int16_t> block) {
            delivered.push_back({{block.begin(), block.end()}, runtime.now()});
        });
    }

    std::vector<int16_t> deliveredSamples(size_t fromBlock = 0) const {
        std::vector<int16_t> all;
        for (size_t i = fromBlock; i < delivered.size(); ++i)
            all.insert(all.end(), delivered[i].samples.begin(), delivered[i].samples.end());
        return all;
    }

    std::vector<AudioSetupStep> setupSteps() const {
        std::vector<AudioSetupStep> steps;
        for (const auto& call : device->setupCalls()) steps.push_back(call.step);
        return steps;
    }
};

// A started engine on real threads: a device paced in real time hearing a
// 1 kHz tone, and the drain on a queue of its own.
struct RealTimeRig {
    RealTimeRig() { engine->start(); }

    ThreadRuntime runtime;
    std::shared_ptr<VirtualAudioDevice> device = [] {
        VirtualAudioDevice::Options options;
        options.pacing = VirtualAudioDevice::Pacing::realTime;
        auto d = std::make_shared<VirtualAudioDevice>(options);
        d->setInputSource(VirtualInputSource::tone(1000, 0.5f));
        return d;
    }();
    std::shared_ptr<AudioUnitEngine> engine =
        std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
};

std::vector<float> asFloats(std::span<const int16_t> samples) { return {samples.begin(), samples.end()}; }

std::vector<int16_t> toneBlock(double hz, double amplitude, int rate, size_t count, size_t offset) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::lround(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i + offset) / rate)));
    return out;
}

// Plays `blocks` 20 ms blocks of a tone at `rate`, one per 20 ms of audio.
void playTone(Rig& rig, int blocks, double hz = 1000, double amplitude = 8000, int rate = 8000) {
    const size_t n = static_cast<size_t>(rate / 50);
    for (int b = 0; b < blocks; ++b) {
        rig.engine->playInt16(toneBlock(hz, amplitude, rate, n, static_cast<size_t>(b) * n), rate);
        rig.run(20ms);
    }
}

constexpr AudioSetupStep kBuildOrder[] = {
    AudioSetupStep::findComponent, AudioSetupStep::createInstance, AudioSetupStep::enableInput,
    AudioSetupStep::enableOutput,  AudioSetupStep::inputFormat,    AudioSetupStep::outputFormat,
    AudioSetupStep::inputCallback, AudioSetupStep::renderCallback, AudioSetupStep::initialize,
    AudioSetupStep::start,
};

const std::vector<AudioSessionCall> kStartSessionCalls = {
    AudioSessionCall::setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::spokenAudio, 13),
    AudioSessionCall::setPreferredIOBufferDuration(0.01),
    AudioSessionCall::setPreferredSampleRate(48000),
    AudioSessionCall::activate(0),
};

}  // namespace

// ============================================================== life cycle

TEST(AudioUnitEngineLifeCycle, StartConfiguresTheSessionThenBuildsOneUnitAndRepeatsAreHarmless) {
    Rig rig;
    auto& e = *rig.engine;
    EXPECT_FALSE(e.isEngineRunning());
    EXPECT_TRUE(rig.session->calls().empty()) << "construction touches no session";
    EXPECT_TRUE(rig.device->setupCalls().empty()) << "construction touches no device";

    e.start();
    EXPECT_TRUE(e.isEngineRunning());
    EXPECT_EQ(rig.session->calls(), kStartSessionCalls);
    EXPECT_EQ(rig.setupSteps(), std::vector<AudioSetupStep>(std::begin(kBuildOrder), std::end(kBuildOrder)));
    EXPECT_EQ(rig.device->openStreamCount(), 1);
    EXPECT_EQ(rig.device->runningStreamCount(), 1);

    rig.session->clearCalls();
    rig.device->clearSetupCalls();
    e.start();
    EXPECT_TRUE(rig.session->calls().empty());
    EXPECT_TRUE(rig.device->setupCalls().empty());
    EXPECT_EQ(rig.device->openStreamCount(), 1);

    e.stop();
    EXPECT_FALSE(e.isEngineRunning());
    EXPECT_EQ(rig.device->openStreamCount(), 0);
    EXPECT_EQ(rig.device->runningStreamCount(), 0);
    // Cancelled timers leave their pending run behind only until it is due.
    rig.runtime.advance(2s);
    EXPECT_EQ(rig.runtime.pendingCount(), 0u) << "stop() leaves no timer behind";

    rig.device->clearSetupCalls();
    e.stop();
    EXPECT_TRUE(rig.device->setupCalls().empty());
    EXPECT_TRUE(rig.session->calls().empty());
}

TEST(AudioUnitEngineLifeCycle, StopForgetsTheHandlerButKeepsPlaybackVolumesAndMode) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    e.start();
    rig.collect();
    e.setRecordingOutputMode(Mode::rate16k);
    e.setPlaybackVolume(0.25f);
    e.setRecordingVolume(0.75f);
    e.playInt16(toneBlock(1000, 1000, 8000, 160, 0), 8000);
    e.stop();

    EXPECT_FALSE(e.onPCMRecorded());
    EXPECT_EQ(e.recordingOutputMode(), Mode::rate16k);
    EXPECT_EQ(e.playbackVolume(), 0.25f);
    EXPECT_EQ(e.recordingVolume(), 0.75f);
    EXPECT_EQ(e.playbackBufferedSamples(), 960);

    // Whoever records next must install a handler first.
    e.start();
    e.startRecording();
    rig.run(200ms);
    EXPECT_TRUE(rig.delivered.empty());
    rig.collect();
    rig.run(100ms);
    ASSERT_FALSE(rig.delivered.empty());
    for (const auto& d : rig.delivered) EXPECT_EQ(d.samples.size(), 320u);
}

TEST(AudioUnitEngineLifeCycle, EachFailedSetupStepGivesItsTextAndLeavesAtMostOneStream) {
    struct Case {
        AudioSetupStep step;
        AudioStatus status;
        const char* text;
        AudioEngineError::Kind kind;
        bool instanceCreated;
    };
    using K = AudioEngineError::Kind;
    const Case cases[] = {
        {AudioSetupStep::findComponent, -1, "AudioComponent not found", K::componentNotFound, false},
        {AudioSetupStep::createInstance, -50, "AudioComponent instance creation failed: -50", K::instanceCreationFailed,
         false},
        // A device that answers neither a stream nor a status.
        {AudioSetupStep::createInstance, 0, "AudioComponent instance creation failed: 0", K::instanceCreationFailed,
         false},
        {AudioSetupStep::enableInput, -10851, "AudioUnit property 'EnableIO Input' set failed: -10851",
         K::propertySetFailed, true},
        {AudioSetupStep::enableOutput, -10852, "AudioUnit property 'EnableIO Output' set failed: -10852",
         K::propertySetFailed, true},
        {AudioSetupStep::inputFormat, -2, "AudioUnit property 'StreamFormat Input' set failed: -2",
         K::propertySetFailed, true},
        {AudioSetupStep::outputFormat, -3, "AudioUnit property 'StreamFormat Output' set failed: -3",
         K::propertySetFailed, true},
        {AudioSetupStep::inputCallback, -10877, "AudioUnit property 'InputCallback' set failed: -10877",
         K::propertySetFailed, true},
        {AudioSetupStep::renderCallback, -10878, "AudioUnit property 'RenderCallback' set failed: -10878",
         K::propertySetFailed, true},
        {AudioSetupStep::initialize, -66, "AudioUnit initialize failed: -66", K::initializeFailed, true},
        {AudioSetupStep::start, -4, "AudioUnit start failed: -4", K::startFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.step)) + " " + std::to_string(c.status));
        Rig rig;
        auto& e = *rig.engine;
        // Two failed starts and a failed restart, then the device recovers.
        rig.device->failStep(c.step, c.status, 3);
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                if (attempt < 2)
                    e.start();
                else
                    e.forceRestart();
                ADD_FAILURE() << "no error on attempt " << attempt;
            } catch (const AudioEngineError& error) {
                EXPECT_STREQ(error.what(), c.text);
                EXPECT_EQ(error.description(), c.text);
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_EQ(error.status(), c.step == AudioSetupStep::findComponent ? 0 : c.status);
            }
            EXPECT_FALSE(e.isEngineRunning());
            EXPECT_FALSE(e.isPlaybackCallbackActive(1500));
            // The created instance stays until the next attempt disposes of it.
            EXPECT_EQ(rig.device->openStreamCount(), c.instanceCreated ? 1 : 0);
            EXPECT_EQ(rig.device->runningStreamCount(), 0);
        }
        e.start();
        EXPECT_TRUE(e.isEngineRunning());
        EXPECT_EQ(rig.device->openStreamCount(), 1);
        rig.run(20ms);
        EXPECT_TRUE(e.isPlaybackCallbackActive(1500));

        // stop() also disposes of a stream a failed start left behind.
        e.stop();
        rig.device->failStep(c.step, c.status, 1);
        EXPECT_THROW(e.start(), AudioEngineError);
        e.stop();
        EXPECT_EQ(rig.device->openStreamCount(), 0);
    }
}

TEST(AudioUnitEngineLifeCycle, SessionErrorsPassUnchangedBeforeAnyUnitIsBuilt) {
    const AudioSessionOperation failing[] = {AudioSessionOperation::setCategory,
                                             AudioSessionOperation::setPreferredIOBufferDuration,
                                             AudioSessionOperation::setPreferredSampleRate,
                                             AudioSessionOperation::activate};
    for (size_t i = 0; i < std::size(failing); ++i) {
        SCOPED_TRACE(std::string(toString(failing[i])));
        Rig rig;
        rig.session->failOperation(failing[i], -12, 2);
        for (bool restart : {false, true}) {
            rig.session->clearCalls();
            try {
                restart ? rig.engine->forceRestart() : rig.engine->start();
                ADD_FAILURE() << "no error";
            } catch (const AudioSessionError& error) {
                EXPECT_EQ(error.operation(), failing[i]);
                EXPECT_EQ(error.status(), -12);
            }
            // The steps before the failing one ran, in order, and no more.
            auto want = std::vector<AudioSessionCall>(kStartSessionCalls.begin(),
                                                      kStartSessionCalls.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            want.back().status = -12;
            EXPECT_EQ(rig.session->calls(), want);
            EXPECT_TRUE(rig.device->setupCalls().empty());
            EXPECT_FALSE(rig.engine->isEngineRunning());
        }
        rig.engine->start();
        EXPECT_TRUE(rig.engine->isEngineRunning());
    }
}

TEST(AudioUnitEngineLifeCycle, ForceRestartFromEveryStateEndsWithOneRunningUnitThatPlays) {
    enum class From { created, running, stopped, suspended, failedStart };
    for (From from : {From::created, From::running, From::stopped, From::suspended, From::failedStart}) {
        SCOPED_TRACE(static_cast<int>(from));
        Rig rig;
        auto& e = *rig.engine;
        switch (from) {
        case From::created: break;
        case From::running: e.start(); break;
        case From::stopped:
            e.start();
            e.stop();
            break;
        case From::suspended:
            e.start();
            e.suspend();
            break;
        case From::failedStart:
            rig.device->failStep(AudioSetupStep::initialize, -1, 1);
            EXPECT_THROW(e.start(), AudioEngineError);
            break;
        }
        rig.session->clearCalls();
        e.forceRestart();
        EXPECT_TRUE(e.isEngineRunning());
        EXPECT_EQ(rig.session->calls(), kStartSessionCalls);
        EXPECT_EQ(rig.device->openStreamCount(), 1);
        EXPECT_EQ(rig.device->runningStreamCount(), 1);

        // It plays, and its prebuffer adapts: the third and fourth underrun
        // each raise it by a packet, thirty quiet seconds on the 1 s timer
        // lower it again.
        e.configureForRxCodec(AudioCodec::g711, 160);
        for (int i = 0; i < 6; ++i) {
            e.playInt16(toneBlock(1000, 4000, 8000, 320, 0), 8000);
            rig.run(50ms);
        }
        EXPECT_TRUE(e.isPlaybackCallbackActive(1500));
        EXPECT_EQ(e.playbackPrebufferSamples(), 3 * 960);
        rig.runtime.advance(35s);
        EXPECT_EQ(e.playbackPrebufferSamples(), 2 * 960);
    }
}

TEST(AudioUnitEngineLifeCycle, SuspendStopsTheUnitAndStartReplacesIt) {
    Rig rig;
    auto& e = *rig.engine;
    e.start();
    rig.collect();
    e.startRecording();
    e.suspend();
    EXPECT_FALSE(e.isEngineRunning());
    EXPECT_EQ(rig.device->openStreamCount(), 1);
    EXPECT_EQ(rig.device->runningStreamCount(), 0);
    EXPECT_EQ(rig.device->step(1), 0) << "no callbacks while suspended";
    EXPECT_FALSE(e.isPlaybackCallbackActive(1500));
    EXPECT_TRUE(e.onPCMRecorded()) << "the handler stays";
    e.suspend();  // harmless

    e.start();
    EXPECT_TRUE(e.isEngineRunning());
    EXPECT_EQ(rig.device->openStreamCount(), 1) << "the stopped unit is disposed of, not left beside the new one";
    EXPECT_EQ(rig.device->runningStreamCount(), 1);
}

TEST(AudioUnitEngineLifeCycle, PlaybackCallbackActivityCountsOnlyTheCurrentUnitsCallbacks) {
    Rig rig;
    auto& e = *rig.engine;
    EXPECT_FALSE(e.isPlaybackCallbackActive(1500));
    e.start();
    EXPECT_FALSE(e.isPlaybackCallbackActive(1500)) << "no render callback yet";
    rig.run(10ms);  // one cycle at the start of these 10 ms
    EXPECT_TRUE(e.isPlaybackCallbackActive(1500));
    EXPECT_FALSE(e.isPlaybackCallbackActive(0));
    rig.runtime.advance(1489ms);
    EXPECT_TRUE(e.isPlaybackCallbackActive(1500)) << "1499 ms ago";
    rig.runtime.advance(1ms);
    EXPECT_FALSE(e.isPlaybackCallbackActive(1500)) << "1500 ms ago";
    EXPECT_TRUE(e.isPlaybackCallbackActive(1501));

    rig.run(10ms);
    e.stop();
    EXPECT_FALSE(e.isPlaybackCallbackActive(1500)) << "not running";

    // A restarted unit that never calls back must not pass for playing on the
    // strength of its predecessor's last callback.
    e.start();
    rig.run(10ms);
    e.forceRestart();
    rig.runtime.advance(1s);
    EXPECT_FALSE(e.isPlaybackCallbackActive(1500));
    rig.run(10ms);
    EXPECT_TRUE(e.isPlaybackCallbackActive(1500));
}

// ============================================================== idle pause

namespace {

VirtualAudioDevice::Options pausableDevice() {
    VirtualAudioDevice::Options options;
    options.pausable = true;
    return options;
}

// Runs the device until the idle engine has paused it; answers whether it did
// within `limit`.
bool runUntilPaused(Rig& rig, Duration limit = 3s) {
    const auto end = rig.runtime.now() + limit;
    while (rig.runtime.now() < end) {
        rig.run(100ms);
        if (rig.device->isRunningStreamPaused()) return true;
    }
    return false;
}

}  // namespace

TEST(AudioUnitEngineIdlePause, AnIdleUnitPausesAfterASecondOfQuietAndEachKindOfSoundResumesIt) {
    struct Case {
        const char* name;
        std::function<void(AudioUnitEngine&)> sound;
    };
    const std::vector<int16_t> block(160, 1000);
    const std::vector<float> block48(960, 1000.0f);
    const Case cases[] = {
        {"playInt16", [&](AudioUnitEngine& e) { e.playInt16(block, 8000); }},
        {"tryPlayInt16", [&](AudioUnitEngine& e) { EXPECT_TRUE(e.tryPlayInt16(block, 8000)); }},
        {"playFloat at 48 kHz", [&](AudioUnitEngine& e) { e.playFloat(block48, 48000); }},
        {"playSilenceDirectly", [](AudioUnitEngine& e) { e.playSilenceDirectly(20); }},
        {"startRecording", [](AudioUnitEngine& e) { e.startRecording(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(pausableDevice());
        auto& e = *rig.engine;
        e.start();
        rig.run(900ms);
        EXPECT_FALSE(rig.device->isRunningStreamPaused()) << "quiet for less than a second";
        ASSERT_TRUE(runUntilPaused(rig, 1200ms));
        EXPECT_TRUE(e.isUnitPaused());
        const uint64_t cycles = rig.device->cycleCount();
        rig.run(5s);
        EXPECT_EQ(rig.device->cycleCount(), cycles) << "a paused unit does not call back";
        EXPECT_TRUE(e.isPlaybackCallbackActive(1000)) << "paused is not dead";

        c.sound(e);
        EXPECT_FALSE(rig.device->isRunningStreamPaused());
        EXPECT_FALSE(e.isUnitPaused());
        EXPECT_TRUE(e.isPlaybackCallbackActive(1000)) << "the resumed unit gets its window";
        rig.run(500ms);
        EXPECT_GT(rig.device->cycleCount(), cycles);
        EXPECT_TRUE(e.isPlaybackCallbackActive(1000));
        e.stopRecording();
        EXPECT_TRUE(runUntilPaused(rig)) << "quiet again";
    }
}

// What keeps a unit running: a recording however quiet, sound still queued,
// a unit that has not yet called back, a device that cannot pause. And a
// resumed unit that never calls back is found dead by the watchdog.
TEST(AudioUnitEngineIdlePause, RecordingQueuedSoundOrNoCallbackYetKeepTheUnitRunning) {
    {
        SCOPED_TRACE("recording");
        Rig rig(pausableDevice());
        rig.collect();
        rig.engine->start();
        rig.engine->startRecording();
        rig.run(5s);
        EXPECT_FALSE(rig.device->isRunningStreamPaused());
        EXPECT_FALSE(rig.delivered.empty());
    }
    {
        SCOPED_TRACE("queued sound");
        Rig rig(pausableDevice());
        rig.engine->start();
        rig.run(10ms);
        // More than the ring plays in the time below; it keeps the unit busy
        // until it has played out and been quiet for a second.
        rig.engine->playSilenceDirectly(1900);
        rig.run(2500ms);
        EXPECT_FALSE(rig.device->isRunningStreamPaused());
        EXPECT_TRUE(runUntilPaused(rig, 1500ms));
    }
    {
        SCOPED_TRACE("no callback yet, a paused unit that lost its device, a resumed one that never calls back");
        Rig rig(pausableDevice());
        auto& e = *rig.engine;
        e.start();
        rig.runtime.advance(5s);
        EXPECT_FALSE(rig.device->isRunningStreamPaused());
        EXPECT_FALSE(e.isPlaybackCallbackActive(1000));
        ASSERT_TRUE(runUntilPaused(rig));
        EXPECT_TRUE(e.isPlaybackCallbackActive(1000));
        rig.device->stallRunningStream();
        EXPECT_TRUE(e.isUnitPaused());
        EXPECT_FALSE(e.isPlaybackCallbackActive(1000)) << "paused, and its device gone";
        e.playInt16(std::vector<int16_t>(160, 0), 8000);
        rig.run(999ms);
        EXPECT_TRUE(e.isPlaybackCallbackActive(1000));
        rig.run(1ms);
        EXPECT_FALSE(e.isPlaybackCallbackActive(1000)) << "no callback in the second after the resume";
        rig.run(3s);
        EXPECT_FALSE(e.isUnitPaused()) << "a unit silent since its resume is not paused again";
        EXPECT_FALSE(e.isPlaybackCallbackActive(1000));
    }
    {
        SCOPED_TRACE("the default: the turns of a conversation find the unit running");
        Rig rig(pausableDevice());
        rig.engine->setIdlePauseAfter(AudioUnitEngine::defaultIdlePauseAfter);
        rig.engine->start();
        rig.run(10ms);
        rig.engine->playInt16(std::vector<int16_t>(160, 1000), 8000);
        rig.run(4s);
        EXPECT_FALSE(rig.device->isRunningStreamPaused()) << "quiet for four seconds after a sound";
        EXPECT_TRUE(runUntilPaused(rig, 3s));
    }
    {
        SCOPED_TRACE("a device that cannot pause");
        Rig rig;
        rig.engine->start();
        rig.run(5s);
        EXPECT_FALSE(rig.engine->isUnitPaused());
    }
    {
        SCOPED_TRACE("a new unit starts unpaused");
        Rig rig(pausableDevice());
        rig.engine->start();
        ASSERT_TRUE(runUntilPaused(rig));
        rig.engine->forceRestart();
        EXPECT_FALSE(rig.engine->isUnitPaused());
        EXPECT_FALSE(rig.device->isRunningStreamPaused());
        rig.engine->stop();
        rig.engine->start();
        EXPECT_FALSE(rig.device->isRunningStreamPaused());
    }
}

// The unit's microphone is wanted while recording only, whatever brought
// the unit or the recording about: an engine that only plays leaves the
// device without capture (a sound server then hands nothing over).
TEST(AudioUnitEngineIdlePause, TheUnitsMicrophoneIsWantedOnlyWhileRecording) {
    Rig rig(pausableDevice());
    auto& e = *rig.engine;
    rig.collect();
    e.start();
    rig.run(100ms);
    EXPECT_FALSE(rig.device->isRunningStreamInputActive()) << "a started engine";

    e.startRecording();
    EXPECT_TRUE(rig.device->isRunningStreamInputActive()) << "a press";
    rig.run(100ms);
    EXPECT_GE(rig.delivered.size(), 4u);
    e.forceRestart();
    EXPECT_TRUE(rig.device->isRunningStreamInputActive()) << "a unit rebuilt while recording";
    e.stopRecording();
    EXPECT_FALSE(rig.device->isRunningStreamInputActive()) << "the end of a turn";
    e.forceRestart();
    EXPECT_FALSE(rig.device->isRunningStreamInputActive()) << "a unit rebuilt while not recording";

    // A press on a unit paused for idleness resumes it with its microphone.
    ASSERT_TRUE(runUntilPaused(rig));
    rig.delivered.clear();
    e.startRecording();
    EXPECT_FALSE(rig.device->isRunningStreamPaused());
    EXPECT_TRUE(rig.device->isRunningStreamInputActive());
    rig.run(100ms);
    EXPECT_GE(rig.delivered.size(), 4u);

    // A restart that failed while recording brings the microphone back with
    // the recording.
    rig.device->failStep(AudioSetupStep::initialize, -1, 1);
    EXPECT_THROW(e.forceRestart(), AudioEngineError);
    e.forceRestart();
    EXPECT_TRUE(rig.device->isRunningStreamInputActive()) << "the retry of a failed restart";
    e.stop();
}

// Standing by, the microphone stays open between turns and the unit does
// not pause, but nothing captured outside a recording is handed over: a
// press finds the capture running and hands over only what came after it.
// The standby outlives the units it was set on.
TEST(AudioUnitEngineIdlePause, StandingByTheMicrophoneStaysOpenAndOnlyAPressHandsAudioOver) {
    Rig rig(pausableDevice());
    rig.device->setInputSource(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    rig.collect();
    e.start();
    e.setMicrophoneStandby(true);
    EXPECT_TRUE(rig.device->isRunningStreamInputActive()) << "standing by";
    EXPECT_FALSE(runUntilPaused(rig, 3s)) << "a unit standing by does not pause";
    EXPECT_TRUE(rig.delivered.empty()) << "captured between turns, but handed over";

    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn == 0 ? "the first turn" : "a turn after another");
        rig.delivered.clear();
        const TimePoint press = rig.runtime.now();
        e.startRecording();
        rig.run(200ms);
        e.stopRecording();
        // Every sample handed over was recorded after the press (the
        // leeway of a cycle and a little): never more audio than the turn
        // lasted.
        const size_t samples = rig.deliveredSamples().size();
        EXPECT_LE(samples, static_cast<size_t>(8 * (200 + 15)));
        EXPECT_GE(samples, static_cast<size_t>(8 * 150)) << "the turn's audio";
        ASSERT_FALSE(rig.delivered.empty());
        EXPECT_LE(rig.delivered.front().at - press, 40ms) << "a press waits for no capture to start";
        // The engine's own account of the turn's first sample.
        const auto stats = e.captureStats();
        ASSERT_TRUE(stats.firstSampleAfterStartMs && stats.firstSampleNs);
        EXPECT_GE(*stats.firstSampleAfterStartMs, -15.0);
        EXPECT_LE(*stats.firstSampleAfterStartMs, 10.0);
        const auto pressNs = std::chrono::duration_cast<std::chrono::nanoseconds>(press.time_since_epoch()).count();
        EXPECT_NEAR(static_cast<double>(*stats.firstSampleNs - pressNs), *stats.firstSampleAfterStartMs * 1e6, 1e3);
        EXPECT_TRUE(rig.device->isRunningStreamInputActive()) << "after the turn";
        rig.delivered.clear();
        EXPECT_FALSE(runUntilPaused(rig, 2s));
        EXPECT_TRUE(rig.delivered.empty());
    }

    for (const char* rebuilt : {"restarted", "stopped and started"}) {
        SCOPED_TRACE(rebuilt);
        if (std::string(rebuilt) == "restarted") {
            e.forceRestart();
        } else {
            e.stop();
            e.start();
        }
        EXPECT_TRUE(rig.device->isRunningStreamInputActive());
    }

    // Off, the unit is the speaker's again and pauses when idle; on again,
    // the paused unit comes back with its microphone.
    e.setMicrophoneStandby(false);
    EXPECT_FALSE(rig.device->isRunningStreamInputActive());
    ASSERT_TRUE(runUntilPaused(rig));
    e.setMicrophoneStandby(true);
    EXPECT_FALSE(rig.device->isRunningStreamPaused());
    EXPECT_TRUE(rig.device->isRunningStreamInputActive());
    e.stop();
}

TEST(AudioUnitEngineLifeCycle, SessionModeSwitchesRunOnTheGlobalQueueAndTouchNoUnit) {
    struct Case {
        const char* name;
        std::function<void(AudioUnitEngine&)> call;
        AudioSessionCall want;
    };
    const Case cases[] = {
        {"downgradeToPlayback", [](AudioUnitEngine& e) { e.downgradeToPlayback(); },
         AudioSessionCall::setCategory(AudioSessionCategory::playback, AudioSessionMode::spokenAudio, 33)},
        {"upgradeToPlayAndRecord", [](AudioUnitEngine& e) { e.upgradeToPlayAndRecord(); },
         AudioSessionCall::setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::spokenAudio, 13)},
        {"conference on", [](AudioUnitEngine& e) { e.setConferenceMode(true); },
         AudioSessionCall::setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::voiceChat, 13)},
        {"conference off", [](AudioUnitEngine& e) { e.setConferenceMode(false); },
         AudioSessionCall::setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::spokenAudio, 13)},
    };
    Rig rig;
    rig.engine->start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.session->clearCalls();
        rig.device->clearSetupCalls();
        c.call(*rig.engine);
        EXPECT_TRUE(rig.session->calls().empty()) << "runs later, on the global queue";
        rig.runtime.runUntilIdle();
        EXPECT_EQ(rig.session->calls(), std::vector<AudioSessionCall>{c.want});
        EXPECT_TRUE(rig.device->setupCalls().empty());
        EXPECT_TRUE(rig.engine->isEngineRunning());
    }

    // A failure is swallowed and the previous setting stays.
    rig.session->failOperation(AudioSessionOperation::setCategory, -1, 1);
    rig.engine->downgradeToPlayback();
    EXPECT_NO_THROW(rig.runtime.runUntilIdle());
    EXPECT_EQ(rig.session->category(), AudioSessionCategory::playAndRecord);
}

TEST(AudioUnitEngineLifeCycle, VoiceProcessingSwitchesReachOnlyAnExistingUnit) {
    Rig rig;
    auto& e = *rig.engine;
    e.setVoiceProcessingEnabled(false);
    e.setAGCEnabled(false);
    EXPECT_TRUE(rig.device->setupCalls().empty()) << "no unit yet";

    e.start();
    e.setVoiceProcessingEnabled(false);
    EXPECT_TRUE(rig.device->isVoiceProcessingBypassed());
    e.setVoiceProcessingEnabled(true);
    EXPECT_FALSE(rig.device->isVoiceProcessingBypassed());
    e.setAGCEnabled(true);
    EXPECT_TRUE(rig.device->isAutomaticGainControlEnabled());
    e.setAGCEnabled(false);
    EXPECT_FALSE(rig.device->isAutomaticGainControlEnabled());

    rig.device->failStep(AudioSetupStep::voiceProcessingBypass, -1, 1);
    EXPECT_NO_THROW(e.setVoiceProcessingEnabled(false));
    EXPECT_FALSE(rig.device->isVoiceProcessingBypassed()) << "a failure leaves the previous setting";
}

// ============================================================== recording

TEST(AudioUnitEngineRecording, DeliversTwentyMillisecondBlocksOfTheInputToneAtEachRate) {
    for (Mode mode : {Mode::rate8k, Mode::rate16k}) {
        const int rate = static_cast<int>(mode);
        SCOPED_TRACE(rate);
        Rig rig(VirtualInputSource::tone(1000, 0.5f));
        auto& e = *rig.engine;
        e.start();
        rig.collect();
        e.setRecordingOutputMode(mode);
        e.startRecording();
        EXPECT_TRUE(e.isRecording());
        rig.run(1s);

        ASSERT_EQ(rig.delivered.size(), 50u) << "one second of audio is fifty blocks";
        for (const auto& d : rig.delivered) ASSERT_EQ(d.samples.size(), static_cast<size_t>(rate / 50));
        const auto span = rig.delivered.back().at - rig.delivered.front().at;
        EXPECT_EQ(span / 49, 20ms) << "one block every 20 ms on average";

        // The tone, at its level, and nothing else; the first samples hold the
        // filter's start.
        const auto samples = asFloats(rig.deliveredSamples());
        const std::span<const float> settled(samples.data() + rate / 100, samples.size() - static_cast<size_t>(rate / 100));
        const double amplitude = test::toneAmplitude(settled, 1000, rate);
        EXPECT_NEAR(amplitude, 0.5 * 32767, 0.5 * 32767 * 0.01);
        EXPECT_NEAR(test::rms(settled), amplitude / std::numbers::sqrt2, amplitude * 0.005);
    }
}

TEST(AudioUnitEngineRecording, ARemainderWaitsForTheNextBlockAndStopFlushesItAsALastShortBlock) {
    Rig rig(VirtualInputSource::tone(440, 0.3f));
    auto& e = *rig.engine;
    e.start();
    rig.collect();
    e.startRecording();
    // 25 ms of input: 200 samples at 8 kHz.
    rig.device->stepFrames(480);
    rig.device->stepFrames(480);
    rig.device->stepFrames(240);
    rig.runtime.advance(20ms);
    ASSERT_EQ(rig.delivered.size(), 1u);
    EXPECT_EQ(rig.delivered[0].samples.size(), 160u);

    e.stopRecording();
    EXPECT_FALSE(e.isRecording());
    ASSERT_EQ(rig.delivered.size(), 2u);
    EXPECT_EQ(rig.delivered[1].samples.size(), 40u);

    rig.run(200ms);
    EXPECT_EQ(rig.delivered.size(), 2u) << "nothing after stopRecording()";
}

TEST(AudioUnitEngineRecording, SwitchingTo16kWhileRecordingDropsThe8kRemainderAndRestartsTheResampler) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    e.start();
    rig.collect();
    e.startRecording();
    rig.run(105ms);  // 11 cycles: five blocks and 80 samples waiting
    const size_t before = rig.delivered.size();
    ASSERT_EQ(before, 5u);

    e.setRecordingOutputMode(Mode::rate16k);
    rig.run(500ms);
    ASSERT_GT(rig.delivered.size(), before + 20);
    for (size_t i = before; i < rig.delivered.size(); ++i) ASSERT_EQ(rig.delivered[i].samples.size(), 320u);

    // The first 16 kHz block holds only 16 kHz audio: once the fresh filter
    // has filled, it is the tone at 16 kHz.
    const auto first = asFloats(rig.delivered[before].samples);
    const std::span<const float> settled(first.data() + 16, first.size() - 16);
    EXPECT_NEAR(test::toneAmplitude(settled, 1000, 16000), 0.5 * 32767, 0.5 * 32767 * 0.02);
    const auto rest = asFloats(rig.deliveredSamples(before + 1));
    EXPECT_NEAR(test::toneAmplitude(rest, 1000, 16000), 0.5 * 32767, 0.5 * 32767 * 0.01);
}

TEST(AudioUnitEngineRecording, VolumeScalesTruncatesTowardZeroAndClamps) {
    // Input levels that the decimator turns into exactly these 16-bit values.
    const int16_t levels[] = {20000, -20000, 3, -3, 1000};
    std::vector<float> input;
    for (int16_t level : levels) {
        const float v = (std::abs(level) + 0.5f) / 32767.0f * (level < 0 ? -1.0f : 1.0f);
        input.insert(input.end(), 4800, v);  // 100 ms each: 800 samples at 8 kHz
    }
    struct Case {
        float volume;
        std::vector<int16_t> want;  // per level
    };
    const Case cases[] = {
        {1.0f, {20000, -20000, 3, -3, 1000}},
        {2.0f, {32767, -32768, 6, -6, 2000}},
        {0.5f, {10000, -10000, 1, -1, 500}},
        {0.0f, {0, 0, 0, 0, 0}},
        {1.5f, {30000, -30000, 4, -4, 1500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        Rig rig(VirtualInputSource::samples(input));
        auto& e = *rig.engine;
        e.setRecordingVolume(c.volume);
        e.setRecordingVolume(NAN);  // ignored
        EXPECT_EQ(e.recordingVolume(), c.volume);
        e.start();
        rig.collect();
        e.startRecording();
        rig.run(600ms);
        const auto got = rig.deliveredSamples();
        ASSERT_GE(got.size(), 4000u);
        for (size_t k = 0; k < std::size(levels); ++k)
            for (size_t i = 800 * k + 50; i < 800 * (k + 1) - 50; ++i)
                ASSERT_EQ(got[i], c.want[k]) << "level " << levels[k] << " sample " << i;
    }
}

TEST(AudioUnitEngineRecording, WithoutAHandlerBlocksAreDrainedAndDropped) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    e.start();
    e.startRecording();
    rig.run(300ms);
    rig.collect();
    rig.run(20ms);
    // Old audio was not kept for a later handler: only what 20 ms add to a
    // remainder shorter than a block.
    EXPECT_LE(rig.delivered.size(), 2u);
    EXPECT_GE(rig.delivered.size(), 1u);
}

TEST(AudioUnitEngineRecording, ABlockedDrainCatchesUpInOneTickAndTheRingKeepsTheOldestAudio) {
    struct Case {
        int cycles;           // 10 ms each while the drain queue is blocked
        size_t blocks;        // delivered by the next tick
        size_t flushed;       // left for stopRecording()
    };
    // A slow ramp, so a sample's value tells when it was recorded.
    std::vector<float> ramp(48000 * 3);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -0.9f + 1.8f * static_cast<float>(i) / static_cast<float>(ramp.size());
    for (const Case& c : {Case{100, 50, 0}, Case{200, 51, 31}}) {
        SCOPED_TRACE(c.cycles);
        Rig rig(VirtualInputSource::samples(ramp));
        auto& e = *rig.engine;
        e.start();
        rig.collect();
        e.startRecording();
        rig.device->step(c.cycles);  // the runtime stands still: no tick runs
        EXPECT_TRUE(rig.delivered.empty());
        rig.runtime.advance(5ms);
        ASSERT_EQ(rig.delivered.size(), c.blocks);
        for (const auto& d : rig.delivered) {
            EXPECT_EQ(d.samples.size(), 160u);
            EXPECT_EQ(d.at, rig.delivered.front().at) << "all in one tick";
        }
        e.stopRecording();
        ASSERT_EQ(rig.delivered.size(), c.blocks + (c.flushed ? 1 : 0));
        if (c.flushed) {
            EXPECT_EQ(rig.delivered.back().samples.size(), c.flushed);
        }

        // What was kept is the start of the recording, without a gap: the
        // last sample kept is the ramp's value at that sample's time.
        const auto kept = rig.deliveredSamples();
        const double t = static_cast<double>(kept.size() - 1) * 6 / static_cast<double>(ramp.size());
        EXPECT_NEAR(kept.back() / 32767.0, -0.9 + 1.8 * t, 0.002);
    }
}

// The drain follows the device's pace: a block reaches the handler about a
// millisecond after the cycle that completes it (a drain on a fixed period
// would add up to that period), whatever the device's cycle, and none is lost.
TEST(AudioUnitEngineRecording, ABlockIsHandedOverJustAfterTheCycleThatCompletesIt) {
    struct Case {
        uint32_t framesPerCallback;
        Mode mode;
    };
    for (const Case c : {Case{480, Mode::rate8k}, Case{480, Mode::rate16k}, Case{256, Mode::rate8k},
                         Case{1024, Mode::rate16k}, Case{960, Mode::rate8k}}) {
        SCOPED_TRACE(testing::Message() << c.framesPerCallback << " frames, " << static_cast<int>(c.mode) << " Hz");
        SimulatedRuntime runtime;
        VirtualAudioDevice::Options options;
        options.framesPerCallback = c.framesPerCallback;
        auto device = std::make_shared<VirtualAudioDevice>(options);
        device->setInputSource(VirtualInputSource::tone(440, 0.3f));
        auto engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
        std::vector<double> ages;
        size_t samples = 0;
        engine->setOnPCMRecorded([&](std::span<const int16_t> block) {
            ages.push_back(engine->captureStats().lastBlockAgeMs);
            samples += block.size();
        });
        engine->setRecordingOutputMode(c.mode);
        engine->start();
        engine->startRecording();
        test::runAudioFor(runtime, *device, 1s);
        const double cycleMs = c.framesPerCallback / 48.0;
        // The first cycle counts from one cycle of 10 ms before the start on.
        const size_t recorded = static_cast<size_t>(1000 / cycleMs) * c.framesPerCallback -
                                (c.framesPerCallback > 480 ? c.framesPerCallback - 480 : 0);
        const size_t rate = static_cast<size_t>(c.mode);
        EXPECT_EQ(samples / (rate / 50), recorded * rate / 48000 / (rate / 50)) << "every whole block";
        ASSERT_FALSE(ages.empty());
        // The first pass looks after one old period.
        for (size_t i = 1; i < ages.size(); ++i) ASSERT_LE(ages[i], 20 + cycleMs + 1.5) << "block " << i;
        engine->stopRecording();
    }
}

TEST(AudioUnitEngineRecording, StartRecordingOnAStoppedEngineIsIgnored) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    rig.collect();
    e.startRecording();
    EXPECT_FALSE(e.isRecording());
    EXPECT_EQ(rig.runtime.pendingCount(), 0u) << "no drain timer";
    e.start();
    rig.run(200ms);
    EXPECT_TRUE(rig.delivered.empty());
}

// A device that hands over a backlog (its blocks recorded long before their
// callback, as after a stall of the device thread or the sound server), or
// audio the device cannot date. Inside a turn a backlog up to the bound is
// handed over late, a hole in the talk avoided; a longer one, and audio of
// unknown age, is dropped, and the first block after it is fresh. A turn
// never opens with audio older than the fresh bound. The ages are those of
// each block's oldest sample when it reaches the handler.
TEST(AudioUnitEngineRecording, ABacklogInsideATurnIsHandedOverLateUpToItsBoundAndATurnOpensFresh) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    e.start();
    std::vector<double> ages;
    e.setOnPCMRecorded([&](std::span<const int16_t>) { ages.push_back(e.captureStats().lastBlockAgeMs); });
    e.startRecording();
    rig.run(200ms);
    ASSERT_GE(ages.size(), 9u);
    for (const double age : ages) EXPECT_LE(age, 25.0) << "a block waits for its last sample, and a drain tick";

    const double backlogMs = std::chrono::duration<double, std::milli>(AudioUnitEngine::maxCaptureBacklog).count();
    struct Case {
        std::optional<std::chrono::milliseconds> deviceAge;  // none: the device cannot date its blocks
        bool passes;
    };
    for (const Case c : {Case{30ms, true}, Case{50ms, true}, Case{200ms, true}, Case{1000ms, false},
                         Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.deviceAge ? c.deviceAge->count() : -1);
        if (c.deviceAge)
            rig.device->setInputAge(*c.deviceAge);
        else
            rig.device->setInputAgeUnknown();
        const size_t before = ages.size();
        const double droppedBefore = e.captureStats().droppedMs;
        rig.run(300ms);
        if (c.passes) {
            EXPECT_GE(ages.size() - before, 14u) << "all of it, late";
            EXPECT_EQ(e.captureStats().droppedMs, droppedBefore);
            // A 20 ms block whose newest sample is that old starts 20 ms
            // further back, and waits up to a drain tick.
            const double late = static_cast<double>(c.deviceAge->count());
            for (size_t i = before + 2; i < ages.size(); ++i) EXPECT_LE(ages[i], late + 25.0);
        } else {
            EXPECT_LE(ages.size() - before, 1u) << "what the device hands over is all too old";
            EXPECT_GE(e.captureStats().droppedMs - droppedBefore, 250.0);
        }
        rig.device->setInputAge(0ms);
        const size_t resumed = ages.size();
        rig.run(100ms);
        ASSERT_GT(ages.size(), resumed);
        if (!c.passes) {
            EXPECT_LE(ages[resumed], 25.0) << "the first block after the backlog is fresh";
        }
        EXPECT_LE(ages.back(), 25.0) << "the turn is back on time";
    }
    for (const double age : ages) EXPECT_LE(age, backlogMs);
    e.stopRecording();

    // A turn opens only with fresh audio: a device 50 ms late from before the
    // press (a 20 ms block then starts 70 ms back) hands nothing over until
    // it is on time again.
    rig.device->setInputAge(50ms);
    rig.run(100ms);
    ages.clear();
    e.startRecording();
    rig.run(300ms);
    EXPECT_TRUE(ages.empty()) << "a turn opened with audio " << (ages.empty() ? 0 : ages.front()) << " ms old";
    rig.device->setInputAge(0ms);
    rig.run(100ms);
    ASSERT_FALSE(ages.empty());
    EXPECT_LE(ages.front(), 25.0);
}

// A drain held up inside a turn (its thread starved on a busy machine)
// delays what follows and loses none of it: the microphone's ramp, whose
// every sample tells when it was recorded, reaches the handler whole and in
// order, however the hold fell. A hold of seconds leaves the microphone that
// far behind, and then what is too old is dropped and the turn goes on from
// fresh audio. A press held up alike still opens with audio recorded after
// it.
TEST(AudioUnitEngineRecording, AHeldDrainDelaysTheTurnAndLosesNothingUpToTheBound) {
    // A slow ramp over 4 s: one step of the 8 kHz output per recorded sample.
    std::vector<float> ramp(48000 * 4);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = -0.9f + 1.8f * static_cast<float>(i) / static_cast<float>(ramp.size());
    const double step = 1.8 * 32767.0 * 6 / static_cast<double>(ramp.size());  // per 8 kHz sample
    const auto largestJump = [&](const std::vector<int16_t>& x, size_t from) {
        double worst = 0;
        for (size_t i = from + 1; i < x.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(x[i] - x[i - 1]) - step));
        return worst;
    };
    constexpr auto kDrain = "com.morvane.ptt.recording-drain";
    struct Case {
        Duration hold;
        bool losesNothing;
    };
    for (const Case c : {Case{150ms, true}, Case{280ms, true}, Case{2000ms, false}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.hold).count());
        Rig rig(VirtualInputSource::samples(ramp));
        auto& e = *rig.engine;
        e.start();
        rig.collect();
        e.startRecording();
        rig.run(300ms);
        const size_t blocksBefore = rig.delivered.size();
        rig.runtime.holdQueue(kDrain);
        rig.run(c.hold);
        EXPECT_EQ(rig.delivered.size(), blocksBefore) << "held";
        rig.runtime.releaseQueue(kDrain);
        std::vector<double> ages;
        e.setOnPCMRecorded([&](std::span<const int16_t> block) {
            rig.delivered.push_back({{block.begin(), block.end()}, rig.runtime.now()});
            ages.push_back(e.captureStats().lastBlockAgeMs);
        });
        rig.run(200ms);
        e.stopRecording();
        ASSERT_FALSE(ages.empty());
        const auto kept = rig.deliveredSamples();
        // Past the resampler's start.
        if (c.losesNothing) {
            EXPECT_LE(largestJump(kept, 40), 4.0) << "a hole in what was handed over";
            EXPECT_EQ(e.captureStats().droppedMs, 0.0);
            // Every sample recorded until the stop (less the resampler's
            // delay, a few samples) is there.
            EXPECT_GE(kept.size(), static_cast<size_t>(8 * (500 + c.hold / 1ms)) - 16);
        } else {
            EXPECT_GE(largestJump(kept, 40), step * 8000) << "the microphone was left a second behind";
            EXPECT_LE(ages.front(), 60.0) << "after the hold the turn goes on from fresh audio";
        }
    }

    // The drain held up across a press: the turn opens with audio from after
    // it, of the fresh bound's age at most.
    Rig rig(VirtualInputSource::samples(ramp));
    auto& e = *rig.engine;
    e.start();
    rig.collect();
    rig.run(100ms);
    rig.runtime.holdQueue(kDrain);
    e.startRecording();
    rig.run(150ms);
    rig.runtime.releaseQueue(kDrain);
    std::optional<double> firstAge;
    e.setOnPCMRecorded([&](std::span<const int16_t>) {
        if (!firstAge) firstAge = e.captureStats().lastBlockAgeMs;
    });
    rig.run(100ms);
    ASSERT_TRUE(firstAge);
    EXPECT_LE(*firstAge, 60.0);
    ASSERT_TRUE(e.captureStats().firstSampleAfterStartMs);
    EXPECT_GE(*e.captureStats().firstSampleAfterStartMs, -15.5);
    e.stopRecording();
}

// A turn hands over nothing recorded more than one device cycle before the
// press, even from a device whose blocks arrive late.
TEST(AudioUnitEngineRecording, ATurnStartsWithAudioRecordedAfterThePress) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    e.start();
    rig.device->setInputAge(30ms);
    std::vector<std::pair<TimePoint, double>> blocks;
    e.setOnPCMRecorded([&](std::span<const int16_t>) {
        blocks.emplace_back(rig.runtime.now(), e.captureStats().lastBlockAgeMs);
    });
    rig.run(100ms);
    const TimePoint press = rig.runtime.now();
    e.startRecording();
    rig.run(200ms);
    ASSERT_FALSE(blocks.empty());
    for (const auto& [at, ageMs] : blocks) {
        const double sincePress = std::chrono::duration<double, std::milli>(at - press).count();
        EXPECT_LE(ageMs, sincePress + 10.5) << "recorded before the press, less one cycle";
    }
}

// A press falls anywhere inside a device cycle, and a device hands its
// cycles over a few milliseconds after their last sample: the first cycle
// after the press may begin more than the leeway before it, and the turn's
// start is cut there. The turn's blocks then still end where cycles end,
// each handed over as soon as the cycle that completes it has come, as in a
// turn that needed no cut; a cut inside the cycle would leave every block
// of the turn waiting for part of a later one (up to a cycle longer, the
// longest for a cut just past a cycle's start).
TEST(AudioUnitEngineRecording, ATurnCutInsideACycleHandsItsBlocksOverAsFreshAsOneThatWasNot) {
    const auto turn = [](Duration pressIntoCycle) {
        Rig rig(VirtualInputSource::tone(1000, 0.5f));
        auto& e = *rig.engine;
        e.start();
        rig.device->setInputAge(12ms);
        std::vector<double> ages;
        e.setOnPCMRecorded([&](std::span<const int16_t>) { ages.push_back(e.captureStats().lastBlockAgeMs); });
        rig.run(100ms);  // cycles at 0, 10, ... 90 ms: the next is due at 100
        rig.runtime.advance(10ms);
        rig.runtime.advance(pressIntoCycle);
        e.startRecording();
        rig.runtime.advance(10ms - pressIntoCycle);  // on the device's grid again
        rig.run(400ms);
        e.stopRecording();
        return std::pair{ages, e.captureStats()};
    };
    const auto [plainAges, plainStats] = turn(2ms);
    ASSERT_GE(plainAges.size(), 15u);
    EXPECT_EQ(plainStats.droppedMs, 0.0) << "this press needs no cut";
    const double plain = *std::max_element(plainAges.begin() + 1, plainAges.end());
    for (const Duration pressIntoCycle : {Duration{3500us}, Duration{5ms}, Duration{7500us}, Duration{9500us}}) {
        SCOPED_TRACE((std::chrono::duration<double, std::milli>(pressIntoCycle).count()));
        const auto [ages, stats] = turn(pressIntoCycle);
        ASSERT_GE(ages.size(), 15u);
        EXPECT_GT(stats.droppedMs, 0.0);
        EXPECT_LE(*std::max_element(ages.begin() + 1, ages.end()), plain + 1.0)
            << "the turn's blocks waited for part of a later cycle";
        // The cut loses nothing recorded after the press (with room for
        // stamps a few milliseconds off), and keeps no more than the leeway
        // from before it.
        ASSERT_TRUE(stats.firstSampleAfterStartMs);
        EXPECT_LE(*stats.firstSampleAfterStartMs, -5.0);
        EXPECT_GE(*stats.firstSampleAfterStartMs, -15.0);
    }
}

TEST(AudioUnitEngineRecording, StatsMeasureEachRecordedBlockAndOversizedCallbacksAreDropped) {
    // Cycle 1: three samples at or above 0.999 in magnitude among quarters;
    // cycle 2: a constant half.
    std::vector<float> input(480, 0.25f);
    input[10] = 1.0f;
    input[20] = -0.999f;
    input[30] = 0.9995f;
    input[40] = 0.9989f;
    input.insert(input.end(), 480, 0.5f);
    double sumSquares = 0;
    for (size_t i = 0; i < 480; ++i) sumSquares += double{input[i]} * input[i];

    Rig rig(VirtualInputSource::samples(input));
    auto& e = *rig.engine;
    e.start();
    rig.device->step(1);
    EXPECT_EQ(e.recordingStats().peakLevel, 0.0f) << "nothing is measured while not recording";

    rig.device->setInputSource(VirtualInputSource::samples(input));
    e.startRecording();
    rig.device->step(1);
    auto stats = e.recordingStats();
    EXPECT_EQ(stats.peakLevel, 1.0f);
    EXPECT_NEAR(stats.rmsLevel, std::sqrt(sumSquares / 480), 1e-5);
    EXPECT_EQ(stats.clipCount, 3u);
    rig.device->step(1);
    stats = e.recordingStats();
    EXPECT_EQ(stats.peakLevel, 0.5f);
    EXPECT_NEAR(stats.rmsLevel, 0.5f, 1e-5);
    EXPECT_EQ(stats.clipCount, 3u) << "the count is never reset";

    // A callback for more than 1024 frames records nothing.
    rig.collect();
    rig.runtime.advance(50ms);
    const size_t before = rig.deliveredSamples().size();
    rig.device->setInputSource(VirtualInputSource::tone(1000, 1.0f));
    for (int i = 0; i < 10; ++i) rig.device->stepFrames(1025);
    rig.runtime.advance(50ms);
    EXPECT_EQ(e.recordingStats().peakLevel, 0.5f);
    EXPECT_EQ(rig.deliveredSamples().size(), before);
    for (int i = 0; i < 10; ++i) rig.device->stepFrames(1024);
    rig.runtime.advance(50ms);
    EXPECT_GT(e.recordingStats().peakLevel, 0.99f);
    EXPECT_GE(rig.deliveredSamples().size(), before + 1600);
}

TEST(AudioUnitEngineRecording, ForceRestartResumesRecordingAtItsRateToTheSameHandler) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    e.start();
    rig.collect();
    e.setRecordingOutputMode(Mode::rate16k);
    e.startRecording();
    rig.run(100ms);

    e.forceRestart();
    EXPECT_TRUE(e.isRecording());
    rig.delivered.clear();
    rig.run(200ms);
    ASSERT_GE(rig.delivered.size(), 9u);
    for (const auto& d : rig.delivered) EXPECT_EQ(d.samples.size(), 320u);
    EXPECT_NEAR(test::toneAmplitude(asFloats(rig.deliveredSamples(1)), 1000, 16000), 0.5 * 32767, 0.5 * 32767 * 0.01);

    // Not recording: the handler stays, recording stays off.
    e.stopRecording();
    e.forceRestart();
    EXPECT_FALSE(e.isRecording());
    EXPECT_TRUE(e.onPCMRecorded());
}

TEST(AudioUnitEngineRecording, AFailedRestartDoesNotLoseTheTransmissionInProgress) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    e.start();
    rig.collect();
    e.startRecording();
    rig.run(100ms);

    rig.device->failStep(AudioSetupStep::initialize, -1, 1);
    EXPECT_THROW(e.forceRestart(), AudioEngineError);
    EXPECT_FALSE(e.isEngineRunning());
    EXPECT_FALSE(e.isRecording());
    EXPECT_TRUE(e.onPCMRecorded()) << "the handler stays through a failed restart";

    // The retry brings recording back without anyone asking again.
    e.forceRestart();
    EXPECT_TRUE(e.isRecording());
    rig.delivered.clear();
    rig.run(100ms);
    EXPECT_GE(rig.delivered.size(), 4u);

    // Unless recording was stopped in between.
    rig.device->failStep(AudioSetupStep::start, -1, 1);
    EXPECT_THROW(e.forceRestart(), AudioEngineError);
    e.stopRecording();
    e.forceRestart();
    EXPECT_FALSE(e.isRecording());
    rig.delivered.clear();
    rig.run(100ms);
    EXPECT_TRUE(rig.delivered.empty());
}

TEST(AudioUnitEngineRecording, StopRecordingFromInsideTheHandlerFlushesInPlace) {
    Rig rig(VirtualInputSource::tone(1000, 0.5f));
    auto& e = *rig.engine;
    e.start();
    std::vector<size_t> sizes;
    e.setOnPCMRecorded([&](std::span<const int16_t> block) {
        sizes.push_back(block.size());
        if (sizes.size() == 1) {
            const std::vector<int16_t> copy(block.begin(), block.end());
            e.stopRecording();
            EXPECT_TRUE(std::equal(copy.begin(), copy.end(), block.begin())) << "the block in hand stays intact";
        }
    });
    e.startRecording();
    // Two blocks and a remainder queue up before the first tick.
    rig.device->step(5);
    rig.runtime.advance(5ms);
    EXPECT_EQ(sizes, (std::vector<size_t>{160, 240}));
    EXPECT_FALSE(e.isRecording());
    rig.run(100ms);
    EXPECT_EQ(sizes.size(), 2u);
}

// Real threads: a recording started again and again from another thread while
// the drain's passes run. Each start begins a new chain of passes and calls off
// the old one, which may be running at that moment; neither may wait for the
// other for good.
TEST(AudioUnitEngineRecording, StartingARecordingAgainWhileAPassRunsNeverHangs) {
    RealTimeRig rig;
    auto& device = rig.device;
    auto& engine = rig.engine;
    std::atomic<int> blocks{0};
    engine->setOnPCMRecorded([&blocks](std::span<const int16_t>) { blocks.fetch_add(1); });
    engine->startRecording();
    std::thread restarter([&] {
        for (int i = 0; i < 400; ++i) {
            engine->startRecording();
            std::this_thread::sleep_for(std::chrono::microseconds(4700 + 53 * (i % 11)));  // about the first pass's delay
        }
    });
    restarter.join();
    const int before = blocks.load();
    ASSERT_TRUE(device->waitForCycles(device->cycleCount() + 10, 5s));
    engine->stopRecording();
    engine->stop();
    EXPECT_GT(blocks.load(), before) << "the last chain of passes hands blocks over";
}

// How long a plain thread of the test's own was kept from running past its
// wake-up at worst while it lived: a machine that held it up may have held
// any thread up, the recording drain among them.
class HoldUpWatch {
public:
    HoldUpWatch()
        : thread_([this] {
              while (!stop_.load()) {
                  const auto due = std::chrono::steady_clock::now() + 2ms;
                  std::this_thread::sleep_until(due);
                  const auto late = std::chrono::steady_clock::now() - due;
                  worstUs_.store(std::max<int64_t>(
                      worstUs_.load(), std::chrono::duration_cast<std::chrono::microseconds>(late).count()));
              }
          }) {}
    ~HoldUpWatch() {
        stop_ = true;
        thread_.join();
    }
    double worstMs() const { return static_cast<double>(worstUs_.load()) / 1000; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> worstUs_{0};
    std::thread thread_;
};

struct RaceRun {
    size_t samples = 0;
    uint64_t recordedCycles = 0;  // cycles from the recording's start to the stop
    uint64_t cyclesToTheEnd = 0;  // and to the end of the stop's flush
    int blocksA = 0;
    int badBlocks = 0;
    bool callbackActiveAfterStop = false;
    double droppedSamples = 0;  // dropped as too old, at 8 kHz
    double worstHoldUpMs = 0;   // of the watching thread
};

// Real threads: the paced device's audio thread, the drain queue, producers
// and a thread that keeps replacing the handler.
RaceRun raceHandlerSwapsAndProducers() {
    HoldUpWatch watch;
    RealTimeRig rig;
    auto& device = rig.device;
    auto& engine = rig.engine;

    std::atomic<int> blocksA{0}, blocksB{0}, badBlocks{0};
    std::atomic<size_t> samples{0};
    auto handler = [&](std::atomic<int>& counter) {
        return [&counter, &badBlocks, &samples](std::span<const int16_t> block) {
            counter.fetch_add(1);
            samples.fetch_add(block.size());
            if (block.size() != 160) badBlocks.fetch_add(1);
        };
    };
    engine->setOnPCMRecorded(handler(blocksA));
    const uint64_t cyclesBefore = device->cycleCount();
    engine->startRecording();

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; !done.load(); ++i) {
            engine->setOnPCMRecorded(handler(i % 2 ? blocksA : blocksB));
            engine->setRecordingVolume(i % 2 ? 1.0f : 0.5f);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p)
        producers.emplace_back([&, p] {
            for (int b = 0; !done.load(); ++b) {
                engine->playInt16(toneBlock(500 + 100 * p, 3000, 8000, 160, static_cast<size_t>(b) * 160), 8000);
                if (b % 10 == 0) engine->configureForRxCodec(b % 20 ? AudioCodec::g711 : AudioCodec::opus, 160);
                if (b % 25 == 0) engine->clearPlayBuffer();
                (void)engine->playbackStats();
                std::this_thread::sleep_for(10ms);
            }
        });

    const bool ran = device->waitForCycles(cyclesBefore + 40, 5s);
    done.store(true);
    swapper.join();
    for (auto& t : producers) t.join();
    EXPECT_TRUE(ran) << "the device ran no 40 cycles in 5 s";
    const uint64_t cyclesAtStop = device->cycleCount();
    engine->stopRecording();
    const uint64_t cyclesAfterStop = device->cycleCount();
    engine->stop();
    RaceRun run;
    run.samples = samples.load();
    run.recordedCycles = cyclesAtStop - cyclesBefore;
    run.cyclesToTheEnd = cyclesAfterStop - cyclesBefore;
    run.blocksA = blocksA.load();
    run.badBlocks = badBlocks.load();
    run.callbackActiveAfterStop = engine->isPlaybackCallbackActive(1500);
    run.droppedSamples = engine->captureStats().droppedMs * 8;
    run.worstHoldUpMs = watch.worstMs();
    return run;
}

// Run under ThreadSanitizer. Every recorded cycle (80 samples at 8 kHz)
// reaches exactly one handler, whichever was installed: nothing lost,
// nothing twice. One cycle at each end may fall either side of the switch.
// What the drain, held up past the age bound on a loaded machine, dropped as
// too old is counted, not lost, but only on a machine that held a plain
// thread up too: one that wakes a 2 ms sleeper within a few milliseconds
// (under 7 beside other builds here) does not hold the drain up for 60, one
// that kept it waiting 15 or more (28-270 beside 32 busy processes) may.
// The gap restarts the resampler, which costs at most a cycle more. A run
// with capture dropped is done again, twice at most, and the last is
// judged. A drain that drops fresh capture fails on a machine that keeps
// its threads running.
TEST(AudioUnitEngineRecording, HandlerSwapsAndProducersRaceCleanlyWithRealThreads) {
    RaceRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = raceHandlerSwapsAndProducers();
        if (HasFatalFailure() || run.droppedSamples == 0 || attempt == 2) break;
        std::cout << "[ RETRY    ] " << run.droppedSamples << " samples dropped as too old (a plain thread held up "
                  << run.worstHoldUpMs << " ms at worst)" << std::endl;
    }
    const double excused = run.worstHoldUpMs >= 15 ? run.droppedSamples + (run.droppedSamples > 0 ? 80 : 0) : 0;
    EXPECT_GE(static_cast<double>(run.samples) + excused, static_cast<double>((run.recordedCycles - 1) * 80))
        << run.droppedSamples << " samples dropped as too old; a plain thread was held up " << run.worstHoldUpMs
        << " ms at worst";
    EXPECT_LE(run.samples, run.cyclesToTheEnd * 80);
    EXPECT_GT(run.blocksA, 0);
    EXPECT_LE(run.badBlocks, 1) << "only the last, flushed block may be short";
    EXPECT_FALSE(run.callbackActiveAfterStop);
}

// ============================================================== playback

TEST(AudioUnitEnginePlayback, EachRateQueuesTwentyMillisecondsAt48k) {
    struct Case {
        size_t samples;
        int rate;
    };
    for (const Case& c : {Case{160, 8000}, Case{320, 16000}, Case{960, 48000}, Case{960, 44100}}) {
        SCOPED_TRACE(c.rate);
        Rig rig;
        rig.engine->playInt16(toneBlock(1000, 1000, c.rate == 16000 ? 16000 : 8000, c.samples, 0), c.rate);
        EXPECT_EQ(rig.engine->playbackBufferedSamples(), 960);
        rig.engine->playFloat(std::vector<float>(c.samples, 100.0f), c.rate);
        EXPECT_EQ(rig.engine->playbackBufferedSamples(), 1920);
    }
}

TEST(AudioUnitEnginePlayback, ConfigureForRxCodecSetsThePrebufferForOnePacket) {
    struct Case {
        AudioCodec codec;
        int payloadSize;
        int prebuffer;
    };
    const Case cases[] = {
        {AudioCodec::opus, 80, 1920},
        {AudioCodec::opus, 0, 1920},
        // G.711: one packet of whatever size it comes in.
        {AudioCodec::g711, 160, 960},
        {AudioCodec::g711, 400, 2400},
        {AudioCodec::g711, 500, 3000},
        // Sizes no sender should use still give a prebuffer the ring can reach.
        {AudioCodec::g711, 0, 960},
        {AudioCodec::g711, -5, 960},
        {AudioCodec::g711, INT_MAX, 95999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.codec)) + "/" + std::to_string(c.payloadSize));
        Rig rig;
        EXPECT_EQ(rig.engine->playbackPrebufferSamples(), 1920) << "2 packets of 960 at first";
        rig.engine->configureForRxCodec(c.codec, c.payloadSize);
        EXPECT_EQ(rig.engine->playbackPrebufferSamples(), c.prebuffer);
        EXPECT_EQ(rig.engine->currentRxCodec(), c.codec);
    }
}

TEST(AudioUnitEnginePlayback, TheSameConfigurationTwiceChangesNothingUntilTheBufferIsCleared) {
    Rig rig;
    auto& e = *rig.engine;
    e.start();
    std::vector<std::thread::id> underrunThreads;
    e.setPlaybackUnderrunCallback([&] { underrunThreads.push_back(std::this_thread::get_id()); });
    e.configureForRxCodec(AudioCodec::g711, 160);
    // Each 40 ms block plays out and the ring runs dry; the write after the
    // next one reports the underrun (the stream went on), and the third
    // within 10 s adds a packet to the one-packet prebuffer.
    for (int i = 0; i < 5; ++i) {
        e.playInt16(toneBlock(1000, 4000, 8000, 320, 0), 8000);
        rig.run(50ms);
    }
    EXPECT_EQ(underrunThreads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_EQ(e.playbackStats().underrunCount, 5u);
    EXPECT_EQ(e.playbackPrebufferSamples(), 1920);

    e.configureForRxCodec(AudioCodec::g711, 160);
    EXPECT_EQ(e.playbackPrebufferSamples(), 1920) << "same codec and size: nothing changes";
    e.clearPlayBuffer();
    EXPECT_EQ(e.currentRxCodec(), std::nullopt);
    e.configureForRxCodec(AudioCodec::g711, 160);
    EXPECT_EQ(e.playbackPrebufferSamples(), 960) << "after a clear the configuration applies again";

    e.setPlaybackUnderrunCallback(nullptr);
    e.playInt16(toneBlock(1000, 4000, 8000, 320, 0), 8000);
    rig.run(50ms);
    e.playInt16(toneBlock(1000, 4000, 8000, 320, 0), 8000);
    EXPECT_EQ(underrunThreads.size(), 3u) << "a removed callback hears nothing";
}

TEST(AudioUnitEnginePlayback, WithTheOpusPrebufferTheSecondPacketStartsPlayback) {
    Rig rig;
    auto& e = *rig.engine;
    e.start();
    e.clearPlayBuffer();
    e.configureForRxCodec(AudioCodec::opus, 60);
    e.playInt16(toneBlock(1000, 8000, 16000, 320, 0), 16000);
    rig.run(20ms);
    const auto silent = rig.device->takeCapturedOutput();
    EXPECT_EQ(test::peak(silent), 0.0);
    e.playInt16(toneBlock(1000, 8000, 16000, 320, 320), 16000);
    rig.run(20ms);
    EXPECT_GT(test::peak(rig.device->takeCapturedOutput()), 0.05);
}

TEST(AudioUnitEnginePlayback, PlaybackVolumeSilencesScalesOrPlaysAtUnity) {
    // The same audio through engines that differ only in their volume.
    const auto render = [](float volume, double amplitude) {
        Rig rig;
        rig.engine->setPlaybackVolume(volume);
        rig.engine->start();
        playTone(rig, 25, 1000, amplitude);
        return rig.device->takeCapturedOutput();
    };
    // Too loud: the limiter holds the output under full scale, and a volume
    // above unity plays at unity.
    const auto loud = render(1.0f, 16000);
    EXPECT_GT(test::peak(loud), 0.9);
    EXPECT_LE(test::peak(loud), SoftLimiter::kCeiling + 1e-6);
    EXPECT_EQ(render(1.5f, 16000), loud);
    EXPECT_NEAR(test::peak(render(0.7f, 16000)), 0.7 * test::peak(loud), 1e-6);

    const auto unity = render(1.0f, 1500);
    ASSERT_GT(test::peak(unity), 0.1);
    ASSERT_LT(test::peak(unity), 0.99);
    struct Case {
        float volume;
        float gain;  // expected, relative to unity
    };
    for (const Case& c : {Case{0.0005f, 0}, Case{0.0f, 0}, Case{-1.0f, 0}, Case{0.5f, 0.5f}, Case{0.001f, 0.001f},
                          Case{0.98f, 0.98f}, Case{0.99f, 1}, Case{1.5f, 1}}) {
        SCOPED_TRACE(c.volume);
        const auto got = render(c.volume, 1500);
        ASSERT_EQ(got.size(), unity.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const float want = c.gain == 0 ? 0.0f : c.gain == 1 ? unity[i] : std::clamp(unity[i] * c.volume, -1.0f, 1.0f);
            ASSERT_EQ(got[i], want) << "sample " << i;
        }
    }
    Rig rig;
    rig.engine->setPlaybackVolume(0.3f);
    rig.engine->setPlaybackVolume(NAN);
    rig.engine->setPlaybackVolume(INFINITY);
    EXPECT_EQ(rig.engine->playbackVolume(), 0.3f) << "non-finite volumes are ignored";
}

TEST(AudioUnitEnginePlayback, DirectSilenceBypassesTheProcessingAndRendersAsExactZeros) {
    Rig rig;
    auto& e = *rig.engine;
    e.start();
    // A loud tone leaves the processor's filters ringing; silence queued right
    // behind it must not pass through them.
    for (int b = 0; b < 15; ++b) e.playInt16(toneBlock(1000, 20000, 8000, 160, static_cast<size_t>(b) * 160), 8000);
    e.playSilenceDirectly(1000);
    EXPECT_EQ(e.playbackBufferedSamples(), 15 * 960 + 48000);
    rig.run(700ms);
    const auto out = rig.device->takeCapturedOutput();
    ASSERT_EQ(out.size(), 33600u);
    EXPECT_GT(test::peak(std::span(out).first(14400)), 0.1);
    const auto tail = std::span(out).subspan(14400);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](float v) { return v == 0.0f; }));

    // Nothing for no time, and nothing (but an overrun) for more than fits.
    const int queued = e.playbackBufferedSamples();
    e.playSilenceDirectly(0);
    e.playSilenceDirectly(-20);
    e.playSilenceDirectly(INT_MAX);
    e.playSilenceDirectly(1999);
    EXPECT_EQ(e.playbackBufferedSamples(), queued);
}

TEST(AudioUnitEnginePlayback, ClearPlayBufferEmptiesTheRingAndStartsTheFiltersAfresh) {
    const auto second = [](Rig& rig) {
        for (int b = 0; b < 10; ++b)
            rig.engine->playInt16(toneBlock(700, 9000, 8000, 160, static_cast<size_t>(b) * 160), 8000);
        rig.run(300ms);
        return rig.device->takeCapturedOutput();
    };
    // A new engine, cleared as well: a clear also arms the next stream's
    // fade-in.
    Rig fresh;
    fresh.engine->start();
    fresh.engine->clearPlayBuffer();
    const auto want = second(fresh);

    Rig used;
    auto& e = *used.engine;
    e.start();
    for (int b = 0; b < 10; ++b) e.playInt16(toneBlock(1000, 15000, 8000, 160, static_cast<size_t>(b) * 160), 8000);
    used.run(100ms);
    e.configureForRxCodec(AudioCodec::g711, 400);
    e.clearPlayBuffer();
    EXPECT_EQ(e.playbackBufferedSamples(), 0);
    EXPECT_EQ(e.playbackPrebufferSamples(), 2400) << "the prebuffer itself stays";
    e.configureForRxCodec(AudioCodec::g711, 320);
    e.configureForRxCodec(AudioCodec::opus, 80);  // back to the first prebuffer
    (void)used.device->takeCapturedOutput();
    const auto got = second(used);
    EXPECT_EQ(got, want) << "after a clear, playback is that of a new engine";
}

TEST(AudioUnitEnginePlayback, FloatSamplesAreTruncatedAndClampedLikeSixteenBitOnes) {
    const std::vector<float> floats = {1000.9f, -1000.9f, 40000.0f, -40000.0f, NAN, INFINITY, -INFINITY, 0.4f, 3e9f};
    const std::vector<int16_t> ints = {1000, -1000, 32767, -32768, 0, 32767, -32768, 0, 32767};
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        Rig a, b, c;
        for (Rig* r : {&a, &b, &c}) r->engine->start();
        for (int k = 0; k < 120; ++k) {
            a.engine->playFloat(floats, rate);
            b.engine->playInt16(ints, rate);
            c.engine->play(floats.data(), static_cast<int>(floats.size()), rate, 2);
        }
        a.run(150ms);
        b.run(150ms);
        c.run(150ms);
        const auto want = b.device->takeCapturedOutput();
        EXPECT_GT(test::peak(want), 0.0);
        EXPECT_EQ(a.device->takeCapturedOutput(), want);
        EXPECT_EQ(c.device->takeCapturedOutput(), want);
    }
    Rig rig;
    rig.engine->play(nullptr, 100, 8000, 1);
    rig.engine->play(floats.data(), -1, 8000, 1);
    rig.engine->playInt16({}, 8000);
    EXPECT_EQ(rig.engine->playbackBufferedSamples(), 0);
    // At 48 kHz the floats go in as they are.
    rig.engine->playFloat(std::vector<float>(960, NAN), 48000);
    rig.engine->start();
    rig.run(40ms);
    for (float v : rig.device->takeCapturedOutput()) ASSERT_TRUE(std::isfinite(v));
}

TEST(AudioUnitEnginePlayback, StatsDescribeTheRingAndTheLastBlockWritten) {
    Rig rig;
    auto& e = *rig.engine;
    e.start();
    e.configureForRxCodec(AudioCodec::g711, 160);
    for (int b = 0; b < 5; ++b) e.playInt16(toneBlock(1000, 10000, 8000, 160, static_cast<size_t>(b) * 160), 8000);
    rig.run(10ms);
    auto stats = e.playbackStats();
    EXPECT_EQ(stats.bufferLevelMs, (5 * 960 - 480) / 48);
    EXPECT_EQ(stats.underrunCount, 0u);
    rig.run(100ms);  // runs dry
    stats = e.playbackStats();
    EXPECT_EQ(stats.bufferLevelMs, 0);
    EXPECT_EQ(stats.underrunCount, 1u);

    // The levels are those of the last block as it was queued, which is also
    // what played last.
    const auto out = rig.device->takeCapturedOutput();
    const auto last = std::span(out).subspan(4 * 960, 960);
    EXPECT_FLOAT_EQ(stats.peakLevel, static_cast<float>(test::peak(last)));
    EXPECT_NEAR(stats.rmsLevel, test::rms(last), 1e-5);
}

namespace {

// Frequency responses computed from the filter formulas themselves, not from
// the code under test.
using Complex = std::complex<double>;

Complex biquad(double b0, double b1, double b2, double a1, double a2, double w) {
    const Complex z = std::polar(1.0, -w);
    return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
}

Complex butterworth(bool highpass, double f, double w) {
    const double o = 2 * std::numbers::pi * f / 48000, s = std::sin(o), c = std::cos(o);
    const double alpha = s / 1.4142, a0 = 1 + alpha;
    const double b0 = (highpass ? 1 + c : 1 - c) / 2 / a0;
    const double b1 = (highpass ? -(1 + c) : 1 - c) / a0;
    return biquad(b0, b1, b0, -2 * c / a0, (1 - alpha) / a0, w);
}

Complex lowShelf(double f, double gainDb, double w) {
    const double A = std::pow(10, gainDb / 40), o = 2 * std::numbers::pi * f / 48000;
    const double s = std::sin(o), c = std::cos(o), alpha = s / 1.4142, k = 2 * std::sqrt(A) * alpha;
    const double a0 = (A + 1) + (A - 1) * c + k;
    return biquad(A * ((A + 1) - (A - 1) * c + k) / a0, 2 * A * ((A - 1) - (A + 1) * c) / a0,
                  A * ((A + 1) - (A - 1) * c - k) / a0, -2 * ((A - 1) + (A + 1) * c) / a0,
                  ((A + 1) + (A - 1) * c - k) / a0, w);
}

Complex peaking(double f, double gainDb, double w) {
    const double A = std::pow(10, gainDb / 40), o = 2 * std::numbers::pi * f / 48000;
    const double s = std::sin(o), c = std::cos(o), alpha = s / 3, a0 = 1 + alpha / A;
    return biquad((1 + alpha * A) / a0, -2 * c / a0, (1 - alpha * A) / a0, -2 * c / a0, (1 - alpha / A) / a0, w);
}

// The steady output amplitude of a tone of `amplitude` at `hz` played at
// 8 kHz: linear interpolation x6, the 63-tap windowed-sinc low-pass and the
// gain of 6, the 2^-15 scale, then the three-band processor with each band's
// gain settled (minimum gain above its noise gate, 1 below it), the voice
// equaliser and x1.5; the limiter stays at 1 below its knee.
double expectedChainAmplitude(double amplitude, double hz) {
    const double w = 2 * std::numbers::pi * hz / 48000;
    Complex interpolation = 0;
    for (int j = 0; j < 12; ++j) interpolation += (j < 6 ? j / 6.0 : 1 - (j - 6) / 6.0) * std::polar(1.0, -w * j);
    const int taps = 63;
    const double cutoff = 0.146, middle = (taps - 1) / 2.0;
    std::vector<double> coeffs(taps);
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double d = i - middle;
        const double ideal = std::abs(d) < 1e-4 ? cutoff : std::sin(cutoff * std::numbers::pi * d) / (std::numbers::pi * d);
        coeffs[static_cast<size_t>(i)] = ideal * (0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (taps - 1)));
        sum += coeffs[static_cast<size_t>(i)];
    }
    Complex lowpass = 0;
    for (int i = 0; i < taps; ++i) lowpass += coeffs[static_cast<size_t>(i)] / sum * std::polar(1.0, -w * i);
    // Zero-stuffing divides the tone by 6; the interpolation kernel and the
    // gain of 6 bring it back.
    const double atProcessor = amplitude / 6 * std::abs(interpolation) * std::abs(lowpass) * 6 / 32768;

    const Complex hp = butterworth(true, 150, w) * butterworth(true, 150, w);
    const Complex lo600 = butterworth(false, 600, w) * butterworth(false, 600, w);
    const Complex hi600 = butterworth(true, 600, w) * butterworth(true, 600, w);
    const Complex lo2500 = butterworth(false, 2500, w) * butterworth(false, 2500, w);
    const Complex hi2500 = butterworth(true, 2500, w) * butterworth(true, 2500, w);
    // Every band plays at its minimum gain: it starts there, and signal of
    // any level keeps it there.
    struct Band {
        Complex response;
        double minGain;
    };
    const Band bands[] = {{hp * lo600, 0.6}, {hp * hi600 * lo2500, 0.5}, {hp * hi600 * hi2500, 0.4}};
    Complex mixed = 0;
    for (const auto& b : bands) mixed += b.response * b.minGain;
    const Complex eq = lowShelf(250, -2, w) * peaking(1600, 2, w) * peaking(2400, 3, w) * peaking(3200, 1, w);
    return atProcessor * std::abs(mixed * eq) * 1.5;
}

}  // namespace

TEST(AudioUnitEnginePlayback, AToneThroughTheWholeChainPlaysAtTheLevelTheFormulasGive) {
    Rig rig;
    rig.engine->start();
    const int blocks = 150;  // 3 s
    std::vector<float> input;
    for (int b = 0; b < blocks; ++b) {
        const auto block = toneBlock(1000, 1000, 8000, 160, static_cast<size_t>(b) * 160);
        input.insert(input.end(), block.begin(), block.end());
    }
    playTone(rig, blocks, 1000, 1000);
    rig.run(60ms);
    const auto out = rig.device->takeCapturedOutput();
    ASSERT_GE(out.size(), 48000u * 3);

    // The played amplitude is that of the rounded 16-bit tone.
    const double played = test::toneAmplitude(input, 1000, 8000);
    const double want = expectedChainAmplitude(played, 1000);
    ASSERT_LT(want, 0.685) << "the expectation assumes the limiter stays at unity";
    // The last full second before the tone ends.
    const auto steady = std::span(out).subspan(out.size() - 48000 - 4800, 48000);
    EXPECT_NEAR(test::toneAmplitude(steady, 1000, 48000), want, want * 0.0005);
}
