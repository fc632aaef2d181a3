// The settings tab's rules against tables: the appearance rows and their
// fallbacks, the codec row and switch, the counts, the footer, the password
// rules counted in perceived characters, and the blocked list's order.
#include <gtest/gtest.h>

#include "Veltrano/SettingsTab/SettingsRules.h"

using namespace ptt::settingstab;

namespace {

TEST(SettingsRules, AppearanceRowsForStoredTextsAndFallbacks) {
    struct Case {
        AppearanceKind kind;
        QString stored;
        const char* symbol;
        const char* subtitle;
    };
    const Case cases[] = {
        {AppearanceKind::voiceStyle, "radio", "antenna.radiowaves.left.and.right", "对讲模式"},
        {AppearanceKind::voiceStyle, "yaesu", "dot.radiowaves.up.forward", "电台模式"},
        {AppearanceKind::voiceStyle, "classic", "bubble.left.and.bubble.right.fill", "经典模式"},
        {AppearanceKind::voiceStyle, "Radio", "bubble.left.and.bubble.right.fill", "经典模式"},
        {AppearanceKind::effect, "ripple", "drop.circle", "水波扩散"},
        {AppearanceKind::effect, "glowPulse", "circle.circle", "呼吸光环"},
        {AppearanceKind::effect, "", "drop.circle", "水波扩散"},
        {AppearanceKind::spectrumStyle, "symmetric", "arrow.left.and.right", "对称频谱"},
        {AppearanceKind::spectrumStyle, "compact", "text.alignleft", "紧凑模式"},
        {AppearanceKind::spectrumStyle, "classic", "waveform", "经典模式"},
        // Not the key's default: an unknown style shows the standard one.
        {AppearanceKind::spectrumStyle, "bogus", "chart.bar.fill", "标准频谱"},
        {AppearanceKind::conferenceTheme, "radio", "antenna.radiowaves.left.and.right", "无线电风格"},
        {AppearanceKind::conferenceTheme, "retro", "dial.low", "复古风格"},
        {AppearanceKind::conferenceTheme, "neon", "antenna.radiowaves.left.and.right", "无线电风格"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        const RowLook look = appearanceRow(c.kind, c.stored);
        EXPECT_EQ(look.symbol, QString::fromLatin1(c.symbol));
        EXPECT_EQ(look.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_FALSE(settingsGlyph(look.symbol).isEmpty()) << c.symbol;
    }
}

TEST(SettingsRules, CodecRowAndSwitchFollowConferenceAndTalking) {
    struct Case {
        bool conference, opus, talking;
        const char* color;
        const char* subtitle;
        bool enabled;
    };
    const Case cases[] = {
        {false, false, false, "gray", "G.711 - 8kHz, 兼容性强", true},
        {false, true, false, "purple", "Opus (实验性) - 16kHz, 低延迟", true},
        {true, true, false, "blue", "会议模式仅支持 G.711", false},
        {true, false, true, "blue", "会议模式仅支持 G.711", false},
        // Transmitting: the subtitle keeps showing the codec in use.
        {false, true, true, "purple", "Opus (实验性) - 16kHz, 低延迟", false},
        {false, false, true, "gray", "G.711 - 8kHz, 兼容性强", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subtitle) + (c.talking ? " talking" : ""));
        const CodecRow row = codecRow(c.conference, c.opus, c.talking);
        EXPECT_EQ(row.look.color, QString::fromLatin1(c.color));
        EXPECT_EQ(row.look.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_EQ(row.switchOn, c.opus);
        EXPECT_EQ(row.switchEnabled, c.enabled);
        EXPECT_EQ(codecChangeAllowed(c.conference, c.talking), c.enabled);
    }
    EXPECT_TRUE(isConferenceGroupType(7));
    EXPECT_FALSE(isConferenceGroupType(10));
    EXPECT_FALSE(isConferenceGroupType(std::nullopt));
}

TEST(SettingsRules, CountsAndFooter) {
    EXPECT_EQ(historyCountText(0), QStringLiteral("0 条记录"));
    EXPECT_EQ(historyCountText(1234), QStringLiteral("1234 条记录"));
    EXPECT_EQ(blockedSummary(0), QStringLiteral("无屏蔽用户"));
    EXPECT_EQ(blockedSummary(3), QStringLiteral("已屏蔽 3 人"));
    EXPECT_EQ(footerVersion(QVariant(QStringLiteral("2.3.1"))), QStringLiteral("KZV zu v2.3.1"));
    EXPECT_EQ(footerVersion(QVariant()), QStringLiteral("KZV zu v1.0"));
    EXPECT_EQ(footerVersion(QVariant(42)), QStringLiteral("KZV zu v1.0"));
    EXPECT_EQ(valueOrUnset(QString()), QStringLiteral("未设置"));
    EXPECT_EQ(valueOrUnset(QStringLiteral("4600001")), QStringLiteral("4600001"));
    EXPECT_EQ(idSheetTitle(IdType::dmr), QStringLiteral("修改 DMR ID"));
    EXPECT_EQ(idHint(IdType::mdc), QStringLiteral("MDC ID 通常为 4 位数字"));
}

TEST(SettingsRules, PasswordRulesCountPerceivedCharacters) {
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");  // one character of seven code points
    const QString flag = QStringLiteral("🇨🇳");
    struct Case {
        QString old, fresh, confirm;
        std::optional<QString> error;
        bool valid;
    };
    const Case cases[] = {
        {"", "", "", std::nullopt, false},
        {"old", "12345", "12345", QStringLiteral("密码至少6位"), false},
        {"old", "123456", "123456", std::nullopt, true},
        {"", "123456", "123456", std::nullopt, false},
        {"old", "123456", "", std::nullopt, false},
        {"old", "123456", "123457", QStringLiteral("两次密码不一致"), false},
        // The length is checked before the confirmation.
        {"old", "12345", "99", QStringLiteral("密码至少6位"), false},
        {"old", family.repeated(6), family.repeated(6), std::nullopt, true},
        {"old", family.repeated(5), family.repeated(5), QStringLiteral("密码至少6位"), false},
        {"old", flag.repeated(5), flag.repeated(5), QStringLiteral("密码至少6位"), false},
        {"old", QStringLiteral("密码安全六字"), QStringLiteral("密码安全六字"), std::nullopt, true},
        {"old", QStringLiteral("e\u0301").repeated(6), QStringLiteral("e\u0301").repeated(6), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fresh.toStdString() + " / " + c.confirm.toStdString());
        EXPECT_EQ(passwordError(c.fresh, c.confirm), c.error);
        EXPECT_EQ(passwordFormValid(c.old, c.fresh, c.confirm), c.valid);
    }
    EXPECT_EQ(perceivedLength(family.repeated(6)), 6);
    EXPECT_EQ(perceivedLength(flag + QStringLiteral("ab")), 3);
}

TEST(SettingsRules, BlockedCallsignsSortByCharacterCodes) {
    EXPECT_EQ(sortedCallsigns({"BzABC", "B7ABC", "BGABC", "b1AAA", "BaABC"}),
              QStringList({"B7ABC", "BGABC", "BaABC", "BzABC", "b1AAA"}));
    EXPECT_EQ(reportReasons(), QStringList({"骚扰/辱骂", "违规内容", "冒用呼号", "垃圾信息", "其他"}));
}

}  // namespace
