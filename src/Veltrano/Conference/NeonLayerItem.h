#pragma once

// One layer of the neon talk button, painted once per colour and size: the
// level ring (repainted when the shown level changes), the halo, the glow,
// the outer rim, the body and the inner rim. Glows and shadows are soft
// radial gradients (no blur). What moves (the halo's turn, the glow's
// breathing) is the item's rotation and opacity in QML, so an animation
// frame repaints nothing here.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

class QPainter;

namespace ptt::conference {

class NeonLayerItem : public QQuickPaintedItem {
    Q_OBJECT
    // "ring", "halo", "glow", "outerRim", "body" or "innerRim".
    Q_PROPERTY(QString part READ part WRITE setPart NOTIFY partChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // The ring's shown level (0..1).
    Q_PROPERTY(double level READ level WRITE setLevel NOTIFY levelChanged)

public:
    explicit NeonLayerItem(QQuickItem* parent = nullptr);

    QString part() const { return part_; }
    void setPart(const QString& part);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double level() const { return level_; }
    void setLevel(double level);
    int paintCount() const { return paintCount_; }

    void paint(QPainter* painter) override;

    // Paints a layer into a square of side `side` at the painter's origin;
    // what the item does, usable without a scene.
    static void paintLayer(QPainter& painter, const QString& layer, const QColor& color, double level, double side);

signals:
    void partChanged();
    void colorChanged();
    void levelChanged();

private:
    QString part_;
    QColor color_{0x00, 0xD4, 0xFF};
    double level_ = 0;
    int paintCount_ = 0;
};

}  // namespace ptt::conference
