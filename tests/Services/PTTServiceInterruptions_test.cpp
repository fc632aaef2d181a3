// Audio interruptions, device changes, media-services resets and the engine
// restarts they lead to; the background and foreground rules with the
// keep-alive and its idle check. Simulated time with a stepped virtual
// device and a scripted socket layer, except the last test, which runs in
// real time against the loopback test peer.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/FakeDatagramConnection.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

using Call = AudioSessionCall;
using Category = AudioSessionCategory;
using Mode = AudioSessionMode;

constexpr AudioSessionCategoryOptions kPlayAndRecord = 0x0D;
constexpr AudioSessionCategoryOptions kPlaybackOnly = 0x21;

// What the engine's own start or restart asks of the session.
std::vector<Call> engineSessionSetup() {
    return {Call::setCategory(Category::playAndRecord, Mode::spokenAudio, kPlayAndRecord),
            Call::setPreferredIOBufferDuration(0.01), Call::setPreferredSampleRate(48000), Call::activate(0)};
}

std::vector<Call> concat(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

AudioSessionRoute headsetRoute() { return {{{"BluetoothHFP", "Headset"}}, {{"BluetoothHFP", "Headset"}}}; }

// One station on simulated time whose server answers: the link stays
// online while the rig runs time.
struct Rig {
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    FakeNetwork network;
    VoiceStation station{rt, VirtualAudioDevice::Pacing::manual, network.factory()};
    PTTService& service = *station.service;
    AudioSession& session = *station.session;
    VirtualAudioDevice& device = *station.device;
    AudioUnitEngine& engine = *station.engine;
    TimePoint lastAnswer{};

    void connect() {
        callWhilePumping(rt, [&] { service.connect(UserConfig{"127.0.0.1", 60050, "BG5ABC", 7, 1, std::nullopt}); });
        rt.runUntilIdle();
        lastAnswer = rt.now();
        ASSERT_TRUE(service.isConnected());
    }
    void serverAnswers() {
        network.last()->deliver(kzv21::heartbeat("SERVER", 1).encode());
        rt.runUntilIdle();
        lastAnswer = rt.now();
    }
    void deliverEvents() { rt.runUntilIdle(); }

    // Runs simulated time in 1 ms steps until `message` has been logged
    // `times` times (or `limit` passed), the device calling back every 10 ms
    // when `deviceRuns`; answers when, counted from `from`.
    std::optional<Duration> until(std::string_view message, TimePoint from, Duration limit, bool deviceRuns,
                                  size_t times = 1) {
        const TimePoint end = rt.now() + limit;
        rt.runUntilIdle();
        while (logs->count(message) < times) {
            if (rt.now() >= end) return std::nullopt;
            tick(deviceRuns);
        }
        return rt.now() - from;
    }
    void run(Duration d, bool deviceRuns = true) {
        const TimePoint end = rt.now() + d;
        while (rt.now() < end) tick(deviceRuns);
    }
    void tick(bool deviceRuns) {
        if (deviceRuns && (rt.now().time_since_epoch() % 10ms) == Duration::zero()) device.step(1);
        if (linkUp && rt.now() - lastAnswer >= 2s && network.count() > 0) {
            network.last()->deliver(kzv21::heartbeat("SERVER", 1).encode());
            lastAnswer = rt.now();
        }
        rt.advance(1ms);
    }
    size_t count(std::string_view message) { return logs->count(message); }
    size_t voiceSent() const {
        size_t n = 0;
        if (network.count() == 0) return 0;
        for (const auto& d : network.last()->sent())
            if (d.size() > 20 && d[20] == kzv21::kVoice) ++n;
        return n;
    }

    bool linkUp = true;  // the server keeps answering
};

class RecoveryTest : public ::testing::Test, protected Rig {};

// ---------------------------------------------------------------- interruptions

TEST_F(RecoveryTest, AnInterruptionThatEndsRestartsTheEngine500msLaterAndChecksThatItPlays) {
    connect();
    device.step(1);
    session.beginInterruption();
    deliverEvents();
    EXPECT_TRUE(service.isAudioInterrupted());
    EXPECT_TRUE(logs->contains("🔔 Audio interrupted, relying on system protection during call"));
    run(3s);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 0u);  // nothing restarts during the interruption

    session.clearCalls();
    const TimePoint end = rt.now();
    session.endInterruption(false);
    deliverEvents();
    EXPECT_FALSE(service.isAudioInterrupted());
    for (const char* line : {"🔔 Interruption lasted 3s",
                             "🔔 Interruption ended, shouldResume=false, will restart audio anyway",
                             "🔔 Audio session reactivated", "🔔 Cleared playback buffer after interruption (anti-补播)",
                             "🔔 Scheduling audio restart in 500ms...",
                             "🔊 Audio interruption ended, heartbeat will auto-detect connection status"})
        EXPECT_TRUE(logs->contains(line)) << line;

    EXPECT_EQ(until("🔔 Audio restart attempt #1", end, 2s, true), 500ms);
    EXPECT_EQ(until("✅ Audio engine restarted (attempt #1)", end, 2s, true), 500ms);
    EXPECT_EQ(until("✅ Audio verification passed", end, 3s, true), 1500ms);
    EXPECT_TRUE(engine.isEngineRunning());
    EXPECT_FALSE(service.isBackgroundKeepAliveRunning());  // only in the background

    // The session is taken back, reconfigured for play and record, then set
    // up by the engine's restart.
    const auto expected = concat({Call::activate(0), Call::deactivate(0),
                                  Call::setCategory(Category::playAndRecord, Mode::spokenAudio, kPlayAndRecord),
                                  Call::activate(0)},
                                 engineSessionSetup());
    EXPECT_EQ(session.calls(), expected);

    // Nothing further runs: one chain, one attempt.
    run(5s);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 1u);
    EXPECT_EQ(count("🔔 Audio restart attempt #2"), 0u);
}

TEST_F(RecoveryTest, MalformedInterruptionsAndRouteChangesAreIgnored) {
    connect();
    const auto before = logs->messages().size();
    session.postInterruption({std::nullopt, std::nullopt});
    session.postInterruption({7, std::nullopt});
    AudioSessionRouteChange change;
    session.postRouteChange(change);
    run(3s);
    EXPECT_FALSE(service.isAudioInterrupted());
    const auto messages = logs->messages();
    for (size_t i = before; i < messages.size(); ++i) {
        const auto& m = messages[i];
        EXPECT_TRUE(m.find("🔔") == std::string::npos && m.find("🎧") == std::string::npos) << m;
    }
}

// A restart whose forceRestart() keeps failing: attempts 1000 ms and 1500 ms
// apart, then the plain stop and start. When that start fails too the engine
// stays stopped until the next chain.
TEST_F(RecoveryTest, FailedRestartsRetryAfter1000And1500msThenFallBackToStopAndStart) {
    connect();
    service.startTalking();
    session.beginInterruption();
    deliverEvents();
    device.failStep(AudioSetupStep::start, -1);
    const TimePoint end = rt.now();
    session.endInterruption(true);

    EXPECT_EQ(until("🔔 Audio restart attempt #1", end, 2s, false), 500ms);
    EXPECT_TRUE(logs->contains("❌ forceRestart failed (attempt #1): AudioUnit start failed: -1"));
    EXPECT_TRUE(logs->contains("🔄 Retrying in 1000ms..."));
    EXPECT_EQ(until("🔔 Audio restart attempt #2", end, 3s, false), 1500ms);
    EXPECT_TRUE(logs->contains("🔄 Retrying in 1500ms..."));
    EXPECT_EQ(until("🔔 Audio restart attempt #3", end, 4s, false), 3000ms);
    EXPECT_EQ(until("❌ Final fallback restart also failed: AudioUnit start failed: -1", end, 1s, false), 3000ms);
    EXPECT_TRUE(logs->contains("❌ Audio restart failed after 3 attempts, using final fallback"));
    EXPECT_FALSE(engine.isEngineRunning());
    run(5s, false);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 1u);

    // The device works again; the next interruption's restart starts the
    // stopped engine, and the transmission under way records again.
    device.clearFailures();
    session.beginInterruption();
    session.endInterruption(true);
    ASSERT_TRUE(until("✅ Audio verification passed", rt.now(), 3s, true));
    EXPECT_TRUE(engine.isEngineRunning());
    EXPECT_TRUE(engine.onPCMRecorded());
    EXPECT_TRUE(engine.isRecording());
    const auto sent = voiceSent();
    run(1s);
    EXPECT_GT(voiceSent(), sent);
}

TEST_F(RecoveryTest, AFallbackStartThatWorksResumesTheTransmissionsRecording) {
    connect();
    service.setTxCodec(AudioCodec::opus);
    service.startTalking();
    device.failStep(AudioSetupStep::start, -1, 3);
    session.beginInterruption();
    session.endInterruption(true);
    ASSERT_TRUE(until("✅ Audio engine restarted (final fallback)", rt.now(), 5s, false));
    EXPECT_TRUE(engine.isEngineRunning());
    EXPECT_TRUE(engine.onPCMRecorded());
    EXPECT_TRUE(engine.isRecording());
    EXPECT_EQ(engine.recordingOutputMode(), AudioUnitEngine::RecordingOutputMode::rate16k);
    EXPECT_TRUE(service.isTalking());
}

// The unit starts without error but never calls back: checked 1 s after each
// attempt, retried 0.5 s later, and after the third the plain stop and start.
TEST_F(RecoveryTest, ARestartWhoseRenderCallbackStaysSilentIsRetriedThenFallsBack) {
    connect();
    session.beginInterruption();
    const TimePoint end = rt.now();
    session.endInterruption(true);
    EXPECT_EQ(until("⚠️ Audio verification failed, scheduling retry...", end, 3s, false), 1500ms);
    EXPECT_EQ(until("🔔 Audio restart attempt #2", end, 3s, false), 2000ms);
    EXPECT_EQ(until("🔔 Audio restart attempt #3", end, 3s, false), 3500ms);
    EXPECT_EQ(until("❌ Audio verification failed after 3 attempts, using final fallback", end, 3s, false), 4500ms);
    EXPECT_TRUE(logs->contains("✅ Audio engine restarted (final fallback)"));
    EXPECT_TRUE(engine.isEngineRunning());
    EXPECT_TRUE(engine.onPCMRecorded());
}

// A fallback that stopped a running engine and could not start it again
// leaves it without the recording handler; the next successful restart
// installs it again, and the transmission under way sends again.
TEST_F(RecoveryTest, TheRestartAfterAFailedFallbackBringsBackTheHandlerAndTheRecording) {
    connect();
    service.startTalking();
    session.endInterruption(true);
    ASSERT_TRUE(until("🔔 Audio restart attempt #3", rt.now(), 5s, false));
    device.failStep(AudioSetupStep::start, -1, 1);
    ASSERT_TRUE(until("❌ Final fallback restart also failed: AudioUnit start failed: -1", rt.now(), 2s, false));
    EXPECT_FALSE(engine.isEngineRunning());
    EXPECT_FALSE(engine.onPCMRecorded());

    session.endInterruption(true);
    ASSERT_TRUE(until("✅ Audio verification passed", rt.now(), 3s, true));
    EXPECT_TRUE(engine.onPCMRecorded());
    EXPECT_TRUE(engine.isRecording());
    const auto sent = voiceSent();
    run(1s);
    EXPECT_GT(voiceSent(), sent);
}

// ---------------------------------------------------------------- routes and media services

TEST_F(RecoveryTest, OnlyDevicesArrivingOrLeavingRestartTheEngine800msLater) {
    connect();
    struct Case {
        uint64_t reason;
        std::string log;
        bool restarts;
    };
    const std::string in = "BluetoothHFP(Headset)";
    const Case cases[] = {
        {0, "🎧 Unknown route change", false},
        {1, strf("🎧 New audio device available (in: %s, out: %s)", in.c_str(), in.c_str()), true},
        {2, strf("🎧 Audio device disconnected (in: %s, out: %s)", in.c_str(), in.c_str()), true},
        {3, "🎧 Audio category changed", false},
        {4, "🎧 Audio route override", false},
        {6, "🎧 Device woke from sleep", false},
        {7, "⚠️ No suitable audio route for category", false},
        {8, "🎧 Route configuration changed", false},
        {5, "🎧 Unknown route change reason: 5", false},
        {42, "🎧 Unknown route change reason: 42", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto attempts = count("🔔 Audio restart attempt #1");
        const TimePoint at = rt.now();
        session.changeRoute(headsetRoute(), c.reason);
        deliverEvents();
        EXPECT_TRUE(logs->contains(strf("🎧 RouteChange reason=%lu | in=[%s] | out=[%s]",
                                        static_cast<unsigned long>(c.reason), in.c_str(), in.c_str())));
        EXPECT_TRUE(logs->contains(c.log));
        if (c.restarts) {
            EXPECT_EQ(until("🔔 Audio restart attempt #1", at, 2s, true, attempts + 1), 800ms);
            EXPECT_TRUE(logs->contains("🎧 Restarting audio engine after route change..."));
            EXPECT_TRUE(until("✅ Audio verification passed", at, 3s, true, attempts + 1));
        } else {
            run(2s);
            EXPECT_EQ(count("🔔 Audio restart attempt #1"), attempts);
        }
    }
}

TEST_F(RecoveryTest, ABurstOfDeviceChangesGivesOneRestart800msAfterTheLast) {
    connect();
    const TimePoint first = rt.now();
    session.changeRoute(headsetRoute(), 1);
    run(300ms);
    session.changeRoute(AudioSession::defaultRoute(), 2);
    EXPECT_EQ(until("🔔 Audio restart attempt #1", first, 2s, true), 1100ms);
    run(3s);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 1u);
}

TEST_F(RecoveryTest, NoRouteChangeRestartWithoutALinkOrWhenTheLinkCloses) {
    // Never connected.
    session.changeRoute(headsetRoute(), 1);
    run(2s);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 0u);
    EXPECT_FALSE(engine.isEngineRunning());

    // Closed before the 800 ms are over.
    connect();
    session.changeRoute(AudioSession::defaultRoute(), 2);
    run(400ms);
    service.disconnect();
    run(2s);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 0u);
    EXPECT_FALSE(engine.isEngineRunning());

    // An interruption ending without a link starts no engine either.
    session.beginInterruption();
    session.endInterruption(true);
    run(2s);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 0u);
    EXPECT_FALSE(engine.isEngineRunning());
}

// A request while a chain is scheduled moves it to when the latest has
// settled; one while it runs joins it, and when it came after the attempt
// began, one more chain follows once it has settled.
TEST_F(RecoveryTest, RequestsDuringAChainJoinItInsteadOfStartingASecond) {
    connect();
    const TimePoint end = rt.now();
    session.endInterruption(true);  // restart wanted at 500 ms
    run(300ms);
    session.changeRoute(headsetRoute(), 1);  // wanted at 1100 ms
    EXPECT_EQ(until("🔔 Audio restart attempt #1", end, 2s, true), 1100ms);
    run(400ms);  // verification due at 2100 ms
    session.changeRoute(AudioSession::defaultRoute(), 2);  // wanted at 2300 ms
    deliverEvents();
    EXPECT_TRUE(logs->contains("🔔 Audio restart already under way: the new request joins it"));
    EXPECT_EQ(until("✅ Audio verification passed", end, 2s, true), 2100ms);
    EXPECT_EQ(until("🔔 Audio restart attempt #1", end, 2s, true, 2), 2300ms);
    EXPECT_EQ(count("🔔 Audio restart attempt #2"), 0u);  // never a shared count
    run(3s);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 2u);
    EXPECT_EQ(count("✅ Audio verification passed"), 2u);
}

TEST_F(RecoveryTest, AMediaServicesResetRestartsAConnectedEngineOnce) {
    // Not connected: only the log line.
    session.resetMediaServices();
    deliverEvents();
    EXPECT_TRUE(logs->contains("⚠️ Media services were reset - restarting audio engine"));
    EXPECT_FALSE(engine.isEngineRunning());

    connect();
    device.clearSetupCalls();
    session.resetMediaServices();
    deliverEvents();
    EXPECT_EQ(count("✅ Audio engine restarted after media services reset"), 1u);
    run(5s);
    const auto calls = device.setupCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& c) { return c.step == AudioSetupStep::createInstance; }),
              1);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 0u);
    EXPECT_TRUE(engine.isEngineRunning());

    device.failStep(AudioSetupStep::start, -1, 1);
    session.resetMediaServices();
    deliverEvents();
    EXPECT_TRUE(
        logs->contains("❌ Failed to restart audio engine after media services reset: AudioUnit start failed: -1"));
    run(5s, false);
    EXPECT_EQ(count("🔔 Audio restart attempt #1"), 0u);  // no retry
}

// ---------------------------------------------------------------- the session, step by step

TEST(RecoverySessionTest, EachStepSetsExactlyTheCategoryModeAndOptionsItNeeds) {
    const auto playbackOnly = Call::setCategory(Category::playback, Mode::spokenAudio, kPlaybackOnly);
    const auto playAndRecord = Call::setCategory(Category::playAndRecord, Mode::spokenAudio, kPlayAndRecord);
    const auto voiceChat = Call::setCategory(Category::playAndRecord, Mode::voiceChat, kPlayAndRecord);
    struct Case {
        const char* name;
        bool background;
        bool talking;
        bool conference;
        std::vector<Call> atBackground;  // onEnterBackground()
        std::vector<Call> restart;       // a restart chain's attempt
        bool bypassedAfterRestart;
        std::vector<Call> atForeground;  // onEnterForeground()
    };
    const Case cases[] = {
        {"foreground", false, false, false, {}, concat({Call::deactivate(0), playAndRecord, Call::activate(0)},
                                                       engineSessionSetup()),
         false, {}},
        {"foreground, conference", false, false, true, {},
         concat({Call::deactivate(0), voiceChat, Call::activate(0)}, engineSessionSetup()), false, {}},
        {"background", true, false, false, {playbackOnly},
         concat(concat({Call::deactivate(0), playbackOnly, Call::activate(0)}, engineSessionSetup()), {playbackOnly}),
         true, {playAndRecord}},
        {"background, conference", true, false, true, {playbackOnly},
         concat(concat({Call::deactivate(0), playbackOnly, Call::activate(0)}, engineSessionSetup()), {playbackOnly}),
         true, {playAndRecord}},
        {"background, transmitting", true, true, false, {},
         concat({Call::deactivate(0), playAndRecord, Call::activate(0)}, engineSessionSetup()), false, {playAndRecord}},
        {"background, transmitting, conference", true, true, true, {},
         concat({Call::deactivate(0), voiceChat, Call::activate(0)}, engineSessionSetup()), false, {playAndRecord}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connect();
        rig.service.setConferenceMode(c.conference);
        if (c.talking) rig.service.startTalking();
        rig.deliverEvents();
        if (c.background) {
            rig.session.clearCalls();
            rig.service.onEnterBackground();
            rig.deliverEvents();
            EXPECT_EQ(rig.session.calls(), c.atBackground);
            EXPECT_EQ(rig.device.isVoiceProcessingBypassed(), !c.talking);
        }
        rig.session.clearCalls();
        rig.session.changeRoute(headsetRoute(), 2);
        ASSERT_TRUE(rig.until("✅ Audio engine restarted (attempt #1)", rig.rt.now(), 2s, true));
        rig.deliverEvents();
        EXPECT_EQ(rig.session.calls(), c.restart);
        EXPECT_EQ(rig.device.isVoiceProcessingBypassed(), c.bypassedAfterRestart);
        EXPECT_EQ(rig.logs->contains("🔋 Post-restart background re-downgrade: VP bypass + playback only"),
                  c.bypassedAfterRestart);
        EXPECT_EQ(rig.logs->contains("🔋 Audio restart using background category: .playback"),
                  c.bypassedAfterRestart);
        if (c.background) {
            rig.session.clearCalls();
            rig.service.onEnterForeground();
            rig.deliverEvents();
            EXPECT_EQ(rig.session.calls(), c.atForeground);
            EXPECT_FALSE(rig.device.isVoiceProcessingBypassed());
            EXPECT_TRUE(rig.logs->contains("🔋 Foreground audio restored: VP enabled + playAndRecord"));
        }
    }
}

// ---------------------------------------------------------------- background and idle

TEST(RecoveryBackgroundTest, TheKeepAliveRunsOnlyWhileConnectedAndTheLastVoiceIsUnder6HoursOld) {
    struct Case {
        const char* name;
        bool connect;
        std::optional<Duration> voiceAge;
        bool keepAlive;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"not connected", false, std::nullopt, false, {"📴 Background keep-alive: OFF (not connected)"}},
        {"no voice yet", true, std::nullopt, false,
         {"📴 No voice activity recorded", "📴 Background keep-alive: OFF (no recent voice activity)"}},
        {"voice 5 h 59 min 59 s ago", true, 21599s, true,
         {"📴 Last voice activity: 21599s ago", "🟢 Background keep-alive: STARTING", "⏱ Idle check timer started"}},
        {"voice 6 h ago", true, 21600s, false,
         {"📴 Last voice activity: 21600s ago", "📴 Background keep-alive: OFF (no recent voice activity)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.connect) rig.connect();
        if (c.voiceAge) {
            rig.service.startTalking();
            rig.service.stopTalking();
            rig.rt.advance(*c.voiceAge);
            rig.serverAnswers();  // online again after the long silence
        }
        rig.service.onEnterBackground();
        rig.deliverEvents();
        EXPECT_TRUE(rig.service.isInBackground());
        EXPECT_EQ(rig.service.isBackgroundKeepAliveRunning(), c.keepAlive);
        for (const auto& line : c.logs) EXPECT_TRUE(rig.logs->contains(line)) << line;
    }
}

// The engine keeps its microphone open between turns only while the link
// is open, the app in the foreground and the engine not lent to the DMR
// bridge: a press then needs no new capture, and nothing else holds the
// microphone.
TEST_F(RecoveryTest, TheMicrophoneStandsByOnlyWhileTheLinkIsOpenInTheForeground) {
    EXPECT_FALSE(engine.isMicrophoneStandby()) << "before a connect";
    connect();
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"connected", [] {}},
        {"background", [&] { service.onEnterBackground(); }},
        {"foreground", [&] { service.onEnterForeground(); }},
        {"lent to the bridge", [&] { service.pauseAudioEngine(); }},
        {"back from the bridge", [&] { service.resumeAudioEngine(); }},
        {"disconnected", [&] { service.disconnect(); }},
        {"foreground, disconnected", [&] { service.onEnterForeground(); }},
    };
    const bool expected[] = {true, false, true, false, true, false, false};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].first);
        steps[i].second();
        deliverEvents();
        EXPECT_EQ(engine.isMicrophoneStandby(), expected[i]);
        if (engine.isEngineRunning()) {
            EXPECT_EQ(device.isRunningStreamInputActive(), expected[i]);
        }
    }
}

TEST_F(RecoveryTest, TheIdleCheckStopsTheKeepAliveWhenTheLastVoiceIsExactly6HoursOld) {
    connect();
    service.startTalking();
    service.stopTalking();
    rt.advance(21540s);  // 5 h 59 min
    serverAnswers();
    service.onEnterBackground();
    ASSERT_TRUE(service.isBackgroundKeepAliveRunning());
    rt.advance(30s);
    EXPECT_TRUE(logs->contains("⏱ Idle check: last activity 21570s ago"));
    EXPECT_TRUE(service.isBackgroundKeepAliveRunning());
    rt.advance(30s - 1ms);
    EXPECT_TRUE(service.isBackgroundKeepAliveRunning());
    rt.advance(1ms);
    EXPECT_TRUE(logs->contains("⏱ Idle check: last activity 21600s ago"));
    EXPECT_TRUE(logs->contains("⏱ Idle timeout (21600s), stopping keep-alive"));
    EXPECT_TRUE(logs->contains("🔴 Background keep-alive: STOPPED"));
    EXPECT_FALSE(service.isBackgroundKeepAliveRunning());
    // Nothing restarts it, and the check itself has stopped.
    const auto checks = logs->count("⏱ Idle check: last activity 21600s ago");
    rt.advance(5min);
    EXPECT_FALSE(service.isBackgroundKeepAliveRunning());
    EXPECT_EQ(logs->count("⏱ Idle check: last activity 21600s ago"), checks);
    EXPECT_FALSE(logs->containsSubstring("⏱ Idle check: last activity 2163"));
}

TEST_F(RecoveryTest, VoiceMeanwhilePostponesTheIdleTimeOut) {
    connect();
    service.startTalking();
    service.stopTalking();
    rt.advance(21540s);
    serverAnswers();
    service.onEnterBackground();
    rt.advance(20s);
    service.startTalking();  // voice while in the background
    service.stopTalking();
    rt.advance(5min);
    EXPECT_TRUE(service.isBackgroundKeepAliveRunning());
    EXPECT_FALSE(logs->containsSubstring("⏱ Idle timeout"));
}

// An interruption that ends in the background while connected starts the
// keep-alive whatever the age of the voice (here: none at all); the next
// idle check applies the rule again.
TEST_F(RecoveryTest, AnInterruptionEndingInTheBackgroundRestartsTheKeepAliveUntilTheNextCheck) {
    connect();
    service.onEnterBackground();
    EXPECT_FALSE(service.isBackgroundKeepAliveRunning());
    session.beginInterruption();
    session.endInterruption(true);
    deliverEvents();
    EXPECT_TRUE(logs->contains("🔔 Restarting background keep-alive after interruption"));
    EXPECT_TRUE(service.isBackgroundKeepAliveRunning());
    rt.advance(30s);
    EXPECT_TRUE(logs->contains("⏱ Idle check: no activity recorded, stopping keep-alive"));
    EXPECT_FALSE(service.isBackgroundKeepAliveRunning());
}

TEST_F(RecoveryTest, BackgroundWhileTransmittingKeepsRecordingAndForegroundRestartsAStoppedEngine) {
    connect();
    service.startTalking();
    device.step(5);
    service.onEnterBackground();
    deliverEvents();
    EXPECT_FALSE(logs->contains("🔋 Background audio downgrade: VP bypass + playback only"));
    EXPECT_FALSE(device.isVoiceProcessingBypassed());
    EXPECT_TRUE(service.isBackgroundKeepAliveRunning());  // voice right now
    EXPECT_TRUE(engine.isRecording());
    const auto sent = voiceSent();
    run(1s);
    EXPECT_GT(voiceSent(), sent);

    // The system took the engine away while hidden; coming back starts it,
    // with the handlers and the transmission's recording.
    engine.stop();
    ASSERT_FALSE(engine.onPCMRecorded());
    session.clearCalls();
    service.onEnterForeground();
    deliverEvents();
    EXPECT_FALSE(service.isInBackground());
    EXPECT_FALSE(service.isBackgroundKeepAliveRunning());
    EXPECT_TRUE(logs->contains("📱 Audio engine started for foreground"));
    EXPECT_TRUE(logs->contains("📱 App entered foreground"));
    EXPECT_TRUE(engine.isEngineRunning());
    EXPECT_TRUE(engine.onPCMRecorded());
    EXPECT_TRUE(engine.isRecording());
    EXPECT_EQ(engine.recordingOutputMode(), AudioUnitEngine::RecordingOutputMode::rate8k);
    const auto resumed = voiceSent();
    run(1s);
    EXPECT_GT(voiceSent(), resumed);
    service.stopTalking();

    // With the engine running, foreground starts nothing and installs nothing.
    service.onEnterBackground();
    device.clearSetupCalls();
    logs->clear();
    service.onEnterForeground();
    deliverEvents();
    EXPECT_FALSE(logs->contains("📱 Audio engine started for foreground"));
    for (const auto& call : device.setupCalls()) EXPECT_NE(call.step, AudioSetupStep::createInstance);
}

TEST(RecoveryForegroundTest, ForegroundWhileDisconnectedRestoresTheSessionButStartsNoEngine) {
    Rig rig;
    rig.service.onEnterBackground();
    rig.deliverEvents();
    rig.session.clearCalls();
    rig.service.onEnterForeground();
    rig.deliverEvents();
    EXPECT_EQ(rig.session.calls(),
              std::vector<Call>{Call::setCategory(Category::playAndRecord, Mode::spokenAudio, kPlayAndRecord)});
    EXPECT_FALSE(rig.engine.isEngineRunning());
    EXPECT_TRUE(rig.logs->contains("🔋 Foreground audio restored: VP enabled + playAndRecord"));
    rig.service.stopBackgroundKeepAlive();  // harmless when nothing runs
    EXPECT_FALSE(rig.service.isBackgroundKeepAliveRunning());
}

// ---------------------------------------------------------------- soak

// An hour of random interruptions, device changes, media-services resets,
// background switches and key presses. Afterwards the link is up, the
// service talks only while the key is down and the engine runs and plays.
TEST_F(RecoveryTest, AnHourOfRandomAudioEventsLeavesTheServiceWorking) {
    connect();
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> reason(0, 9);
    bool interrupted = false, background = false, pressed = false;
    const TimePoint end = rt.now() + 1h;
    while (rt.now() < end) {
        if (chance(random) < 0.004) {
            interrupted ? session.endInterruption(chance(random) < 0.5) : session.beginInterruption();
            interrupted = !interrupted;
        }
        if (chance(random) < 0.006)
            session.changeRoute(chance(random) < 0.5 ? headsetRoute() : AudioSession::defaultRoute(),
                                static_cast<uint64_t>(reason(random)));
        if (chance(random) < 0.0005) session.resetMediaServices();
        if (chance(random) < 0.004) {
            background ? service.onEnterForeground() : service.onEnterBackground();
            background = !background;
        }
        if (chance(random) < 0.006) {
            pressed ? service.stopTalking() : service.startTalking();
            pressed = !pressed;
        }
        device.step(2);
        rt.advance(50ms);
        if (rt.now() - lastAnswer >= 2s) serverAnswers();
    }
    if (interrupted) session.endInterruption(true);
    if (background) service.onEnterForeground();
    run(10s);

    EXPECT_GT(count("🔔 Audio restart attempt #1"), 10u);
    EXPECT_TRUE(service.isConnected());
    EXPECT_FALSE(service.isAudioInterrupted());
    EXPECT_EQ(service.isTalking(), pressed);
    EXPECT_TRUE(engine.isEngineRunning());
    EXPECT_TRUE(engine.isPlaybackCallbackActive(100));
    EXPECT_EQ(engine.isRecording(), pressed);
    EXPECT_EQ(count("❌ Final fallback restart also failed: AudioUnit start failed: -1"), 0u);
    if (pressed) {
        const auto sent = voiceSent();
        run(1s);
        EXPECT_GT(voiceSent(), sent);
        service.stopTalking();
    }
    EXPECT_FALSE(service.isTalking());
}

// ---------------------------------------------------------------- real time

// A phone call takes the audio unit away in the middle of a transmission:
// nothing is recorded meanwhile. When it ends, the first restart brings
// sending back: voice arrives before that restart's own verification is due
// (the restart's delay and the verification's window after it; a retry would
// come later still), however long a loaded machine takes for the steps in
// between.
TEST(RecoveryRealTimeTest, TheFirstRestartBringsSendingBackAfterAnInterruptionEnds) {
    ScopedLogCapture logs;
    KZV21TestPeer peer;
    VoiceStation station{Runtime::system(), VirtualAudioDevice::Pacing::realTime};
    station.device->setInputSource(VirtualInputSource::tone(700, 0.3f));
    station.service->connect(configFor(peer, "BG5ABC", 7));
    station.service->startTalking();
    const auto voiceCount = [](const std::vector<KZV21TestPeer::Received>& r) { return countOfType(r, kzv21::kVoice); };
    ASSERT_TRUE(peer.waitUntil([&](const auto& r) { return voiceCount(r) >= 10; }, std::chrono::seconds(10)));

    ASSERT_TRUE(station.device->stallRunningStream());
    station.session->beginInterruption();
    for (int i = 0; i < 1000 && !station.service->isAudioInterrupted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(station.service->isAudioInterrupted());
    // Let what was on its way arrive, then nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t during = peer.receivedOfType(kzv21::kVoice).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(peer.receivedOfType(kzv21::kVoice).size(), during);

    const auto ended = std::chrono::steady_clock::now();
    station.session->endInterruption(true);
    ASSERT_TRUE(peer.waitUntil([&](const auto& r) { return voiceCount(r) > during; }, std::chrono::seconds(20)));
    const auto voice = peer.receivedOfType(kzv21::kVoice);
    const auto resumedAfter = voice.at(during).at - ended;
    const auto resumedMs = std::chrono::duration_cast<std::chrono::milliseconds>(resumedAfter).count();
    RecordProperty("resumed_after_ms", static_cast<int>(resumedMs));
    EXPECT_LT(resumedAfter, PTTService::interruptionRestartDelay + PTTService::restartVerificationDelay)
        << resumedMs << " ms";
    EXPECT_TRUE(logs->contains("✅ Audio engine restarted (attempt #1)"));
    EXPECT_FALSE(logs->contains("🔔 Audio restart attempt #2"));
    EXPECT_TRUE(station.service->isTalking());
    station.service->stopTalking();
    station.service->disconnect();
}

}  // namespace
