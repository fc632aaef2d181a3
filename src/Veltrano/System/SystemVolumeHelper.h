#pragma once

// The app's hand on the system output volume: sets it (clamped to [0, 1],
// always through the main thread's event queue) and passes on what the
// system reports. One shared instance in the app, made on the main thread on
// first use with the sound server's backend, or the null one when there is
// no server.

#include <QObject>

#include <memory>
#include <optional>

#include "Veltrano/System/SystemVolumeBackend.h"

namespace ptt {

class SystemVolumeHelper : public QObject {
    Q_OBJECT

public:
    explicit SystemVolumeHelper(std::unique_ptr<SystemVolumeBackend> backend, QObject* parent = nullptr);
    ~SystemVolumeHelper() override;

    static SystemVolumeHelper& shared();

    // Queues the setting of the system volume to `value` on this object's
    // thread; values above 1 become 1, below 0 (and NaN) become 0. Without a
    // sound server it does nothing.
    void setVolume(float value);

    // The system output volume as last heard; none without a sound server.
    std::optional<float> outputVolume() const;

    SystemVolumeBackend& backend() { return *backend_; }

signals:
    // Every new value the system reports, on this object's thread.
    void outputVolumeChanged(float volume);

private:
    std::unique_ptr<SystemVolumeBackend> backend_;
};

}  // namespace ptt
