#pragma once

// The one location service of the app: the own position (converted to
// GCJ-02), the last position and local track of every station heard, the
// location settings, and the 3 s hand-over of the own position to
// `onSendLocation` while locating. Main thread only; time through the
// app's clock seam.

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Seams/FrameGate.h"
#include "Veltrano/Location/LocationModels.h"
#include "Veltrano/Location/PositionSource.h"

namespace ptt {
class UserDefaults;
}

namespace ptt::location {

class LocationService : public QObject {
    Q_OBJECT

public:
    static constexpr int kTrackPoints = 2000;
    static constexpr std::chrono::milliseconds kSendInterval{3000};
    // Stations not heard for longer than the widest time window of the map
    // (a day) are forgotten with their tracks; beyond this many stations the
    // one heard longest ago goes first, so made-up call signs cannot grow
    // the memory without bound.
    static constexpr double kForgetAfterSeconds = 24 * 3600.0;
    static constexpr size_t kMaxPeers = 1000;

    // Reads the stored settings; the source and the store outlive nothing
    // beyond the service.
    LocationService(std::shared_ptr<AppClock> clock, std::shared_ptr<PositionSource> source,
                    UserDefaults& defaults, QObject* parent = nullptr);
    ~LocationService() override;

    const std::optional<Coordinate>& myLocation() const { return myLocation_; }
    const std::map<std::string, PeerLocation>& peers() const { return peers_; }
    const LocationSettings& settings() const { return settings_; }
    LocationSettings& mutableSettings() { return settings_; }
    LocationAuthorization authorizationStatus() const { return authorizationStatus_; }
    bool isLocating() const { return isLocating_; }
    const std::map<std::string, std::unique_ptr<UserTrack>>& tracks() const { return tracks_; }

    // Installed by the root view: sends the own position (GCJ-02).
    std::function<void(double latitude, double longitude)> onSendLocation;

    void requestAuthorization();
    // Nothing while sharing is off; otherwise (re)starts updates and the send tick.
    void startLocating();
    void stopLocating();

    void updatePeer(const std::string& callsign, double latitude, double longitude,
                    std::optional<int64_t> rssi = std::nullopt, std::optional<double> snr = std::nullopt);
    std::vector<PeerLocation> sortedPeers(const std::optional<std::string>& myCallsign) const;
    std::vector<PeerLocation> filteredPeers(const std::optional<std::string>& myCallsign, const QString& searchText,
                                            bool favoritesOnly, const std::set<std::string>& favorites) const;
    UserTrack* getTrack(const std::string& callsign) const;
    void clearAllTracks();

    void saveSettings();

    // The application's lifecycle: the background stops locating, the
    // foreground starts it again while sharing is on.
    void appDidEnterBackground();
    void appWillEnterForeground();

    // Stations forgotten so far (not heard for a day, or over the cap).
    uint64_t forgottenPeers() const { return forgottenPeers_; }

signals:
    void myLocationChanged();
    // The screens' notice: at most once a frame, however many stations report.
    void peersChanged();
    // Every accepted report, at once (diagnostics and tests; no screen).
    void peerUpdated(const std::string& callsign);
    void settingsChanged();
    void authorizationStatusChanged();
    void isLocatingChanged();

private:
    void loadSettings();
    void startLocationSendTimer();
    void cancelSendTimer();
    void positionsUpdated(const std::vector<Coordinate>& fixes);
    void authorizationChanged();
    void setLocating(bool locating);
    void forget(std::map<std::string, PeerLocation>::iterator it);
    void forgetUnheard(double now);
    void makeRoomForNewPeer();

    std::shared_ptr<AppClock> clock_;
    std::shared_ptr<PositionSource> source_;
    UserDefaults& defaults_;
    std::optional<Coordinate> myLocation_;
    std::map<std::string, PeerLocation> peers_;
    LocationSettings settings_;
    LocationAuthorization authorizationStatus_ = LocationAuthorization::notDetermined;
    bool isLocating_ = false;
    std::map<std::string, std::unique_ptr<UserTrack>> tracks_;
    std::shared_ptr<AppTimer> sendTimer_;
    std::unique_ptr<FrameGate> peersGate_;
    int64_t lastSweepMs_ = 0;
    uint64_t forgottenPeers_ = 0;
};

}  // namespace ptt::location
