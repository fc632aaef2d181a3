#pragma once

// The output volume of the PulseAudio (or PipeWire-pulse) server's default
// sink. libpulse runs its own thread; what it learns is handed to the owner's
// thread as queued calls, so the volume and the signal live on that thread
// only. The volume is the loudest channel's, as a fraction of the normal
// volume (pactl's percentage / 100), capped at 1; setting it scales all
// channels together, so the balance between them stays. The backend follows
// the default sink when the server changes it.

#include <chrono>
#include <memory>
#include <optional>

#include "Veltrano/System/SystemVolumeBackend.h"

namespace ptt {

class PulseAudioVolumeBackend final : public SystemVolumeBackend {
public:
    // Connects to the server named by the environment (PULSE_SERVER, the
    // user's runtime folder, ...) and reads the default sink's volume before
    // returning. Null when no server answers within `limit`.
    static std::unique_ptr<PulseAudioVolumeBackend> connect(
        std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    ~PulseAudioVolumeBackend() override;

    std::optional<float> outputVolume() const override { return volume_; }
    void setOutputVolume(float value) override;

    // The default sink followed, empty when none.
    QString sinkName() const;

private:
    struct Pulse;
    PulseAudioVolumeBackend();
    void apply(std::optional<float> volume);

    std::unique_ptr<Pulse> pulse_;
    std::optional<float> volume_;
};

}  // namespace ptt
