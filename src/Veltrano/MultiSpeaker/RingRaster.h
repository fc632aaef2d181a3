#pragma once

// A speaker tile's ring drawn straight into pixels: the faint track (the
// whole circle at 0.2), the level arc clockwise from twelve o'clock with
// round caps, and its glow (a wider stroke at 0.2 under it), all in one
// colour.
//
// Why not QPainter: stroking the arcs antialiased is slow for an 88-pixel
// item, and Qt's raster engine hands each larger batch of spans to its
// thread pool and waits for it; with a room of talking speakers that
// hand-over, 20 times a second per tile, cost most of the room's CPU. The
// pixels the ring can touch are a thin band found once per size; a new arc
// only walks that band, with each pixel's coverage from its distance to the
// stroke (as an antialiased stroke's edge has it).

#include <QColor>
#include <QImage>
#include <QSize>

#include <vector>

namespace ptt::multispeaker {

class RingRaster {
public:
    // An image of `pixels`; the ring centred in it with `radius` (to the
    // middle of the stroke), `lineWidth` for the track and the arc and
    // `glowWidth` for the arc's glow, all in pixels.
    RingRaster(QSize pixels, double radius, double lineWidth, double glowWidth);

    QSize pixels() const { return pixels_; }
    double radius() const { return radius_; }
    double lineWidth() const { return lineWidth_; }

    // Draws the ring with the arc covering `sweep` of the circle (0..1; 0
    // or not a number: the track only) into `image`, which is made
    // pixels() in premultiplied ARGB when it is not. Only the band's pixels
    // are written: the rest of an image made here stays transparent.
    void render(QImage& image, const QColor& color, double sweep) const;

private:
    struct BandPixel {
        int index;     // y * width + x
        float dx, dy;  // the pixel's centre from the ring's centre
        float angle;   // clockwise from twelve o'clock, 0..2π
        // What the track leaves unlit, and how much of the pixel the arc's
        // and the glow's strokes cover where the arc passes by.
        float trackClear, arcCover, glowCover;
    };

    QSize pixels_;
    double radius_;
    double lineWidth_;
    double glowWidth_;
    double reach_;  // no stroke lies farther from the circle
    std::vector<BandPixel> band_;
};

}  // namespace ptt::multispeaker
