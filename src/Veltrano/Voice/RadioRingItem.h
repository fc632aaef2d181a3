#pragma once

// The radio screen's ring effect as a Qt Quick item: QML binds the screen
// state, the reference size, the level and the receive colour; each frame is
// computed by RadioRingGeometry from the wall clock.
//
// What it costs: a frame paints nothing. Every effect is made of a few
// pictures that repeat: the receive ripples' ten phases (they repeat every
// half second, which the 20 Hz frame grid cuts into ten), the transmit
// pulse's glow (one picture, scaled) and its ring (one picture per half
// pixel of stroke width), the breath's ring at rest. Each is painted once per
// size, pixel ratio, colour and state into a texture; a frame only picks the
// textures and sets their opacity and scale, as the level only fades the
// pictures. The breath moves the item's own scale and opacity at 10 steps a
// second. Nothing ticks while the item is not on screen (hidden, or its window
// hidden or minimised).

#include <QColor>
#include <QQuickItem>

#include <atomic>
#include <cstdint>
#include <functional>

#include "Veltrano/Voice/FrameClock.h"
#include "Veltrano/Voice/RadioRingGeometry.h"

namespace ptt::voice {

class RadioRingItem : public QQuickItem {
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

    // What the scene has drawn: frames built, pictures painted, and the
    // bytes the pictures of the current state hold.
    int framesBuilt() const { return framesBuilt_.load(); }
    int picturesPainted() const { return picturesPainted_.load(); }
    std::int64_t cachedBytes() const { return cachedBytes_.load(); }

    // The colour of the back frame: blue idle, the receive colour while
    // receiving, red while transmitting or in full duplex.
    static QColor backColor(RingEffect effect, const QColor& rxColor);

signals:
    void radioStateChanged();
    void ringSizeChanged();
    void amplitudeChanged();
    void rxColorChanged();
    void canvasSizeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void updateTicking();
    void tick();
    void setEffect(RingEffect effect);
    // Drops the pictures: the next frame paints them anew.
    void invalidatePictures();

    QString stateName_ = QStringLiteral("idle");
    RingEffect effect_ = RingEffect::idleBreath;
    double ringSize_ = 220;
    double amplitude_ = 0;
    QColor rxColor_;
    FrameTicker* ticker_;
    OnScreenWatch onScreen_;
    std::function<double()> now_;
    int generation_ = 0;
    std::atomic<int> framesBuilt_{0};
    std::atomic<int> picturesPainted_{0};
    std::atomic<std::int64_t> cachedBytes_{0};
};

}  // namespace ptt::voice
