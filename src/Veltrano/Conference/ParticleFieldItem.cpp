#include "Veltrano/Conference/ParticleFieldItem.h"

#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Voice/FrameClock.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGTexture>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ptt::conference {

namespace {

double uniform(double from, double to) {
    // generateDouble() gives [0, 1); the closed end is one value in 2^53.
    return from + (to - from) * QRandomGenerator::global()->generateDouble();
}

// A dot of one column: its size and opacity baked in, on a transparent
// square a pixel larger each side so its edge is smooth.
QImage dotImage(double size, double opacity, qreal dpr) {
    const int side = ParticleDrift::squareSide(size, dpr);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    QColor c(kCyan);
    c.setAlphaF(static_cast<float>(opacity));
    p.setBrush(c);
    const double d = size * dpr;
    p.drawEllipse(QRectF((side - d) / 2, (side - d) / 2, d, d));
    return image;
}

}  // namespace

ParticleFieldItem::ParticleFieldItem(QQuickItem* parent)
    : QQuickItem(parent), clock_(std::make_shared<QtAppClock>()), onScreen_(this, [this] { updateMoving(); }) {
    setFlag(ItemHasContents, true);
    drift_.setParticles(makeParticles(uniform));
    alarm_ = clock_->alarm(this, [this] { wake(); });
    updateMoving();
}

ParticleFieldItem::~ParticleFieldItem() = default;

void ParticleFieldItem::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    emit runningChanged();
    updateMoving();
}

void ParticleFieldItem::setClock(std::shared_ptr<AppClock> clock) {
    if (!clock) return;
    alarm_.reset();
    clock_ = std::move(clock);
    alarm_ = clock_->alarm(this, [this] { wake(); });
    lastMoveMs_ = INT64_MIN / 2;
    moving_ = false;
    updateMoving();
}

void ParticleFieldItem::setParticles(const std::array<Particle, kParticleCount>& particles) {
    drift_.setParticles(particles);
    particlesChanged_ = true;
    place(clock_->now());
    if (moving_) scheduleNext(clock_->now());
}

qreal ParticleFieldItem::devicePixelRatio() const {
    const QQuickWindow* win = window();
    return win ? win->effectiveDevicePixelRatio() : 1.0;
}

void ParticleFieldItem::updateMoving() {
    const bool moving = running_ && onScreen_.onScreen();
    if (moving == moving_) return;
    moving_ = moving;
    if (moving) {
        // Back on screen: the dots stand where the clock says by now.
        wake();
    } else {
        alarm_->stop();
    }
}

void ParticleFieldItem::wake() {
    if (!moving_) return;
    const double now = clock_->now();
    place(now);
    scheduleNext(now);
}

void ParticleFieldItem::place(double seconds) {
    drift_.setArea(width(), height(), devicePixelRatio());
    const ParticleDrift::Moved moved = drift_.moveTo(seconds);
    if (moved.none()) return;
    dirtyDots_ |= moved;
    lastMoveMs_ = clock_->monotonicMs();
    ++moves_;
    update();
}

void ParticleFieldItem::scheduleNext(double seconds) {
    const double wait = drift_.secondsToNextMove(seconds);
    if (!std::isfinite(wait)) {
        alarm_->stop();
        return;
    }
    // A whole millisecond after the crossing: at the crossing itself the dot
    // still stands on its row, and the half millisecond more absorbs the
    // rounding of the wait, so one wake-up finds the dot moved. More than a
    // minute away is looked at again in a minute.
    const int64_t nowMs = clock_->monotonicMs();
    const int64_t crossed = nowMs + static_cast<int64_t>(std::floor(std::min(wait, 60.0) * 1000.0 + 0.5)) + 1;
    // Then the next boundary of the frame grid after the last move: at most
    // 20 moves a second (crossings that come sooner share a frame), on the
    // moments the talk button's halo steps on too, so the two share frames.
    const int64_t due = backgroundFrameAtOrAfter(std::max(crossed, lastMoveMs_ + 1));
    alarm_->start(std::chrono::milliseconds(std::max<int64_t>(due - nowMs, 1)));
}

void ParticleFieldItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() == oldGeometry.size()) return;
    sizeChanged_ = true;
    place(clock_->now());
    if (moving_) scheduleNext(clock_->now());
}

void ParticleFieldItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) {
        // The dots on the pixels of the new ratio (their textures follow
        // at the next sync).
        place(clock_->now());
        if (moving_) scheduleNext(clock_->now());
    }
}

QImage ParticleFieldItem::gradientImage(int width, int height) {
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    const auto stops = backgroundStops();
    for (size_t i = 0; i < stops.size(); ++i) g.setColorAt(static_cast<double>(i) / (stops.size() - 1), stops[i]);
    p.fillRect(image.rect(), g);
    return image;
}

QSGNode* ParticleFieldItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* win = window();
    if (!win || width() <= 0 || height() <= 0) {
        delete old;
        sizeChanged_ = true;
        return nullptr;
    }
    const qreal dpr = drift_.devicePixelRatio();
    QSGNode* root = old;
    if (root && (particlesChanged_ || dpr != textureDpr_)) {
        // New dots or a new pixel ratio: new textures.
        delete root;
        root = nullptr;
    }
    particlesChanged_ = false;
    textureDpr_ = dpr;
    const auto& particles = drift_.particles();
    if (!root) {
        root = new QSGNode;
        auto* background = win->createImageNode();
        background->setOwnsTexture(true);
        background->setFiltering(QSGTexture::Nearest);
        root->appendChildNode(background);
        for (const Particle& p : particles) {
            auto* dot = win->createImageNode();
            dot->setOwnsTexture(true);
            // Drawn one texel to a device pixel: no filtering to do.
            dot->setFiltering(QSGTexture::Nearest);
            dot->setTexture(win->createTextureFromImage(dotImage(p.size, p.opacity, dpr)));
            root->appendChildNode(dot);
        }
        sizeChanged_ = true;
        dirtyDots_.set();
    }
    auto* background = static_cast<QSGImageNode*>(root->firstChild());
    if (sizeChanged_) {
        const QImage image = gradientImage(static_cast<int>(std::ceil(width() * dpr)),
                                           static_cast<int>(std::ceil(height() * dpr)));
        background->setTexture(win->createTextureFromImage(image));
        background->setRect(QRectF(0, 0, image.width() / dpr, image.height() / dpr));
        sizeChanged_ = false;
    }
    // Only the dots that moved: each marks its old and new square dirty,
    // nothing else of the window.
    const auto& squares = drift_.squares();
    QSGNode* node = background->nextSibling();
    for (size_t i = 0; i < squares.size() && node; ++i, node = node->nextSibling()) {
        if (!dirtyDots_.test(i)) continue;
        const PixelSquare& s = squares[i];
        static_cast<QSGImageNode*>(node)->setRect(QRectF(s.x / dpr, s.y / dpr, s.side / dpr, s.side / dpr));
    }
    dirtyDots_.reset();
    return root;
}

}  // namespace ptt::conference
