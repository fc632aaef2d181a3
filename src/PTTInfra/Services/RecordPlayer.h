#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "PTTInfra/Audio/AudioCodec.h"
#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/BackgroundKeepAlive.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/TimerSlot.h"

namespace ptt {

// Plays a stored call record through the shared engine: the whole record is
// decoded at once (G.711 at 8 kHz, Opus at 16 kHz, with a decoder of its own,
// so live reception's decoder state is never touched), then handed to the
// playback ring in chunks of half a second.
//
// The ring holds just under 2 s and refuses a block that does not fit, so
// the chunks are paced by the ring: every 0.4 s as many whole chunks are
// written as fit, a chunk that does not fit waits for the next tick, and the
// playback ends at the first tick after the last sample was accepted. Every
// sample of the record is played once, in order, however long the record.
//
// One owner: "com.morvane.ptt.recordplayback" holds the playback state and
// runs the ticks; play() and stop() run on it and wait for it.
class RecordPlayer : public std::enable_shared_from_this<RecordPlayer> {
public:
    static constexpr const char* kQueueLabel = "com.morvane.ptt.recordplayback";
    static constexpr double chunkDurationSec = 0.5;
    static constexpr Duration tickInterval = std::chrono::milliseconds(400);
    // Longer length prefixes mark a damaged record.
    static constexpr std::size_t maxOpusFrameBytes = 2000;

    // The frames of an Opus record, up to the first damaged prefix: a
    // missing or zero length, one above maxOpusFrameBytes, or a frame
    // running past the end. `complete` when the whole record was read.
    struct OpusRecordFrames {
        std::vector<std::span<const uint8_t>> frames;
        bool complete = true;
    };
    static OpusRecordFrames splitOpusRecord(std::span<const uint8_t> audio);

    // `voiceBusy`: whether a transmission or a received turn is in progress
    // (the keep-alive's voice flag then stays raised at the end).
    RecordPlayer(Runtime& runtime, std::shared_ptr<AudioUnitEngine> audioEngine, BackgroundKeepAlive& keepAlive,
                 std::function<bool()> voiceBusy, Logger log);
    ~RecordPlayer();
    RecordPlayer(const RecordPlayer&) = delete;
    RecordPlayer& operator=(const RecordPlayer&) = delete;

    // Replaces any playback in progress (the ring is emptied first); empty
    // audio changes nothing.
    void play(std::span<const uint8_t> audio, AudioCodec codec);
    // Ends any playback and empties the playback ring.
    void stop();

private:
    void playOnQueue(std::span<const uint8_t> audio, AudioCodec codec);
    void stopOnQueue();
    std::vector<int16_t> decodeOpusRecord(std::span<const uint8_t> audio);
    void startChunkedPlayback(std::vector<int16_t> pcm, int sampleRate);
    void writeChunksThatFit();
    void tick();
    void lowerVoiceFlag();
    template <class F>
    auto onQueue(F&& f) {
        if (queue_->isCurrent()) return f();
        return queue_->syncResult(std::forward<F>(f));
    }

    Runtime& runtime_;
    const std::shared_ptr<AudioUnitEngine> audioEngine_;
    BackgroundKeepAlive& keepAlive_;
    const std::function<bool()> voiceBusy_;
    const Logger log_;
    QueuePtr queue_;

    // ---- owned by the queue
    std::unique_ptr<OpusCodec> decoder_;  // made on first use
    std::vector<int16_t> pcm_;
    std::size_t offset_ = 0;
    int sampleRate_ = 8000;
    std::size_t chunkSize_ = 4000;
    TimerSlot timer_;
    bool timerRunning_ = false;
};

}  // namespace ptt
