#pragma once

// The map: a Web Mercator view (centre, fractional zoom, heading) over the
// base map's tiles, or a plain background with a graticule without them,
// with the shown tracks as lines. Gestures reach it as pan, zoom and rotate
// steps; while one runs (or an animated move), incoming regions are not
// applied, and the region is reported when it ends. The pins are painted
// by a PinLayer over it, placed with pointFor().

#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QVariantAnimation>

#include <optional>
#include <vector>

#include "Veltrano/Map/MapRules.h"
#include "Veltrano/Map/TileCache.h"

namespace ptt::map {

class MapItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QObject* tiles READ tiles WRITE setTiles NOTIFY tilesChanged)
    Q_PROPERTY(QVariantList tracks READ tracks WRITE setTracks NOTIFY tracksChanged)
    Q_PROPERTY(double centerLatitude READ centerLatitude NOTIFY viewChanged)
    Q_PROPERTY(double centerLongitude READ centerLongitude NOTIFY viewChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY viewChanged)
    Q_PROPERTY(double heading READ heading NOTIFY viewChanged)
    Q_PROPERTY(int viewRevision READ viewRevision NOTIFY viewChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool showsTiles READ showsTiles NOTIFY tilesChanged)
    // The scale bar at the view's centre: its text and its width in pixels.
    Q_PROPERTY(QString scaleText READ scaleText NOTIFY viewChanged)
    Q_PROPERTY(double scaleWidth READ scaleWidth NOTIFY viewChanged)

public:
    explicit MapItem(QQuickItem* parent = nullptr);

    QObject* tiles() const { return tiles_; }
    void setTiles(QObject* tiles);
    QVariantList tracks() const { return tracks_; }
    void setTracks(const QVariantList& tracks);
    double centerLatitude() const { return center_.latitude; }
    double centerLongitude() const { return center_.longitude; }
    double zoom() const { return zoom_; }
    double heading() const { return heading_; }
    int viewRevision() const { return revision_; }
    bool busy() const { return gestures_ > 0 || animation_.state() == QAbstractAnimation::Running; }
    bool showsTiles() const { return tiles_ && tiles_->hasSource(); }
    QString scaleText() const;
    double scaleWidth() const;

    // Where a coordinate lies in the item, with the heading applied.
    Q_INVOKABLE QPointF pointFor(double latitude, double longitude) const;
    // Applies a region unless a gesture or an animation runs.
    Q_INVOKABLE void showRegion(double latitude, double longitude, double latitudeDelta, double longitudeDelta,
                                bool animated);
    Q_INVOKABLE void beginGesture();
    Q_INVOKABLE void endGesture();
    Q_INVOKABLE void panBy(double dx, double dy);
    Q_INVOKABLE void zoomAround(double factor, double x, double y);
    Q_INVOKABLE void rotateBy(double degrees);
    Q_INVOKABLE void resetHeading();

    void paint(QPainter* painter) override;

    // The track colours, by index (blue, green, orange, purple, pink, teal).
    static QColor trackColor(int index);

signals:
    void tilesChanged();
    void tracksChanged();
    void viewChanged();
    void busyChanged();
    // At the end of every move: the visible region and the heading.
    void regionReported(double latitude, double longitude, double latitudeDelta, double longitudeDelta,
                        double heading);
    void headingResetDone();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    struct Line {
        QColor color;
        std::vector<QPointF> world;  // zoom-0 world pixels
    };
    void setView(Coordinate center, double zoom, double heading);
    void report();
    void paintGraticule(QPainter* p, double scale, const QRectF& worldBox);
    QRectF visibleWorldBox(double zoomLevel) const;

    // A region asked for before the item had a size, applied once it has one.
    std::optional<Region> pending_;
    QPointer<TileCache> tiles_;
    QVariantList tracks_;
    std::vector<Line> lines_;
    Coordinate center_{39.9, 116.4};
    double zoom_ = 12;
    double heading_ = 0;
    int revision_ = 0;
    int gestures_ = 0;
    bool resetting_ = false;
    QVariantAnimation animation_;
    Coordinate fromCenter_, toCenter_;
    double fromZoom_ = 0, toZoom_ = 0, fromHeading_ = 0, toHeading_ = 0;
};

}  // namespace ptt::map
