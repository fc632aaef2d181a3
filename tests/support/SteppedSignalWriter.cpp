#include "support/SteppedSignalWriter.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>

namespace ptt::test {

SteppedSignalWriter::SteppedSignalWriter(std::string sink) : sink_(std::move(sink)) {}

SteppedSignalWriter::~SteppedSignalWriter() { stop(); }

void SteppedSignalWriter::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void SteppedSignalWriter::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void SteppedSignalWriter::run() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = kStepFrames * 4 * 2;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    std::vector<float> step(kStepFrames);
    uint64_t k = 0;
    while (!stopping_) {
        int error = 0;
        pa_simple* s = pa_simple_new(nullptr, "veltrano-test", PA_STREAM_PLAYBACK, sink_.empty() ? nullptr : sink_.c_str(),
                                     "stepped signal", &spec, nullptr, &attr, &error);
        if (s == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        while (!stopping_) {
            const int index = static_cast<int>(k % kLevels);
            std::fill(step.begin(), step.end(), levelOf(index));
            if (pa_simple_write(s, step.data(), step.size() * sizeof(float), &error) < 0) break;
            const pa_usec_t latency = pa_simple_get_latency(s, &error);
            // The latency runs to the end of what was written: this step
            // starts playing a step earlier.
            const auto start = Clock::now() + std::chrono::microseconds(latency) - kStep;
            {
                std::lock_guard lock(mutex_);
                // No latency at all: the writer fell behind the sink (an
                // underrun on a loaded machine, or a latency below zero that
                // libpulse reports as none), and what it wrote may be skipped
                // or played at another time than noted. The notes so far no
                // longer say when a level played; a block is not measured
                // against them.
                if (latency == 0) {
                    for (auto& list : starts_) list.clear();
                } else {
                    auto& list = starts_[static_cast<size_t>(index)];
                    list.push_back(start);
                    if (list.size() > 64) list.erase(list.begin());
                }
            }
            playing_ = true;
            ++k;
        }
        playing_ = false;
        pa_simple_free(s);
        std::lock_guard lock(mutex_);
        for (auto& list : starts_) list.clear();
    }
}

std::optional<int> SteppedSignalWriter::levelIndexOf(int16_t sample) noexcept {
    const double level = static_cast<double>(sample) / 32768.0;
    const double index = (level - 0.05) / 0.008;
    const long nearest = std::lround(index);
    if (nearest < 0 || nearest >= kLevels || std::abs(index - static_cast<double>(nearest)) > 0.3) return std::nullopt;
    return static_cast<int>(nearest);
}

std::optional<std::chrono::milliseconds> SteppedSignalWriter::ageOf(std::span<const int16_t> block, int rate,
                                                                     Clock::time_point now) const {
    // A plateau: a millisecond of equal-level samples in a row. Fewer can be
    // a filter's ramp passing through a level (the resampler's warm-up at a
    // block after a gap).
    const size_t run = static_cast<size_t>(std::max(rate / 1000, 3));
    for (size_t i = 0; i + run <= block.size(); ++i) {
        const auto a = levelIndexOf(block[i]);
        if (!a) continue;
        bool plateau = true;
        for (size_t j = 1; j < run && plateau; ++j) plateau = levelIndexOf(block[i + j]) == a;
        if (!plateau) continue;
        std::lock_guard lock(mutex_);
        const auto& list = starts_[static_cast<size_t>(*a)];
        // The latest step of that level that had started playing; the
        // block's first sample is `i` samples older than the plateau's. A
        // note a little after `now` is that step all the same: the sink's
        // latency fell after the step was written (a low-latency stream
        // joined it) and it played earlier than noted. Taking the one a
        // cycle before would read a fresh block as two seconds old.
        const auto before = std::chrono::microseconds(static_cast<int64_t>(i) * 1'000'000 / rate);
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (*it <= now + kNoteLateBy)
                return std::chrono::duration_cast<std::chrono::milliseconds>(now - *it - kStep / 2 + before);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ptt::test
