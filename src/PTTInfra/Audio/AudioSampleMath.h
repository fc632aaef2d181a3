#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ptt::audio_math {

// Largest magnitude a sample may have when it enters a filter or a gain
// control. Far above any real signal on either scale the pipeline uses (full
// scale 1.0, or 32768 on the 16-bit scale), yet small enough that a sum over
// the longest filter times the largest gain stays finite, so one absurd sample
// can never turn a filter's state into infinities or NaN for later blocks.
inline constexpr float kMaxSampleMagnitude = 1.0e9f;

// What a filter input becomes: NaN is silence, everything else (infinities
// included) is held within kMaxSampleMagnitude.
inline float sanitizeSample(float v) noexcept {
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, -kMaxSampleMagnitude, kMaxSampleMagnitude);
}

// Float to 16-bit sample: clamped in the float domain first (the conversion of
// an out-of-range float to an integer is undefined), then truncated toward
// zero. NaN gives 0.
inline int16_t truncateToInt16(float v) noexcept {
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// The gain controls divide their target level by the measured level, floored
// here. With a floor of 1.0 every level up to full scale asks for the target
// itself as the gain, which lies below the bands' minimum gains, so a band with
// signal settles at its minimum gain. That sets how loud all received voice
// plays; change it here, for both gain controls at once.
inline constexpr float kGainControlLevelFloor = 1.0f;

}  // namespace ptt::audio_math
