#include "Veltrano/Map/TileCache.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace ptt::map {

namespace {
constexpr int64_t kRetryAfterMs = 30000;
constexpr int kMaxPending = 24;

int64_t monotonicMs() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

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

TileCache::TileCache(QString urlTemplate, QString cacheDir, qint64 maxBytes, QObject* parent)
    : QObject(parent), urlTemplate_(std::move(urlTemplate)), cacheDir_(std::move(cacheDir)), maxBytes_(maxBytes) {
    if (tileAddress(urlTemplate_, {0, 0, 0}).isEmpty()) urlTemplate_.clear();
    if (!cacheDir_.isEmpty()) {
        QDirIterator it(cacheDir_, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            diskBytes_ += it.fileInfo().size();
        }
    }
}

QString TileCache::pathFor(TileKey key) const {
    return cacheDir_.isEmpty() ? QString() : cacheDir_ + QLatin1Char('/') + idOf(key) + QStringLiteral(".png");
}

QImage TileCache::tile(TileKey key) {
    if (!hasSource()) return {};
    const QString id = idOf(key);
    if (auto* image = memory_.object(id)) return *image;
    const QString path = pathFor(key);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        QImage image(path);
        if (!image.isNull()) {
            memory_.insert(id, new QImage(image));
            return image;
        }
        QFile::remove(path);  // damaged on disk: fetch it again
    }
    fetch(key, id);
    return {};
}

void TileCache::fetch(TileKey key, const QString& id) {
    if (pending_.contains(id) || pending_.size() >= kMaxPending) return;
    if (const auto it = failedAt_.constFind(id); it != failedAt_.constEnd() && monotonicMs() - *it < kRetryAfterMs)
        return;
    const QString address = tileAddress(urlTemplate_, key);
    if (address.isEmpty()) return;
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Veltrano/1.0 (amateur radio PTT client)"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(15000);
    pending_.insert(id);
    QNetworkReply* reply = network_.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, id] {
        reply->deleteLater();
        pending_.remove(id);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->error() == QNetworkReply::NoError ? reply->read(kMaxTileBytes + 1)
                                                                          : QByteArray();
        QImage image;
        if (status == 200 && !bytes.isEmpty() && bytes.size() <= kMaxTileBytes) image.loadFromData(bytes);
        if (image.isNull()) {
            ++failures_;
            failedAt_.insert(id, monotonicMs());
            return;
        }
        ++networkLoads_;
        failedAt_.remove(id);
        memory_.insert(id, new QImage(image));
        store(key, bytes);
        emit tileArrived();
    });
}

void TileCache::store(TileKey key, const QByteArray& bytes) {
    const QString path = pathFor(key);
    if (path.isEmpty()) return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const qint64 before = QFileInfo(path).size();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) return;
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
