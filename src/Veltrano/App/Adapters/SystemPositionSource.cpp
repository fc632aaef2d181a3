#include "Veltrano/App/Adapters/SystemPositionSource.h"

#include <QGeoPositionInfoSource>
#include <QTimer>

#include <cmath>

namespace ptt {

using location::LocationAuthorization;

SystemPositionSource::SystemPositionSource(QObject* parent)
    : SystemPositionSource(QGeoPositionInfoSource::createDefaultSource(nullptr), parent) {}

SystemPositionSource::SystemPositionSource(QGeoPositionInfoSource* source, QObject* parent)
    : QObject(parent), source_(source) {
    if (source_) source_->setParent(this);
    attach();
}

SystemPositionSource::~SystemPositionSource() {
    if (source_) source_->stopUpdates();
}

void SystemPositionSource::attach() {
    if (!source_) {
        status_ = LocationAuthorization::restricted;
        return;
    }
    source_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    connect(source_, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo& info) {
        const QGeoCoordinate c = info.coordinate();
        if (!c.isValid() || !std::isfinite(c.latitude()) || !std::isfinite(c.longitude())) return;
        if (events_.positionsUpdated) events_.positionsUpdated({{c.latitude(), c.longitude()}});
    });
    connect(source_, &QGeoPositionInfoSource::errorOccurred, this, [this](QGeoPositionInfoSource::Error error) {
        if (error == QGeoPositionInfoSource::AccessError) setStatus(LocationAuthorization::denied);
        if (events_.failed) events_.failed();
    });
    // A working source counts as allowed while the app is in use; told
    // after the start-up, as the phone tells it once its manager exists.
    QTimer::singleShot(0, this, [this] {
        if (status_ == LocationAuthorization::notDetermined) setStatus(LocationAuthorization::authorizedWhenInUse);
    });
}

void SystemPositionSource::setStatus(LocationAuthorization status) {
    if (status_ == status) return;
    status_ = status;
    if (events_.authorizationChanged) events_.authorizationChanged();
}

void SystemPositionSource::requestWhenInUseAuthorization() {
    // The system's service asks the user itself when updates start.
}

void SystemPositionSource::startUpdating() {
    if (source_) source_->startUpdates();
}

void SystemPositionSource::stopUpdating() {
    if (source_) source_->stopUpdates();
}

}  // namespace ptt
