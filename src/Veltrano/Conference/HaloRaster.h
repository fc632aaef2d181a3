#pragma once

// The neon talk button's halo drawn straight into pixels: a line 4 wide
// (its edges softened, as the blur it stands for) on a circle 220
// across, through the colour at opacities 0, 0.3, 0.6, 0.3, 0 around the
// circle, clockwise from three o'clock, turned clockwise by an angle.
//
// Why not a picture turned by the scene: the software renderer then blends
// the turned square's whole bounding box again (its pixels through Qt's
// thread pool), and the halo turns for as long as the button is shown. The
// pixels the line can touch are a thin band found once per size; a new
// angle only rewrites that band, and the square is blitted unturned.

#include <QColor>
#include <QImage>
#include <QSize>

#include <vector>

namespace ptt::conference {

class HaloRaster {
public:
    // An image of `pixels` square; `scale` pixels to the button's unit (the
    // halo's square is 232 units across).
    HaloRaster(QSize pixels, double scale);

    QSize pixels() const { return pixels_; }
    double scale() const { return scale_; }
    size_t bandSize() const { return band_.size(); }

    // Draws the halo turned clockwise by `degrees` into `image`, which is
    // made pixels() in premultiplied ARGB when it is not; only the band's
    // pixels are written.
    void render(QImage& image, const QColor& color, double degrees) const;

    // The line's opacity at `turn` (0..1 of the circle from its start).
    static double opacityAt(double turn);

private:
    struct BandPixel {
        int index;    // y * width + x
        float turn;   // clockwise from three o'clock, 0..1
        float cover;  // how much of the pixel the softened line covers
    };

    QSize pixels_;
    double scale_;
    std::vector<BandPixel> band_;
};

}  // namespace ptt::conference
