#pragma once

#include <memory>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/AudioTestSupport.h"

namespace ptt::test {

// The real engine, started on a stepped virtual device whose microphone is
// silent, in simulated time; stopped when the rig goes.
struct EngineRig {
    SimulatedRuntime runtime;
    std::shared_ptr<VirtualAudioDevice> device = std::make_shared<VirtualAudioDevice>();
    std::shared_ptr<AudioUnitEngine> engine =
        std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());

    EngineRig() {
        device->setInputSource(VirtualInputSource::silence());
        engine->start();
    }
    ~EngineRig() { engine->stop(); }

    // Device cycles and the runtime's work for `d` (see runAudioFor).
    void run(Duration d) { runAudioFor(runtime, *device, d); }
};

}  // namespace ptt::test
