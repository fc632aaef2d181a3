#pragma once

// The view model's seam to the shared audio engine: the one engine it
// creates and lends to the voice service and the DMR bridge session, and the
// few calls it makes on it itself. The app uses UnitAudioEngineControl (App/Adapters); tests
// use tests/Veltrano/support/FakeAudioEngineControl.h.

#include <memory>

namespace ptt {

class AudioUnitEngine;

class AudioEngineControl {
public:
    virtual ~AudioEngineControl() = default;
    // Empties the playback ring (entering and leaving the DMR room).
    virtual void clearPlayBuffer() = 0;
    // The engine to lend to the services; null in tests without audio.
    virtual std::shared_ptr<AudioUnitEngine> engine() const = 0;
};

}  // namespace ptt
