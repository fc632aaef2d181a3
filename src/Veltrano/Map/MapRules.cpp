/*
 * Does the map tab's arithmetic and wording as functions of their arguments alone, with no shared
 * state and no required call order. The projection pair project and unproject is the base:
 * zoomForRegion and regionForView use it to turn spans in degrees into zoom levels and back.
 * Distances pass through the 1-2-5 rounding on their way to the scale text and the bar's width.
 * For the lists, a TabInputs snapshot goes through peersWithMe, which puts the own entry in front,
 * and annotations then reduces that to pins.
 */
#include "Veltrano/Map/MapRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace ptt::map {

namespace {
constexpr double kPi = 3.141592653589793;
double radians(double degrees) {
    return degrees * kPi / 180.0;
}
double degrees(double radians) {
    return radians * 180.0 / kPi;
}

// The smallest of 1, 2, 5, 10 times the power of ten below `value` that is
// not below it.
double roundUp125(double value) {
    // Needs a positive, finite value, which the callers check first. For 130, p is 100 and r is
    // 1.3, so the step is 2 and the result 200; for 700, r is 7 and the result 1000.
    const double p = std::pow(10.0, std::floor(std::log10(value)));
    const double r = value / p;
    const double s = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
    return p * s;
}
}  // namespace

double worldSize(double zoom) {
    return kTileSize * std::exp2(zoom);
}

// Starts from the shifted point itself, shifts the guess forward and takes the miss off it, for at
// most 8 rounds. It stops once both misses are under 1e-10 degrees, about a hundredth of a
// millimetre on the ground.
Coordinate wgs84FromGcj02(Coordinate gcj) {
    Coordinate wgs = gcj;
    for (int i = 0; i < 8; ++i) {
        const Coordinate shifted = location::gcj02(wgs);
        const double dLat = shifted.latitude - gcj.latitude, dLon = shifted.longitude - gcj.longitude;
        wgs = {wgs.latitude - dLat, wgs.longitude - dLon};
        if (std::abs(dLat) < 1e-10 && std::abs(dLon) < 1e-10) break;
    }
    return wgs;
}

// The clamp also keeps sinLat away from 1 and -1, where the logarithm would be infinite. Longitude
// is not clamped or wrapped, so 190 degrees gives an x beyond the world's width. At zoom 1 the
// world is 512 wide and latitude 0, longitude 0 lands on (256, 256).
WorldPoint project(Coordinate c, double zoom) {
    const double size = worldSize(zoom);
    const double lat = std::clamp(c.latitude, -kMaxLatitude, kMaxLatitude);
    const double sinLat = std::sin(radians(lat));
    const double x = (c.longitude + 180.0) / 360.0 * size;
    const double y = (0.5 - std::log((1 + sinLat) / (1 - sinLat)) / (4 * kPi)) * size;
    return {x, y};
}

Coordinate unproject(WorldPoint p, double zoom) {
    const double size = worldSize(zoom);
    const double lon = p.x / size * 360.0 - 180.0;
    // The Mercator ordinate: pi at y = 0, 0 at the equator and -pi at the bottom edge. A y outside
    // the world is not clamped and gives a latitude beyond kMaxLatitude.
    const double n = kPi - 2 * kPi * p.y / size;
    const double lat = degrees(std::atan(std::sinh(n)));
    return {lat, lon};
}

double zoomForRegion(const Region& region, double widthPx, double heightPx) {
    // Written as a negation so that NaN is caught along with zero and negative sizes, as for a
    // view that has no size yet.
    if (!(widthPx > 0) || !(heightPx > 0)) return kMinZoom;
    double zoom = kMaxZoom;
    const double latSpan = std::abs(region.latitudeDelta);
    if (latSpan > 0 && std::isfinite(latSpan)) {
        const double top = std::clamp(region.center.latitude + latSpan / 2, -kMaxLatitude, kMaxLatitude);
        const double bottom = std::clamp(region.center.latitude - latSpan / 2, -kMaxLatitude, kMaxLatitude);
        // Measured at zoom 0; each zoom level doubles it, so log2 of the ratio is the zoom that
        // fills the height. A dy0 of 2 pixels in a view 512 high gives zoom 8. A region wholly
        // beyond the latitude limit clamps to no height and sets no bound.
        const double dy0 = project({bottom, 0}, 0).y - project({top, 0}, 0).y;
        if (dy0 > 0) zoom = std::min(zoom, std::log2(heightPx / dy0));
    }
    const double lonSpan = std::abs(region.longitudeDelta);
    if (lonSpan > 0 && std::isfinite(lonSpan)) {
        // A span of 0.01 degrees is about 0.0071 pixels at zoom 0, so a view 400 wide allows a
        // zoom of about 15.8. The smaller of the two zooms wins, so that both spans fit.
        const double dx0 = lonSpan / 360.0 * kTileSize;
        zoom = std::min(zoom, std::log2(widthPx / dx0));
    }
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

Region regionForView(Coordinate center, double zoom, double widthPx, double heightPx) {
    const WorldPoint c = project(center, zoom);
    const Coordinate top = unproject({c.x, c.y - heightPx / 2}, zoom);
    const Coordinate bottom = unproject({c.x, c.y + heightPx / 2}, zoom);
    // Capped because a view can be wider than the world: 600 pixels at zoom 1, where the world is
    // 512, would come to about 422 degrees.
    const double lonDelta = std::min(360.0, widthPx / worldSize(zoom) * 360.0);
    return {center, top.latitude - bottom.latitude, lonDelta};
}

// The 8 in dotY and the 10 in arrowX are the sizes of the parts being centred. A label of 40 x 14
// gives a body of 68 x 30, a total height of 40, dotY 11, labelY 8, arrowX 29 and an offset of
// (-34, -40).
PinGeometry pinGeometry(double w, double h) {
    PinGeometry g;
    g.width = w + 28;
    g.bodyHeight = std::max(h, 8.0) + 16;
    g.height = g.bodyHeight + 10;
    g.dotY = (g.bodyHeight - 8) / 2;
    g.labelY = (g.bodyHeight - h) / 2;
    g.arrowX = (g.width - 10) / 2;
    g.arrowY = g.bodyHeight;
    g.offsetX = -g.width / 2;
    g.offsetY = -g.height;
    return g;
}

std::string scaleText(double latitudeDelta) {
    // Takes 111320 metres to a degree of latitude and a map 400 points high, of which the bar
    // covers 80. A span of 0.01 degrees is about 223 m and reads "500m".
    return scaleTextForMeters(latitudeDelta * 111320.0 / 400.0 * 80.0);
}

std::string scaleTextForMeters(double meters) {
    if (!(meters > 0) || !std::isfinite(meters)) return "0m";
    // The unit is chosen before rounding, so 700 reads "1000m" while 1000 reads "1.0km". Steps
    // under one metre lose their fraction in the cast and read "0m".
    if (meters < 1000) return std::to_string(static_cast<int64_t>(roundUp125(meters))) + "m";
    const double km = roundUp125(meters / 1000.0);
    if (km < 10) return location::formatFixed(km, 1) + "km";
    // The cap keeps the cast within the range of int64_t for huge distances.
    return std::to_string(static_cast<int64_t>(std::min(km, 1.0e15))) + "km";
}

double metersPerPixel(double latitude, double zoom) {
    constexpr double kEquatorMetres = 2 * kPi * 6378137.0;
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude);
    // Mercator stretches the ground by 1 / cos(latitude), so a pixel at 60 degrees covers half of
    // what it does at the equator. The clamp keeps the cosine above zero.
    return std::cos(radians(lat)) * kEquatorMetres / worldSize(zoom);
}

ScaleBar scaleBar(double metersPerPixel, double points) {
    const double ground = metersPerPixel * points;
    ScaleBar bar{scaleTextForMeters(ground), points};
    // With no usable distance the bar keeps the width of `points` beside the text "0m".
    if (!(ground > 0) || !std::isfinite(ground)) return bar;
    // The step the text names, in metres (below 1 m the text reads "0m").
    const double step = ground < 1000 ? std::floor(roundUp125(ground)) : roundUp125(ground / 1000.0) * 1000.0;
    // Must split at 1000 and drop fractions just as scaleTextForMeters does, or bar and text would
    // disagree. At 3 m per pixel, 80 points are 240 m: the text is "500m" and the width about
    // 166.7.
    if (step > 0) bar.width = step / metersPerPixel;
    return bar;
}

std::string locateNotice(bool hasOwnLocation, location::LocationAuthorization authorization, bool sharingEnabled) {
    using location::LocationAuthorization;
    // The order decides which reason is given: a refusal by the system comes before the app's own
    // switch, since turning sharing on would not lift it.
    if (hasOwnLocation) return {};
    if (authorization == LocationAuthorization::restricted)
        return "这台电脑没有可用的定位来源（系统定位服务），无法定位到你的位置。";
    if (authorization == LocationAuthorization::denied) return "系统拒绝了定位请求，无法定位到你的位置。";
    if (!sharingEnabled) return "位置共享已关闭，不会获取你的位置：请在定位设置中打开。";
    return "还没有收到你的位置，请稍后再试。";
}

double greatCircleBearing(Coordinate from, Coordinate to) {
    const double phi1 = radians(from.latitude);
    const double phi2 = radians(to.latitude);
    const double dLambda = radians(to.longitude - from.longitude);
    const double y = std::sin(dLambda) * std::cos(phi2);
    const double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    double theta = degrees(std::atan2(y, x));
    // atan2 answers between -180 and 180; due west comes out as -90 and becomes 270.
    if (theta < 0) theta += 360.0;
    return theta;
}

std::string shortestText(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (res.ec != std::errc()) return {};
    std::string text(buf, res.ptr);
    // Whole numbers get a fraction, 116 becoming "116.0"; a text with a point or an exponent stays
    // as it is, and so do infinity and NaN.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

TagValues tagValues(const PeerLocation& peer, const std::optional<std::string>& myCallsign,
                    const std::optional<std::string>& selected, const std::optional<Coordinate>& myLocation,
                    bool showDistance, double now) {
    TagValues t;
    t.isMe = myCallsign && *myCallsign == peer.callsign;
    t.isSelected = selected && *selected == peer.callsign;
    // Distance and bearing are set together or not at all. Without an own callsign no peer counts
    // as the own one.
    if (showDistance && myLocation && !t.isMe) {
        t.distance = peer.formattedDistance(*myLocation);
        t.bearing = greatCircleBearing(*myLocation, peer.coordinate());
    }
    if (!t.isMe) t.age = peer.formattedUpdateTime(now);
    t.status = peer.status(now);
    return t;
}

std::string statusText(OnlineStatus status) {
    switch (status) {
    case OnlineStatus::online:
        return "在线";
    case OnlineStatus::recent:
        return "最近活跃";
    case OnlineStatus::offline:
        break;
    }
    return "离线";
}

std::string trackCountText(int pointCount) {
    if (pointCount < 1) return {};
    return "(" + std::to_string(pointCount) + "点)";
}

std::vector<DetailRow> detailRows(const PeerLocation& peer, const std::optional<Coordinate>& myLocation, double now) {
    std::vector<DetailRow> rows;
    // Rows whose data is absent are left out rather than shown empty, so the list has from two to
    // six rows.
    if (myLocation) {
        rows.push_back({"location.fill", "距离", peer.formattedDistance(*myLocation)});
        rows.push_back({"location.north.fill", "方位",
                        location::formatFixed(greatCircleBearing(*myLocation, peer.coordinate()), 0) + "°"});
    }
    rows.push_back({"mappin.and.ellipse", "坐标",
                    location::formatFixed(peer.latitude, 5) + ", " + location::formatFixed(peer.longitude, 5)});
    rows.push_back({"clock", "更新时间", peer.formattedUpdateTime(now) + " 前"});
    if (peer.rssi) rows.push_back({"antenna.radiowaves.left.and.right", "RSSI", std::to_string(*peer.rssi) + " dBm"});
    if (peer.snr) rows.push_back({"waveform", "SNR", location::formatFixed(*peer.snr, 1) + " dB"});
    return rows;
}

std::optional<std::string> directionsAddress(std::string_view base, Coordinate destination) {
    std::string_view rest;
    if (base.starts_with("https://"))
        rest = base.substr(8);
    else if (base.starts_with("http://"))
        rest = base.substr(7);
    else
        return std::nullopt;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // A host (with an optional port) and nothing the query could be bent by.
    if (rest.empty() || rest.find_first_of("/?#@ \t\r\n\\") != std::string_view::npos) return std::nullopt;
    // shortestText would write these as words such as "inf" or "nan" into the query.
    if (!std::isfinite(destination.latitude) || !std::isfinite(destination.longitude)) return std::nullopt;
    // The check above left at least one character that is no slash after the scheme, so the
    // trimming below stops at the host.
    std::string out(base);
    while (out.back() == '/') out.pop_back();
    out += "/?daddr=" + shortestText(destination.latitude) + "," + shortestText(destination.longitude) + "&dirflg=d";
    return out;
}

int trackColorIndex(std::string_view key) {
    // Different keys may share a colour. std::hash promises equal results only within one run of
    // the program, so the index must not be stored.
    return static_cast<int>(std::hash<std::string_view>{}(key) % kTrackColors);
}

std::vector<PeerLocation> peersWithMe(const TabInputs& in) {
    std::vector<PeerLocation> out;
    // Without a known position there is no own entry at all: the loop below drops the own callsign
    // from the peers either way, which also prevents a duplicate.
    if (in.myLocation && in.myCallsign) {
        PeerLocation me;
        me.id = me.callsign = *in.myCallsign;
        me.latitude = in.myLocation->latitude;
        me.longitude = in.myLocation->longitude;
        me.updatedAt = in.now;
        // The earliest time there is: offline whatever the clock says.
        me.lastHeardAt = in.locationShareEnabled ? in.now : -std::numeric_limits<double>::infinity();
        out.push_back(std::move(me));
    }
    for (const auto& peer : in.filteredPeers)
        if (!in.myCallsign || peer.callsign != *in.myCallsign) out.push_back(peer);
    return out;
}

std::vector<MapAnnotationItem> annotations(const TabInputs& in) {
    std::vector<MapAnnotationItem> out;
    for (const auto& p : peersWithMe(in)) out.push_back({p.id, p.callsign, p.coordinate(), p.status(in.now)});
    return out;
}

std::optional<PeerLocation> peerFor(const std::string& key, const TabInputs& in,
                                    const std::map<std::string, PeerLocation>& peers) {
    // Unlike in peersWithMe, the sharing switch plays no part here. The own key without a position
    // falls through to the lookup among the peers.
    if (in.myCallsign && *in.myCallsign == key && in.myLocation) {
        PeerLocation me;
        me.id = me.callsign = key;
        me.latitude = in.myLocation->latitude;
        me.longitude = in.myLocation->longitude;
        me.updatedAt = me.lastHeardAt = in.now;
        return me;
    }
    const auto it = peers.find(key);
    if (it == peers.end()) return std::nullopt;
    return it->second;
}

std::vector<TrackOverlayItem> trackOverlays(const std::vector<std::string>& showing,
                                            const std::map<std::string, std::unique_ptr<location::UserTrack>>& tracks,
                                            int filterMinutes, double now) {
    std::vector<TrackOverlayItem> out;
    // With 30 minutes and now at 10000, the cutoff is 8200; a point stamped exactly 8200 is kept.
    const double cutoff = now - static_cast<double>(filterMinutes) * 60.0;
    for (const auto& key : showing) {
        const auto it = tracks.find(key);
        if (it == tracks.end() || !it->second) continue;
        std::vector<TrackPoint> points;
        for (const auto& p : it->second->points())
            if (!(p.timestamp < cutoff)) points.push_back(p);
        if (points.empty()) continue;
        out.push_back({key, std::move(points), trackColorIndex(key)});
    }
    return out;
}

}  // namespace ptt::map
