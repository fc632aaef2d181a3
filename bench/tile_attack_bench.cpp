// Peak memory of the map's tile cache under hostile tile servers on
// 127.0.0.1, the attacks a tile server can make: tiles of 4096 x 4096 pixels
// in small bodies (27 of them, then the same again from disk), 200 MB bodies
// with and without their length, a body dripped a byte at a time on every
// connection until the requests' deadline; then a good server, whose tiles
// load. Reported: the process's peak resident memory (VmHWM) and its
// resident memory after each attack, in MB. Target: peak at most 300 MB.
//
// BM_MapMovesOverTiles: the map (a MapItem at desktop size in an offscreen
// window, Qt Quick's software renderer) moved as a user does, over a server
// of ordinary tiles (arg 0) or of 512 x 512 PNGs of about 50 kB whose
// picture data goes on inflating to 50 MB (arg 1): 60 pans of 200 px, a
// zoom step every 10, 50 ms apart, back over the same ground at the end, then
// until every tile asked for has come or failed. Reported: the longest the
// window's thread did not answer (the largest gap between the ticks of a
// 10 ms timer, less 10 ms), CPU seconds of the process and of the window's
// thread, tiles loaded and refused, tile files on disk, and the load average
// at the start. Target with the inflating tiles: longest gap at most 200 ms,
// no tile file on disk.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <time.h>

#include <memory>

#include "MapScreens/HostileTiles.h"
#include "MapScreens/LoopbackTileServer.h"
#include "Veltrano/Map/MapItem.h"
#include "Veltrano/Map/TileCache.h"
#include "Veltrano/support/ManualClock.h"

using namespace ptt;
using Mode = ptt::test::LoopbackTileServer::Mode;

namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "tile_attack_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return new QGuiApplication(argc, argv);
    }();
    return *instance;
}

double statusMb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ')[0].toDouble() / 1024;
    return 0;
}

// Asks for `tiles` tiles of zoom 7 and waits until each has failed or loaded.
void ask(map::TileCache& cache, int first, int tiles, const std::shared_ptr<test::ManualClock>& clock,
         bool waitForDeadline) {
    const int before = cache.failures() + cache.networkLoads();
    int asked = 0;
    // The cache keeps a bounded number of requests in flight; ask in rounds.
    while (asked < tiles) {
        const int round = std::min(tiles - asked, cache.limits().maxPending);
        for (int i = 0; i < round; ++i) cache.tile({7, first + asked + i, 3});
        if (waitForDeadline) {
            QTest::qWait(500);
            clock->advance(cache.limits().deadline);
        }
        const int target = before + asked + round;
        if (!QTest::qWaitFor([&] { return cache.failures() + cache.networkLoads() >= target; }, 60000))
            qWarning("tiles %d-%d: %d failed, %d loaded, %d refused, %d pending", first, first + tiles - 1,
                     cache.failures(), cache.networkLoads(), cache.refused(), cache.pending());
        asked += round;
    }
}

void BM_TileAttacksPeakMemory(benchmark::State& state) {
    app();
    for (auto _ : state) {
        test::LoopbackTileServer server;
        QTemporaryDir dir;
        auto clock = std::make_shared<test::ManualClock>();
        map::TileCache cache(server.urlTemplate(), dir.path(), map::TileCache::kDefaultMaxBytes, clock);
        const double start = statusMb("VmRSS:");

        server.mode = Mode::hugePixels;
        ask(cache, 0, 27, clock, false);
        // The same tiles placed on disk, as an earlier version kept them.
        for (int x = 0; x < 27; ++x) {
            QDir().mkpath(dir.filePath(QStringLiteral("7/%1").arg(x)));
            QFile f(dir.filePath(QStringLiteral("7/%1/3.png").arg(x)));
            if (f.open(QIODevice::WriteOnly)) f.write(test::LoopbackTileServer::hugePixelsPng());
        }
        clock->advance(cache.limits().retryAfter);
        ask(cache, 0, 27, clock, false);
        state.counters["after_pixels_MB"] = statusMb("VmRSS:");

        server.mode = Mode::hugeBody;
        ask(cache, 27, 6, clock, false);
        server.mode = Mode::hugeBodyUnannounced;
        ask(cache, 33, 6, clock, false);
        state.counters["after_bodies_MB"] = statusMb("VmRSS:");

        server.mode = Mode::slowDrip;
        ask(cache, 39, 6, clock, true);
        state.counters["after_drip_MB"] = statusMb("VmRSS:");

        server.mode = Mode::good;
        clock->advance(cache.limits().retryAfter);
        ask(cache, 27, 18, clock, false);
        state.counters["good_tiles_loaded"] = cache.networkLoads();
        state.counters["refused"] = cache.refused();
        state.counters["start_MB"] = start;
        state.counters["end_MB"] = statusMb("VmRSS:");
    }
    state.counters["peak_MB"] = statusMb("VmHWM:");
}
BENCHMARK(BM_TileAttacksPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().split(' ').value(0).toDouble();
}

int tileFiles(const QString& dir) {
    int n = 0;
    QDirIterator it(dir, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

void BM_MapMovesOverTiles(benchmark::State& state) {
    app();
    const bool inflating = state.range(0) == 1;
    for (auto _ : state) {
        test::LoopbackTileServer server;
        if (inflating) {
            server.mode = Mode::fixed;
            server.fixedBody = test::tiles::inflatingPicturePng();
        }
        QTemporaryDir dir;
        map::TileCache cache(server.urlTemplate(), dir.path());
        QQuickWindow window;
        window.resize(1280, 800);
        auto* map = new map::MapItem(window.contentItem());
        map->setSize(QSizeF(1280, 800));
        map->setTiles(&cache);
        window.show();
        map->showRegion(39.9, 116.4, 0.1, 0.1, false);
        QTest::qWait(200);

        // The window's thread answers a 10 ms timer; its longest gap is how
        // long the window did not answer.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        const double load = loadAverage();
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), main0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        last = clock.elapsed();
        ticker.start(10);
        const struct {
            double dx, dy;
        } directions[] = {{200, 0}, {0, 200}, {-200, 0}, {0, -200}, {150, 150}, {-150, 150}};
        for (int step = 0; step < 60; ++step) {
            const auto d = directions[(step / 5) % 6];
            map->panBy(d.dx, d.dy);
            if (step % 10 == 9) map->zoomAround(step % 20 == 9 ? 2.0 : 0.5, 640, 400);
            QTest::qWait(50);
        }
        // Back where it started: tiles seen before, from memory or disk.
        map->showRegion(39.9, 116.4, 0.1, 0.1, false);
        QTest::qWait(50);
        const auto settled = [&] {
            return cache.pending() == 0 && cache.networkLoads() + cache.failures() >= server.served;
        };
        if (!QTest::qWaitFor(settled, 60000))
            qWarning("tiles still coming after 60 s: %d loaded, %d failed, %d served", cache.networkLoads(),
                     cache.failures(), server.served);
        QTest::qWait(100);
        ticker.stop();
        state.counters["longest_gap_ms"] = static_cast<double>(std::max<qint64>(0, longest - 10));
        state.counters["cpu_s"] = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        state.counters["window_thread_cpu_s"] = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0;
        state.counters["tiles_loaded"] = cache.networkLoads();
        state.counters["refused"] = cache.refused();
        state.counters["tile_files"] = tileFiles(dir.path());
        state.counters["load_avg"] = load;
    }
}
BENCHMARK(BM_MapMovesOverTiles)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
