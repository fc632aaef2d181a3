#include "PTTInfra/Audio/PlaybackDelayTrimmer.h"

#include <algorithm>
#include <cmath>

#include "PTTInfra/Audio/PeriodMatch.h"

namespace ptt {

namespace {

// At most this share of one quiet stretch goes: a pause stays a pause.
constexpr double kQuietShare = 0.75;

}  // namespace

PlaybackDelayTrimmer::PlaybackDelayTrimmer(Config config) : config_(config) {}

void PlaybackDelayTrimmer::reset() noexcept {
    currentLow_ = kNone;
    previousLow_ = kNone;
    currentSeen_ = 0;
    seen_ = 0;
}

void PlaybackDelayTrimmer::noteLevel(int queued, int floor) noexcept {
    queued = std::max(queued, 0);
    // Below the lowest level of the half window before: this block came
    // that much later than the stream had needed until now.
    if (previousLow_ != kNone && queued < previousLow_) noteDip(previousLow_ - queued);
    currentLow_ = std::min(currentLow_, queued);
    floor_ = std::max(floor, 0);
}

void PlaybackDelayTrimmer::noteDip(int depth) noexcept { currentDip_ = std::max(currentDip_, depth); }

int PlaybackDelayTrimmer::excess() const noexcept {
    if (seen_ < config_.windowSamples / 2) return 0;
    const int low = std::min(currentLow_, previousLow_);
    if (low == kNone) return 0;
    const int64_t over = int64_t{low} - floor_ - config_.marginSamples - protection();
    return over >= config_.minExcessSamples ? static_cast<int>(over) : 0;
}

void PlaybackDelayTrimmer::noteShed(int samples) noexcept {
    for (int* low : {&currentLow_, &previousLow_})
        if (*low != kNone) *low = std::max(*low - samples, 0);
    stats_.cuts += 1;
}

size_t PlaybackDelayTrimmer::trim(std::vector<float>& block) {
    const auto length = static_cast<int64_t>(block.size());
    size_t shed = 0;
    if (const int want = excess(); want > 0 && !block.empty()) {
        shed = cutQuiet(block, want);
        if (shed == 0) shed = foldPeriod(block, want);
    }
    // The budget grows with the sound queued, up to two of the longest
    // periods: a speed-up is spread over the stream, never taken at once.
    speedUpBudget_ = std::min(speedUpBudget_ + static_cast<double>(length) * config_.speedUpShare,
                              2.0 * config_.maxPeriodSamples);
    seen_ += length;
    currentSeen_ += length;
    if (currentSeen_ >= config_.windowSamples / 2) {
        previousLow_ = currentLow_;
        currentLow_ = kNone;
        currentSeen_ = 0;
    }
    dipSeen_ += length;
    if (dipSeen_ >= config_.dipMemorySamples / 2) {
        previousDip_ = currentDip_;
        currentDip_ = 0;
        dipSeen_ = 0;
    }
    return shed;
}

size_t PlaybackDelayTrimmer::cutQuiet(std::vector<float>& block, int want) {
    const int n = static_cast<int>(block.size());
    const int fade = config_.fadeSamples;
    // The longest quiet stretch of the block.
    int bestStart = 0, bestLength = 0;
    for (int i = 0; i < n;) {
        if (std::fabs(block[static_cast<size_t>(i)]) > config_.quietPeak) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && std::fabs(block[static_cast<size_t>(j)]) <= config_.quietPeak) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    const int room = static_cast<int>(static_cast<double>(bestLength) * kQuietShare) - 2 * fade;
    const int k = std::min(want, room);
    if (k < fade) return 0;
    // Cut k samples from the middle of the stretch, across a cross-fade of
    // `fade` samples: y[a - fade + i] blends x[a - fade + i] into
    // x[a - fade + k + i], and y continues with x[a + k].
    const int a = bestStart + fade + (bestLength - 2 * fade - k) / 2;
    float* x = block.data();
    for (int i = 0; i < fade; ++i) {
        const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(fade);
        x[a - fade + i] = x[a - fade + i] * (1.0f - w) + x[a - fade + k + i] * w;
    }
    block.erase(block.begin() + a, block.begin() + a + k);
    stats_.quietSamples += static_cast<uint64_t>(k);
    noteShed(k);
    return static_cast<size_t>(k);
}

size_t PlaybackDelayTrimmer::foldPeriod(std::vector<float>& block, int want) {
    const int n = static_cast<int>(block.size());
    const int longest = std::min({config_.maxPeriodSamples, want, n / 2, static_cast<int>(speedUpBudget_)});
    if (longest < config_.minPeriodSamples) return 0;
    const float* x = block.data();
    // The period whose two first occurrences match best: a coarse pass over
    // every fourth sample, then the neighbours of the best at full detail.
    int best = 0;
    float bestMatch = -1.0f;
    for (int p = config_.minPeriodSamples; p <= longest; ++p) {
        const float m = periodMatch(x, p, p, 4);
        if (m > bestMatch) {
            bestMatch = m;
            best = p;
        }
    }
    if (best == 0) return 0;
    const int from = std::max(config_.minPeriodSamples, best - 3);
    const int to = std::min(longest, best + 3);
    bestMatch = -1.0f;
    for (int p = from; p <= to; ++p) {
        const float m = periodMatch(x, p, p, 1);
        if (m > bestMatch) {
            bestMatch = m;
            best = p;
        }
    }
    if (bestMatch < config_.minPeriodMatch) return 0;
    // y[i] = x[i] faded into x[i + p] over the first period, then x[i + p]:
    // the block starts as before (continuous with the one before it) and
    // ends as before, one period shorter.
    float* y = block.data();
    for (int i = 0; i < best; ++i) {
        const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(best);
        y[i] = y[i] * (1.0f - w) + y[i + best] * w;
    }
    block.erase(block.begin() + best, block.begin() + 2 * best);
    speedUpBudget_ -= best;
    stats_.spedUpSamples += static_cast<uint64_t>(best);
    noteShed(best);
    return static_cast<size_t>(best);
}

}  // namespace ptt
