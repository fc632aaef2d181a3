// The playback ring running dry inside a received turn: what the speaker
// plays across the hole. A step from the voice to exact zeros (and back when
// the late packets come) clicks and leaves a hole inside the word; the hole
// is covered by the last period repeated and faded, and the voice comes
// back faded in, with nothing of it skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "support/AudioTestSupport.h"
#include "support/EngineRig.h"

using namespace ptt;
using test::EngineRig;

namespace {

constexpr int kRate = 8000;
constexpr int kPacket = 160;  // 20 ms, as G.711 sends it
constexpr double kToneHz = 440;

std::vector<int16_t> tonePacket(int k) {
    std::vector<int16_t> out(kPacket);
    for (int i = 0; i < kPacket; ++i)
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(
            8000.0 * std::sin(2.0 * std::numbers::pi * kToneHz * (k * kPacket + i) / kRate)));
    return out;
}

struct Heard {
    std::vector<float> out;        // 48 kHz, as the speaker played it
    uint64_t underruns = 0;        // of the ring, over the stream
};

// A stream of 40 packets, one per 20 ms, of which those from packet 15 on
// come `lateBy` late: the device plays on meanwhile and the ring runs dry;
// then the late ones come at once and the rest on time after them.
Heard playWithLatePackets(Duration lateBy) {
    EngineRig rig;
    auto& engine = *rig.engine;
    engine.clearPlayBuffer();
    engine.configureForRxCodec(AudioCodec::g711, kPacket);
    const uint64_t before = engine.playbackRingStats().underrunCount;
    const int late = static_cast<int>(lateBy / 20ms);
    for (int k = 0; k < 40; ++k) {
        if (k == 15) {
            rig.run(lateBy);
            for (int j = 0; j < late; ++j) engine.playInt16(tonePacket(k++), kRate);
        }
        engine.playInt16(tonePacket(k), kRate);
        rig.run(20ms);
    }
    rig.run(200ms);
    return {rig.device->takeCapturedOutput(), engine.playbackRingStats().underrunCount - before};
}

size_t firstAudible(const std::vector<float>& x) {
    return static_cast<size_t>(std::find_if(x.begin(), x.end(), [](float v) { return std::fabs(v) > 0.01f; }) -
                               x.begin());
}

// The longest run of exact zeros in x[from, to).
size_t longestZeroRun(const std::vector<float>& x, size_t from, size_t to) {
    size_t longest = 0, run = 0;
    for (size_t i = from; i < to; ++i) {
        run = x[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

// A short hole is bridged by the concealment: no exact zero inside the
// stream and no step between two samples steeper than the tone's own. A
// hole longer than the concealment falls silent smoothly and the voice
// fades back in over a few milliseconds. The stream's end fades out alike.
TEST(AudioUnitEngineUnderrun, AHoleInsideAStreamFadesInsteadOfSteppingToSilence) {
    struct Case {
        const char* name;
        Duration lateBy;
        bool bridged;  // no exact zero between the stream's first and last sound
    };
    for (const Case c : {Case{"a packet 40 ms late", 40ms, true}, Case{"packets 160 ms late", 160ms, false}}) {
        SCOPED_TRACE(c.name);
        const Heard heard = playWithLatePackets(c.lateBy);
        const auto& y = heard.out;
        ASSERT_GE(heard.underruns, 1u) << "the ring ran dry inside the stream";

        const size_t start = firstAudible(y);
        ASSERT_LT(start + 9600, y.size());
        // The tone's steepest step at its played level, measured on 100 ms
        // of the stream before the hole.
        float steepest = 0, level = 0;
        for (size_t i = start + 4800; i < start + 9600; ++i) {
            steepest = std::max(steepest, std::fabs(y[i] - y[i - 1]));
            level = std::max(level, std::fabs(y[i]));
        }
        ASSERT_GT(level, 0.1f);
        for (size_t i = 1; i < y.size(); ++i) ASSERT_LE(std::fabs(y[i] - y[i - 1]), 1.5f * steepest) << "sample " << i;

        // The stream's last sound (its faded end included).
        size_t end = y.size();
        while (end > start && std::fabs(y[end - 1]) <= 1e-4f) --end;
        const size_t zeros = longestZeroRun(y, start, end);
        if (c.bridged) {
            EXPECT_LE(zeros, 1u) << "a run of exact zeros inside the stream";
            continue;
        }
        // Silent for a while, then the voice comes back from nothing: its
        // first millisecond well below the tone's level, full level 5 ms on.
        ASSERT_GE(zeros, 480u);
        size_t back = start;
        for (size_t run = 0; back < end; ++back) {
            run = y[back] == 0.0f ? run + 1 : 0;
            if (run == zeros) break;
        }
        ++back;
        float firstMs = 0, later = 0;
        for (size_t i = back; i < back + 48; ++i) firstMs = std::max(firstMs, std::fabs(y[i]));
        for (size_t i = back + 240; i < back + 480; ++i) later = std::max(later, std::fabs(y[i]));
        EXPECT_LT(firstMs, 0.3f * level);
        EXPECT_GT(later, 0.8f * level);
    }
}
