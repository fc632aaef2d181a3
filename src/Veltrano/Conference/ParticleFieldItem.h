#pragma once

// The room's backdrop: the dark diagonal gradient and 20 cyan dots that
// drift upwards and wrap around. One item: the gradient is an image made
// once per size, each dot a textured node moved per frame, so a frame
// changes only the dots' small squares. It moves at most 30 times a second
// and only while `running` and on screen (visible, in a shown window that
// is not minimised); otherwise it stands still and costs nothing.

#include <QImage>
#include <QQuickItem>

#include <array>
#include <functional>

#include "Veltrano/Conference/ConferenceRules.h"
#include "Veltrano/Voice/FrameClock.h"

namespace ptt::conference {

class ParticleFieldItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
    explicit ParticleFieldItem(QQuickItem* parent = nullptr);

    bool running() const { return running_; }
    void setRunning(bool running);
    bool isTicking() const { return ticker_->isRunning(); }
    int frameCount() const { return frames_; }

    // Seconds since 2001-01-01 UTC; the wall clock unless replaced.
    void setClock(std::function<double()> now);
    void setParticles(const std::array<Particle, kParticleCount>& particles);
    const std::array<Particle, kParticleCount>& particles() const { return particles_; }
    // The dot centres of the frame drawn last.
    const std::array<Point, kParticleCount>& centres() const { return centres_; }

    // The gradient of an area w by h, as painted behind the dots.
    static QImage gradientImage(int width, int height);

signals:
    void runningChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void updateTicking();
    void advance();

    bool running_ = true;
    voice::FrameTicker* ticker_;
    voice::OnScreenWatch* onScreen_;
    std::function<double()> now_;
    std::array<Particle, kParticleCount> particles_{};
    std::array<Point, kParticleCount> centres_{};
    bool sizeChanged_ = true;
    bool particlesChanged_ = false;
    int frames_ = 0;
};

}  // namespace ptt::conference
