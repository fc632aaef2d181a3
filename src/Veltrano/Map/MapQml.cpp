/*
 * Registers the map's types with QML and builds the host that owns what the map tabs share: one
 * settings model and three tile caches, for the standard, satellite and hybrid layers. A layer
 * without a tile source falls back to the standard cache, and the credit and the notice both
 * follow from that choice. QML can create only the map item and the pin layer; the other types
 * reach it as objects made in C++.
 */
#include "Veltrano/Map/MapQml.h"

#include <QQmlEngine>

#include "Veltrano/Map/LocationSettingsModel.h"
#include "Veltrano/Map/MapItem.h"
#include "Veltrano/Map/PinLayer.h"
#include "Veltrano/Map/TileCache.h"

namespace ptt::map {

namespace {
// Gives each layer a sibling directory, "tiles" becoming "tiles-satellite", so that their files do
// not mix. An empty name stays empty rather than turning into "-satellite".
QString layerDir(const QString& standardDir, const char* layer) {
    return standardDir.isEmpty() ? QString() : standardDir + QLatin1Char('-') + QLatin1String(layer);
}
}  // namespace

void registerMapQmlTypes() {
    const char* uri = "Veltrano.Map";
    qmlRegisterType<MapItem>(uri, 1, 0, "MapItem");
    qmlRegisterType<PinLayer>(uri, 1, 0, "PinLayer");
    qmlRegisterUncreatableType<MapTabModel>(uri, 1, 0, "MapTabModel", QStringLiteral("made by the host"));
    qmlRegisterUncreatableType<MapTabHost>(uri, 1, 0, "MapTabHost", QStringLiteral("made by the app"));
    qmlRegisterUncreatableType<LocationSettingsModel>(uri, 1, 0, "LocationSettingsModel",
                                                      QStringLiteral("made by the host"));
    qmlRegisterUncreatableType<TileCache>(uri, 1, 0, "TileCache", QStringLiteral("made by the host"));
}

MapTabHost::MapTabHost(location::LocationService& service, UserDefaults& defaults, std::shared_ptr<AppClock> clock,
                       std::function<std::optional<std::string>()> myCallsign, UrlOpener opener, Options options,
                       QObject* parent)
    : QObject(parent),
      service_(service),
      defaults_(defaults),
      clock_(std::move(clock)),
      myCallsign_(std::move(myCallsign)),
      opener_(std::move(opener)),
      settings_(new LocationSettingsModel(service, this)),
      tiles_(new TileCache(options.tileUrl, options.tileCacheDir, options.tileCacheBytes, clock_, this)),
      satelliteTiles_(new TileCache(options.satelliteTileUrl, layerDir(options.tileCacheDir, "satellite"),
                                    options.tileCacheBytes, clock_, this)),
      hybridTiles_(new TileCache(options.hybridTileUrl, layerDir(options.tileCacheDir, "hybrid"),
                                 options.tileCacheBytes, clock_, this)),
      attribution_(tiles_->hasSource() ? options.attribution : QString()) {}

MapTabHost::~MapTabHost() = default;

TileCache* MapTabHost::tilesFor(int mapType) const {
    if (mapType == MapTabModel::Satellite && satelliteTiles_->hasSource()) return satelliteTiles_;
    if (mapType == MapTabModel::Hybrid && hybridTiles_->hasSource()) return hybridTiles_;
    return tiles_;
}

QString MapTabHost::attributionFor(int mapType) const {
    // A layer the user set up carries the credit its provider asks of them.
    return tilesFor(mapType) == tiles_ ? attribution_ : QString();
}

QString MapTabHost::layerNotice(int mapType) const {
    // The layer has its own source, or the standard map was asked for; in the latter case the
    // switch below also yields nothing.
    if (tilesFor(mapType) != tiles_) return {};
    switch (mapType) {
    case MapTabModel::Satellite:
        return QStringLiteral("未设置卫星图层的瓦片地址（设置文件中的 map_satellite_tile_url），地图仍是标准地图。");
    case MapTabModel::Hybrid:
        return QStringLiteral("未设置混合图层的瓦片地址（设置文件中的 map_hybrid_tile_url），地图仍是标准地图。");
    default:
        return {};
    }
}

MapTabModel* MapTabHost::createTab(QObject* owner) {
    // The call sign is asked for anew for each tab; without a provider the tab gets none.
    auto* tab = new MapTabModel(service_, defaults_, clock_, myCallsign_ ? myCallsign_() : std::nullopt, opener_,
                                owner ? owner : this);
    // Keeps the QML engine from garbage-collecting the tab, whose lifetime belongs to its QObject
    // parent.
    QQmlEngine::setObjectOwnership(tab, QQmlEngine::CppOwnership);
    lastTab_ = tab;
    return tab;
}

}  // namespace ptt::map
