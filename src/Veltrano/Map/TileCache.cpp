#include "Veltrano/Map/TileCache.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <vector>

#include "PTTInfra/Storage/PrivateFiles.h"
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
                     QObject* parent)
    : QObject(parent),
      urlTemplate_(std::move(urlTemplate)),
      cacheDir_(std::move(cacheDir)),
      maxBytes_(maxBytes),
      clock_(clock ? std::move(clock) : std::make_shared<QtAppClock>()) {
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

// The picture's size comes from its header; only a tile within bounds is
// decoded. A null image when it is not one, or out of bounds.
QImage TileCache::decode(QIODevice& device, qint64 size) const {
    if (size <= 0 || size > limits_.maxTileBytes) return {};
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    const QSize pixels = reader.size();
    if (!pixels.isValid() || pixels.width() <= 0 || pixels.height() <= 0 ||
        pixels.width() > limits_.maxTileSide || pixels.height() > limits_.maxTileSide)
        return {};
    QImage image;
    if (!reader.read(&image) || image.size() != pixels) return {};
    return image;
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
    const QString path = pathFor(key);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        QFile file(path);
        QImage image;
        if (file.open(QIODevice::ReadOnly)) image = decode(file, file.size());
        if (!image.isNull()) {
            keep(id, image);
            markLoaded();
            return image;
        }
        // Damaged, or out of bounds (kept by an earlier version): fetch it again.
        file.close();
        const qint64 size = QFileInfo(path).size();
        if (QFile::remove(path)) diskBytes_ = std::max<qint64>(0, diskBytes_ - size);
    }
    fetch(key, id);
    return {};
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
        QImage image;
        if (!transfer->refused && reply->error() == QNetworkReply::NoError && status == 200) {
            QBuffer buffer(&transfer->body);
            buffer.open(QIODevice::ReadOnly);
            image = decode(buffer, transfer->body.size());
            if (image.isNull() && !transfer->body.isEmpty()) transfer->refused = true;
        }
        if (image.isNull()) {
            fail(id, transfer->refused);
            return;
        }
        ++networkLoads_;
        failedAt_.remove(id);
        keep(id, image);
        store(key, transfer->body);
        markLoaded();
        emit tileArrived();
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
