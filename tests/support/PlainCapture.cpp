/*
 * Records from the sound server on a thread of its own with blocking reads, and measures the gaps
 * between blocks. run() reads a block, notes its arrival, updates the wait figures and the count,
 * then passes the samples on. Those figures are atomics, so other threads can read them meanwhile;
 * they add the wait still under way, so a stall shows before the next block ends it. The figures
 * mean something only after start(), which sets the first arrival time.
 */
#include "support/PlainCapture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace ptt::test {

namespace {
constexpr size_t kBlockFrames = 480;  // 10 ms at 48 kHz
// Only the part of a wait beyond this counts as held up.
constexpr int64_t kOnTimeNs = 20'000'000;  // two blocks
}

PlainCapture::PlainCapture(BlockHandler block, std::string source)
    : block_(std::move(block)), source_(std::move(source)) {}

PlainCapture::~PlainCapture() {
    stop();
}

namespace {
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(PlainCapture::Clock::now().time_since_epoch()).count();
}
}  // namespace

void PlainCapture::restartWaits() noexcept {
    longestWaitNs_ = 0;
    heldUpNs_ = 0;
    lastArrivalNs_ = nowNs();
}

std::chrono::milliseconds PlainCapture::longestWait() const noexcept {
    const int64_t current = nowNs() - lastArrivalNs_.load();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(std::max(longestWaitNs_.load(), current)));
}

std::chrono::milliseconds PlainCapture::heldUp() const noexcept {
    const int64_t current = nowNs() - lastArrivalNs_.load();
    // Ended waits of 25 and 35 ms give 5 + 15; with 30 ms gone since the last block, the answer is
    // 30 ms. The floor of 0 keeps a punctual wait from lowering the sum.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(heldUpNs_.load() + std::max<int64_t>(0, current - kOnTimeNs)));
}

void PlainCapture::waitForFirstBlock(std::chrono::milliseconds limit) const {
    const auto until = Clock::now() + limit;
    while (blocks() == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void PlainCapture::start() {
    // A thread whose read failed is still joinable, so stop() must come before another start().
    if (thread_.joinable()) return;
    stopping_ = false;
    // Set before the thread runs, so the time spent connecting counts as waiting too.
    restartWaits();
    thread_ = std::thread([this] { run(); });
}

void PlainCapture::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

// A blocking read returns with each 10 ms the server sends, so the thread
// sees that it is to stop within a block while the server runs.
void PlainCapture::run() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // One block, 480 * 4 = 1920 bytes; the fields at -1 are left to the server.
    attr.fragsize = static_cast<uint32_t>(kBlockFrames * sizeof(float));
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "veltrano-test-capture", PA_STREAM_RECORD, source_.empty() ? nullptr : source_.c_str(),
                      "plain capture", &spec, nullptr, &attr, &error);
    if (stream == nullptr) return;
    std::vector<float> samples(kBlockFrames);
    std::vector<int16_t> block(kBlockFrames);
    while (!stopping_) {
        if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error) < 0) break;
        const auto at = Clock::now();
        std::transform(samples.begin(), samples.end(), block.begin(), [](float x) {
            // 1.0 would scale to 32768, one more than int16_t holds, so the top is 32767; -1.0
            // gives -32768.
            return static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
        });
        const int64_t atNs = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        const int64_t waited = atNs - lastArrivalNs_.exchange(atNs);
        if (waited > longestWaitNs_.load()) longestWaitNs_ = waited;
        if (waited > kOnTimeNs) heldUpNs_.fetch_add(waited - kOnTimeNs);
        blocks_.fetch_add(1);
        // The block is overwritten by the next read, so the handler must copy what it keeps. A
        // slow handler lengthens the next measured wait.
        if (block_) block_(block, at);
    }
    pa_simple_free(stream);
}

}  // namespace ptt::test
