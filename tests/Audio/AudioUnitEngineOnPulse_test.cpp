#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/PortAudioDevice.h"
#include "support/AudioSignals.h"
#include "support/AudioTestSupport.h"
#include "support/PlainCapture.h"
#include "support/PulseAudioServer.h"
#include "support/SteppedSignalWriter.h"

using namespace ptt;

namespace {

// Waits for the render callbacks with a limit against a hang. A loaded sound
// server can fail the stream's first poll (ALSA reports a poll error and no
// callback ever comes); the engine then gets one restart, and says so.
bool waitForCallbacks(AudioUnitEngine& engine, bool& restarted) {
    const auto waitFor = [&](std::chrono::seconds span) {
        const auto limit = std::chrono::steady_clock::now() + span;
        while (!engine.isPlaybackCallbackActive(200) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return engine.isPlaybackCallbackActive(200);
    };
    if (waitFor(std::chrono::seconds(10))) return true;
    std::cout << "[ RETRY    ] no render callback within 10 s (sound-server poll error); restarting the engine once\n";
    restarted = true;
    engine.forceRestart();
    return waitFor(std::chrono::seconds(10));
}

// A run of one stream. A loaded machine can spoil one: the server fails its
// first poll (the engine then gets a restart), or the played stream runs dry
// mid-way because the server or this feeder fell behind. What such a run
// met is its `trouble`, told when the run is done again. Of those, only
// what befell the recording (`recordingFellShort`, or capture dropped) can
// spoil what the test judges of it.
struct PlayedRun {
    std::string trouble;
    bool recordingFellShort = false;
    double droppedMs = 0;  // capture dropped as too old while measured
};

// Waits until the recording hands blocks over (up to 5 s): a stream through
// ALSA's pulse plugin starts with most of a second of capture queued behind
// it, which the engine drops as too old while the stream catches up.
// Answers what the engine had dropped by then.
double waitUntilFresh(AudioUnitEngine& engine) {
    const auto freshBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (engine.captureStats().blocks == 0 && std::chrono::steady_clock::now() < freshBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return engine.captureStats().droppedMs;
}

// Counts the played stream's underruns while `counting` is set, and notes when
// the feeder itself falls behind the pace of a voice stream.
struct UnderrunWatch {
    std::atomic<bool> counting{false};
    std::atomic<int> underruns{0};
    std::chrono::milliseconds worstLateness{0};

    void attach(AudioUnitEngine& engine) {
        engine.setPlaybackUnderrunCallback([this] {
            if (counting.load()) underruns.fetch_add(1);
        });
    }
    // Polled at each packet: a server starved of CPU leaves the stream
    // without callbacks, and ALSA then recovers from an underrun the
    // engine's own ring never sees.
    std::atomic<int> callbackGaps{0};
    void noteCallbacks(const AudioUnitEngine& engine) {
        if (counting.load() && !engine.isPlaybackCallbackActive(60)) callbackGaps.fetch_add(1);
    }
    // Hands `packets` packets (makePacket(0), makePacket(1), ...) to the
    // engine at `sampleRate`, one every 20 ms as a voice stream arrives,
    // watching from the eleventh on.
    template <class MakePacket>
    void playAtVoicePace(AudioUnitEngine& engine, int packets, int sampleRate, MakePacket makePacket) {
        auto next = std::chrono::steady_clock::now();
        for (int p = 0; p < packets; ++p) {
            const std::vector<int16_t> pcm = makePacket(p);
            if (p > 0) noteLateness(next);
            noteCallbacks(engine);
            engine.playInt16(pcm, sampleRate);
            if (p == 10) counting = true;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        counting = false;
    }
    void noteLateness(std::chrono::steady_clock::time_point due) {
        const auto late =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - due);
        worstLateness = std::max(worstLateness, late);
    }
    void describe(PlayedRun& run) const {
        if (underruns.load() > 0) {
            run.trouble += std::to_string(underruns.load()) + " underrun(s) of the played stream; ";
        }
        if (callbackGaps.load() > 0) {
            run.trouble += "no callback for over 60 ms " + std::to_string(callbackGaps.load()) + " time(s); ";
        }
        // Three packets late empties the ring's prebuffer: a gap as good as an underrun.
        if (worstLateness >= std::chrono::milliseconds(60)) {
            run.trouble += "the feeder fell " + std::to_string(worstLateness.count()) + " ms behind; ";
        }
    }
};


struct ToneResult : PlayedRun {
    size_t recorded = 0;
    size_t oddBlocks = 0;
    double amplitude = 0;
    double rms = 0;
    bool callbacks = false;
    bool activeAtEnd = false;
    bool fine() const {
        return callbacks && activeAtEnd && recorded >= 8000u * 2 && oddBlocks <= 1 && amplitude > 0.2 * 32767 &&
               std::abs(rms - amplitude / std::numbers::sqrt2) <= amplitude * 0.05;
    }
    // Every check here is of the recording, which a loaded server spoils.
    bool faultBeyondLoad() const { return false; }
};

ToneResult playToneThroughTheEngine(test::PulseAudioServer& server) {
    ToneResult result;
    ThreadRuntime runtime;
    auto engine = std::make_shared<AudioUnitEngine>(runtime, std::make_shared<PortAudioDevice>(),
                                                    std::make_shared<AudioSession>());
    try {
        engine->start();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\nserver log:\n" << server.log();
        return result;
    }
    // The path itself: echo cancellation would take the tone away again.
    engine->setVoiceProcessingEnabled(false);
    UnderrunWatch watch;
    watch.attach(*engine);

    std::mutex mutex;
    std::vector<int16_t> recorded;
    size_t blocks = 0, oddBlocks = 0;
    engine->setOnPCMRecorded([&](std::span<const int16_t> block) {
        std::lock_guard lock(mutex);
        recorded.insert(recorded.end(), block.begin(), block.end());
        ++blocks;
        if (block.size() != 160) ++oddBlocks;
    });
    engine->startRecording();

    // The sound server takes a moment (about 2 s here) before the first
    // callback.
    bool restarted = false;
    result.callbacks = waitForCallbacks(*engine, restarted);
    if (restarted) {
        result.trouble += "no render callback within 10 s (poll error); ";
        result.recordingFellShort = true;
        // A new unit processes its microphone until told otherwise.
        engine->setVoiceProcessingEnabled(false);
    }
    if (result.callbacks) {
        // The tone starts once the recording is fresh, and what was
        // recorded before it is not counted.
        const double droppedBefore = waitUntilFresh(*engine);
        {
            std::lock_guard lock(mutex);
            recorded.clear();
            blocks = oddBlocks = 0;
        }
        // Three seconds of a 1 kHz tone in 20 ms packets, handed over at the
        // pace a voice stream arrives.
        constexpr double kAmplitude = 3000;
        watch.playAtVoicePace(*engine, 150, 8000, [&](int b) {
            std::vector<int16_t> packet(160);
            for (size_t i = 0; i < packet.size(); ++i)
                packet[i] = static_cast<int16_t>(
                    std::lround(kAmplitude * std::sin(2 * std::numbers::pi * 1000 *
                                                      static_cast<double>(static_cast<size_t>(b) * 160 + i) / 8000)));
            return packet;
        });
        result.activeAtEnd = engine->isPlaybackCallbackActive(1500);
        result.droppedMs = engine->captureStats().droppedMs - droppedBefore;
    }
    engine->stopRecording();
    engine->stop();
    engine->setPlaybackUnderrunCallback({});
    watch.describe(result);

    std::lock_guard lock(mutex);
    result.recorded = recorded.size();
    result.oddBlocks = oddBlocks;
    // Three seconds played: a recording well short of it stalled (a poll error).
    if (result.callbacks && (!result.activeAtEnd || recorded.size() < 8000u * 2)) {
        result.recordingFellShort = true;
        result.trouble += "the stream stopped delivering after " + std::to_string(recorded.size()) + " samples, " +
                          std::to_string(std::lround(engine->captureStats().droppedMs)) + " ms dropped as too old; ";
    }
    if (recorded.size() >= 12000) {
        // A second of the middle of the tone, well clear of its start and end.
        const std::vector<float> window(recorded.end() - 12000, recorded.end() - 4000);
        // Measured over 10 ms windows: a period the server skips on a loaded
        // machine shifts the tone's phase and spoils only its own window.
        constexpr size_t kWindow = 80;
        result.amplitude = test::medianWindowedToneAmplitude(window, 1000, 8000, kWindow);
        result.rms = test::medianWindowedRms(window, kWindow);
    }
    return result;
}

struct EchoResult : PlayedRun {
    bool callbacks = false;
    int toldDelayMs = -1;
    double processed = 0;
    double bypassed = 0;
    double reductionDb() const { return 20 * std::log10(bypassed / std::max(processed, 1e-9)); }
    bool fine() const {
        return callbacks && toldDelayMs >= 0 && toldDelayMs <= 500 && bypassed > 1000 && reductionDb() > 10.0;
    }
    // A recording cut short makes the canceller start again and converge
    // anew, which weakens what it takes out; it does not keep the
    // processing from running, nor take nothing out of an echo the
    // monitor heard loud and clear.
    bool faultBeyondLoad() const {
        return callbacks && (toldDelayMs < 0 || (bypassed > 1000 && reductionDb() < kLeastReductionDb));
    }
    static constexpr double kLeastReductionDb = 3;
};

EchoResult playTalkerWithAndWithoutEchoCancellation(test::PulseAudioServer& server) {
    EchoResult result;
    ThreadRuntime runtime;
    auto engine = std::make_shared<AudioUnitEngine>(runtime, std::make_shared<PortAudioDevice>(),
                                                    std::make_shared<AudioSession>());
    try {
        engine->start();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\nserver log:\n" << server.log();
        return result;
    }
    UnderrunWatch watch;
    watch.attach(*engine);
    std::mutex mutex;
    std::vector<int16_t> recorded;
    engine->setOnPCMRecorded([&](std::span<const int16_t> block) {
        std::lock_guard lock(mutex);
        recorded.insert(recorded.end(), block.begin(), block.end());
    });
    engine->setRecordingOutputMode(AudioUnitEngine::RecordingOutputMode::rate16k);
    engine->startRecording();
    bool restarted = false;
    result.callbacks = waitForCallbacks(*engine, restarted);
    if (restarted) {
        result.trouble += "no render callback within 10 s (poll error); ";
        result.recordingFellShort = true;
    }
    if (result.callbacks) {
        // A talker in 20 ms packets at the pace a voice stream arrives;
        // answers the level recorded over the last two seconds.
        const double droppedBefore = waitUntilFresh(*engine);
        const auto far = test::talker(16000 * 12, 16000, 150, 0.3f, 3);
        size_t packet = 0;
        const auto talkFor = [&](int packets) {
            {
                std::lock_guard lock(mutex);
                recorded.clear();
            }
            watch.playAtVoicePace(*engine, packets, 16000, [&](int) {
                std::vector<int16_t> pcm(320);
                for (size_t i = 0; i < pcm.size(); ++i)
                    pcm[i] = static_cast<int16_t>(std::lround(far[(packet * 320 + i) % far.size()] * 32767.0f));
                ++packet;
                return pcm;
            });
            std::lock_guard lock(mutex);
            // The recording runs on the stream's clock: a shortfall against the
            // time that passed means the server skipped periods (an underrun
            // it recovered from) or stopped (a poll error).
            if (recorded.size() < static_cast<size_t>(packets) * 320 * 95 / 100) {
                result.recordingFellShort = true;
                result.trouble += "the stream delivered " + std::to_string(recorded.size()) + " of " +
                                  std::to_string(packets * 320) + " samples; ";
            }
            const size_t n = std::min<size_t>(recorded.size(), 32000);
            std::vector<float> tail(recorded.end() - static_cast<std::ptrdiff_t>(n), recorded.end());
            return test::rms(tail);
        };
        result.processed = talkFor(250);  // 5 s: 3 to converge, 2 measured
        result.toldDelayMs = engine->voiceProcessingDelayMs();
        engine->setVoiceProcessingEnabled(false);
        result.bypassed = talkFor(150);
        result.droppedMs = engine->captureStats().droppedMs - droppedBefore;
    }
    engine->stopRecording();
    engine->stop();
    engine->setPlaybackUnderrunCallback({});
    watch.describe(result);
    return result;
}

}  // namespace

class AudioUnitEngineOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server = test::PulseAudioServer::start(whyNot);
        if (!server) GTEST_SKIP() << "no sound server could be started here: " << whyNot;
    }

    // Runs until one measures fine, three at most, each with a new engine,
    // and leaves the last in `result` for the test to judge in full. A
    // plain client records the same source meanwhile; where the last run's
    // recording fell short or lost capture as too old while the server
    // kept that client waiting too, and what was dropped is no more than
    // those waits explain, the machine held the server up and the test
    // skips (leaving `result` empty, as on a failure). So an engine whose
    // stream stalls, or that loses or spoils what it records, fails on a
    // machine that lets a plain client through; one that drops its capture
    // fails on any; and one that spoils a recording it got whole, or whose
    // fault no hold-up explains (an echo canceller that never starts),
    // fails whatever the load.
    template <class Result>
    void runJudgingTheLast(const char* what, Result (*play)(test::PulseAudioServer&), std::optional<Result>& result) {
        test::PlainCapture plain(nullptr);
        plain.start();
        plain.waitForFirstBlock();
        constexpr int kRuns = 3;
        for (int run = 1;; ++run) {
            plain.restartWaits();
            Result r = play(*server);
            const auto plainWait = plain.longestWait();
            const auto plainHeldUp = plain.heldUp();
            if (HasFailure()) return;
            const std::string context = r.trouble + std::to_string(std::lround(r.droppedMs)) +
                                        " ms of capture dropped as too old while measured; " +
                                        "a plain client beside it waited " +
                                        std::to_string(plainWait.count()) + " ms at most for a block, " +
                                        std::to_string(plainHeldUp.count()) + " ms beyond two blocks in all";
            if (!r.fine() && run < kRuns) {
                std::cout << "[ RETRY    ] " << what << " in run " << run << " (" << context
                          << "); again with a new engine" << std::endl;
                RecordProperty("retried_" + std::to_string(run), context);
                continue;
            }
            // A server held up for H drops some H of capture as too old
            // when it catches up: twice that and a few blocks is the most a
            // loaded machine explains. An engine that drops more (one that
            // dates what it records too old drops it all) is judged.
            const bool dropsExplained =
                r.droppedMs <= 2 * static_cast<double>(plainHeldUp.count()) + kDropsBeyondHoldUpsMs;
            const bool recordingSpoilt = r.recordingFellShort || r.droppedMs > 0;
            if (!r.fine() && recordingSpoilt && !r.faultBeyondLoad() &&
                plainWait >= test::PlainCapture::kServerHeldUp && dropsExplained)
                GTEST_SKIP() << what << " in the last of " << kRuns << " runs, on a loaded machine (" << context
                             << ")";
            if (!r.fine()) std::cout << "[ NOTE     ] the last run: " << context << std::endl;
            result = std::move(r);
            return;
        }
    }

    static constexpr double kDropsBeyondHoldUpsMs = 300;
    std::unique_ptr<test::PulseAudioServer> server;
};

// The whole engine on the desktop's path: PortAudio -> ALSA -> a private
// PulseAudio whose null sink's monitor is the microphone, on real threads. A
// tone handed to playInt16 must come back through onPCMRecorded.
TEST_F(AudioUnitEngineOnPulse, APlayedToneComesBackThroughTheRecordingPath) {
    std::optional<ToneResult> run;
    runJudgingTheLast("the tone did not come back cleanly", &playToneThroughTheEngine, run);
    if (!run) return;
    const ToneResult& r = *run;

    ASSERT_TRUE(r.callbacks) << "no callbacks; server log:\n" << server->log();
    EXPECT_TRUE(r.activeAtEnd);
    ASSERT_GE(r.recorded, 8000u * 2) << "server log:\n" << server->log();
    EXPECT_LE(r.oddBlocks, 1u) << "only the flush at the end may be short";
    EXPECT_GT(r.amplitude, 0.2 * 32767) << "the tone did not come back";
    // Essentially nothing but the tone.
    EXPECT_NEAR(r.rms, r.amplitude / std::numbers::sqrt2, r.amplitude * 0.05);
}

// The same path with the voice processing on: the null sink's monitor hears
// exactly what was played, a perfect echo, and the echo canceller, told the
// round-trip latency PortAudio's time stamps show, takes it out. With bypass
// the echo is back at full level.
TEST_F(AudioUnitEngineOnPulse, ThePlayedSoundIsCancelledFromTheRecording) {
    std::optional<EchoResult> run;
    runJudgingTheLast("the echo was not cancelled", &playTalkerWithAndWithoutEchoCancellation, run);
    if (!run) return;
    const EchoResult& r = *run;

    ASSERT_TRUE(r.callbacks) << "no callbacks; server log:\n" << server->log();
    RecordProperty("told_delay_ms", r.toldDelayMs);
    RecordProperty("echo_reduction_db", static_cast<int>(r.reductionDb()));
    EXPECT_GE(r.toldDelayMs, 0);
    EXPECT_LE(r.toldDelayMs, 500);
    ASSERT_GT(r.bypassed, 1000) << "the monitor must hear the speaker";
    EXPECT_GT(r.reductionDb(), 10.0);
}

namespace {

using SteadyClock = std::chrono::steady_clock;
using Age = test::SteppedSignalWriter::Age;

// Blocks as they were handed over, for the stepped signal to date.
struct TimedBlocks {
    struct Block {
        SteadyClock::time_point at;
        std::vector<int16_t> samples;
    };
    std::mutex mutex;
    std::vector<Block> blocks;

    void add(std::span<const int16_t> samples, SteadyClock::time_point at) {
        std::lock_guard lock(mutex);
        blocks.push_back({at, {samples.begin(), samples.end()}});
    }
    std::vector<Block> take() {
        std::lock_guard lock(mutex);
        return std::exchange(blocks, {});
    }
};

struct Window {
    double recordedMs = 0;  // of sound handed over
    std::vector<Age> ages;  // of the blocks with a readable plateau
};

Window measure(const test::SteppedSignalWriter& writer, const std::vector<TimedBlocks::Block>& blocks, int rate) {
    Window w;
    for (const auto& b : blocks) {
        w.recordedMs += 1000.0 * static_cast<double>(b.samples.size()) / rate;
        if (const auto age = writer.ageOf(b.samples, rate, b.at)) w.ages.push_back(*age);
    }
    return w;
}

double medianMs(std::vector<Age> ages, std::chrono::milliseconds Age::*end) {
    if (ages.empty()) return 0;
    std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(ages.size() / 2), ages.end(),
                     [end](const Age& a, const Age& b) { return a.*end < b.*end; });
    return static_cast<double>((ages[ages.size() / 2].*end).count());
}

}  // namespace

// A sound server held up for longer than the speaker's buffer (a loaded
// desktop does so now and then) leaves the duplex stream behind ALSA's pulse
// plugin with captured sound it can only catch up by what the speaker has
// room for; the rest waited in front of every later cycle, so the recording
// ran that late for good, and the engine, bounding the age of what it
// sends, dropped all of it: the rest of a turn, and every later turn, lost,
// while a plain client of the same server was fresh again at once. After the
// hold the recording must go on, as fresh as the plain client's beside it
// (both dated by a stepped signal the server plays, not by their own stamps).
TEST_F(AudioUnitEngineOnPulse, AfterTheServerIsHeldUpTheRecordingGoesOnAsFreshAsAPlainClients) {
    test::SteppedSignalWriter writer;
    writer.start();
    TimedBlocks plainBlocks;
    test::PlainCapture plain([&](std::span<const int16_t> block, SteadyClock::time_point at) { plainBlocks.add(block, at); });
    plain.start();
    plain.waitForFirstBlock();

    TimedBlocks engineBlocks;  // outlives the engine that fills it
    ThreadRuntime runtime;
    auto device = std::make_shared<PortAudioDevice>();
    auto engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
    ASSERT_NO_THROW(engine->start()) << server->log();
    // The stepped levels pass unprocessed.
    engine->setVoiceProcessingEnabled(false);
    engine->setOnPCMRecorded([&](std::span<const int16_t> block) { engineBlocks.add(block, SteadyClock::now()); });
    engine->startRecording();
    bool restarted = false;
    ASSERT_TRUE(waitForCallbacks(*engine, restarted)) << "no callbacks; server log:\n" << server->log();
    if (restarted) engine->setVoiceProcessingEnabled(false);
    const auto flowing = [&] {
        const auto limit = SteadyClock::now() + std::chrono::seconds(10);
        while (SteadyClock::now() < limit && (!writer.playing() || engine->captureStats().blocks == 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return writer.playing() && engine->captureStats().blocks > 0;
    };
    ASSERT_TRUE(flowing()) << "nothing recorded in 10 s while a plain client got " << plain.blocks()
                           << " blocks; server log:\n"
                           << server->log();

    // The hold: longer than the engine keeps a backlog within a turn.
    constexpr auto kHold = std::chrono::milliseconds(400);
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(kHold);
    ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Two seconds judged. A loaded machine holds the server, the stream's
    // thread or the drain up again now and then, and the recording loses
    // or delays a little of what the plain client got: the window is
    // judged again (twice at most) where the plain client was held up, the
    // stream had to drop a backlog again or the engine dropped capture
    // meanwhile. What is judged is what the hold did: a recording lost for
    // good, or one that stays as late as the hold was long. A window with
    // nothing recorded while the plain client got a second of sound is
    // judged at once: load delays a recording, it does not silence it
    // (and a stream left behind can come back by chance later, when a
    // loaded server makes it run dry and start afresh).
    constexpr auto kJudged = std::chrono::seconds(2);
    for (int run = 1;; ++run) {
        (void)engineBlocks.take();
        (void)plainBlocks.take();
        plain.restartWaits();
        const uint64_t restartsBefore = device->captureBacklogsDropped();
        const double droppedBefore = engine->captureStats().droppedMs;
        std::this_thread::sleep_for(kJudged);
        const Window mine = measure(writer, engineBlocks.take(), 8000);
        const Window theirs = measure(writer, plainBlocks.take(), 48000);
        const auto plainWait = plain.longestWait();
        const uint64_t restarts = device->captureBacklogsDropped() - restartsBefore;
        const double dropped = engine->captureStats().droppedMs - droppedBefore;
        const double mineLeast = medianMs(mine.ages, &Age::least);
        const double theirsMost = medianMs(theirs.ages, &Age::most);
        // Well short of the hold: a block of 20 ms against the plain
        // client's 10, the drain's wait for it, the resampler, and a drain
        // a loaded machine keeps behind for a while.
        constexpr double kSlackMs = 100;
        const bool recorded = mine.recordedMs >= 0.5 * theirs.recordedMs;
        const bool fresh = !mine.ages.empty() && !theirs.ages.empty() && mineLeast <= theirsMost + kSlackMs;
        const std::string context =
            "recorded " + std::to_string(std::lround(mine.recordedMs)) + " ms against the plain client's " +
            std::to_string(std::lround(theirs.recordedMs)) + " ms; median age at least " +
            std::to_string(std::lround(mineLeast)) + " ms (" + std::to_string(mine.ages.size()) +
            " blocks dated) against the plain client's at most " + std::to_string(std::lround(theirsMost)) +
            " ms; meanwhile the engine dropped " + std::to_string(std::lround(dropped)) +
            " ms as too old, the stream dropped a backlog " + std::to_string(restarts) +
            " time(s) (" + std::to_string(device->captureBacklogsDropped()) +
            " in all) and the plain client waited " + std::to_string(plainWait.count()) + " ms at most";
        RecordProperty("run_" + std::to_string(run), context);
        if (recorded && fresh) break;
        const bool silenced = mine.recordedMs == 0 && theirs.recordedMs >= 1000;
        const bool loaded = plainWait >= test::PlainCapture::kServerHeldUp || restarts > 0 || dropped > 0;
        if (run < 3 && loaded && !silenced) {
            std::cout << "[ RETRY    ] a loaded machine held the recording up again (" << context << ")"
                      << std::endl;
            continue;
        }
        EXPECT_TRUE(recorded) << "the recording did not go on after the hold: " << context;
        EXPECT_TRUE(fresh) << "the recording stayed behind after the hold: " << context;
        break;
    }
    engine->stopRecording();
    engine->stop();
    writer.stop();
}
