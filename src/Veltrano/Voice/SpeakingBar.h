#pragma once

// The speaking status bar and its preview twin as numbers: the amplitude,
// bar heights and colours, level dots, the layout table of each style and
// its texts. Levels are 32-bit floats as the view model delivers them; a
// level that is not a number or negative counts as 0.

#include <QString>

#include <optional>

#include "PTTInfra/Audio/AudioCodec.h"
#include "Veltrano/Appearance/AppearanceTypes.h"
#include "Veltrano/Voice/VoiceTint.h"

namespace ptt::voice::speaking_bar {

float sanitizedLevel(float level);

// A = min(3.5 x level + 0.3, 1).
double amplitude(float level);

// The normalized spectrum height of bar i of n (0.1 ... 1) and its unclamped value.
double spectrumHeightUnclamped(int index, int total, float level, double phase);
double spectrumNormalizedHeight(int index, int total, float level, double phase);
// Green below 0.4, green to yellow up to 0.7, yellow to red up to 1.
Tint spectrumColorForHeight(double h);
Tint spectrumGradientColor(int index, int total, float level, double phase);
// The preview's rule on the unclamped value; it gives the same colours.
Tint previewGradientColor(int index, int total, float level, double phase);

double classicBarHeight(int index, float level, double phase);
double symmetricBarHeight(int index, float level, double phase);
// The preview's classic bars have no phase term.
double previewClassicBarHeight(int index, float level);
// (maxHeight - 4) x h + 4.
double previewSpectrumHeight(int index, int total, double maxHeight, float level, double phase);

// The live bar's height of bar i in `style`'s spectrum group (classic and
// symmetric use their own formulas; for symmetric, `index` is k).
double liveBarHeight(SpectrumStyle style, int index, float level, double phase);
double previewBarHeight(SpectrumStyle style, int index, float level, double phase);
// The height a bar is drawn at: whole pixels (at least 1), so that a bar
// whose height moved by less than a pixel asks for no repaint; a height
// that is not a number draws 1.
double shownBarHeight(double height);
Tint liveBarColor(SpectrumStyle style, int index, float level, double phase);

// Level dot i (0 ... 2) is bright at level >= 0.0, 0.35, 0.65 (compared in float).
bool levelDotBright(int index, float level);
double levelDotOpacity(int index, float level);
// The compact style's one dot: bright strictly above 0.5.
double compactDotOpacity(float level);
// The white pulse over the background.
double pulseLayerOpacity(double pulseOpacity, float level);
// Purple for Opus, green otherwise.
ColorName backgroundColor(AudioCodec codec);

// The stored style: absent gives symmetric, a text naming no case standard.
SpectrumStyle styleFromStored(const std::optional<QString>& stored);

struct StyleFrame {
    bool column = false;
    double spacing = 0;
    double paddingHorizontal = 0;
    double paddingVertical = 0;
};
StyleFrame styleFrame(SpectrumStyle style);

struct BarGroup {
    int bars = 0;           // per group (symmetric: two groups of 8)
    int groups = 1;
    double spacing = 0;
    double frameWidth = 0;  // 0: the full row width
    double frameHeight = 0;
    double barWidth = 0;    // 0: shares the row width
    double cornerRadius = 0;
    double levelAnimation = 0;  // seconds
    double phaseAnimation = 0;
    bool whiteBars = false;
};
BarGroup barGroup(SpectrumStyle style);
// Width the bars of one group need; textTop has none of its own (0).
double barGroupContentWidth(SpectrumStyle style);
// The preview animates only on level changes.
double previewLevelAnimation(SpectrumStyle style);

// The symmetric style's bar index k at slot (0 ... 7, left to right).
int symmetricIndex(bool leftGroup, int slot);

// Texts. The DMR line is absent when the id is absent or empty. The
// speaker and the id come from a datagram: the speaker shown as
// shownStationKey shows it, the id as shownPeerName.
QString speakerLine(const QString& speaker);
std::optional<QString> dmrLine(SpectrumStyle style, const std::optional<QString>& dmrID);

}  // namespace ptt::voice::speaking_bar
