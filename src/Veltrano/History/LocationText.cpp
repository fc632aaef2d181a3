/*
 * Turns a position into a text for the voice link and back, holding no state. Writing fixes six
 * decimals; reading cuts off the prefix, splits at commas and passes both pieces through a strict
 * number check before the range test. Any failure on the way yields no position rather than a
 * partial one.
 */
#include "Veltrano/History/LocationText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace ptt {

namespace {

// A huge value such as 1e100 needs more than the 64 characters, so to_chars fails and zero is
// written instead.
std::string fixed6(double value) {
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return "0.000000";
    return std::string(buffer.data(), end);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string formatLocationText(double latitude, double longitude) {
    return std::string(kLocationPrefix) + fixed6(latitude) + "," + fixed6(longitude);
}

std::optional<double> parseLocaleFreeNumber(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t numberStart = i;
    size_t intDigits = 0;
    while (i < n && isDigit(text[i])) ++i, ++intDigits;
    size_t fracDigits = 0;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) ++i, ++fracDigits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "", "-" and "." end
    // here.
    if (intDigits + fracDigits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < n && isDigit(text[i])) ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;

    // from_chars takes no '+' and reads the rest exactly as checked above.
    std::string_view body = text.substr(numberStart);
    double value = 0;
    // The grammar check does not bound the size: "1e999" gets this far and is refused by the
    // out-of-range error.
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<LatLon> parseLocationText(std::string_view content) {
    if (!content.starts_with(kLocationPrefix)) return std::nullopt;
    std::string_view rest = content.substr(kLocationPrefix.size());
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The `<=` lets a trailing comma end normally: in "31.2,,121.5," the last start equals the
    // size, the empty piece is dropped and two remain.
    while (start <= rest.size()) {
        const size_t comma = rest.find(',', start);
        const size_t stop = comma == std::string_view::npos ? rest.size() : comma;
        if (stop > start) pieces.push_back(rest.substr(start, stop - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    const auto latitude = parseLocaleFreeNumber(pieces[0]);
    const auto longitude = parseLocaleFreeNumber(pieces[1]);
    if (!latitude || !longitude) return std::nullopt;
    if (std::fabs(*latitude) > 90.0 || std::fabs(*longitude) > 180.0) return std::nullopt;
    return LatLon{*latitude, *longitude};
}

}  // namespace ptt
