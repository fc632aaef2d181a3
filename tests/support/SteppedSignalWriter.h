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
// levelOf(k mod 100): a 2 s cycle of distinct plateaus. The writer notes when
// each step starts playing (the moment its write returned plus the stream's
// latency then), on the monotonic clock every process shares. When the
// server goes away it reconnects every 100 ms until stopped.
class SteppedSignalWriter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kStepFrames = 960;  // 20 ms at 48 kHz
    static constexpr int kLevels = 100;
    static constexpr std::chrono::milliseconds kStep{20};
    // How much later than it played a step's note may be (ageOf() can
    // answer down to minus this).
    static constexpr std::chrono::milliseconds kNoteLateBy{60};
    static float levelOf(int index) noexcept { return 0.05f + 0.008f * static_cast<float>(index); }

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

    // How long before `now` the first sample of `block` was played, from
    // its first plateau, give or take half a step (the place within its
    // step is not known: the middle is taken); nothing when no plateau is
    // found or no step of that level was played since the writer last fell
    // behind its sink.
    std::optional<std::chrono::milliseconds> ageOf(std::span<const int16_t> block, int rate,
                                                   Clock::time_point now) const;

private:
    void run();

    const std::string sink_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> playing_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    // Start of play of the last steps, by level index.
    std::vector<std::vector<Clock::time_point>> starts_ = std::vector<std::vector<Clock::time_point>>(kLevels);
};

}  // namespace ptt::test
