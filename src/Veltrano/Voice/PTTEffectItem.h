#pragma once

// The talk-button effect as a Qt Quick item. QML binds the effect (its
// stored raw text), the amplitude, the colour and whether it runs; the item
// shows frames computed by EffectGeometry. It ticks on the shared frame grid
// (at the voice's cadence, `liveFrameIntervalMs`) only while running and on
// screen, so an idle button, or one in a hidden or minimised window, costs
// nothing.
//
// What a frame costs: the effects repeat (`effectCycle`) and follow the
// level in twelfths, so each frame is one of a few pictures, painted once
// per size, pixel ratio, colour and effect and then only picked: a warm
// frame swaps a texture and draws it pixel for pixel, nothing is painted and
// nothing goes through Qt's thread pool. The pictures stay under a few MB
// (the least recently shown go first). The particles, which never repeat,
// are painted at each frame.

#include <QColor>
#include <QElapsedTimer>
#include <QQuickItem>

#include <atomic>
#include <cstdint>
#include <functional>

#include "Veltrano/Voice/EffectGeometry.h"
#include "Veltrano/Voice/FrameClock.h"

class QPainter;

namespace ptt::voice {

class PTTEffectItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString effectType READ effectTypeRaw WRITE setEffectTypeRaw NOTIFY effectTypeChanged)
    Q_PROPERTY(double amplitude READ amplitude WRITE setAmplitude NOTIFY amplitudeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
    explicit PTTEffectItem(QQuickItem* parent = nullptr);

    QString effectTypeRaw() const { return effectRaw_; }
    void setEffectTypeRaw(const QString& raw);
    PTTEffectType effectType() const { return effect_; }
    double amplitude() const { return amplitude_; }
    void setAmplitude(double amplitude);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool running() const { return running_; }
    void setRunning(bool running);
    bool isTicking() const { return ticker_->isRunning(); }

    // Seconds since 1970 for each frame; the wall clock unless replaced.
    void setTimeSource(std::function<double()> source) { now_ = std::move(source); }

    // What the scene has drawn: frames built, pictures painted, and the
    // bytes the kept pictures hold.
    int framesBuilt() const { return framesBuilt_.load(); }
    int picturesPainted() const { return picturesPainted_.load(); }
    std::int64_t cachedBytes() const { return cachedBytes_.load(); }

    // Paints one frame of an effect onto a painter; what a picture holds
    // (there clipped to the button's disc), usable without a scene.
    static void paintFrame(QPainter& painter, PTTEffectType type, double amplitude, const QColor& color,
                           double width, double height, double t, const DotMatrixState& state = {});

signals:
    void effectTypeChanged();
    void amplitudeChanged();
    void colorChanged();
    void runningChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void updateTicking();
    // The dot matrix starts afresh whenever it is chosen or shown again.
    void restartDotMatrix();

    QString effectRaw_;
    PTTEffectType effect_ = PTTEffectType::ripple;
    double amplitude_ = 0;
    QColor color_{Qt::red};
    bool running_ = false;
    FrameTicker* ticker_;
    OnScreenWatch onScreen_;
    std::function<double()> now_;
    EffectFrame frame_;
    QElapsedTimer shownClock_;
    bool dotMatrixShown_ = false;
    double dotMatrixPulseAmplitude_ = 0;
    int generation_ = 0;
    std::atomic<int> framesBuilt_{0};
    std::atomic<int> picturesPainted_{0};
    std::atomic<std::int64_t> cachedBytes_{0};
};

}  // namespace ptt::voice
