#pragma once

// The base map's raster tiles: fetched from an XYZ address ("{z}/{x}/{y}"),
// kept in memory and on disk under a size cap (oldest files go first), with
// an identifying user agent. Without an address, or while tiles cannot be
// fetched, the map draws without them. Main thread only.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>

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

public:
    static constexpr qint64 kDefaultMaxBytes = 200LL * 1024 * 1024;
    static constexpr qint64 kMaxTileBytes = 1024 * 1024;

    TileCache(QString urlTemplate, QString cacheDir, qint64 maxBytes = kDefaultMaxBytes, QObject* parent = nullptr);

    bool hasSource() const { return !urlTemplate_.isEmpty(); }
    // The tile when it is at hand (memory or disk); otherwise asks for it
    // once and returns a null image (tileArrived follows when it comes).
    QImage tile(TileKey key);
    // Tiles fetched from the source since start, and failures.
    int networkLoads() const { return networkLoads_; }
    int failures() const { return failures_; }
    qint64 diskBytes() const { return diskBytes_; }
    const QString& attribution() const { return attribution_; }
    void setAttribution(QString text) { attribution_ = std::move(text); }

signals:
    void tileArrived();

private:
    QString pathFor(TileKey key) const;
    void fetch(TileKey key, const QString& id);
    void store(TileKey key, const QByteArray& bytes);
    void prune();

    QString urlTemplate_;
    QString cacheDir_;
    qint64 maxBytes_;
    qint64 diskBytes_ = 0;
    QString attribution_;
    QNetworkAccessManager network_;
    QCache<QString, QImage> memory_{512};
    QSet<QString> pending_;
    QHash<QString, int64_t> failedAt_;  // monotonic ms
    int networkLoads_ = 0;
    int failures_ = 0;
};

}  // namespace ptt::map
