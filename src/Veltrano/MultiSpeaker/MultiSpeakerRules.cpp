#include "Veltrano/MultiSpeaker/MultiSpeakerRules.h"

#include "Veltrano/Voice/FrameClock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ptt::multispeaker {

namespace palette {
QColor red() { return QColor(0xFF, 0x45, 0x3A); }
QColor green() { return QColor(0x30, 0xD1, 0x58); }
QColor cyan() { return QColor(0x00, 0xD4, 0xFF); }
QColor badgeRim() { return QColor(0x0A, 0x0A, 0x1E); }
}  // namespace palette

RoomHeader roomHeader(const std::optional<PttGroup>& current, size_t speakerCount) {
    RoomHeader h;
    h.groupName = current ? current->name : QStringLiteral("全双工房间");
    h.channelText = QStringLiteral("CH-") + QString::number(current ? current->id : 0);
    h.onlineCount = static_cast<int>(std::min<size_t>(speakerCount, 1'000'000)) + 1;
    if (current) h.currentGroupId = current->id;
    return h;
}

GridMetrics gridMetrics(double width) {
    const double inner = std::isfinite(width) ? std::max(0.0, width - 2 * kSidePadding) : 0.0;
    GridMetrics m;
    m.columns = std::max(1, static_cast<int>(std::floor((inner + kColumnGap) / (kTileMinWidth + kColumnGap))));
    m.cellWidth = std::max(0.0, (inner - kColumnGap * (m.columns - 1)) / m.columns);
    return m;
}

TileState tileState(bool muted, bool talking) {
    if (muted) return TileState::muted;
    return talking ? TileState::talking : TileState::idle;
}

QColor stateColor(TileState state) {
    switch (state) {
        case TileState::muted:
            return palette::red();
        case TileState::talking:
            return palette::green();
        case TileState::idle:
            break;
    }
    return palette::cyan();
}

double arcEnd(float level, bool muted) {
    if (muted || !std::isfinite(level) || level <= 0) return 0;
    return std::min(1.0, static_cast<double>(level) * 5);
}

QString badgeSymbol(TileState state) {
    switch (state) {
        case TileState::muted:
            return QStringLiteral("speaker.slash.fill");
        case TileState::talking:
            return QStringLiteral("waveform");
        case TileState::idle:
            break;
    }
    return {};
}

double callsignOpacity(bool muted) { return muted ? 0.35 : 0.85; }

QColor haloColor(bool muted) { return muted ? palette::red() : palette::green(); }

QString callsignPrefix(const QString& callsign) {
    const QString base = callsign.section(QLatin1Char('-'), 0, 0);
    return (base.size() > 4 ? base.right(4) : base).toUpper();
}

MuteMenu muteMenu(bool muted) {
    if (muted) return {QStringLiteral("取消屏蔽"), QStringLiteral("speaker.wave.2.fill")};
    return {QStringLiteral("屏蔽此用户"), QStringLiteral("speaker.slash.fill")};
}

int sessionSeconds(double joinTime, double now) {
    const double elapsed = now - joinTime;
    if (!std::isfinite(elapsed) || elapsed <= 0) return 0;
    return static_cast<int>(std::min(elapsed, 2.0e9));
}

namespace {
// Ease-out (quadratic) of `elapsedMs` into `durationMs`, 1 once it is over.
double easedOut(int elapsedMs, int durationMs) {
    if (elapsedMs >= durationMs) return 1;
    if (elapsedMs <= 0) return 0;
    const double x = static_cast<double>(elapsedMs) / durationMs;
    return 1 - (1 - x) * (1 - x);
}
}  // namespace

bool arcStepVisible(double shown, double next, double diameter) {
    if (next == shown) return false;
    if (next <= 0 || next >= 1) return true;
    const double along = std::abs(next - shown) * std::numbers::pi * std::max(0.0, diameter);
    return !(along < 0.5);
}

double haloBreath(double seconds) { return 0.3 + 0.25 * voice::easedSwing(seconds, 0.85); }

double haloFade(double from, int elapsedMs) {
    const double k = easedOut(elapsedMs, 250);
    return k >= 1 ? 0 : std::clamp(from, 0.0, 1.0) * (1 - k);
}

}  // namespace ptt::multispeaker
