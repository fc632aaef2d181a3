#pragma once

// A speaker tile's avatar ring as painted items: the faint ring with the
// level arc (clockwise from the top, round caps, a soft glow), and the halo
// (a soft disc). The halo paints once and breathes by its item opacity, so
// only the arc repaints when a level arrives.

#include <QColor>
#include <QQuickPaintedItem>

namespace ptt::multispeaker {

class SpeakerRingItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double arcEnd READ arcEnd WRITE setArcEnd NOTIFY arcEndChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    explicit SpeakerRingItem(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double arcEnd() const { return arcEnd_; }
    // Clamped to 0..1; a value that is not a number draws no arc.
    void setArcEnd(double end);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);

    void paint(QPainter* painter) override;

signals:
    void colorChanged();
    void arcEndChanged();
    void lineWidthChanged();

private:
    QColor color_{0x00, 0xD4, 0xFF};
    double arcEnd_ = 0;
    double lineWidth_ = 3;
};

class SpeakerHaloItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit SpeakerHaloItem(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void colorChanged();

private:
    QColor color_{0x30, 0xD1, 0x58};
};

}  // namespace ptt::multispeaker
