#pragma once

// The base map's raster tiles: fetched from an XYZ address ("{z}/{x}/{y}"),
// kept in memory under a byte budget and on disk under a size cap (oldest
// files go first), with an identifying user agent. Without an address, or
// while tiles cannot be fetched, the map draws without them. Main thread,
// but for tile() while painting.
//
// A tile server is outside input: a body is read in pieces and dropped once
// it passes the tile cap (before it is held whole), each request has a total
// deadline (a server that sends a byte now and then cannot hold the
// connections), a tile is checked before it is decoded (TileCheck.h: its
// size in pixels, what its compressed data inflates to, its other chunks),
// and a refused tile is neither kept in memory nor written to disk. Tiles
// are checked and decoded off the main thread, those from disk read there
// too, one at a time on a queue of the runtime's pool; the result comes
// back to this object's thread, and a tile on disk that fails the check is
// removed and fetched again.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

#include <QCoroTask>

#include "PTTInfra/Runtime/DispatchQueue.h"
#include "Veltrano/Map/TileCheck.h"

namespace ptt {
class AppClock;
class AppTimer;
}

namespace ptt::map {

struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0;
};

// The address of a tile, or empty when the template is no http(s) address
// with the three placeholders or the tile lies outside the world.
QString tileAddress(const QString& urlTemplate, TileKey key);

class TileCache : public QObject {
    Q_OBJECT
    // A tile has been at hand at least once (the map's credit waits for it).
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)

public:
    static constexpr qint64 kDefaultMaxBytes = 200LL * 1024 * 1024;

    struct Limits {
        qint64 maxTileBytes = 1024 * 1024;  // a tile's encoded size
        int maxTileSide = 512;              // a tile's width and height in pixels
        qint64 memoryBytes = 64LL * 1024 * 1024;  // decoded tiles held in memory
        std::chrono::milliseconds deadline{20000};  // a whole request, first byte to last
        std::chrono::milliseconds retryAfter{30000};
        int maxPending = 24;
        // Tiles from disk being read and decoded at once; more wait for
        // the next paint.
        int maxDecoding = 32;
    };

    // `clock` times the deadlines and the retries (the app's clock when null).
    // Tiles are decoded on `decoder`, a serial queue (when null, one queue
    // of the system runtime that every cache shares).
    TileCache(QString urlTemplate, QString cacheDir, qint64 maxBytes = kDefaultMaxBytes,
              std::shared_ptr<AppClock> clock = nullptr, QObject* parent = nullptr, QueuePtr decoder = nullptr);
    ~TileCache() override;

    void setLimits(const Limits& limits);
    const Limits& limits() const { return limits_; }

    bool hasSource() const { return !urlTemplate_.isEmpty(); }
    // The tile when it is at hand (memory or disk); otherwise asks for it
    // once and returns a null image (tileArrived follows when it comes).
    // Also from the render thread while this object's thread is blocked
    // (memory only; the rest is queued to this object's thread).
    QImage tile(TileKey key);
    // Tiles fetched from the source since start, failures, and those of the
    // failures refused for their size or their time.
    int networkLoads() const { return networkLoads_; }
    int failures() const { return failures_; }
    int refused() const { return refused_; }
    int pending() const { return static_cast<int>(pending_.size()); }
    // Tiles being checked and decoded off this thread.
    int decoding() const { return static_cast<int>(decoding_.size()); }
    // Tiles on disk that failed the check and were removed.
    int droppedFromDisk() const { return droppedFromDisk_; }
    qint64 diskBytes() const { return diskBytes_; }
    // The decoded tiles held in memory, in bytes.
    qint64 memoryBytes() const { return memory_.totalCost(); }
    bool hasLoaded() const { return hasLoaded_; }
    const QString& attribution() const { return attribution_; }
    void setAttribution(QString text) { attribution_ = std::move(text); }

signals:
    // A tile came, or failed ones may be asked for again: paint again.
    void tileArrived();
    void hasLoadedChanged();

private:
    QString pathFor(TileKey key) const;
    void fetch(TileKey key, const QString& id);
    void fail(const QString& id, bool refused);
    void keep(const QString& id, const QImage& image);
    TileCheckLimits checkLimits() const;
    QCoro::Task<void> loadFromDisk(TileKey key, QString id, QString path);
    QCoro::Task<void> decodeFetched(TileKey key, QString id, QByteArray body);
    void store(TileKey key, const QByteArray& bytes);
    void prune();
    void markLoaded();

    QString urlTemplate_;
    QString cacheDir_;
    qint64 maxBytes_;
    std::shared_ptr<AppClock> clock_;
    Limits limits_;
    qint64 diskBytes_ = 0;
    QString attribution_;
    QNetworkAccessManager network_;
    QCache<QString, QImage> memory_;
    QueuePtr decoder_;
    QSet<QString> pending_;
    QSet<QString> decoding_;
    QSet<QString> wanted_;  // asked for from another thread, not yet looked up
    QHash<QString, int64_t> failedAt_;  // monotonic ms
    std::shared_ptr<AppTimer> retryTimer_;
    int networkLoads_ = 0;
    int failures_ = 0;
    int refused_ = 0;
    int droppedFromDisk_ = 0;
    bool hasLoaded_ = false;
};

}  // namespace ptt::map
