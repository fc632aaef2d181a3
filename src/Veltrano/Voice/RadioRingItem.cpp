#include "Veltrano/Voice/RadioRingItem.h"

#include <QDateTime>
#include <QPainter>

#include <cmath>

#include "Veltrano/Voice/EffectPainter.h"

namespace ptt::voice {

namespace {
// The antialiasing's fringe around the breath's stroke.
constexpr double kBreathMargin = 4;
// Room for the ripples, which reach 0.7 x the ring's size from the centre.
constexpr double kEffectCanvasRatio = 320.0 / 220.0;
}  // namespace

RadioRingItem::RadioRingItem(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      ticker_(new FrameTicker(std::chrono::milliseconds(breathIntervalMs), [this] { tick(); }, this)),
      onScreen_(new OnScreenWatch(this, [this] { updateTicking(); })) {
    setAntialiasing(true);
    rxColor_ = toQColor(Tint::named(ColorName::green));
    now_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    updateTicking();
}

void RadioRingItem::setRadioState(const QString& name) {
    if (name == stateName_) return;
    stateName_ = name;
    if (name == QLatin1String("rxOnly")) {
        setEffect(RingEffect::rxRipple);
    } else if (name == QLatin1String("txOnly")) {
        setEffect(RingEffect::txPulse);
    } else if (name == QLatin1String("fullDuplex")) {
        setEffect(RingEffect::fullDuplex);
    } else {
        setEffect(RingEffect::idleBreath);
    }
    emit radioStateChanged();
}

void RadioRingItem::setEffect(RingEffect effect) {
    if (effect == effect_) return;
    const bool wasIdle = effect_ == RingEffect::idleBreath;
    effect_ = effect;
    if (effect_ != RingEffect::idleBreath) {
        setScale(1);
        setOpacity(1);
    }
    update();
    if (wasIdle != (effect_ == RingEffect::idleBreath)) emit canvasSizeChanged();
    updateTicking();
}

double RadioRingItem::canvasSize() const {
    if (effect_ == RingEffect::idleBreath) return std::ceil(ringSize_ + idleBreathLineWidth + 2 * kBreathMargin);
    return std::ceil(ringSize_ * kEffectCanvasRatio);
}

void RadioRingItem::setRingSize(double size) {
    const double s = std::isfinite(size) && size > 0 ? size : 0;
    if (s == ringSize_) return;
    ringSize_ = s;
    update();
    emit ringSizeChanged();
    emit canvasSizeChanged();
}

void RadioRingItem::setAmplitude(double amplitude) {
    const double a = effectAmplitude(amplitude);
    if (a == amplitude_) return;
    amplitude_ = a;
    // The breath does not follow the level; the other effects draw it with
    // their next frame.
    emit amplitudeChanged();
}

void RadioRingItem::setRxColor(const QColor& color) {
    if (color == rxColor_) return;
    rxColor_ = color;
    update();
    emit rxColorChanged();
}

bool RadioRingItem::isTicking() const { return ticker_->isRunning(); }

void RadioRingItem::updateTicking() {
    const bool idle = effect_ == RingEffect::idleBreath;
    ticker_->setInterval(std::chrono::milliseconds(idle ? breathIntervalMs : frameIntervalMs));
    ticker_->setRunning(onScreen_->onScreen());
}

void RadioRingItem::tick() {
    if (effect_ == RingEffect::idleBreath) {
        const double t = now_();
        setScale(idleBreathScale(t));
        setOpacity(idleBreathOpacity(t));
    } else {
        update();
    }
}

QColor RadioRingItem::backColor(RingEffect effect, const QColor& rxColor) {
    switch (effect) {
        case RingEffect::idleBreath: return toQColor(Tint::named(ColorName::blue));
        case RingEffect::rxRipple: return rxColor;
        case RingEffect::txPulse:
        case RingEffect::fullDuplex: return toQColor(Tint::named(ColorName::red));
    }
    return rxColor;
}

void RadioRingItem::paint(QPainter* painter) {
    if (effect_ == RingEffect::idleBreath) {
        // The ring at rest, fully opaque: the item's scale and opacity make
        // the breath.
        EffectFrame& ring = frames_.back;
        ring.circleCount = ring.lineCount = 0;
        ring.scale = 1;
        ring.addCircle({width() / 2, height() / 2, ringSize_ / 2, 1, idleBreathLineWidth});
    } else {
        computeRingFrames(frames_, effect_, ringSize_, amplitude_, width(), height(), now_());
    }
    const QColor back = backColor(effect_, rxColor_);
    const bool front = effect_ != RingEffect::idleBreath;
    paintOnPoolThread(*painter, scratch_, [&](QPainter& p) {
        paintEffectFrame(p, frames_.back, back, width(), height());
        if (front) paintEffectFrame(p, frames_.front, rxColor_, width(), height());
    });
}

}  // namespace ptt::voice
