#pragma once

// The room's backdrop: the dark diagonal gradient and 20 cyan dots that
// drift upwards and wrap around. One item: the gradient is an image made
// once per size, each dot a textured node on whole device pixels. A dot is
// moved only when it reaches another row of pixels, and the item sleeps
// until the first dot does, then until the next boundary of the voice
// effects' frame grid (at most 20 moves a second, in the frames the talk
// button's halo steps in), so a frame changes only the squares of the dots
// that moved. It moves only while `running`
// and on screen (visible, in a shown window that is not minimised);
// otherwise it stands still and sets no timer.

#include <QImage>
#include <QQuickItem>

#include <array>
#include <cstdint>
#include <memory>

#include "Veltrano/Conference/ConferenceRules.h"
#include "Veltrano/Conference/ParticleDrift.h"
#include "Veltrano/Voice/FrameClock.h"

namespace ptt {
class AppAlarm;
class AppClock;
}  // namespace ptt

namespace ptt::conference {

class ParticleFieldItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
    explicit ParticleFieldItem(QQuickItem* parent = nullptr);
    ~ParticleFieldItem() override;

    bool running() const { return running_; }
    void setRunning(bool running);
    // Whether the dots are moving (running and on screen).
    bool isTicking() const { return moving_; }
    // How many times the item asked for a frame because a dot moved.
    int moveCount() const { return moves_; }

    // The wall clock and timers (seconds since 2001 UTC); the app's unless replaced.
    void setClock(std::shared_ptr<AppClock> clock);
    void setParticles(const std::array<Particle, kParticleCount>& particles);
    const std::array<Particle, kParticleCount>& particles() const { return drift_.particles(); }
    // Where the dots stood at the last move, in device pixels.
    const std::array<PixelSquare, kParticleCount>& squares() const { return drift_.squares(); }

    // The gradient of an area w by h, as painted behind the dots.
    static QImage gradientImage(int width, int height);

signals:
    void runningChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void updateMoving();
    void wake();
    void place(double seconds);
    void scheduleNext(double seconds);
    qreal devicePixelRatio() const;

    bool running_ = true;
    bool moving_ = false;
    std::shared_ptr<AppClock> clock_;
    std::unique_ptr<AppAlarm> alarm_;
    voice::OnScreenWatch onScreen_;
    ParticleDrift drift_;
    int64_t lastMoveMs_ = INT64_MIN / 2;
    int moves_ = 0;

    // What the next sync has to carry into the nodes.
    ParticleDrift::Moved dirtyDots_;
    bool sizeChanged_ = true;
    bool particlesChanged_ = false;
    qreal textureDpr_ = 0;
};

}  // namespace ptt::conference
