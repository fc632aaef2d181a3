// The DMR screens' rules as tables: numbers as typed, network presets, the
// module entry, the form's load and save, the room's lamps, panels, meter,
// talk key and talk-group rows, and the entry card's looks.
#include <gtest/gtest.h>

#include <QDateTime>

#include <limits>

#include "Veltrano/Dmr/DmrRules.h"

using namespace ptt;
using namespace ptt::dmr;

namespace {

// The expected defaults come from dmr_network itself, so the tables below check which default is
// chosen and not how its address is spelled.
QString bm() { return dmr_network::defaultServer(DMRNetworkType::brandmeister); }
QString freedmr() { return dmr_network::defaultServer(DMRNetworkType::freedmr); }

// parseWholeNumber either takes the whole text or gives nothing: it neither trims, nor skips group
// separators, nor stops at the first bad character. Callers with typed input have to trim first,
// as configFromForm does for the ID.
TEST(DmrNumbers, WholeNumbersAreDigitsWithOneOptionalSign) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // The last rows sit on the edges of int64_t. 9223372036854775807 is the maximum and parses,
    // one more gives no value instead of wrapping or clamping, and the minimum parses because the
    // sign counts in the range check.
    const Case cases[] = {
        {"91", 91},
        {"+5", 5},
        {"-7", -7},
        {"0", 0},
        {"007", 7},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12a", std::nullopt},
        {"1,000", std::nullopt},
        {"1.0", std::nullopt},
        {"--1", std::nullopt},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseWholeNumber(QString::fromUtf8(c.text)), c.value) << c.text;
    }
    // Digits of other scripts are not decimal digits here.
    EXPECT_EQ(parseWholeNumber(QStringLiteral("１２")), std::nullopt);
    // Beyond the settings' integers: no number for them.
    EXPECT_EQ(parseWholeInt(QStringLiteral("2147483648")), std::nullopt);
    // 2147483647 is the largest 32-bit int, so this pair pins the limit from both sides: the
    // largest value passes and the next one is refused.
    EXPECT_EQ(parseWholeInt(QStringLiteral("2147483647")), 2147483647);
}

// applyNetworkPreset decides server, port and module separately. A server or port that equals a
// known default moves to the new network's default, anything else stays, and the module is kept
// only on the change to xlx.
TEST(DmrSettingsRules, NetworkPresetsMoveDefaultsAndKeepTheOperatorsOwn) {
    struct Case {
        DMRNetworkType to;
        QString server;
        int port;
        QString module;
        QString wantServer;
        int wantPort;
        QString wantModule;
    };
    // Traced by port: 62031 becomes 62035 for dmr8601, 62035 becomes 62030 for xlx, and 62030
    // becomes 62031 for freedmr, while 12345 stays through both changes. An empty server counts as
    // a default too, so going to freedmr fills it in, and going to hblink empties the brandmeister
    // one.
    const Case cases[] = {
        {DMRNetworkType::hblink, bm(), 62031, "", "", 62031, ""},
        {DMRNetworkType::dmr8601, "", 62031, "", "", 62035, ""},
        {DMRNetworkType::xlx, "", 62035, "B", "", 62030, "B"},
        {DMRNetworkType::freedmr, "", 62030, "B", freedmr(), 62031, ""},
        {DMRNetworkType::brandmeister, freedmr(), 62031, "", bm(), 62031, ""},
        // A default server with spaces around it is still that default.
        {DMRNetworkType::tgif, "  " + bm() + " ", 62031, "", dmr_network::defaultServer(DMRNetworkType::tgif), 62031,
         ""},
        // The operator's own server and port survive every change.
        {DMRNetworkType::xlx, "my.master.example", 12345, "", "my.master.example", 12345, ""},
        {DMRNetworkType::dmr8601, "my.master.example", 12345, "C", "my.master.example", 12345, ""},
        // Case matters in the comparison with the defaults.
        {DMRNetworkType::hblink, bm().toUpper(), 62031, "", bm().toUpper(), 62031, ""},
    };
    // The network's raw value labels a failure, since several rows differ only in their target.
    for (const Case& c : cases) {
        const PresetResult r = applyNetworkPreset(c.to, c.server, c.port, c.module);
        EXPECT_EQ(r.dmrServer, c.wantServer) << dmr_network::rawValue(c.to).toStdString();
        EXPECT_EQ(r.dmrPort, c.wantPort) << dmr_network::rawValue(c.to).toStdString();
        EXPECT_EQ(r.module, c.wantModule) << dmr_network::rawValue(c.to).toStdString();
    }
}

// The result is one letter from A to Z or nothing. Lower case is raised, a leading space is passed
// over, and of "AB" only the first letter stays.
TEST(DmrSettingsRules, ModuleEntryKeepsOneCapitalLetter) {
    // "é" gives an empty module although it is a letter, so a general is-letter test would be too
    // wide for this rule.
    const std::pair<const char*, const char*> cases[] = {
        {"b", "B"}, {"B", "B"}, {"b1", "B"}, {"AB", "A"}, {"1", ""}, {"", ""}, {" c", "C"}, {"é", ""},
    };
    for (const auto& [typed, want] : cases) {
        EXPECT_EQ(normalizedModule(QString::fromUtf8(typed)), QString::fromUtf8(want)) << typed;
    }
}

// The ID goes into the line exactly as typed, even " 12a" with its space and letter, while the
// number after it is padded: 5 becomes 05 and 42 stays 42.
TEST(DmrSettingsRules, EssidLineShowsTheIdAsTypedWithTwoDigits) {
    EXPECT_EQ(essidLine(QStringLiteral("1234567"), 5), QStringLiteral("BM 后台显示：1234567-05"));
    EXPECT_EQ(essidLine(QStringLiteral("1234567"), 7), QStringLiteral("BM 后台显示：1234567-07"));
    EXPECT_EQ(essidLine(QStringLiteral(" 12a"), 42), QStringLiteral("BM 后台显示： 12a-42"));
    // An essid of 0 means no suffix, so the whole line is left out instead of ending in -00.
    EXPECT_EQ(essidLine(QStringLiteral("1234567"), 0), QString());
}

// The device-token row never stands empty while the token is on its way or
// held in a keyring that could not give it, and a token, once known, wins.
TEST(DmrSettingsRules, TheDeviceTokenRowSaysWhereTheTokenIs) {
    const QString token = QStringLiteral("03008164-5e2a-4c1b-9d7f-0a1b2c3d4e5f");
    const QString waiting = QStringLiteral("正在等待系统密钥环给出…");
    const QString unread = QStringLiteral("暂时读不到（在系统密钥环中）");
    // The rows fix the precedence: a token beats both flags, waiting beats unknown, and unknown
    // shows the "cannot be read" text only when nothing is pending. With no token and neither flag
    // the row is empty.
    const struct {
        QString token;
        bool unknown, waiting;
        QString want;
    } cases[] = {
        {token, false, false, token},  {token, true, true, token},     {QString(), false, true, waiting},
        {QString(), true, true, waiting}, {QString(), true, false, unread}, {QString(), false, false, QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceTokenText(c.token, c.unknown, c.waiting), c.want)
            << c.token.toStdString() << " unknown " << c.unknown << " waiting " << c.waiting;
    }
}

// The note under the link section says where the identifier is kept and
// how long it lasts, and claims the keyring's keeping only where the keyring
// keeps it.
TEST(DmrSettingsRules, TheTokenNoteClaimsTheKeyringOnlyWhereItKeepsTheToken) {
    const QString kept = QStringLiteral("保存在系统密钥环中");
    const QString outlivesAReinstall = QStringLiteral("重装 App 后仍然保留");
    const QString thisRunOnly = QStringLiteral("只在本次运行中有效");
    const QString newAtEachStart = QStringLiteral("每次启动都会生成新的标识");
    // Each way of keeping the token allows exactly one claim: kept in the keyring, valid for this
    // run only, or made anew at each start. Two claims in one note would contradict each other.
    const struct {
        const char* name;
        DeviceTokenKeeping keeping;
        bool claimsTheKeyring, thisRun, newEachStart;
    } cases[] = {
        {"in the keyring", DeviceTokenKeeping::keyring, true, false, false},
        {"the keyring did not take it", DeviceTokenKeeping::notStored, false, true, false},
        {"no keyring at all", DeviceTokenKeeping::noKeyring, false, false, true},
    };
    for (const auto& c : cases) {
        const QString note = deviceTokenNote(c.keeping);
        // The opening is shared by all three notes. The rest is checked by phrases, so other
        // wording can change without breaking the test.
        EXPECT_TRUE(note.startsWith(QStringLiteral("设备标识为本机"))) << c.name;
        // The promise to survive a reinstall is tied to the same flag as the keyring claim,
        // because it holds only when the keyring has the token.
        EXPECT_EQ(note.contains(kept), c.claimsTheKeyring) << c.name;
        EXPECT_EQ(note.contains(outlivesAReinstall), c.claimsTheKeyring) << c.name;
        EXPECT_EQ(note.contains(thisRunOnly), c.thisRun) << c.name;
        EXPECT_EQ(note.contains(newAtEachStart), c.newEachStart) << c.name;
    }
}

// formFromConfig turns stored values that cannot be used into ones the form can show: an ID of 0
// becomes an empty field, talk group 0 becomes 46001, and port 0 becomes the default of the stored
// network, here 62030 for xlx.
TEST(DmrSettingsRules, LoadingReplacesUnusableStoredValues) {
    DMRBridgeConfig stored;
    stored.callsign = QStringLiteral("  BG7ABC \n");
    stored.dmrID = 0;
    stored.talkgroup = 0;
    stored.networkType = DMRNetworkType::xlx;
    stored.dmrPort = 0;
    stored.password = QStringLiteral(" pw ");
    stored.essid = 150;  // loaded without range checks
    const SettingsForm f = formFromConfig(stored);
    EXPECT_EQ(f.callsign, QStringLiteral("BG7ABC"));
    EXPECT_EQ(f.dmrID, QString());
    EXPECT_EQ(f.talkgroup, 46001);
    EXPECT_EQ(f.customTG, QStringLiteral("46001"));
    EXPECT_EQ(f.dmrPort, 62030);
    EXPECT_EQ(f.password, QStringLiteral("pw"));
    // Loading does not clamp the essid, so 150 reaches the form as stored. The limit is applied by
    // configFromForm on saving, where 150 becomes 99.
    EXPECT_EQ(f.essid, 150);

    // With usable values in place the same conversion passes them through, which shows that the
    // replacements above apply to zero only.
    stored.dmrID = 1234567;
    stored.talkgroup = 91;
    EXPECT_EQ(formFromConfig(stored).dmrID, QStringLiteral("1234567"));
    EXPECT_EQ(formFromConfig(stored).customTG, QStringLiteral("91"));
}

TEST(DmrSettingsRules, SavingReadsNumbersTrimsAndFillsDefaults) {
    // The base carries the fields the form has no entry for. configFromForm has to copy them, or a
    // save from the screen would wipe the bridge address and the device token.
    DMRBridgeConfig base;
    base.bridgeServer = QStringLiteral("bridge.example.org");
    base.bridgePort = 8443;
    base.deviceToken = QStringLiteral("token-1");
    base.bmOptions = QStringLiteral("opts");

    SettingsForm f;
    f.callsign = QStringLiteral(" bg7abc ");
    f.dmrID = QStringLiteral(" 1234567 ");
    f.password = QStringLiteral(" secret ");
    f.networkType = DMRNetworkType::hblink;
    // Only spaces count as no server. hblink has no default server of its own in the preset table
    // above, so the general defaultDmrServer is used; freedmr further down gets its own.
    f.dmrServer = QStringLiteral("   ");
    f.dmrPort = 0;
    f.essid = 150;
    f.module = QStringLiteral("B");
    const DMRBridgeConfig c = configFromForm(f, base);
    EXPECT_EQ(c.callsign, QStringLiteral("bg7abc"));  // letters unchanged
    EXPECT_EQ(c.dmrID, 1234567);
    EXPECT_EQ(c.password, QStringLiteral("secret"));
    EXPECT_EQ(c.dmrServer, DMRBridgeConfig::defaultDmrServer);
    EXPECT_EQ(c.dmrPort, 62031);
    EXPECT_EQ(c.essid, 99);
    EXPECT_EQ(c.module, QStringLiteral("B"));
    // Fields the form does not show keep the view model's values.
    EXPECT_EQ(c.bridgeServer, base.bridgeServer);
    EXPECT_EQ(c.bridgePort, 8443);
    EXPECT_EQ(c.deviceToken, base.deviceToken);
    EXPECT_EQ(c.bmOptions, base.bmOptions);

    // Unusable text gives 0, which loading shows as an empty field. A sign is accepted, so "-5"
    // stays -5, and 99999999999 is too large for an int and gives 0 instead of a cut-off number.
    const std::pair<const char*, int> ids[] = {{"12a", 0}, {"", 0}, {"-5", -5}, {"+42", 42}, {"99999999999", 0}};
    for (const auto& [typed, want] : ids) {
        f.dmrID = QString::fromUtf8(typed);
        EXPECT_EQ(configFromForm(f, base).dmrID, want) << typed;
    }
    // The lower end of the essid range: -3 is raised to 0, just as 150 was lowered to 99.
    f.essid = -3;
    f.networkType = DMRNetworkType::freedmr;
    // A negative port is treated like 0 and replaced by the default of the selected network, so
    // the same -1 gives 62031 for freedmr and 62035 for dmr8601.
    f.dmrPort = -1;
    EXPECT_EQ(configFromForm(f, base).essid, 0);
    EXPECT_EQ(configFromForm(f, base).dmrServer, freedmr());
    EXPECT_EQ(configFromForm(f, base).dmrPort, 62031);
    f.networkType = DMRNetworkType::dmr8601;
    EXPECT_EQ(configFromForm(f, base).dmrPort, 62035);
}

TEST(DmrSettingsRules, LinkSectionFollowsTheLinkState) {
    struct Case {
        LinkState state;
        const char* text;
        const char* color;
        bool linked;
        const char* controls;
    };
    // The controls column picks the buttons: an error offers listening again just like a closed
    // link, and connected already counts as linked before the link is active.
    const Case cases[] = {
        {LinkState::disconnected, "未连接", "gray", false, "listen"},
        {LinkState::connecting, "连接中...", "yellow", false, "connecting"},
        {LinkState::connected, "已连接", "blue", true, "linked"},
        {LinkState::active, "监听中", "green", true, "linked"},
        {LinkState::error, "错误: 无效的服务器地址", "red", false, "listen"},
    };
    for (const Case& c : cases) {
        // The same error text is passed in for every state, so the table also shows that only the
        // error state puts it on screen.
        const LinkStatus s = linkStatus({.state = c.state, .errorText = QStringLiteral("无效的服务器地址")});
        EXPECT_EQ(s.text, QString::fromUtf8(c.text));
        EXPECT_EQ(s.color, systemColor(c.color)) << c.text;
        EXPECT_EQ(s.connectedOrActive, c.linked) << c.text;
        EXPECT_EQ(s.controls, QString::fromLatin1(c.controls)) << c.text;
    }
    // A lost link tried again by itself says why, in the user's words, and
    // when, counting whole seconds up; and offers to stop.
    const std::tuple<BridgeLinkFailure, double, const char*> retries[] = {
        {BridgeLinkFailure::hostNotFound, 4, "连接失败：找不到桥接服务器的地址（域名无法解析），4 秒后重试"},
        {BridgeLinkFailure::refused, 3.2, "连接失败：桥接服务器拒绝连接，4 秒后重试"},
        {BridgeLinkFailure::timedOut, 0.001, "连接失败：连接桥接服务器超时，1 秒后重试"},
        {BridgeLinkFailure::closedByServer, 30, "连接失败：桥接服务器关闭了连接，30 秒后重试"},
        {BridgeLinkFailure::networkDown, 1, "连接失败：网络不可用，1 秒后重试"},
        {BridgeLinkFailure::secureConnection, 2, "连接失败：无法与桥接服务器建立安全连接，2 秒后重试"},
        {BridgeLinkFailure::noAnswer, 2, "连接失败：桥接服务器没有应答，2 秒后重试"},
        {BridgeLinkFailure::other, 2, "连接失败：连接出错，2 秒后重试"},
    };
    for (const auto& [failure, seconds, text] : retries) {
        // The state is plain disconnected here. It is the pending retry time that turns the
        // controls from "listen" into "retrying".
        const LinkStatus retrying =
            linkStatus({.state = LinkState::disconnected, .failure = failure, .retryInSeconds = seconds});
        EXPECT_EQ(retrying.text, QString::fromUtf8(text));
        EXPECT_EQ(retrying.controls, QStringLiteral("retrying"));
        EXPECT_FALSE(retrying.connectedOrActive);
    }
    // A connect that waits for the keyring says so, on the status row and
    // beside the spinner.
    const LinkStatus plain = linkStatus({.state = LinkState::connecting});
    EXPECT_EQ(plain.busyText, QStringLiteral("连接中..."));
    // The same connecting state with the keyring flag set changes two texts: a longer one for the
    // status row and a short one beside the spinner. The controls stay those of connecting.
    const LinkStatus keyring = linkStatus({.state = LinkState::connecting, .waitingForKeyring = true});
    EXPECT_EQ(keyring.text, keyringWaitText());
    EXPECT_TRUE(keyring.text.contains(QStringLiteral("密钥环")));
    EXPECT_EQ(keyring.busyText, QStringLiteral("等待密钥环..."));
    EXPECT_EQ(keyring.controls, QStringLiteral("connecting"));
}

TEST(DmrRoomRules, LampsShowTheLinkAndTheDmrSide) {
    const std::tuple<LinkState, const char*, QColor> ws[] = {
        {LinkState::disconnected, "断开", theme::dimText()}, {LinkState::connecting, "连接中", theme::amber()},
        {LinkState::connected, "已连接", systemColor("blue")},   {LinkState::active, "就绪", theme::green()},
        {LinkState::error, "错误", theme::red()},
    };
    for (const auto& [state, text, color] : ws) {
        EXPECT_EQ(wsLamp(state).text, QString::fromUtf8(text));
        EXPECT_EQ(wsLamp(state).color, color) << text;
    }
    // The bridge's state is matched exactly, including case. A word without a translation, such as
    // "config_ok" or "Connected", is shown as it came and in amber, the colour also used for
    // connecting.
    const std::tuple<const char*, const char*, QColor> dmr[] = {
        {"connected", "就绪", theme::green()},      {"connecting", "连接中", theme::amber()},
        {"disconnected", "断开", theme::dimText()}, {"config_ok", "config_ok", theme::amber()},
        {"", "", theme::amber()},                   {"Connected", "Connected", theme::amber()},
    };
    for (const auto& [state, text, color] : dmr) {
        EXPECT_EQ(dmrStateText(QString::fromUtf8(state)), QString::fromUtf8(text));
        EXPECT_EQ(dmrStateColor(QString::fromUtf8(state)), color) << state;
    }
}

TEST(DmrRoomRules, ReceivedCallPanelShowsRxThenLastThenIdle) {
    // The flag alone decides between RX and the other labels; the remembered caller and ID then
    // choose between LAST and IDLE.
    const RxPanel rx = rxPanel(true, QStringLiteral("BG5XYZ"), 4601234);
    EXPECT_EQ(rx.label, QStringLiteral("RX"));
    EXPECT_EQ(rx.dot, theme::green());
    EXPECT_EQ(rx.caller, QStringLiteral("BG5XYZ"));
    EXPECT_EQ(rx.callerColor, theme::green());
    EXPECT_TRUE(rx.glow);
    EXPECT_EQ(rx.idLine, QStringLiteral("ID: 4601234"));

    // Same caller and ID with the flag off: the panel keeps the words but dims the colours and
    // drops the glow.
    const RxPanel last = rxPanel(false, QStringLiteral("BG5XYZ"), 4601234);
    EXPECT_EQ(last.label, QStringLiteral("LAST"));
    EXPECT_EQ(last.labelColor, theme::dimText());
    EXPECT_EQ(last.dot, withAlpha(theme::dimText(), 0.2));
    EXPECT_EQ(last.callerColor, withAlpha(theme::brightText(), 0.7));
    EXPECT_FALSE(last.glow);

    // With no caller and ID 0 there is no earlier call to show, so the caller becomes dashes and
    // the ID line is empty.
    const RxPanel idle = rxPanel(false, QString(), 0);
    EXPECT_EQ(idle.label, QStringLiteral("IDLE"));
    EXPECT_EQ(idle.caller, QStringLiteral("---"));
    EXPECT_EQ(idle.idLine, QString());
    // The id is unsigned: the largest one is shown as it is.
    EXPECT_EQ(rxPanel(true, QString(), 4294967295u).idLine, QStringLiteral("ID: 4294967295"));
}

// The bridge's words beside the room's own: a call sign or talk-group name
// holding a control looks odd, a right-to-left one is a run that cannot
// move "错误: " or the number before it.
TEST(DmrRoomRules, TheBridgesWordsCannotMoveTheRoomsOwn) {
    const QString hebrew = QStringLiteral("\u05d3\u05e0\u05d9");
    // U+2068 opens a directional isolate and U+2069 closes it. Text between them is laid out on
    // its own and cannot reorder what stands around it.
    const QString run = QChar(0x2068) + hebrew + QChar(0x2069);
    // The control U+001B is replaced by its code in ornamental brackets, so it can be seen. In the
    // expected literal the escape takes exactly four hex digits, so the final 5 is the plain
    // character after the bracket.
    EXPECT_EQ(rxPanel(true, QString("BG") + QChar(0x1B) + "5", 1).caller, QStringLiteral("BG\u2770U+001B\u27715"));
    EXPECT_EQ(rxPanel(false, hebrew, 1).caller, run);
    // The second name starts with U+202E, which would reverse the letters after it. It is spelled
    // out like any other control, and the Latin rest then needs no isolate.
    const QList<TalkGroupRow> rows = talkGroupRows({{91, hebrew}, {92, QChar(0x202E) + QString("dlroW")}}, 91);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, run);
    EXPECT_EQ(rows[1].name, QStringLiteral("\u2770U+202E\u2771dlroW"));
    EXPECT_EQ(talkGroupButton(91, {{91, hebrew}}, false).name, run);
    // The isolate goes around the bridge's words only. The prefix stays outside it, so it keeps
    // its place before the error text.
    EXPECT_EQ(linkStatus({.state = LinkState::error, .errorText = hebrew}).text, "错误: " + run);
    EXPECT_EQ(connectionHint({.state = LinkState::error, .errorText = hebrew}), "错误: " + run);
}

TEST(DmrRoomRules, MeterReadsDecibelsWhileActiveAndNothingWhileIdle) {
    struct Case {
        bool tx, rx;
        float level;
        const char* label;
        QColor color;
        double fill;
        const char* readout;
    };
    // The readout is 20 times the base-10 logarithm of the level: 0.5 gives about -6.02, shown as
    // -6dB, and 2.0 gives 6dB. The floor is -60dB, so 0.0001, which works out at -80, reads the
    // same as silence. The fill is held to 1.0 where the readout is not, and NaN counts as
    // silence.
    const Case cases[] = {
        {true, false, 0.5f, "TX", theme::red(), 0.5, "-6dB"},
        {false, true, 0.0f, "RX", theme::green(), 0.0, "-60dB"},
        {false, true, 1.0f, "RX", theme::green(), 1.0, "0dB"},
        {true, true, 2.0f, "TX", theme::red(), 1.0, "6dB"},
        {false, true, 0.0001f, "RX", theme::green(), 0.0001, "-60dB"},
        {false, false, 0.7f, "\u2014", withAlpha(theme::dimText(), 0.3), 0.7, ""},
        {false, false, 0.0f, "\u2014", withAlpha(theme::dimText(), 0.3), 0.0, ""},
        {false, true, std::numeric_limits<float>::quiet_NaN(), "RX", theme::green(), 0.0, "-60dB"},
    };
    for (const Case& c : cases) {
        const Meter m = meter(c.tx, c.rx, c.level);
        EXPECT_EQ(m.label, QString::fromUtf8(c.label));
        EXPECT_EQ(m.color, c.color) << c.level;
        // The level is a float and the expected fill a double, so 0.0001 is not exactly equal in
        // both; hence the tolerance.
        EXPECT_NEAR(m.fill, c.fill, 1e-6) << c.level;
        EXPECT_EQ(m.readout, QString::fromUtf8(c.readout)) << c.level;
    }
    // Transmitting wins over receiving for the border, as it does for the meter's label and
    // colour.
    EXPECT_EQ(dashboardBorder(true, true), withAlpha(theme::red(), 0.4));
    EXPECT_EQ(dashboardBorder(false, true), withAlpha(theme::green(), 0.4));
    EXPECT_EQ(dashboardBorder(false, false), withAlpha(theme::separator(), 0.5));
}

TEST(DmrRoomRules, TalkKeyLooksAndStatusLine) {
    // The first flag wins whatever the second says: a running transmission keeps its look even
    // when the link is not ready.
    EXPECT_EQ(keyLook(true, false), KeyLook::transmitting);
    EXPECT_EQ(keyLook(false, true), KeyLook::ready);
    EXPECT_EQ(keyLook(false, false), KeyLook::notReady);

    const KeyStyle tx = keyStyle(KeyLook::transmitting);
    EXPECT_EQ(tx.label, QStringLiteral("松开结束"));
    EXPECT_EQ(tx.icon, QStringLiteral("mic.fill"));
    EXPECT_EQ(tx.outerScale, 1.1);
    EXPECT_EQ(tx.innerRing, theme::red());
    const KeyStyle ready = keyStyle(KeyLook::ready);
    EXPECT_EQ(ready.label, QStringLiteral("按住说话"));
    EXPECT_EQ(ready.icon, QStringLiteral("mic"));
    EXPECT_EQ(ready.outerRing, withAlpha(theme::green(), 0.1));
    const KeyStyle idle = keyStyle(KeyLook::notReady);
    EXPECT_EQ(idle.label, QStringLiteral("未就绪"));
    // The outer ring of a key that is not ready is fully transparent, so only the alpha is
    // compared and its colour does not matter.
    EXPECT_EQ(idle.outerRing.alpha(), 0);
    EXPECT_EQ(idle.coreEdge, withAlpha(theme::dimText(), 0.15));

    // Connected and active differ here: a connected link still waits for the DMR side and says so,
    // while an active one has nothing to explain and gives an empty hint.
    const std::tuple<LinkState, const char*> hints[] = {
        {LinkState::disconnected, "未连接"},
        {LinkState::connecting, "连接中..."},
        {LinkState::connected, "等待 DMR 就绪..."},
        {LinkState::active, ""},
        {LinkState::error, "错误: 无效的服务器地址"},
    };
    for (const auto& [state, text] : hints) {
        EXPECT_EQ(connectionHint({.state = state, .errorText = QStringLiteral("无效的服务器地址")}), QString::fromUtf8(text));
    }
    EXPECT_EQ(connectionHint({.state = LinkState::connecting, .waitingForKeyring = true}), QStringLiteral("等待密钥环..."));
    // TX wins over RX, RX over the hint; an idle active link keeps a blank line.
    EXPECT_EQ(statusLine(true, true, {.state = LinkState::active}).kind, QStringLiteral("tx"));
    // Receiving hides even an error hint, so the hint appears only when neither flag is set.
    EXPECT_EQ(statusLine(false, true, {.state = LinkState::error}).kind, QStringLiteral("rx"));
    const StatusLine hint = statusLine(false, false, {.state = LinkState::connected});
    EXPECT_EQ(hint.kind, QStringLiteral("hint"));
    EXPECT_EQ(hint.text, QStringLiteral("等待 DMR 就绪..."));
    // The line holds one space where connectionHint gives an empty string for the same state, so
    // code testing this text for emptiness would not find it empty.
    EXPECT_EQ(statusLine(false, false, {.state = LinkState::active}).text, QStringLiteral(" "));
}

TEST(DmrRoomRules, TalkGroupsSortStablyAndMarkTheCurrentOne) {
    // Two entries share 91, out of order with the rest, so a sort that is not stable could swap
    // them. Sorted by ID the list reads 9, 91 World, 91 World B, 46001.
    const QList<TGItem> list = {{46001, "China"}, {91, "World"}, {9, "Local"}, {91, "World B"}};
    const QList<TalkGroupRow> rows = talkGroupRows(list, 91);
    ASSERT_EQ(rows.size(), 4);
    // The order is numeric. As text, 46001 would come before 9.
    EXPECT_EQ(rows[0].tgID, 9);
    EXPECT_EQ(rows[1].name, QStringLiteral("World"));
    EXPECT_EQ(rows[2].name, QStringLiteral("World B"));
    EXPECT_EQ(rows[3].number, QStringLiteral("46001"));
    EXPECT_FALSE(rows[0].checked);
    EXPECT_TRUE(rows[1].checked);

    const TalkGroupButton named = talkGroupButton(91, list, false);
    EXPECT_EQ(named.number, QStringLiteral("91"));
    EXPECT_EQ(named.name, QStringLiteral("World"));  // the first in list order
    EXPECT_TRUE(named.chevron);
    EXPECT_TRUE(named.opensPicker);
    // A current group missing from the list leaves the name empty; it does not borrow another
    // entry's name.
    const TalkGroupButton unknown = talkGroupButton(777, list, false);
    EXPECT_EQ(unknown.name, QString());
    // With no list there is nothing to pick, so both the chevron and the tap go, even though a
    // current group is known.
    const TalkGroupButton empty = talkGroupButton(46001, {}, false);
    EXPECT_FALSE(empty.chevron);
    EXPECT_FALSE(empty.opensPicker);
    // While a switch is under way the button does not open the picker, although the list is full,
    // so a second choice cannot be started from it.
    const TalkGroupButton switching = talkGroupButton(91, list, true);
    EXPECT_EQ(switching.number, QStringLiteral("切换中..."));
    EXPECT_FALSE(switching.opensPicker);
}

TEST(DmrRoomRules, LastHeardTimeIsLocalTwentyFourHour) {
    const QDateTime at = QDateTime(QDate(2026, 12, 14), QTime(21, 5, 9));  // local time
    // lastHeardTime takes seconds counted from the start of 2001 in UTC, and 978307200 is the
    // distance from the Unix epoch to that point. Since the moment was built from local time, the
    // expected text holds in any time zone.
    const double since2001 = at.toSecsSinceEpoch() - 978307200.0;
    EXPECT_EQ(lastHeardTime(since2001), QStringLiteral("21:05:09"));
}

TEST(DmrCardRules, CardLooksPerLinkState) {
    // The arguments after the link status are whether the room is open, the current talk group,
    // and whether call sign and DMR ID are set up.
    const CardLook active = cardLook({.state = LinkState::active}, false, 91, true);
    EXPECT_EQ(active.statusText, QStringLiteral("TG91"));
    EXPECT_EQ(active.statusDot, systemColor("green"));
    EXPECT_EQ(active.background, systemColor("green", 0.8));
    EXPECT_TRUE(active.highlighted);
    EXPECT_EQ(active.titleColor, QColor(Qt::white));
    EXPECT_EQ(active.connectText, QStringLiteral("断连"));
    EXPECT_EQ(active.connectForeground, systemColor("red"));
    EXPECT_EQ(cardLook({.state = LinkState::active}, false, 46001, true).statusText, QStringLiteral("TG46001"));

    // An open room turns the card blue and highlights it even without a link, while the status dot
    // still follows the link and stays gray.
    const CardLook inRoom = cardLook({.state = LinkState::disconnected}, true, 46001, false);
    EXPECT_EQ(inRoom.background, systemColor("blue"));
    EXPECT_TRUE(inRoom.highlighted);
    EXPECT_EQ(inRoom.statusText, QStringLiteral("请先设置呼号和 DMR ID"));
    EXPECT_EQ(inRoom.statusDot, systemColor("gray"));
    EXPECT_EQ(inRoom.connectText, QStringLiteral("连接"));
    EXPECT_EQ(inRoom.connectForeground, QColor(Qt::white));
    EXPECT_EQ(inRoom.connectBackground, withAlpha(QColor(Qt::white), 0.2));

    // Connecting is the one state tested here with the button disabled, at half opacity. It keeps
    // its connect text, so only the look tells that it cannot be pressed.
    const CardLook connecting = cardLook({.state = LinkState::connecting}, false, 46001, true);
    EXPECT_FALSE(connecting.connectEnabled);
    EXPECT_EQ(connecting.connectOpacity, 0.5);
    EXPECT_EQ(connecting.background, systemColor("orange", 0.7));
    EXPECT_EQ(connecting.connectText, QStringLiteral("连接"));
    EXPECT_EQ(connecting.statusText, QStringLiteral("连接中..."));
    EXPECT_EQ(cardLook({.state = LinkState::connecting, .waitingForKeyring = true}, false, 1, true).statusText,
              QStringLiteral("等待密钥环..."));

    // Connected (not yet active): blue dot, orange card, not highlighted.
    const CardLook connected = cardLook({.state = LinkState::connected}, false, 46001, true);
    EXPECT_EQ(connected.statusText, QStringLiteral("已连接"));
    EXPECT_EQ(connected.statusDot, systemColor("blue"));
    EXPECT_FALSE(connected.highlighted);
    // The link already counts as linked before it is active, although the card is not highlighted
    // yet.
    EXPECT_TRUE(connected.linked);

    // After an error the button is enabled again and offers to connect, so the operator can try
    // once more from the card.
    const CardLook error = cardLook({.state = LinkState::error}, false, 46001, true);
    EXPECT_EQ(error.statusText, QStringLiteral("错误"));
    EXPECT_EQ(error.statusDot, systemColor("red"));
    EXPECT_EQ(error.background, systemColor("systemGray4", 0.5));
    EXPECT_EQ(error.connectText, QStringLiteral("连接"));
    EXPECT_TRUE(error.connectEnabled);

    // The connect button always does something: it connects, disconnects a
    // link or stops its retries, or (nothing set up) opens the settings, and
    // the status says why.
    using Connect = CardLook::Connect;
    // The pending retry in the fourth row turns a disconnected link into one that can be stopped:
    // the action is the ordinary disconnect, only the word differs. In the last two rows the
    // missing setup outranks the link state, so even an error shows the request for call sign and
    // ID.
    const std::tuple<LinkState, bool, double, Connect, const char*, const char*> buttons[] = {
        {LinkState::disconnected, true, 0, Connect::connect, "连接", "未连接"},
        {LinkState::error, true, 0, Connect::connect, "连接", "错误"},
        {LinkState::active, true, 0, Connect::disconnect, "断连", "TG1"},
        {LinkState::disconnected, true, 8, Connect::disconnect, "停止", "连接失败，重试中"},
        {LinkState::disconnected, false, 0, Connect::openSettings, "连接", "请先设置呼号和 DMR ID"},
        {LinkState::error, false, 0, Connect::openSettings, "连接", "请先设置呼号和 DMR ID"},
    };
    for (const auto& [state, configured, retry, action, text, status] : buttons) {
        // The talk group is 1 throughout, which is why the active row expects TG1 as its status.
        const CardLook look = cardLook({.state = state, .retryInSeconds = retry}, false, 1, configured);
        EXPECT_TRUE(look.connectEnabled) << status;
        EXPECT_EQ(look.connectAction, action) << status;
        EXPECT_EQ(look.connectText, QString::fromUtf8(text)) << status;
        EXPECT_EQ(look.statusText, QString::fromUtf8(status));
    }
    // The enter button is checked on the plainest card: set up, no link, room not open, so no
    // highlight affects its colours.
    const CardLook plain = cardLook({.state = LinkState::disconnected}, false, 1, true);
    EXPECT_EQ(plain.enterForeground, QColor(Qt::white));
    EXPECT_EQ(plain.enterBackground, systemColor("orange"));
    EXPECT_EQ(plain.iconColor, systemColor("gray"));
}

}  // namespace
