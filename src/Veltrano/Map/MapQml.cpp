#include "Veltrano/Map/MapQml.h"

#include <QQmlEngine>

#include "Veltrano/Map/LocationSettingsModel.h"
#include "Veltrano/Map/MapItem.h"
#include "Veltrano/Map/TileCache.h"

namespace ptt::map {

void registerMapQmlTypes() {
    const char* uri = "Veltrano.Map";
    qmlRegisterType<MapItem>(uri, 1, 0, "MapItem");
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
      tiles_(new TileCache(options.tileUrl, options.tileCacheDir, options.tileCacheBytes, this)),
      attribution_(tiles_->hasSource() ? options.attribution : QString()) {}

MapTabHost::~MapTabHost() = default;

MapTabModel* MapTabHost::createTab(QObject* owner) {
    auto* tab = new MapTabModel(service_, defaults_, clock_, myCallsign_ ? myCallsign_() : std::nullopt, opener_,
                                owner ? owner : this);
    QQmlEngine::setObjectOwnership(tab, QQmlEngine::CppOwnership);
    lastTab_ = tab;
    return tab;
}

}  // namespace ptt::map
