#pragma once

// Where the own position comes from: the system's positioning service in the
// app, a scripted source in tests. Events arrive on the main thread.

#include <functional>
#include <vector>

#include "Veltrano/Location/LocationModels.h"

namespace ptt::location {

// The app's location authorisation, as the source last reported it.
enum class LocationAuthorization { notDetermined, restricted, denied, authorizedAlways, authorizedWhenInUse };

class PositionSource {
public:
    struct Events {
        // New fixes in WGS-84, oldest first.
        std::function<void(const std::vector<Coordinate>&)> positionsUpdated;
        std::function<void()> authorizationChanged;
        std::function<void()> failed;
    };

    virtual ~PositionSource() = default;
    virtual void setEvents(Events events) = 0;
    virtual LocationAuthorization authorizationStatus() const = 0;
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void startUpdating() = 0;
    virtual void stopUpdating() = 0;
};

}  // namespace ptt::location
