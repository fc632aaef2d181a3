#pragma once

// Groups of each kind the view model's tests move between.

#include <QString>

#include "PTTInfra/Services/PttApiGroupModels.h"

namespace ptt::test::sample {

inline PttGroup group(int64_t id, int64_t type, bool isDefault = false) {
    PttGroup g = PttGroup::make(id, QStringLiteral("G%1").arg(id), type, std::nullopt);
    g.isDefault = isDefault;
    return g;
}
inline const PttGroup kOrdinary = group(1, 0);
inline const PttGroup kConference = group(7, PttGroup::kConferenceType);
inline const PttGroup kRoom = group(10, PttGroup::kFullDuplexSFUType);

}  // namespace ptt::test::sample
