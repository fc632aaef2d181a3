#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "PTTInfra/Audio/AudioPlaybackSink.h"
#include "PTTInfra/Runtime/Clock.h"

namespace ptt {

// An audio engine's playback side that plays nothing and remembers every
// call: the samples and rate of playInt16, the duration of playSilenceDirectly,
// and when (on the given clock, normally the test's runtime clock). Thread
// safe, so producers on real queues may call it while the test reads it.
class FakePlaybackSink final : public AudioPlaybackSink {
public:
    enum class Kind { int16, silence };

    struct Call {
        Kind kind = Kind::int16;
        std::vector<int16_t> samples;  // playInt16 only
        int sampleRate = 0;            // playInt16 only
        int durationMs = 0;            // playSilenceDirectly only
        TimePoint time{};
    };

    explicit FakePlaybackSink(const Clock& clock) : clock_(clock) {}

    void playInt16(std::span<const int16_t> samples, int sampleRate) override;
    void playSilenceDirectly(int durationMs) override;

    std::vector<Call> calls() const;
    std::vector<Call> int16Calls() const;
    std::vector<Call> silenceCalls() const;
    std::size_t callCount() const;
    void clear();

    // Runs after a call has been recorded, on the producer's thread and
    // without the sink's lock held (to stall a producer, or to act on it).
    void setOnCall(std::function<void(const Call&)> hook);

    // For producers on real threads: waits until at least `count` calls have
    // been recorded or `timeout` has passed; returns whether they were.
    bool waitForCalls(std::size_t count, Duration timeout) const;

private:
    void record(Call call);

    const Clock& clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> onCall_;
};

}  // namespace ptt
