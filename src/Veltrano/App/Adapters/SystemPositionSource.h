#pragma once

// The own position from the system's positioning service (GeoClue through
// Qt Positioning), or from any Qt position source given (an NMEA log in
// tests). The authorisation is read from what the source does: no source is
// "restricted", an access error "denied", a working source "when in use".

#include <QObject>
#include <QPointer>

#include "Veltrano/Location/PositionSource.h"

class QGeoPositionInfoSource;

namespace ptt {

class SystemPositionSource final : public QObject, public location::PositionSource {
public:
    // Takes the system's default source.
    explicit SystemPositionSource(QObject* parent = nullptr);
    // Takes `source` (made a child of this).
    SystemPositionSource(QGeoPositionInfoSource* source, QObject* parent);
    ~SystemPositionSource() override;

    void setEvents(Events events) override { events_ = std::move(events); }
    location::LocationAuthorization authorizationStatus() const override { return status_; }
    void requestWhenInUseAuthorization() override;
    void startUpdating() override;
    void stopUpdating() override;

private:
    void attach();
    void setStatus(location::LocationAuthorization status);

    QPointer<QGeoPositionInfoSource> source_;
    Events events_;
    location::LocationAuthorization status_ = location::LocationAuthorization::notDetermined;
};

}  // namespace ptt
