// Peak memory of the map's tile cache under hostile tile servers on
// 127.0.0.1, the attacks a tile server can make: tiles of 4096 x 4096 pixels
// in small bodies (27 of them, then the same again from disk), 200 MB bodies
// with and without their length, a body dripped a byte at a time on every
// connection until the requests' deadline; then a good server, whose tiles
// load. Reported: the process's peak resident memory (VmHWM) and its
// resident memory after each attack, in MB. Target: peak at most 300 MB.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "MapScreens/LoopbackTileServer.h"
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

}  // namespace
