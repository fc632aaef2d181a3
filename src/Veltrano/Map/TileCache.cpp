#include "Veltrano/Map/TileCache.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <vector>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Storage/PrivateFiles.h"
#include "Veltrano/Core/OffThread.h"
#include "Veltrano/Seams/AppClock.h"

namespace ptt::map {

namespace {
// What the network layer may hold for a reply before it is read: the body
// is taken in pieces of this size, so a huge one never sits whole in memory.
constexpr qint64 kReadPiece = 64 * 1024;
// Failed tiles remembered for their retry time; beyond this the oldest go.
constexpr int kMaxFailedRemembered = 4096;

QString idOf(TileKey k) {
    return QStringLiteral("%1/%2/%3").arg(k.z).arg(k.x).arg(k.y);
}

const Logger& log() {
    static const Logger& logger = *new Logger{"com.morvane.veltrano", "Map"};
    return logger;
}

// One queue for the tiles of every layer: a decode holds one of the pool's
// few threads, never more.
QueuePtr sharedDecodeQueue() {
    static const QueuePtr queue = Runtime::system().makeSerialQueue("com.morvane.veltrano.tiles", QoS::utility);
    return queue;
}

void logRefusal(const QString& id, const char* where, TileRefusal refusal) {
    log().log(LogLevel::notice, "map tile refused",
              "map tile " + id.toStdString() + " " + where + " refused: " + describeRefusal(refusal));
}

struct Decoded {
    QImage image;
    TileCheck check;
};

Decoded decodeSafely(const QByteArray& bytes, const TileCheckLimits& limits) {
    Decoded d;
    try {
        d.image = decodeTile(bytes, limits, &d.check);
    } catch (const std::bad_alloc&) {
        // Taken as a tile that failed.
        d = Decoded{};
    }
    return d;
}
}  // namespace

QString tileAddress(const QString& urlTemplate, TileKey key) {
    if (key.z < 0 || key.z > 22) return {};
    const int n = 1 << key.z;
    if (key.x < 0 || key.y < 0 || key.x >= n || key.y >= n) return {};
    if (!urlTemplate.startsWith(QLatin1String("https://")) && !urlTemplate.startsWith(QLatin1String("http://")))
        return {};
    if (!urlTemplate.contains(QLatin1String("{z}")) || !urlTemplate.contains(QLatin1String("{x}")) ||
        !urlTemplate.contains(QLatin1String("{y}")))
        return {};
    QString out = urlTemplate;
    out.replace(QLatin1String("{z}"), QString::number(key.z))
        .replace(QLatin1String("{x}"), QString::number(key.x))
        .replace(QLatin1String("{y}"), QString::number(key.y));
    const QUrl url(out, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    return out;
}

TileCache::TileCache(QString urlTemplate, QString cacheDir, qint64 maxBytes, std::shared_ptr<AppClock> clock,
                     QObject* parent, QueuePtr decoder)
    : QObject(parent),
      urlTemplate_(std::move(urlTemplate)),
      cacheDir_(std::move(cacheDir)),
      maxBytes_(maxBytes),
      clock_(clock ? std::move(clock) : std::make_shared<QtAppClock>()),
      decoder_(decoder ? std::move(decoder) : sharedDecodeQueue()) {
    memory_.setMaxCost(limits_.memoryBytes);
    if (tileAddress(urlTemplate_, {0, 0, 0}).isEmpty()) urlTemplate_.clear();
    if (!cacheDir_.isEmpty()) {
        // Tiles show where the user looked: the folders and files are the
        // user's alone, those of earlier versions included.
        private_files::narrow(cacheDir_);
        QDirIterator it(cacheDir_, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            private_files::narrow(info.filePath());
            if (info.isFile() && info.suffix() == QLatin1String("png")) diskBytes_ += info.size();
        }
    }
}

TileCache::~TileCache() = default;

void TileCache::setLimits(const Limits& limits) {
    limits_ = limits;
    memory_.setMaxCost(limits_.memoryBytes);
}

QString TileCache::pathFor(TileKey key) const {
    return cacheDir_.isEmpty() ? QString() : cacheDir_ + QLatin1Char('/') + idOf(key) + QStringLiteral(".png");
}

TileCheckLimits TileCache::checkLimits() const {
    TileCheckLimits limits;
    limits.maxSide = limits_.maxTileSide;
    return limits;
}

void TileCache::markLoaded() {
    if (hasLoaded_) return;
    hasLoaded_ = true;
    emit hasLoadedChanged();
}

void TileCache::keep(const QString& id, const QImage& image) {
    memory_.insert(id, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
}

QImage TileCache::tile(TileKey key) {
    if (!hasSource()) return {};
    const QString id = idOf(key);
    if (QThread::currentThread() != thread()) {
        // Painted on the scene graph's render thread (the cache's own thread
        // waits meanwhile): tiles in memory only. The disk and the network
        // are this object's thread's; it is asked once per tile, and the map
        // is told when the tile is at hand.
        if (auto* image = memory_.object(id)) return *image;
        if (!wanted_.contains(id)) {
            wanted_.insert(id);
            QMetaObject::invokeMethod(
                this,
                [this, key, id] {
                    wanted_.remove(id);
                    if (!tile(key).isNull()) emit tileArrived();
                },
                Qt::QueuedConnection);
        }
        return {};
    }
    if (auto* image = memory_.object(id)) {
        markLoaded();
        return *image;
    }
    if (decoding_.contains(id)) return {};
    const QString path = pathFor(key);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        // Read and decoded off this thread; the map is told when it is at hand.
        if (decoding_.size() < limits_.maxDecoding) {
            QCoro::Task<void> loading = loadFromDisk(key, id, path);
            Q_UNUSED(loading);
        }
        return {};
    }
    fetch(key, id);
    return {};
}

QCoro::Task<void> TileCache::loadFromDisk(TileKey key, QString id, QString path) {
    QPointer<TileCache> self(this);
    decoding_.insert(id);
    // The work is made before it is awaited: no temporary of it lives in the
    // awaiting expression.
    QFuture<Decoded> work = startOnQueue(decoder_, [path, limits = checkLimits(), cap = limits_.maxTileBytes] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return Decoded{};
        const QByteArray bytes = file.read(cap + 1);
        if (bytes.isEmpty() || bytes.size() > cap) return Decoded{};
        return decodeSafely(bytes, limits);
    });
    const Decoded decoded = co_await work;
    if (!self) co_return;
    decoding_.remove(id);
    if (!decoded.image.isNull()) {
        keep(id, decoded.image);
        markLoaded();
        emit tileArrived();
        co_return;
    }
    // Damaged, refused by the check or out of bounds (kept by an earlier
    // version): removed, and fetched again.
    logRefusal(id, "on disk", decoded.check.refusal);
    const qint64 size = QFileInfo(path).size();
    if (QFile::remove(path)) {
        diskBytes_ = std::max<qint64>(0, diskBytes_ - size);
        ++droppedFromDisk_;
    }
    fetch(key, id);
}

QCoro::Task<void> TileCache::decodeFetched(TileKey key, QString id, QByteArray body) {
    QPointer<TileCache> self(this);
    decoding_.insert(id);
    QFuture<Decoded> work =
        startOnQueue(decoder_, [body, limits = checkLimits()] { return decodeSafely(body, limits); });
    const Decoded decoded = co_await work;
    if (!self) co_return;
    decoding_.remove(id);
    if (decoded.image.isNull()) {
        logRefusal(id, "from the server", decoded.check.refusal);
        fail(id, true);
        co_return;
    }
    ++networkLoads_;
    failedAt_.remove(id);
    keep(id, decoded.image);
    store(key, body);
    markLoaded();
    emit tileArrived();
}

void TileCache::fail(const QString& id, bool refused) {
    ++failures_;
    if (refused) ++refused_;
    if (failedAt_.size() >= kMaxFailedRemembered) failedAt_.clear();
    failedAt_.insert(id, clock_->monotonicMs());
    // The map asks for its tiles when it paints; once the failed ones may be
    // asked again it paints, so a server that recovers fills a map nobody
    // moves. One wake-up covers every failure before it.
    if (!retryTimer_ || !retryTimer_->isActive())
        retryTimer_ = clock_->singleShot(limits_.retryAfter + std::chrono::milliseconds(1), this,
                                         [this] { emit tileArrived(); });
}

void TileCache::fetch(TileKey key, const QString& id) {
    if (pending_.contains(id) || pending_.size() >= limits_.maxPending) return;
    if (const auto it = failedAt_.constFind(id);
        it != failedAt_.constEnd() && clock_->monotonicMs() - *it < limits_.retryAfter.count())
        return;
    const QString address = tileAddress(urlTemplate_, key);
    if (address.isEmpty()) return;
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Veltrano/1.0 (amateur radio PTT client)"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(15000);
    pending_.insert(id);
    QNetworkReply* reply = network_.get(request);
    reply->setReadBufferSize(kReadPiece);

    struct Transfer {
        QByteArray body;
        bool refused = false;
        std::shared_ptr<AppTimer> deadline;
    };
    auto transfer = std::make_shared<Transfer>();
    const qint64 cap = limits_.maxTileBytes;
    auto refuse = [reply, transfer] {
        if (transfer->refused) return;
        transfer->refused = true;
        transfer->body = QByteArray();
        reply->abort();
    };
    // The inactivity timeout above restarts with every byte; this one does not.
    transfer->deadline = clock_->singleShot(limits_.deadline, reply, refuse);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, cap, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap) refuse();
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, transfer, cap, refuse] {
        if (transfer->refused) return;
        transfer->body += reply->read(cap + 1 - transfer->body.size());
        if (transfer->body.size() > cap) refuse();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, id, transfer, cap, refuse] {
        reply->deleteLater();
        pending_.remove(id);
        if (transfer->deadline) transfer->deadline->cancel();
        if (!transfer->refused && reply->error() == QNetworkReply::NoError) {
            transfer->body += reply->read(cap + 1 - transfer->body.size());
            if (transfer->body.size() > cap) refuse();
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (transfer->refused || reply->error() != QNetworkReply::NoError || status != 200 ||
            transfer->body.isEmpty()) {
            fail(id, transfer->refused);
            return;
        }
        QCoro::Task<void> decoding = decodeFetched(key, id, std::move(transfer->body));
        Q_UNUSED(decoding);
    });
}

void TileCache::store(TileKey key, const QByteArray& bytes) {
    const QString path = pathFor(key);
    if (path.isEmpty()) return;
    const qint64 before = QFileInfo(path).size();
    if (!private_files::write(path, bytes)) return;
    diskBytes_ += bytes.size() - before;
    if (diskBytes_ > maxBytes_) prune();
}

void TileCache::prune() {
    struct Entry {
        QString path;
        QDateTime modified;
        qint64 size;
    };
    std::vector<Entry> files;
    QDirIterator it(cacheDir_, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    qint64 total = 0;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files.push_back({info.filePath(), info.lastModified(), info.size()});
        total += info.size();
    }
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    // Down to three quarters of the cap, so not every new tile prunes.
    const qint64 target = maxBytes_ / 4 * 3;
    for (const auto& f : files) {
        if (total <= target) break;
        if (QFile::remove(f.path)) total -= f.size;
    }
    diskBytes_ = total;
}

}  // namespace ptt::map
