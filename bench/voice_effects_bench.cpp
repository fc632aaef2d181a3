// Per-frame cost of the talk-button effects: computing a frame's geometry
// alone, and computing plus painting it into a 140 x 140 image (the 70-point
// button at twice the scale) with antialiasing, as the painted item does.
// And the radio screen's ring for a second of a turn in an offscreen window
// with Qt Quick's software renderer: the item showing its cached pictures
// against the same frames painted anew each step (as it used to draw).

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

#include "Veltrano/Voice/EffectGeometry.h"
#include "Veltrano/Voice/EffectPainter.h"
#include "Veltrano/Voice/FrameClock.h"
#include "Veltrano/Voice/RadioRingGeometry.h"
#include "Veltrano/Voice/RadioRingItem.h"

using namespace ptt;
using namespace ptt::voice;

namespace {

PTTEffectType typeOf(int64_t i) { return AppearanceCases<PTTEffectType>::all[static_cast<std::size_t>(i)].first; }

void BM_EffectGeometry(benchmark::State& state) {
    const PTTEffectType type = typeOf(state.range(0));
    EffectFrame frame;
    double t = 1.7e9;
    for (auto _ : state) {
        computeEffectFrame(frame, type, 1.0, 140, 140, t, {6.283185307179586, 1.04});
        benchmark::DoNotOptimize(frame.circles[0].radius);
        t += 0.016;
    }
    state.SetLabel(std::string(rawValue(type)));
}

void BM_EffectFramePainted(benchmark::State& state) {
    const PTTEffectType type = typeOf(state.range(0));
    EffectFrame frame;
    QImage image(140, 140, QImage::Format_ARGB32_Premultiplied);
    double t = 1.7e9;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        computeEffectFrame(frame, type, 1.0, 140, 140, t, {6.283185307179586, 1.04});
        paintEffectFrame(painter, frame, QColor(255, 59, 48), 140, 140);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
        t += 0.016;
    }
    state.SetLabel(std::string(rawValue(type)));
}

// The same frames painted as the items paint them: on a thread of Qt's pool
// (where the raster engine does not split its fills into pool tasks) and
// copied onto the item's image. The CPU column counts this thread only:
// compare the wall times, or run under `perf stat` for all threads.
void BM_EffectFramePaintedOnPool(benchmark::State& state) {
    const PTTEffectType type = typeOf(state.range(0));
    EffectFrame frame;
    QImage image(140, 140, QImage::Format_ARGB32_Premultiplied);
    QImage scratch;
    double t = 1.7e9;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        computeEffectFrame(frame, type, 1.0, 140, 140, t, {6.283185307179586, 1.04});
        paintOnPoolThread(painter, scratch, [&](QPainter& p) { paintEffectFrame(p, frame, QColor(255, 59, 48), 140, 140); });
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
        t += 0.016;
    }
    state.SetLabel(std::string(rawValue(type)));
}

void ensureApp() {
    static int argc = 1;
    static char name[] = "voice_effects_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return new QGuiApplication(argc, argv);
    }();
    (void)instance;
}

const char* const kRingStates[] = {"rxOnly", "txOnly", "fullDuplex"};

RingEffect ringEffectOf(const char* state) {
    const QLatin1String name(state);
    if (name == QLatin1String("txOnly")) return RingEffect::txPulse;
    if (name == QLatin1String("fullDuplex")) return RingEffect::fullDuplex;
    return RingEffect::rxRipple;
}

// The ring painted anew at each step of the cadence, for comparison.
class PaintedRing : public QQuickPaintedItem {
public:
    explicit PaintedRing(RingEffect effect) : effect_(effect) {
        setAntialiasing(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
        timer_.start(liveFrameIntervalMs);
    }
    void paint(QPainter* painter) override {
        const double t = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        computeRingFrames(frames_, effect_, 220, 0.2, width(), height(), t);
        paintOnPoolThread(*painter, scratch_, [&](QPainter& p) {
            paintEffectFrame(p, frames_.back, RadioRingItem::backColor(effect_, QColor(0, 160, 60)), width(), height());
            paintEffectFrame(p, frames_.front, QColor(0, 160, 60), width(), height());
        });
    }

private:
    RingEffect effect_;
    RingFrames frames_;
    QImage scratch_;
    QTimer timer_;
};

// {state (receiving, transmitting, full duplex), 1 = cached pictures or 0 =
// painted each step}. Each iteration is one second of wall time; its CPU
// time is the process's (the pool thread's painting included).
void BM_RadioRingSecond(benchmark::State& state) {
    ensureApp();
    const char* ringState = kRingStates[state.range(0)];
    const bool cached = state.range(1) != 0;
    QQuickWindow window;
    window.resize(390, 844);
    window.setColor(Qt::white);
    std::unique_ptr<QQuickItem> ring;
    if (cached) {
        auto item = std::make_unique<RadioRingItem>();
        item->setRadioState(QString::fromLatin1(ringState));
        item->setAmplitude(0.2);
        ring = std::move(item);
    } else {
        ring = std::make_unique<PaintedRing>(ringEffectOf(ringState));
    }
    ring->setParentItem(window.contentItem());
    ring->setPosition(QPointF(35, 60));
    ring->setSize(QSizeF(320, 320));
    window.show();
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    const auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Warm: the cached pictures are painted within the first half second.
    runFor(800);
    int measured = 0;
    for (auto _ : state) {
        frames = 0;
        runFor(1000);
        measured += frames;
    }
    state.SetLabel(std::string(ringState) + (cached ? " cached" : " painted"));
    state.counters["fps"] = static_cast<double>(measured) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_RadioRingSecond)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_EffectGeometry)->DenseRange(0, 4);
BENCHMARK(BM_EffectFramePainted)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EffectFramePaintedOnPool)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
