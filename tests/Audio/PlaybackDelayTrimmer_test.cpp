// The live stream's delay keeping on its own: what it sheds, from where, and
// what it never touches.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "PTTInfra/Audio/PlaybackDelayTrimmer.h"
#include "support/AudioSignals.h"

using namespace ptt;

namespace {

constexpr int kBlock = 960;  // 20 ms at 48 kHz

// Blocks of a signal, one after another: block k is samples [k*960, k*960+960).
struct Stream {
    std::function<float(size_t)> sample;
    size_t at = 0;
    std::vector<float> next() {
        std::vector<float> block(kBlock);
        for (auto& v : block) v = sample(at++);
        return block;
    }
};

float tone(size_t i, double f, float amplitude) {
    return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / 48000.0));
}

// Feeds `blocks` blocks with the ring at `level` samples before each (less
// what was shed so far: the ring really holds less once something went),
// against a floor of 0; answers the samples shed.
size_t run(PlaybackDelayTrimmer& trimmer, Stream& stream, int blocks, int level, std::vector<float>* out = nullptr) {
    size_t shed = 0;
    for (int k = 0; k < blocks; ++k) {
        trimmer.noteLevel(level - static_cast<int>(shed), 0);
        auto block = stream.next();
        shed += trimmer.trim(block);
        if (out) out->insert(out->end(), block.begin(), block.end());
    }
    return shed;
}

}  // namespace

// What a stream with 100 ms standing in the ring beyond its floor gets back,
// by the kind of sound that follows: a pause gives it back at once, a held
// tone by a speed-up of at most a tenth, sound whose periods do not repeat
// (noise at speech level: a consonant, an onset) not at all.
TEST(PlaybackDelayTrimmer, ShedsTheExcessWhereItCostsLeast) {
    struct Case {
        const char* name;
        std::function<float(size_t)> signal;
        int blocks;             // of sound after the first half second
        double wantShedMs;      // at least (-1: nothing at all)
        double mostSpedUpShare;
    };
    std::mt19937 random(7);
    std::vector<float> noise(48000 * 4);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    for (auto& v : noise) v = gauss(random);
    const Case cases[] = {
        {"pause", [](size_t) { return 0.0005f; }, 10, 85, 0},
        {"tone", [](size_t i) { return tone(i, 1000, 0.25f); }, 75, 85, 0.1},
        {"noise", [&](size_t i) { return noise[i % noise.size()]; }, 75, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackDelayTrimmer trimmer;
        Stream stream{c.signal};
        const int level = 4800 + trimmer.config().marginSamples;  // 100 ms over floor and margin
        // Half a window seen first: nothing goes before the stream's jitter is known.
        EXPECT_EQ(run(trimmer, stream, 25, level), 0u);
        const size_t shed = run(trimmer, stream, c.blocks, level);
        const auto& stats = trimmer.stats();
        if (c.wantShedMs < 0) {
            EXPECT_EQ(shed, 0u);
            continue;
        }
        EXPECT_GE(static_cast<double>(shed) / 48.0, c.wantShedMs);
        // Never below the floor and its margin.
        EXPECT_LE(shed, 4800u);
        EXPECT_LE(static_cast<double>(stats.spedUpSamples),
                  c.mostSpedUpShare * kBlock * (c.blocks + 25) + 2 * trimmer.config().maxPeriodSamples);
        EXPECT_EQ(stats.quietSamples + stats.spedUpSamples, shed);
    }
}

// A speed-up folds whole periods of a held tone: what is heard is the same
// tone at the same level, without a click (no step between two samples
// larger than the tone's own steepest), only shorter.
TEST(PlaybackDelayTrimmer, ASpedUpToneStaysTheSameTone) {
    PlaybackDelayTrimmer trimmer;
    Stream stream{[](size_t i) { return tone(i, 700, 0.5f); }};
    std::vector<float> out;
    const size_t shed = run(trimmer, stream, 100, 4800 + 480, &out);
    ASSERT_GT(shed, 0u);
    EXPECT_EQ(out.size(), 100u * kBlock - shed);
    const float steepest = 0.5f * static_cast<float>(2.0 * std::numbers::pi * 700 / 48000.0);
    for (size_t i = 1; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i] - out[i - 1]), steepest * 1.05f) << i;
    const std::span<const float> tail(out.data() + out.size() - 9600, 9600);
    EXPECT_NEAR(test::toneAmplitude(tail, 700, 48000), 0.5, 0.01);
}

// Only what the whole window never needed goes: one low moment in it (a
// late block that found the ring nearly dry) keeps everything, and its
// depth stays queued for a while after; the floor (the level a fresh start
// at the prebuffer gives) is never cut into; a reset (an underrun, a new
// stream) starts the judging afresh.
TEST(PlaybackDelayTrimmer, KeepsWhatTheStreamsJitterNeeded) {
    const auto pause = [](size_t) { return 0.0f; };
    {
        SCOPED_TRACE("a low moment in the window");
        PlaybackDelayTrimmer trimmer;
        Stream stream{pause};
        size_t shed = 0;
        for (int k = 0; k < 60; ++k) {
            trimmer.noteLevel(k == 40 ? 300 : 6000, 0);
            auto block = stream.next();
            const size_t s = trimmer.trim(block);
            if (k >= 40) shed += s;
        }
        EXPECT_EQ(shed, 0u);
    }
    {
        SCOPED_TRACE("a dip kept queued against for a while");
        // A stream at its target meets a block 10 ms late (the ring dips by
        // that much), then a hiccup leaves 100 ms queued. That goes, but not
        // the 10 ms the late block showed the stream needs: for the next
        // 10 s of stream the level stays above them; after that calm it goes
        // down to the margin.
        PlaybackDelayTrimmer trimmer;
        Stream stream{pause};
        const int margin = trimmer.config().marginSamples;
        const int slack = trimmer.config().minExcessSamples;
        size_t shed = 0;
        std::vector<int> levels;
        for (int k = 0; k < 700; ++k) {
            const int base = k < 60 ? margin + 100 : margin + 100 + 4800;
            const int level = base - static_cast<int>(shed) - (k == 40 ? 480 : 0);
            trimmer.noteLevel(level, 0);
            levels.push_back(level);
            auto block = stream.next();
            shed += trimmer.trim(block);
        }
        for (int k = 61; k < 500; ++k) ASSERT_GE(levels[static_cast<size_t>(k)], margin + 480) << k;
        EXPECT_LE(levels[200], margin + 480 + slack);
        EXPECT_GE(levels.back(), margin);
        EXPECT_LE(levels.back(), margin + slack);
        EXPECT_EQ(trimmer.protection(), 0);
    }
    {
        SCOPED_TRACE("the floor");
        PlaybackDelayTrimmer trimmer;
        Stream stream{pause};
        size_t shed = 0;
        for (int k = 0; k < 100; ++k) {
            trimmer.noteLevel(3000 - static_cast<int>(shed), 1920);
            auto block = stream.next();
            shed += trimmer.trim(block);
        }
        // 3000 queued, floor 1920 and margin 480: 600 may go, and no more.
        EXPECT_GE(shed, 600u - static_cast<size_t>(trimmer.config().minExcessSamples));
        EXPECT_LE(shed, 600u);
    }
    {
        SCOPED_TRACE("a reset");
        PlaybackDelayTrimmer trimmer;
        Stream stream{pause};
        run(trimmer, stream, 30, 6000);
        trimmer.reset();
        EXPECT_EQ(trimmer.excess(), 0);
        EXPECT_EQ(run(trimmer, stream, 24, 6000), 0u);
    }
}
