#pragma once

// The records of position sharing: the last position of every station heard,
// its online state, the local tracks, the location settings, and the
// conversion of the own WGS-84 fix to the GCJ-02 datum of mainland maps.
// Times are seconds since 2001-01-01 UTC, as AppClock::now() gives them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptt::location {

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const Coordinate&) const = default;
};

// WGS-84 to GCJ-02; outside mainland China's box (or with a NaN) unchanged.
namespace CoordinateTransformer {
double transformLat(double x, double y);
double transformLng(double x, double y);
}  // namespace CoordinateTransformer
Coordinate gcj02(Coordinate wgs84);

// Geodesic distance in metres and initial bearing in degrees [0, 360) on the
// WGS-84 ellipsoid.
double distanceMeters(Coordinate a, Coordinate b);
double bearingDegrees(Coordinate from, Coordinate to);

// "%.0fm" below 1000 m, else "%.1fkm"; locale-free.
std::string formatDistance(double meters);
// Whole seconds, minutes or hours since `since`: "59s", "1m", "59m", "1h".
std::string formatElapsed(double since, double now);
// A decimal with `decimals` digits after the point, whatever the locale.
std::string formatFixed(double value, int decimals);

enum class OnlineStatus { online, recent, offline };
OnlineStatus onlineStatus(double lastHeardAt, double now);

struct PeerLocation {
    std::string id;
    std::string callsign;
    double latitude = 0;
    double longitude = 0;
    double updatedAt = 0;
    double lastHeardAt = 0;
    std::optional<int64_t> rssi;
    std::optional<double> snr;

    bool operator==(const PeerLocation&) const = default;

    Coordinate coordinate() const { return {latitude, longitude}; }
    OnlineStatus status(double now) const { return onlineStatus(lastHeardAt, now); }
    std::string formattedDistance(Coordinate to) const {
        return formatDistance(distanceMeters(coordinate(), to));
    }
    std::string formattedUpdateTime(double now) const { return formatElapsed(lastHeardAt, now); }
};

struct TrackPoint {
    double latitude = 0;
    double longitude = 0;
    double timestamp = 0;
    bool operator==(const TrackPoint&) const = default;
};

// Fixed capacity; keeps the newest elements, overwriting the oldest. The
// slots are taken as elements arrive: a station heard once costs one slot,
// not `capacity` of them.
template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(int capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    void append(const T& element) {
        if (static_cast<int>(buffer_.size()) < capacity_ && writeIndex_ == static_cast<int>(buffer_.size())) {
            buffer_.push_back(element);
        } else {
            buffer_[static_cast<size_t>(writeIndex_)] = element;
        }
        writeIndex_ = (writeIndex_ + 1) % capacity_;
        if (count_ < capacity_) ++count_;
    }
    std::optional<T> last() const {
        if (count_ == 0) return std::nullopt;
        return buffer_[static_cast<size_t>((writeIndex_ - 1 + capacity_) % capacity_)];
    }
    std::vector<T> toArray() const {
        std::vector<T> out;
        out.reserve(static_cast<size_t>(count_));
        const int start = count_ < capacity_ ? 0 : writeIndex_;
        for (int i = 0; i < count_; ++i) out.push_back(buffer_[static_cast<size_t>((start + i) % capacity_)]);
        return out;
    }
    void clear() {
        buffer_.clear();
        buffer_.shrink_to_fit();
        writeIndex_ = 0;
        count_ = 0;
    }
    int count() const { return count_; }
    int capacity() const { return capacity_; }
    // Slots held in memory (grows with `count` up to `capacity`).
    size_t heldSlots() const { return buffer_.capacity(); }

private:
    int capacity_;
    std::vector<T> buffer_;
    int writeIndex_ = 0;
    int count_ = 0;
};

class UserTrack {
public:
    static constexpr double distanceThreshold = 10.0;  // metres
    static constexpr double timeThreshold = 5.0;       // seconds

    UserTrack(std::string callsign, int maxPoints) : callsign_(std::move(callsign)), buffer_(maxPoints) {}

    // Appended when more than 10 m or more than 5 s away from the last point.
    void addPoint(double latitude, double longitude, double timestamp);
    std::vector<TrackPoint> points() const { return buffer_.toArray(); }
    std::vector<TrackPoint> points(int withinMinutes, double now) const;
    void clear() { buffer_.clear(); }
    bool isEmpty() const { return buffer_.count() == 0; }
    int pointCount() const { return buffer_.count(); }
    size_t heldSlots() const { return buffer_.heldSlots(); }
    const std::string& callsign() const { return callsign_; }

private:
    std::string callsign_;
    RingBuffer<TrackPoint> buffer_;
};

enum class MapDisplayType { standard, satellite, terrain };
std::optional<MapDisplayType> mapDisplayTypeFrom(std::string_view text);
std::string_view toText(MapDisplayType type);
inline constexpr MapDisplayType allMapDisplayTypes[] = {MapDisplayType::standard, MapDisplayType::satellite,
                                                        MapDisplayType::terrain};

struct LocationSettings {
    bool locationShareEnabled = true;
    bool trackLocalRecordingEnabled = true;
    bool trackUploadEnabled = false;  // kept in the record only
    MapDisplayType mapType = MapDisplayType::standard;
    bool showDistance = true;
    int filterMinutes = 5;
    bool operator==(const LocationSettings&) const = default;
};

// The callsign key of a station: "CALL-7".
std::string callsignKey(std::string_view callsign, int64_t ssid);

}  // namespace ptt::location
