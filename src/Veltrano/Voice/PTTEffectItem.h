#pragma once

// The talk-button effect as a painted Qt Quick item. QML binds the effect
// (its stored raw text), the amplitude, the colour and whether it runs; the
// item paints frames computed by EffectGeometry. It ticks on the shared
// frame grid (at the voice's cadence, `liveFrameIntervalMs`) only while running and on screen,
// so an idle button, or one in a hidden or minimised window, costs nothing.

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickPaintedItem>

#include <functional>

#include "Veltrano/Voice/EffectGeometry.h"
#include "Veltrano/Voice/FrameClock.h"

namespace ptt::voice {

class PTTEffectItem : public QQuickPaintedItem {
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

    void paint(QPainter* painter) override;

    // Paints one frame of an effect onto a painter; what the item does per
    // frame, usable without a scene.
    static void paintFrame(QPainter& painter, PTTEffectType type, double amplitude, const QColor& color,
                           double width, double height, double t, const DotMatrixState& state = {});

signals:
    void effectTypeChanged();
    void amplitudeChanged();
    void colorChanged();
    void runningChanged();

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
    QImage scratch_;
    QElapsedTimer shownClock_;
    bool dotMatrixShown_ = false;
    double dotMatrixPulseAmplitude_ = 0;
};

}  // namespace ptt::voice
