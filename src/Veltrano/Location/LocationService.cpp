/*
 * Keeps the device's own position and the stations heard from others, and offers them as sorted
 * and filtered lists. Fixes from the position source are converted by gcj02() into myLocation_,
 * which a repeating timer hands to onSendLocation while sharing is on. updatePeer() feeds peers_
 * and, if recording is on, tracks_; both maps use the callsign as key, and forget() removes a
 * station from the two together. peerUpdated is emitted for each report, while peersChanged goes
 * through peersGate_.
 */
#include "Veltrano/Location/LocationService.h"

#include <QPointer>

#include <algorithm>

#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"

namespace ptt::location {

namespace {
// A key never stored reads as the table's default, which is also the
// settings record's own.
static_assert(LocationSettings{}.locationShareEnabled == stored::locationShareEnabled.flag);
// Changing a default on one side alone stops the build.
static_assert(LocationSettings{}.trackLocalRecordingEnabled == stored::trackLocalRecording.flag);
static_assert(LocationSettings{}.showDistance == stored::locationShowDistance.flag);
static_assert(LocationSettings{}.filterMinutes == stored::locationFilterMinutes.integer);

// Asks for the key's presence first, since a stored false must not be mistaken for a missing
// value.
bool flagOf(const UserDefaults& d, const StoredKey& key) {
    return d.contains(key) ? d.boolean(key) : key.flag;
}
int64_t integerOf(const UserDefaults& d, const StoredKey& key) {
    return d.contains(key) ? d.integer(key) : key.integer;
}

// Relies on the declaration order of OnlineStatus: online 0, recent 1, offline 2. Reordering the
// enum would reorder the station list.
int statusRank(OnlineStatus s) {
    return static_cast<int>(s);
}
}  // namespace

LocationService::LocationService(std::shared_ptr<AppClock> clock, std::shared_ptr<PositionSource> source,
                                 UserDefaults& defaults, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), source_(std::move(source)), defaults_(defaults) {
    peersGate_ = std::make_unique<FrameGate>(clock_, this, [this] { emit peersChanged(); });
    lastSweepMs_ = clock_->monotonicMs();
    // The source is shared and may outlive this object, so its callbacks hold a guarded pointer.
    QPointer<LocationService> self(this);
    PositionSource::Events events;
    events.positionsUpdated = [self](const std::vector<Coordinate>& fixes) {
        if (self) self->positionsUpdated(fixes);
    };
    events.authorizationChanged = [self] {
        if (self) self->authorizationChanged();
    };
    // Location errors leave the service as it is.
    events.failed = [] {};
    source_->setEvents(std::move(events));
    authorizationStatus_ = source_->authorizationStatus();
    loadSettings();
}

LocationService::~LocationService() {
    cancelSendTimer();
    source_->stopUpdating();
    // Drops the callbacks from a source that others may still hold.
    source_->setEvents({});
}

void LocationService::loadSettings() {
    settings_.locationShareEnabled = flagOf(defaults_, stored::locationShareEnabled);
    settings_.trackLocalRecordingEnabled = flagOf(defaults_, stored::trackLocalRecording);
    settings_.showDistance = flagOf(defaults_, stored::locationShowDistance);
    const int64_t minutes = integerOf(defaults_, stored::locationFilterMinutes);
    // Narrowed by clamping rather than wrapping: a stored 5,000,000,000 becomes 2,147,483,647.
    settings_.filterMinutes = static_cast<int>(std::clamp<int64_t>(minutes, INT32_MIN, INT32_MAX));
    const QString text = defaults_.string(stored::locationMapType).value_or(stored::locationMapType.textDefault());
    // An unknown text leaves the map type as it was.
    if (const auto type = mapDisplayTypeFrom(text.toStdString())) settings_.mapType = *type;
}

// Writes the whole record whichever field changed. trackUploadEnabled is not among the stored
// keys.
void LocationService::saveSettings() {
    defaults_.set(stored::locationShareEnabled, settings_.locationShareEnabled);
    defaults_.set(stored::trackLocalRecording, settings_.trackLocalRecordingEnabled);
    defaults_.set(stored::locationShowDistance, settings_.showDistance);
    defaults_.set(stored::locationFilterMinutes, static_cast<qlonglong>(settings_.filterMinutes));
    defaults_.set(stored::locationMapType, QString::fromUtf8(toText(settings_.mapType).data()));
    emit settingsChanged();
}

void LocationService::requestAuthorization() {
    source_->requestWhenInUseAuthorization();
}

void LocationService::setLocating(bool locating) {
    if (isLocating_ == locating) return;
    isLocating_ = locating;
    emit isLocatingChanged();
}

// Does nothing while sharing is off, so callers need not check. A repeated call leaves the source
// running but replaces the send timer, which begins a new interval.
void LocationService::startLocating() {
    if (!settings_.locationShareEnabled) return;
    // Updates that run are left running: the system's source refuses a
    // second start (each appearance of the map tab asks again).
    if (!isLocating_) source_->startUpdating();
    setLocating(true);
    startLocationSendTimer();
}

// myLocation_ is kept, so distances are still worked out from the last fix.
void LocationService::stopLocating() {
    setLocating(false);
    source_->stopUpdating();
    cancelSendTimer();
}

void LocationService::cancelSendTimer() {
    if (sendTimer_) sendTimer_->cancel();
    sendTimer_.reset();
}

// The old timer is cancelled first so that two do not send side by side. The switch and the
// position are looked at on each tick: turning sharing off silences a running timer.
void LocationService::startLocationSendTimer() {
    cancelSendTimer();
    sendTimer_ = clock_->repeating(kSendInterval, this, [this] {
        if (!settings_.locationShareEnabled || !myLocation_) return;
        if (onSendLocation) onSendLocation(myLocation_->latitude, myLocation_->longitude);
    });
}

void LocationService::positionsUpdated(const std::vector<Coordinate>& fixes) {
    if (fixes.empty()) return;
    // Only the last fix of a batch counts.
    myLocation_ = gcj02(fixes.back());
    emit myLocationChanged();
}

void LocationService::authorizationChanged() {
    authorizationStatus_ = source_->authorizationStatus();
    emit authorizationStatusChanged();
    // Permission alone is not enough: startLocating() still checks the sharing switch. Other
    // statuses do not stop updates here.
    if (authorizationStatus_ == LocationAuthorization::authorizedWhenInUse) startLocating();
}

void LocationService::appDidEnterBackground() {
    stopLocating();
}

// Starts whenever sharing is on, even if locating was not running before the app went to the
// background.
void LocationService::appWillEnterForeground() {
    if (settings_.locationShareEnabled) startLocating();
}

void LocationService::updatePeer(const std::string& callsign, double latitude, double longitude,
                                 std::optional<int64_t> rssi, std::optional<double> snr) {
    const double now = clock_->now();
    // Once a minute at most: a sweep walks every station.
    if (clock_->monotonicMs() - lastSweepMs_ >= 60'000) forgetUnheard(now);
    auto it = peers_.find(callsign);
    if (it == peers_.end()) {
        // Makes room before inserting, so the newcomer cannot be picked as the oldest.
        makeRoomForNewPeer();
        PeerLocation peer;
        peer.id = callsign;
        peer.callsign = callsign;
        it = peers_.emplace(callsign, std::move(peer)).first;
    }
    PeerLocation& peer = it->second;
    peer.latitude = latitude;
    peer.longitude = longitude;
    peer.updatedAt = now;
    peer.lastHeardAt = now;
    // Overwritten even when empty, so a signal reading from an earlier report does not stay beside
    // the new position.
    peer.rssi = rssi;
    peer.snr = snr;
    emit peerUpdated(callsign);
    peersGate_->request();

    if (settings_.trackLocalRecordingEnabled) {
        // The index creates an empty pointer for a new callsign, filled on the next line. With
        // recording off, an existing track stays as it is.
        auto& track = tracks_[callsign];
        if (!track) track = std::make_unique<UserTrack>(callsign, kTrackPoints);
        track->addPoint(latitude, longitude, now);
    }
}

void LocationService::forget(std::map<std::string, PeerLocation>::iterator it) {
    // The track goes first: it->first lives in the peers_ entry and is gone once that is erased.
    tracks_.erase(it->first);
    peers_.erase(it);
    ++forgottenPeers_;
}

void LocationService::forgetUnheard(double now) {
    lastSweepMs_ = clock_->monotonicMs();
    // A wider stored time window keeps its stations as long.
    const double keep = std::max(kForgetAfterSeconds, static_cast<double>(settings_.filterMinutes) * 60.0);
    bool changed = false;
    for (auto it = peers_.begin(); it != peers_.end();) {
        // Fetched before forget(), which invalidates only the erased iterator.
        const auto next = std::next(it);
        if (now - it->second.lastHeardAt > keep) {
            forget(it);
            changed = true;
        }
        it = next;
    }
    if (changed) peersGate_->request();
}

// One removal is enough as updatePeer() adds one station at a time. The station silent the longest
// goes, along with its track.
void LocationService::makeRoomForNewPeer() {
    if (peers_.size() < kMaxPeers) return;
    const auto oldest = std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
        return a.second.lastHeardAt < b.second.lastHeardAt;
    });
    forget(oldest);
}

// The own station comes first, then online, recent and offline ones. Online and recent stations
// are ordered by distance, so one online at 5 km precedes a recent one at 100 m. Offline stations,
// or all others when there is no own fix, go by latest heard within their rank.
std::vector<PeerLocation> LocationService::sortedPeers(const std::optional<std::string>& myCallsign) const {
    // "Now" is taken once, so the order is consistent for the whole sort;
    // each station's status and distance are worked out once, not per
    // comparison (a geodesic distance is the dear part).
    const double now = clock_->now();
    const auto mine = myLocation_;
    struct Keyed {
        // Points into peers_, which does not change during this call; copies are made only once
        // the order is settled.
        const PeerLocation* peer;
        bool own;
        int rank;
        double distance;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(peers_.size());
    for (const auto& [key, peer] : peers_) {
        const OnlineStatus status = peer.status(now);
        const bool own = myCallsign && peer.callsign == *myCallsign;
        const bool byDistance = status != OnlineStatus::offline && mine;
        // The 0.0 is a filler: the comparison does not reach distance for offline stations or
        // without an own fix.
        keyed.push_back({&peer, own, statusRank(status), byDistance ? distanceMeters(peer.coordinate(), *mine) : 0.0});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.own != b.own) return a.own;
        // Comparing the own station with itself must give false, as the sort requires a strict
        // order.
        if (a.own) return false;
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.rank == statusRank(OnlineStatus::offline) || !mine) return a.peer->lastHeardAt > b.peer->lastHeardAt;
        return a.distance < b.distance;
    });
    std::vector<PeerLocation> list;
    list.reserve(keyed.size());
    for (const auto& k : keyed) list.push_back(*k.peer);
    return list;
}

// The own station is exempt from the time window and the favourites filter, but not from the
// search text. With filterMinutes at 5, others last heard more than 300 s ago are left out.
std::vector<PeerLocation> LocationService::filteredPeers(const std::optional<std::string>& myCallsign,
                                                         const QString& searchText, bool favoritesOnly,
                                                         const std::set<std::string>& favorites) const {
    const double limit = clock_->now() - static_cast<double>(settings_.filterMinutes) * 60.0;
    std::vector<PeerLocation> out;
    for (auto& peer : sortedPeers(myCallsign)) {
        const bool own = myCallsign && peer.callsign == *myCallsign;
        if (peer.lastHeardAt < limit && !own) continue;
        if (!searchText.isEmpty() &&
            !QString::fromStdString(peer.callsign).contains(searchText, Qt::CaseInsensitive))
            continue;
        if (favoritesOnly && !own && !favorites.contains(peer.callsign)) continue;
        out.push_back(std::move(peer));
    }
    return out;
}

// The pointer is still owned by tracks_ and dangles once forget() drops the station; null means no
// track was recorded.
UserTrack* LocationService::getTrack(const std::string& callsign) const {
    const auto it = tracks_.find(callsign);
    return it == tracks_.end() ? nullptr : it->second.get();
}

void LocationService::clearAllTracks() {
    // Empties the tracks but keeps the objects, so pointers from getTrack() stay valid.
    for (auto& [key, track] : tracks_) track->clear();
}

}  // namespace ptt::location
