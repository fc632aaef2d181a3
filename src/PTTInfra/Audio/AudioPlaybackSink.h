#pragma once

#include <cstdint>
#include <span>

namespace ptt {

// What the producers that only play (the multi-speaker mixer, the background
// keep-alive) need of the audio engine. `AudioUnitEngine` implements it; tests
// pass a fake. Producers hold it weakly: they never keep the engine alive.
class AudioPlaybackSink {
public:
    virtual ~AudioPlaybackSink() = default;

    // 16-bit samples at 8000 or 16000 Hz are upsampled to the engine rate;
    // any other rate is taken as 48000 Hz. Live sound: the engine keeps its
    // delay near its target (what a hiccup leaves queued is shed).
    virtual void playInt16(std::span<const int16_t> samples, int sampleRate) = 0;

    // Queues durationMs of exact zeros straight into the playback ring,
    // bypassing resampling and processing.
    virtual void playSilenceDirectly(int durationMs) = 0;
};

}  // namespace ptt
