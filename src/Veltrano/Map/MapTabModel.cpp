/*
 * Holds the state of one map tab and turns the location service's data into rows and maps for the
 * view. Service signals go through refreshGate_, while user actions call refreshLists directly;
 * both end in the same rebuild of pinModel_ and tagModel_ from one TabInputs snapshot. The
 * selection drives the detail sheet, whose directions button leads into a coroutine that reports
 * back to the sheet or to the tab's notice. The map is moved by numbered requests from moveTo, and
 * its own movements come back through mapRegionChanged.
 */
#include "Veltrano/Map/MapTabModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>

#include <algorithm>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"

namespace ptt::map {

namespace {
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
// Fixed words for the rows' "status" entry; the text for people comes from statusText. A value
// outside the enum also reads as offline.
QString statusName(OnlineStatus s) {
    switch (s) {
    case OnlineStatus::online:
        return QStringLiteral("online");
    case OnlineStatus::recent:
        return QStringLiteral("recent");
    case OnlineStatus::offline:
        break;
    }
    return QStringLiteral("offline");
}
}  // namespace

MapTabModel::MapTabModel(location::LocationService& service, UserDefaults& defaults, std::shared_ptr<AppClock> clock,
                         std::optional<std::string> myCallsign, UrlOpener opener, QObject* parent)
    : QObject(parent),
      service_(service),
      defaults_(defaults),
      clock_(std::move(clock)),
      myCallsign_(std::move(myCallsign)),
      opener_(std::move(opener)),
      pinModel_(new KeyedListModel(this)),
      tagModel_(new KeyedListModel(this)) {
    const auto base = defaults_.string(stored::mapDirectionsUrl);
    // Read once, so a change of this setting reaches only tab models created afterwards.
    directionsBase_ = (base ? *base : stored::mapDirectionsUrl.textDefault()).toStdString();
    refreshGate_ = std::make_unique<FrameGate>(clock_, this, [this] { refreshLists(); }, kReportRefresh);
    // Service signals only ask the gate for a refresh, so a burst of position reports need not
    // rebuild the lists for each one. With `this` as context the connections end with the model.
    for (auto signal : {&location::LocationService::myLocationChanged, &location::LocationService::peersChanged,
                        &location::LocationService::settingsChanged})
        connect(&service_, signal, this, [this] { refreshGate_->request(); });
    // Fills the lists at once, so that they do not start empty until the service's first signal.
    refreshLists();
}

MapTabModel::~MapTabModel() = default;

QString MapTabModel::selectedCallsign() const {
    return selected_ ? qs(*selected_) : QString();
}

void MapTabModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    emit searchTextChanged();
    // The search text is an argument of the service's filter, so the rows have to be built again;
    // favoritesOnly_ below works the same way.
    refreshLists();
}

void MapTabModel::setFavoritesOnly(bool on) {
    if (on == favoritesOnly_) return;
    favoritesOnly_ = on;
    emit favoritesOnlyChanged();
    refreshLists();
}

void MapTabModel::setMapType(int type) {
    // The range test relies on Standard being the lowest and Hybrid the highest value of the enum.
    // The rows do not depend on the map type, so no refresh follows.
    if (type < Standard || type > Hybrid || type == mapType_) return;
    mapType_ = type;
    emit mapTypeChanged();
}

void MapTabModel::setShowSettings(bool on) {
    if (on == showSettings_) return;
    showSettings_ = on;
    emit showSettingsChanged();
}

void MapTabModel::setShowUserDetail(bool on) {
    if (on == showUserDetail_) return;
    // Set before the notice is cleared and the signal sent, so that handlers of either signal
    // already see the new state. Closing also takes back the "copied" mark when there was an
    // address.
    showUserDetail_ = on;
    // What the sheet said belongs to that showing of it.
    if (!on) setDirectionsNotice({}, {});
    emit showUserDetailChanged();
}

void MapTabModel::showNotice(const QString& text) {
    // The old timer goes first, or it would clear the new text before its time. Showing the same
    // text again restarts the time without a signal; an empty text clears the notice at once and
    // starts no timer.
    if (noticeTimer_) noticeTimer_->cancel();
    noticeTimer_.reset();
    if (!text.isEmpty())
        noticeTimer_ = clock_->singleShot(kNoticeTime, this, [this] {
            notice_.clear();
            emit noticeChanged();
        });
    if (text == notice_) return;
    notice_ = text;
    emit noticeChanged();
}

void MapTabModel::setDirectionsNotice(const QString& text, const QString& address) {
    // The mark belongs to one address, so it falls as soon as another one, or none, takes its
    // place. The same address with a new text keeps it.
    if (address != addressToCopy_) setAddressCopied(false);
    if (text == directionsNotice_ && address == addressToCopy_) return;
    directionsNotice_ = text;
    addressToCopy_ = address;
    emit directionsNoticeChanged();
}

void MapTabModel::sayDirectionsFailed(const QString& text, const QString& address) {
    // No sheet to hold it (closed while the launcher made up its mind): the
    // tab says it for a while instead.
    if (!showUserDetail_) {
        // Only the text is passed on, as the tab's notice has no address to copy; launchDirections
        // therefore writes the address into the text as well.
        showNotice(text);
        return;
    }
    setDirectionsNotice(text, address);
}

void MapTabModel::setAddressCopied(bool copied) {
    // Copying again while the mark is up restarts its time and sends no second signal. When the
    // time is over, the timer calls this method with false.
    if (copiedTimer_) copiedTimer_->cancel();
    copiedTimer_.reset();
    if (copied) copiedTimer_ = clock_->singleShot(kCopiedTime, this, [this] { setAddressCopied(false); });
    if (copied == addressCopied_) return;
    addressCopied_ = copied;
    emit addressCopiedChanged();
}

void MapTabModel::copyDirectionsAddress() {
    if (addressToCopy_.isEmpty()) return;
    // The clipboard belongs to QGuiApplication; the cast gives null in a process that runs a plain
    // QCoreApplication.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->clipboard()->setText(addressToCopy_);
    setAddressCopied(true);
}

bool MapTabModel::hasOwnLocation() const {
    return service_.myLocation().has_value();
}

// One snapshot per use: pins and tags built from it share the same clock reading and the same
// peers, so their statuses cannot differ within a refresh.
TabInputs MapTabModel::inputs() const {
    TabInputs in;
    in.myCallsign = myCallsign_;
    in.myLocation = service_.myLocation();
    in.locationShareEnabled = service_.settings().locationShareEnabled;
    in.now = clock_->now();
    in.filteredPeers = service_.filteredPeers(myCallsign_, searchText_, favoritesOnly_, favorites_);
    return in;
}

void MapTabModel::refreshLists() {
    // This run covers whatever request is still waiting in the gate, so a second rebuild right
    // after it is spared.
    refreshGate_->cancel();
    ++refreshCount_;
    const TabInputs in = inputs();
    pinModel_->setRows(annotationRows(in));
    tagModel_->setRows(tagRows(in));
    // Comes after both models are set, so handlers that read them find the new rows.
    emit listsChanged();
}

QVariantList MapTabModel::annotations() const {
    QVariantList out;
    // Built from a fresh snapshot and not read out of pinModel_, so a status may be newer here
    // than in the model.
    for (auto& row : annotationRows(inputs())) out.push_back(std::move(row.second));
    return out;
}

std::vector<KeyedListModel::Row> MapTabModel::annotationRows(const TabInputs& in) const {
    std::vector<KeyedListModel::Row> out;
    // The namespace must be named: inside the class, `annotations` alone finds the member
    // function. The raw callsign is the row's key and "label" is for display; focusOn, toggleTrack
    // and the others look up by the former.
    for (const auto& a : map::annotations(in)) {
        out.emplace_back(qs(a.callsign), QVariantMap{{QStringLiteral("callsign"), qs(a.callsign)},
                                  {QStringLiteral("label"), shownStationKey(peerTextFromUtf8(a.callsign))},
                                  {QStringLiteral("latitude"), a.coordinate.latitude},
                                  {QStringLiteral("longitude"), a.coordinate.longitude},
                                  {QStringLiteral("status"), statusName(a.status)},
                                  {QStringLiteral("isMe"), myCallsign_ && *myCallsign_ == a.callsign},
                                  {QStringLiteral("isSelected"), selected_ && *selected_ == a.callsign}});
    }
    return out;
}

QVariantList MapTabModel::tracks() const {
    QVariantList out;
    // The time window is applied at each call, so a track loses its old points as the clock moves
    // on even when no new ones arrive. The points go out as [latitude, longitude] pairs.
    for (const auto& t : trackOverlays(showingTracks_, service_.tracks(), service_.settings().filterMinutes,
                                       clock_->now())) {
        QVariantList points;
        for (const auto& p : t.points) points.push_back(QVariantList{p.latitude, p.longitude});
        out.push_back(QVariantMap{{QStringLiteral("id"), qs(t.id)},
                                  {QStringLiteral("colorIndex"), t.colorIndex},
                                  {QStringLiteral("points"), points}});
    }
    return out;
}

QVariantList MapTabModel::tags() const {
    QVariantList out;
    for (auto& row : tagRows(inputs())) out.push_back(std::move(row.second));
    return out;
}

std::vector<KeyedListModel::Row> MapTabModel::tagRows(const TabInputs& in) const {
    std::vector<KeyedListModel::Row> out;
    for (const auto& p : peersWithMe(in)) {
        const TagValues t = tagValues(p, myCallsign_, selected_, in.myLocation,
                                      service_.settings().showDistance, in.now);
        // Absent texts become empty strings. A bearing cannot be marked that way, as 0 is due
        // north, so "hasBearing" says whether the number counts.
        out.emplace_back(qs(p.callsign), QVariantMap{{QStringLiteral("callsign"), qs(p.callsign)},
                                  {QStringLiteral("label"), shownStationKey(peerTextFromUtf8(p.callsign))},
                                  {QStringLiteral("status"), statusName(t.status)},
                                  {QStringLiteral("isMe"), t.isMe},
                                  {QStringLiteral("isSelected"), t.isSelected},
                                  {QStringLiteral("distance"), t.distance ? qs(*t.distance) : QString()},
                                  {QStringLiteral("hasBearing"), t.bearing.has_value()},
                                  {QStringLiteral("bearing"), t.bearing.value_or(0)},
                                  {QStringLiteral("age"), t.age ? qs(*t.age) : QString()}});
    }
    return out;
}

QVariantMap MapTabModel::detail() const {
    QVariantMap out;
    if (!selected_) return out;
    const TabInputs in = inputs();
    const auto peer = peerFor(*selected_, in, service_.peers());
    // Favourite, track state and point count hang on the key alone, so they are filled in even
    // when the station is no longer among the peers. Readers must check "hasPeer" before using the
    // entries below the early return.
    out[QStringLiteral("hasPeer")] = peer.has_value();
    out[QStringLiteral("isFavorite")] = favorites_.contains(*selected_);
    out[QStringLiteral("isShowingTrack")] =
        std::find(showingTracks_.begin(), showingTracks_.end(), *selected_) != showingTracks_.end();
    // Null when the service holds no track for the key; the count is then 0 and its text empty.
    const auto* track = service_.getTrack(*selected_);
    out[QStringLiteral("trackCountText")] = qs(trackCountText(track ? track->pointCount() : 0));
    if (!peer) return out;
    out[QStringLiteral("callsign")] = qs(peer->callsign);
    out[QStringLiteral("label")] = shownStationKey(peerTextFromUtf8(peer->callsign));
    out[QStringLiteral("status")] = statusName(peer->status(in.now));
    out[QStringLiteral("statusText")] = qs(statusText(peer->status(in.now)));
    QVariantList rows;
    for (const auto& r : detailRows(*peer, in.myLocation, in.now))
        rows.push_back(QVariantMap{{QStringLiteral("icon"), qs(r.icon)},
                                   {QStringLiteral("label"), qs(r.label)},
                                   {QStringLiteral("value"), qs(r.value)}});
    out[QStringLiteral("rows")] = rows;
    return out;
}

void MapTabModel::moveTo(Region region, bool animated) {
    region_ = region;
    regionAnimated_ = animated;
    // The counter makes each call a new request, even for a region equal to the last one, as when
    // locate is pressed twice. Region and animation flag are set before the signals so that
    // handlers read matching values.
    ++regionRequest_;
    emit regionChanged();
    emit regionRequestChanged();
}

void MapTabModel::appear() {
    service_.requestAuthorization();
    service_.startLocating();
    loadFavorites();
    // The first centring keeps the current span and does not animate. Without a position yet, the
    // map stays where it is.
    if (const auto& here = service_.myLocation()) moveTo({*here, region_.latitudeDelta, region_.longitudeDelta}, false);
}

void MapTabModel::locate() {
    if (const auto& here = service_.myLocation()) {
        moveTo({*here, region_.latitudeDelta, region_.longitudeDelta}, true);
        return;
    }
    // Reached only without an own position, hence the fixed `false`; the text is then never empty.
    showNotice(qs(locateNotice(false, service_.authorizationStatus(), service_.settings().locationShareEnabled)));
}

void MapTabModel::focusOn(const QString& callsign) {
    const std::string key = callsign.toStdString();
    selected_ = key;
    emit selectionChanged();
    refreshLists();
    if (myCallsign_ && *myCallsign_ == key) {
        // The own station is centred on the service's position, and the return keeps a peer entry
        // under the same key from being used instead. A span of 0.01 degrees is about 1.1 km from
        // north to south.
        if (const auto& here = service_.myLocation()) moveTo({*here, 0.01, 0.01}, true);
        return;
    }
    const auto& peers = service_.peers();
    // A key that is not among the peers stays selected, but the map does not move.
    if (const auto it = peers.find(key); it != peers.end()) moveTo({it->second.coordinate(), 0.01, 0.01}, true);
}

void MapTabModel::annotationTapped(const QString& callsign) {
    // Selects as focusOn does but leaves the map where it is, since the pin tapped is already in
    // view.
    selected_ = callsign.toStdString();
    emit selectionChanged();
    refreshLists();
    // Opened again even when it already is (the sheet was swiped away),
    // and afresh: nothing said about another station's directions.
    setDirectionsNotice({}, {});
    showUserDetail_ = true;
    emit showUserDetailChanged();
}

void MapTabModel::navigateTo(const QString& callsign) {
    const auto peer = peerFor(callsign.toStdString(), inputs(), service_.peers());
    if (!peer) return;
    const auto address = directionsAddress(directionsBase_, peer->coordinate());
    // A refused base becomes an empty QUrl, which is invalid, so it shares the failure path with
    // an address that strict parsing rejects.
    const QUrl url = address ? QUrl(qs(*address), QUrl::StrictMode) : QUrl();
    if (!url.isValid()) {
        sayDirectionsFailed(QStringLiteral("导航地址的设置（map_directions_url）不是网页地址，无法导航。"), {});
        return;
    }
    // Nobody waits for the task: the coroutine goes on after the handle is gone and reports its
    // outcome itself.
    QCoro::Task<void> launching = launchDirections(url);
    Q_UNUSED(launching);
}

QCoro::Task<void> MapTabModel::launchDirections(QUrl url) {
    // The tab may be destroyed while the launcher is awaited. The url and the opener are therefore
    // copies held by the coroutine, and no member may be touched after the co_await until `self`
    // has been checked.
    QPointer<MapTabModel> self(this);
    const UrlOpener opener = opener_;
    LaunchOutcome outcome;
    if (opener) outcome = co_await opener(url);
    if (!self) co_return;
    if (!outcome.opened) {
        // The sheet stays open and says why: a launcher that started but
        // found no browser used to close it as if the route were shown.
        const QString address = url.toString();
        sayDirectionsFailed(QStringLiteral("无法打开浏览器来显示路线") +
                                (outcome.reason.isEmpty() ? QString() : QStringLiteral("：") + outcome.reason) +
                                QStringLiteral("。导航地址：") + address,
                            address);
        co_return;
    }
    setShowUserDetail(false);
}

void MapTabModel::toggleFavorite(const QString& callsign) {
    const std::string key = callsign.toStdString();
    // erase returns how many keys it removed, so 0 means the key was no favourite and is to be
    // added.
    if (!favorites_.erase(key)) favorites_.insert(key);
    storeFavorites();
    refreshLists();
}

void MapTabModel::toggleTrack(const QString& callsign) {
    const std::string key = callsign.toStdString();
    // At most one entry per key, kept in the order in which the tracks were switched on.
    const auto it = std::find(showingTracks_.begin(), showingTracks_.end(), key);
    if (it != showingTracks_.end())
        showingTracks_.erase(it);
    else
        showingTracks_.push_back(key);
    refreshLists();
}

void MapTabModel::requestHeadingReset() {
    // The first half of an exchange: heading_ keeps its value until the map has turned and
    // headingResetDone sets it to 0 and clears the flag.
    shouldResetHeading_ = true;
    emit headingChanged();
}

void MapTabModel::headingResetDone() {
    shouldResetHeading_ = false;
    heading_ = 0;
    emit headingChanged();
}

void MapTabModel::mapRegionChanged(double latitude, double longitude, double latitudeDelta, double longitudeDelta,
                                   double heading) {
    // Takes over what the map reports without raising regionRequest_; going through moveTo would
    // send the map's own movement back to it as a new request.
    const Region reported{{latitude, longitude}, latitudeDelta, longitudeDelta};
    if (!(reported == region_)) {
        region_ = reported;
        emit regionChanged();
    }
    if (heading != heading_) {
        heading_ = heading;
        emit headingChanged();
    }
}

void MapTabModel::loadFavorites() {
    // Anything but a list of texts leaves the favourites as they are.
    const auto stored = defaults_.stringArray(stored::locationFavorites);
    if (!stored) return;
    // The stored list replaces the set rather than adding to it, so a stored empty list clears the
    // favourites, while a missing one returned above.
    favorites_.clear();
    for (const auto& key : *stored) favorites_.insert(key.toStdString());
    refreshLists();
}

void MapTabModel::storeFavorites() {
    QStringList keys;
    // Writes the whole set each time, since loadFavorites takes the stored list as complete.
    for (const auto& key : favorites_) keys.push_back(qs(key));
    defaults_.setStringArray(stored::locationFavorites, keys);
}

}  // namespace ptt::map
