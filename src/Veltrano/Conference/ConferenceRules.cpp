#include "Veltrano/Conference/ConferenceRules.h"

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Voice/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace ptt::conference {

namespace {

constexpr const char* kSystemBlue = "#007AFF";

}  // namespace

bool segmentLit(int index, float level, int total) {
    if (total <= 0) return false;
    // Single-precision division, because the lit test is defined on floats:
    // 18/36 is exactly 0.5 and stays dark at a level of 0.5.
    const float position = static_cast<float>(index) / static_cast<float>(total);
    return position < level;
}

int litSegmentCount(float level, int total) {
    int count = 0;
    for (int i = 0; i < total; ++i) {
        if (segmentLit(i, level, total)) ++count;
    }
    return count;
}

QString segmentColor(int index, int total) {
    const float position = total > 0 ? static_cast<float>(index) / static_cast<float>(total) : 0.0f;
    if (position < 0.5f) return QString::fromLatin1(kCyan);
    if (position < 0.75f) return QString::fromLatin1(kYellow);
    return QString::fromLatin1(kRed);
}

SegmentAngles segmentAngles(int index, int total) {
    const double step = 360.0 / total;
    return {step * index - 90.0 + 1.0, step * (index + 1) - 90.0 - 1.0};
}

float ringLevelAfterLevelChange(float level, bool active) {
    if (!active || std::isnan(level)) return 0.0f;
    return level;
}

QString sessionClockText(int seconds) {
    const int s = std::max(seconds, 0);
    const int minutes = (s % 3600) / 60;
    const int rest = s % 60;
    if (s < 3600) {
        return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
}

QString talkClockText(int seconds) {
    const int s = std::max(seconds, 0);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString latencyColor(int milliseconds) {
    if (milliseconds < 50) return QString::fromLatin1(kGreen);
    if (milliseconds < 100) return QString::fromLatin1(kYellow);
    return QString::fromLatin1(kRed);
}

QString latencyText(int milliseconds) { return QString::number(milliseconds) + QStringLiteral("ms"); }

float sliderValue(double y, double height, float current) {
    if (!(height > 0) || std::isnan(y)) return current;
    const double value = 1.0 - y / height;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

int volumePercent(float value) {
    if (std::isnan(value)) return 0;
    const double percent = static_cast<double>(value) * 100.0;
    // Values outside 0..1 never come from the panel's own slider; keep the
    // cast defined whatever a caller hands in.
    return static_cast<int>(std::clamp(percent, -1.0e6, 1.0e6));
}

QString volumePercentText(float value) { return QString::number(volumePercent(value)) + QStringLiteral("%"); }

AudioControl afterVolumeButtonTap(AudioControl open, AudioControl tapped) {
    return open == tapped ? AudioControl::none : tapped;
}

std::array<Particle, kParticleCount> makeParticles(const std::function<double(double, double)>& uniform) {
    static constexpr double kSizes[5] = {2, 3, 4, 3, 2};
    std::array<Particle, kParticleCount> particles{};
    for (int i = 0; i < kParticleCount; ++i) {
        Particle& p = particles[static_cast<size_t>(i)];
        p.x = (i % 5) / 5.0 + uniform(0.0, 0.18);
        p.y = uniform(0.0, 1.0);
        p.size = kSizes[i % 5];
        p.speed = 0.02 * (i % 3 + 1);
        p.opacity = 0.15 + 0.08 * (i % 5);
    }
    return particles;
}

double particleClock(double secondsSinceReferenceDate) {
    if (!std::isfinite(secondsSinceReferenceDate)) return 0.0;
    return std::fmod(secondsSinceReferenceDate, 20.0);
}

double particleFraction(const Particle& particle, double t) {
    double v = std::fmod(particle.y - t * particle.speed, 1.0);
    v = std::fmod(v + 1.0, 1.0);
    return v;
}

Point particleCentre(const Particle& particle, double t, double width, double height) {
    return {particle.x * width, particleFraction(particle, t) * height};
}

std::array<QColor, 4> backgroundStops() {
    return {QColor(0x0D, 0x0D, 0x1A), QColor(0x1A, 0x1A, 0x2E), QColor(0x16, 0x21, 0x3E), QColor(0x0D, 0x0D, 0x1A)};
}

int64_t backgroundFrameAtOrAfter(int64_t ms) {
    static_assert(kBackgroundFrameMs == voice::liveFrameIntervalMs);
    // Rounded up to the grid, below zero too.
    const int64_t below = ms % kBackgroundFrameMs;
    return below == 0 ? ms : ms - below + (below > 0 ? kBackgroundFrameMs : 0);
}

SpeakerPanelContent speakerPanelContent(const std::optional<QString>& speaker, bool isTalking,
                                        const QString& myCallsign, PTTMode mode) {
    if (speaker) return {SpeakerPanelKind::remote, *speaker, QStringLiteral("正在发言"), true};
    if (isTalking) return {SpeakerPanelKind::self, myCallsign, QStringLiteral("我正在发言"), true};
    // A hint of holding over a button that latches would leave the microphone
    // open behind an operator who lifted the finger.
    return {SpeakerPanelKind::idle, QStringLiteral("会议进行中"),
            mode == PTTMode::toggleToTalk ? QStringLiteral("点击下方按钮发言") : QStringLiteral("按住下方按钮发言"),
            false};
}

std::optional<qint64> optionalId(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.0e15) return std::nullopt;
        return static_cast<qint64>(d);
    }
    const qint64 id = value.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

namespace {

qint64 intField(const QVariantMap& map, const char* key) {
    return optionalId(map.value(QLatin1String(key))).value_or(0);
}

}  // namespace

std::vector<RoomRow> roomRows(const QVariantList& groups, std::optional<qint64> currentGroupId) {
    std::vector<RoomRow> rows;
    rows.reserve(static_cast<size_t>(groups.size()));
    for (const QVariant& value : groups) {
        const QVariantMap group = value.toMap();
        RoomRow row;
        row.group = group;
        row.id = intField(group, "id");
        row.name = shownPeerName(group.value(QStringLiteral("name")).toString());
        row.channelText = QStringLiteral("CH-") + QString::number(row.id);
        row.conference = intField(group, "type") == 7;
        row.badgeColor = QString::fromLatin1(row.conference ? kRed : kSystemBlue);
        row.badgeIcon = row.conference ? QStringLiteral("person.3.fill")
                                       : QStringLiteral("antenna.radiowaves.left.and.right");
        const qint64 online = intField(group, "onlineCount");
        row.countText = QString::number(online) + QStringLiteral("/") + QString::number(intField(group, "memberCount"));
        row.countGreen = online >= 1;
        row.current = currentGroupId && *currentGroupId == row.id;
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const RoomRow& a, const RoomRow& b) { return a.id < b.id; });
    return rows;
}

QVariantList roomRowValues(const std::vector<RoomRow>& rows) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(rows.size()));
    for (const RoomRow& row : rows) {
        list.append(QVariantMap{
            {QStringLiteral("id"), row.id},
            {QStringLiteral("name"), row.name},
            {QStringLiteral("channelText"), row.channelText},
            {QStringLiteral("conference"), row.conference},
            {QStringLiteral("badgeColor"), row.badgeColor},
            {QStringLiteral("badgeIcon"), row.badgeIcon},
            {QStringLiteral("countText"), row.countText},
            {QStringLiteral("countGreen"), row.countGreen},
            {QStringLiteral("current"), row.current},
        });
    }
    return list;
}

bool roomPickable(qint64 rowId, std::optional<qint64> currentGroupId) {
    return !currentGroupId || *currentGroupId != rowId;
}

QString channelText(std::optional<qint64> groupId) {
    if (!groupId) return QStringLiteral("CH-0000");
    return QStringLiteral("CH-") + QString::number(*groupId);
}

QString stationText(const QString& callSign, int ssid) { return callSign + QStringLiteral("-") + QString::number(ssid); }

}  // namespace ptt::conference

namespace ptt::conference {

double haloRotation(double t) {
    if (!std::isfinite(t) || t < 0) return 0;
    return std::fmod(t, 8.0) / 8.0 * 360.0;
}

double glowPhase(double t) { return voice::easedSwing(t, 1.5); }

double speakingDotOpacity(double t) { return 1.0 - 0.5 * voice::easedSwing(t, 0.6); }

NeonPulse neonPulse(double phase) {
    const double p = std::clamp(phase, 0.0, 1.0);
    return {0.25 - 0.10 * p, 0.7 - 0.3 * p, 10.0 - 5.0 * p};
}

WaveState waveAt(int k, double t) {
    static constexpr double kTargets[3] = {2.5, 2.2, 1.8};
    if (k < 0 || k > 2 || !std::isfinite(t)) return {};
    const double since = t - 0.4 * k;
    if (since < 0) return {};
    const double u = std::fmod(since, 1.2) / 1.2;
    const double eased = 1 - (1 - u) * (1 - u);
    return {1.0 + (kTargets[k] - 1.0) * eased, 0.8 * (1.0 - eased)};
}

double waveLineOpacity(int k) { return 0.3 + 0.1 * std::clamp(k, 0, 2); }

}  // namespace ptt::conference
