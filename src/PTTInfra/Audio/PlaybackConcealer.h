#pragma once

#include <array>
#include <cstdint>

namespace ptt {

// Covers the holes of a playback ring that runs dry in the middle of a
// stream. Without it the speaker steps from the voice to exact zeros and
// back when the next block comes (a click at each edge, a hole inside the
// word); with it the sound goes on as the last pitch period repeated, held
// for 10 ms and then faded out to silence at 60 ms, as G.711's packet-loss
// concealment does, and the voice that comes back is cross-faded in from
// whatever the concealment still plays (from silence after a long hole),
// over 5 ms. The ring itself is untouched: it still counts the underrun
// and waits for its prebuffer, and nothing of the stream is skipped (the
// concealed time only delays it, which the live delay keeping sheds later).
//
// Real-time thread only (the render callback): fixed buffers, bounded work,
// no lock, no allocation. The period is looked for once per underrun, over
// 20 ms of what was played.
class PlaybackConcealer {
public:
    // 48 kHz.
    static constexpr int kHistorySamples = 960;     // what the period is looked for in
    static constexpr int kMinPeriodSamples = 120;   // 2.5 ms (400 Hz)
    static constexpr int kMaxPeriodSamples = 480;   // 10 ms (100 Hz)
    static constexpr int kHoldSamples = 480;        // played at full level
    static constexpr int kConcealSamples = 2880;    // silent from here (60 ms)
    static constexpr int kJunctionSamples = 48;     // from the last played sample into the period
    static constexpr int kFadeInSamples = 240;      // the voice coming back

    // `out[0, fromRing)` came from the ring, the rest of `count` is the
    // ring's silence (an underrun, or the ring waiting for its prebuffer);
    // conceals and cross-fades in place. `live`: the ring holds a stream
    // played as it comes, whose running dry is a hole; sound queued ahead
    // on purpose (a record) that runs out has ended, and is not carried on.
    void process(float* out, int count, int fromRing, bool live) noexcept;
    // A new stream (the ring was cleared): what was played before is no
    // longer its past, and it brings its own fade-in.
    void reset() noexcept;

    // Underruns concealed so far (diagnostics; the render thread's own).
    uint64_t concealments() const noexcept { return concealments_; }

private:
    enum class State { quiet, playing, concealing };

    void remember(const float* x, int n) noexcept;
    void startConcealing() noexcept;
    float nextConcealed() noexcept;
    int findPeriod() const noexcept;

    State state_ = State::quiet;
    // Voice came back after a concealment and is being faded in.
    bool fadingIn_ = false;
    int fadeInDone_ = 0;
    // The last kHistorySamples played, oldest first.
    std::array<float, kHistorySamples> history_{};
    // What the concealment repeats (the period, or a few, at most 10 ms),
    // and the played samples it starts from, newest first.
    std::array<float, kMaxPeriodSamples> pattern_{};
    int patternLength_ = 1;
    std::array<float, kJunctionSamples> lastPlayed_{};
    int concealedSamples_ = kConcealSamples;
    uint64_t concealments_ = 0;
};

}  // namespace ptt
