#pragma once

#include <QString>

#include <cstdint>

namespace ptt {

// The talk clock: minutes, a colon and two-digit seconds ("1:15", "10:00").
QString formatDuration(int64_t seconds);

// A byte count for the cache line: "512 B", "1.0 KB", "1.0 MB" (one decimal,
// '.' whatever the locale).
QString formatCacheSize(int64_t bytes);

// Whether a stored call or text is the signed-in account's own ("我"): it
// was stored as sent from this profile and its station (the call sign it
// went out with) is the one signed in now, in any letter case. Another
// account's own entries on the same profile are that station's. An entry
// stored without a call sign, or read while nobody is signed in, keeps what
// was stored: nothing tells whose it is.
bool isOwnEntry(bool storedAsSent, const QString& station, const QString& signedInCallSign);

// The sentence shown while texts or call records (or both) cannot be saved:
// what, why (from the system's error number of the last failed write; 0
// for a failure of none of the system's) and that they are saved, and the
// sentence goes, once they can be. Empty when both are saved.
QString storageNoticeText(bool texts, bool callRecords, int errorCode);

}  // namespace ptt
