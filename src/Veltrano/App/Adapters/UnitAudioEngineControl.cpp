#include "Veltrano/App/Adapters/UnitAudioEngineControl.h"

#include "PTTInfra/Audio/AudioUnitEngine.h"

namespace ptt {

void UnitAudioEngineControl::clearPlayBuffer() {
    if (engine_) engine_->clearPlayBuffer();
}

}  // namespace ptt
