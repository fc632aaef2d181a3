#include "Veltrano/Voice/RadioRingItem.h"

#include <QDateTime>
#include <QPainter>

#include <cmath>

#include "Veltrano/Voice/EffectPainter.h"

namespace ptt::voice {

RadioRingItem::RadioRingItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    rxColor_ = toQColor(Tint::named(ColorName::green));
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    connect(this, &QQuickItem::visibleChanged, this, [this] { updateTicking(); });
    now_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    updateTicking();
}

void RadioRingItem::setRadioState(const QString& name) {
    if (name == stateName_) return;
    stateName_ = name;
    if (name == QLatin1String("rxOnly")) {
        effect_ = RingEffect::rxRipple;
    } else if (name == QLatin1String("txOnly")) {
        effect_ = RingEffect::txPulse;
    } else if (name == QLatin1String("fullDuplex")) {
        effect_ = RingEffect::fullDuplex;
    } else {
        effect_ = RingEffect::idleBreath;
    }
    update();
    emit radioStateChanged();
}

void RadioRingItem::setRingSize(double size) {
    const double s = std::isfinite(size) && size > 0 ? size : 0;
    if (s == ringSize_) return;
    ringSize_ = s;
    update();
    emit ringSizeChanged();
}

void RadioRingItem::setAmplitude(double amplitude) {
    const double a = effectAmplitude(amplitude);
    if (a == amplitude_) return;
    amplitude_ = a;
    update();
    emit amplitudeChanged();
}

void RadioRingItem::setRxColor(const QColor& color) {
    if (color == rxColor_) return;
    rxColor_ = color;
    update();
    emit rxColorChanged();
}

void RadioRingItem::updateTicking() {
    if (isVisible()) {
        timer_.start(frameIntervalMs);
    } else {
        timer_.stop();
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
    computeRingFrames(frames_, effect_, ringSize_, amplitude_, width(), height(), now_());
    paintEffectFrame(*painter, frames_.back, backColor(effect_, rxColor_), width(), height());
    paintEffectFrame(*painter, frames_.front, rxColor_, width(), height());
}

}  // namespace ptt::voice
