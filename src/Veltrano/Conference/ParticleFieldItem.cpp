#include "Veltrano/Conference/ParticleFieldItem.h"

#include <QDateTime>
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

double secondsSinceReferenceDate() {
    // 2001-01-01T00:00:00Z as milliseconds since 1970.
    constexpr qint64 kReferenceMs = 978307200000LL;
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch() - kReferenceMs) / 1000.0;
}

double uniform(double from, double to) {
    // generateDouble() gives [0, 1); the closed end is one value in 2^53.
    return from + (to - from) * QRandomGenerator::global()->generateDouble();
}

// A dot of one column: its size and opacity baked in, on a transparent
// square a pixel larger each side so its edge is smooth.
QImage dotImage(double size, double opacity, qreal dpr) {
    const int side = static_cast<int>(std::ceil((size + 2) * dpr));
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
    : QQuickItem(parent),
      ticker_(new voice::FrameTicker(std::chrono::milliseconds(kBackgroundFrameMs), [this] { advance(); }, this)),
      onScreen_(new voice::OnScreenWatch(this, [this] { updateTicking(); })),
      now_(secondsSinceReferenceDate),
      particles_(makeParticles(uniform)) {
    setFlag(ItemHasContents, true);
    advance();
    updateTicking();
}

void ParticleFieldItem::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    emit runningChanged();
    updateTicking();
}

void ParticleFieldItem::setClock(std::function<double()> now) {
    now_ = std::move(now);
    advance();
}

void ParticleFieldItem::setParticles(const std::array<Particle, kParticleCount>& particles) {
    particles_ = particles;
    particlesChanged_ = true;
    advance();
}

void ParticleFieldItem::updateTicking() { ticker_->setRunning(running_ && onScreen_->onScreen()); }

void ParticleFieldItem::advance() {
    const double t = particleClock(now_ ? now_() : 0.0);
    for (size_t i = 0; i < particles_.size(); ++i) {
        centres_[i] = particleCentre(particles_[i], t, width(), height());
    }
    ++frames_;
    update();
}

void ParticleFieldItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        sizeChanged_ = true;
        advance();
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
    const qreal dpr = win->effectiveDevicePixelRatio();
    QSGNode* root = old;
    if (root && particlesChanged_) {
        // New dots bring new sizes and opacities: new textures.
        delete root;
        root = nullptr;
    }
    particlesChanged_ = false;
    if (!root) {
        root = new QSGNode;
        auto* background = win->createImageNode();
        background->setOwnsTexture(true);
        root->appendChildNode(background);
        for (size_t i = 0; i < particles_.size(); ++i) {
            auto* dot = win->createImageNode();
            dot->setOwnsTexture(true);
            const Particle& p = particles_[i];
            dot->setTexture(win->createTextureFromImage(dotImage(p.size, p.opacity, dpr)));
            root->appendChildNode(dot);
        }
        sizeChanged_ = true;
    }
    auto* background = static_cast<QSGImageNode*>(root->firstChild());
    if (sizeChanged_) {
        const QImage image = gradientImage(static_cast<int>(std::ceil(width() * dpr)),
                                           static_cast<int>(std::ceil(height() * dpr)));
        background->setTexture(win->createTextureFromImage(image));
        background->setRect(QRectF(0, 0, width(), height()));
        sizeChanged_ = false;
    }
    QSGNode* node = background->nextSibling();
    for (size_t i = 0; i < particles_.size() && node; ++i, node = node->nextSibling()) {
        auto* dot = static_cast<QSGImageNode*>(node);
        const double side = particles_[i].size + 2;
        dot->setRect(QRectF(centres_[i].x - side / 2, centres_[i].y - side / 2, side, side));
    }
    return root;
}

}  // namespace ptt::conference
