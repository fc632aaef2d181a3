#pragma once

// A name from outside, as shown (ShownPeerText.h), cut to the width of the
// line that shows it. (Qt side, Qt Gui: the app's screens and the
// status-card program cut names by this one rule.)
//
// A line's own cut (Qt's "…" at the end) hid what the marks show: a long
// group name with and without a final U+200B read the same, and a call
// sign holding a mark lost its SSID. Here every mark shows, whole or at the
// least as "❰…❱" (a mark, cut short: no name draws "❰"), and a station's
// SSID at the end ("-7": a hyphen and one to three digits) stays:
// - the name's own characters go last, as few as will do, from the end
//   back (whole characters as a reader counts them), one "…" where each
//   stretch went;
// - for each count of them, the marks are tried whole, then shortened to
//   "❰…❱" from the second last back, the last one last;
// - where not even the shortened marks fit beside nothing of the name,
//   they go into the "…" from the second last back, the last one staying,
//   so a name holding a mark never reads as one without; then the "…"
//   themselves go, then the SSID.
// Measured as Qt Quick lays a line out (design metrics), so a Text given
// the result does not cut it again.

#include <QFont>
#include <QString>

namespace ptt {

// `shown` (a shown name, or the app's words around one) as it fits in
// `width` pixels of `font`; `shown` itself when it fits. A line that
// shrinks its font to fit (Qt Quick's fontSizeMode) gives the smallest
// pixel size it may take: the cut is made at that size, and the line then
// takes the largest size that holds it. A name that may wrap gives its
// lines: it fits in them wrapped as Text.Wrap wraps.
QString fitShownName(const QString& shown, const QFont& font, qreal width, qreal smallestPixelSize = 0,
                     int lines = 1);

// The width `shown` takes whole in `font`: a layout's preferred width for
// the line, which would otherwise size itself to its own cut.
qreal shownNameWidth(const QString& shown, const QFont& font);

}  // namespace ptt
