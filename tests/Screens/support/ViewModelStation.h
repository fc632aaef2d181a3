#pragma once

// The signed-in station of a view model over fakes, set the way a login
// sets it, for the screens' tests.

#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {
struct PTTViewModelTestAccess {
    static void setStation(PTTViewModel& vm, const QString& callSign, int64_t ssid) {
        vm.callSign_ = callSign;
        vm.ssid_ = ssid;
    }
};
}  // namespace ptt
