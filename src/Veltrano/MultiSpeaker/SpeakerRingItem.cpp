#include "Veltrano/MultiSpeaker/SpeakerRingItem.h"

#include "Veltrano/MultiSpeaker/MultiSpeakerRules.h"
#include "Veltrano/Voice/FrameClock.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace ptt::multispeaker {

namespace {
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}
}  // namespace

SpeakerRingItem::SpeakerRingItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), ticker_(new voice::FrameTicker(kArcFrame, [this] { step(); }, this)) {
    setAntialiasing(true);
}

void SpeakerRingItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void SpeakerRingItem::setArcEnd(double end) {
    const double clamped = std::isfinite(end) ? std::clamp(end, 0.0, 1.0) : 0.0;
    if (clamped == arcEnd_) return;
    arcEnd_ = clamped;
    emit arcEndChanged();
    if (!arcStepVisible(shown_, arcEnd_, ringDiameter())) {
        // Back to (nearly) where it is drawn: a pending step has nothing to show.
        ticker_->setRunning(false);
        return;
    }
    if (!isVisible() || !voice::windowShowsFrames(window())) {
        // Nothing on screen: draw the new end when shown.
        ticker_->setRunning(false);
        shown_ = arcEnd_;
        update();
        return;
    }
    // The drawing waits for the ticker's next step; ends arriving before
    // it only move where that step goes.
    ticker_->setRunning(true);
}

void SpeakerRingItem::step() {
    ticker_->setRunning(false);
    if (shown_ == arcEnd_) return;
    shown_ = arcEnd_;
    update();
}

void SpeakerRingItem::setLineWidth(double width) {
    if (!std::isfinite(width) || width == lineWidth_) return;
    lineWidth_ = std::max(0.0, width);
    emit lineWidthChanged();
    update();
}

double SpeakerRingItem::ringDiameter() const {
    // The glow needs a few points around the ring: the ring's diameter is
    // the item's side less that margin.
    const double margin = 6;
    return std::min(width(), height()) - 2 * margin;
}

void SpeakerRingItem::paint(QPainter* painter) {
    const double diameter = ringDiameter();
    if (!(diameter > 0)) return;
    const QQuickWindow* win = window();
    const double dpr = win ? win->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
    const double radius = diameter / 2 * dpr;
    const double line = lineWidth_ * dpr;
    if (!raster_ || raster_->pixels() != pixels || raster_->radius() != radius || raster_->lineWidth() != line) {
        raster_.emplace(pixels, radius, line, (lineWidth_ + 5) * dpr);
        pixels_ = QImage();
    }
    raster_->render(pixels_, color_, shown_);
    pixels_.setDevicePixelRatio(dpr);
    painter->drawImage(QPointF(0, 0), pixels_);
}

SpeakerHaloItem::SpeakerHaloItem(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      ticker_(new voice::FrameTicker(kHaloFrame, [this] { step(); }, this)),
      onScreen_(this, [this] { updateRunning(); }) {
    setAntialiasing(true);
    setOpacity(0);
    setVisible(false);
}

void SpeakerHaloItem::setTalking(bool talking) {
    if (talking == talking_) return;
    talking_ = talking;
    emit talkingChanged();
    phaseStart_ = ticker_->isRunning() ? static_cast<int>(ticker_->elapsedMs()) : 0;
    if (talking_) {
        // The breath starts at its low point at once.
        setBreath(haloBreath(0));
    } else {
        fadeFrom_ = breath_;
    }
    updateRunning();
}

void SpeakerHaloItem::updateRunning() {
    const bool wanted = talking_ || breath_ > 0;
    if (!onScreen_.onScreen()) {
        ticker_->setRunning(false);
        // Unseen, a fade has nothing to show; a breath starts over when seen.
        if (!talking_) setBreath(0);
        return;
    }
    if (wanted && !ticker_->isRunning()) {
        phaseStart_ = 0;
        if (talking_) setBreath(haloBreath(0));
    }
    ticker_->setRunning(wanted);
}

void SpeakerHaloItem::step() {
    const int elapsed = static_cast<int>(ticker_->elapsedMs()) - phaseStart_;
    if (talking_) {
        setBreath(haloBreath(elapsed / 1000.0));
        return;
    }
    setBreath(haloFade(fadeFrom_, elapsed));
    if (breath_ <= 0) ticker_->setRunning(false);
}

void SpeakerHaloItem::setBreath(double breath) {
    if (breath == breath_) return;
    breath_ = breath;
    // Opacity only: the disc itself is painted once.
    setOpacity(breath_);
    setVisible(breath_ > 0);
    emit breathChanged();
}

void SpeakerHaloItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

namespace {
// The halo's disc for one size and colour, drawn once and shared by every
// tile (and every tile made again while the grid scrolls).
QImage haloDisc(double width, double height, double dpr, const QColor& color) {
    struct Key {
        double width, height, dpr;
        QRgb rgba;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        QImage image;
    };
    static std::mutex lock;
    static std::vector<Entry> cache;  // a room shows a size or two in two colours
    const Key key{width, height, dpr, color.rgba()};
    const std::lock_guard<std::mutex> hold(lock);
    for (const Entry& e : cache) {
        if (e.key == key) return e.image;
    }
    QImage image(static_cast<int>(std::ceil(width * dpr)), static_cast<int>(std::ceil(height * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(dpr);
    const double r = std::min(width, height) / 2;
    // A blurred disc: full inside, fading out across its rim.
    QRadialGradient g(QPointF(width / 2, height / 2), r);
    g.setColorAt(0, color);
    g.setColorAt(0.45, color);
    g.setColorAt(1, withAlpha(color, 0));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawEllipse(QPointF(width / 2, height / 2), r, r);
    painter.end();
    if (cache.size() >= 8) cache.erase(cache.begin());
    cache.push_back(Entry{key, image});
    return image;
}
}  // namespace

void SpeakerHaloItem::paint(QPainter* painter) {
    if (!(std::min(width(), height()) > 0)) return;
    const QQuickWindow* win = window();
    const QImage disc = haloDisc(width(), height(), win ? win->effectiveDevicePixelRatio() : 1.0, color_);
    painter->drawImage(QPointF(0, 0), disc);
}

}  // namespace ptt::multispeaker
