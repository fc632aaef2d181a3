#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ptt {

// Keeps a live stream's playback delay near its target: the delay a stream
// starts with, which a hiccup (the device held up while packets kept coming,
// or a burst of late packets after a stall) raises and nothing else would
// ever give back while the stream goes on.
//
// Before each live block goes into the playback ring the producer tells the
// ring's level (noteLevel); the lowest level over the last window of the
// stream is sound that sat queued without ever being needed against the
// stream's jitter. What of it lies above the floor (the level a stream
// started afresh at the ring's prebuffer reaches) and a margin is excess,
// and trim() sheds it from the block about to be queued, where it costs
// least:
// - in a quiet stretch of the block (a pause in the talk, a decoder's
//   concealment fading into silence): samples there go, as much as the
//   stretch allows, across a short cross-fade;
// - else by a short speed-up: one pitch period of a block whose two periods
//   match (a held vowel, a tone) is folded into the other, as a cross-fade
//   over that period; at most `speedUpShare` of the sound goes so, and a
//   block whose periods do not match (an onset, a consonant) is left whole.
// So a turn's words are never dropped, and the delay never goes below what
// the window showed the stream needs.
//
// Nor below what its recent jitter needed: a block that comes late finds
// the ring lower than the half window before it did (a dip, as deep as the
// block was late). The deepest dip of the last `dipMemorySamples` of the
// stream is kept queued on top of floor and margin, up to one device
// cycle, so that shedding what one hiccup left behind does not leave the
// stream bare for a block a little late; a stream that stays calm for that
// long is let down to the floor again. A deeper dip is a hiccup itself
// (190 ms without a packet while the ring still held an earlier hiccup's
// sound): kept whole, it held that much delay for ten seconds after it, for
// the rest of a turn with hiccups every few seconds, and the turn ended
// 40-200 ms later than it began. The floor, margin and capped dip leave the
// stream at most 20 ms above where a fresh start at the prebuffer sits; a
// hole of a hiccup is the render side's to conceal. (A block so late that the ring ran dry shows no
// depth; underruns that cluster raise the ring's prebuffer, and with it
// the floor.)
//
// Levels shed are taken off the window's lowest levels too (they describe
// the stream as it now is). An underrun, a new stream or a producer that
// queues ahead on purpose starts the window again (reset), and nothing is
// shed until half a window has been seen. The dips are remembered across
// that.
//
// Producer side only (the engine's playback lock); no clock: windows count
// the stream's samples.
class PlaybackDelayTrimmer {
public:
    struct Config {
        // The stream's jitter is judged over this much of it (1 s at 48 kHz).
        int windowSamples = 48000;
        // Kept above the floor: one device cycle.
        int marginSamples = 480;
        // Smaller excess is left alone.
        int minExcessSamples = 240;
        // How long the deepest dip is kept queued against (10 s), and how
        // much of it at most (one device cycle).
        int dipMemorySamples = 480000;
        int maxProtectionSamples = 480;
        // A quiet stretch: no sample above this magnitude (-50 dBFS).
        float quietPeak = 0.00316f;
        // Cross-fade across a quiet cut (1 ms).
        int fadeSamples = 48;
        // Share of sound that may go by speeding up.
        double speedUpShare = 0.1;
        // Pitch periods looked for (2.5 to 10 ms at 48 kHz), and how alike
        // two periods must be (normalised correlation) to fold one.
        int minPeriodSamples = 120;
        int maxPeriodSamples = 480;
        float minPeriodMatch = 0.9f;
    };

    struct Stats {
        uint64_t quietSamples = 0;    // shed inside quiet stretches
        uint64_t spedUpSamples = 0;   // shed by folding pitch periods
        uint64_t cuts = 0;
    };

    PlaybackDelayTrimmer() : PlaybackDelayTrimmer(Config{}) {}
    explicit PlaybackDelayTrimmer(Config config);

    // The ring holds `queued` samples as the next live block comes; it must
    // not be brought below `floor` (plus the margin).
    void noteLevel(int queued, int floor) noexcept;
    // Sheds what may go now from `block` (48 kHz, full scale), in place;
    // answers how many samples went.
    size_t trim(std::vector<float>& block);
    // The stream starts again: forget its levels.
    void reset() noexcept;

    // What the window shows as excess now (0 while it has not seen enough).
    int excess() const noexcept;
    // What of the deepest dip remembered is kept queued now (samples).
    int protection() const noexcept {
        return std::min(std::max(currentDip_, previousDip_), config_.maxProtectionSamples);
    }
    const Stats& stats() const noexcept { return stats_; }
    const Config& config() const noexcept { return config_; }

private:
    size_t cutQuiet(std::vector<float>& block, int want);
    size_t foldPeriod(std::vector<float>& block, int want);
    void noteShed(int samples) noexcept;
    void noteDip(int depth) noexcept;

    const Config config_;
    // The lowest level in the current half window and in the one before it
    // (kNone: not seen), and the samples of stream seen in the current half
    // and since the last reset.
    static constexpr int kNone = INT32_MAX;
    int currentLow_ = kNone;
    int previousLow_ = kNone;
    int64_t currentSeen_ = 0;
    int64_t seen_ = 0;
    int floor_ = 0;
    // The deepest dip in the current half of the dip memory and in the one
    // before it, and the samples of stream seen in the current half.
    int currentDip_ = 0;
    int previousDip_ = 0;
    int64_t dipSeen_ = 0;
    // Samples the speed-up may still take (refilled by the sound queued).
    double speedUpBudget_ = 0;
    Stats stats_;
};

}  // namespace ptt
