#include "Veltrano/Voice/PTTEffectItem.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Veltrano/Voice/EffectPainter.h"
#include "Veltrano/Voice/VoiceControls.h"

namespace ptt::voice {

namespace {
// The effects' own timelines ask for up to 60 frames a second; on a
// 70-point button the voice's cadence is enough for circles and dots, and
// it keeps the button's frames those of the rest of the screen.
constexpr int kMinFrameIntervalMs = liveFrameIntervalMs;
}  // namespace

PTTEffectItem::PTTEffectItem(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      ticker_(new FrameTicker(std::chrono::milliseconds(kMinFrameIntervalMs), [this] { update(); }, this)),
      onScreen_(this, [this] {
          if (!isVisible()) restartDotMatrix();
          updateTicking();
      }) {
    setAntialiasing(true);
    now_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    effectRaw_ = QStringLiteral("ripple");
}

void PTTEffectItem::setEffectTypeRaw(const QString& raw) {
    if (raw == effectRaw_) return;
    effectRaw_ = raw;
    const PTTEffectType next = effectFromStored(raw);
    if (next != effect_) {
        effect_ = next;
        restartDotMatrix();
    }
    updateTicking();
    update();
    emit effectTypeChanged();
}

void PTTEffectItem::setAmplitude(double amplitude) {
    const double a = effectAmplitude(amplitude);
    if (a == amplitude_) return;
    amplitude_ = a;
    // While ticking, the next tick draws it: a level arriving between ticks
    // must not ask for a frame of its own.
    if (!ticker_->isRunning()) update();
    emit amplitudeChanged();
}

void PTTEffectItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    emit colorChanged();
}

void PTTEffectItem::setRunning(bool running) {
    if (running == running_) return;
    running_ = running;
    restartDotMatrix();
    updateTicking();
    update();
    emit runningChanged();
}

void PTTEffectItem::restartDotMatrix() {
    dotMatrixShown_ = false;
}

void PTTEffectItem::updateTicking() {
    const int interval = static_cast<int>(std::lround(effectFrameInterval(effect_) * 1000));
    ticker_->setInterval(std::chrono::milliseconds(std::max(interval, kMinFrameIntervalMs)));
    ticker_->setRunning(running_ && onScreen_.onScreen());
}

void PTTEffectItem::paint(QPainter* painter) {
    if (!running_) return;
    DotMatrixState state;
    if (effect_ == PTTEffectType::dotMatrix) {
        if (!dotMatrixShown_) {
            // The first frame draws with phase 0 and no pulse; from the next
            // one on the phase is 2π and the pulse follows the amplitude the
            // effect was shown with.
            dotMatrixShown_ = true;
            dotMatrixPulseAmplitude_ = amplitude_;
            shownClock_.start();
        } else {
            state.phase = 2 * std::numbers::pi;
            state.pulseScale =
                dotMatrixPulseScale(dotMatrixPulseAmplitude_, static_cast<double>(shownClock_.elapsed()) / 1000.0);
        }
    }
    computeEffectFrame(frame_, effect_, amplitude_, width(), height(), now_(), state);
    paintOnPoolThread(*painter, scratch_, [&](QPainter& p) {
        // The button shows the effect clipped to its disc.
        QPainterPath disc;
        disc.addEllipse(QRectF(0, 0, width(), height()));
        p.setClipPath(disc);
        paintEffectFrame(p, frame_, color_, width(), height());
    });
}

void PTTEffectItem::paintFrame(QPainter& painter, PTTEffectType type, double amplitude, const QColor& color,
                               double width, double height, double t, const DotMatrixState& state) {
    EffectFrame frame;
    computeEffectFrame(frame, type, amplitude, width, height, t, state);
    paintEffectFrame(painter, frame, color, width, height);
}

}  // namespace ptt::voice
