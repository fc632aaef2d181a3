#pragma once

#include <QColor>

#include "Veltrano/Voice/EffectGeometry.h"

class QPainter;

namespace ptt::voice {

// Paints a computed frame in `color` (each shape at the colour's opacity
// times its own), scaled by the frame's scale about the centre of a space
// width x height.
void paintEffectFrame(QPainter& painter, const EffectFrame& frame, const QColor& color, double width, double height);

}  // namespace ptt::voice
