#include "Veltrano/Info/InfoTexts.h"

#include <QVariantMap>

namespace ptt::info {

QString styledBulletLine(const QString& line) {
    const QString marker = QStringLiteral("**");
    const qsizetype open = line.indexOf(marker);
    const qsizetype close = open < 0 ? -1 : line.indexOf(marker, open + 2);
    if (close < 0) return line.toHtmlEscaped();
    return line.left(open).toHtmlEscaped() + QStringLiteral("<b>") + line.mid(open + 2, close - open - 2).toHtmlEscaped() +
           QStringLiteral("</b>") + line.mid(close + 2).toHtmlEscaped();
}

namespace {

QVariantMap entry(std::initializer_list<std::pair<const char*, QString>> fields) {
    QVariantMap map;
    for (const auto& [key, value] : fields) map.insert(QString::fromLatin1(key), value);
    return map;
}

QStringList styled(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* line : lines) out << styledBulletLine(QString::fromUtf8(line));
    return out;
}

}  // namespace

QVariantList InfoTexts::permissionItems() {
    struct Row {
        const char* icon;
        const char* color;
        const char* title;
        const char* description;
    };
    static const Row rows[] = {
        {"mic.fill", "red", "麦克风", "用于语音对讲功能，按住 PTT 按钮说话时需要录制您的声音并发送给群组成员。"},
        {"speaker.wave.3.fill", "orange", "扬声器/音频", "用于播放其他成员的语音消息和通话回放。"},
        {"wifi", "blue", "网络访问", "用于连接 PTT 服务器，发送和接收语音数据、消息和群组信息。"},
        {"location.fill", "blue", "位置", "用于与群组成员共享位置信息，在地图上显示成员位置（可选）。"},
        {"waveform", "indigo", "语音识别", "用于实时字幕功能，将接收的语音转换为文字显示（可选）。"},
        {"bell.fill", "purple", "通知", "用于接收新消息提醒和来电通知（可选）。"},
        {"arrow.clockwise.circle.fill", "green", "后台运行", "允许应用在后台保持连接，确保您不会错过任何语音呼叫。"},
    };
    QVariantList out;
    for (const Row& row : rows)
        out << entry({{"icon", QString::fromLatin1(row.icon)},
                      {"color", QString::fromLatin1(row.color)},
                      {"title", QString::fromUtf8(row.title)},
                      {"description", QString::fromUtf8(row.description)}});
    return out;
}

QString InfoTexts::permissionFooter() {
    return QStringLiteral("提示：您可以在 iPhone 设置 > Veltrano 中管理这些权限。");
}

QVariantList InfoTexts::quickStartSteps() {
    static const char* const steps[] = {"登录您的账号或使用管理员分配的呼号", "在群组页面选择要加入的对讲群组",
                                        "点击底部 PTT 按钮进入对讲界面", "按住大圆按钮说话，松开发送"};
    QVariantList out;
    int number = 1;
    for (const char* text : steps) out << entry({{"number", QString::number(number++)}, {"text", QString::fromUtf8(text)}});
    return out;
}

QVariantList InfoTexts::bulletSections() {
    QVariantMap talk = entry({{"title", QStringLiteral("语音对讲")}});
    talk.insert(QStringLiteral("lines"), styled({"• **长按说话**：按住 PTT 按钮开始说话，松开自动发送",
                                                 "• **点击说话**：在设置中开启后，点击开始/结束说话",
                                                 "• **人声增强**：开启后自动降噪并优化人声",
                                                 "• **通话记录**：自动保存所有通话，可回放或删除"}));
    QVariantMap groups = entry({{"title", QStringLiteral("群组管理")}});
    groups.insert(QStringLiteral("lines"), styled({"• **查看群组**：在群组页面查看所有群组",
                                                   "• **切换群组**：点击群组卡片切换当前对讲群组",
                                                   "• **群组详情**：点击群组查看成员列表和在线状态"}));
    return {talk, groups};
}

QVariantList InfoTexts::faqItems() {
    return {entry({{"question", QStringLiteral("为什么听不到声音？")},
                   {"answer", QStringLiteral("请检查：1) 设备音量是否开启；2) 是否连接到正确的群组；3) 网络是否正常。")}}),
            entry({{"question", QStringLiteral("为什么对方听不到我说话？")},
                   {"answer", QStringLiteral("请检查：1) 麦克风权限是否开启；2) PTT 按钮是否按住；3) 网络连接是否稳定。")}}),
            entry({{"question", QStringLiteral("如何节省流量？")},
                   {"answer", QStringLiteral("语音使用 G711 编码，每分钟约消耗 480KB 流量。建议在 WiFi 环境下使用。")}})};
}

QStringList InfoTexts::contactLines() {
    return {styledBulletLine(QStringLiteral("如有问题或建议，请联系技术支持：")),
            styledBulletLine(QStringLiteral("• 邮箱：") + QString::fromLatin1(kSupportAddress))};
}

}  // namespace ptt::info
