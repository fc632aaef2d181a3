/*
 * Stands between the app and the one backend it owns: writes are clamped and queued, reads go
 * straight to the backend, and its change signal is forwarded as this object's own.
 */
#include "Veltrano/System/SystemVolumeHelper.h"

#include <QMetaObject>

#include <cmath>

namespace ptt {

SystemVolumeHelper::SystemVolumeHelper(std::unique_ptr<SystemVolumeBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)) {
    if (!backend_) backend_ = std::make_unique<NullSystemVolumeBackend>();
    connect(backend_.get(), &SystemVolumeBackend::outputVolumeChanged, this, &SystemVolumeHelper::outputVolumeChanged);
}

SystemVolumeHelper::~SystemVolumeHelper() = default;

SystemVolumeHelper& SystemVolumeHelper::shared() {
    // Lives for the process once made.
    static SystemVolumeHelper* instance = new SystemVolumeHelper(makeSystemVolumeBackend());
    return *instance;
}

void SystemVolumeHelper::setVolume(float value) {
    float clamped = value;
    if (!(clamped >= 0.0f)) clamped = 0.0f;  // also NaN
    if (clamped > 1.0f) clamped = 1.0f;
    // Queued even when called on this object's own thread, so outputVolume() read straight
    // afterwards does not yet reflect the value. Qt drops the call if this object is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this, clamped] { backend_->setOutputVolume(clamped); }, Qt::QueuedConnection);
}

std::optional<float> SystemVolumeHelper::outputVolume() const {
    return backend_->outputVolume();
}

}  // namespace ptt
