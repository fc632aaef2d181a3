#pragma once

// Where the maker's web site lives and who this app is: values fixed at build
// time, with environment overrides so that tests can point the app at
// loopback peers.

#include <QString>

#include <optional>

namespace ptt {

namespace maker_site {

// Origin of the maker's web site without a final "/", e.g.
// "https://www.morvane.example". VELTRANO_MAKER_SITE replaces it when it
// holds an http or https URL with a host.
QString origin();

// Full URL of the crash report upload. VELTRANO_CRASH_REPORT_ENDPOINT
// replaces it when it holds an http or https URL with a host.
QString crashReportEndpoint();

}  // namespace maker_site

// The running app as its builders named it. A missing value stays none; each
// reader chooses its own stand-in.
struct AppIdentity {
    std::optional<QString> version;           // shown to people, e.g. "0.1.0"
    std::optional<QString> build;             // the build number, e.g. "42"
    std::optional<QString> bundleIdentifier;  // e.g. "com.morvane.veltrano"

    static AppIdentity current();
};

}  // namespace ptt
