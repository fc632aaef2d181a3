// Frame time and CPU time of the map tab while panning: 200 station pins and
// 10 shown tracks of 2000 points each, the tab at phone size (390 x 844) in
// an offscreen window with Qt Quick's software renderer; each iteration moves
// the map by a few pixels and renders the window once.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Map/LocationSettingsModel.h"
#include "Veltrano/Map/MapItem.h"
#include "Veltrano/Map/MapQml.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Settings/UserDefaults.h"

using namespace ptt;

namespace {

// Grants permission but drops the event handler, so no position ever arrives from it and the
// stations on the map come from the benchmark's updatePeer calls alone.
class StillSource final : public location::PositionSource {
public:
    void setEvents(Events) override {}
    location::LocationAuthorization authorizationStatus() const override {
        return location::LocationAuthorization::authorizedWhenInUse;
    }
    void requestWhenInUseAuthorization() override {}
    void startUpdating() override {}
    void stopUpdating() override {}
};

// Qt allows one application object and keeps references to argc and argv, so all of them are
// static. The benchmark library may call BM_MapPanFrame several times, and each call reuses this
// instance, which is never deleted.
QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "map_pan_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        // The platform is read when the application is constructed, and the graphics API must be
        // chosen before the first window's scene graph starts, so both come first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return new QGuiApplication(argc, argv);
    }();
    return *instance;
}

// All setup happens before the timed loop. Locals are destroyed in reverse order, so the view and
// its QML scene go before the host, service and settings they use.
void BM_MapPanFrame(benchmark::State& state) {
    app();
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("settings.ini"));
    auto clock = std::make_shared<QtAppClock>();
    location::LocationService service(clock, std::make_shared<StillSource>(), defaults);
    service.mutableSettings().filterMinutes = 1440;
    // A grid of 10 rows by 20 columns: i = 37 gives row 1, column 17, at 39.86, 116.435.
    for (int i = 0; i < 200; ++i)
        service.updatePeer("P" + std::to_string(i) + "-1", 39.85 + (i / 20) * 0.01, 116.35 + (i % 20) * 0.005);
    // Reuses the names P0-1 to P9-1, so these points extend ten existing stations instead of
    // adding new ones. Each path is a sine wave of about 628 points a period, a little over three
    // waves in 2000 points.
    for (int t = 0; t < 10; ++t)
        for (int k = 0; k < 2000; ++k)
            service.updatePeer("P" + std::to_string(t) + "-1", 39.85 + t * 0.01 + 0.03 * std::sin(k * 0.01),
                               116.35 + k * 0.00005);
    map::MapTabHost host(service, defaults, clock, [] { return std::optional<std::string>("ME-1"); },
                         [](QUrl) -> QCoro::Task<map::LaunchOutcome> { co_return map::LaunchOutcome{true, {}}; }, {});
    // QML resolves types and imports while loading, so registration and the import path must
    // precede setSource, as must the initial properties.
    screens::registerScreenTypes();
    map::registerMapQmlTypes();
    QQuickView view;
    screens::addModuleImportPath(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(390, 844);
    view.setInitialProperties({{QStringLiteral("host"), QVariant::fromValue(&host)}});
    view.setSource(map::MapTabHost::tabUrl());
    view.show();
    QCoreApplication::processEvents();
    // Needs the tab that setSource created, since lastTab() is dereferenced here.
    for (int t = 0; t < 10; ++t) host.lastTab()->toggleTrack(QString::fromStdString("P" + std::to_string(t) + "-1"));
    auto* map = view.rootObject()->findChild<map::MapItem*>(QStringLiteral("mapItem"));
    if (!map) {
        state.SkipWithError("no map item");
        return;
    }
    map->showRegion(39.9, 116.4, 0.12, 0.12, false);
    QCoreApplication::processEvents();
    int pins = 0;
    // Counts the pin items that exist on the map, so the "pins" counter reports what was really
    // created, not the 200 stations fed in.
    for (auto* child : map->childItems()) pins += child->objectName().startsWith(QStringLiteral("pin_")) ? 1 : 0;
    int step = 0;
    for (auto _ : state) {
        // Steps 0 to 39 move by +4, 40 to 79 by -4, so the map drifts 160 across and 80 down at
        // most and is back at its start every 80 frames.
        const double d = (step++ / 40) % 2 == 0 ? 4 : -4;
        map->panBy(d, d / 2);
        QCoreApplication::processEvents();
        // grabWindow renders synchronously and returns the image, so each iteration includes one
        // finished frame.
        const QImage frame = view.grabWindow();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["pins"] = pins;
    state.counters["tracks"] = static_cast<double>(map->tracks().size());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Process CPU time includes Qt's other threads, not just the one running the loop; wall time
// decides the iteration count and the fps rate.
BENCHMARK(BM_MapPanFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
