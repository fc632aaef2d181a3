/*
 * Builds the help and permission texts as lists of string-keyed maps that QML can read. The
 * functions keep no state and build their result anew on each call, from literals in the code.
 * Bullet and contact lines pass through styledBulletLine and come out as escaped HTML, while
 * titles, questions, answers and descriptions are handed over as plain text.
 */
#include "Veltrano/Info/InfoTexts.h"

#include <QVariantMap>

namespace ptt::info {

// Only the first pair of markers counts. In "• **长按说话**：" the opening marker is at 2 and the
// closing one at 8, so the term is the 4 characters from 4 and the rest starts at 10. The three
// pieces are escaped one by one, so that the added bold tags are not escaped with them.
QString styledBulletLine(const QString& line) {
    const QString marker = QStringLiteral("**");
    const qsizetype open = line.indexOf(marker);
    // The search starts behind the opening marker, so "***" does not count as a closed pair.
    const qsizetype close = open < 0 ? -1 : line.indexOf(marker, open + 2);
    if (close < 0) return line.toHtmlEscaped();
    return line.left(open).toHtmlEscaped() + QStringLiteral("<b>") + line.mid(open + 2, close - open - 2).toHtmlEscaped() +
           QStringLiteral("</b>") + line.mid(close + 2).toHtmlEscaped();
}

namespace {

// Keys must be Latin-1, and they are the names QML looks up. A key given twice keeps its last
// value.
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
        {"waveform", "indigo", "语音识别", "用于实时字幕功能，将接收的语音转换为文字显示（可选；需要本机装有语音识别程序，本版本未附带）。"},
        {"bell.fill", "purple", "状态卡片", "通话时在桌面上的一个小窗口中显示通话状态和正在说话的成员（可选）。"},
        {"arrow.clockwise.circle.fill", "green", "后台运行", "窗口最小化或被遮住时应用仍保持连接，不会错过任何语音呼叫。"},
    };
    QVariantList out;
    // Icon and color hold plain ASCII names, so Latin-1 decoding is enough; title and description
    // are Chinese and need UTF-8.
    for (const Row& row : rows)
        out << entry({{"icon", QString::fromLatin1(row.icon)},
                      {"color", QString::fromLatin1(row.color)},
                      {"title", QString::fromUtf8(row.title)},
                      {"description", QString::fromUtf8(row.description)}});
    return out;
}

QString InfoTexts::permissionFooter() {
    return QStringLiteral("提示：在 Linux 桌面上，麦克风和扬声器在系统的声音设置中管理，位置在系统的定位设置中管理。");
}

QVariantList InfoTexts::quickStartSteps() {
    static const char* const steps[] = {"登录您的账号或使用管理员分配的呼号", "在群组页面选择要加入的对讲群组",
                                        "点击顶部的“通话”标签进入对讲界面", "按住大圆按钮说话，松开发送"};
    QVariantList out;
    int number = 1;
    // The number is passed as text and follows the array's order, "1" to "4" here, so a step
    // inserted in the array renumbers those after it.
    for (const char* text : steps) out << entry({{"number", QString::number(number++)}, {"text", QString::fromUtf8(text)}});
    return out;
}

QVariantList InfoTexts::bulletSections() {
    QVariantMap talk = entry({{"title", QStringLiteral("语音对讲")}});
    // Lines are inserted separately because entry() takes only string values, and this one is a
    // list.
    talk.insert(QStringLiteral("lines"), styled({"• **长按说话**：按住 PTT 按钮开始说话，松开自动发送",
                                                 "• **点击说话**：轻点一下 PTT 按钮开始说话，再点一下结束",
                                                 "• **编码格式**：在设置的“发射编码格式”中选择 G.711 或 Opus",
                                                 "• **通话记录**：自动保存所有通话，可回放或删除"}));
    QVariantMap groups = entry({{"title", QStringLiteral("群组管理")}});
    groups.insert(QStringLiteral("lines"), styled({"• **查看群组**：在群组页面查看所有群组",
                                                   "• **切换群组**：长按群组卡片加入该群组，作为当前对讲群组",
                                                   "• **群组详情**：点击群组卡片查看设备列表和在线状态"}));
    return {talk, groups};
}

QVariantList InfoTexts::faqItems() {
    return {entry({{"question", QStringLiteral("为什么听不到声音？")},
                   {"answer", QStringLiteral("请检查：1) 系统音量和应用内音量是否开启；2) 是否连接到正确的群组；3) 网络是否正常。")}}),
            entry({{"question", QStringLiteral("为什么对方听不到我说话？")},
                   {"answer", QStringLiteral("请检查：1) 系统声音设置中的输入设备和音量；2) PTT 按钮是否按住；3) 网络连接是否稳定。")}}),
            entry({{"question", QStringLiteral("如何节省流量？")},
                   {"answer", QStringLiteral("语音使用 G711 编码，每分钟约消耗 480KB 流量。建议在 WiFi 环境下使用。")}})};
}

QStringList InfoTexts::contactLines() {
    // These lines hold no markers, so they are only escaped, which keeps the whole list styled
    // text.
    return {styledBulletLine(QStringLiteral("如有问题或建议，请联系技术支持：")),
            styledBulletLine(QStringLiteral("• 邮箱：") + QString::fromLatin1(kSupportAddress))};
}

}  // namespace ptt::info
