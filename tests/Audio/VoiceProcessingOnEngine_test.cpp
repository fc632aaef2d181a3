// The engine's software voice processing on a virtual device whose
// microphone hears its own speaker through a simulated room.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/AudioSignals.h"
#include "support/AudioTestSupport.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

using Mode = AudioUnitEngine::RecordingOutputMode;

constexpr int kRecordRate = 16000;
constexpr float kEchoGain = 0.5f;

struct Block {
    size_t size;
    TimePoint at;
    friend bool operator==(const Block&, const Block&) = default;
};

// One engine recording at 16 kHz on a manually stepped virtual device.
struct Rig {
    explicit Rig(bool softwareVoiceProcessing) {
        VirtualAudioDevice::Options options;
        options.softwareVoiceProcessing = softwareVoiceProcessing;
        device = std::make_shared<VirtualAudioDevice>(options);
        engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
    }

    void startRecording(Mode mode = Mode::rate16k) {
        engine->start();
        engine->setRecordingOutputMode(mode);
        engine->setOnPCMRecorded([this](std::span<const int16_t> block) {
            recorded.insert(recorded.end(), block.begin(), block.end());
            blocks.push_back({block.size(), runtime.now()});
        });
        engine->startRecording();
    }

    // The recording between two moments after the start, on the full scale.
    std::vector<float> recordedBetween(Duration from, Duration to) const {
        const auto index = [](Duration d) {
            return static_cast<size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) * kRecordRate /
                   1000;
        };
        const size_t a = std::min(index(from), recorded.size());
        const size_t b = std::min(index(to), recorded.size());
        return toFloat(
            {recorded.begin() + static_cast<std::ptrdiff_t>(a), recorded.begin() + static_cast<std::ptrdiff_t>(b)});
    }

    static std::vector<float> toFloat(const std::vector<int16_t>& samples) {
        std::vector<float> out(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
        return out;
    }

    SimulatedRuntime runtime;
    std::shared_ptr<VirtualAudioDevice> device;
    std::shared_ptr<AudioUnitEngine> engine;
    std::vector<int16_t> recorded;
    std::vector<Block> blocks;
};

// The far end's 20 ms packet at `t` of `far` (at kRecordRate), played.
void playFarEnd(AudioUnitEngine& engine, const std::vector<float>& far, Duration t) {
    const auto at =
        static_cast<size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()) * kRecordRate / 1000;
    std::vector<int16_t> packet(kRecordRate / 50);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<int16_t>(std::lround(far[at + i] * 32767.0f));
    engine.playInt16(packet, kRecordRate);
}

// How many samples `processed` lags `plain` (both at `rate`) over half a
// second from `fromMs` on, looked for up to 40 ms; -1 when too short.
int lagBehind(const std::vector<float>& plain, const std::vector<float>& processed, int rate, int fromMs) {
    const size_t from = static_cast<size_t>(fromMs) * static_cast<size_t>(rate) / 1000;
    const size_t n = static_cast<size_t>(rate) / 2;
    const int maxLag = 40 * rate / 1000;
    if (from + n + static_cast<size_t>(maxLag) > processed.size() || from + n > plain.size()) return -1;
    int best = 0;
    double bestScore = -1;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double dot = 0;
        double energy = 0;
        for (size_t i = 0; i < n; ++i) {
            const double y = processed[from + i + static_cast<size_t>(lag)];
            dot += plain[from + i] * y;
            energy += y * y;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Six seconds in which the far end talks through the speaker while the room
// is otherwise quiet, then four in which the far end is silent and a near-end
// talker speaks into the microphone; all of it after `speakerRestsFirst` in
// which the speaker plays nothing and the room is quiet.
constexpr auto kFarEnd = 6s;
constexpr auto kTotal = 10s;

struct EchoRun {
    std::vector<float> echoOnly;  // the last 2 s of the far end's talk
    std::vector<float> nearOnly;  // 3 s of the near-end talker
    std::vector<int16_t> recorded;
    std::vector<Block> blocks;
    int toldDelayMs = 0;
};

EchoRun runEchoScenario(bool softwareVoiceProcessing, bool bypass, uint32_t echoDelayFrames,
                        Duration speakerRestsFirst = 0s) {
    Rig rig(softwareVoiceProcessing);
    rig.device->setEchoPath(echoDelayFrames, kEchoGain);
    const auto restMs = std::chrono::duration_cast<std::chrono::milliseconds>(speakerRestsFirst).count();
    std::vector<float> mic(48000 * 6 + static_cast<size_t>(restMs) * 48, 0.0f);
    const auto nearTalker = talker(48000 * 4, 48000, 240, 0.3f, 7);
    mic.insert(mic.end(), nearTalker.begin(), nearTalker.end());
    rig.device->setInputSource(VirtualInputSource::samples(mic));

    rig.startRecording();
    if (bypass) rig.engine->setVoiceProcessingEnabled(false);

    const auto far = talker(kRecordRate * 6, kRecordRate, 150, 0.3f, 3);
    EchoRun run;
    for (Duration t = -speakerRestsFirst; t < kTotal; t += 20ms) {
        if (t >= 0s && t < kFarEnd) playFarEnd(*rig.engine, far, t);
        runAudioFor(rig.runtime, *rig.device, 20ms);
        if (t == 1s) run.toldDelayMs = rig.engine->voiceProcessingDelayMs();
    }
    rig.engine->stopRecording();
    run.echoOnly = rig.recordedBetween(speakerRestsFirst + 4s, speakerRestsFirst + 6s);
    run.nearOnly = rig.recordedBetween(speakerRestsFirst + 7s, speakerRestsFirst + 10s);
    run.recorded = rig.recorded;
    run.blocks = rig.blocks;
    return run;
}

// After convergence the echo is at least 20 dB below what bypass lets
// through, while the near-end talker loses less than 3 dB, for echo paths of
// 20 to 120 ms that the processing is not told of; and the same when the
// speaker first rested long enough for the echo canceller to rest with it.
TEST(VoiceProcessingOnEngine, CancelsTheSpeakersEchoAndKeepsTheNearEndTalker) {
    struct Case {
        int delayMs;
        Duration speakerRestsFirst;
    };
    for (const Case c : {Case{20, 0s}, Case{70, 0s}, Case{120, 0s}, Case{70, 3s}}) {
        SCOPED_TRACE(testing::Message() << c.delayMs << " ms echo, speaker resting first "
                                        << std::chrono::duration_cast<std::chrono::seconds>(c.speakerRestsFirst).count()
                                        << " s");
        const auto frames = static_cast<uint32_t>(c.delayMs * 48);
        const EchoRun bypassed = runEchoScenario(true, true, frames, c.speakerRestsFirst);
        const EchoRun processed = runEchoScenario(true, false, frames, c.speakerRestsFirst);

        EXPECT_EQ(bypassed.toldDelayMs, -1);
        EXPECT_EQ(processed.toldDelayMs, 0) << "the virtual device knows of no latency of its own";

        const double echoBypassed = rms(bypassed.echoOnly);
        ASSERT_GT(echoBypassed, 0.02) << "the room should echo loudly without processing";
        const double echoReduction = decibels(echoBypassed / std::max(rms(processed.echoOnly), 1e-9));
        EXPECT_GE(echoReduction, 20.0);

        const double nearDrop = decibels(rms(bypassed.nearOnly) / rms(processed.nearOnly));
        EXPECT_LT(nearDrop, 3.0);
        EXPECT_GT(nearDrop, -3.0) << "no gain control unless asked for";
    }
}

// The recorded stream keeps its timing through a turn in which the speaker
// falls silent: the echo canceller, which holds the signal back by 14 ms at
// 8 kHz, must not rest (nor wake) in the middle of a sentence and jump it.
TEST(VoiceProcessingOnEngine, TheRecordingKeepsItsTimingWhenTheSpeakerFallsSilentMidTurn) {
    constexpr int kRate = 8000;
    constexpr auto kFar = 1s;
    constexpr auto kLength = 5s;
    const auto record = [&](bool bypass) {
        Rig rig(true);
        rig.device->setEchoPath(70 * 48, kEchoGain);
        rig.device->setInputSource(VirtualInputSource::samples(talker(48000 * 5, 48000, 240, 0.3f, 7)));
        rig.startRecording(Mode::rate8k);
        if (bypass) rig.engine->setVoiceProcessingEnabled(false);
        const auto far = talker(kRecordRate, kRecordRate, 150, 0.3f, 3);
        for (Duration t = 0s; t < kLength; t += 20ms) {
            if (t < kFar) playFarEnd(*rig.engine, far, t);
            runAudioFor(rig.runtime, *rig.device, 20ms);
        }
        rig.engine->stopRecording();
        return Rig::toFloat(rig.recorded);
    };
    const std::vector<float> plain = record(true);
    const std::vector<float> processed = record(false);
    // Right after the far end (whose echo would blur the match) and long
    // after the speaker fell silent.
    const int afterSound = lagBehind(plain, processed, kRate, 1300);
    const int muchLater = lagBehind(plain, processed, kRate, 4000);
    ASSERT_GE(afterSound, 0) << "the recording came out too short: " << processed.size();
    EXPECT_EQ(muchLater, afterSound) << "the stream jumped after the speaker fell silent";
}

// The echo canceller rests from the first recording of a fresh engine on,
// not only from later ones: with the speaker silent the processed recording
// lags the plain one by the noise suppression's 6 ms alone, not 20 (its 14
// more at 8 kHz). Once the speaker plays, it wakes and takes the echo out.
TEST(VoiceProcessingOnEngine, TheEchoCancellerRestsOnAFreshEngineAndWakesWhenTheSpeakerPlays) {
    constexpr int kRate = 8000;
    constexpr auto kFarFrom = 1500ms;
    constexpr auto kLength = 5500ms;
    struct Recording {
        std::vector<float> samples;
        double echo = 0;  // the level in the far end's last second, nobody talking
    };
    const auto record = [&](bool bypass) {
        Rig rig(true);
        rig.device->setEchoPath(70 * 48, kEchoGain);
        auto mic = talker(48000 * 3 / 2, 48000, 240, 0.3f, 7);
        mic.resize(48000 * 6, 0.0f);
        rig.device->setInputSource(VirtualInputSource::samples(mic));
        rig.startRecording(Mode::rate8k);
        if (bypass) rig.engine->setVoiceProcessingEnabled(false);
        const auto far = talker(kRecordRate * 4, kRecordRate, 150, 0.3f, 3);
        for (Duration t = 0s; t < kLength; t += 20ms) {
            if (t >= kFarFrom) playFarEnd(*rig.engine, far, t - kFarFrom);
            runAudioFor(rig.runtime, *rig.device, 20ms);
        }
        rig.engine->stopRecording();
        Recording r{Rig::toFloat(rig.recorded), 0};
        const size_t second = kRate;
        EXPECT_GE(r.samples.size(), 5 * second);
        if (r.samples.size() >= 5 * second)
            r.echo = rms(std::span<const float>(r.samples).subspan(4 * second + second / 2, second / 2));
        return r;
    };
    const Recording plain = record(true);
    const Recording processed = record(false);

    const int lag = lagBehind(plain.samples, processed.samples, kRate, 500);
    EXPECT_GE(lag, 3 * kRate / 1000);
    EXPECT_LE(lag, 9 * kRate / 1000) << "the echo canceller was awake with nothing played";

    ASSERT_GT(plain.echo, 0.02) << "the room should echo loudly without processing";
    EXPECT_GE(decibels(plain.echo / std::max(processed.echo, 1e-9)), 20.0) << "the echo canceller did not wake";
}

// When the speaker starts playing in the middle of a turn (another station
// heard while talking), the waking echo canceller neither drops the
// recording nor clicks: a steady tone at the microphone comes out without a
// near-silent stretch, without a 10 ms stretch much louder or quieter than
// the one before, and without a step beyond the tone's own.
TEST(VoiceProcessingOnEngine, TheEchoCancellerWakesMidTurnWithoutADropoutOrAClick) {
    for (const Mode mode : {Mode::rate8k, Mode::rate16k}) {
        const int rate = static_cast<int>(mode);
        SCOPED_TRACE(rate);
        Rig rig(true);
        rig.device->setInputSource(VirtualInputSource::tone(300, 0.3f));
        rig.startRecording(mode);
        constexpr auto kFarFrom = 600ms;
        // A quiet far end: what is looked at is the seam, not double talk.
        std::vector<float> far(kRecordRate);
        for (size_t i = 0; i < far.size(); ++i)
            far[i] = static_cast<float>(100.0 / 32767 * std::sin(2 * std::numbers::pi * 1000 * i / kRecordRate));
        for (Duration t = 0s; t < 1500ms; t += 20ms) {
            if (t >= kFarFrom) playFarEnd(*rig.engine, far, t - kFarFrom);
            runAudioFor(rig.runtime, *rig.device, 20ms);
        }
        rig.engine->stopRecording();
        // From well into the turn (past the filters' start) to its end.
        const std::vector<float> all = Rig::toFloat(rig.recorded);
        ASSERT_GE(all.size(), static_cast<size_t>(rate * 14 / 10));
        const std::span<const float> y = std::span<const float>(all).subspan(static_cast<size_t>(rate / 5),
                                                                             static_cast<size_t>(rate * 6 / 5));
        const size_t tenMs = static_cast<size_t>(rate / 100);
        // The tone's own largest step, from its first 300 ms here.
        float toneStep = 0;
        for (size_t i = 1; i < static_cast<size_t>(rate * 3 / 10); ++i)
            toneStep = std::max(toneStep, std::abs(y[i] - y[i - 1]));
        const double level = rms(y.first(static_cast<size_t>(rate * 3 / 10)));
        ASSERT_GT(level, 0.01);

        size_t quietRun = 0, longestQuiet = 0;
        float largestStep = 0;
        double largestChangeDb = 0;
        for (size_t i = 1; i < y.size(); ++i) {
            quietRun = std::abs(y[i]) < 0.1 * level ? quietRun + 1 : 0;
            longestQuiet = std::max(longestQuiet, quietRun);
            largestStep = std::max(largestStep, std::abs(y[i] - y[i - 1]));
        }
        for (size_t at = tenMs; at + tenMs <= y.size(); at += tenMs / 2) {
            const double before = rms(y.subspan(at - tenMs, tenMs));
            const double now = rms(y.subspan(at, tenMs));
            largestChangeDb = std::max(largestChangeDb, std::abs(decibels(now / std::max(before, 1e-9))));
        }
        EXPECT_LE(longestQuiet, static_cast<size_t>(2 * rate / 1000)) << "a dropout";
        EXPECT_LE(largestStep, 1.5f * toneStep) << "a click";
        EXPECT_LE(largestChangeDb, 3.0) << "a dip or a burst";
    }
}

// Bypassed processing, and a device that does not ask for it, record exactly
// what the microphone hears; processing changes the samples but neither the
// block sizes nor when the blocks arrive.
TEST(VoiceProcessingOnEngine, BypassPassesTheSignalUnchangedAndProcessingKeepsTheBlockTiming) {
    constexpr uint32_t kDelay = 48 * 50;
    const EchoRun plain = runEchoScenario(false, false, kDelay);
    const EchoRun bypassed = runEchoScenario(true, true, kDelay);
    const EchoRun processed = runEchoScenario(true, false, kDelay);

    ASSERT_FALSE(plain.recorded.empty());
    EXPECT_EQ(plain.toldDelayMs, -1);
    EXPECT_TRUE(bypassed.recorded == plain.recorded) << "bypass must not touch a sample";
    EXPECT_FALSE(processed.recorded == plain.recorded);
    EXPECT_EQ(processed.blocks, plain.blocks);
    for (const auto& block : plain.blocks) EXPECT_EQ(block.size, 320u);
}

// Switching the processing on and off while recording: the bypassed part is
// the plain microphone again.
TEST(VoiceProcessingOnEngine, SwitchesOnAndOffWhileRecording) {
    const auto source = talker(48000 * 3, 48000, 200, 0.2f, 5);
    std::vector<int16_t> plainRecording;
    {
        Rig plain(false);
        plain.device->setInputSource(VirtualInputSource::samples(source));
        plain.startRecording();
        runAudioFor(plain.runtime, *plain.device, 3s);
        plainRecording = plain.recorded;
    }
    Rig rig(true);
    rig.device->setInputSource(VirtualInputSource::samples(source));
    rig.startRecording();
    runAudioFor(rig.runtime, *rig.device, 1s);
    rig.engine->setVoiceProcessingEnabled(false);
    runAudioFor(rig.runtime, *rig.device, 1s);
    rig.engine->setVoiceProcessingEnabled(true);
    runAudioFor(rig.runtime, *rig.device, 1s);
    ASSERT_EQ(rig.recorded.size(), plainRecording.size());

    const auto differs = [&](size_t fromMs, size_t toMs) {
        const size_t a = fromMs * kRecordRate / 1000, b = toMs * kRecordRate / 1000;
        return !std::equal(rig.recorded.begin() + static_cast<std::ptrdiff_t>(a),
                           rig.recorded.begin() + static_cast<std::ptrdiff_t>(b),
                           plainRecording.begin() + static_cast<std::ptrdiff_t>(a));
    };
    EXPECT_TRUE(differs(200, 1000)) << "processed";
    // The recording resampler's memory of the processed samples fades within
    // a few ms of the switch.
    EXPECT_FALSE(differs(1050, 2000)) << "bypassed";
    EXPECT_TRUE(differs(2200, 3000)) << "processed again";
}

// Gain control works only once the engine asks for the unit's gain control:
// a quiet talker stays quiet without it and is brought up with it.
TEST(VoiceProcessingOnEngine, GainControlOnlyWhenAskedFor) {
    const auto quiet = talker(48000 * 6, 48000, 200, 0.02f, 9);
    const auto levelAfter = [&](bool agc) {
        Rig rig(true);
        rig.device->setInputSource(VirtualInputSource::samples(quiet));
        rig.startRecording();
        if (agc) rig.engine->setAGCEnabled(true);
        runAudioFor(rig.runtime, *rig.device, 6s);
        return rms(rig.recordedBetween(4s, 6s));
    };
    Rig plain(false);
    plain.device->setInputSource(VirtualInputSource::samples(quiet));
    plain.startRecording();
    runAudioFor(plain.runtime, *plain.device, 6s);
    const double raw = rms(plain.recordedBetween(4s, 6s));

    const double without = levelAfter(false);
    EXPECT_LT(std::abs(decibels(without / raw)), 3.0);
    EXPECT_GT(decibels(levelAfter(true) / without), 4.0);
}

// Processing works on whole 10 ms frames, yet the recording path still hands
// over the same blocks: 25 ms recorded in cycles of 10, 10 and 5 ms give one
// 20 ms block, and stopping delivers the 5 ms left as a short last one.
TEST(VoiceProcessingOnEngine, AShortRemainderIsStillFlushedWhenRecordingStops) {
    for (const bool processing : {false, true}) {
        SCOPED_TRACE(processing);
        Rig rig(processing);
        rig.device->setInputSource(VirtualInputSource::tone(440, 0.3f));
        rig.startRecording(Mode::rate8k);
        rig.device->stepFrames(480);
        rig.device->stepFrames(480);
        rig.device->stepFrames(240);
        rig.runtime.advance(5ms);
        ASSERT_EQ(rig.blocks.size(), 1u);
        EXPECT_EQ(rig.blocks[0].size, 160u);
        rig.engine->stopRecording();
        ASSERT_EQ(rig.blocks.size(), 2u);
        EXPECT_EQ(rig.blocks[1].size, 40u);
    }
}

// A new turn, and the recording after a gap where stale audio was skipped,
// does not continue the audio before it: the first block after the press or
// the gap holds nothing of that audio, not even the tail that the filters
// (the processing's, the resampler's) would carry over. The microphone hears
// a loud tone before and silence after, so whatever is not silence came
// from before.
TEST(VoiceProcessingOnEngine, NothingOfTheAudioBeforeAPressOrAGapReachesTheFirstBlockAfterIt) {
    for (const bool gap : {false, true}) {
        for (const bool processing : {false, true}) {
            for (const Mode mode : {Mode::rate8k, Mode::rate16k}) {
                SCOPED_TRACE(std::string(gap ? "gap" : "press") + (processing ? ", processed, " : ", plain, ") +
                             std::to_string(static_cast<int>(mode)));
                Rig rig(processing);
                rig.device->setInputSource(VirtualInputSource::tone(1000, 0.5f));
                rig.startRecording(mode);
                runAudioFor(rig.runtime, *rig.device, 300ms);
                rig.device->setInputSource(VirtualInputSource::silence());
                size_t from = 0;
                if (gap) {
                    // Blocks that come 200 ms old for a while: skipped as stale.
                    rig.device->setInputAge(200ms);
                    runAudioFor(rig.runtime, *rig.device, 200ms);
                    rig.device->setInputAge(0ms);
                    from = rig.recorded.size();
                } else {
                    rig.engine->stopRecording();
                    runAudioFor(rig.runtime, *rig.device, 100ms);
                    from = rig.recorded.size();
                    rig.engine->startRecording();
                }
                ASSERT_GT(from, 0u);
                ASSERT_GT(rms(Rig::toFloat(rig.recorded)), 0.1) << "the tone before was recorded";
                runAudioFor(rig.runtime, *rig.device, 100ms);
                const size_t block = static_cast<size_t>(mode) / 50;
                ASSERT_GE(rig.recorded.size(), from + block);
                const std::vector<int16_t> first(rig.recorded.begin() + static_cast<std::ptrdiff_t>(from),
                                                 rig.recorded.begin() + static_cast<std::ptrdiff_t>(from + block));
                EXPECT_EQ(peak(Rig::toFloat(first)), 0.0) << "the first block after it carries earlier audio";
            }
        }
    }
}

// The simulated room: the microphone hears the speaker's output exactly the
// given number of frames later, scaled, on top of its source.
TEST(VirtualAudioDeviceEchoPath, TheMicrophoneHearsTheSpeakerDelayedAndScaled) {
    {
        VirtualAudioDevice device;
        EXPECT_THROW(device.setEchoPath(0, 0.5f), std::invalid_argument);
        EXPECT_THROW(device.setEchoPath(48001, 0.5f), std::invalid_argument);
        EXPECT_THROW(device.setEchoPath(480, std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
    }
    struct Heard {
        size_t at;
        double level;
        double after;  // loudest sample once the path is cleared
    };
    const auto clickEcho = [](uint32_t delayFrames, float gain) {
        Rig rig(false);
        rig.device->setEchoPath(delayFrames, gain);
        rig.startRecording();
        // One click, played once the playback has started.
        std::vector<float> click(960, 0.0f);
        click[0] = 20000.0f;
        rig.engine->playFloat(click, 48000);
        rig.engine->playFloat(std::vector<float>(960, 0.0f), 48000);
        runAudioFor(rig.runtime, *rig.device, 300ms);
        rig.device->clearEchoPath();
        rig.engine->playFloat(click, 48000);
        rig.engine->playFloat(std::vector<float>(960, 0.0f), 48000);
        runAudioFor(rig.runtime, *rig.device, 300ms);
        rig.engine->stopRecording();
        const auto recorded = Rig::toFloat(rig.recorded);
        const auto first = std::span<const float>(recorded).first(4800);
        size_t at = 0;
        for (size_t i = 0; i < first.size(); ++i)
            if (std::abs(first[i]) > std::abs(first[at])) at = i;
        return Heard{at, std::abs(first[at]), peak(std::span<const float>(recorded).subspan(4800))};
    };
    const Heard near = clickEcho(1440, 0.25f);  // 30 ms
    const Heard far = clickEcho(2880, 0.5f);    // 60 ms
    EXPECT_GT(near.level, 0.01);
    EXPECT_EQ(far.at - near.at, 480u) << "30 ms more at 16 kHz";
    EXPECT_NEAR(far.level / near.level, 2.0, 0.05);
    EXPECT_LT(near.after, 1e-4) << "silence once the path is cleared";
    EXPECT_LT(far.after, 1e-4);
}

}  // namespace
