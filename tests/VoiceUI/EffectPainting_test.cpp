// The painted effect item: it ticks only while running, and the frames it
// paints land where the geometry says. Each effect is also written to a PNG
// at twice the talk button's size for looking at
// ($VELTRANO_VOICE_RENDER_DIR, else the test's temporary folder).

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>

#include "Veltrano/Voice/EffectPainter.h"
#include "Veltrano/Voice/PTTEffectItem.h"
#include "Veltrano/Voice/VoiceTint.h"

using namespace ptt;
using namespace ptt::voice;

namespace {

class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QGuiApplication::instance()) return;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "voiceui_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
};

QImage render(PTTEffectType type, double amplitude, double t, int size, const DotMatrixState& s = {}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PTTEffectItem::paintFrame(painter, type, amplitude, toQColor(Tint::named(ColorName::red)), size, size, t, s);
    return image;
}

}  // namespace

TEST_F(GuiTest, EffectItemTicksOnlyWhileRunning) {
    PTTEffectItem item;
    EXPECT_FALSE(item.isTicking());
    item.setRunning(true);
    EXPECT_TRUE(item.isTicking());
    item.setEffectTypeRaw(QStringLiteral("spectrum"));
    EXPECT_EQ(item.effectType(), PTTEffectType::spectrum);
    item.setVisible(false);
    EXPECT_FALSE(item.isTicking());
    item.setVisible(true);
    EXPECT_TRUE(item.isTicking());
    item.setRunning(false);
    EXPECT_FALSE(item.isTicking());
    // An unknown stored effect draws the ripple; the stored text is kept.
    item.setEffectTypeRaw(QString());
    EXPECT_EQ(item.effectType(), PTTEffectType::ripple);
    EXPECT_EQ(item.effectTypeRaw(), QString());
    item.setAmplitude(std::nan(""));
    EXPECT_EQ(item.amplitude(), 0);
    item.setAmplitude(-3);
    EXPECT_EQ(item.amplitude(), 0);
}

TEST_F(GuiTest, PaintedFramesLandWhereTheGeometrySays) {
    const int size = 140;  // the 70-point button at twice the scale
    QString dir = qEnvironmentVariable("VELTRANO_VOICE_RENDER_DIR");
    QTemporaryDir temp;
    if (dir.isEmpty()) dir = temp.path();
    QDir().mkpath(dir);
    for (const auto& [type, raw] : AppearanceCases<PTTEffectType>::all) {
        for (const double amplitude : {0.0, 0.6}) {
            SCOPED_TRACE(testing::Message() << raw << " " << amplitude);
            const DotMatrixState shown{type == PTTEffectType::dotMatrix ? 6.283185307179586 : 0, 1.0};
            const QImage image = render(type, amplitude, 1.2, size, shown);
            EffectFrame frame;
            computeEffectFrame(frame, type, amplitude, size, size, 1.2, shown);
            // Every filled disc of visible opacity covers its own centre.
            int checked = 0;
            for (std::size_t i = 0; i < frame.circleCount; ++i) {
                const EffectCircle& c = frame.circles[i];
                if (c.lineWidth > 0 || c.radius < 1.5 || c.opacity < 0.2) continue;
                // The outer dots may swing past the space and are clipped there.
                if (!image.rect().contains(static_cast<int>(c.cx), static_cast<int>(c.cy))) continue;
                const QColor px = image.pixelColor(static_cast<int>(c.cx), static_cast<int>(c.cy));
                EXPECT_GT(px.alpha(), 0) << "disc " << i;
                EXPECT_GT(px.red(), px.green()) << "disc " << i;
                ++checked;
            }
            // The corners of the square stay clear for the round effects.
            EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
            EXPECT_EQ(image.pixelColor(size - 1, size - 1).alpha(), 0);
            const bool hasStrongDiscs = type == PTTEffectType::dotMatrix;
            if (hasStrongDiscs) {
                EXPECT_GE(checked, 50);
            }
            EXPECT_TRUE(image.save(QDir(dir).filePath(QStringLiteral("effect-%1-%2.png")
                                                          .arg(QString::fromLatin1(raw.data(), raw.size()))
                                                          .arg(amplitude == 0 ? "silent" : "loud"))));
        }
    }
}
