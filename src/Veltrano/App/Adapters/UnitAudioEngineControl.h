#pragma once

// The audio engine seam over the one shared AudioUnitEngine.

#include <memory>

#include "Veltrano/Seams/AudioEngineControl.h"

namespace ptt {

class UnitAudioEngineControl final : public AudioEngineControl {
public:
    explicit UnitAudioEngineControl(std::shared_ptr<AudioUnitEngine> engine) : engine_(std::move(engine)) {}
    void clearPlayBuffer() override;
    std::shared_ptr<AudioUnitEngine> engine() const override { return engine_; }

private:
    std::shared_ptr<AudioUnitEngine> engine_;
};

}  // namespace ptt
