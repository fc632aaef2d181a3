/*
 * Keeps a centre, zoom and heading in the base map's WGS-84 datum and paints graticule, tiles and
 * tracks from them, while coordinates cross the public interface in GCJ-02 and are converted at
 * the edge. Pan, zoom, rotation, animation and region requests all end in setView(), which clamps
 * the values, raises the revision and asks for a repaint. Gestures are bracketed by beginGesture()
 * and endGesture(); regionReported goes out when a move ends, not at each step.
 */
#include "Veltrano/Map/MapItem.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace ptt::map {

namespace {
constexpr int kAnimationMs = 300;

// fmod keeps the sign of its input, so a negative rest is lifted by a full turn: 370 becomes 10,
// and -30 becomes 330.
double normalizedHeading(double h) {
    h = std::fmod(h, 360.0);
    return h < 0 ? h + 360.0 : h;
}

QPointF toPoint(WorldPoint w) {
    return {w.x, w.y};
}
}  // namespace

QColor MapItem::trackColor(int index) {
    static const QColor colors[kTrackColors] = {QColor(0, 122, 255),  QColor(52, 199, 89),  QColor(255, 149, 0),
                                                QColor(175, 82, 222), QColor(255, 45, 85), QColor(48, 176, 199)};
    // The second modulo brings negative indexes into range: with six colours, -1 gives 5, the last
    // one.
    return colors[((index % kTrackColors) + kTrackColors) % kTrackColors];
}

MapItem::MapItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setFillColor(QColor(0xF2, 0xEF, 0xE9));
    animation_.setDuration(kAnimationMs);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    // The centre is interpolated between projected points, not between degrees, so it moves along
    // a straight line on the map.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        const WorldPoint a = project(fromCenter_, 0), b = project(toCenter_, 0);
        const Coordinate c = unproject({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}, 0);
        setView(c, fromZoom_ + (toZoom_ - fromZoom_) * t, fromHeading_ + (toHeading_ - fromHeading_) * t);
    });
    // Runs when the animation reaches its end, not when stop() cuts it short; code that stops it
    // must settle resetting_ itself.
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        emit busyChanged();
        if (resetting_) {
            resetting_ = false;
            emit headingResetDone();
        }
        report();
    });
}

void MapItem::setTiles(QObject* tiles) {
    // An object of another type casts to null and so clears the tiles.
    auto* cache = qobject_cast<TileCache*>(tiles);
    if (cache == tiles_) return;
    // Without this, tiles arriving in the replaced cache would still cause repaints.
    if (tiles_) disconnect(tiles_, nullptr, this, nullptr);
    tiles_ = cache;
    if (tiles_) connect(tiles_, &TileCache::tileArrived, this, [this] { update(); });
    emit tilesChanged();
    update();
}

// Converts and projects the points once, to zoom 0, so that paint() only has to apply a transform
// to them however often the view moves.
void MapItem::setTracks(const QVariantList& tracks) {
    tracks_ = tracks;
    lines_.clear();
    for (const auto& t : tracks) {
        const QVariantMap m = t.toMap();
        const QVariantList points = m.value(QStringLiteral("points")).toList();
        if (points.size() < 2) continue;  // one point is no line
        Line line{trackColor(m.value(QStringLiteral("colorIndex")).toInt()), {}};
        line.world.reserve(static_cast<size_t>(points.size()));
        for (const auto& p : points) {
            const QVariantList ll = p.toList();
            if (ll.size() != 2) continue;
            line.world.push_back(toPoint(project(wgs84FromGcj02({ll[0].toDouble(), ll[1].toDouble()}), 0)));
        }
        lines_.push_back(std::move(line));
    }
    emit tracksChanged();
    update();
}

// The view's centre and zoom are in the base map's datum, where the
// projection's scale holds.
QString MapItem::scaleText() const {
    return QString::fromStdString(scaleBar(metersPerPixel(center_.latitude, zoom_)).text);
}

double MapItem::scaleWidth() const {
    return scaleBar(metersPerPixel(center_.latitude, zoom_)).width;
}

// Takes the offset from the centre in world pixels at the current zoom, turns it against the
// heading and adds it to the item's middle. With heading 90, a point 10 px east, (10, 0), turns
// into (0, -10): east is up.
QPointF MapItem::pointFor(double latitude, double longitude) const {
    const WorldPoint c = project(center_, zoom_);
    const WorldPoint p = project(wgs84FromGcj02({latitude, longitude}), zoom_);
    QTransform t;
    t.rotate(-heading_);
    return t.map(QPointF(p.x - c.x, p.y - c.y)) + QPointF(width() / 2, height() / 2);
}

void MapItem::setView(Coordinate center, double zoom, double heading) {
    // The remainder folds longitudes into -180 to 180, so 190 becomes -170. Exactly 180 would stay
    // as it is, and the next line gives that meridian the single value -180.
    center_ = {std::clamp(center.latitude, -kMaxLatitude, kMaxLatitude),
               std::remainder(center.longitude, 360.0)};
    if (center_.longitude == 180.0) center_.longitude = -180.0;
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    heading_ = heading;
    ++revision_;
    emit viewChanged();
    update();
}

// Regions come and go in the positions' datum (GCJ-02); the view itself is
// in the base map's (WGS-84).
void MapItem::report() {
    const Region r = regionForView(center_, zoom_, width(), height());
    const Coordinate c = location::gcj02(r.center);
    // heading_ can be negative after a reset's short turn, so it is normalised on the way out.
    emit regionReported(c.latitude, c.longitude, r.latitudeDelta, r.longitudeDelta, normalizedHeading(heading_));
}

void MapItem::showRegion(double latitude, double longitude, double latitudeDelta, double longitudeDelta,
                         bool animated) {
    // A region arriving now is dropped, not kept for later.
    if (busy()) return;
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) return;
    const Region region{wgs84FromGcj02({latitude, longitude}), latitudeDelta, longitudeDelta};
    // The zoom for a region depends on the item's size. Until there is one, the latest region
    // waits in pending_ for geometryChange().
    if (width() <= 0 || height() <= 0) {
        pending_ = region;
        return;
    }
    pending_.reset();
    const double zoom = zoomForRegion(region, width(), height());
    // With nothing on screen to animate, the view jumps and reports at once, as the animation
    // would at its end.
    if (!animated || !isVisible() || !window()) {
        setView(region.center, zoom, heading_);
        report();
        return;
    }
    fromCenter_ = center_;
    toCenter_ = region.center;
    fromZoom_ = zoom_;
    toZoom_ = zoom;
    fromHeading_ = toHeading_ = heading_;
    animation_.start();
    emit busyChanged();
}

void MapItem::resetHeading() {
    // Stops a running move where it stands; its present centre and zoom become the fixed ones of
    // the turn.
    if (animation_.state() == QAbstractAnimation::Running) animation_.stop();
    const double h = normalizedHeading(heading_);
    fromCenter_ = toCenter_ = center_;
    fromZoom_ = toZoom_ = zoom_;
    // A heading of 350 starts from -10 and turns 10 degrees rather than 350.
    fromHeading_ = h > 180 ? h - 360 : h;  // the short way round
    toHeading_ = 0;
    resetting_ = true;
    // Same order of signals as at the end of the animation: headingResetDone first, then the
    // region.
    if (!isVisible() || !window() || width() <= 0) {
        setView(center_, zoom_, 0);
        resetting_ = false;
        emit headingResetDone();
        report();
        return;
    }
    animation_.start();
    emit busyChanged();
}

void MapItem::beginGesture() {
    if (animation_.state() == QAbstractAnimation::Running) {
        animation_.stop();
        // The stopped turn will not reach its finished handler, so whoever waits for
        // headingResetDone is told here.
        if (resetting_) {
            resetting_ = false;
            emit headingResetDone();
        }
    }
    ++gestures_;
    emit busyChanged();
}

void MapItem::endGesture() {
    // An end without a beginning is ignored, which keeps the count from going negative.
    if (gestures_ == 0) return;
    --gestures_;
    emit busyChanged();
    // Overlapping gestures are counted, and only the end of the last one reports.
    if (gestures_ == 0) report();
}

// Turns the screen step into world axes, then moves the centre the opposite way, so the map
// follows the finger. With heading 90, a drag of (10, 0) becomes (0, 10) and the centre moves 10
// px north.
void MapItem::panBy(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    QTransform t;
    t.rotate(heading_);
    const QPointF step = t.map(QPointF(dx, dy));
    const WorldPoint c = project(center_, zoom_);
    setView(unproject({c.x - step.x(), c.y - step.y()}, zoom_), zoom_, heading_);
}

void MapItem::zoomAround(double factor, double x, double y) {
    // Written as a negation so that NaN is refused too.
    if (!(factor > 0) || !std::isfinite(factor)) return;
    // The coordinate under (x, y) stays there.
    QTransform t;
    t.rotate(heading_);
    const QPointF offset = t.map(QPointF(x - width() / 2, y - height() / 2));
    const WorldPoint c = project(center_, zoom_);
    const Coordinate anchor = unproject({c.x + offset.x(), c.y + offset.y()}, zoom_);
    // A factor of 2 adds one zoom level. The clamp must come before the centre is worked out: if
    // only setView() limited the zoom, the anchor would slide at either end of the range.
    const double zoom = std::clamp(zoom_ + std::log2(factor), kMinZoom, kMaxZoom);
    const WorldPoint a = project(anchor, zoom);
    setView(unproject({a.x - offset.x(), a.y - offset.y()}, zoom), zoom, heading_);
}

void MapItem::rotateBy(double degrees) {
    if (!std::isfinite(degrees)) return;
    setView(center_, zoom_, normalizedHeading(heading_ + degrees));
}

void MapItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A resize keeps centre and zoom but moves the item's middle, and with it each result of
    // pointFor().
    if (newGeometry.size() != oldGeometry.size()) {
        ++revision_;
        emit viewChanged();
    }
    if (pending_ && width() > 0 && height() > 0) {
        const Region r = *pending_;
        pending_.reset();
        setView(r.center, zoomForRegion(r, width(), height()), heading_);
        report();
    }
}

QRectF MapItem::visibleWorldBox(double zoomLevel) const {
    // The view's corners in world pixels at `zoomLevel`, heading applied.
    const double scale = std::exp2(zoom_ - zoomLevel);
    const WorldPoint c = project(center_, zoomLevel);
    QTransform t;
    t.rotate(heading_);
    QRectF box;
    // All four corners are needed, because under a heading any of them can be the outermost.
    for (const QPointF corner : {QPointF(-width() / 2, -height() / 2), QPointF(width() / 2, -height() / 2),
                                 QPointF(-width() / 2, height() / 2), QPointF(width() / 2, height() / 2)}) {
        const QPointF w = t.map(corner) / scale + QPointF(c.x, c.y);
        // The tiny size keeps each corner from being a null rectangle, which united() would
        // ignore.
        box = box.isNull() ? QRectF(w, QSizeF(0.001, 0.001)) : box.united(QRectF(w, QSizeF(0.001, 0.001)));
    }
    return box;
}

void MapItem::paintGraticule(QPainter* p, double scale, const QRectF& box) {
    // A step of whole, halved or fifth degrees, lines about 80 px or more apart.
    static const double steps[] = {30, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001, 0.0005};
    const double pxPerDegree = kTileSize / 360.0 * scale;
    // The steps fall in size, so the loop ends on the smallest that still gives 80 px. At 500 px
    // per degree 0.2 gives 100 and is taken, while 0.1 gives only 50. If none is wide enough, 30
    // stays.
    double step = steps[0];
    for (double s : steps)
        if (s * pxPerDegree >= 80) step = s;
    const Coordinate topLeft = unproject({box.left(), box.top()}, 0);
    const Coordinate bottomRight = unproject({box.right(), box.bottom()}, 0);
    QPen pen(QColor(0xC8, 0xC2, 0xB6));
    // The painter is scaled by the zoom; a cosmetic pen stays one pixel wide regardless.
    pen.setCosmetic(true);
    pen.setWidthF(1);
    p->setPen(pen);
    const double top = std::max(0.0, box.top()), bottom = std::min(kTileSize, box.bottom());
    // Starting at a multiple of the step ties the lines to fixed degrees, so they do not drift as
    // the view pans.
    for (double lon = std::floor(topLeft.longitude / step) * step; lon <= bottomRight.longitude; lon += step) {
        const double x = (lon + 180.0) / 360.0 * kTileSize;
        p->drawLine(QPointF(x, top), QPointF(x, bottom));
    }
    const double lat0 = std::min(bottomRight.latitude, topLeft.latitude);
    const double lat1 = std::max(bottomRight.latitude, topLeft.latitude);
    for (double lat = std::floor(lat0 / step) * step; lat <= lat1; lat += step) {
        const double y = project({lat, 0}, 0).y;
        p->drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
    }
}

void MapItem::paint(QPainter* p) {
    if (width() <= 0 || height() <= 0) return;
    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Painting in zoom-0 world pixels; the transform carries zoom and heading.
    const double scale = std::exp2(zoom_);
    const WorldPoint c0 = project(center_, 0);
    // Read from the last call to the first: the centre goes to the origin, is scaled, turned, and
    // moved to the item's middle.
    p->translate(width() / 2, height() / 2);
    p->rotate(-heading_);
    p->scale(scale, scale);
    p->translate(-c0.x, -c0.y);

    // Drawn beneath the tiles, so it shows wherever one is missing.
    paintGraticule(p, scale, visibleWorldBox(0));

    if (tiles_ && tiles_->hasSource()) {
        // The nearest whole level keeps the scaling small: zoom 12.4 uses level 12, enlarged about
        // 1.32 times.
        const int z = std::clamp(static_cast<int>(std::round(zoom_)), 0, static_cast<int>(kMaxZoom));
        const int n = 1 << z;
        const double tileWorld = kTileSize / n;  // a tile's size in zoom-0 pixels
        const QRectF box = visibleWorldBox(0);
        const int x0 = static_cast<int>(std::floor(box.left() / tileWorld));
        const int x1 = static_cast<int>(std::floor(box.right() / tileWorld));
        // Rows stop at the world's edge, while columns may run past it and wrap.
        const int y0 = std::max(0, static_cast<int>(std::floor(box.top() / tileWorld)));
        const int y1 = std::min(n - 1, static_cast<int>(std::floor(box.bottom() / tileWorld)));
        for (int ty = y0; ty <= y1; ++ty) {
            for (int tx = x0; tx <= x1; ++tx) {
                // With n = 4, column -1 fetches tile 3 but is drawn at -1, which continues the map
                // across the date line.
                const int wrapped = ((tx % n) + n) % n;
                const QImage image = tiles_->tile({z, wrapped, ty});
                // Its arrival triggers a repaint through the connection made in setTiles().
                if (image.isNull()) continue;
                // A hair of overlap hides the seams between scaled tiles.
                const QRectF target(tx * tileWorld, ty * tileWorld, tileWorld * 1.002, tileWorld * 1.002);
                p->drawImage(target, image);
            }
        }
    }

    // Tracks in item pixels: points closer than a pixel to the last one kept
    // add nothing to a 3-pixel line, so thousands of samples stay cheap.
    const QTransform toItem = p->transform();
    p->restore();
    std::vector<QPointF> kept;
    for (const auto& line : lines_) {
        kept.clear();
        for (const QPointF& w : line.world) {
            const QPointF at = toItem.map(w);
            if (!kept.empty() && std::abs(at.x() - kept.back().x()) < 1 && std::abs(at.y() - kept.back().y()) < 1)
                continue;
            kept.push_back(at);
        }
        if (kept.size() < 2) kept.push_back(toItem.map(line.world.back()));
        QPen pen(line.color);
        pen.setWidthF(3);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawPolyline(kept.data(), static_cast<int>(kept.size()));
    }
}

}  // namespace ptt::map
