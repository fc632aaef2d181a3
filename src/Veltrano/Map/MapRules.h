#pragma once

// What the map tab decides, as plain functions: the Web Mercator projection
// of the map item, the pin's geometry, the scale text, the values of a
// callsign tag and of the detail sheet's rows, the directions address, and
// the lists the tab hands to the map (the own entry first, pins, tracks).
// Times are seconds on the app clock; every text is locale-free.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Veltrano/Location/LocationModels.h"
#include "Veltrano/Location/PositionSource.h"

namespace ptt::map {

using location::Coordinate;
using location::OnlineStatus;
using location::PeerLocation;
using location::TrackPoint;

// --- Web Mercator ---------------------------------------------------------
// World pixels at a zoom level: the whole world is 256 * 2^zoom wide, x grows
// east from longitude -180, y grows south from the top latitude.
inline constexpr double kTileSize = 256.0;
inline constexpr double kMaxLatitude = 85.0511287798066;
inline constexpr double kMinZoom = 1.0;
inline constexpr double kMaxZoom = 19.0;

struct WorldPoint {
    double x = 0;
    double y = 0;
};

double worldSize(double zoom);

// Positions travel as GCJ-02; the OpenStreetMap base map is WGS-84. The
// inverse of the GCJ-02 shift, by fixed-point steps (within a millimetre
// inside mainland China; unchanged outside, where no shift applies).
Coordinate wgs84FromGcj02(Coordinate gcj);
// Latitudes beyond the projection's limit are clamped to it.
WorldPoint project(Coordinate c, double zoom);
Coordinate unproject(WorldPoint p, double zoom);

// The region the map shows: a centre and a span in degrees.
struct Region {
    Coordinate center;
    double latitudeDelta = 0;
    double longitudeDelta = 0;
    bool operator==(const Region&) const = default;
};

// The zoom at which the region's latitude span fills `heightPx` (and its
// longitude span fits `widthPx`), within the map's zoom range.
double zoomForRegion(const Region& region, double widthPx, double heightPx);
// The region a view of that size shows around `center` at `zoom`.
Region regionForView(Coordinate center, double zoom, double widthPx, double heightPx);

// --- Pins -----------------------------------------------------------------
// A pin's body around its label (fitted size w x h), the pointer below it,
// and where its parts sit; the tip of the pointer is on the coordinate.
struct PinGeometry {
    double width = 0;       // W = w + 28
    double bodyHeight = 0;  // H = max(h, 8) + 16
    double height = 0;      // H + 10, with the pointer
    double dotX = 8, dotY = 0;
    double labelX = 20, labelY = 0;
    double arrowX = 0, arrowY = 0;
    // Offset of the pin's top-left corner from the coordinate's point.
    double offsetX = 0, offsetY = 0;
};
PinGeometry pinGeometry(double labelWidth, double labelHeight);

// --- Scale ----------------------------------------------------------------
// The 80-point bar's text for a latitude span, and for a ground distance:
// rounded up to the 1-2-5 series ("100m", "1000m", "1.0km", "50km"); no
// distance (0, negative, not a number) is "0m".
std::string scaleText(double latitudeDelta);
std::string scaleTextForMeters(double meters);
// Ground metres per map pixel at a latitude and zoom (Web Mercator over the
// WGS-84 equator): the map's real scale, which a latitude span alone misses.
double metersPerPixel(double latitude, double zoom);
// The scale bar of the map as drawn: the text of the 1-2-5 step not below
// the ground length of `points`, and the bar's width for exactly that step,
// so the bar always covers what its text says (between `points` and 2.5
// times that).
struct ScaleBar {
    std::string text;
    double width = 0;
};
ScaleBar scaleBar(double metersPerPixel, double points = 80);

// --- Locating -------------------------------------------------------------
// Why the locate button cannot centre on the own position, in a sentence;
// empty when there is a position to centre on.
std::string locateNotice(bool hasOwnLocation, location::LocationAuthorization authorization, bool sharingEnabled);

// --- Bearings and texts ---------------------------------------------------
// Initial great-circle bearing on the sphere, degrees in [0, 360).
double greatCircleBearing(Coordinate from, Coordinate to);
// Shortest text that reads back as the same double ("39.9", "116.0").
std::string shortestText(double value);

// --- Callsign tags --------------------------------------------------------
struct TagValues {
    bool isMe = false;
    bool isSelected = false;
    std::optional<std::string> distance;  // absent: not shown
    std::optional<double> bearing;        // absent: no arrow
    std::optional<std::string> age;       // absent on the own tag
    OnlineStatus status = OnlineStatus::offline;
};
TagValues tagValues(const PeerLocation& peer, const std::optional<std::string>& myCallsign,
                    const std::optional<std::string>& selected, const std::optional<Coordinate>& myLocation,
                    bool showDistance, double now);

// --- Detail sheet ---------------------------------------------------------
struct DetailRow {
    std::string icon;
    std::string label;
    std::string value;
    bool operator==(const DetailRow&) const = default;
};
std::vector<DetailRow> detailRows(const PeerLocation& peer, const std::optional<Coordinate>& myLocation, double now);
std::string statusText(OnlineStatus status);  // "在线", "最近活跃", "离线"
// "(25点)" for a track with points; empty without.
std::string trackCountText(int pointCount);

// --- Directions -----------------------------------------------------------
// base + "/?daddr=<lat>,<lon>&dirflg=d"; nothing when the base is no http(s)
// address with a host (the base is a setting, and the result is handed to
// the desktop's URL handler).
std::optional<std::string> directionsAddress(std::string_view base, Coordinate destination);

// --- The tab's lists ------------------------------------------------------
struct MapAnnotationItem {
    std::string id;
    std::string callsign;
    Coordinate coordinate;
    OnlineStatus status = OnlineStatus::offline;
    bool operator==(const MapAnnotationItem&) const = default;
};

struct TrackOverlayItem {
    std::string id;
    std::vector<TrackPoint> points;
    int colorIndex = 0;  // into trackPalette
};

// Blue, green, orange, purple, pink, teal; a key keeps its colour while the
// app runs.
inline constexpr int kTrackColors = 6;
int trackColorIndex(std::string_view key);

// What the tab reads of the location service, at one moment.
struct TabInputs {
    std::optional<std::string> myCallsign;
    std::optional<Coordinate> myLocation;
    bool locationShareEnabled = true;
    std::vector<PeerLocation> filteredPeers;  // in the service's order
    double now = 0;
};

// The own entry first (heard now while sharing, never while not), then the
// filtered peers without the own key.
std::vector<PeerLocation> peersWithMe(const TabInputs& in);
std::vector<MapAnnotationItem> annotations(const TabInputs& in);
// The detail sheet's station: the own key with a known fix is made on the
// spot (heard now); every other key is looked up among the peers.
std::optional<PeerLocation> peerFor(const std::string& key, const TabInputs& in,
                                    const std::map<std::string, PeerLocation>& peers);
// Points of each shown track not older than filterMinutes, oldest first;
// a key without a track or without a point in the window gives no item.
std::vector<TrackOverlayItem> trackOverlays(const std::vector<std::string>& showing,
                                            const std::map<std::string, std::unique_ptr<location::UserTrack>>& tracks,
                                            int filterMinutes, double now);

// The choices of the settings sheet's "筛选时间".
struct FilterChoice {
    const char* text;
    int minutes;
};
inline constexpr FilterChoice filterChoices[] = {
    {"5 分钟", 5}, {"15 分钟", 15}, {"30 分钟", 30}, {"1 小时", 60}, {"全部", 1440}};

}  // namespace ptt::map
