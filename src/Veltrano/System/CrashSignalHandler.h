#pragma once

// The process's last words. Handlers for the fatal signals write a small
// marker (what the caller prepared, then the signal, the time and a
// backtrace) into a file opened beforehand, using only async-signal-safe
// calls, and then hand the signal on so that the process dies as it would
// have. The next start turns the marker into a crash report.
//
// Marker text, one "key=value" per line:
//   <header lines given to install()>
//   signal=11
//   time=1765702800          (seconds since 1970-01-01 UTC)
//   address=0x0               (fault address, for faults only)
//   backtrace:
//   <one frame per line>

#include <string>

namespace ptt::crash_signals {

// Opens `markerPath` (created, emptied, kept locked with flock while this
// process lives, so that a reader can tell a live marker from a dead one's)
// and installs the handlers. `header` is written first, as given. Only one
// installation per process; a second call replaces the first. Answers false,
// with nothing installed, when the file cannot be opened.
bool install(const std::string& markerPath, const std::string& header);

// Restores the handlers that were there before, closes the marker and
// removes it when nothing was written into it.
void uninstall();

bool isInstalled();

// The fatal signals handled.
const int* handledSignals(int& count);

// "SIGSEGV" and the like; "SIG<number>" for others.
std::string signalName(int signal);

}  // namespace ptt::crash_signals
