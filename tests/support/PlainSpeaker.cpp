/*
 * Plays silence to the sound server from a thread of its own, in whole blocks as room appears in
 * the stream's queue. The outer loop of run() makes a connection; the inner one turns the main
 * loop and brings first the context, then the stream, to ready by polling their states, with no
 * callbacks. A failure leaves the inner loop, and the outer one starts afresh. Other threads touch
 * only the atomics: the stop flag going in, the playing flag and frame count coming out.
 */
#include "support/PlainSpeaker.h"

#include "support/PulseClientConnection.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <chrono>
#include <vector>

namespace ptt::test {

PlainSpeaker::PlainSpeaker(Buffering buffering, std::string sink) : buffering_(buffering), sink_(std::move(sink)) {}

PlainSpeaker::~PlainSpeaker() {
    stop();
}

void PlainSpeaker::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void PlainSpeaker::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

// One connection at a time, on a main loop this thread runs itself; it
// wakes for each message of the server (a request among them), and at least
// every 10 ms to see whether it is to stop.
void PlainSpeaker::run() {
    using Connection = PulseClientConnection;
    constexpr size_t kBytesPerFrame = sizeof(float);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    const size_t blockBytes = buffering_.blockFrames * kBytesPerFrame;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // The buffer sizes are in bytes: the default 1440, 960 and 480 frames become 5760, 3840 and
    // 1920.
    attr.tlength = static_cast<uint32_t>(buffering_.targetFrames * kBytesPerFrame);
    attr.prebuf = static_cast<uint32_t>(buffering_.prebufferFrames * kBytesPerFrame);
    attr.minreq = static_cast<uint32_t>(blockBytes);
    attr.fragsize = static_cast<uint32_t>(-1);
    const std::vector<float> silence(buffering_.blockFrames, 0.0f);
    while (!stopping_) {
        playing_ = false;
        // Scoped to one pass, so no handle carries over to the next try.
        Connection c;
        c.loop = pa_mainloop_new();
        if (c.loop != nullptr) c.context = pa_context_new(pa_mainloop_get_api(c.loop), "veltrano-test-speaker");
        // NOAUTOSPAWN keeps the library from starting a server itself when none runs.
        if (c.context == nullptr || pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        while (!stopping_) {
            // The time-out is in microseconds, so 10 ms. The three calls must come in this order.
            if (pa_mainloop_prepare(c.loop, 10'000) < 0 || pa_mainloop_poll(c.loop) < 0 ||
                pa_mainloop_dispatch(c.loop) < 0)
                break;
            const pa_context_state_t contextState = pa_context_get_state(c.context);
            if (!PA_CONTEXT_IS_GOOD(contextState)) break;
            if (contextState != PA_CONTEXT_READY) continue;
            if (c.stream == nullptr) {
                c.stream = pa_stream_new(c.context, "plain speaker", &spec, nullptr);
                if (c.stream == nullptr) break;
                const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
                if (pa_stream_connect_playback(c.stream, sink_.empty() ? nullptr : sink_.c_str(), &attr, flags, nullptr,
                                               nullptr) < 0)
                    break;
                // The connection has only been asked for; later turns of the loop bring the stream
                // to ready.
                continue;
            }
            const pa_stream_state_t streamState = pa_stream_get_state(c.stream);
            if (!PA_STREAM_IS_GOOD(streamState)) break;
            if (streamState != PA_STREAM_READY) continue;
            bool failed = false;
            // Room for 4800 bytes takes two default blocks and leaves 960 for later. The error
            // value -1 is the largest size_t and would pass for endless room, hence its own test.
            for (size_t writable = pa_stream_writable_size(c.stream);
                 writable != static_cast<size_t>(-1) && writable >= blockBytes; writable -= blockBytes) {
                // With no free callback the library copies the data, so one buffer of silence
                // serves every write.
                if (pa_stream_write(c.stream, silence.data(), blockBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                    failed = true;
                    break;
                }
                framesWritten_.fetch_add(buffering_.blockFrames);
                playing_ = true;
            }
            if (failed) break;
        }
        // The server went away (or never answered): a while before the next try.
        if (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The frame count is kept: it runs on over a later start().
    playing_ = false;
}

}  // namespace ptt::test
