#pragma once

#include <QColor>
#include <QImage>

#include <functional>

#include "Veltrano/Voice/EffectGeometry.h"

class QPainter;

namespace ptt::voice {

// Paints a computed frame in `color` (each shape at the colour's opacity
// times its own), scaled by the frame's scale about the centre of a space
// width x height.
void paintEffectFrame(QPainter& painter, const EffectFrame& frame, const QColor& color, double width, double height);

// Runs `paint` with a painter on `scratch` (sized and scaled like `target`'s
// device, cleared, with `target`'s transform) on a thread of Qt's global
// thread pool, waits for it, and copies the result onto `target`. Where the
// pool has no thread free it paints on the calling thread.
//
// Why: Qt's raster engine splits every fill of more than about 96 spans into
// tasks on that pool and waits for them, unless it already runs on one of its
// threads. An effect frame holds dozens of such fills; on a busy machine each
// hand-over costs more than the drawing, about ten times the frame's own
// cost in all (bench/voice_effects_bench). Painted off the pool's threads
// the frame is one hand-over and one copy.
void paintOnPoolThread(QPainter& target, QImage& scratch, const std::function<void(QPainter&)>& paint);

}  // namespace ptt::voice
