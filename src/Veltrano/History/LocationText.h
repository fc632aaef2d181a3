#pragma once

// Position texts on the voice link: "[loc]" followed by latitude, a comma
// and longitude in degrees. Formatting and parsing never depend on the
// process's locale.

#include <optional>
#include <string>
#include <string_view>

namespace ptt {

inline constexpr std::string_view kLocationPrefix = "[loc]";

struct LatLon {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const LatLon&) const = default;
};

// "[loc]%.6f,%.6f" with '.' as the decimal point.
std::string formatLocationText(double latitude, double longitude);

// A number as written on the link: optional sign, digits with an optional
// fraction (or a fraction alone), optional exponent; the whole text, no
// blanks, finite only. No hexadecimal, "inf" or "nan".
std::optional<double> parseLocaleFreeNumber(std::string_view text);

// The position of a text that begins with "[loc]": the rest split at every
// comma with empty pieces left out must be exactly two numbers; positions
// off the globe (|latitude| > 90, |longitude| > 180) are refused.
std::optional<LatLon> parseLocationText(std::string_view content);

}  // namespace ptt
