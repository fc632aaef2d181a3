#pragma once

// The map tab's state while it is shown (region, selection, search,
// favourites, map type, heading, shown tracks, open sheets) over the location
// service, and the lists and texts the QML binds: pins, tracks, tags, the
// scale text and the detail sheet. A new model per showing of the tab.
// Main thread only.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Veltrano/Map/MapRules.h"
#include "Veltrano/Core/KeyedListModel.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Seams/FrameGate.h"

namespace ptt {
class UserDefaults;
}
namespace ptt::location {
class LocationService;
}

namespace ptt::map {

// How handing an address to a program outside the app went.
struct LaunchOutcome {
    bool opened = false;
    // Without `opened`: why, as a clause for the user ("找不到打开网址的程序
    // xdg-open"); may be empty.
    QString reason;
};
// Opens an address outside the app (the desktop's launcher, which starts
// the browser or the map program) and answers once that is known to have
// worked or not; tests script it.
using UrlOpener = std::function<QCoro::Task<LaunchOutcome>(QUrl)>;

class MapTabModel : public QObject {
    Q_OBJECT
    // The region: centre and span in degrees.
    Q_PROPERTY(double centerLatitude READ centerLatitude NOTIFY regionChanged)
    Q_PROPERTY(double centerLongitude READ centerLongitude NOTIFY regionChanged)
    Q_PROPERTY(double latitudeDelta READ latitudeDelta NOTIFY regionChanged)
    Q_PROPERTY(double longitudeDelta READ longitudeDelta NOTIFY regionChanged)
    // Bumped when the tab moves the map (not when the map reports a move).
    Q_PROPERTY(int regionRequest READ regionRequest NOTIFY regionRequestChanged)
    Q_PROPERTY(bool regionAnimated READ regionAnimated NOTIFY regionRequestChanged)
    Q_PROPERTY(double heading READ heading NOTIFY headingChanged)
    Q_PROPERTY(bool shouldResetHeading READ shouldResetHeading NOTIFY headingChanged)
    Q_PROPERTY(QString selectedCallsign READ selectedCallsign NOTIFY selectionChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool favoritesOnly READ favoritesOnly WRITE setFavoritesOnly NOTIFY favoritesOnlyChanged)
    Q_PROPERTY(int mapType READ mapType WRITE setMapType NOTIFY mapTypeChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showUserDetail READ showUserDetail WRITE setShowUserDetail NOTIFY showUserDetailChanged)
    // Derived, recomputed on every change of the service or the tab. A
    // station's row keeps its call sign as the key of every action
    // ("callsign") and shows it as "label" (shownStationKey).
    Q_PROPERTY(QVariantList annotations READ annotations NOTIFY listsChanged)
    Q_PROPERTY(QVariantList tracks READ tracks NOTIFY listsChanged)
    Q_PROPERTY(QVariantList tags READ tags NOTIFY listsChanged)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY listsChanged)
    Q_PROPERTY(bool hasOwnLocation READ hasOwnLocation NOTIFY listsChanged)
    // Why the last action of the tab could not do its job, in a sentence;
    // cleared after kNoticeTime.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    // Why "导航到此位置" could not show the route, said in the detail sheet
    // until it closes or the route is shown: the address in it is to be read
    // and copied, and a notice cleared after kNoticeTime went before that.
    Q_PROPERTY(QString directionsNotice READ directionsNotice NOTIFY directionsNoticeChanged)
    // The address the launcher could not open, for the copy button; empty
    // when there is none to copy.
    Q_PROPERTY(QString addressToCopy READ addressToCopy NOTIFY directionsNoticeChanged)
    // The address went to the clipboard less than kCopiedTime ago.
    Q_PROPERTY(bool addressCopied READ addressCopied NOTIFY addressCopiedChanged)
    // The pins and the tags as lists changed row by row, for the views.
    Q_PROPERTY(QObject* pinModel READ pinModel CONSTANT)
    Q_PROPERTY(QObject* tagModel READ tagModel CONSTANT)

public:
    enum MapType { Standard = 0, Satellite = 1, Hybrid = 2 };
    Q_ENUM(MapType)
    static constexpr std::chrono::milliseconds kNoticeTime{6000};
    static constexpr std::chrono::milliseconds kCopiedTime{1500};

    // The stations' reports redraw the pins and tags at most this often (a
    // station reports every 3 s; ages count in seconds); the tab's own
    // actions redraw at once.
    static constexpr std::chrono::milliseconds kReportRefresh{250};

    MapTabModel(location::LocationService& service, UserDefaults& defaults, std::shared_ptr<AppClock> clock,
                std::optional<std::string> myCallsign, UrlOpener opener, QObject* parent = nullptr);
    ~MapTabModel() override;

    const Region& region() const { return region_; }
    double centerLatitude() const { return region_.center.latitude; }
    double centerLongitude() const { return region_.center.longitude; }
    double latitudeDelta() const { return region_.latitudeDelta; }
    double longitudeDelta() const { return region_.longitudeDelta; }
    int regionRequest() const { return regionRequest_; }
    bool regionAnimated() const { return regionAnimated_; }
    double heading() const { return heading_; }
    bool shouldResetHeading() const { return shouldResetHeading_; }
    QString selectedCallsign() const;
    const std::optional<std::string>& selected() const { return selected_; }
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    bool favoritesOnly() const { return favoritesOnly_; }
    void setFavoritesOnly(bool on);
    int mapType() const { return mapType_; }
    void setMapType(int type);
    bool showSettings() const { return showSettings_; }
    void setShowSettings(bool on);
    bool showUserDetail() const { return showUserDetail_; }
    void setShowUserDetail(bool on);
    const std::set<std::string>& favorites() const { return favorites_; }
    const std::vector<std::string>& showingTracks() const { return showingTracks_; }
    bool hasOwnLocation() const;
    QString notice() const { return notice_; }
    void showNotice(const QString& text);
    QString directionsNotice() const { return directionsNotice_; }
    QString addressToCopy() const { return addressToCopy_; }
    bool addressCopied() const { return addressCopied_; }

    QVariantList annotations() const;
    QVariantList tracks() const;
    QVariantList tags() const;
    KeyedListModel* pinModel() const { return pinModel_; }
    KeyedListModel* tagModel() const { return tagModel_; }
    // How often the lists were worked out (tests, benchmarks).
    uint64_t refreshCount() const { return refreshCount_; }
    QVariantMap detail() const;

    // The inputs of the lists at this moment.
    TabInputs inputs() const;

    // The tab comes on screen: authorisation, locating, favourites, centre.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void locate();
    Q_INVOKABLE void focusOn(const QString& callsign);
    Q_INVOKABLE void annotationTapped(const QString& callsign);
    // "导航到此位置": hands the directions to the browser; the sheet closes
    // once that worked, and otherwise stays and says why.
    Q_INVOKABLE void navigateTo(const QString& callsign);
    // The address the launcher could not open, to the clipboard.
    Q_INVOKABLE void copyDirectionsAddress();
    Q_INVOKABLE void toggleFavorite(const QString& callsign);
    Q_INVOKABLE void toggleTrack(const QString& callsign);
    Q_INVOKABLE void clearSearch() { setSearchText({}); }
    Q_INVOKABLE void requestHeadingReset();
    // The map's reports after a move ends, and after it carried out a reset.
    Q_INVOKABLE void mapRegionChanged(double latitude, double longitude, double latitudeDelta, double longitudeDelta,
                                      double heading);
    Q_INVOKABLE void headingResetDone();

    void setDirectionsBase(std::string base) { directionsBase_ = std::move(base); }

signals:
    void regionChanged();
    void regionRequestChanged();
    void headingChanged();
    void selectionChanged();
    void searchTextChanged();
    void favoritesOnlyChanged();
    void mapTypeChanged();
    void showSettingsChanged();
    void showUserDetailChanged();
    void listsChanged();
    void noticeChanged();
    void directionsNoticeChanged();
    void addressCopiedChanged();

private:
    QCoro::Task<void> launchDirections(QUrl url);
    void setDirectionsNotice(const QString& text, const QString& address);
    void sayDirectionsFailed(const QString& text, const QString& address);
    void setAddressCopied(bool copied);
    void moveTo(Region region, bool animated);
    void loadFavorites();
    void storeFavorites();
    std::vector<KeyedListModel::Row> annotationRows(const TabInputs& in) const;
    std::vector<KeyedListModel::Row> tagRows(const TabInputs& in) const;
    // Works the lists out again and tells the views; the service's reports
    // come here at most once a frame.
    void refreshLists();

    location::LocationService& service_;
    UserDefaults& defaults_;
    std::shared_ptr<AppClock> clock_;
    std::optional<std::string> myCallsign_;
    UrlOpener opener_;
    std::string directionsBase_;

    Region region_{{39.9, 116.4}, 0.1, 0.1};
    int regionRequest_ = 0;
    bool regionAnimated_ = false;
    std::optional<std::string> selected_;
    bool showSettings_ = false;
    QString searchText_;
    bool favoritesOnly_ = false;
    std::set<std::string> favorites_;
    int mapType_ = Standard;
    bool showUserDetail_ = false;
    double heading_ = 0;
    bool shouldResetHeading_ = false;
    std::vector<std::string> showingTracks_;  // in the order shown
    QString notice_;
    std::shared_ptr<AppTimer> noticeTimer_;
    QString directionsNotice_;
    QString addressToCopy_;
    bool addressCopied_ = false;
    std::shared_ptr<AppTimer> copiedTimer_;
    KeyedListModel* pinModel_;
    KeyedListModel* tagModel_;
    std::unique_ptr<FrameGate> refreshGate_;
    uint64_t refreshCount_ = 0;
};

}  // namespace ptt::map
