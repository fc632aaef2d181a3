// The painted effect items: they tick only while running and on screen, the
// radio ring's idle breath moves without repainting, and the frames they
// paint land where the geometry says. Each effect is also written to a PNG
// at twice the talk button's size for looking at
// ($VELTRANO_VOICE_RENDER_DIR, else the test's temporary folder).

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QPainterPath>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Voice/EffectPainter.h"
#include "Veltrano/Voice/FrameClock.h"
#include "Veltrano/Voice/PTTEffectItem.h"
#include "Veltrano/Voice/RadioRingItem.h"
#include "Veltrano/Voice/VoiceTint.h"

using namespace ptt;
using namespace ptt::voice;

namespace {

class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QGuiApplication::instance()) return;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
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

// The mean and the largest difference of two images of one size, per pixel
// the largest of its colour channels'.
std::pair<double, int> difference(const QImage& shown, const QImage& expected) {
    double total = 0;
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                    std::abs(qBlue(a[x]) - qBlue(b[x]))});
            total += d;
            worst = std::max(worst, d);
        }
    }
    return {total / (shown.width() * shown.height()), worst};
}

// The window's pixels against what `paint` draws on white at their size.
std::pair<double, int> differenceFromWindow(QQuickWindow& window, const std::function<void(QPainter&)>& paint) {
    const QImage shown = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter p(&expected);
        paint(p);
    }
    return difference(shown, expected.convertToFormat(QImage::Format_ARGB32));
}

}  // namespace

TEST_F(GuiTest, EffectItemTicksOnlyWhileRunningAndOnScreen) {
    QQuickWindow window;
    window.resize(100, 100);
    PTTEffectItem item;
    item.setParentItem(window.contentItem());
    EXPECT_FALSE(item.isTicking());
    item.setRunning(true);
    // Not drawn before its window is shown.
    EXPECT_FALSE(item.isTicking());
    window.show();
    EXPECT_TRUE(item.isTicking());
    item.setEffectTypeRaw(QStringLiteral("spectrum"));
    EXPECT_EQ(item.effectType(), PTTEffectType::spectrum);
    item.setVisible(false);
    EXPECT_FALSE(item.isTicking());
    item.setVisible(true);
    EXPECT_TRUE(item.isTicking());
    window.showMinimized();
    EXPECT_FALSE(item.isTicking());
    window.showNormal();
    EXPECT_TRUE(item.isTicking());
    window.hide();
    EXPECT_FALSE(item.isTicking());
    window.show();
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

// Counts what its screen watch tells once its own destructor has begun.
class WatchedItem : public QQuickItem {
public:
    WatchedItem(QQuickItem* parent, std::shared_ptr<int> lateCalls)
        : QQuickItem(parent), watch_(this, [going = going_, lateCalls] {
              if (*going) ++*lateCalls;
          }) {}
    ~WatchedItem() override { *going_ = true; }

private:
    std::shared_ptr<bool> going_ = std::make_shared<bool>(false);
    OnScreenWatch watch_;
};

// QQuickItem's destructor takes an item out of its window after the item's
// own part is gone: its screen watch must be silent by then, whether the item
// goes from a shown window, while hidden, or while its window minimises. The
// effect items would call into their destroyed part (ASan/UBSan catch it).
TEST_F(GuiTest, AnItemBeingDestroyedIsNotCalledBackByItsScreenWatch) {
    struct Case {
        const char* how;
        std::function<void(QQuickWindow&, QQuickItem&, const std::function<void()>& destroy)> go;
    };
    const Case cases[] = {
        {"from a shown window", [](QQuickWindow&, QQuickItem&, const auto& destroy) { destroy(); }},
        {"while hidden",
         [](QQuickWindow&, QQuickItem& holder, const auto& destroy) {
             holder.setVisible(false);
             destroy();
         }},
        {"while its window minimises",
         [](QQuickWindow& window, QQuickItem&, const auto& destroy) {
             QObject::connect(&window, &QWindow::visibilityChanged, &window, destroy);
             window.showMinimized();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QQuickWindow window;
        window.resize(200, 200);
        QQuickItem holder(window.contentItem());
        auto lateCalls = std::make_shared<int>(0);
        auto* watched = new WatchedItem(&holder, lateCalls);
        auto* ring = new RadioRingItem(&holder);
        ring->setRadioState(QStringLiteral("rxOnly"));
        auto* effect = new PTTEffectItem(&holder);
        effect->setRunning(true);
        window.show();
        ASSERT_TRUE(ring->isTicking());
        ASSERT_TRUE(effect->isTicking());

        bool destroyed = false;
        c.go(window, holder, [&] {
            if (std::exchange(destroyed, true)) return;
            delete watched;
            delete ring;
            delete effect;
        });
        ASSERT_TRUE(destroyed);
        EXPECT_EQ(*lateCalls, 0);
        EXPECT_TRUE(holder.childItems().isEmpty());
    }
}

// Tickers of one interval share the grid's boundaries, so their changes land
// in one frame; a clock's sample of a value moves only at its ticks while it
// runs, and follows the value at once while it does not.
TEST_F(GuiTest, FrameClockTicksOnTheGridAndSamplesItsInputOnlyAtTicks) {
    struct Case {
        qint64 now;
        int interval;
        int delay;
    };
    for (const Case& c : {Case{0, 33, 33}, Case{1, 33, 32}, Case{32, 33, 1}, Case{33, 33, 33}, Case{100, 33, 32},
                          Case{5, 0, 1}, Case{999'999'999, 1000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.now << " on a grid of " << c.interval);
        EXPECT_EQ(FrameTicker::delayToNextBoundary(c.now, c.interval), c.delay);
    }
    // The grid runs on the app clock's monotonic milliseconds, so that an
    // item sleeping on an app clock alarm (the rooms' backdrop) can wake on
    // the grid's boundaries too. The grid is read between two reads of the
    // app clock: a reader put aside by a busy machine only widens the
    // bracket, while another clock or epoch lands outside it.
    const QtAppClock app;
    const int64_t before = app.monotonicMs();
    const qint64 grid = frameGridNowMs();
    const int64_t after = app.monotonicMs();
    EXPECT_LE(before, grid) << "app clock " << before << ".." << after;
    EXPECT_LE(grid, after) << "app clock " << before << ".." << after;

    FrameClockObject clock;
    QSignalSpy ticks(&clock, &FrameClockObject::timeChanged);
    QSignalSpy samples(&clock, &FrameClockObject::sampledChanged);
    clock.setInput(0.5);
    EXPECT_EQ(clock.sampled(), 0.5) << "stopped: at once";
    clock.setRunning(true);
    clock.setInput(0.8);
    EXPECT_EQ(clock.sampled(), 0.5) << "running: not between ticks";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() > 0; }, 2000));
    EXPECT_EQ(clock.sampled(), 0.8);
    clock.setInput(0.3);
    clock.setRunning(false);
    EXPECT_EQ(clock.sampled(), 0.3) << "stopping takes the last value";
    EXPECT_EQ(samples.count(), 3);
    const int ticked = static_cast<int>(ticks.count());
    QTest::qWait(100);
    EXPECT_EQ(ticks.count(), ticked) << "a stopped clock does not tick";
}

// A ring in a shown window whose frames are stepped by hand: each step sets
// the clock and waits for the scene to take the frame.
struct RingWindow {
    QQuickWindow window;
    RadioRingItem ring;
    double t = 0;

    explicit RingWindow(const QString& state, int side = 400) {
        window.resize(side, side);
        window.setColor(Qt::white);
        ring.setTimeSource([this] { return t; });
        ring.setParentItem(window.contentItem());
        ring.setRadioState(state);
        fit();
        window.show();
    }
    void fit() { ring.setSize(QSizeF(ring.canvasSize(), ring.canvasSize())); }
    bool frame(double at) {
        t = at;
        const int before = ring.framesBuilt();
        ring.update();
        return QTest::qWaitFor([&] { return ring.framesBuilt() > before; }, 2000);
    }
};

// The idle breath paints its ring once and breathes by the item's scale and
// opacity; the receive ripples keep drawing frames; a hidden window stops both.
TEST_F(GuiTest, RadioRingBreathesWithoutRepaintingAndStopsOffScreen) {
    QQuickWindow window;
    window.resize(400, 400);
    RadioRingItem ring;
    double t = 0.75;  // the breath's peak: sin(2.094 x 0.75) = 1
    ring.setTimeSource([&t] { return t; });
    ring.setParentItem(window.contentItem());
    ring.setSize(QSizeF(ring.canvasSize(), ring.canvasSize()));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ring.picturesPainted() > 0; }, 2000));
    EXPECT_TRUE(ring.isTicking());
    // The canvas is the ring's own size while it breathes.
    EXPECT_EQ(ring.canvasSize(), std::ceil(220 + idleBreathLineWidth + 8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(ring.scale() - idleBreathScale(t)) < 1e-6; }, 2000));
    EXPECT_NEAR(ring.scale(), 1.03, 1e-3);
    EXPECT_NEAR(ring.opacity(), 0.6, 1e-3);
    const int restPaints = ring.picturesPainted();
    t = 2.25;  // the trough
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(ring.scale() - 1.0) < 1e-3; }, 2000));
    EXPECT_NEAR(ring.opacity(), 0.3, 1e-3);
    QTest::qWait(100);
    EXPECT_EQ(ring.picturesPainted(), restPaints);

    // Receiving: ripples on a canvas with room for them, a frame per step.
    QSignalSpy canvas(&ring, &RadioRingItem::canvasSizeChanged);
    ring.setRadioState(QStringLiteral("rxOnly"));
    EXPECT_EQ(canvas.count(), 1);
    EXPECT_EQ(ring.canvasSize(), 320);
    EXPECT_EQ(ring.scale(), 1);
    EXPECT_EQ(ring.opacity(), 1);
    ring.setSize(QSizeF(ring.canvasSize(), ring.canvasSize()));
    const int frames = ring.framesBuilt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ring.framesBuilt() >= frames + 3; }, 2000));

    window.showMinimized();
    EXPECT_FALSE(ring.isTicking());
    window.showNormal();
    EXPECT_TRUE(ring.isTicking());
    window.hide();
    EXPECT_FALSE(ring.isTicking());
}

// Once every phase has been seen, a frame paints nothing, whatever the level
// and the time: the pictures repeat, the level only fades them.
TEST_F(GuiTest, RadioRingFramesPaintNothingOnceThePicturesAreWarm) {
    const double levels[] = {0, 0.05, 0.12, 0.3, 0.8};
    for (const char* state : {"idle", "rxOnly", "txOnly", "fullDuplex"}) {
        SCOPED_TRACE(state);
        RingWindow w{QString::fromLatin1(state)};
        // Two seconds of frames on the grid cover the ripples' and the
        // pulse's periods, at every level.
        int step = 0;
        for (double t = 1000; t < 1002; t += 0.05, ++step) {
            w.ring.setAmplitude(levels[step % 5]);
            ASSERT_TRUE(w.frame(t));
        }
        const int warm = w.ring.picturesPainted();
        EXPECT_GT(warm, 0);
        // Later, off the grid, at other levels.
        step = 0;
        for (double t = 5000.013; t < 5001.6; t += 0.05, ++step) {
            w.ring.setAmplitude(levels[(step * 3) % 5] + 0.01);
            ASSERT_TRUE(w.frame(t));
        }
        EXPECT_EQ(w.ring.picturesPainted(), warm);
        EXPECT_GT(w.ring.cachedBytes(), 0);
    }
}

// How often the threads of Qt's global pool have been put on a CPU so far
// (the third field of each one's schedstat): the raster engine hands large
// fills to that pool, and a thread that takes one wakes for it.
long long poolThreadRuns() {
    long long runs = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Thread (pooled)") continue;
        std::ifstream sched(base + "/schedstat");
        long long cpu = 0, wait = 0, count = 0;
        if (sched >> cpu >> wait >> count) runs += count;
    }
    closedir(dir);
    return runs;
}

// The pool's runs once its threads went back to sleep: a thread that painted
// the last picture may be preempted before it counts.
long long settledPoolThreadRuns() {
    long long last = poolThreadRuns();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000) {
        QTest::qWait(100);
        const long long now = poolThreadRuns();
        if (now == last) return now;
        last = now;
    }
    return last;
}

// A warm frame only blits its pictures: none of it is handed to the pool
// (a picture drawn through the raster engine's row-by-row path, as a
// smoothly sampled one is, would be split among its threads at every frame).
TEST_F(GuiTest, RadioRingWarmFramesHandNothingToThePool) {
    for (const char* state : {"rxOnly", "txOnly", "fullDuplex"}) {
        SCOPED_TRACE(state);
        RingWindow w{QString::fromLatin1(state)};
        w.ring.setAmplitude(0.3);
        for (double t = 1000; t < 1002; t += 0.05) ASSERT_TRUE(w.frame(t));
        const int warm = w.ring.picturesPainted();
        const long long before = poolThreadRuns();
        ASSERT_GE(before, 0);
        for (double t = 1002; t < 1003; t += 0.05) ASSERT_TRUE(w.frame(t));
        ASSERT_EQ(w.ring.picturesPainted(), warm) << "the pictures were warm";
        EXPECT_EQ(poolThreadRuns(), before);
    }
}

// What drops the pictures: anything that changes how they look; the level
// and the time do not.
TEST_F(GuiTest, RadioRingRepaintsItsPicturesOnlyWhenTheirLookChanges) {
    struct Case {
        const char* name;
        std::function<void(RingWindow&)> change;
        bool repaints;
    };
    const Case cases[] = {
        {"resized", [](RingWindow& w) { w.ring.setSize(QSizeF(300, 300)); }, true},
        {"state", [](RingWindow& w) { w.ring.setRadioState(QStringLiteral("fullDuplex")); }, true},
        {"receive colour", [](RingWindow& w) { w.ring.setRxColor(QColor(Qt::magenta)); }, true},
        {"ring size", [](RingWindow& w) { w.ring.setRingSize(180); }, true},
        {"same state again", [](RingWindow& w) { w.ring.setRadioState(QStringLiteral("rxOnly")); }, false},
        {"same colour again", [](RingWindow& w) { w.ring.setRxColor(w.ring.rxColor()); }, false},
        {"level", [](RingWindow& w) { w.ring.setAmplitude(0.7); }, false},
        {"moved", [](RingWindow& w) { w.ring.setPosition(QPointF(20, 30)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingWindow w{QStringLiteral("rxOnly")};
        ASSERT_TRUE(w.frame(10.0));
        const int before = w.ring.picturesPainted();
        ASSERT_GT(before, 0);
        c.change(w);
        ASSERT_TRUE(w.frame(10.0));
        EXPECT_EQ(w.ring.picturesPainted() > before, c.repaints);
    }
}

// The scene built from the pictures looks like the frame painted directly
// from the geometry, for each state at a few levels and times.
TEST_F(GuiTest, RadioRingPicturesComposeToThePaintedFrame) {
    struct Case {
        const char* state;
        RingEffect effect;
    };
    for (const Case& c : {Case{"rxOnly", RingEffect::rxRipple}, Case{"txOnly", RingEffect::txPulse},
                          Case{"fullDuplex", RingEffect::fullDuplex}}) {
        // From the breath, as on the screen: the state first, the canvas after.
        RingWindow w{QStringLiteral("idle"), 360};
        w.ring.setPosition(QPointF(20, 30));
        ASSERT_TRUE(w.frame(99));
        w.ring.setRadioState(QString::fromLatin1(c.state));
        ASSERT_TRUE(w.frame(99.5));
        w.fit();
        w.ring.setRxColor(QColor(0, 160, 60));
        for (const double amplitude : {0.0, 0.15, 0.6}) {
            for (const double t : {100.0, 100.35, 100.8, 101.45}) {
                SCOPED_TRACE(testing::Message() << c.state << " level " << amplitude << " at " << t);
                w.ring.setAmplitude(amplitude);
                ASSERT_TRUE(w.frame(t));
                const auto [mean, worst] = differenceFromWindow(w.window, [&](QPainter& p) {
                    p.translate(20, 30);
                    RingFrames frames;
                    computeRingFrames(frames, c.effect, 220, amplitude, 320, 320, t);
                    paintEffectFrame(p, frames.back, RadioRingItem::backColor(c.effect, w.ring.rxColor()), 320, 320);
                    paintEffectFrame(p, frames.front, w.ring.rxColor(), 320, 320);
                });
                // Off by a shade at the strokes' edges and the scaled glow
                // (a wrong phase or width is off by a hundred or more).
                EXPECT_LT(mean, 1.0) << "worst pixel " << worst;
                EXPECT_LT(worst, 24);
            }
        }
    }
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

// Painting through a pool thread gives the pixels of painting in place: at a
// scaled device (a window at twice the pixel ratio), under the target's own
// transform, over what the target already holds, and into a reused scratch
// image.
TEST_F(GuiTest, PaintingOnAPoolThreadGivesThePixelsOfPaintingInPlace) {
    const QColor red = toQColor(Tint::named(ColorName::red));
    EffectFrame frame;
    computeEffectFrame(frame, PTTEffectType::ripple, 0.7, 140, 140, 3.4, {});
    const auto paintFrame = [&](QPainter& p) {
        QPainterPath disc;
        disc.addEllipse(QRectF(0, 0, 140, 140));
        p.setClipPath(disc);
        paintEffectFrame(p, frame, red, 140, 140);
    };
    const auto target = [](qreal ratio) {
        QImage image(static_cast<int>(160 * ratio), static_cast<int>(160 * ratio), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.fillRect(QRectF(0, 0, 20, 20), Qt::blue);
        return image;
    };
    QImage scratch;
    for (int round = 0; round < 2; ++round) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << " round " << round);
            QImage direct = target(ratio);
            {
                QPainter p(&direct);
                p.translate(10, 10);
                p.save();
                paintFrame(p);
                p.restore();
            }
            QImage once = target(ratio);
            {
                QPainter p(&once);
                p.translate(10, 10);
                paintOnPoolThread(p, scratch, paintFrame);
            }
            int differing = 0;
            for (int y = 0; y < direct.height(); ++y)
                for (int x = 0; x < direct.width(); ++x) {
                    const QRgb a = direct.pixel(x, y);
                    const QRgb b = once.pixel(x, y);
                    if (std::abs(qAlpha(a) - qAlpha(b)) > 1 || std::abs(qRed(a) - qRed(b)) > 1 ||
                        std::abs(qBlue(a) - qBlue(b)) > 1)
                        ++differing;
                }
            EXPECT_EQ(differing, 0);
            EXPECT_GT(once.pixelColor(static_cast<int>(80 * ratio), static_cast<int>(80 * ratio)).alpha(), 0);
            EXPECT_EQ(once.pixelColor(2, 2), QColor(Qt::blue));
        }
    }
}

namespace {

// A running talk-button effect in a shown window, its frames stepped by hand
// like the ring's.
struct EffectWindow {
    QQuickWindow window;
    PTTEffectItem effect;
    double t = 0;

    explicit EffectWindow(const char* type, double amplitude = 0.3) {
        window.resize(120, 120);
        window.setColor(Qt::white);
        effect.setTimeSource([this] { return t; });
        effect.setParentItem(window.contentItem());
        effect.setPosition(QPointF(20, 20));
        effect.setSize(QSizeF(70, 70));
        effect.setEffectTypeRaw(QString::fromLatin1(type));
        effect.setColor(toQColor(Tint::named(ColorName::red)));
        effect.setAmplitude(amplitude);
        effect.setRunning(true);
        window.show();
    }
    bool frame(double at) {
        t = at;
        const int before = effect.framesBuilt();
        effect.update();
        return QTest::qWaitFor([&] { return effect.framesBuilt() > before; }, 2000);
    }
};

}  // namespace

// Once a repeating effect's cycle has been shown at a level, its frames only
// pick pictures: nothing is painted and nothing goes to Qt's pool, at other
// times and at levels of the same step. The particles, which never repeat,
// paint every frame and keep nothing.
TEST_F(GuiTest, EffectWarmFramesPaintNothingAndHandNothingToThePool) {
    for (const char* type : {"ripple", "spectrum", "glowPulse"}) {
        SCOPED_TRACE(type);
        EffectWindow w{type};
        const auto cycle = effectCycle(w.effect.effectType());
        ASSERT_TRUE(cycle.has_value());
        for (int step = 0; step < cycle->steps; ++step) ASSERT_TRUE(w.frame(1000 * cycle->period + step * cycle->period / cycle->steps));
        const int warm = w.effect.picturesPainted();
        EXPECT_EQ(warm, cycle->steps);
        EXPECT_GT(w.effect.cachedBytes(), 0);
        const long long before = settledPoolThreadRuns();
        ASSERT_GE(before, 0);
        // Later, off the steps, a level of the same twelfth.
        w.effect.setAmplitude(0.31);
        for (double t = 5000.013; t < 5000.013 + 2 * cycle->period; t += 0.05) ASSERT_TRUE(w.frame(t));
        EXPECT_EQ(w.effect.picturesPainted(), warm);
        EXPECT_EQ(poolThreadRuns(), before);
    }
    {
        SCOPED_TRACE("dotMatrix");
        // Its pulse counts from when it was shown, on the wall clock.
        EffectWindow w{"dotMatrix"};
        QElapsedTimer shown;
        shown.start();
        // The first frame and the 12 steps of the pulse; a loaded machine
        // may skip steps in one cycle, so it runs until each was shown.
        while (shown.elapsed() < 8000 && (shown.elapsed() < 1500 || w.effect.picturesPainted() < 1 + 12))
            ASSERT_TRUE(w.frame(0));
        const int warm = w.effect.picturesPainted();
        EXPECT_LE(warm, 1 + 12);
        const long long before = settledPoolThreadRuns();
        shown.start();
        while (shown.elapsed() < 700) ASSERT_TRUE(w.frame(0));
        EXPECT_EQ(w.effect.picturesPainted(), warm);
        EXPECT_EQ(poolThreadRuns(), before);
    }
    {
        SCOPED_TRACE("particle");
        EffectWindow w{"particle"};
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.frame(1000 + i * 0.05));
        EXPECT_EQ(w.effect.picturesPainted(), 5);
        EXPECT_EQ(w.effect.cachedBytes(), 0);
    }
}

// What drops the pictures: anything that changes how they look; the level
// within its step, the time and the position do not. Stopped, it keeps them
// for the next turn.
TEST_F(GuiTest, EffectRepaintsItsPicturesOnlyWhenTheirLookChanges) {
    struct Case {
        const char* name;
        std::function<void(EffectWindow&)> change;
        bool repaints;
    };
    const Case cases[] = {
        {"resized", [](EffectWindow& w) { w.effect.setSize(QSizeF(80, 80)); }, true},
        {"colour", [](EffectWindow& w) { w.effect.setColor(QColor(Qt::blue)); }, true},
        {"effect", [](EffectWindow& w) { w.effect.setEffectTypeRaw(QStringLiteral("glowPulse")); }, true},
        {"another level step", [](EffectWindow& w) { w.effect.setAmplitude(0.6); }, true},
        {"same colour again", [](EffectWindow& w) { w.effect.setColor(w.effect.color()); }, false},
        {"level within its step", [](EffectWindow& w) { w.effect.setAmplitude(0.305); }, false},
        {"moved", [](EffectWindow& w) { w.effect.setPosition(QPointF(5, 10)); }, false},
        {"stopped and started",
         [](EffectWindow& w) {
             w.effect.setRunning(false);
             EXPECT_TRUE(w.frame(20.0));
             w.effect.setRunning(true);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectWindow w{"ripple"};
        ASSERT_TRUE(w.frame(20.0));
        const int before = w.effect.picturesPainted();
        ASSERT_GT(before, 0);
        c.change(w);
        ASSERT_TRUE(w.frame(20.0 + 1.5));  // one ripple period later: the same step
        EXPECT_EQ(w.effect.picturesPainted() > before, c.repaints);
    }
}

// What the window shows is the frame painted directly from the geometry at
// the exact level and time, within a shade: the steps of the level and the
// cycle do not change the look.
TEST_F(GuiTest, EffectPicturesLookLikeTheExactFrame) {
    for (const char* type : {"ripple", "spectrum", "glowPulse"}) {
        EffectWindow w{type};
        for (const double amplitude : {0.0, 0.2, 0.45, 0.9}) {
            for (const double t : {100.0, 100.35, 101.45}) {
                SCOPED_TRACE(testing::Message() << type << " level " << amplitude << " at " << t);
                w.effect.setAmplitude(amplitude);
                ASSERT_TRUE(w.frame(t));
                const auto [mean, worst] = differenceFromWindow(w.window, [&](QPainter& p) {
                    p.translate(20, 20);
                    QPainterPath disc;
                    disc.addEllipse(QRectF(0, 0, 70, 70));
                    p.setClipPath(disc);
                    PTTEffectItem::paintFrame(p, w.effect.effectType(), amplitude, w.effect.color(), 70, 70, t);
                });
                // A twelfth of the level and up to 25 ms of the cycle move
                // strokes by a fraction of a pixel (a frame of another
                // phase or effect is off by several).
                EXPECT_LT(mean, 1.5) << "worst pixel " << worst;
            }
        }
    }
}
