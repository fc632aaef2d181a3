/*
 * Turns stored texts, flags and counts into what the settings screens show and accept. Nothing
 * here remembers earlier calls, so a caller has to ask again whenever an input changes. Appearance
 * texts are looked up in small tables that yield a symbol name, a colour and a subtitle;
 * settingsGlyph turns the symbol name into an icon-font character in a separate step. The rule
 * that disables the codec switch is the same function the tab model asks before it applies a flip,
 * so the two cannot disagree.
 */
#include "Veltrano/SettingsTab/SettingsRules.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

#include "Veltrano/Screens/Symbols.h"

namespace ptt::settingstab {

namespace {

// One table entry: raw is compared with the stored text, so changing it makes values already
// stored fall back to the first entry. The subtitle is UTF-8, the other two are plain ASCII.
struct AppearanceLook {
    const char* raw;
    const char* symbol;
    const char* subtitle;
};

// The first entry of each table is the fallback for a text naming no case.
constexpr AppearanceLook kVoiceStyles[] = {
    {"classic", "bubble.left.and.bubble.right.fill", "经典模式"},
    {"radio", "antenna.radiowaves.left.and.right", "对讲模式"},
    {"yaesu", "dot.radiowaves.up.forward", "电台模式"},
};
constexpr AppearanceLook kEffects[] = {
    {"ripple", "drop.circle", "水波扩散"},          {"dotMatrix", "circle.grid.3x3", "点阵波纹"},
    {"spectrum", "chart.bar", "频谱柱状"},          {"particle", "sparkles", "发光粒子"},
    {"glowPulse", "circle.circle", "呼吸光环"},
};
// Not the key's default ("symmetric"): a text naming no style shows the standard one.
constexpr AppearanceLook kSpectrumStyles[] = {
    {"standard", "chart.bar.fill", "标准频谱"},     {"classic", "waveform", "经典模式"},
    {"textTop", "rectangle.split.2x1", "上文下频"}, {"symmetric", "arrow.left.and.right", "对称频谱"},
    {"wideBar", "rectangle.3.group", "宽条模式"},   {"compact", "text.alignleft", "紧凑模式"},
};
constexpr AppearanceLook kThemes[] = {
    {"radio", "antenna.radiowaves.left.and.right", "无线电风格"},
    {"modern", "sparkles.rectangle.stack", "现代简约"},
    {"military", "shield.checkered", "军事风格"},
    {"retro", "dial.low", "复古风格"},
};

// The table is taken by reference to an array so that its size N is deduced and an empty table
// cannot be passed. With kEffects, "particle" gives the symbol "sparkles", while "Particle" or an
// empty text matches nothing and keeps entry 0, "ripple".
template <size_t N>
RowLook lookUp(const AppearanceLook (&table)[N], const QString& stored, const char* color) {
    const AppearanceLook* hit = &table[0];
    for (const auto& entry : table) {
        if (stored == QLatin1String(entry.raw)) hit = &entry;
    }
    // The subtitle needs fromUtf8: read as Latin-1, its Chinese text would come out garbled.
    return {QString::fromLatin1(hit->symbol), QString::fromLatin1(color), QString::fromUtf8(hit->subtitle)};
}

}  // namespace

RowLook appearanceRow(AppearanceKind kind, const QString& stored) {
    switch (kind) {
    case AppearanceKind::voiceStyle:
        return lookUp(kVoiceStyles, stored, "teal");
    case AppearanceKind::effect:
        return lookUp(kEffects, stored, "purple");
    case AppearanceKind::spectrumStyle:
        return lookUp(kSpectrumStyles, stored, "green");
    case AppearanceKind::conferenceTheme:
        return lookUp(kThemes, stored, "cyan");
    }
    // Reached only by a value outside the enum, since each kind returns above; a new kind needs
    // its own case or its row stays blank.
    return {};
}

// The conference group is tested before the codec, so it decides the colour and subtitle even when
// Opus is chosen. For example, inConferenceGroup and opus true with talking false gives the blue
// G.711 row with switchOn true and switchEnabled false: the switch keeps showing the user's choice
// but cannot be moved.
CodecRow codecRow(bool inConferenceGroup, bool opus, bool talking) {
    CodecRow row;
    row.look.symbol = QStringLiteral("phone.fill");
    if (inConferenceGroup) {
        row.look.color = QStringLiteral("blue");
        row.look.subtitle = QStringLiteral("会议模式仅支持 G.711");
    } else if (opus) {
        row.look.color = QStringLiteral("purple");
        row.look.subtitle = QStringLiteral("Opus (实验性) - 16kHz, 低延迟");
    } else {
        row.look.color = QStringLiteral("gray");
        row.look.subtitle = QStringLiteral("G.711 - 8kHz, 兼容性强");
    }
    row.switchOn = opus;
    row.switchEnabled = codecChangeAllowed(inConferenceGroup, talking);
    return row;
}

bool codecChangeAllowed(bool inConferenceGroup, bool talking) {
    return !inConferenceGroup && !talking;
}

bool isConferenceGroupType(std::optional<qint64> currentGroupType) {
    // The test for a value comes first; with no current group the answer is false and nothing is
    // dereferenced.
    return currentGroupType && *currentGroupType == 7;
}

RowLook captionsRow(bool enabled, bool available) {
    // Availability is tested before the stored setting, so a setting left on from earlier cannot
    // show the row as enabled.
    if (!available) {
        return {QStringLiteral("text.bubble.fill"), QStringLiteral("gray"),
                QStringLiteral("不可用：本机没有语音识别程序，无法显示实时字幕")};
    }
    return {QStringLiteral("text.bubble.fill"), enabled ? QStringLiteral("blue") : QStringLiteral("gray"),
            enabled ? QStringLiteral("已开启：接收语音时显示实时字幕") : QStringLiteral("关闭：不进行语音识别")};
}

bool captionsSwitchOn(bool enabled, bool available) {
    return enabled && available;
}

QString historyCountText(qsizetype count) {
    return QString::number(count) + QStringLiteral(" 条记录");
}

QString blockedSummary(qsizetype count) {
    if (count < 1) return QStringLiteral("无屏蔽用户");
    return QStringLiteral("已屏蔽 ") + QString::number(count) + QStringLiteral(" 人");
}

QString footerVersion(const QVariant& shortVersion) {
    // The type is tested rather than convertibility: a number would convert to text but still
    // gives "1.0". An empty text counts as text and would leave a bare "v", so the tab model
    // passes an invalid variant for it.
    const bool isText = shortVersion.metaType().id() == QMetaType::QString;
    return QStringLiteral("KZV zu v") + (isText ? shortVersion.toString() : QStringLiteral("1.0"));
}

qsizetype perceivedLength(const QString& text) {
    // The finder starts at position 0 and each successful step passes one cluster. For "ab" it
    // returns 1, then 2, then -1, which makes 2; an empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// The order decides which message shows. "abc12" has 5 characters and gives the length error
// whatever the confirmation says; "abc123" confirmed as "abc" gives the mismatch. An empty
// confirmation is not reported, so that the user is not told off before typing it.
std::optional<QString> passwordError(const QString& newPassword, const QString& confirmPassword) {
    if (newPassword.isEmpty()) return std::nullopt;
    if (perceivedLength(newPassword) < kMinPasswordLength) return QStringLiteral("密码至少6位");
    if (!confirmPassword.isEmpty() && confirmPassword != newPassword) return QStringLiteral("两次密码不一致");
    return std::nullopt;
}

// Stricter than having no passwordError: "abc123" with an empty confirmation has no error line but
// is not valid here, and neither is an empty current password.
bool passwordFormValid(const QString& oldPassword, const QString& newPassword, const QString& confirmPassword) {
    return !oldPassword.isEmpty() && perceivedLength(newPassword) >= kMinPasswordLength &&
           confirmPassword == newPassword;
}

QString idLabel(IdType type) {
    return type == IdType::dmr ? QStringLiteral("DMR ID") : QStringLiteral("MDC ID");
}

QString idHint(IdType type) {
    return type == IdType::dmr ? QStringLiteral("DMR ID 通常为 7-9 位数字") : QStringLiteral("MDC ID 通常为 4 位数字");
}

QString idSheetTitle(IdType type) {
    return QStringLiteral("修改 ") + idLabel(type);
}

QString valueOrUnset(const QString& value) {
    return value.isEmpty() ? QStringLiteral("未设置") : value;
}

// The list is taken by value, so sorting in place leaves the caller's list alone.
QStringList sortedCallsigns(QStringList callsigns) {
    // QString's ordering compares UTF-16 code units, without locale or case.
    std::sort(callsigns.begin(), callsigns.end());
    return callsigns;
}

QStringList reportReasons() {
    return {QStringLiteral("骚扰/辱骂"), QStringLiteral("违规内容"), QStringLiteral("冒用呼号"),
            QStringLiteral("垃圾信息"), QStringLiteral("其他")};
}

QString settingsGlyph(const QString& symbolName) {
    // The shared table wins, so an entry below for a name it already knows has no effect.
    const QString shared = screens::glyphFor(symbolName);
    if (!shared.isEmpty()) return shared;
    // Nearest Material Icons glyph for the settings screens' symbols.
    static const std::pair<const char*, char32_t> kGlyphs[] = {
        {"bubble.left.and.bubble.right.fill", 0xE0BF},  // forum
        {"dot.radiowaves.up.forward", 0xE8BF},          // settings_input_antenna
        {"drop.circle", 0xE798},                        // water_drop
        {"circle.grid.3x3", 0xE9B0},                    // grid_view
        {"chart.bar", 0xE26B},                          // bar_chart
        {"sparkles", 0xE65F},                           // auto_awesome
        {"circle.circle", 0xE837},                      // radio_button_checked
        {"chart.bar.fill", 0xE01D},                     // equalizer
        {"rectangle.split.2x1", 0xE8E9},                // view_agenda
        {"arrow.left.and.right", 0xE8D4},               // swap_horiz
        {"rectangle.3.group", 0xE8F0},                  // view_module
        {"text.alignleft", 0xE236},                     // format_align_left
        {"sparkles.rectangle.stack", 0xE661},           // auto_awesome_motion
        {"shield.checkered", 0xE32A},                   // security
        {"dial.low", 0xE9E4},                           // speed
        {"phone.fill", 0xE0CD},                         // phone
        {"person.2.badge.gearshape.fill", 0xF02E},      // manage_accounts
        {"person.crop.circle.badge.plus", 0xE7FE},      // person_add
        {"doc.text.fill", 0xE873},                      // description
        {"person.fill.xmark", 0xE510},                  // person_off
        {"person.crop.circle.badge.checkmark", 0xE174}, // how_to_reg
        {"info.circle.fill", 0xE88E},                   // info
        {"hand.raised.fill", 0xE925},                   // pan_tool
    };
    for (const auto& [name, code] : kGlyphs) {
        // Each code is a single code point, hence the length 1. A name in neither table gives an
        // empty string.
        if (symbolName == QLatin1String(name)) return QString::fromUcs4(&code, 1);
    }
    return {};
}

}  // namespace ptt::settingstab
