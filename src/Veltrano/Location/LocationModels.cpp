/*
 * Does the arithmetic and text formatting behind position sharing: datum shift, distance and
 * bearing, age classes, and the thinning of tracks. Apart from UserTrack, which fills its ring
 * buffer, these are functions without state. gcj02() turns the two transform polynomials' metre
 * offsets into degrees; distances and bearings come from GeographicLib on WGS-84.
 */
#include "Veltrano/Location/LocationModels.h"

#include <GeographicLib/Geodesic.hpp>

#include <charconv>
#include <cmath>

namespace ptt::location {

namespace {
constexpr double kPi = 3.141592653589793;
// Krasovsky ellipsoid, as the GCJ-02 datum uses it.
constexpr double kA = 6378245.0;
constexpr double kEe = 0.006693421622965943;
// kA * (1 - kEe), worked out beforehand; it has to change along with either of them.
constexpr double kAOneMinusEe = 6335552.717000426;

// A plain rectangle with its edges included, so places beyond the border but inside the box are
// shifted too.
bool outsideChina(double lat, double lon) {
    return !(lon >= 72.004 && lon <= 137.8347 && lat >= 0.8293 && lat <= 55.8271);
}
}  // namespace

// x and y are degrees east of 105 and north of 35. The result is a northward offset in metres;
// fabs keeps the root defined west of 105.
double CoordinateTransformer::transformLat(double x, double y) {
    double r = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    r += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return r;
}

double CoordinateTransformer::transformLng(double x, double y) {
    double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    r += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return r;
}

// At 35 N, 105 E both x and y are 0, so the offsets are -100 m and 300 m, which become about
// -0.0009 degrees of latitude and 0.0033 of longitude.
Coordinate gcj02(Coordinate c) {
    if (std::isnan(c.latitude) || std::isnan(c.longitude) || outsideChina(c.latitude, c.longitude)) return c;
    const double x = c.longitude - 105.0;
    const double y = c.latitude - 35.0;
    double dLat = CoordinateTransformer::transformLat(x, y);
    double dLng = CoordinateTransformer::transformLng(x, y);
    const double radLat = c.latitude / 180.0 * kPi;
    const double s = std::sin(radLat);
    const double magic = 1 - kEe * s * s;
    const double sqrtMagic = std::sqrt(magic);
    // Metres become degrees by the local radius: the meridian's for latitude, the parallel
    // circle's, which shrinks with cos(latitude), for longitude.
    dLat = dLat * 180.0 / ((kAOneMinusEe / (magic * sqrtMagic)) * kPi);
    dLng = dLng * 180.0 / ((kA / sqrtMagic) * std::cos(radLat) * kPi);
    return {c.latitude + dLat, c.longitude + dLng};
}

double distanceMeters(Coordinate a, Coordinate b) {
    double s12 = 0;
    GeographicLib::Geodesic::WGS84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, s12);
    return s12;
}

double bearingDegrees(Coordinate from, Coordinate to) {
    double azi1 = 0, azi2 = 0;
    GeographicLib::Geodesic::WGS84().Inverse(from.latitude, from.longitude, to.latitude, to.longitude, azi1, azi2);
    double b = std::fmod(azi1, 360.0);
    // The library reports west as negative: -90 becomes 270.
    if (b < 0) b += 360.0;
    return b;
}

std::string formatFixed(double value, int decimals) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A number too long for the buffer gives an empty string.
    if (res.ec != std::errc()) return {};
    return std::string(buf, res.ptr);
}

std::string formatDistance(double meters) {
    if (meters < 1000) return formatFixed(meters, 0) + "m";
    return formatFixed(meters / 1000, 1) + "km";
}

// Units are cut, not rounded: 119 s reads "1m". There is nothing above hours, so 90000 s reads
// "25h". The cap at 9.0e15 keeps the conversion to an integer in range.
std::string formatElapsed(double since, double now) {
    const double elapsed = now - since;
    // Truncated toward zero; a time in the future reads as "0s".
    const int64_t n = std::isfinite(elapsed) && elapsed > 0 ? static_cast<int64_t>(std::min(elapsed, 9.0e15)) : 0;
    if (n <= 59) return std::to_string(n) + "s";
    if (n < 3600) return std::to_string(n / 60) + "m";
    return std::to_string(n / 3600) + "h";
}

// Both limits are inclusive, and a time in the future counts as online.
OnlineStatus onlineStatus(double lastHeardAt, double now) {
    const double age = now - lastHeardAt;
    if (age <= 30) return OnlineStatus::online;
    if (age <= 120) return OnlineStatus::recent;
    return OnlineStatus::offline;
}

void UserTrack::addPoint(double latitude, double longitude, double timestamp) {
    const TrackPoint point{latitude, longitude, timestamp};
    const auto last = buffer_.last();
    if (!last) {
        buffer_.append(point);
        return;
    }
    const double d = distanceMeters({latitude, longitude}, {last->latitude, last->longitude});
    const double t = timestamp - last->timestamp;
    // Measured from the last stored point, so small steps add up: moving 4 m each second stores a
    // point at the third step, 12 m away.
    if (d > distanceThreshold || t > timeThreshold) buffer_.append(point);
}

std::vector<TrackPoint> UserTrack::points(int withinMinutes, double now) const {
    const double limit = now - static_cast<double>(withinMinutes) * 60.0;
    std::vector<TrackPoint> out;
    for (const auto& p : buffer_.toArray())
        if (p.timestamp >= limit) out.push_back(p);
    return out;
}

// The match is exact, including case. A new type must also join allMapDisplayTypes to be found
// here.
std::optional<MapDisplayType> mapDisplayTypeFrom(std::string_view text) {
    for (auto type : allMapDisplayTypes)
        if (toText(type) == text) return type;
    return std::nullopt;
}

// Each result is a whole string literal and so null-terminated, which
// LocationService::saveSettings() relies on when it passes data() on.
std::string_view toText(MapDisplayType type) {
    switch (type) {
    case MapDisplayType::standard: return "standard";
    case MapDisplayType::satellite: return "satellite";
    case MapDisplayType::terrain: return "terrain";
    }
    return "standard";
}

std::string callsignKey(std::string_view callsign, int64_t ssid) {
    return std::string(callsign) + "-" + std::to_string(ssid);
}

}  // namespace ptt::location
