// The ring item in a shown window: a new level waits for the next frame of
// the shared grid (several before it show only the last), an end the eye
// could not tell apart repaints nothing, a hidden ring takes its end at
// once, and what is drawn is the arc from twelve o'clock clockwise.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

#include "MultiSpeakerTestSupport.h"
#include "Veltrano/MultiSpeaker/SpeakerRingItem.h"

using namespace ptt;
using namespace ptt::multispeaker;

namespace {

class RingInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureRoomGuiApplication();
        window = std::make_unique<QQuickWindow>();
        window->resize(88, 88);
        window->setColor(Qt::black);
        ring = new SpeakerRingItem(window->contentItem());
        ring->setSize(QSizeF(88, 88));
        ring->setColor(QColor(0x30, 0xD1, 0x58));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Waits for the ring to draw `end`, up to a few frames of the grid.
    bool shows(double end) {
        return QTest::qWaitFor([&] { return ring->shownArcEnd() == end; }, 500);
    }

    std::unique_ptr<QQuickWindow> window;
    SpeakerRingItem* ring = nullptr;
};

TEST_F(RingInWindow, LevelsStepInTheNextFrameAndOnlyWhenTheyShow) {
    ring->setArcEnd(0.3);
    EXPECT_EQ(ring->shownArcEnd(), 0.0);  // not before the grid's frame
    ring->setArcEnd(0.5);
    EXPECT_DOUBLE_EQ(ring->arcEnd(), 0.5);
    ASSERT_TRUE(shows(0.5));

    // Less than half a point along the ring: kept as the end, not drawn.
    ring->setArcEnd(0.5005);
    QTest::qWait(100);
    EXPECT_DOUBLE_EQ(ring->arcEnd(), 0.5005);
    EXPECT_EQ(ring->shownArcEnd(), 0.5);

    // A pending step called off by an end back where the arc is drawn.
    ring->setArcEnd(0.9);
    ring->setArcEnd(0.5);
    QTest::qWait(100);
    EXPECT_EQ(ring->shownArcEnd(), 0.5);

    // Empty always shows, however close; a bad value is empty.
    ring->setArcEnd(0.001);
    ASSERT_TRUE(shows(0.001));
    ring->setArcEnd(0);
    EXPECT_TRUE(shows(0.0));
    ring->setArcEnd(0.6);
    ASSERT_TRUE(shows(0.6));
    ring->setArcEnd(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(shows(0.0));

    // Hidden, nothing waits for a frame.
    ring->setVisible(false);
    ring->setArcEnd(0.7);
    EXPECT_EQ(ring->shownArcEnd(), 0.7);
}

TEST_F(RingInWindow, DrawsTheArcClockwiseFromTwelve) {
    ring->setArcEnd(0.3);
    ASSERT_TRUE(shows(0.3));
    QTest::qWait(50);
    const QImage shot = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    const double scale = shot.width() / 88.0;
    // On the ring (radius 38 about the centre) at a fraction of a turn
    // clockwise from twelve.
    const auto green = [&](double turn) {
        const double a = turn * 2 * 3.14159265358979;
        const int x = static_cast<int>((44 + 38 * std::sin(a)) * scale);
        const int y = static_cast<int>((44 - 38 * std::cos(a)) * scale);
        return qGreen(shot.pixel(x, y));
    };
    // The arc is full green; the rest of the ring only the faint track.
    for (double turn : {0.02, 0.15, 0.28}) EXPECT_GT(green(turn), 150) << turn;
    for (double turn : {0.4, 0.6, 0.75, 0.95}) EXPECT_LT(green(turn), 90) << turn;
}

}  // namespace
