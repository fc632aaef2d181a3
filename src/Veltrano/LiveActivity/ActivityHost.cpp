/*
 * Gives each activity state its lower-case name as text; a value outside the enumeration falls
 * through the switch and yields a null string.
 */
#include "Veltrano/LiveActivity/ActivityHost.h"

namespace ptt {

QString activityStateName(ActivityState state) {
    switch (state) {
        case ActivityState::active:
            return QStringLiteral("active");
        case ActivityState::stale:
            return QStringLiteral("stale");
        case ActivityState::ended:
            return QStringLiteral("ended");
        case ActivityState::dismissed:
            return QStringLiteral("dismissed");
    }
    return {};
}

}  // namespace ptt
