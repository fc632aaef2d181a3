#pragma once

// The signed-in station of a view model, set without a login. A test picks
// the variant that matches what it watches: the plain setters for a view
// model nothing is bound to yet, the notifying ones where models or QML
// already follow the station and must see it change.

#include <cstdint>

#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

struct PTTViewModelTestAccess {
    // The call sign and SSID as a login leaves them; no signal.
    static void setStation(PTTViewModel& vm, const QString& callSign, int64_t ssid) {
        vm.callSign_ = callSign;
        vm.ssid_ = ssid;
    }

    // The same, then callSignChanged (and only that) for those bound to it.
    static void setStationAndNotify(PTTViewModel& vm, const QString& callSign, int64_t ssid) {
        setStation(vm, callSign, ssid);
        emit vm.callSignChanged();
    }

    // Another account signed in on this profile: the call sign alone (the
    // SSID stays), then callSignChanged.
    static void setCallSignAndNotify(PTTViewModel& vm, const QString& callSign) {
        vm.callSign_ = callSign;
        emit vm.callSignChanged();
    }

    // The administrator flag, then isAdminChanged.
    static void setAdmin(PTTViewModel& vm, bool admin) {
        vm.isAdmin_ = admin;
        emit vm.isAdminChanged();
    }
};

}  // namespace ptt
