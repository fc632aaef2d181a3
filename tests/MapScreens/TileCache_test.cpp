// The tile cache against tile servers on 127.0.0.1 that misbehave: a tile
// too large in pixels or in bytes is refused before it is decoded or held
// whole, a server that drips its body is cut off at the request's deadline,
// a tile whose data inflates past its pixels or is cut short is refused by
// the check, and nothing refused is kept; once the server behaves, the
// tiles load. Decoding happens off the cache's thread.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>
#include <thread>

#include "MapScreens/HostileTiles.h"
#include "MapScreens/LoopbackTileServer.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "Veltrano/Map/TileCache.h"
#include "Veltrano/support/ManualClock.h"

using namespace ptt;
using namespace ptt::map;
using Mode = ptt::test::LoopbackTileServer::Mode;

namespace {

int pngFiles(const QString& dir) {
    int n = 0;
    QDirIterator it(dir, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    return QTest::qWaitFor(done, ms);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(TileCacheTest, HostileServersAreRefusedWithinBoundsAndTilesLoadOnceAGoodOneAnswers) {
    struct Case {
        const char* name;
        Mode mode;
        bool needsDeadline;
    } cases[] = {
        {"4096 x 4096 pixels in a small body", Mode::hugePixels, false},
        {"200 MB body, length announced", Mode::hugeBody, false},
        {"200 MB body, length not announced", Mode::hugeBodyUnannounced, false},
        {"a byte every 100 ms", Mode::slowDrip, true},
    };
    constexpr int kTiles = 6;  // as many as the connections to one host
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackTileServer server;
        server.mode = c.mode;
        QTemporaryDir dir;
        auto clock = std::make_shared<test::ManualClock>();
        TileCache cache(server.urlTemplate(), dir.path(), TileCache::kDefaultMaxBytes, clock);
        for (int x = 0; x < kTiles; ++x) EXPECT_TRUE(cache.tile({3, x, 0}).isNull());
        EXPECT_EQ(cache.pending(), kTiles);
        if (c.needsDeadline) {
            // Every connection is held, and the bodies keep coming...
            ASSERT_TRUE(waitFor([&] { return server.served == kTiles && server.bytesSent >= 2 * kTiles; }));
            EXPECT_EQ(cache.failures(), 0);
            // ...until the requests' deadline, which no byte moves.
            clock->advance(cache.limits().deadline);
        }
        ASSERT_TRUE(waitFor([&] { return cache.failures() == kTiles; })) << cache.failures();
        EXPECT_EQ(cache.refused(), kTiles);
        EXPECT_EQ(cache.pending(), 0);
        EXPECT_EQ(cache.networkLoads(), 0);
        EXPECT_EQ(cache.memoryBytes(), 0);
        EXPECT_EQ(cache.diskBytes(), 0);
        EXPECT_EQ(pngFiles(dir.path()), 0);
        EXPECT_FALSE(cache.hasLoaded());
        // Reading stopped at the cap: far less than the 200 MB was taken.
        EXPECT_LT(server.bytesSent, 64LL * 1024 * 1024);

        // Not asked again before the retry time; afterwards the same tiles
        // come from a server that behaves.
        const int served = server.served;
        for (int x = 0; x < kTiles; ++x) EXPECT_TRUE(cache.tile({3, x, 0}).isNull());
        EXPECT_EQ(cache.pending(), 0);
        server.mode = Mode::good;
        clock->advance(cache.limits().retryAfter);
        for (int x = 0; x < kTiles; ++x) cache.tile({3, x, 0});
        ASSERT_TRUE(waitFor([&] { return cache.networkLoads() == kTiles; })) << cache.networkLoads();
        EXPECT_EQ(server.served, served + kTiles);
        for (int x = 0; x < kTiles; ++x) EXPECT_EQ(cache.tile({3, x, 0}).size(), QSize(256, 256));
        EXPECT_EQ(pngFiles(dir.path()), kTiles);
        EXPECT_TRUE(cache.hasLoaded());
    }
}

TEST(TileCacheTest, MemoryHoldsDecodedTilesUpToItsBytes) {
    test::LoopbackTileServer server;
    auto clock = std::make_shared<test::ManualClock>();
    TileCache cache(server.urlTemplate(), QString(), TileCache::kDefaultMaxBytes, clock);
    TileCache::Limits limits;
    constexpr qint64 kTile = 256 * 256 * 4;
    limits.memoryBytes = 3 * kTile;
    cache.setLimits(limits);
    for (int x = 0; x < 8; ++x) cache.tile({3, x, 1});
    ASSERT_TRUE(waitFor([&] { return cache.networkLoads() == 8; }));
    EXPECT_EQ(cache.memoryBytes(), 3 * kTile);
}

TEST(TileCacheTest, AnOversizedTileOnDiskIsDroppedAndFetchedAgain) {
    test::LoopbackTileServer server;
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("3/2"));
    QFile old(dir.filePath("3/2/1.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(test::LoopbackTileServer::hugePixelsPng());
    old.close();
    auto clock = std::make_shared<test::ManualClock>();
    TileCache cache(server.urlTemplate(), dir.path(), TileCache::kDefaultMaxBytes, clock);
    EXPECT_TRUE(cache.tile({3, 2, 1}).isNull());
    EXPECT_EQ(cache.memoryBytes(), 0);
    ASSERT_TRUE(waitFor([&] { return cache.networkLoads() == 1; }));
    EXPECT_EQ(cache.tile({3, 2, 1}).size(), QSize(256, 256));
    EXPECT_EQ(QImage(dir.filePath("3/2/1.png")).size(), QSize(256, 256));
}

// Tiles that ask the decoder for far more work than their pixels need, or
// that end early, whether from the server or left on disk by a version that
// kept them: refused, neither shown nor kept; one on disk is removed and the
// tile fetched again.
TEST(TileCacheTest, HostileTilesAreRefusedNeitherShownNorCachedAndDroppedFromDisk) {
    const QByteArray good = test::tiles::encoded("png");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"picture data that inflates to 50 MB", test::tiles::inflatingPicturePng()},
        {"a compressed text that inflates to 50 MB", test::tiles::inflatingTextPng()},
        {"a truncated stream", good.left(good.size() / 2)},
    };
    constexpr int kTiles = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackTileServer server;
        server.mode = Mode::fixed;
        server.fixedBody = c.bytes;
        QTemporaryDir dir;
        auto clock = std::make_shared<test::ManualClock>();
        TileCache cache(server.urlTemplate(), dir.path(), TileCache::kDefaultMaxBytes, clock);
        for (int x = 0; x < kTiles; ++x) EXPECT_TRUE(cache.tile({3, x, 0}).isNull());
        ASSERT_TRUE(waitFor([&] { return cache.failures() == kTiles; })) << cache.failures();
        EXPECT_EQ(cache.refused(), kTiles);
        EXPECT_EQ(cache.networkLoads(), 0);
        EXPECT_EQ(cache.decoding(), 0);
        EXPECT_EQ(cache.memoryBytes(), 0);
        EXPECT_EQ(cache.diskBytes(), 0);
        EXPECT_EQ(pngFiles(dir.path()), 0);
        EXPECT_FALSE(cache.hasLoaded());
        for (int x = 0; x < kTiles; ++x) EXPECT_TRUE(cache.tile({3, x, 0}).isNull());

        // The same tile on disk: removed when read, and fetched again from
        // a server that now behaves.
        server.mode = Mode::good;
        const QString path = dir.filePath(QStringLiteral("3/5/0.png"));
        writeFile(path, c.bytes);
        TileCache again(server.urlTemplate(), dir.path(), TileCache::kDefaultMaxBytes, clock);
        EXPECT_TRUE(again.tile({3, 5, 0}).isNull());
        ASSERT_TRUE(waitFor([&] { return again.networkLoads() == 1; }));
        EXPECT_EQ(again.droppedFromDisk(), 1);
        EXPECT_EQ(again.tile({3, 5, 0}).size(), QSize(256, 256));
        EXPECT_EQ(QImage(path).size(), QSize(256, 256));
        EXPECT_EQ(pngFiles(dir.path()), 1);
    }
}

// While the decoder is busy (held here), asking for tiles returns at once:
// neither a tile from disk nor one from the server is decoded on the
// cache's thread, and neither is read or fetched twice meanwhile.
TEST(TileCacheTest, TilesAreDecodedOffTheCachesThread) {
    test::LoopbackTileServer server;
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("3/1/1.png")), test::tiles::encoded("png"));
    auto queue = Runtime::system().makeSerialQueue("test.tiles");
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    queue->async([held] { held.wait(); });
    auto clock = std::make_shared<test::ManualClock>();
    TileCache cache(server.urlTemplate(), dir.path(), TileCache::kDefaultMaxBytes, clock, nullptr, queue);
    int arrived = 0;
    QObject::connect(&cache, &TileCache::tileArrived, [&] { ++arrived; });

    EXPECT_TRUE(cache.tile({3, 1, 1}).isNull());  // on disk
    EXPECT_TRUE(cache.tile({3, 2, 1}).isNull());  // at the server
    ASSERT_TRUE(waitFor([&] { return server.served == 1 && cache.pending() == 0; }));
    EXPECT_EQ(cache.decoding(), 2);
    EXPECT_TRUE(cache.tile({3, 1, 1}).isNull());
    EXPECT_TRUE(cache.tile({3, 2, 1}).isNull());
    QTest::qWait(20);
    EXPECT_EQ(server.served, 1);
    EXPECT_EQ(cache.networkLoads(), 0);
    EXPECT_EQ(cache.memoryBytes(), 0);
    EXPECT_EQ(arrived, 0);

    release.set_value();
    ASSERT_TRUE(waitFor([&] { return cache.decoding() == 0; }));
    EXPECT_EQ(arrived, 2);
    EXPECT_EQ(cache.networkLoads(), 1);
    EXPECT_EQ(cache.tile({3, 1, 1}).size(), QSize(256, 256));
    EXPECT_EQ(cache.tile({3, 2, 1}).size(), QSize(256, 256));
}

// The map may be painted on the scene graph's render thread: the network and
// the disk stay on the cache's own thread, and the map hears of the tile.
TEST(TileCacheTest, ATileAskedForFromTheRenderThreadIsFetchedOnTheCachesThread) {
    test::LoopbackTileServer server;
    QTemporaryDir dir;
    auto clock = std::make_shared<test::ManualClock>();
    TileCache cache(server.urlTemplate(), dir.path(), TileCache::kDefaultMaxBytes, clock);
    int arrived = 0;
    QObject::connect(&cache, &TileCache::tileArrived, [&] { ++arrived; });
    auto fromAnotherThread = [&] {
        QImage image;
        std::thread painter([&] { image = cache.tile({4, 3, 2}); });
        painter.join();
        return image;
    };
    EXPECT_TRUE(fromAnotherThread().isNull());
    EXPECT_TRUE(fromAnotherThread().isNull());
    EXPECT_EQ(cache.pending(), 0);  // nothing started off its thread
    ASSERT_TRUE(waitFor([&] { return arrived == 1; }));
    EXPECT_EQ(cache.networkLoads(), 1);
    EXPECT_EQ(server.served, 1);
    EXPECT_EQ(fromAnotherThread().size(), QSize(256, 256));

    // From disk, in a new cache: read on its thread, then the map is told.
    TileCache again(server.urlTemplate(), dir.path(), TileCache::kDefaultMaxBytes, clock);
    QObject::connect(&again, &TileCache::tileArrived, [&] { ++arrived; });
    QImage image;
    std::thread painter([&] { image = again.tile({4, 3, 2}); });
    painter.join();
    EXPECT_TRUE(image.isNull());
    ASSERT_TRUE(waitFor([&] { return arrived == 2; }));
    EXPECT_EQ(again.networkLoads(), 0);
    EXPECT_EQ(again.tile({4, 3, 2}).size(), QSize(256, 256));
}

}  // namespace
