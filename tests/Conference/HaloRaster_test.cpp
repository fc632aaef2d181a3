// The neon button's halo drawn into pixels: a soft line on the 220 circle,
// brightest opposite its start (three o'clock), turned clockwise by the
// angle; nothing off the line.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <numbers>

#include "Veltrano/Conference/HaloRaster.h"

using namespace ptt::conference;

namespace {

// The alpha on the line's middle at a clock angle (degrees clockwise from
// three o'clock) in a 232 square at one pixel a unit.
int alphaAt(const QImage& image, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    const int x = static_cast<int>(std::floor(116 + 108 * std::cos(a)));
    const int y = static_cast<int>(std::floor(116 + 108 * std::sin(a)));
    return qAlpha(image.pixel(x, y));
}

TEST(HaloRaster, BrightestOppositeItsStartAndTurningClockwise) {
    const HaloRaster raster(QSize(232, 232), 1.0);
    QImage image;
    struct Row {
        double angle;
        double brightest;  // the clock angle of the 0.6 peak
    };
    for (const Row row : {Row{0, 180}, Row{90, 270}, Row{180, 0}, Row{270, 90}, Row{405, 225}}) {
        SCOPED_TRACE(row.angle);
        raster.render(image, QColor(0x00, 0xD4, 0xFF), row.angle);
        ASSERT_EQ(image.size(), QSize(232, 232));
        EXPECT_NEAR(alphaAt(image, row.brightest), 0.6 * 255, 12);
        EXPECT_NEAR(alphaAt(image, row.brightest + 90), 0.3 * 255, 12);
        EXPECT_NEAR(alphaAt(image, row.brightest - 90), 0.3 * 255, 12);
        EXPECT_LE(alphaAt(image, row.brightest + 180), 12);
    }
    // Nothing off the line: the centre, the corners, well inside and outside.
    for (const QPoint p :
         {QPoint(116, 116), QPoint(0, 0), QPoint(231, 231), QPoint(116 + 95, 116), QPoint(116 - 95, 116)}) {
        EXPECT_EQ(qAlpha(image.pixel(p)), 0) << p.x() << "," << p.y();
    }
    // A new angle rewrites the same band of pixels and no other: a thin ring.
    EXPECT_GT(raster.bandSize(), 2000u);
    EXPECT_LT(raster.bandSize(), 232u * 232u / 5);
}

TEST(HaloRaster, OpacityRisesToTheMiddleOfTheTurnAndWraps) {
    for (const auto& [turn, opacity] :
         {std::pair{0.0, 0.0}, {0.25, 0.3}, {0.5, 0.6}, {0.75, 0.3}, {1.0, 0.0}, {1.25, 0.3}, {-0.25, 0.3}}) {
        EXPECT_NEAR(HaloRaster::opacityAt(turn), opacity, 1e-9) << turn;
    }
}

}  // namespace
