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
        // The satellite and hybrid layers' addresses ("" when not set: the
        // map says so and keeps the standard layer).
        QString satelliteTileUrl;
        QString hybridTileUrl;
        QString tileCacheDir;   // "" keeps tiles in memory only; other layers beside it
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
    // The standard layer.
    TileCache* tiles() const { return tiles_; }
    QString attribution() const { return attribution_; }
    // The layer drawn for a map type (MapTabModel::MapType): its own when
    // its address is set, the standard one otherwise.
    Q_INVOKABLE ptt::map::TileCache* tilesFor(int mapType) const;
    Q_INVOKABLE QString attributionFor(int mapType) const;
    // Why the map type chosen is not what the map shows; empty when it is.
    Q_INVOKABLE QString layerNotice(int mapType) const;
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
    TileCache* satelliteTiles_;
    TileCache* hybridTiles_;
    QString attribution_;
    QPointer<MapTabModel> lastTab_;
};

}  // namespace ptt::map
