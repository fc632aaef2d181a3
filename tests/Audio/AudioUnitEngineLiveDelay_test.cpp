// A long received turn keeps its delay: hiccups (the device held up while
// packets kept coming, late packets arriving in a burst) leave sound queued
// in the playback ring, which the engine gives back in the turn's pauses or
// by a short speed-up; every step of the talker's signal is still heard, in
// order. A record queued ahead on purpose plays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "support/AudioTestSupport.h"
#include "support/EngineRig.h"

using namespace ptt;
using test::EngineRig;

namespace {

constexpr int kRate = 8000;
constexpr int kPacket = 160;          // 20 ms at 8 kHz, as G.711 sends it
constexpr int kStepPackets = 4;       // 80 ms per step of the signal
constexpr int kSteps = 8;             // 600, 800, ... 2000 Hz
constexpr int kPacketsPerSecond = 50;

double stepFrequency(int step) { return 600.0 + 200.0 * (step % kSteps); }

// The talker: steps of 80 ms, each a tone of its own, one after another;
// with pauses, 400 ms of them then 400 ms of the faint hiss a decoder gives
// for a silent microphone.
class SteppedTalker {
public:
    explicit SteppedTalker(bool pauses) : pauses_(pauses) {}

    std::vector<int16_t> packet(int k) {
        std::vector<int16_t> out(kPacket);
        const bool sounding = !pauses_ || (k / 20) % 2 == 0;
        if (!sounding) {
            for (int i = 0; i < kPacket; ++i) out[static_cast<size_t>(i)] = static_cast<int16_t>(i % 2 ? 8 : -8);
            return out;
        }
        if (packetsInStep_ == kStepPackets) {
            packetsInStep_ = 0;
            ++step_;
        }
        if (packetsInStep_ == 0) sent_.push_back(step_);
        ++packetsInStep_;
        const double w = 2.0 * std::numbers::pi * stepFrequency(step_) / kRate;
        for (auto& v : out) {
            phase_ = std::fmod(phase_ + w, 2.0 * std::numbers::pi);
            v = static_cast<int16_t>(std::lround(8000.0 * std::sin(phase_)));
        }
        return out;
    }

    // The steps begun so far, in order.
    const std::vector<int>& sent() const { return sent_; }

private:
    bool pauses_;
    int step_ = -1;
    int packetsInStep_ = kStepPackets;
    double phase_ = 0;
    std::vector<int> sent_;
};

// The steps heard in `out` (48 kHz), in order, with how many 10 ms windows
// each was heard for: a window belongs to the step whose tone holds most of
// it; windows of no step (silence, a step's edge) are left out, and a step
// heard on both sides of a silence is one.
std::vector<std::pair<int, int>> stepsHeard(const std::vector<float>& out) {
    std::vector<std::pair<int, int>> runs;  // (frequency index, windows)
    constexpr size_t kWindow = 480;
    for (size_t at = 0; at + kWindow <= out.size(); at += kWindow) {
        const std::span<const float> w(out.data() + at, kWindow);
        if (test::rms(w) < 0.02) continue;
        int best = -1;
        double bestAmplitude = 0;
        for (int f = 0; f < kSteps; ++f) {
            const double a = test::toneAmplitude(w, stepFrequency(f), 48000);
            if (a > bestAmplitude) {
                bestAmplitude = a;
                best = f;
            }
        }
        if (bestAmplitude * bestAmplitude / 2 < 0.8 * test::rms(w) * test::rms(w)) continue;
        if (!runs.empty() && runs.back().first == best)
            runs.back().second += 1;
        else
            runs.push_back({best, 1});
    }
    return runs;
}

}  // namespace

// Twelve seconds of one turn with three hiccups: at 2 s and 8 s the device
// is held up for 160 ms while the packets keep coming (they wait in the
// ring), at 5 s the packets stop for 160 ms and then come all at once (the
// ring runs dry, then holds them). Two and a half seconds after each, the
// ring's lowest level over a second is back within 15 ms of what it was
// before the first, and nothing the talker said is missing.
TEST(AudioUnitEngineLiveDelay, ALongTurnGivesBackWhatItsHiccupsQueued) {
    for (const bool pauses : {true, false}) {
        SCOPED_TRACE(pauses ? "talk with pauses" : "sound all through");
        EngineRig rig;
        auto& engine = rig.engine;
        engine->clearPlayBuffer();
        engine->configureForRxCodec(AudioCodec::g711, kPacket);

        SteppedTalker talker(pauses);
        const int heldUpAt[] = {2 * kPacketsPerSecond, 8 * kPacketsPerSecond};
        const int burstAt = 5 * kPacketsPerSecond;
        constexpr int kHiccupPackets = 8;
        constexpr int kTurnPackets = 12 * kPacketsPerSecond;
        std::vector<int> lowest(12, INT32_MAX);  // per second, before each write
        const uint64_t underrunsBefore = engine->playbackRingStats().underrunCount;
        for (int k = 0; k < kTurnPackets;) {
            if (std::find(std::begin(heldUpAt), std::end(heldUpAt), k) != std::end(heldUpAt)) {
                for (int j = 0; j < kHiccupPackets; ++j, ++k) {
                    engine->playInt16(talker.packet(k), kRate);
                    rig.runtime.advance(20ms);  // the device does not run
                }
                continue;
            }
            if (k == burstAt) {
                rig.run(20ms * kHiccupPackets);
                for (int j = 0; j < kHiccupPackets; ++j, ++k) engine->playInt16(talker.packet(k), kRate);
                continue;
            }
            auto& low = lowest[static_cast<size_t>(k / kPacketsPerSecond)];
            low = std::min(low, engine->playbackBufferedSamples());
            engine->playInt16(talker.packet(k), kRate);
            rig.run(20ms);
            ++k;
        }
        // Only the burst ran the ring dry: nothing shed cost an underrun.
        EXPECT_EQ(engine->playbackRingStats().underrunCount - underrunsBefore, 1u);
        rig.run(300ms);
        const std::vector<float> heard = rig.device->takeCapturedOutput();

        const int target = lowest[1];
        for (const int second : {4, 7, 10, 11}) {
            SCOPED_TRACE(second);
            EXPECT_LE(lowest[static_cast<size_t>(second)], target + 720);  // 15 ms
        }

        const auto runs = stepsHeard(heard);
        const auto& sent = talker.sent();
        ASSERT_EQ(runs.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(runs[i].first, sent[i] % kSteps);
            // 80 ms each: at most a tenth goes to a speed-up, a window or
            // two to the step's edges.
            EXPECT_GE(runs[i].second, 5);
        }
    }
}

// A long turn on a busy machine, as a listener's playout log showed it:
// packets a little late all along (up to 18 ms), 120 ms without a packet
// that runs the ring dry, and twice the device held up for 190 ms, then
// 190 ms without a packet while the ring still holds the first hiccup's
// sound. Each hiccup is given back: the delay of the
// turn's last second, the ring's lowest and mean level before a write, is
// within 30 ms of its first second's, for either codec, and every step the
// talker began is heard, in order.
TEST(AudioUnitEngineLiveDelay, ALongTurnOnABusyMachineEndsAtTheDelayItStartedWith) {
    struct Codec {
        const char* name;
        AudioCodec codec;
        int rate;
    };
    for (const Codec c : {Codec{"g711", AudioCodec::g711, 8000}, Codec{"opus", AudioCodec::opus, 16000}}) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        auto& engine = rig.engine;
        engine->clearPlayBuffer();
        engine->configureForRxCodec(c.codec, c.codec == AudioCodec::opus ? 80 : kPacket);
        SteppedTalker talker(true);
        const auto packet = [&](int k) {
            auto p = talker.packet(k);
            if (c.rate == 8000) return p;
            // The same talk at 16 kHz: each sample twice (the tones lie far
            // below either rate's band edge).
            std::vector<int16_t> wide(p.size() * 2);
            for (size_t i = 0; i < p.size(); ++i) wide[2 * i] = wide[2 * i + 1] = p[i];
            return wide;
        };
        constexpr int kSeconds = 24;
        constexpr int kTurnPackets = kSeconds * kPacketsPerSecond;
        // When each packet reaches the engine, in ms from the turn's start.
        constexpr int kLate[] = {0, 3, 12, 1, 18, 5, 0, 9, 2, 15};
        std::vector<int> due(kTurnPackets);
        for (int k = 0; k < kTurnPackets; ++k) due[static_cast<size_t>(k)] = 20 * k + kLate[k % 10];
        // Nothing comes for `ms` from packet `from` on; then what was due
        // meanwhile comes at once.
        const auto stall = [&](int from, int ms) {
            for (int k = from; 20 * k < 20 * from + ms; ++k) due[static_cast<size_t>(k)] = 20 * from + ms;
        };
        stall(6 * kPacketsPerSecond, 120);
        const int heldAt[] = {10000, 16000};  // ms; the device does not run for 190 ms
        for (const int at : heldAt) stall(at / 20 + 50, 190);

        std::vector<std::vector<int>> levels(kSeconds);  // before each write, per second
        const auto play = [&](int k, int t) {
            levels[static_cast<size_t>(std::min(t / 1000, kSeconds - 1))].push_back(
                engine->playbackBufferedSamples());
            engine->playInt16(packet(k), c.rate);
        };
        // G.711's ring holds one packet and leaves lateness to the voice
        // service's jitter buffer in front of it, which hands a packet on when
        // the next one comes or, a packet's time after the last push, when
        // its drain goes off. Opus's ring holds two and takes the lateness
        // itself.
        int waiting = -1;  // the packet the jitter buffer holds, if any
        int lastPush = 0;
        const uint64_t underrunsBefore = engine->playbackRingStats().underrunCount;
        const int prebufferAtStart = engine->playbackPrebufferSamples();
        int next = 0;
        for (int t = 0; next < kTurnPackets || t < 20 * kTurnPackets + 300; ++t) {
            while (next < kTurnPackets && due[static_cast<size_t>(next)] <= t) {
                if (c.codec == AudioCodec::g711) {
                    if (waiting >= 0) play(waiting, t);
                    waiting = next;
                    lastPush = t;
                } else {
                    play(next, t);
                }
                ++next;
            }
            if (waiting >= 0 && t - lastPush >= 20) {
                play(waiting, t);
                waiting = -1;
            }
            const bool held = std::any_of(std::begin(heldAt), std::end(heldAt),
                                          [&](int at) { return t >= at && t < at + 190; });
            if (t % 10 == 0 && !held) rig.device->step(1);
            rig.runtime.advance(1ms);
        }
        const auto lowest = [&](int second) {
            const auto& l = levels[static_cast<size_t>(second)];
            return *std::min_element(l.begin(), l.end()) / 48;
        };
        const auto mean = [&](int second) {
            const auto& l = levels[static_cast<size_t>(second)];
            return std::accumulate(l.begin(), l.end(), 0.0) / static_cast<double>(l.size()) / 48.0;
        };
        std::string trace;
        for (int second = 0; second < kSeconds; ++second)
            trace += " " + std::to_string(lowest(second)) + "/" + std::to_string(std::lround(mean(second)));
        SCOPED_TRACE("ring lowest/mean ms by second:" + trace);
        // What the adaptation added to the prebuffer on purpose (a packet
        // after clustered underruns) the ring keeps; beyond it nothing stays.
        const int added = (engine->playbackPrebufferSamples() - prebufferAtStart) / 48;
        EXPECT_LE(added, 20) << "one packet at most";
        EXPECT_LE(std::abs(lowest(kSeconds - 1) - lowest(1) - added), 30);
        EXPECT_LE(std::abs(mean(kSeconds - 1) - mean(1) - added), 30.0);
        // Packets a little late never ran it dry: only the 120 ms without
        // one did, and the turn's end. G.711's one packet also ran dry as the
        // turn began (its second packet reaches the ring as the first has
        // played) and once more in the stall (the jitter buffer's drain
        // hands its last packet to the dry ring, which plays it and waits).
        EXPECT_EQ(engine->playbackRingStats().underrunCount - underrunsBefore, c.codec == AudioCodec::g711 ? 4u : 2u);

        const auto runs = stepsHeard(rig.device->takeCapturedOutput());
        const auto& sent = talker.sent();
        ASSERT_EQ(runs.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(runs[i].first, sent[i] % kSteps) << i;
    }
}

// A record is queued ahead on purpose, up to the ring's size: nothing of it
// is taken for excess. Every sample plays.
TEST(AudioUnitEngineLiveDelay, ARecordQueuedAheadPlaysWhole) {
    EngineRig rig;
    auto& engine = rig.engine;
    engine->clearPlayBuffer();
    std::vector<int16_t> record(16000 * 3);  // 3 s at 16 kHz, a tone with pauses
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = (i / 8000) % 2 == 0 ? static_cast<int16_t>(std::lround(
                                              6000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0)))
                                        : int16_t{0};
    size_t offset = 0;
    for (int tick = 0; tick < 500 && offset < record.size(); ++tick) {
        while (offset < record.size()) {
            const size_t n = std::min<size_t>(1600, record.size() - offset);
            if (!engine->tryPlayInt16(std::span<const int16_t>(record).subspan(offset, n), 16000)) break;
            offset += n;
        }
        rig.run(20ms);
    }
    ASSERT_EQ(offset, record.size());
    rig.run(2500ms);
    EXPECT_EQ(engine->playbackRingStats().samplesRead, record.size() * 3);
    EXPECT_EQ(engine->playbackTrimStats().cuts, 0u);
}
