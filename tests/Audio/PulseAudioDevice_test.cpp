#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/PulseAudioDevice.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Runtime/ThreadPriority.h"
#include "support/PlainCapture.h"
#include "support/PlainSpeaker.h"
#include "support/PulseAudioServer.h"
#include "support/SteppedSignalWriter.h"

// The engine on the native sound-server device, against a private
// PulseAudio whose null sink's monitor is the microphone. A writer plays a
// stepped signal into the sink, so every recorded block tells how long ago
// the server took it into the mix: the test measures the age itself, not
// through the engine's own stamps. The writer knows that moment only within
// a bracket; a block fails a check only when its whole bracket does.

using namespace ptt;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// What the measured age may exceed the engine's bound by: the monitor hands
// over what the sink mixes a little after the mix (its rewindable part), and
// the blocks pass through the resampler.
constexpr double kMeasurementSlackMs = 20;
// What a turn checked for freshness holds at least.
constexpr size_t kTurnBlocks = 8;
constexpr double kBoundMs = 60;
// Inside a turn a hiccup's backlog is handed over late rather than dropped,
// up to this age.
constexpr double kBacklogBoundMs =
    std::chrono::duration<double, std::milli>(AudioUnitEngine::maxCaptureBacklog).count();
// What a resumed turn may lose at its start at most (a loaded sound server
// takes a while to capture again).
constexpr double kResumeCutMs = 250;

using Age = test::SteppedSignalWriter::Age;

double ms(std::chrono::milliseconds d) { return static_cast<double>(d.count()); }

struct Block {
    SteadyClock::time_point at;
    std::vector<int16_t> samples;
    double engineAgeMs = 0;  // what the engine measured for it
};

class Recorder {
public:
    explicit Recorder(AudioUnitEngine& engine) : engine_(engine) {
        engine.setOnPCMRecorded([this](std::span<const int16_t> block) {
            Block b{SteadyClock::now(), {block.begin(), block.end()}, engine_.captureStats().lastBlockAgeMs};
            {
                std::lock_guard lock(mutex_);
                blocks_.push_back(std::move(b));
            }
            // A held drain: the recording-drain queue is kept busy for a
            // second, as a loaded machine or a stopped process would.
            if (hold_.exchange(false)) {
                std::this_thread::sleep_for(1s);
                held_ = true;
            }
        });
    }
    void holdOnce() { hold_ = true; }
    bool held() const { return held_.load(); }
    std::vector<Block> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(blocks_, {});
    }

private:
    AudioUnitEngine& engine_;
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::atomic<bool> hold_{false};
    std::atomic<bool> held_{false};
};

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (!condition()) {
        if (SteadyClock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The measured age of the first of the first three blocks that has a
// readable plateau (a block's edge may fall on a step's edge, and a block
// after a gap starts with the resampler's warm-up), and its place.
std::optional<std::pair<size_t, Age>> firstMeasuredAge(const test::SteppedSignalWriter& writer,
                                                       const std::vector<Block>& blocks) {
    for (size_t i = 0; i < blocks.size() && i < 3; ++i)
        if (const auto age = writer.ageOf(blocks[i].samples, 8000, blocks[i].at)) return std::pair{i, *age};
    return std::nullopt;
}

// The measured ages of the blocks (those with a readable plateau).
std::vector<Age> measuredAges(const test::SteppedSignalWriter& writer, const std::vector<Block>& blocks, int rate) {
    std::vector<Age> ages;
    for (const auto& b : blocks)
        if (const auto age = writer.ageOf(b.samples, rate, b.at)) ages.push_back(*age);
    return ages;
}

// Runs pactl against the private server (found through the environment the
// server set); answers its exit status.
int pactl(const std::string& arguments) {
    const int status = std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

// The index of the server's one capture stream (the engine's), if any.
std::optional<unsigned> sourceOutputIndex() {
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen("pactl list short source-outputs 2>/dev/null", "r"), ::pclose);
    if (!out) return std::nullopt;
    unsigned index = 0;
    if (std::fscanf(out.get(), "%u", &index) != 1) return std::nullopt;
    return index;
}

// Whether the server holds the device's speaker stream corked, by its own
// account (not the device's): nothing if it lists no such stream.
std::optional<bool> speakerCorkedOnServer() {
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen("LC_ALL=C pactl list sink-inputs 2>/dev/null", "r"), ::pclose);
    if (!out) return std::nullopt;
    std::string listing;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;) listing.append(buffer, n);
    for (size_t at = listing.find("Sink Input #"); at != std::string::npos;) {
        const size_t next = listing.find("Sink Input #", at + 1);
        const std::string entry = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
        if (entry.find("media.name = \"Speaker\"") == std::string::npos ||
            entry.find("application.name = \"Veltrano\"") == std::string::npos)
            continue;
        return entry.find("Corked: yes") != std::string::npos;
    }
    return std::nullopt;
}

}  // namespace

// A test whose recorded signal never came through skips, blaming a loaded
// server, unless flows() found the server was not to blame and failed it.
#define SKIP_UNLESS_FLOWING(flowing)                                                                         \
    if (!(flowing)) {                                                                                        \
        if (!HasFailure()) GTEST_SKIP() << "the recorded signal never came through (a loaded sound server)"; \
        return;                                                                                              \
    }

class PulseAudioDeviceOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server = test::PulseAudioServer::start(whyNot);
        if (!server) GTEST_SKIP() << "no sound server could be started here: " << whyNot;
        PulseAudioDevice::Options options;
        options.session = session;
        // What these tests prove starts once the stream is up; a loaded
        // server (a sanitizer build beside busy processes) took longer than
        // the app's 3 s to let the first one in.
        options.connectTimeout = 30s;
        configure(options);
        device = std::make_shared<PulseAudioDevice>(options);
        engine = std::make_shared<AudioUnitEngine>(runtime, device, session);
        engine->setIdlePauseAfter(1s);  // pauses within these tests' few seconds of quiet
    }

    virtual void configure(PulseAudioDevice::Options&) {}

    void TearDown() override {
        writer.stop();
        if (engine) engine->stop();
    }

    // Starts the engine and the writer; answers once the recorded signal
    // flows (a plateau is recorded), or skips when a loaded server never
    // gets going.
    bool startFlowing(Recorder& recorder) {
        try {
            engine->start();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\nserver log:\n" << server->log();
            return false;
        }
        // The path itself: the echo canceller and noise suppression would
        // change the levels the ages are read from.
        engine->setVoiceProcessingEnabled(false);
        writer.start();
        return flows(recorder);
    }

    bool flows(Recorder& recorder) {
        const uint64_t deliveries = device->counters().captureDeliveries;
        const double droppedBefore = engine->captureStats().droppedMs;
        size_t blocksSeen = 0;
        // A plain client records the same source meanwhile: what the server
        // delivered fresh to it, it delivered to the device as well.
        std::atomic<int> plainRead{0};
        std::atomic<int> plainFresh{0};
        test::PlainCapture plain([&](std::span<const int16_t> block, SteadyClock::time_point at) {
            if (const auto age = writer.ageOf(block, 48000, at)) {
                ++plainRead;
                if (ms(age->most) <= kBoundMs) ++plainFresh;
            }
        });
        plain.start();
        engine->startRecording();
        const bool ok = waitUntil(
            [&] {
                const auto blocks = recorder.take();
                blocksSeen += blocks.size();
                return !measuredAges(writer, blocks, 8000).empty();
            },
            10s);
        engine->stopRecording();
        plain.stop();
        recorder.take();
        if (ok) return true;
        const double dropped = engine->captureStats().droppedMs - droppedBefore;
        const std::string figures =
            strf("%zu blocks recorded, %.0f ms dropped as too old; a plain client beside it read the signal in %d "
                 "of its %llu blocks, %d of them at most %.0f ms old",
                 blocksSeen, dropped, plainRead.load(), static_cast<unsigned long long>(plain.blocks()),
                 plainFresh.load(), kBoundMs);
        std::cout << "[ NOTE     ] the recorded signal did not come through: " << figures << std::endl;
        // A loaded server hands capture over late or not at all, to any
        // client. One that gave a plain client fresh signal in four of its
        // five blocks or more gave it to the device too: a device that
        // dates its blocks too old (the engine drops them all) or delivers
        // something else. (Beside such a device a plain client got it fresh
        // in 94-99% of its blocks, on a quiet machine and beside 32 busy
        // processes alike; a machine loaded that far let a plain client
        // through fresh in 11-56% of them, and the device's longer path, a
        // drain thread and a small capture limit, not at all.)
        EXPECT_LT(5 * static_cast<uint64_t>(plainFresh.load()), 4 * plain.blocks())
            << "the server delivered fresh capture, but none was recorded: " << figures;
        // One that delivered all along while no block came and nothing was
        // dropped is a device whose cycles never ran.
        if (blocksSeen == 0) {
            EXPECT_TRUE(device->counters().captureDeliveries < deliveries + 100 || dropped >= 100)
                << "the server delivered capture (" << device->counters().captureDeliveries - deliveries
                << " times), but no block was recorded and " << dropped << " ms dropped as too old";
        }
        return false;
    }

    // One turn of `length`, longer until `blocks` blocks came (a loaded
    // server hands capture over late, and the engine drops what is too old
    // by then), for 5 s at most; answers its blocks.
    std::vector<Block> turn(Recorder& recorder, std::chrono::milliseconds length, size_t blocks = kTurnBlocks) {
        recorder.take();
        std::vector<Block> taken;
        engine->startRecording();
        std::this_thread::sleep_for(length);
        waitUntil(
            [&] {
                for (auto& b : recorder.take()) taken.push_back(std::move(b));
                return taken.size() >= blocks;
            },
            5s);
        engine->stopRecording();
        for (auto& b : recorder.take()) taken.push_back(std::move(b));
        return taken;
    }

    // Half of the blocks read: the stepped signal came through.
    bool signalCameThrough(const std::vector<Block>& blocks) const {
        return measuredAges(writer, blocks, 8000).size() >= blocks.size() / 2;
    }

    // A turn in which the stepped signal came through: the writer, a thread
    // at normal priority with 60 ms queued, runs dry on a loaded machine and
    // the sink then carries silence, which says nothing of the engine. Such a turn is done again, twice at most,
    // as the end-to-end test does a press whose own signal faltered; the
    // last one is answered.
    std::vector<Block> readableTurn(Recorder& recorder, std::chrono::milliseconds length) {
        std::vector<Block> blocks;
        for (int attempt = 0; attempt < 3; ++attempt) {
            blocks = turn(recorder, length);
            if (signalCameThrough(blocks)) break;
        }
        return blocks;
    }

    // A press on a stream whose capture had stopped (paused, or playing
    // only): the turn is fresh and starts with audio recorded shortly after
    // the press, so neither stale audio nor a cut start. A turn whose
    // stepped signal did not come through at its start (the writer ran dry)
    // is pressed again, twice at most, once `settle` has brought the stream
    // back to where the press found it.
    void pressedTurnStartsAfterThePress(Recorder& recorder, const char* what,
                                        const std::function<bool()>& settle) {
        double droppedBefore = 0;
        SteadyClock::time_point press;
        std::vector<Block> blocks;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                ASSERT_TRUE(settle()) << what << ": the stream did not settle again for another press";
            }
            droppedBefore = engine->captureStats().droppedMs;
            press = SteadyClock::now();
            blocks = turn(recorder, 500ms);
            if (signalCameThrough(blocks) && firstMeasuredAge(writer, blocks)) break;
        }
        RecordProperty("turn_dropped_ms", strf("%.0f", engine->captureStats().droppedMs - droppedBefore));
        ASSERT_NO_FATAL_FAILURE(expectFresh(blocks, what));
        // The first block with a readable plateau, taken back to the turn's
        // first sample.
        const auto first = firstMeasuredAge(writer, blocks);
        ASSERT_TRUE(first) << what << ": no plateau in the turn's first blocks";
        const auto& [i, age] = *first;
        const auto since = [&](std::chrono::milliseconds ageOfBlock) {
            const auto start = blocks[i].at - ageOfBlock - std::chrono::milliseconds(20 * i);
            return std::chrono::duration<double, std::milli>(start - press).count();
        };
        // The latest the turn's first sample can have been taken, and the
        // earliest. How soon after the press the sound server starts
        // capturing again is a matter of its load (the benchmark's figure);
        // a press that loses a good part of the turn is a fault.
        EXPECT_GE(since(age.least), -(10 + kMeasurementSlackMs)) << what << ": audio from before the press";
        EXPECT_LE(since(age.most), kResumeCutMs) << what << ": the start of the turn was lost";
        RecordProperty("press_to_first_sample_ms", strf("%.0f..%.0f", since(age.most), since(age.least)));
        // How long a new capture stream keeps a press waiting for sound.
        RecordProperty("press_to_first_block_ms",
                       strf("%.0f", std::chrono::duration<double, std::milli>(blocks.front().at - press).count()));
    }

    // `opens`: the blocks open a turn, whose first block is fresh by the
    // engine's own dating too.
    void expectFresh(const std::vector<Block>& blocks, const char* what, bool opens = true) {
        std::string trace;
        for (const auto& b : blocks) {
            const auto age = writer.ageOf(b.samples, 8000, b.at);
            trace += age ? strf(" %.0f/%.0f-%.0f", b.engineAgeMs, ms(age->least), ms(age->most))
                         : strf(" %.0f/-", b.engineAgeMs);
        }
        SCOPED_TRACE(std::string(what) + ": engine/measured ages (ms):" + trace);
        ASSERT_GE(blocks.size(), kTurnBlocks) << what;
        // A turn's first block is fresh; after it a loaded server's hiccup
        // may leave blocks late, never dropped up to the backlog's bound.
        if (opens) {
            EXPECT_LE(blocks.front().engineAgeMs, kBoundMs) << what;
        }
        for (const auto& b : blocks) EXPECT_LE(b.engineAgeMs, kBacklogBoundMs) << what;
        const auto ages = measuredAges(writer, blocks, 8000);
        ASSERT_GE(ages.size(), blocks.size() / 2) << what << ": the stepped signal did not come through";
        for (const auto& age : ages) EXPECT_LE(ms(age.least), kBacklogBoundMs + kMeasurementSlackMs) << what;
    }

    // Runs `attempt` until it holds, `attempts` times at most; the failures
    // of all but the last are shown and set aside, the last is judged in
    // full. For what a loaded machine spoils now and then and a fault spoils
    // every time.
    void judgingTheLast(int attempts, const std::string& what, const std::function<void()>& attempt) {
        for (int i = 1; i < attempts; ++i) {
            ::testing::TestPartResultArray results;
            {
                ::testing::ScopedFakeTestPartResultReporter intercept(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
                attempt();
            }
            int failed = 0;
            std::string first;
            for (int k = 0; k < results.size(); ++k)
                if (const auto& r = results.GetTestPartResult(k); r.failed() && failed++ == 0) first = r.summary();
            if (failed == 0) return;
            const std::string failures = strf("%d failures, the first: %s", failed, first.c_str());
            std::cout << "[ RETRY    ] " << what << ", attempt " << i << " of " << attempts << ": " << failures
                      << std::endl;
            RecordProperty(strf("retried_%d", i), failures);
        }
        attempt();
    }

    ThreadRuntime runtime;
    std::shared_ptr<AudioSession> session = std::make_shared<AudioSession>();
    std::unique_ptr<test::PulseAudioServer> server;
    std::shared_ptr<PulseAudioDevice> device;
    std::shared_ptr<AudioUnitEngine> engine;
    test::SteppedSignalWriter writer;
};

// A drain held up for a second mid-turn leaves a second of recording behind
// it; none of it reaches the handler, the first block after the hold is
// fresh, and so is the whole next turn, which starts after its press.
TEST_F(PulseAudioDeviceOnServer, AfterAHeldDrainTheNextBlocksAndTheNextTurnAreFresh) {
    Recorder recorder(*engine);
    SKIP_UNLESS_FLOWING(startFlowing(recorder));

    const auto before = readableTurn(recorder, 300ms);
    expectFresh(before, "before the hold");

    // The hold, in a turn of its own. Its first block after the hold is cut
    // at the bound by the engine's dating, which rests on the server's
    // timing and on a loaded machine may stray from the measured age by more
    // than the slack for a while; the next turn's stream is timed afresh. So
    // a turn that fails is held again, twice at most, and the last is judged
    // in full: an engine that keeps the backlog of a long stall fails every
    // one of them.
    judgingTheLast(3, "after the hold", [&] {
        recorder.take();
        engine->startRecording();
        std::this_thread::sleep_for(100ms);
        const auto droppedBefore = engine->captureStats().droppedMs;
        recorder.holdOnce();
        ASSERT_TRUE(waitUntil([&] { return recorder.held(); }, 5s));
        // From the held block on: at least 300 ms, and until a turn's worth
        // of blocks came after it (a loaded server hands capture over late).
        std::vector<Block> blocks;
        size_t heldAt = 0;
        const auto blocksAfterTheHold = [&] {
            for (auto& b : recorder.take()) blocks.push_back(std::move(b));
            for (size_t i = 1; i < blocks.size(); ++i)
                if (blocks[i].at - blocks[i - 1].at >= 900ms) heldAt = i;
            return heldAt > 0 ? blocks.size() - heldAt : 0;
        };
        std::this_thread::sleep_for(300ms);
        waitUntil([&] { return blocksAfterTheHold() >= kTurnBlocks; }, 5s);
        engine->stopRecording();
        blocksAfterTheHold();
        ASSERT_GT(heldAt, 0u) << "no block came after the hold";
        const std::vector<Block> after(blocks.begin() + static_cast<std::ptrdiff_t>(heldAt), blocks.end());
        expectFresh(after, "after the hold", false);
        const auto firstAge = firstMeasuredAge(writer, after);
        ASSERT_TRUE(firstAge);
        const Block& first = after[firstAge->first];
        EXPECT_LE(ms(firstAge->second.least), kBoundMs + kMeasurementSlackMs)
            << strf("the first block after the hold (block %zu, %.0f ms old by the engine, %.0f-%.0f ms measured)",
                    firstAge->first, first.engineAgeMs, ms(firstAge->second.least), ms(firstAge->second.most));
        EXPECT_GE(engine->captureStats().droppedMs - droppedBefore, 800.0) << "the second behind the hold was dropped";
    });
    if (HasFatalFailure()) return;

    const auto press = SteadyClock::now();
    const auto next = turn(recorder, 500ms);
    ASSERT_NO_FATAL_FAILURE(expectFresh(next, "the next turn"));
    // Every block was recorded after the press (less one cycle, and the
    // measurement's slack for what is measured), the first by the engine's
    // own age too: none of the second left behind the hold comes late. A
    // block's plateau may be unreadable (a step the loaded server took
    // twice); expectFresh has made sure most are read.
    const auto sincePress = [&](const Block& b) {
        return std::chrono::duration<double, std::milli>(b.at - press).count();
    };
    for (size_t i = 0; i < next.size(); ++i) {
        if (const auto age = writer.ageOf(next[i].samples, 8000, next[i].at)) {
            EXPECT_LE(ms(age->least), sincePress(next[i]) + 10 + kMeasurementSlackMs) << "block " << i;
        }
    }
    EXPECT_LE(next.front().engineAgeMs, sincePress(next.front()) + 10.5);
    RecordProperty("worst_engine_age_ms", static_cast<int>(engine->captureStats().worstBlockAgeMs));
}

// A capture stream whose server keeps less than a cycle for it: the pieces
// of a cycle wait in libpulse's queue, which holds no more than that, so
// the device keeps room for two cycles whatever it is given.
class PulseAudioDeviceWithASmallCaptureLimit : public PulseAudioDeviceOnServer {
protected:
    void configure(PulseAudioDevice::Options& options) override { options.captureMaxFrames = 240; }
};

TEST_F(PulseAudioDeviceWithASmallCaptureLimit, StillRecordsFreshTurns) {
    Recorder recorder(*engine);
    SKIP_UNLESS_FLOWING(startFlowing(recorder));
    expectFresh(readableTurn(recorder, 300ms), "a 5 ms capture limit");
}

// An engine that neither records nor plays corks its streams: no cycle runs
// and the watchdog still takes it for alive. A press uncorks it and the turn
// starts with audio recorded just after the press; sound to play uncorks it
// and the render callbacks run again.
TEST_F(PulseAudioDeviceOnServer, AnIdleEngineCorksItsStreamsAndResumesOnAPressOrOnSound) {
    Recorder recorder(*engine);
    SKIP_UNLESS_FLOWING(startFlowing(recorder));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "uncorked by a press" : "uncorked by sound to play");
        ASSERT_TRUE(waitUntil([&] { return engine->isUnitPaused(); }, 4s)) << "the idle engine never paused";
        std::this_thread::sleep_for(100ms);  // a cycle under way when it paused
        const uint64_t cycles = device->counters().cycles;
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(device->counters().cycles, cycles) << "cycles ran while paused";
        EXPECT_TRUE(engine->isPlaybackCallbackActive(1000)) << "paused is not dead";

        if (round == 0) {
            pressedTurnStartsAfterThePress(recorder, "the turn after the pause", [&] {
                return waitUntil([&] { return engine->isUnitPaused(); }, 4s);
            });
        } else {
            engine->playInt16(std::vector<int16_t>(1600, 0), 8000);
            EXPECT_FALSE(engine->isUnitPaused());
            ASSERT_TRUE(waitUntil([&] { return device->counters().cycles > cycles + 5; }, 2s))
                << "the streams did not come back";
            std::this_thread::sleep_for(1200ms);
            EXPECT_TRUE(engine->isPlaybackCallbackActive(1000));
        }
        EXPECT_GT(device->counters().cycles, cycles);
    }
    EXPECT_GE(device->counters().pauses, 2u);
}

// An engine that plays but does not record has no capture stream: the
// server hands nothing over and the speaker's requests pace the cycles, so
// the sound is played and the loop wakes once per played block, from the
// start and after a turn. A press starts capturing with audio recorded
// after it.
TEST_F(PulseAudioDeviceOnServer, AnEngineThatOnlyPlaysIsPacedByItsSpeakerAndAPressCapturesFresh) {
    Recorder recorder(*engine);
    engine->setIdlePauseAfter(60s);
    writer.start();
    try {
        engine->start();
    } catch (const std::exception& e) {
        FAIL() << e.what() << "\nserver log:\n" << server->log();
    }
    engine->setVoiceProcessingEnabled(false);
    // A received stream of 20 ms packets at 8 kHz, paced. Silent: the
    // speaker here is the microphone's sink, and the recorded signal must
    // stay readable.
    std::atomic<bool> playing{true};
    // Packets handed to the engine: a producer held up by a loaded machine
    // catches up in a burst, and the ring holds that burst for a while.
    std::atomic<uint64_t> produced{0};
    std::thread producer([&] {
        const std::vector<int16_t> packet(160, 0);
        auto next = SteadyClock::now();
        while (playing) {
            engine->playInt16(packet, 8000);
            produced.fetch_add(1);
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    });
    // The yardstick: a plain client beside the device, playing into the
    // same sink with the device's speaker's buffering. A loaded machine
    // holds the server up, and a server held up asks a stream for less than
    // the time that passed (and never for the rest): 35-95% of it beside
    // 32 busy processes, for both streams alike over most spans, while a
    // device that answers the server's requests with silence of its own or
    // stalls its cycles falls behind the plain client alone.
    test::PlainSpeaker plain({.targetFrames = PulseAudioDevice::Options{}.playbackTargetFrames,
                              .prebufferFrames = 2 * kAudioDeviceFramesPerCallback,
                              .blockFrames = kAudioDeviceFramesPerCallback});
    plain.start();
    // A sound server that has just started takes a second or two to play
    // in time; what queued up meanwhile goes.
    const bool started = waitUntil([&] { return device->counters().cycles >= 300 && plain.playing(); }, 10s);
    engine->clearPlayBuffer();
    const auto onlyPlaying = [&](const char* when) {
        SCOPED_TRACE(when);
        std::this_thread::sleep_for(300ms);  // deliveries under way at a turn's end
        const int levelBefore = engine->playbackStats().bufferLevelMs;
        const auto before = device->counters();
        const uint64_t plainBefore = plain.framesWritten();
        const uint64_t producedBefore = produced.load();
        const auto start = SteadyClock::now();
        // Written by the device against the plain client, span by span: a
        // loaded machine holds one stream up now and then and not the other,
        // which spoils only its spans, while a device that falls behind does
        // so in most of them.
        std::vector<double> keptUp;
        std::string spans;
        uint64_t written = before.playbackFramesWritten;
        uint64_t played = plainBefore;
        for (int span = 0; span < 10; ++span) {
            std::this_thread::sleep_for(200ms);
            const uint64_t writtenNow = device->counters().playbackFramesWritten;
            const uint64_t playedNow = plain.framesWritten();
            spans += strf(" %llu/%llu", static_cast<unsigned long long>((writtenNow - written) / 48),
                          static_cast<unsigned long long>((playedNow - played) / 48));
            // A span in which the server played the plain client 50 ms at
            // least (a fraction of a few blocks says little).
            if (playedNow - played >= 50 * 48)
                keptUp.push_back(static_cast<double>(writtenNow - written) / static_cast<double>(playedNow - played));
            written = writtenNow;
            played = playedNow;
        }
        const auto after = device->counters();
        const uint64_t plainAfter = plain.framesWritten();
        const int levelAfter = engine->playbackStats().bufferLevelMs;
        const double producedMs = 20.0 * static_cast<double>(produced.load() - producedBefore);
        const double passedMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        const auto msOf = [](uint64_t frames) { return static_cast<double>(frames) / 48.0; };
        const double askedMs = msOf(after.playbackFramesRequested - before.playbackFramesRequested);
        const double writtenMs = msOf(after.playbackFramesWritten - before.playbackFramesWritten);
        const double plainMs = msOf(plainAfter - plainBefore);
        const uint64_t cycles = after.cycles - before.cycles;
        RecordProperty(std::string("playing_cycles_per_s_") + when, strf("%.0f", cycles * 1000.0 / passedMs));
        RecordProperty(std::string("speaker_written_ms_of_") + when,
                       strf("%.0f of %.0f (a plain client %.0f)", writtenMs, passedMs, plainMs));
        SCOPED_TRACE(strf("the speaker asked for %.0f ms in %.0f ms, a plain client beside it for %.0f ms; %.0f ms "
                          "written in %llu cycles; ring %d -> %d ms, %.0f ms handed to it; written/plain ms by "
                          "200 ms span:%s",
                          askedMs, passedMs, plainMs, writtenMs, static_cast<unsigned long long>(cycles), levelBefore,
                          levelAfter, producedMs, spans.c_str()));
        EXPECT_EQ(after.captureDeliveries, before.captureDeliveries) << "capture handed over while only playing";
        // Paced: a cycle per 10 ms asked for (not in a spin), each asked-for
        // frame rendered and written (none left unanswered), and cycles
        // that ran at all.
        EXPECT_GE(cycles, 10u) << "the speaker's requests paced no cycles";
        EXPECT_LE(static_cast<double>(cycles), askedMs / 10 + 3) << "cycles ran beyond what the speaker asked for";
        EXPECT_GE(writtenMs, askedMs - 10) << "what the speaker asked for was not all written";
        // And asked for as much as the plain client in most spans (a server
        // that played neither in most spans leaves nothing to judge).
        if (keptUp.size() >= 3) {
            std::nth_element(keptUp.begin(), keptUp.begin() + static_cast<std::ptrdiff_t>(keptUp.size() / 2),
                             keptUp.end());
            EXPECT_GE(keptUp[keptUp.size() / 2], 0.75) << "the speaker was given less than the server played";
        }
        // Played as it comes: the stream queues up by what the speaker did
        // not ask for at most, and by what the producer handed over beyond
        // the time that passed (a held-up producer catching up; on an idle
        // machine nothing: 200 ms at most queued, as before).
        const double notAsked = std::max(0.0, passedMs - askedMs);
        const double handedAhead = producedMs - passedMs;
        EXPECT_LT(levelAfter - std::max(levelBefore, 60) - notAsked - handedAhead, 140.0)
            << "the played stream is not played as it comes";
        // The render callback runs as long as the server plays: judged
        // against the plain client, which a server held up for longer than
        // the window leaves unplayed as well.
        const uint64_t plainAtCheck = plain.framesWritten();
        if (!waitUntil([&] { return engine->isPlaybackCallbackActive(500); }, 3s)) {
            EXPECT_EQ(plain.framesWritten(), plainAtCheck)
                << "the server played the plain client while the engine's render callback stood still";
            std::cout << "[ NOTE     ] " << when << ": the server played neither stream for 3 s; the render "
                      << "callback not judged" << std::endl;
        }
    };
    if (started) onlyPlaying("from_the_start");
    const bool flowing = flows(recorder);
    if (flowing) {
        onlyPlaying("after_a_turn");
        pressedTurnStartsAfterThePress(recorder, "the turn of an engine that only played", [] {
            std::this_thread::sleep_for(500ms);  // the capture stream of the turn before goes
            return true;
        });
    }
    playing = false;
    producer.join();
    ASSERT_TRUE(started) << "the played stream never ran";
    SKIP_UNLESS_FLOWING(flowing);
}

// A talking engine with nothing to play lets its speaker rest: while the
// microphone paces the cycles the server stops asking for playback. Sound
// to play wakes the speaker at once, and it rests again after the sound.
// When it rests is read from the server's own list of streams, not from a
// fixed wait: a loaded server takes a while to capture after the press and
// to play out what the speaker had queued, and until then it rightly asks
// for more (beside 32 busy processes a fixed 500 ms found the speaker still
// asked ten times in the second after it). A speaker that never rests, or
// that is asked for playback while it rests, fails.
TEST_F(PulseAudioDeviceOnServer, WhileTalkingWithNothingToPlayTheSpeakerRestsUntilThereIsSound) {
    Recorder recorder(*engine);
    SKIP_UNLESS_FLOWING(startFlowing(recorder));
    engine->startRecording();
    const auto requestsOver = [&](std::chrono::milliseconds span) {
        const auto before = device->counters();
        std::this_thread::sleep_for(span);
        const auto after = device->counters();
        return std::pair{after.playbackRequests - before.playbackRequests, after.cycles - before.cycles};
    };
    // Rests: the server holds the speaker corked, and asks nothing of it
    // for a second (a flush of the corked queue may ask once or twice).
    const auto rests = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto since = SteadyClock::now();
        const bool corked = waitUntil(
            [&] {
                if (speakerCorkedOnServer() == true) return true;
                std::this_thread::sleep_for(40ms);  // pactl is a process of its own
                return false;
            },
            10s);
        ASSERT_TRUE(corked) << "the speaker never rested (the server "
                            << (speakerCorkedOnServer().has_value() ? "plays it on" : "lists no speaker stream") << ")";
        RecordProperty(std::string("rested_after_ms_") + when,
                       strf("%.0f", std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count()));
        const auto [restingRequests, restingCycles] = requestsOver(1s);
        EXPECT_LE(restingRequests, 2u) << "the speaker was asked for silence";
        // About 100 a second; a loaded server hands capture over late.
        EXPECT_GE(restingCycles, 30u) << "the microphone no longer paces the cycles";
    };
    rests("talking");

    const uint64_t requests = device->counters().playbackRequests;
    std::vector<int16_t> tone(8000 * 3 / 10);  // 300 ms at 8 kHz
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 500 * static_cast<double>(i) / 8000));
    engine->playInt16(tone, 8000);
    ASSERT_TRUE(waitUntil([&] { return device->counters().playbackRequests >= requests + 5; }, 1s))
        << "the speaker did not wake for the sound";
    // Woken (the server asked for it again): what is corked from here on
    // rested anew.
    rests("after_the_sound");
    engine->stopRecording();
    recorder.take();
}

// A microphone of its own, as a desktop has: the monitor of a second sink,
// whose clock is not the speaker's. (The fixture's microphone, the
// speaker's own monitor, hands over capture exactly as the speaker plays.)
class PulseAudioDeviceWithItsOwnMicrophone : public PulseAudioDeviceOnServer {
protected:
    void configure(PulseAudioDevice::Options& options) override {
        ASSERT_EQ(pactl("load-module module-null-sink sink_name=veltrano_test_microphone rate=48000 channels=1"), 0);
        options.source = "veltrano_test_microphone.monitor";
    }

    // A listening engine: its microphone stands by and has handed capture
    // over (its cycles run), voice processing off.
    void startListening() {
        engine->setIdlePauseAfter(60s);
        engine->setMicrophoneStandby(true);
        ASSERT_NO_THROW(engine->start());
        engine->setVoiceProcessingEnabled(false);
        engine->startRecording();
        ASSERT_TRUE(waitUntil([&] { return device->counters().captureDeliveries >= 50; }, 10s))
            << "the microphone never handed anything over";
        engine->stopRecording();
    }

    // One received G.711 packet: 20 ms of a 500 Hz tone at 8 kHz.
    static std::vector<int16_t> tonePacket() {
        std::vector<int16_t> packet(160);
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 500 * static_cast<double>(i) / 8000));
        return packet;
    }
};

// Sound that wakes a rested speaker is queued behind a margin: the playback
// stream's latency (the server's account of what it holds, as libpulse
// gives it) is read while a tone plays after silence, with the microphone
// standing by (the speaker's requests pace the cycles) and recording (the
// capture's cycles do). A queue left at the one or two cycles it held when
// the sound began ran dry inside words on a busy machine; a margin taken
// from the received sound instead of put before it runs the ring dry; more
// than the target would be delay for nothing.
TEST_F(PulseAudioDeviceWithItsOwnMicrophone, SoundAfterSilenceIsQueuedBehindAMarginAndNoMore) {
    Recorder recorder(*engine);
    ASSERT_NO_FATAL_FAILURE(startListening());
    const double targetMs = 1000.0 * PulseAudioDevice::Options{}.playbackTargetFrames / 48000;
    const double cycleMs = 1000.0 * kAudioDeviceFramesPerCallback / 48000;
    // A received stream: 20 ms of tone at a time, as packets come.
    const std::vector<int16_t> packet = tonePacket();
    struct Mode {
        const char* name;
        bool recording;
    };
    std::string notJudged;
    for (const Mode mode : {Mode{"standing by", false}, Mode{"recording", true}}) {
        SCOPED_TRACE(mode.name);
        if (mode.recording) engine->startRecording();
        // Three streams are judged in each mode, each up to its first
        // hiccup (the server ran dry, which the device's reading of the
        // queue then waits out, or the capture came in a burst that found
        // the queue full: what the queue holds then follows the hiccup, not
        // the margin), if 20 readings came before it. A stream with fewer
        // is played again, twelve streams at most.
        int judged = 0;
        int round = 0;
        for (; round < 12 && judged < 3; ++round) {
            SCOPED_TRACE(strf("stream %d", round + 1));
            // Silence long enough for the speaker to rest.
            std::this_thread::sleep_for(500ms);
            std::vector<double> queued;
            const auto ringBefore = engine->playbackRingStats();
            const auto before = device->counters();
            auto due = SteadyClock::now();
            SteadyClock::duration lateness{};
            uint64_t ringUnderruns = 0;
            bool hiccup = false;
            auto upTo = before;  // the counters where the stream is judged up to
            uint64_t handed = 0;  // frames handed to the engine up to there
            for (int i = 0; i < 75; ++i) {  // 1.5 s
                const auto now = device->counters();
                if (now.playbackUnderruns != before.playbackUnderruns ||
                    now.droppedPlaybackCycles != before.droppedPlaybackCycles) {
                    std::cout << "[ NOTE     ] " << mode.name << ", stream " << round + 1 << ": after "
                              << queued.size() << " readings the server ran dry "
                              << now.playbackUnderruns - before.playbackUnderruns << " times, "
                              << now.droppedPlaybackCycles - before.droppedPlaybackCycles
                              << " capture cycles found the queue full (a loaded machine)" << std::endl;
                    hiccup = true;
                    break;
                }
                // Up to here the ring's account counts.
                upTo = now;
                ringUnderruns = engine->playbackRingStats().streamUnderrunCount - ringBefore.streamUnderrunCount;
                lateness = std::max(lateness, SteadyClock::now() - due);
                engine->playInt16(packet, 8000);
                handed += 960;
                // What the server held is read once the stream has settled.
                if (i >= 15) queued.push_back(engine->deviceOutputLatencyMs());
                due += 20ms;
                std::this_thread::sleep_until(due);
            }
            // Let the tone play out before the next silence.
            std::this_thread::sleep_for(200ms);
            if (queued.size() < 20) continue;
            ++judged;
            std::sort(queued.begin(), queued.end());
            const double median = queued[queued.size() / 2];
            const double most = queued.back();
            std::string seen;
            for (const double q : queued) seen += strf(" %.1f", q);
            SCOPED_TRACE(strf("%s; queued (ms) before a write, by the server's account:%s",
                              hiccup ? "up to a hiccup" : "the whole stream", seen.c_str()));
            // Read before each write: a queue the speaker's requests fill to
            // what the server grants holds more than a cycle there (15 ms of
            // a 30 ms target on a null sink), one left as the sound began one
            // at most. A write that comes late (a loaded machine holds the
            // loop up) finds less, so the most that any write found is
            // judged. A recording's capture-paced queue reads a cycle with
            // the silence before the sound and without it alike; there the
            // margin is judged by the ring only.
            if (!mode.recording) {
                EXPECT_GT(most, cycleMs) << "the queue held no margin";
            }
            EXPECT_LE(median, targetMs + 5) << "more was queued than the target";
            // The margin is silence put before the sound, not sound taken
            // early from the ring, whose jitter buffer would then run dry.
            // Judged where the packets came on time (a loaded machine
            // delays them).
            if (lateness <= 5ms) {
                EXPECT_EQ(ringUnderruns, 0u) << "the margin was taken from the received sound";
            }
            // Who paced the speaker: its own requests while the microphone
            // stands by (a capture held up or handing over two cycles at a
            // time ran a capture-paced speaker dry inside words), the
            // capture's cycles while recording (each render follows its
            // capture, the echo reference).
            const uint64_t asked = upTo.playbackFramesRequested - before.playbackFramesRequested;
            const uint64_t written = upTo.playbackFramesWritten - before.playbackFramesWritten;
            SCOPED_TRACE(strf("the speaker asked for %llu frames, %llu written of %llu handed over",
                              static_cast<unsigned long long>(asked), static_cast<unsigned long long>(written),
                              static_cast<unsigned long long>(handed)));
            // The sound played (a speaker woken with less than the server's
            // prebuffer is never asked for more, and the queue's reading then
            // stands still).
            EXPECT_GE(written, handed / 2) << "the woken speaker did not play the sound";
            if (mode.recording) {
                EXPECT_LE(asked, written / 4) << "the speaker's requests paced a recording's renders";
            } else {
                EXPECT_GE(asked, written / 2) << "the capture paced the speaker of an engine that only listens";
            }
        }
        RecordProperty(std::string("streams_judged_") + (mode.recording ? "recording" : "standing_by"),
                       strf("%d of %d", judged, round));
        if (judged == 0) notJudged += std::string(notJudged.empty() ? "" : "; ") + mode.name;
        if (mode.recording) engine->stopRecording();
    }
    recorder.take();
    if (!notJudged.empty() && !HasFailure())
        GTEST_SKIP() << "a loaded machine held up every stream (" << notJudged << "): not judged there";
}

// A packet a little late (the network's jitter, a receiver held up for a
// moment) finds the ring short when the speaker next asks for a cycle. The
// speaker's queue still holds all but that cycle then, so the request waits
// for the packet rather than render the stream short: rendered short, the
// ring runs dry (a concealed glitch inside a word) and then waits for its
// whole prebuffer again, a delay kept for the rest of the stream. Requests
// come every cycle (10 ms), so a packet 8 ms late meets one that finds the
// ring short four times in five; waited for, none runs it dry.
TEST_F(PulseAudioDeviceWithItsOwnMicrophone, APacketALittleLateIsWaitedForNotConcealed) {
    // Its loop raised as the app raises it: at a normal priority a loaded
    // machine holds it up past the server's queue, and what is judged here
    // is the render's timing, not the scheduler's.
    // The packets' writer as well, so that it writes them when meant to.
    ThreadPriorityRegistry::process().install(std::make_shared<DirectThreadPriority>());
    ThreadPriorityRegistry::process().noteCurrentThread(ThreadRole::audioIo);
    struct Uninstall {
        ~Uninstall() {
            ThreadPriorityRegistry::process().forgetThread(currentThreadId());
            ThreadPriorityRegistry::process().install(nullptr);
        }
    } uninstall;
    Recorder recorder(*engine);
    ASSERT_NO_FATAL_FAILURE(startListening());
    // A G.711 stream's ring holds one packet ahead (the jitter buffer holds
    // the margin against a late one).
    const std::vector<int16_t> packet = tonePacket();
    struct Stream {
        bool asMeant = true;  // every packet came when it was meant to
        uint64_t ringUnderruns = 0;
        uint64_t serverRanDry = 0;
        uint64_t waits = 0;
        uint64_t shortRenders = 0;
    };
    // 2 s of packets, every tenth from the tenth on late by `lateBy`.
    const auto play = [&](Duration lateBy) {
        std::this_thread::sleep_for(500ms);
        // Each stream from one packet ahead: an earlier one's underruns
        // raise the prebuffer, which would hide a late packet.
        engine->clearPlayBuffer();
        engine->configureForRxCodec(AudioCodec::g711, 160);
        Stream out;
        const auto before = device->counters();
        const auto ringBefore = engine->playbackRingStats();
        auto due = SteadyClock::now();
        auto heldUntil = due;  // a late packet holds up those due meanwhile
        for (int i = 0; i < 100; ++i, due += 20ms) {
            if (i >= 10 && i % 10 == 5) heldUntil = due + lateBy;
            const auto at = std::max(due, heldUntil);
            std::this_thread::sleep_until(at);
            if (SteadyClock::now() - at > 1500us) out.asMeant = false;
            engine->playInt16(packet, 8000);
        }
        // The stream's end runs the ring dry as well: counted before it.
        out.ringUnderruns = engine->playbackRingStats().underrunCount - ringBefore.underrunCount;
        const auto after = device->counters();
        out.serverRanDry = after.playbackUnderruns - before.playbackUnderruns;
        out.waits = after.playbackWaits - before.playbackWaits;
        out.shortRenders = after.playbackShortRenders - before.playbackShortRenders;
        std::this_thread::sleep_for(200ms);
        return out;
    };
    // Judged only where each packet came when it was meant to and the
    // server kept asking as it played (a loaded machine holds the writer
    // up, or the server, which then asks for two cycles at once from a
    // queue down to one: rendered short, as they must be, whoever is late).
    int judged = 0;
    int round = 0;
    for (; round < 6 && judged < 2; ++round) {
        SCOPED_TRACE(strf("stream %d", round + 1));
        const Stream s = play(8ms);
        if (!s.asMeant || s.serverRanDry > 0 || s.shortRenders > 0) {
            std::cout << "[ NOTE     ] stream " << round + 1 << " not judged: "
                      << (!s.asMeant          ? "a packet came later than meant"
                          : s.serverRanDry > 0 ? "the server ran dry (a loaded machine)"
                                               : "the server asked late (a loaded machine)")
                      << std::endl;
            continue;
        }
        ++judged;
        EXPECT_EQ(s.ringUnderruns, 0u) << "a late packet's cycle was rendered short";
        EXPECT_GE(s.waits, 1u) << "no request waited for a late packet";
    }
    // A packet later than the server's queue lasts is not waited for past
    // it: the server would run dry (a hole, a step to zero) where the ring's
    // concealment covers the gap.
    for (int tries = 0; tries < 3; ++tries) {
        SCOPED_TRACE("packets 40 ms late");
        const Stream s = play(40ms);
        if (!s.asMeant) continue;
        EXPECT_GE(s.ringUnderruns, 1u) << "the speaker waited past what its queue held (the server ran dry "
                                       << s.serverRanDry << " times)";
        break;
    }
    recorder.take();
    if (judged == 0 && !HasFailure()) GTEST_SKIP() << "a loaded machine held up every stream: not judged there";
}

// A recording's microphone paces the cycles of the engine (each render
// follows its capture, the echo reference), also while it plays. When
// the server is held up (stopped here for 400 ms, as a loaded desktop holds
// it) it hands the capture over in a burst that finds the playback queue
// full: those cycles must leave the received sound in the ring for later,
// never render it and drop it. Every sample taken from the ring is written
// to the server.
TEST_F(PulseAudioDeviceOnServer, ACaptureBurstWithAFullSpeakerLosesNoReceivedSound) {
    engine->setIdlePauseAfter(60s);
    Recorder recorder(*engine);
    SKIP_UNLESS_FLOWING(startFlowing(recorder));
    writer.stop();
    engine->startRecording();
    std::vector<int16_t> tone(8000 * 3 / 2);  // 1.5 s at 8 kHz
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 500 * static_cast<double>(i) / 8000));
    const auto ringBefore = engine->playbackRingStats();
    const auto before = device->counters();
    engine->playInt16(tone, 8000);
    std::this_thread::sleep_for(300ms);
    ::kill(server->pid(), SIGSTOP);
    std::this_thread::sleep_for(400ms);
    ::kill(server->pid(), SIGCONT);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto stats = engine->playbackRingStats();
            return stats.samplesRead - ringBefore.samplesRead >= stats.samplesWritten - ringBefore.samplesWritten;
        },
        5s))
        << "the sound never played out";
    std::this_thread::sleep_for(100ms);
    const auto after = device->counters();
    const uint64_t read = engine->playbackRingStats().samplesRead - ringBefore.samplesRead;
    // Judged whether or not the device counted a burst: one that drops the
    // sound without counting it must fail too.
    EXPECT_LE(read, after.playbackFramesWritten - before.playbackFramesWritten)
        << "sound taken from the ring was not written to the server";
    engine->stopRecording();
    if (!HasFailure() && after.droppedPlaybackCycles == before.droppedPlaybackCycles)
        GTEST_SKIP() << "the held server brought no burst with a full speaker";
}

// The server is killed and a new one started on the same socket: the stream
// reopens by itself, the session hears of the device coming back, and the
// next turn is fresh.
TEST_F(PulseAudioDeviceOnServer, AKilledServerIsReopenedAndTheNextTurnIsFresh) {
    std::mutex mutex;
    std::vector<uint64_t> reasons;
    auto observation = session->observeRouteChanges(nullptr, [&](const AudioSessionRouteChange& change) {
        std::lock_guard lock(mutex);
        if (change.reason) reasons.push_back(*change.reason);
    });
    Recorder recorder(*engine);
    SKIP_UNLESS_FLOWING(startFlowing(recorder));
    expectFresh(readableTurn(recorder, 300ms), "before the restart");

    std::string whyNot;
    ASSERT_TRUE(server->restart(whyNot)) << whyNot;
    ASSERT_TRUE(waitUntil([&] { return device->counters().recoveries >= 1; }, 15s))
        << "the stream did not come back; server log:\n" << server->log();
    EXPECT_EQ(device->counters().losses, 1u);
    EXPECT_TRUE(engine->isEngineRunning());
    // The session hears of it just after the count moves.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !reasons.empty();
        },
        2s));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reasons, std::vector<uint64_t>{audio_session_route_change::newDeviceAvailable});
    }
    ASSERT_TRUE(waitUntil([&] { return writer.playing(); }, 10s));
    SKIP_UNLESS_FLOWING(flows(recorder));
    expectFresh(readableTurn(recorder, 500ms), "after the restart");
    EXPECT_LE(engine->captureStats().worstBlockAgeMs, kBacklogBoundMs);
}

// A capture stream that moves to another source, or whose source suspends
// and resumes, dates its blocks afresh: what the server timed for the old
// path says nothing of the new one. The second source is the monitor of a
// second sink, with a writer of its own; after each change the engine's age
// of a block is never below the measured one, and the blocks are fresh.
// Both sources here are equally late, so timing kept from the old path
// would pass too: this holds that the change leaves the dating sound, and
// that the stream stays on the source it was moved to. On a loaded machine
// a turn's dating strays from the measured age now and then, and the
// second writer runs dry; each turn has a capture stream of its own, timed
// afresh, so a turn that fails is done again, twice at most, and the last
// is judged in full.
TEST_F(PulseAudioDeviceOnServer, AStreamThatMovesOrWhoseSourceSuspendsIsDatedAfresh) {
    const std::string secondSink = "veltrano_test_sink_2";
    ASSERT_EQ(pactl("load-module module-null-sink sink_name=" + secondSink + " rate=48000 channels=1"), 0)
        << server->log();
    test::SteppedSignalWriter second(secondSink);
    second.start();
    Recorder recorder(*engine);
    SKIP_UNLESS_FLOWING(startFlowing(recorder));
    ASSERT_TRUE(waitUntil([&] { return second.playing(); }, 10s));

    // One turn in which `change` happens; the blocks after it come from the
    // second sink.
    const auto turnAfter = [&](const std::function<void()>& change, const char* what) {
        recorder.take();
        engine->startRecording();
        ASSERT_TRUE(waitUntil([&] { return !recorder.take().empty(); }, 5s)) << what;
        change();
        // The blocks of the changeover itself may hold either source.
        std::this_thread::sleep_for(200ms);
        recorder.take();
        std::vector<Block> blocks;
        waitUntil(
            [&] {
                for (auto& b : recorder.take()) blocks.push_back(std::move(b));
                return blocks.size() >= 3 * kTurnBlocks;
            },
            5s);
        engine->stopRecording();
        std::vector<std::pair<const Block*, Age>> measured;
        std::string trace;
        for (const auto& b : blocks) {
            const auto age = second.ageOf(b.samples, 8000, b.at);
            trace += age ? strf(" %.0f/%.0f-%.0f", b.engineAgeMs, ms(age->least), ms(age->most))
                         : strf(" %.0f/-", b.engineAgeMs);
            if (age) measured.emplace_back(&b, *age);
        }
        SCOPED_TRACE(std::string(what) + ": engine/measured ages (ms):" + trace);
        ASSERT_GE(blocks.size(), kTurnBlocks) << what;
        EXPECT_GE(measured.size(), blocks.size() / 2) << what << ": the stepped signal did not come through";
        for (const auto& [block, age] : measured) {
            EXPECT_GE(block->engineAgeMs, ms(age.least) - kMeasurementSlackMs) << what << ": dated younger than it is";
            EXPECT_LE(ms(age.least), kBacklogBoundMs + kMeasurementSlackMs) << what;
        }
    };
    const auto checkAfter = [&](const std::function<void()>& change, const char* what) {
        judgingTheLast(3, what, [&] { turnAfter(change, what); });
    };

    checkAfter(
        [&] {
            const auto index = sourceOutputIndex();
            ASSERT_TRUE(index) << "no capture stream on the server";
            ASSERT_EQ(pactl("move-source-output " + std::to_string(*index) + " " + secondSink + ".monitor"), 0);
        },
        "moved to the second source");
    checkAfter(
        [&] {
            // Each turn has a capture stream of its own, made on the default
            // source: moved again, and dated afresh by then.
            const auto index = sourceOutputIndex();
            ASSERT_TRUE(index) << "no capture stream on the server";
            ASSERT_EQ(pactl("move-source-output " + std::to_string(*index) + " " + secondSink + ".monitor"), 0);
            std::this_thread::sleep_for(300ms);
            // A monitor suspends with its sink.
            ASSERT_EQ(pactl("suspend-sink " + secondSink + " 1"), 0);
            std::this_thread::sleep_for(200ms);
            ASSERT_EQ(pactl("suspend-sink " + secondSink + " 0"), 0);
        },
        "its source suspended and resumed");
    second.stop();
}

// A sink or source the server does not have (a stale setting, a typo in
// PULSE_SINK) is an error the engine reports or keeps retrying; it never
// takes the process down, and a stop afterwards is clean.
TEST(PulseAudioDeviceNamedDevice, AMissingSinkOrSourceDoesNotTakeTheProcessDown) {
    std::string whyNot;
    auto server = test::PulseAudioServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no sound server could be started here: " << whyNot;
    for (const bool missingSink : {true, false}) {
        SCOPED_TRACE(missingSink ? "missing sink" : "missing source");
        ThreadRuntime runtime;
        auto session = std::make_shared<AudioSession>();
        PulseAudioDevice::Options options;
        options.session = session;
        (missingSink ? options.sink : options.source) = "no_such_device";
        options.connectTimeout = 2000ms;
        auto device = std::make_shared<PulseAudioDevice>(options);
        auto engine = std::make_shared<AudioUnitEngine>(runtime, device, session);
        try {
            engine->start();
            std::this_thread::sleep_for(500ms);
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
        engine->stop();
    }
}

// Runs `call` on a thread of its own and answers whether it returned within
// `limit`; one that did not is left to finish (or hang) on its own, with
// what it uses kept alive by the caller until the end of the test.
bool returnsWithin(std::chrono::seconds limit, std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    auto returned = done->get_future();
    std::thread([done, call = std::move(call)] {
        call();
        done->set_value();
    }).detach();
    return returned.wait_for(limit) == std::future_status::ready;
}

// A sound server that stops answering (stopped here, as a debugger or a
// frozen session leaves it) or is gone holds up nothing of the device's
// owner: every call on a running stream returns, a stream is closed, the
// availability probe and a new stream give up after the connection time-out
// with an error, and an engine reports its start failing. (Each is given
// far more than it needs: only a call that waits on the server without a
// limit would miss it.)
TEST(PulseAudioDeviceMisbehavingServer, AServerThatStopsAnsweringOrIsGoneHoldsUpNoCall) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        std::string whyNot;
        auto server = test::PulseAudioServer::start(whyNot);
        if (!server) GTEST_SKIP() << "no sound server could be started here: " << whyNot;
        const pid_t pid = server->pid();
        PulseAudioDevice::Options options;
        options.connectTimeout = 1500ms;
        auto device = std::make_shared<PulseAudioDevice>(options);
        auto created = device->createStream();
        ASSERT_EQ(created.status, audio_status::ok);
        std::shared_ptr<AudioStream> stream = std::move(created.stream);
        ASSERT_EQ(stream->initialize(), audio_status::ok);
        ASSERT_EQ(stream->start(), audio_status::ok);
        ASSERT_TRUE(waitUntil([&] { return device->counters().cycles >= 10; }, 10s)) << "the stream never ran";

        if (killed) {
            server->kill();
        } else {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        }
        // Whatever happens below, a stopped server goes on before the end.
        struct GoOn {
            pid_t pid;
            bool stopped;
            ~GoOn() {
                if (stopped) ::kill(pid, SIGCONT);
            }
        } goOn{pid, !killed};
        std::this_thread::sleep_for(200ms);  // the loop meets the server's silence or its end

        {
            const struct {
                const char* name;
                std::function<void()> call;
            } calls[] = {
                {"release", [stream] { stream->setInputActive(false); }},
                {"press", [stream] { stream->setInputActive(true); }},
                {"pause", [stream] { stream->setPaused(true); }},
                {"resume", [stream] { stream->setPaused(false); }},
                {"stop", [stream] { (void)stream->stop(); }},
                {"start", [stream] { (void)stream->start(); }},
            };
            for (const auto& c : calls) EXPECT_TRUE(returnsWithin(30s, c.call)) << c.name << " did not return";
        }

        auto available = std::make_shared<std::atomic<int>>(-1);
        EXPECT_TRUE(returnsWithin(30s, [device, available] { *available = device->isAvailable() ? 1 : 0; }))
            << "the availability probe did not return";
        EXPECT_EQ(available->load(), 0) << "a server that does not answer taken for available";

        auto status = std::make_shared<std::atomic<AudioStatus>>(audio_status::ok);
        EXPECT_TRUE(returnsWithin(30s, [device, status] {
            auto fresh = device->createStream();
            if (fresh.stream) *status = fresh.stream->initialize();
        })) << "a new stream's initialisation did not return";
        EXPECT_NE(status->load(), audio_status::ok) << "a new stream on a server that does not answer";

        auto runtime = std::make_shared<ThreadRuntime>();
        auto session = std::make_shared<AudioSession>();
        auto engine = std::make_shared<AudioUnitEngine>(*runtime, device, session);
        auto startError = std::make_shared<std::string>();
        EXPECT_TRUE(returnsWithin(30s, [engine, startError, runtime] {
            try {
                engine->start();
            } catch (const std::exception& e) {
                *startError = e.what();
            }
            engine->stop();
        })) << "the engine's start did not return";
        EXPECT_NE(*startError, "") << "an engine started on a server that does not answer";

        // The calls' threads have let go of it: this closes it.
        ASSERT_TRUE(waitUntil([&] { return stream.use_count() == 1; }, 10s));
        EXPECT_TRUE(returnsWithin(30s, [moved = std::move(stream)]() mutable { moved.reset(); }))
            << "closing the stream did not return";
    }
}

// A call that comes while the streams are being made again (their server
// came back) holds once they are ready: they follow the last call, not the
// state they were made in. The new server is stopped just after the streams
// were asked of it, so the call lands there. A resume must bring the cycles
// back; a press on an engine that was only playing must bring the
// microphone (made without it, the whole turn and every later one recorded
// nothing); a release must close it.
TEST(PulseAudioDeviceReopening, ACallWhileTheStreamsAreMadeAgainHolds) {
    struct Case {
        const char* name;
        std::function<void(AudioStream&)> before;
        std::function<void(AudioStream&)> during;
        bool capturing;  // whether the microphone hands blocks over afterwards
    };
    const Case cases[] = {
        {"resume", [](AudioStream& s) { s.setPaused(true); }, [](AudioStream& s) { s.setPaused(false); }, true},
        {"press", [](AudioStream& s) { s.setInputActive(false); }, [](AudioStream& s) { s.setInputActive(true); },
         true},
        {"release", [](AudioStream&) {}, [](AudioStream& s) { s.setInputActive(false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        auto server = test::PulseAudioServer::start(whyNot);
        if (!server) GTEST_SKIP() << "no sound server could be started here: " << whyNot;
        // The null sink's monitor hands over sound only while something plays.
        test::SteppedSignalWriter writer;
        writer.start();
        std::atomic<bool> armed{false};
        std::atomic<pid_t> newServer{0};
        std::atomic<bool> held{false};
        PulseAudioDevice::Options options;
        // What is proved is that the calls hold while the streams are made
        // again, not how soon a server answers: a fresh server on a loaded
        // machine under a sanitizer took longer than the 3 s a user waits.
        options.connectTimeout = 30s;
        options.onStreamsRequested = [&] {
            if (!armed.exchange(false)) return;
            // restart() publishes the new server once it has returned.
            const auto giveUp = SteadyClock::now() + 30s;
            while (newServer.load() == 0 && SteadyClock::now() < giveUp) std::this_thread::sleep_for(1ms);
            if (newServer.load() != 0 && ::kill(newServer.load(), SIGSTOP) == 0) held = true;
        };
        auto device = std::make_shared<PulseAudioDevice>(options);
        auto created = device->createStream();
        ASSERT_EQ(created.status, audio_status::ok);
        auto& stream = *created.stream;
        const AudioStatus status = stream.initialize();
        ASSERT_EQ(status, audio_status::ok) << PulseAudioDevice::describeStatus(status);
        ASSERT_EQ(stream.start(), audio_status::ok);
        c.before(stream);

        armed = true;
        ASSERT_TRUE(server->restart(whyNot)) << whyNot;
        newServer = server->pid();
        ASSERT_TRUE(waitUntil([&] { return held.load(); }, 30s)) << "the streams were never asked for again";
        c.during(stream);
        ::kill(newServer.load(), SIGCONT);
        // What follows is waited for generously: a server just let go on a
        // loaded machine takes seconds to serve its clients again.
        ASSERT_TRUE(waitUntil([&] { return device->counters().recoveries >= 1; }, 30s)) << server->log();
        ASSERT_TRUE(waitUntil([&] { return writer.playing(); }, 30s)) << "the writer never played again";
        const auto before = device->counters();
        EXPECT_TRUE(waitUntil([&] { return device->counters().cycles >= before.cycles + 20; }, 30s))
            << "the reopened streams run no cycles";
        if (c.capturing) {
            EXPECT_TRUE(
                waitUntil([&] { return device->counters().captureDeliveries >= before.captureDeliveries + 10; }, 30s))
                << "the microphone hands nothing over";
        } else {
            // Let a capture stream left running show itself, then count.
            std::this_thread::sleep_for(200ms);
            const uint64_t deliveries = device->counters().captureDeliveries;
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(device->counters().captureDeliveries, deliveries) << "the released microphone still delivers";
        }
        stream.stop();
        writer.stop();
    }
}

// Another program's stream on the speaker's sink, as on any desktop: an idle
// voice client playing silence with 10 ms asked for, which has the server
// run the sink at 2.5 ms, below the 5 ms the device's speaker asked for.
// Started beside the fixture's private server (through the environment it
// set) and stopped with the object.
class LowLatencyNeighbour {
public:
    explicit LowLatencyNeighbour(const std::string& sink) {
        const std::string device = "--device=" + sink;
        const char* argv[] = {"pacat",          "--playback",     device.c_str(), "--latency-msec=10",
                              "--raw",          "--format=s16le", "--rate=48000", "--channels=1",
                              "--client-name=idle-voice-client", "/dev/zero", nullptr};
        if (::posix_spawnp(&pid_, "pacat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    }
    ~LowLatencyNeighbour() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    LowLatencyNeighbour(const LowLatencyNeighbour&) = delete;
    LowLatencyNeighbour& operator=(const LowLatencyNeighbour&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The sink's latency as the server runs it now (pactl's "configured"), ms.
std::optional<double> sinkLatencyMs(const std::string& sink) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen("pactl list sinks 2>/dev/null", "r"), ::pclose);
    if (!out) return std::nullopt;
    char line[512];
    bool ours = false;
    while (std::fgets(line, sizeof line, out.get()) != nullptr) {
        const std::string text(line);
        if (text.find("Name:") != std::string::npos) ours = text.find(" " + sink + "\n") != std::string::npos;
        const auto at = text.find("configured ");
        if (ours && text.find("Latency:") != std::string::npos && at != std::string::npos)
            return std::strtod(text.c_str() + at + 11, nullptr) / 1000.0;
    }
    return std::nullopt;
}

// The median of what the server held when the speaker's requests came, ms.
double medianHeldAtRequestMs(const PulseAudioDevice::Counters& before, const PulseAudioDevice::Counters& after) {
    const auto& a = after.playbackHeldAtRequest;
    const auto& b = before.playbackHeldAtRequest;
    uint64_t total = 0;
    for (size_t i = 0; i < a.size(); ++i) total += a[i] - b[i];
    uint64_t seen = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        seen += a[i] - b[i];
        if (total > 0 && 2 * seen >= total)
            return (static_cast<double>(i) + 0.5) * static_cast<double>(PulseAudioDevice::kHeldBucketUsec) / 1000.0;
    }
    return 0;
}

// A received stream beside another client's: the speaker paced by its
// requests, its loop and the packets' writer raised as the app raises them.
class PulseAudioDeviceBesideALowLatencyClient : public PulseAudioDeviceWithItsOwnMicrophone {
protected:
    void SetUp() override {
        PulseAudioDeviceWithItsOwnMicrophone::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ThreadPriorityRegistry::process().install(std::make_shared<DirectThreadPriority>());
        ThreadPriorityRegistry::process().noteCurrentThread(ThreadRole::audioIo);
        raised_ = true;
    }
    void TearDown() override {
        neighbour_.reset();
        PulseAudioDeviceWithItsOwnMicrophone::TearDown();
        if (!raised_) return;
        ThreadPriorityRegistry::process().forgetThread(currentThreadId());
        ThreadPriorityRegistry::process().install(nullptr);
    }

    // Starts the neighbour and waits until the server runs the sink below
    // what the speaker asked, and the device has heard of it (it asks once
    // a second while its cycles run).
    void startNeighbour() {
        neighbour_ = std::make_unique<LowLatencyNeighbour>(server->sinkName());
        ASSERT_TRUE(neighbour_->started()) << "pacat could not be started";
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto ms = sinkLatencyMs(server->sinkName());
                return ms && *ms < 4.0;
            },
            10s))
            << "the server never ran the sink below 4 ms for the neighbour (now "
            << sinkLatencyMs(server->sinkName()).value_or(-1) << " ms)";
        std::this_thread::sleep_for(1500ms);
    }

    struct Stream {
        bool asMeant = true;  // every packet came when it was meant to
        PulseAudioDevice::Counters before, after;
        uint64_t ringUnderruns = 0;
        uint64_t serverRanDry() const { return after.playbackUnderruns - before.playbackUnderruns; }
    };

    // `span` of G.711 packets from one packet ahead (as a received turn
    // starts); with `lateBy`, the 26th packet comes that late (those due
    // meanwhile with it, as from a jitter buffer held up). The counters are
    // taken from the 20th packet on, past the stream's start. One late
    // packet a stream: the ring raises its prebuffer after three underruns
    // in ten seconds, which would hide the next ones.
    Stream play(std::chrono::milliseconds span, Duration lateBy) {
        const std::vector<int16_t> packet = tonePacket();
        std::this_thread::sleep_for(300ms);
        engine->clearPlayBuffer();
        engine->configureForRxCodec(AudioCodec::g711, 160);
        Stream out;
        auto due = SteadyClock::now();
        auto heldUntil = due;
        const int packets = static_cast<int>(span / 20ms);
        uint64_t ringBefore = 0;
        for (int i = 0; i < packets; ++i, due += 20ms) {
            if (lateBy > Duration::zero() && i == 25) heldUntil = due + lateBy;
            const auto at = std::max(due, heldUntil);
            std::this_thread::sleep_until(at);
            if (SteadyClock::now() - at > 1500us) out.asMeant = false;
            if (i == 20) {
                out.before = device->counters();
                ringBefore = engine->playbackRingStats().underrunCount;
            }
            engine->playInt16(packet, 8000);
        }
        out.after = device->counters();
        out.ringUnderruns = engine->playbackRingStats().underrunCount - ringBefore;
        std::this_thread::sleep_for(200ms);
        return out;
    }

    bool raised_ = false;
    std::unique_ptr<LowLatencyNeighbour> neighbour_;
};

// The server asks the speaker for more once the stream's queue is down to
// the same level whatever the sink holds beyond it, so a sink that another
// client runs lower than the speaker asked (here 2.5 ms against 5) took that
// much off what the server held at a request: the time an answer has before
// it runs dry, 10 ms instead of 15, and a listener's stream ran dry inside
// words a few times a minute on a quiet desktop. The speaker's queue now
// holds what the sink no longer does: the server holds at a request what it
// held with the speaker alone.
TEST_F(PulseAudioDeviceBesideALowLatencyClient, WhatTheServerHoldsAtARequestStaysAsWithTheSpeakerAlone) {
    Recorder recorder(*engine);
    ASSERT_NO_FATAL_FAILURE(startListening());
    const Stream alone = play(2500ms, Duration::zero());
    ASSERT_NO_FATAL_FAILURE(startNeighbour());
    const Stream beside = play(2500ms, Duration::zero());
    const double aloneMs = medianHeldAtRequestMs(alone.before, alone.after);
    const double besideMs = medianHeldAtRequestMs(beside.before, beside.after);
    RecordProperty("held_at_request_ms", strf("%.1f alone, %.1f beside the neighbour", aloneMs, besideMs));
    EXPECT_GE(besideMs, aloneMs - 1.0) << "the server held " << besideMs << " ms at the speaker's requests beside "
                                       << "another client's stream, " << aloneMs << " ms with the speaker alone";
    recorder.take();
}

// A packet later than the server's queue lasts, beside another client that
// runs the sink low: the request that waited for it is answered short
// (concealed) at the server's next request, which must still find enough
// queued to take the answer. With the queue at a request 10 ms, the next one
// came with the sink's 2.5 ms alone left, and the server ran dry: a hole
// with a click, where the concealment would have covered the gap.
TEST_F(PulseAudioDeviceBesideALowLatencyClient, APacketLaterThanTheServersQueueIsConcealedBeforeTheServerRunsDry) {
    Recorder recorder(*engine);
    ASSERT_NO_FATAL_FAILURE(startListening());
    ASSERT_NO_FATAL_FAILURE(startNeighbour());
    int judged = 0;
    for (int round = 0; round < 8 && judged < 4; ++round) {
        SCOPED_TRACE(strf("stream %d", round + 1));
        const Stream s = play(1200ms, 40ms);
        if (!s.asMeant) {
            std::cout << "[ NOTE     ] stream " << round + 1 << " not judged: a packet came later than meant"
                      << std::endl;
            continue;
        }
        ++judged;
        EXPECT_EQ(s.serverRanDry(), 0u) << "the server ran dry while a request waited for a late packet";
        EXPECT_GE(s.after.playbackWaits - s.before.playbackWaits, 1u) << "no request waited for the late packet";
        EXPECT_GE(s.ringUnderruns, 1u) << "the late packet was not concealed";
    }
    recorder.take();
    if (judged == 0) GTEST_SKIP() << "every packet writer was held up past its time: not judged";
}
