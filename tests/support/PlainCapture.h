#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>

namespace ptt::test {

// A plain client of the sound server that records a source (its default
// source, or the one named) in 10 ms blocks of 48 kHz mono, each handed to
// `block` (if any) on the client's own thread with the moment it came.
// Beside a device under test it tells what the server delivered to anyone
// at that time, and how long it kept a client waiting: a yardstick the
// device does not feed. It gives up when the server goes away.
class PlainCapture {
public:
    // A wait for a block this long (six of its 10 ms, three of the engine's
    // 20 ms packets) means the machine held the server up: what a stream
    // through it did meanwhile says nothing of the stream. Here it stayed
    // under 60 ms beside other builds (a stream being set up beside it
    // included) and reached 100-1800 ms beside 32 busy processes.
    static constexpr std::chrono::milliseconds kServerHeldUp{60};

    using Clock = std::chrono::steady_clock;
    using BlockHandler = std::function<void(std::span<const int16_t> samples, Clock::time_point at)>;

    explicit PlainCapture(BlockHandler block, std::string source = {});
    ~PlainCapture();
    PlainCapture(const PlainCapture&) = delete;
    PlainCapture& operator=(const PlainCapture&) = delete;

    void start();
    void stop();
    uint64_t blocks() const noexcept { return blocks_.load(); }
    // Waits until the first block came (the client is connected and
    // recording), `limit` at most; a server that never lets it in holds it
    // up throughout, which its waits then tell.
    void waitForFirstBlock(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The longest wait for a block since restartWaits() (or the start),
    // the wait still under way included.
    void restartWaits() noexcept;
    std::chrono::milliseconds longestWait() const noexcept;
    // All the time since restartWaits() that the client waited beyond two
    // blocks for one: how long the server (or the machine) held streams
    // up in all, which bounds what a stream through it may rightly have
    // lost to age meanwhile.
    std::chrono::milliseconds heldUp() const noexcept;

private:
    void run();

    const BlockHandler block_;
    const std::string source_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> blocks_{0};
    std::atomic<int64_t> lastArrivalNs_{0};  // on Clock
    std::atomic<int64_t> longestWaitNs_{0};
    std::atomic<int64_t> heldUpNs_{0};
    std::thread thread_;
};

}  // namespace ptt::test
