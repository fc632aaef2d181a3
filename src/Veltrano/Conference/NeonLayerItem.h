#pragma once

// The neon talk button in four layers over one square: "ring" (the level
// ring, repainted when a segment turns on or off), "body" (the outer rim
// and the body), "pulse" (the glow and the inner rim, which breathe by the
// item's opacity in QML) and "halo" (the gradient line in a square of its
// own, drawn into pixels by HaloRaster: a new `angle` rewrites only the
// line's band, and the square is blitted unturned). Glows and shadows are soft radial
// gradients (no blur). Few layers keep a frame of the software renderer
// cheap: each translucent layer is blended again over the changed area.

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

#include <optional>

#include "Veltrano/Conference/HaloRaster.h"

class QPainter;

namespace ptt::conference {

// The square the layers are drawn for (a button of 180 in it).
inline constexpr double kNeonSquare = 260;
// The halo's own square: its line (220 across, 4 wide) with its soft edge,
// so that a new angle blends as little as possible again.
inline constexpr double kHaloSquare = 232;

class NeonLayerItem : public QQuickPaintedItem {
    Q_OBJECT
    // "ring", "body", "pulse" or "halo".
    Q_PROPERTY(QString part READ part WRITE setPart NOTIFY partChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // The ring's shown level (0..1).
    Q_PROPERTY(double level READ level WRITE setLevel NOTIFY levelChanged)
    // The halo's turn in degrees, clockwise.
    Q_PROPERTY(double angle READ angle WRITE setAngle NOTIFY angleChanged)

public:
    explicit NeonLayerItem(QQuickItem* parent = nullptr);

    QString part() const { return part_; }
    void setPart(const QString& part);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double level() const { return level_; }
    void setLevel(double level);
    double angle() const { return angle_; }
    void setAngle(double angle);
    int paintCount() const { return paintCount_; }

    void paint(QPainter* painter) override;

    // Paints a layer into a square of side `side` at the painter's origin;
    // what the item does, usable without a scene.
    static void paintLayer(QPainter& painter, const QString& part, const QColor& color, double level, double side,
                           double angle = 0);

signals:
    void partChanged();
    void colorChanged();
    void levelChanged();
    void angleChanged();

private:
    QString part_;
    QColor color_{0x00, 0xD4, 0xFF};
    double level_ = 0;
    double angle_ = 0;
    int paintCount_ = 0;
    std::optional<HaloRaster> halo_;
    QImage haloPixels_;
};

}  // namespace ptt::conference
