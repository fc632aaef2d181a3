/*
 * Turns a stored record into PCM and feeds it to the audio engine at the pace the engine accepts
 * it. A call to play moves to the player's queue, ends the earlier playback, decodes by codec and
 * writes the first chunks at once. What does not fit is left to a repeating timer, whose ticks
 * continue from offset_ in pcm_. These two and the timer state belong to the queue, which the
 * private steps assert before touching them.
 */
#include "PTTInfra/Services/RecordPlayer.h"

#include <algorithm>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

RecordPlayer::OpusRecordFrames RecordPlayer::splitOpusRecord(std::span<const uint8_t> audio) {
    OpusRecordFrames out;
    std::size_t at = 0;
    while (at < audio.size()) {
        if (audio.size() - at < 2) {
            out.complete = false;
            break;
        }
        // The prefix is two bytes, low byte first: 0x2C 0x01 gives 44 + 256 = 300.
        const std::size_t length = std::size_t{audio[at]} | (std::size_t{audio[at + 1]} << 8);
        // The check above leaves at least two bytes, so the subtraction cannot wrap. With 10 bytes
        // left, a length of 8 passes and 9 is refused.
        if (length == 0 || length > maxOpusFrameBytes || length > audio.size() - at - 2) {
            out.complete = false;
            break;
        }
        // Frames are views into `audio`, not copies, so the caller must keep those bytes alive
        // while using them.
        out.frames.push_back(audio.subspan(at + 2, length));
        at += 2 + length;
    }
    return out;
}

RecordPlayer::RecordPlayer(Runtime& runtime, std::shared_ptr<AudioUnitEngine> audioEngine,
                           BackgroundKeepAlive& keepAlive, std::function<bool()> voiceBusy, Logger log)
    : runtime_(runtime),
      audioEngine_(std::move(audioEngine)),
      keepAlive_(keepAlive),
      voiceBusy_(std::move(voiceBusy)),
      log_(std::move(log)),
      queue_(runtime.makeSerialQueue(kQueueLabel)) {}

// Ticks hold the player weakly, so one that still fires after this finds nothing to lock.
RecordPlayer::~RecordPlayer() { timer_.cancel(); }

void RecordPlayer::play(std::span<const uint8_t> audio, AudioCodec codec) {
    // Capturing by reference relies on onQueue finishing the work before it returns; an
    // asynchronous hand-over would leave `audio` dangling.
    onQueue([&] { playOnQueue(audio, codec); });
}

void RecordPlayer::stop() {
    onQueue([&] { stopOnQueue(); });
}

void RecordPlayer::playOnQueue(std::span<const uint8_t> audio, AudioCodec codec) {
    assertOnQueue(*queue_);
    // Tested before stopOnQueue, or an empty record would end the current playback.
    if (audio.empty()) return;
    stopOnQueue();
    keepAlive_.setVoiceActive(true);
    if (codec == AudioCodec::opus) {
        auto pcm = decodeOpusRecord(audio);
        if (!pcm.empty()) startChunkedPlayback(std::move(pcm), OpusCodec::sampleRate);
    } else {
        auto pcm = G711Codec::decode(audio);
        if (!pcm.empty()) startChunkedPlayback(std::move(pcm), 8000);
    }
}

std::vector<int16_t> RecordPlayer::decodeOpusRecord(std::span<const uint8_t> audio) {
    assertOnQueue(*queue_);
    if (!decoder_) {
        try {
            decoder_ = std::make_unique<OpusCodec>(true);
        } catch (const OpusError& e) {
            // decoder_ stays null after a failure, so the next Opus record tries to create it
            // again.
            log_.error(strf("⚠️ Opus decoder unavailable for record playback: %s", e.what()));
            return {};
        }
    }
    // Every record starts from a fresh decoder, as it did when it was made.
    decoder_->resetDecoder();
    const auto split = splitOpusRecord(audio);
    std::vector<int16_t> pcm;
    pcm.reserve(split.frames.size() * OpusCodec::frameSize);
    // A received turn keeps its 1-byte DTX frames (the sender's pauses): they
    // play as the decoder's concealment fading into silence, so the record
    // keeps its length. Damaged frames are concealed the same way and told
    // in one line for the record, not one per frame.
    OpusReceiveTally tally;
    std::vector<int16_t> samples;
    for (const auto frame : split.frames) {
        tally.count(decoder_->decodeReceived(frame, samples));
        pcm.insert(pcm.end(), samples.begin(), samples.end());
    }
    if (tally.undecodable > 0)
        log_.error(strf("⚠️ Opus record playback: %llu of %llu frames did not decode and were concealed",
                        static_cast<unsigned long long>(tally.undecodable),
                        static_cast<unsigned long long>(tally.total())));
    return pcm;
}

void RecordPlayer::startChunkedPlayback(std::vector<int16_t> pcm, int sampleRate) {
    assertOnQueue(*queue_);
    pcm_ = std::move(pcm);
    offset_ = 0;
    sampleRate_ = sampleRate;
    // Half a second in samples: 4000 at 8 kHz, 8000 at 16 kHz.
    chunkSize_ = static_cast<std::size_t>(static_cast<double>(sampleRate) * chunkDurationSec);
    // Writing now avoids waiting 0.4 s for the first tick. An empty ring of just under 2 s takes
    // three chunks, 1.5 s, and refuses the fourth.
    writeChunksThatFit();
    if (offset_ >= pcm_.size()) return;
    timerRunning_ = true;
    std::weak_ptr<RecordPlayer> weak = weak_from_this();
    // The tick is shorter than a chunk, so one 0.5 s chunk per 0.4 s tick is enough to stay ahead
    // of the playback.
    timer_.replace(queue_->scheduleRepeating(tickInterval, tickInterval, Duration::zero(), [weak] {
        if (auto self = weak.lock()) self->tick();
    }));
}

// Whole chunks while they fit; one that does not is offered again at the
// next tick rather than lost.
void RecordPlayer::writeChunksThatFit() {
    assertOnQueue(*queue_);
    while (offset_ < pcm_.size()) {
        // The last chunk may be short: 9000 samples at 8 kHz go out as 4000, 4000 and 1000.
        const std::size_t n = std::min(chunkSize_, pcm_.size() - offset_);
        if (!audioEngine_->tryPlayInt16(std::span<const int16_t>(pcm_).subspan(offset_, n), sampleRate_)) break;
        offset_ += n;
    }
}

void RecordPlayer::tick() {
    assertOnQueue(*queue_);
    // Drops a tick that was already queued when the playback was stopped.
    if (!timerRunning_) return;
    if (offset_ < pcm_.size()) {
        writeChunksThatFit();
        return;
    }
    timerRunning_ = false;
    timer_.cancel();
    pcm_.clear();
    // clear() alone keeps the capacity, and a minute at 16 kHz takes about 1.9 MB.
    pcm_.shrink_to_fit();
    lowerVoiceFlag();
}

void RecordPlayer::stopOnQueue() {
    assertOnQueue(*queue_);
    timerRunning_ = false;
    timer_.cancel();
    pcm_.clear();
    pcm_.shrink_to_fit();
    offset_ = 0;
    // Samples the ring has accepted are no longer governed by pcm_ and would play on without this.
    audioEngine_->clearPlayBuffer();
    lowerVoiceFlag();
}

void RecordPlayer::lowerVoiceFlag() {
    // The null test comes first because calling an empty std::function throws; without a callback,
    // voice counts as idle.
    if (!voiceBusy_ || !voiceBusy_()) keepAlive_.setVoiceActive(false);
}

}  // namespace ptt
