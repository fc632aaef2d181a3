#pragma once

// The radio screen's ring effect as a painted Qt Quick item: QML binds the
// screen state, the reference size, the level and the receive colour; each
// frame is computed by RadioRingGeometry from the wall clock and painted by
// the talk effects' painter.
//
// What it costs: the idle breath (on screen for as long as the radio screen
// is) paints its ring once and breathes by the item's own scale and opacity,
// at 10 steps a second: no repaint, a dirty region the ring's size. The
// receive and transmit effects follow the level, so they repaint, at the
// voice's cadence on the shared frame grid (`liveFrameIntervalMs`). Nothing ticks while the item is
// not on screen (hidden, or its window hidden or minimised).

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

#include <functional>

#include "Veltrano/Voice/FrameClock.h"
#include "Veltrano/Voice/RadioRingGeometry.h"

namespace ptt::voice {

class RadioRingItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString radioState READ radioState WRITE setRadioState NOTIFY radioStateChanged)
    Q_PROPERTY(double ringSize READ ringSize WRITE setRingSize NOTIFY ringSizeChanged)
    Q_PROPERTY(double amplitude READ amplitude WRITE setAmplitude NOTIFY amplitudeChanged)
    Q_PROPERTY(QColor rxColor READ rxColor WRITE setRxColor NOTIFY rxColorChanged)
    // The side of the square the effect needs (QML sizes the item to it):
    // the breathing ring's own size while idle, room for the ripples else.
    Q_PROPERTY(double canvasSize READ canvasSize NOTIFY canvasSizeChanged)

public:
    static constexpr int frameIntervalMs = liveFrameIntervalMs;
    // A multiple of the voice's cadence, so that the two share frames.
    static constexpr int breathIntervalMs = 2 * liveFrameIntervalMs;

    explicit RadioRingItem(QQuickItem* parent = nullptr);

    QString radioState() const { return stateName_; }
    void setRadioState(const QString& name);
    double ringSize() const { return ringSize_; }
    void setRingSize(double size);
    double amplitude() const { return amplitude_; }
    void setAmplitude(double amplitude);
    QColor rxColor() const { return rxColor_; }
    void setRxColor(const QColor& color);
    double canvasSize() const;
    bool isTicking() const;
    RingEffect effect() const { return effect_; }

    // Seconds since 1970 for each frame; the wall clock unless replaced.
    void setTimeSource(std::function<double()> source) { now_ = std::move(source); }

    void paint(QPainter* painter) override;

    // The colour of the back frame: blue idle, the receive colour while
    // receiving, red while transmitting or in full duplex.
    static QColor backColor(RingEffect effect, const QColor& rxColor);

signals:
    void radioStateChanged();
    void ringSizeChanged();
    void amplitudeChanged();
    void rxColorChanged();
    void canvasSizeChanged();

private:
    void updateTicking();
    void tick();
    void setEffect(RingEffect effect);

    QString stateName_ = QStringLiteral("idle");
    RingEffect effect_ = RingEffect::idleBreath;
    double ringSize_ = 220;
    double amplitude_ = 0;
    QColor rxColor_;
    FrameTicker* ticker_;
    OnScreenWatch* onScreen_;
    std::function<double()> now_;
    RingFrames frames_;
    QImage scratch_;
};

}  // namespace ptt::voice
