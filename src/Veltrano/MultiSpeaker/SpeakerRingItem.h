#pragma once

// A speaker tile's avatar ring as painted items: the faint ring with the
// level arc (clockwise from the top, round caps, a soft glow), and the halo
// (a soft disc). The halo paints once and breathes by its item opacity, so
// only the ring repaints when a level arrives, and it draws its pixels
// itself (RingRaster) rather than stroking arcs with QPainter.
//
// The arc steps at the levels' rate: a new end waits for the next step of a
// FrameTicker on the effects' shared 33 ms grid, so the steps fall in the
// frames the halos' breath and the backdrop draw anyway, and a level adds
// no frame of its own. An end the eye could not tell from the one shown
// repaints nothing (`arcStepVisible`).

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

#include <optional>

#include "Veltrano/MultiSpeaker/RingRaster.h"
#include "Veltrano/Voice/FrameClock.h"

namespace ptt::multispeaker {

class SpeakerRingItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double arcEnd READ arcEnd WRITE setArcEnd NOTIFY arcEndChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    explicit SpeakerRingItem(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // Where the arc is going; shownArcEnd() is where it is drawn now.
    double arcEnd() const { return arcEnd_; }
    // Clamped to 0..1; a value that is not a number draws no arc.
    void setArcEnd(double end);
    double shownArcEnd() const { return shown_; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);

    void paint(QPainter* painter) override;

signals:
    void colorChanged();
    void arcEndChanged();
    void lineWidthChanged();

private:
    void step();

    // The ring's diameter in the item's units.
    double ringDiameter() const;

    QColor color_{0x00, 0xD4, 0xFF};
    double arcEnd_ = 0;
    double shown_ = 0;
    double lineWidth_ = 3;
    voice::FrameTicker* ticker_;
    std::optional<RingRaster> raster_;
    QImage pixels_;
};

// The halo breathes between 0.3 and 0.55 while `talking` and fades out
// over 0.25 s when it stops, as its own opacity (`breath`), stepped on the
// same 33 ms grid as the arcs and only while it can be seen; at 0 it hides.
// Its disc is drawn once per size and colour and shared by every tile.
class SpeakerHaloItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool talking READ talking WRITE setTalking NOTIFY talkingChanged)
    Q_PROPERTY(double breath READ breath NOTIFY breathChanged)

public:
    explicit SpeakerHaloItem(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool talking() const { return talking_; }
    void setTalking(bool talking);
    double breath() const { return breath_; }

    void paint(QPainter* painter) override;

signals:
    void colorChanged();
    void talkingChanged();
    void breathChanged();

private:
    void step();
    void setBreath(double breath);
    void updateRunning();

    QColor color_{0x30, 0xD1, 0x58};
    bool talking_ = false;
    double breath_ = 0;
    double fadeFrom_ = 0;
    int phaseStart_ = 0;  // the ticker's time when the breath or fade began
    voice::FrameTicker* ticker_;
    voice::OnScreenWatch onScreen_;
};

}  // namespace ptt::multispeaker
