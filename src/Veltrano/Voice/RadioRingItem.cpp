#include "Veltrano/Voice/RadioRingItem.h"

#include <QDateTime>
#include <QImage>
#include <QMatrix4x4>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>

#include "Veltrano/Voice/EffectPainter.h"
#include "Veltrano/Voice/ScenePictures.h"

namespace ptt::voice {

namespace {
// The antialiasing's fringe around the breath's stroke.
constexpr double kBreathMargin = 4;
// Room for the ripples, which reach 0.7 x the ring's size from the centre.
constexpr double kEffectCanvasRatio = 320.0 / 220.0;
// The pictures of one state stay below this: at most 16 (full duplex: ten
// ripple phases, the glow, five ring widths), 4.2 MB on the 320 canvas at a
// pixel ratio of 1 (receiving 3.4, transmitting 1.3), four times that at 2.
// Past it (higher ratios) they are dropped and painted anew as frames need
// them.
constexpr std::int64_t kMaxPictureBytes = 32 * 1024 * 1024;
static_assert(ringFrameStepMs == liveFrameIntervalMs, "the ripples' pictures are cut on the frame grid");

// The scene's side: the textures of the current pictures, and a chain of
// transform, opacity and image per layer. The root is a transform node (kept
// at identity) rather than a plain node: the software renderer places a
// changed or added node from its parent's recorded state, and it records
// none for plain nodes, so layers under one were drawn at the window's origin.
class RingNode : public QSGTransformNode {
public:
    struct Chain {
        QSGTransformNode* transform = nullptr;
        QSGOpacityNode* opacity = nullptr;
        QSGImageNode* image = nullptr;
    };

    ~RingNode() override { dropChains(); }

    void dropChains() {
        for (Chain& c : chains) {
            if (c.transform == nullptr) continue;
            removeChildNode(c.transform);
            delete c.transform;  // its children with it
            c = {};
        }
    }

    ScenePictures pictures;
    Chain chains[RingLayers::max];
};

// How far a picture's circles reach from the canvas's centre, with a pixel
// for the antialiasing.
double reach(const RingFrames& frames) {
    double r = 0;
    for (const EffectFrame* f : {&frames.back, &frames.front}) {
        for (std::size_t i = 0; i < f->circleCount; ++i) {
            const EffectCircle& c = f->circles[i];
            r = std::max(r, c.radius + c.lineWidth / 2 + 1);
        }
    }
    return r;
}

// A picture drawn only over the square its circles reach (the transmit ring
// covers half the canvas): less to paint, keep and draw each frame. Kept
// centred on whole units so the pictures line up with the canvas.
const ScenePictures::Picture& paintPicture(ScenePictures& pictures, int key, QQuickWindow& win,
                                          const RingFrames& frames, const QColor& back, const QColor& front, double w,
                                          double h, qreal ratio) {
    const double r = reach(frames);
    const double x = std::max(0.0, std::floor(w / 2 - r));
    const double y = std::max(0.0, std::floor(h / 2 - r));
    const QRectF rect(x, y, w - 2 * x, h - 2 * y);
    QImage image(static_cast<int>(std::ceil(rect.width() * ratio)), static_cast<int>(std::ceil(rect.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    {
        QPainter p(&image);
        p.translate(-x, -y);
        paintEffectFrame(p, frames.back, back, w, h);
        paintEffectFrame(p, frames.front, front, w, h);
    }
    QSGTexture* texture = win.createTextureFromImage(image);
    texture->setFiltering(QSGTexture::Linear);
    return pictures.add(key, texture, rect, image.sizeInBytes());
}

}  // namespace

RadioRingItem::RadioRingItem(QQuickItem* parent)
    : QQuickItem(parent),
      ticker_(new FrameTicker(std::chrono::milliseconds(breathIntervalMs), [this] { tick(); }, this)),
      onScreen_(this, [this] { updateTicking(); }) {
    setFlag(ItemHasContents, true);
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
    invalidatePictures();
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
    invalidatePictures();
    emit ringSizeChanged();
    emit canvasSizeChanged();
}

void RadioRingItem::setAmplitude(double amplitude) {
    const double a = effectAmplitude(amplitude);
    if (a == amplitude_) return;
    amplitude_ = a;
    // The breath does not follow the level; the other effects show it with
    // their next frame.
    emit amplitudeChanged();
}

void RadioRingItem::setRxColor(const QColor& color) {
    if (color == rxColor_) return;
    rxColor_ = color;
    invalidatePictures();
    emit rxColorChanged();
}

void RadioRingItem::invalidatePictures() {
    ++generation_;
    update();
}

void RadioRingItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

void RadioRingItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) update();
}

bool RadioRingItem::isTicking() const { return ticker_->isRunning(); }

void RadioRingItem::updateTicking() {
    const bool idle = effect_ == RingEffect::idleBreath;
    ticker_->setInterval(std::chrono::milliseconds(idle ? breathIntervalMs : frameIntervalMs));
    ticker_->setRunning(onScreen_.onScreen());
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

QSGNode* RadioRingItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<RingNode*>(old);
    QQuickWindow* win = window();
    const double w = width();
    const double h = height();
    if (win == nullptr || !(w > 0) || !(h > 0)) {
        delete node;
        cachedBytes_ = 0;
        return nullptr;
    }
    if (node == nullptr) node = new RingNode;
    const qreal ratio = win->effectiveDevicePixelRatio();
    if (node->pictures.bytes() > kMaxPictureBytes || !node->pictures.isFor(generation_, QSizeF(w, h), ratio)) {
        node->dropChains();
        node->pictures.renew(generation_, QSizeF(w, h), ratio);
    }
    ++framesBuilt_;

    const RingLayers layers = ringLayers(effect_, amplitude_, now_());
    for (int i = 0; i < RingLayers::max; ++i) {
        RingNode::Chain& chain = node->chains[i];
        if (i >= layers.count) {
            if (chain.opacity != nullptr) chain.opacity->setOpacity(0);
            continue;
        }
        const RingLayer& layer = layers.layer[i];
        const ScenePictures::Picture* shown = node->pictures.show(layer.key);
        if (shown == nullptr) {
            RingFrames frames;
            addRingPicture(frames, effect_, layer.key, ringSize_, w / 2, h / 2);
            shown = &paintPicture(node->pictures, layer.key, *win, frames, backColor(effect_, rxColor_), rxColor_, w,
                                  h, ratio);
            ++picturesPainted_;
        }
        const ScenePictures::Picture& picture = *shown;
        QSGTexture* texture = picture.texture;
        const bool fresh = chain.transform == nullptr;
        if (fresh) {
            chain.transform = new QSGTransformNode;
            chain.opacity = new QSGOpacityNode;
            chain.image = win->createImageNode();
            chain.image->setOwnsTexture(false);
        }
        // The layers of a turn are sampled without blending neighbours. All
        // but the glow lie pixel for pixel, where both samplings give the
        // same pixels, but a smooth one keeps Qt's raster engine off its
        // blitting path: it fills the picture row by row instead and, past
        // 96 rows, hands the rows to its thread pool and waits for them, at
        // every frame. The glow, scaled, is one faint flat colour that looks
        // the same either way, at about a third of the cost. The breath's
        // thin ring is scaled with the whole item and stays smooth.
        const auto filtering = effect_ == RingEffect::idleBreath ? QSGTexture::Linear : QSGTexture::Nearest;
        if (chain.image->filtering() != filtering) chain.image->setFiltering(filtering);
        if (chain.image->texture() != texture) {
            chain.image->setTexture(texture);
            chain.image->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
        }
        if (chain.image->rect() != picture.rect) chain.image->setRect(picture.rect);
        if (fresh) {
            // Into the scene only once it has a picture to draw.
            chain.transform->appendChildNode(chain.opacity);
            chain.opacity->appendChildNode(chain.image);
            node->appendChildNode(chain.transform);
        }
        QMatrix4x4 m;
        if (layer.scale != 1.0) {
            m.translate(static_cast<float>(w / 2), static_cast<float>(h / 2));
            m.scale(static_cast<float>(layer.scale));
            m.translate(static_cast<float>(-w / 2), static_cast<float>(-h / 2));
        }
        if (chain.transform->matrix() != m) chain.transform->setMatrix(m);
        chain.opacity->setOpacity(std::clamp(layer.opacity, 0.0, 1.0));
    }
    cachedBytes_ = node->pictures.bytes();
    return node;
}

}  // namespace ptt::voice
