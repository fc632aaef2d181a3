#pragma once

// The changes of one device's platform settings as the device sheet sends
// them: an absent value keeps the device's own.

#include <QString>

#include <cstdint>
#include <optional>

namespace ptt {

struct DeviceUpdate {
    std::optional<QString> name;
    std::optional<int64_t> groupId, status, devModel, rfType, priority;
    std::optional<QString> dmrid;

    friend bool operator==(const DeviceUpdate&, const DeviceUpdate&) = default;
};

}  // namespace ptt
