#include "support/SteppedSignalWriter.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cmath>

#include "support/PulseClientConnection.h"

namespace ptt::test {

namespace {

constexpr int64_t kStepBytes = SteppedSignalWriter::kStepFrames * static_cast<int64_t>(sizeof(float));
// How long the loop sleeps at most between two looks at the stream: the
// pace of the timing requests, and so the width of the brackets.
constexpr int kLoopPeriodUs = 4000;

}  // namespace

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

void SteppedSignalWriter::forgetSteps() {
    std::lock_guard lock(mutex_);
    for (auto& s : steps_) s = Step{};
}

void SteppedSignalWriter::noteReadPosition(int64_t readIndex, Clock::time_point asked, Clock::time_point answered) {
    std::lock_guard lock(mutex_);
    for (auto& s : steps_) {
        if (s.index < 0) continue;
        const int64_t begin = s.index * kStepBytes;
        const int64_t end = begin + kStepBytes;
        if (readIndex <= begin) s.notBefore = std::max(s.notBefore, asked);
        // The server went back over a step it had taken (a rewind): the
        // monitor may have heard it twice.
        if (s.notAfter && readIndex < end) s.retaken = true;
        if (!s.notAfter && readIndex >= end) s.notAfter = answered;
    }
}

// One connection at a time, on a main loop this thread runs itself.
void SteppedSignalWriter::run() {
    struct Connection : PulseClientConnection {
        SteppedSignalWriter* writer = nullptr;
        bool asking = false;
        Clock::time_point asked;

        static void onTiming(pa_stream* s, int success, void* data) {
            auto* c = static_cast<Connection*>(data);
            c->asking = false;
            if (success == 0) return;
            const pa_timing_info* info = pa_stream_get_timing_info(s);
            if (info != nullptr && info->read_index_corrupt == 0)
                c->writer->noteReadPosition(info->read_index, c->asked, Clock::now());
        }

    };

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(3 * kStepBytes);
    // After an underrun the signal plays again from its next step on.
    attr.prebuf = static_cast<uint32_t>(kStepBytes);
    attr.minreq = static_cast<uint32_t>(kStepBytes);
    attr.fragsize = static_cast<uint32_t>(-1);
    std::vector<float> step(kStepFrames);
    while (!stopping_) {
        forgetSteps();
        playing_ = false;
        Connection c;
        c.writer = this;
        c.loop = pa_mainloop_new();
        if (c.loop != nullptr) c.context = pa_context_new(pa_mainloop_get_api(c.loop), "veltrano-test");
        if (c.context == nullptr || pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        int64_t k = 0;  // the stream's next step
        while (!stopping_) {
            if (pa_mainloop_prepare(c.loop, kLoopPeriodUs) < 0 || pa_mainloop_poll(c.loop) < 0 ||
                pa_mainloop_dispatch(c.loop) < 0)
                break;
            const pa_context_state_t contextState = pa_context_get_state(c.context);
            if (!PA_CONTEXT_IS_GOOD(contextState)) break;
            if (contextState != PA_CONTEXT_READY) continue;
            if (c.stream == nullptr) {
                c.stream = pa_stream_new(c.context, "stepped signal", &spec, nullptr);
                if (c.stream == nullptr) break;
                const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
                if (pa_stream_connect_playback(c.stream, sink_.empty() ? nullptr : sink_.c_str(), &attr, flags,
                                               nullptr, nullptr) < 0)
                    break;
                continue;
            }
            const pa_stream_state_t streamState = pa_stream_get_state(c.stream);
            if (!PA_STREAM_IS_GOOD(streamState)) break;
            if (streamState != PA_STREAM_READY) continue;
            bool failed = false;
            for (size_t writable = pa_stream_writable_size(c.stream);
                 writable != static_cast<size_t>(-1) && writable >= static_cast<size_t>(kStepBytes);
                 writable -= static_cast<size_t>(kStepBytes)) {
                std::fill(step.begin(), step.end(), levelOf(static_cast<int>(k % kLevels)));
                {
                    std::lock_guard lock(mutex_);
                    steps_[static_cast<size_t>(k) % kKept] = Step{k, Clock::now(), std::nullopt, false};
                }
                if (pa_stream_write(c.stream, step.data(), static_cast<size_t>(kStepBytes), nullptr, 0,
                                    PA_SEEK_RELATIVE) < 0) {
                    failed = true;
                    break;
                }
                ++k;
                playing_ = true;
            }
            if (failed) break;
            if (!c.asking) {
                c.asked = Clock::now();
                if (pa_operation* op = pa_stream_update_timing_info(c.stream, &Connection::onTiming, &c)) {
                    c.asking = true;
                    pa_operation_unref(op);
                }
            }
        }
        // The server went away (or never answered): a while before the next try.
        if (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    playing_ = false;
    forgetSteps();
}

std::optional<int> SteppedSignalWriter::levelIndexOf(int16_t sample) noexcept {
    const double level = static_cast<double>(sample) / 32768.0;
    const double index = (level - 0.05) / 0.008;
    const long nearest = std::lround(index);
    if (nearest < 0 || nearest >= kLevels || std::abs(index - static_cast<double>(nearest)) > 0.3) return std::nullopt;
    return static_cast<int>(nearest);
}

std::optional<SteppedSignalWriter::Age> SteppedSignalWriter::ageOf(std::span<const int16_t> block, int rate,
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
        // The latest step of that level written before the block came: one
        // of the same level is two seconds older.
        const Step* found = nullptr;
        for (const auto& s : steps_)
            if (s.index >= 0 && s.index % kLevels == *a && s.notBefore <= now &&
                (found == nullptr || s.index > found->index))
                found = &s;
        if (found == nullptr || found->retaken) return std::nullopt;
        // The plateau was taken within its step's bracket, and before the
        // block holding it came; the block's first sample is `i` samples
        // older than the plateau.
        const auto takenBy = found->notAfter ? std::min(*found->notAfter, now) : now;
        const auto before = std::chrono::microseconds(static_cast<int64_t>(i) * 1'000'000 / rate);
        return Age{std::chrono::floor<std::chrono::milliseconds>(now - takenBy + before),
                   std::chrono::ceil<std::chrono::milliseconds>(now - found->notBefore + before)};
    }
    return std::nullopt;
}

}  // namespace ptt::test
