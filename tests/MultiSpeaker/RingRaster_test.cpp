// The ring drawn into pixels against the same ring stroked by QPainter (the
// track, then the glow and the arc with round caps, clockwise from twelve):
// the user should not tell them apart.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Veltrano/MultiSpeaker/RingRaster.h"

using namespace ptt::multispeaker;

namespace {

QImage stroked(int side, double radius, double line, const QColor& color, double sweep) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(side / 2.0 - radius, side / 2.0 - radius, 2 * radius, 2 * radius);
    QColor faint = color;
    faint.setAlphaF(0.2f);
    p.setPen(QPen(faint, line));
    p.drawEllipse(box);
    if (sweep > 0) {
        const int span = -static_cast<int>(std::lround(sweep * 360 * 16));
        p.setPen(QPen(faint, line + 5 * line / 3, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(box, 90 * 16, span);
        p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(box, 90 * 16, span);
    }
    return image;
}

struct Difference {
    int worst = 0;       // the largest difference of one channel, 0..255
    double mean = 0;     // of the alpha over the whole image
    double coverage = 0; // the raster's total alpha over the reference's
};

Difference compare(const QImage& got, const QImage& want) {
    Difference d;
    double sum = 0, gotAlpha = 0, wantAlpha = 0;
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = got.pixel(x, y);
            const QRgb b = want.pixel(x, y);
            for (int c : {qAlpha(a) - qAlpha(b), qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                d.worst = std::max(d.worst, std::abs(c));
            sum += std::abs(qAlpha(a) - qAlpha(b));
            gotAlpha += qAlpha(a);
            wantAlpha += qAlpha(b);
        }
    }
    d.mean = sum / (want.width() * want.height());
    d.coverage = wantAlpha > 0 ? gotAlpha / wantAlpha : 0;
    return d;
}

TEST(RingRaster, LooksLikeTheStrokedRing) {
    struct Case {
        int side;
        double radius, line;
        QColor color;
        double sweep;
    };
    const QColor cyan(0x00, 0xD4, 0xFF), green(0x30, 0xD1, 0x58), red(0xFF, 0x45, 0x3A);
    QColor halfRed = red;
    halfRed.setAlphaF(0.5f);
    // The tile's ring (88 wide, 76 across, 3 thick) and the same at twice
    // the pixels; arcs empty, from a sliver to past half, and full.
    const Case cases[] = {
        {88, 38, 3, cyan, 0},      {88, 38, 3, green, 0.02},  {88, 38, 3, green, 0.25}, {88, 38, 3, green, 0.6},
        {88, 38, 3, cyan, 0.87},   {88, 38, 3, green, 1},     {88, 38, 3, halfRed, 0.4}, {176, 76, 6, green, 0.33},
        {176, 76, 6, cyan, 0.999},
    };
    for (const Case& c : cases) {
        const RingRaster raster(QSize(c.side, c.side), c.radius, c.line, c.line + 5 * c.line / 3);
        QImage got;
        raster.render(got, c.color, c.sweep);
        ASSERT_EQ(got.size(), QSize(c.side, c.side));
        const Difference d = compare(got, stroked(c.side, c.radius, c.line, c.color, c.sweep));
        const std::string what = std::to_string(c.side) + " px, sweep " + std::to_string(c.sweep);
        // Edge pixels differ by a few levels (the caps' by a fifth at most);
        // an arc turning the wrong way, starting elsewhere or without its
        // caps differs by whole pixels.
        EXPECT_LE(d.worst, 72) << what;
        EXPECT_LT(d.mean, 1.5) << what;
        EXPECT_NEAR(d.coverage, 1.0, 0.05) << what;
    }
}

TEST(RingRaster, RedrawingOverwritesTheLastArcAndBadInputDrawsTheTrack) {
    const QColor green(0x30, 0xD1, 0x58);
    const RingRaster raster(QSize(88, 88), 38, 3, 8);
    QImage track;
    raster.render(track, green, 0);
    // One image reused for a shrinking arc ends as if drawn fresh.
    QImage reused;
    for (double sweep : {1.0, 0.7, 0.2, 0.0}) raster.render(reused, green, sweep);
    EXPECT_EQ(reused, track);
    QImage bad;
    for (double sweep : {std::numeric_limits<double>::quiet_NaN(), -3.0}) {
        raster.render(bad, green, sweep);
        EXPECT_EQ(bad, track) << sweep;
    }
    // A sweep past a whole turn is the whole ring.
    QImage full, over;
    raster.render(full, green, 1);
    raster.render(over, green, 7);
    EXPECT_EQ(over, full);
    // An image of another size or format is replaced, not written past.
    QImage small(10, 10, QImage::Format_RGB32);
    raster.render(small, green, 0.5);
    EXPECT_EQ(small.size(), QSize(88, 88));
    EXPECT_EQ(small.format(), QImage::Format_ARGB32_Premultiplied);
    // Sizes that make no ring draw nothing and do not crash.
    for (const QSize size : {QSize(0, 0), QSize(-5, 10), QSize(4, 4)}) {
        const RingRaster empty(size, std::numeric_limits<double>::quiet_NaN(), -1, 8);
        QImage out;
        empty.render(out, green, 0.5);
        EXPECT_EQ(out.size(), size.isValid() ? size : QSize(0, 0));
    }
}

}  // namespace
