#include "PTTInfra/Audio/PlaybackConcealer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "PTTInfra/Audio/PeriodMatch.h"

namespace ptt {

namespace {

// The window whose repetition one period back is looked for: the newest
// 5 ms played.
constexpr int kMatchSamples = 240;
static_assert(kMatchSamples + PlaybackConcealer::kMaxPeriodSamples <= PlaybackConcealer::kHistorySamples);

// How well the newest n samples before `end` repeat those one `lag` before.
float match(const float* history, int end, int n, int lag, int stride) noexcept {
    return periodMatch(history + end - n - lag, n, lag, stride);
}

}  // namespace

void PlaybackConcealer::reset() noexcept {
    state_ = State::quiet;
    fadingIn_ = false;
    fadeInDone_ = 0;
    concealedSamples_ = kConcealSamples;
    history_.fill(0.0f);
}

void PlaybackConcealer::process(float* out, int count, int fromRing, bool live) noexcept {
    if (out == nullptr || count <= 0) return;
    fromRing = std::clamp(fromRing, 0, count);

    if (fromRing > 0) {
        if (state_ == State::concealing) {
            // The voice comes back where it stopped; the concealment's tail
            // (or silence, after a long hole) hands over to it.
            fadingIn_ = true;
            fadeInDone_ = 0;
        }
        state_ = State::playing;
        for (int k = 0; k < fromRing && fadingIn_; ++k) {
            const float w = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * (static_cast<float>(fadeInDone_) + 0.5f) /
                                                   static_cast<float>(kFadeInSamples));
            out[k] = w * out[k] + (1.0f - w) * nextConcealed();
            if (++fadeInDone_ >= kFadeInSamples) fadingIn_ = false;
        }
    }

    int remembered = 0;
    if (fromRing < count) {
        if (state_ == State::playing && !live) {
            state_ = State::quiet;
            fadingIn_ = false;
        }
        if (state_ == State::playing) {
            remember(out, fromRing);
            remembered = fromRing;
            startConcealing();
        }
        if (state_ == State::concealing)
            for (int k = fromRing; k < count; ++k) out[k] = nextConcealed();
    }
    remember(out + remembered, count - remembered);
}

void PlaybackConcealer::remember(const float* x, int n) noexcept {
    if (n <= 0) return;
    if (n >= kHistorySamples) {
        std::memcpy(history_.data(), x + (n - kHistorySamples), sizeof(float) * kHistorySamples);
        return;
    }
    std::memmove(history_.data(), history_.data() + n, sizeof(float) * static_cast<size_t>(kHistorySamples - n));
    std::memcpy(history_.data() + (kHistorySamples - n), x, sizeof(float) * static_cast<size_t>(n));
}

// The pitch period (or a few of them) of what was played last: the lag at
// which the newest 5 ms best repeat one lag back, first over every fourth
// sample, then at full detail around the best. Silence or noise give some
// lag; the junction below keeps even a poor match free of a step.
int PlaybackConcealer::findPeriod() const noexcept {
    const float* x = history_.data();
    const int end = kHistorySamples;
    int best = kMaxPeriodSamples;
    float bestMatch = -2.0f;
    for (int p = kMinPeriodSamples; p <= kMaxPeriodSamples; ++p) {
        const float m = match(x, end, kMatchSamples, p, 4);
        if (m > bestMatch) {
            bestMatch = m;
            best = p;
        }
    }
    const int from = std::max(kMinPeriodSamples, best - 3);
    const int to = std::min(kMaxPeriodSamples, best + 3);
    bestMatch = -2.0f;
    for (int p = from; p <= to; ++p) {
        const float m = match(x, end, kMatchSamples, p, 1);
        if (m > bestMatch) {
            bestMatch = m;
            best = p;
        }
    }
    return best;
}

void PlaybackConcealer::startConcealing() noexcept {
    // The lag that matches best is a whole number of periods, the one
    // nearest to a whole number of samples: its repetition joins itself
    // with the least phase error.
    patternLength_ = findPeriod();
    std::memcpy(pattern_.data(), history_.data() + (kHistorySamples - patternLength_),
                sizeof(float) * static_cast<size_t>(patternLength_));
    for (int k = 0; k < kJunctionSamples; ++k) lastPlayed_[static_cast<size_t>(k)] = history_[static_cast<size_t>(kHistorySamples - 1 - k)];
    concealedSamples_ = 0;
    fadingIn_ = false;
    state_ = State::concealing;
    ++concealments_;
}

// The repeated periods, at full level for kHoldSamples, then falling to
// silence at kConcealSamples. The first millisecond blends from the last
// played samples, read backwards (so the first concealed sample repeats
// the last played one), into the period, so the junction has no step even
// where the period is a poor match.
float PlaybackConcealer::nextConcealed() noexcept {
    if (concealedSamples_ >= kConcealSamples) return 0.0f;
    const int k = concealedSamples_++;
    float v = pattern_[static_cast<size_t>(k % patternLength_)];
    if (k < kJunctionSamples) {
        const float w = (static_cast<float>(k) + 0.5f) / static_cast<float>(kJunctionSamples);
        v = w * v + (1.0f - w) * lastPlayed_[static_cast<size_t>(k)];
    }
    if (k >= kHoldSamples)
        v *= static_cast<float>(kConcealSamples - k) / static_cast<float>(kConcealSamples - kHoldSamples);
    return v;
}

}  // namespace ptt
