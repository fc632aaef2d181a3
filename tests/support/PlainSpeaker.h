#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace ptt::test {

// A plain client of the sound server that plays silence into a sink (its
// default sink, or the one named) with a speaker's buffering: the queue the
// server keeps for it, the prebuffer it starts again with after running dry,
// and whole blocks answering each request. What the server asked of it over
// a span is the server's own pace for such a stream at that time, which a
// loaded machine holds up as it holds up any stream: a yardstick for a
// device's speaker that the device does not feed. When the server goes away
// it reconnects every 100 ms until stopped.
class PlainSpeaker {
public:
    struct Buffering {
        uint32_t targetFrames = 1440;  // 30 ms at 48 kHz
        uint32_t prebufferFrames = 960;
        uint32_t blockFrames = 480;  // what each write holds; also the least request
    };

    explicit PlainSpeaker(Buffering buffering, std::string sink = {});
    ~PlainSpeaker();
    PlainSpeaker(const PlainSpeaker&) = delete;
    PlainSpeaker& operator=(const PlainSpeaker&) = delete;

    void start();
    void stop();
    // Whether a block has been written since the last (re)connection.
    bool playing() const noexcept { return playing_.load(); }
    // Frames written so far, over every connection.
    uint64_t framesWritten() const noexcept { return framesWritten_.load(); }

private:
    void run();

    const Buffering buffering_;
    const std::string sink_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> playing_{false};
    std::atomic<uint64_t> framesWritten_{0};
    std::thread thread_;
};

}  // namespace ptt::test
