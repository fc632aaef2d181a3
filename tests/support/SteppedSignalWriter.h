#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ptt::test {

// Plays a stepped signal into a sound server's sink (its default sink, or
// the one named) from a thread of its own, so that a recording of the sink's
// monitor tells how old each recorded sample is. Step k lasts 20 ms at level
// levelOf(k mod 100): a 2 s cycle of distinct plateaus.
//
// The writer never guesses when a step played: it brackets the moment the
// server took each step from the stream (the moment it reached the mix and
// the monitor), on the monotonic clock every process shares. A step cannot
// be taken before it was written, nor before a timing request answered that
// the server had not reached it yet; it was taken before the first answer
// saying the server had passed it, and before any recording of it arrived.
// Timing is asked for every few milliseconds, so on a quiet machine the
// bracket is a few milliseconds wide; on a loaded one it widens, but it
// always holds, whatever underruns or rewinds the stream goes through (a
// step the server took back and took again is not measured). When the
// server goes away it reconnects every 100 ms until stopped.
class SteppedSignalWriter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kStepFrames = 960;  // 20 ms at 48 kHz
    static constexpr int kLevels = 100;
    static constexpr std::chrono::milliseconds kStep{20};
    static float levelOf(int index) noexcept { return 0.05f + 0.008f * static_cast<float>(index); }

    // The age of a recorded block's first sample: it lies within
    // [least, most].
    struct Age {
        std::chrono::milliseconds least{0};
        std::chrono::milliseconds most{0};
        std::chrono::milliseconds middle() const { return (least + most) / 2; }
        std::chrono::milliseconds width() const { return most - least; }
    };

    explicit SteppedSignalWriter(std::string sink = {});
    ~SteppedSignalWriter();
    SteppedSignalWriter(const SteppedSignalWriter&) = delete;
    SteppedSignalWriter& operator=(const SteppedSignalWriter&) = delete;

    void start();
    void stop();
    // Whether a step has been written since the last (re)connection.
    bool playing() const noexcept { return playing_.load(); }

    // The step a recorded 16-bit sample belongs to (its plateau's level),
    // or nothing for a sample between plateaus or off the scale.
    static std::optional<int> levelIndexOf(int16_t sample) noexcept;

    // How long before `now` (when it was handed over) the first sample of
    // `block` was taken by the server, from its first plateau (a
    // millisecond of one level), matched to the latest step of that level
    // written before `now`; nothing when no plateau is found or that step
    // was taken more than once.
    std::optional<Age> ageOf(std::span<const int16_t> block, int rate, Clock::time_point now) const;

private:
    struct Step {
        int64_t index = -1;  // of the stream's steps; -1: none
        Clock::time_point notBefore;
        std::optional<Clock::time_point> notAfter;
        bool retaken = false;
    };
    static constexpr size_t kKept = 256;  // steps kept: five seconds

    void run();
    // A timing answer: the server's read position had not passed `readIndex`
    // bytes before `asked`, and had reached it by `answered`.
    void noteReadPosition(int64_t readIndex, Clock::time_point asked, Clock::time_point answered);
    void forgetSteps();

    const std::string sink_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> playing_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Step> steps_ = std::vector<Step>(kKept);  // by index mod kKept
};

}  // namespace ptt::test
