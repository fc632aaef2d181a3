#include "Veltrano/Voice/PTTEffectItem.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "Veltrano/Voice/EffectPainter.h"
#include "Veltrano/Voice/ScenePictures.h"
#include "Veltrano/Voice/VoiceControls.h"

namespace ptt::voice {

namespace {
// The effects' own timelines ask for up to 60 frames a second; on a
// 70-point button the voice's cadence is enough for circles and dots, and
// it keeps the button's frames those of the rest of the screen.
constexpr int kMinFrameIntervalMs = liveFrameIntervalMs;

// The ripple's 30 phases at the levels a voice goes through take some 3 MB
// at a pixel ratio of 1; past this (times the ratio's square, as the
// pictures grow with it, up to a ceiling) the least recently shown go.
constexpr std::int64_t kMaxPictureBytes = 4 * 1024 * 1024;
constexpr std::int64_t kMaxPictureBytesAnyRatio = 16 * 1024 * 1024;

// One picture per level step, cycle step and (dot matrix) pulse size and
// first frame.
constexpr int kLevelKeys = effectLevelSteps + 1;
constexpr int kMaxCycleSteps = 128;

// The scene's side: the kept pictures and the one image node showing the
// current one. The root is a transform node (kept at identity): the software
// renderer places a changed node from its parent's recorded state, and it
// records none for plain nodes.
class EffectNode : public QSGTransformNode {
public:
    ~EffectNode() override {
        hideImage();
        pictures.clear();
        delete live;
        delete image;
    }

    // Out of the scene while it has no picture to show.
    void hideImage() {
        if (image != nullptr && image->parent() != nullptr) removeChildNode(image);
    }

    std::int64_t budget() const {
        const qreal ratio = pictures.ratio();
        return std::min(kMaxPictureBytesAnyRatio, static_cast<std::int64_t>(static_cast<double>(kMaxPictureBytes) *
                                                                             std::max(1.0, ratio * ratio)));
    }

    ScenePictures pictures;
    QSGImageNode* image = nullptr;
    QSGTexture* live = nullptr;  // the particles' frame of the moment
    QImage scratch;
};

}  // namespace

PTTEffectItem::PTTEffectItem(QQuickItem* parent)
    : QQuickItem(parent),
      ticker_(new FrameTicker(std::chrono::milliseconds(kMinFrameIntervalMs), [this] { update(); }, this)),
      onScreen_(this, [this] {
          if (!isVisible()) restartDotMatrix();
          updateTicking();
      }) {
    setFlag(ItemHasContents, true);
    now_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    effectRaw_ = QStringLiteral("ripple");
}

void PTTEffectItem::setEffectTypeRaw(const QString& raw) {
    if (raw == effectRaw_) return;
    effectRaw_ = raw;
    const PTTEffectType next = effectFromStored(raw);
    if (next != effect_) {
        effect_ = next;
        ++generation_;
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
    ++generation_;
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

void PTTEffectItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

void PTTEffectItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) update();
}

QSGNode* PTTEffectItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<EffectNode*>(old);
    QQuickWindow* win = window();
    const double w = width();
    const double h = height();
    if (win == nullptr || !(w > 0) || !(h > 0)) {
        delete node;
        cachedBytes_ = 0;
        return nullptr;
    }
    if (node == nullptr) {
        node = new EffectNode;
        node->image = win->createImageNode();
        node->image->setOwnsTexture(false);
        // Pictures lie pixel for pixel; sampled smoothly, Qt's raster
        // engine would fill them row by row through its thread pool.
        node->image->setFiltering(QSGTexture::Nearest);
    }
    const qreal ratio = win->effectiveDevicePixelRatio();
    if (!node->pictures.isFor(generation_, QSizeF(w, h), ratio)) {
        node->hideImage();
        node->pictures.renew(generation_, QSizeF(w, h), ratio);
    }
    ++framesBuilt_;
    if (!running_) {
        // Keeps its pictures for the next turn and draws nothing.
        node->hideImage();
        cachedBytes_ = node->pictures.bytes();
        return node;
    }

    // The frame to show: for a repeating effect, the step of its cycle and
    // the level's step, each picture's key.
    DotMatrixState state;
    double t = now_();
    double level = effectLevel(effect_, amplitude_);
    int key = -1;
    if (const std::optional<EffectCycle> cycle = effectCycle(effect_)) {
        const int levelStep = effectLevelStep(effect_, amplitude_);
        level = static_cast<double>(levelStep) / effectLevelSteps;
        int first = 0;
        int pulseStep = 0;
        int step = 0;
        if (effect_ == PTTEffectType::dotMatrix) {
            if (!dotMatrixShown_) {
                // The first frame draws with phase 0 and no pulse; from the
                // next one on the phase is 2π and the pulse follows the
                // amplitude the effect was shown with.
                dotMatrixShown_ = true;
                dotMatrixPulseAmplitude_ = amplitude_;
                shownClock_.start();
                first = 1;
            } else {
                pulseStep = static_cast<int>(std::floor(dotMatrixPulseAmplitude_ * effectLevelSteps));
                step = effectCycleStep(*cycle, static_cast<double>(shownClock_.elapsed()) / 1000.0);
                state.phase = 2 * std::numbers::pi;
                state.pulseScale = dotMatrixPulseScale(static_cast<double>(pulseStep) / effectLevelSteps,
                                                       effectCycleTime(*cycle, step));
            }
        } else {
            step = effectCycleStep(*cycle, t);
            t = effectCycleTime(*cycle, step);
        }
        key = ((first * kLevelKeys + pulseStep) * kLevelKeys + levelStep) * kMaxCycleSteps + step;
    }

    const auto paint = [&] {
        computeEffectFrameAtLevel(frame_, effect_, level, w, h, t, state);
        QImage image(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter target(&image);
            paintOnPoolThread(target, node->scratch, [&](QPainter& p) {
                // The button shows the effect clipped to its disc.
                QPainterPath disc;
                disc.addEllipse(QRectF(0, 0, w, h));
                p.setClipPath(disc);
                paintEffectFrame(p, frame_, color_, w, h);
            });
        }
        ++picturesPainted_;
        return image;
    };

    QSGTexture* shown = nullptr;
    if (key >= 0) {
        const ScenePictures::Picture* picture = node->pictures.show(key);
        if (picture == nullptr) {
            const QImage image = paint();
            picture = &node->pictures.add(key, win->createTextureFromImage(image), QRectF(0, 0, w, h),
                                          image.sizeInBytes());
        }
        shown = picture->texture;
    } else {
        shown = win->createTextureFromImage(paint());
    }
    node->image->setTexture(shown);
    node->image->setSourceRect(QRectF(QPointF(0, 0), shown->textureSize()));
    node->image->setRect(QRectF(0, 0, w, h));
    if (node->image->parent() == nullptr) node->appendChildNode(node->image);
    if (key >= 0) {
        delete std::exchange(node->live, nullptr);
        node->pictures.trim(key, node->budget());
    } else {
        delete std::exchange(node->live, shown);
    }
    cachedBytes_ = node->pictures.bytes();
    return node;
}

void PTTEffectItem::paintFrame(QPainter& painter, PTTEffectType type, double amplitude, const QColor& color,
                               double width, double height, double t, const DotMatrixState& state) {
    EffectFrame frame;
    computeEffectFrame(frame, type, amplitude, width, height, t, state);
    paintEffectFrame(painter, frame, color, width, height);
}

}  // namespace ptt::voice
