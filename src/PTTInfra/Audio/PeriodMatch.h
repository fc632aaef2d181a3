#pragma once

// How well a stretch of sound repeats one period later, for the places that
// look for a voice's pitch period (the delay trimmer's fold, the underrun
// concealer's repeat). No allocation, no lock: the audio thread uses it.

#include <cmath>

namespace ptt {

// Normalised correlation of x[0, n) and x[lag, lag + n), every `stride`th
// sample; -1 where either part is silent.
inline float periodMatch(const float* x, int n, int lag, int stride) noexcept {
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; i += stride) {
        const double a = x[i];
        const double b = x[i + lag];
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    if (aa <= 1e-12 || bb <= 1e-12) return -1.0f;
    return static_cast<float>(ab / std::sqrt(aa * bb));
}

}  // namespace ptt
