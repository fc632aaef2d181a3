/*
 * Chooses the volume backend at creation: PulseAudio's if connect() yields one, else the null
 * backend, so callers need no null check.
 */
#include "Veltrano/System/SystemVolumeBackend.h"

#include "Veltrano/System/PulseAudioVolumeBackend.h"

namespace ptt {

SystemVolumeBackend::~SystemVolumeBackend() = default;

std::unique_ptr<SystemVolumeBackend> makeSystemVolumeBackend() {
    if (auto pulse = PulseAudioVolumeBackend::connect()) return pulse;
    return std::make_unique<NullSystemVolumeBackend>();
}

}  // namespace ptt
