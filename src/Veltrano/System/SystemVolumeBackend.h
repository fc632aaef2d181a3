#pragma once

// The system's output volume, as the app sees it: read, set and followed.
// On Linux it is the volume of the sound server's default output
// (PulseAudioVolumeBackend, which PipeWire's pulse server also serves);
// without a sound server NullSystemVolumeBackend does nothing, and the
// speaker volume stays inside the app. Every call and every event is on the
// thread that owns the backend (the main thread).

#include <QObject>

#include <memory>
#include <optional>

namespace ptt {

class SystemVolumeBackend : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SystemVolumeBackend() override;

    // The output volume in [0, 1] as last heard; none without a sound server
    // or a default output.
    virtual std::optional<float> outputVolume() const = 0;
    // Sets the output volume; `value` is in [0, 1].
    virtual void setOutputVolume(float value) = 0;

signals:
    // The output volume changed (by this app or by anyone else).
    void outputVolumeChanged(float volume);
};

class NullSystemVolumeBackend final : public SystemVolumeBackend {
public:
    using SystemVolumeBackend::SystemVolumeBackend;
    std::optional<float> outputVolume() const override { return std::nullopt; }
    void setOutputVolume(float) override {}
};

// The sound server's backend when one answers, else the null one.
std::unique_ptr<SystemVolumeBackend> makeSystemVolumeBackend();

}  // namespace ptt
