#pragma once

// A position source driven by the test: it records what the service asked
// of it and delivers the fixes and authorisation changes the test scripts.

#include "Veltrano/Location/PositionSource.h"

namespace ptt::test {

class ScriptedPositionSource final : public location::PositionSource {
public:
    void setEvents(Events e) override { events = std::move(e); }
    location::LocationAuthorization authorizationStatus() const override { return status; }
    void requestWhenInUseAuthorization() override { ++authorizationRequests; }
    void startUpdating() override {
        updating = true;
        ++starts;
    }
    void stopUpdating() override { updating = false; }

    // A fix is only delivered while updating, as the system's source does.
    void deliver(double latitude, double longitude) {
        if (updating && events.positionsUpdated) events.positionsUpdated({{latitude, longitude}});
    }
    void authorize(location::LocationAuthorization s) {
        status = s;
        if (events.authorizationChanged) events.authorizationChanged();
    }

    Events events;
    location::LocationAuthorization status = location::LocationAuthorization::notDetermined;
    int authorizationRequests = 0;
    bool updating = false;
    int starts = 0;  // startUpdating() calls
};

}  // namespace ptt::test
