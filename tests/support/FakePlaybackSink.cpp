/*
 * Turns each playback call into a timed record that a test can read back or wait for. Both play
 * methods go through record(), which stamps the time, appends under the mutex, wakes waiters and
 * then runs the hook. The readers return copies, so a result stays fixed while producers go on.
 */
#include "FakePlaybackSink.h"

#include <algorithm>
#include <iterator>

namespace ptt {

void FakePlaybackSink::playInt16(std::span<const int16_t> samples, int sampleRate) {
    Call call;
    call.kind = Kind::int16;
    call.samples.assign(samples.begin(), samples.end());
    call.sampleRate = sampleRate;
    record(std::move(call));
}

void FakePlaybackSink::playSilenceDirectly(int durationMs) {
    Call call;
    call.kind = Kind::silence;
    call.durationMs = durationMs;
    record(std::move(call));
}

void FakePlaybackSink::record(Call call) {
    // Read before the lock is taken, so records from concurrent producers need not be in time
    // order.
    call.time = clock_.now();
    std::function<void(const Call&)> hook;
    {
        std::lock_guard lock(mutex_);
        // Copied, not moved: the hook is given this call after the lock is released, when an
        // element of calls_ could already have been cleared.
        calls_.push_back(call);
        hook = onCall_;
    }
    changed_.notify_all();
    if (hook) hook(call);
}

std::vector<FakePlaybackSink::Call> FakePlaybackSink::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<FakePlaybackSink::Call> FakePlaybackSink::int16Calls() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [](const Call& c) { return c.kind == Kind::int16; });
    return out;
}

std::vector<FakePlaybackSink::Call> FakePlaybackSink::silenceCalls() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [](const Call& c) { return c.kind == Kind::silence; });
    return out;
}

std::size_t FakePlaybackSink::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

void FakePlaybackSink::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void FakePlaybackSink::setOnCall(std::function<void(const Call&)> hook) {
    std::lock_guard lock(mutex_);
    onCall_ = std::move(hook);
}

bool FakePlaybackSink::waitForCalls(std::size_t count, Duration timeout) const {
    std::unique_lock lock(mutex_);
    // Counts the records held now, so clear() starts the count again. The timeout runs in real
    // time, not on clock_.
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

}  // namespace ptt
