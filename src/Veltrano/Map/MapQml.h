#pragma once

// The map tab's QML module "Veltrano.Map": its types, and the host the tab
// is created with (a new tab model per showing, the settings sheet's model,
// the tile cache), over the location service.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Veltrano/Map/MapTabModel.h"

namespace ptt::map {

class LocationSettingsModel;
class TileCache;

void registerMapQmlTypes();

class MapTabHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(ptt::map::LocationSettingsModel* locationSettings READ locationSettings CONSTANT)
    Q_PROPERTY(ptt::map::TileCache* tiles READ tiles CONSTANT)
    Q_PROPERTY(QString attribution READ attribution CONSTANT)

public:
    struct Options {
        QString tileUrl;        // "" draws without tiles
        QString tileCacheDir;   // "" keeps tiles in memory only
        QString attribution;
        qint64 tileCacheBytes = 200LL * 1024 * 1024;
    };

    MapTabHost(location::LocationService& service, UserDefaults& defaults, std::shared_ptr<AppClock> clock,
               std::function<std::optional<std::string>()> myCallsign, UrlOpener opener, Options options,
               QObject* parent = nullptr);
    ~MapTabHost() override;

    // A new tab's state, owned by `owner` (the tab's item).
    Q_INVOKABLE ptt::map::MapTabModel* createTab(QObject* owner);
    LocationSettingsModel* locationSettings() const { return settings_; }
    TileCache* tiles() const { return tiles_; }
    QString attribution() const { return attribution_; }
    // The tab model created last (tests look at it).
    MapTabModel* lastTab() const { return lastTab_; }

    static QUrl tabUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/Map/MapTab.qml")); }

private:
    location::LocationService& service_;
    UserDefaults& defaults_;
    std::shared_ptr<AppClock> clock_;
    std::function<std::optional<std::string>()> myCallsign_;
    UrlOpener opener_;
    LocationSettingsModel* settings_;
    TileCache* tiles_;
    QString attribution_;
    QPointer<MapTabModel> lastTab_;
};

}  // namespace ptt::map
