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
#include <map>

#include "Veltrano/Voice/EffectPainter.h"

namespace ptt::voice {

namespace {
// The antialiasing's fringe around the breath's stroke.
constexpr double kBreathMargin = 4;
// Room for the ripples, which reach 0.7 x the ring's size from the centre.
constexpr double kEffectCanvasRatio = 320.0 / 220.0;
// The ripples' period: three rings a third of 1.5 s apart.
constexpr double kRipplePeriod = 0.5;
constexpr double kFrameSeconds = liveFrameIntervalMs / 1000.0;
// The full-duplex transmit pulse runs at this level whatever the voice's.
constexpr double kDuplexTxAmplitude = 0.3;
// The pictures of one state stay below this; past it they are painted anew
// (only reachable on very high pixel ratios).
constexpr std::int64_t kMaxPictureBytes = 24 * 1024 * 1024;

double finiteTime(double t) { return std::isfinite(t) ? t : 0.0; }

void addTxLayers(RingLayers& out, double amplitude, double t) {
    const double intensity = ringIntensity(amplitude);
    const double s = 0.5 + 0.5 * std::sin(3.927 * t);
    out.layer[out.count++] = {ringPictureKey(RingPicture::glow, 0), intensity * (0.3 + 0.5 * s), 0.95 + 0.15 * s};
    const double width = 2 + 2 * intensity * s;
    const int step = static_cast<int>(std::lround((width - 2) / ringWidthStep));
    out.layer[out.count++] = {ringPictureKey(RingPicture::ring, step), 0.4 + 0.3 * s, 1};
}

void addRippleLayer(RingLayers& out, double amplitude, double t) {
    const double phase = std::fmod(t, kRipplePeriod);
    int index = static_cast<int>(std::lround((phase < 0 ? phase + kRipplePeriod : phase) / kFrameSeconds));
    index %= ripplePhases;
    out.layer[out.count++] = {ringPictureKey(RingPicture::ripple, index), ringIntensity(amplitude), 1};
}
}  // namespace

RingLayers ringLayers(RingEffect effect, double amplitude, double t) {
    RingLayers out;
    const double now = finiteTime(t);
    switch (effect) {
        case RingEffect::idleBreath: out.layer[out.count++] = {ringPictureKey(RingPicture::breath, 0), 1, 1}; break;
        case RingEffect::rxRipple: addRippleLayer(out, amplitude, now); break;
        case RingEffect::txPulse: addTxLayers(out, amplitude, now); break;
        case RingEffect::fullDuplex:
            addTxLayers(out, kDuplexTxAmplitude, now);
            addRippleLayer(out, amplitude, now);
            break;
    }
    return out;
}

void addRingPicture(RingFrames& out, RingEffect effect, int key, double size, double cx, double cy) {
    const bool duplex = effect == RingEffect::fullDuplex;
    const double txSize = duplex ? 1.05 * size : size;
    const int index = key % 100;
    switch (static_cast<RingPicture>(key - index)) {
        case RingPicture::breath: out.back.addCircle({cx, cy, size / 2, 1, idleBreathLineWidth}); break;
        case RingPicture::ripple:
            // Drawn at full strength (an amplitude of 1); the level fades it.
            addRxRipples(duplex ? out.front : out.back, duplex ? 0.9 * size : size, 1.0, cx, cy,
                         index * kFrameSeconds);
            break;
        case RingPicture::glow:
            out.back.addCircle({cx, cy, 0.5 * txSize, 0.08, 0});
            out.back.addCircle({cx, cy, 0.59 * txSize, 0.03, 0});
            break;
        case RingPicture::ring: out.back.addCircle({cx, cy, 0.5 * txSize, 1, 2 + index * ringWidthStep}); break;
    }
}

namespace {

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

    ~RingNode() override { clear(); }

    void clear() {
        for (Chain& c : chains) {
            if (c.transform == nullptr) continue;
            removeChildNode(c.transform);
            delete c.transform;  // its children with it
            c = {};
        }
        for (auto& [key, texture] : textures) delete texture;
        textures.clear();
        bytes = 0;
    }

    int generation = -1;
    QSizeF size;
    qreal ratio = 0;
    std::map<int, QSGTexture*> textures;
    std::int64_t bytes = 0;
    Chain chains[RingLayers::max];
};

}  // namespace

RadioRingItem::RadioRingItem(QQuickItem* parent)
    : QQuickItem(parent),
      ticker_(new FrameTicker(std::chrono::milliseconds(breathIntervalMs), [this] { tick(); }, this)),
      onScreen_(new OnScreenWatch(this, [this] { updateTicking(); })) {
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
    if (node->generation != generation_ || node->size != QSizeF(w, h) || node->ratio != ratio ||
        node->bytes > kMaxPictureBytes) {
        node->clear();
        node->generation = generation_;
        node->size = QSizeF(w, h);
        node->ratio = ratio;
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
        QSGTexture*& texture = node->textures[layer.key];
        if (texture == nullptr) {
            QImage picture(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)),
                           QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            picture.setDevicePixelRatio(ratio);
            RingFrames frames;
            addRingPicture(frames, effect_, layer.key, ringSize_, w / 2, h / 2);
            {
                QPainter p(&picture);
                paintEffectFrame(p, frames.back, backColor(effect_, rxColor_), w, h);
                paintEffectFrame(p, frames.front, rxColor_, w, h);
            }
            ++picturesPainted_;
            node->bytes += picture.sizeInBytes();
            texture = win->createTextureFromImage(picture);
            texture->setFiltering(QSGTexture::Linear);
        }
        const bool fresh = chain.transform == nullptr;
        if (fresh) {
            chain.transform = new QSGTransformNode;
            chain.opacity = new QSGOpacityNode;
            chain.image = win->createImageNode();
            chain.image->setOwnsTexture(false);
            chain.image->setFiltering(QSGTexture::Linear);
        }
        if (chain.image->texture() != texture) {
            chain.image->setTexture(texture);
            chain.image->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
        }
        if (chain.image->rect() != QRectF(0, 0, w, h)) chain.image->setRect(QRectF(0, 0, w, h));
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
    cachedBytes_ = node->bytes;
    return node;
}

}  // namespace ptt::voice
