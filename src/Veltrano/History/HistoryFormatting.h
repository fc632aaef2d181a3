#pragma once

#include <QString>

#include <cstdint>

namespace ptt {

// The talk clock: minutes, a colon and two-digit seconds ("1:15", "10:00").
QString formatDuration(int64_t seconds);

// A byte count for the cache line: "512 B", "1.0 KB", "1.0 MB" (one decimal,
// '.' whatever the locale).
QString formatCacheSize(int64_t bytes);

}  // namespace ptt
