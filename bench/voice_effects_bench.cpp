// Per-frame cost of the talk-button effects: computing a frame's geometry
// alone, and computing plus painting it into a 140 x 140 image (the 70-point
// button at twice the scale) with antialiasing, as the painted item does.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "Veltrano/Voice/EffectGeometry.h"
#include "Veltrano/Voice/EffectPainter.h"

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

}  // namespace

BENCHMARK(BM_EffectGeometry)->DenseRange(0, 4);
BENCHMARK(BM_EffectFramePainted)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EffectFramePaintedOnPool)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
