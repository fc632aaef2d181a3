#pragma once

// The own position from the system's positioning service (GeoClue through
// Qt Positioning), or from any Qt position source given (an NMEA log in
// tests). The authorisation is read from what the source does: no source is
// "restricted", an access error "denied", a working source "when in use".
// Qt's GeoClue plugin is a source even where no GeoClue service exists, and
// then stays silent for ever: its service is looked for on the system bus
// (running, or there to be started), and without one there is no source.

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
    // For the GeoClue plugin's source: asks the system bus whether GeoClue
    // is there; without it the status becomes "restricted".
    void checkGeoClue();
    void setStatus(location::LocationAuthorization status);

    QPointer<QGeoPositionInfoSource> source_;
    Events events_;
    location::LocationAuthorization status_ = location::LocationAuthorization::notDetermined;
};

}  // namespace ptt
