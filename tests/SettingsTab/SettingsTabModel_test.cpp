// The settings tab's models over the view model on fakes: the appearance
// rows from the settings file (and the file left alone), a picker's write
// seen at once, the codec switch's refusals, the administrators' section,
// the size text and clearing on the real stores, the blocked list and the
// report form, the identifier form's failure, and a logout closing
// everything the tab had opened.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include "SettingsTab/SettingsTabTestSupport.h"
#include "Veltrano/Settings/StoredKeys.h"

using namespace ptt;
using namespace ptt::settingstab;
using namespace ptt::test;

namespace {

// Tests the models without a window or QML; the switches and pickers are played by direct calls.
class SettingsTabModelTest : public SettingsFixture {};

// Covers a missing key and a stored word that has no row of its own, and checks that showing a
// fallback does not write it back.
TEST_F(SettingsTabModelTest, AppearanceRowsFromTheStoreWhichReadingLeavesAlone) {
    startTab();
    // An empty store: every key's default.
    EXPECT_EQ(rowSubtitle("voiceStyle"), QStringLiteral("对讲模式"));
    EXPECT_EQ(rowSubtitle("effect"), QStringLiteral("水波扩散"));
    EXPECT_EQ(rowSubtitle("spectrumStyle"), QStringLiteral("对称频谱"));
    EXPECT_EQ(rowSubtitle("conferenceTheme"), QStringLiteral("无线电风格"));

    // The tab was built on a reference to the appearance object, so it goes first.
    tab.reset();
    appearance.reset();
    {
        // Written and synced in its own scope, so the values are in the file before a new
        // AppSettings opens it.
        UserDefaults stored = defaults();
        stored.set("ptt_voice_ui_style", QStringLiteral("holo"));
        stored.set("ptt_effect_type", QStringLiteral("fireworks"));
        stored.set("ptt_spectrum_style", QStringLiteral("bogus"));
        stored.set("conference_ui_theme", QStringLiteral("neon"));
        stored.sync();
    }
    appearance = std::make_unique<screens::AppSettings>(paths.settingsFile);
    tab = std::make_unique<SettingsTabModel>(*vm, *vm->groupsModel(), *appearance);
    // A stored word need not give the same label as a missing key. With "holo" the voice style
    // reads 经典模式 where the empty store gave 对讲模式, and "bogus" gives 标准频谱 instead of 对称频谱. The
    // effect and the conference theme show the same label in both cases.
    EXPECT_EQ(rowSubtitle("voiceStyle"), QStringLiteral("经典模式"));
    EXPECT_EQ(rowSubtitle("effect"), QStringLiteral("水波扩散"));
    EXPECT_EQ(rowSubtitle("spectrumStyle"), QStringLiteral("标准频谱"));
    EXPECT_EQ(rowSubtitle("conferenceTheme"), QStringLiteral("无线电风格"));
    // Forces out whatever the appearance object may have pending, so a fallback written back by
    // mistake would be caught by the checks below.
    appearance->sync();
    const UserDefaults after = defaults();
    EXPECT_EQ(after.string("ptt_voice_ui_style"), QStringLiteral("holo"));
    EXPECT_EQ(after.string("ptt_effect_type"), QStringLiteral("fireworks"));
    EXPECT_EQ(after.string("ptt_spectrum_style"), QStringLiteral("bogus"));
    EXPECT_EQ(after.string("conference_ui_theme"), QStringLiteral("neon"));
}

TEST_F(SettingsTabModelTest, APickersWriteReachesTheTabAtOnce) {
    startTab();
    QSignalSpy rows(tab.get(), &SettingsTabModel::appearanceChanged);
    // What a picker does with the same appearance object the voice tab reads.
    appearance->setSpectrumStyle(QStringLiteral("wideBar"));
    appearance->setVoiceUIStyle(QStringLiteral("yaesu"));
    // One signal for each write and none besides. The rows are right without a sync or a new
    // model.
    EXPECT_EQ(rows.count(), 2);
    EXPECT_EQ(rowSubtitle("spectrumStyle"), QStringLiteral("宽条模式"));
    EXPECT_EQ(rowSubtitle("voiceStyle"), QStringLiteral("电台模式"));
}

TEST_F(SettingsTabModelTest, CodecSwitchIsRefusedInAConferenceGroupAndWhileTalking) {
    startTab();
    logIn();
    // Starts from opus, the value that the conference group must then push aside in the view
    // model.
    tab->setCodecOn(true);
    EXPECT_EQ(vm->txCodec(), AudioCodec::opus);
    EXPECT_EQ(defaults().string("ptt_tx_codec"), QStringLiteral("opus"));
    EXPECT_EQ(tab->codecRow().value("color").toString(), QStringLiteral("purple"));

    PttGroup conference;
    conference.id = 70;
    conference.name = QStringLiteral("会议");
    conference.type = 7;
    vm->setCurrentGroup(conference);  // the view model falls back to G.711 itself
    ASSERT_EQ(vm->txCodec(), AudioCodec::g711);
    // Created after the group change, so the signals of the automatic fallback are not counted and
    // the one seen below comes from the refused switch.
    QSignalSpy codec(tab.get(), &SettingsTabModel::codecChanged);
    tab->setCodecOn(true);
    EXPECT_EQ(vm->txCodec(), AudioCodec::g711);
    EXPECT_GE(codec.count(), 1);  // the switch is told to go back
    // The row is disabled too, and its subtitle gives the conference as the reason.
    EXPECT_FALSE(tab->codecRow().value("enabled").toBool());
    EXPECT_EQ(tab->codecRow().value("subtitle").toString(), QStringLiteral("会议模式仅支持 G.711"));

    // A copy that differs in id and type, so the refusal below cannot come from the conference
    // rule.
    PttGroup plain = conference;
    plain.id = 71;
    plain.type = 1;
    vm->setCurrentGroup(plain);
    run(voice->startTalking());
    // Finishing startTalking is not enough: the view model learns of talking from the state the
    // service reports. It is raised from a worker here, so settle() must run before isTalking
    // holds.
    voice->raiseStateFromWorker(PTTServiceState::talking());
    settle();
    ASSERT_TRUE(vm->isTalking());
    tab->setCodecOn(true);
    EXPECT_EQ(vm->txCodec(), AudioCodec::g711);
    // The opus stored earlier was replaced by the fallback, and leaving the conference group did
    // not bring it back.
    EXPECT_EQ(defaults().string("ptt_tx_codec"), QStringLiteral("g711"));
    // While talking the subtitle stays the ordinary G.711 one; the disabled flag is the sign of
    // the refusal.
    EXPECT_EQ(tab->codecRow().value("subtitle").toString(), QStringLiteral("G.711 - 8kHz, 兼容性强"));
    EXPECT_FALSE(tab->codecRow().value("enabled").toBool());
}

// Without a recogniser on the machine the captions switch is off and
// disabled and says why, even when the setting was stored on; with one, it
// switches the view model's captions.
TEST_F(SettingsTabModelTest, TheCaptionsSwitchTellsTheTruthAboutTheRecogniser) {
    // The four combinations of recogniser and stored setting. The stored value decides what is
    // shown just when a recogniser is available; without one both rows expect the same off,
    // disabled switch and the same text.
    const struct {
        bool available;
        bool storedOn;
        bool shownOn;
        bool enabled;
        const char* subtitle;
    } cases[] = {
        {false, true, false, false, "不可用：本机没有语音识别程序，无法显示实时字幕"},
        {false, false, false, false, "不可用：本机没有语音识别程序，无法显示实时字幕"},
        {true, true, true, true, "已开启：接收语音时显示实时字幕"},
        {true, false, false, true, "关闭：不进行语音识别"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "available " << c.available << ", stored " << c.storedOn);
        // The tab refers to the view model, so it is dropped first. Both are rebuilt after the
        // fake and the stored setting change, so that the new view model starts from this case's
        // values.
        tab.reset();
        vm.reset();
        voice->speechRecognitionAvailable = c.available;
        defaults().set(stored::speechRecognition, c.storedOn);
        startTab();
        const QVariantMap row = tab->captionsRow();
        EXPECT_EQ(row.value("on").toBool(), c.shownOn);
        EXPECT_EQ(row.value("enabled").toBool(), c.enabled);
        EXPECT_EQ(row.value("subtitle").toString(), QString::fromUtf8(c.subtitle));

        QSignalSpy changed(tab.get(), &SettingsTabModel::captionsChanged);
        tab->setCaptionsOn(true);
        // Without a recogniser the request changes nothing: a setting stored on stays on, one
        // stored off stays off. With one, the setting ends up on either way.
        EXPECT_EQ(vm->speechRecognitionEnabled(), c.available || c.storedOn);
        // The row follows the recogniser and not the setting. In the first case the view model
        // still says on while the switch shows off.
        EXPECT_EQ(tab->captionsRow().value("on").toBool(), c.available);
        if (!c.available) {
            EXPECT_GE(changed.count(), 1);  // the switch is told to go back
        }
    }
}

TEST_F(SettingsTabModelTest, AdministratorsOnlyGetTheAdminSection) {
    // Goes from an ordinary user to an administrator in one test, so the section must follow the
    // account that logs in.
    for (bool admin : {false, true}) {
        SCOPED_TRACE(admin);
        startTab();
        logIn(admin);
        EXPECT_EQ(tab->isAdmin(), admin);
        EXPECT_EQ(tab->profile()->showsRole(), admin);
        // Logs out so that the next round starts with a fresh login.
        run(vm->logout());
    }
}

TEST_F(SettingsTabModelTest, SizeTextReadsTheFourStores) {
    startTab();
    struct Case {
        qint64 history, texts, nodes, servers;
        const char* shown;
    };
    // The sizes sit on the unit limits. 1000 + 23 = 1023 stays in bytes and 1000 + 24 = 1024
    // becomes 1.0 KB. 1048000 + 575 = 1048575 is one byte short of a megabyte and rounds to 1024.0
    // KB, so the unit is chosen before rounding; one byte more gives 1.0 MB. 2621440 is 2.5 times
    // 1048576.
    const Case cases[] = {
        {0, 0, 0, 0, "0 B"},
        {1000, 23, 0, 0, "1023 B"},
        {1000, 0, 24, 0, "1.0 KB"},
        {1048000, 0, 0, 575, "1024.0 KB"},
        {1048000, 0, 0, 576, "1.0 MB"},
        {0, 0, 0, 2621440, "2.5 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // Each case spreads its bytes over different files, so leaving one store out of the sum
        // breaks at least one row.
        const std::pair<const char*, qint64> files[] = {{"call_history.json", c.history},
                                                        {"text_messages.json", c.texts},
                                                        {"server_nodes.json", c.nodes},
                                                        {"custom_servers.json", c.servers}};
        for (const auto& [name, size] : files) {
            // Zero means no file at all, which must count as 0 bytes. Removing it also clears what
            // an earlier case wrote.
            if (size == 0) {
                QFile::remove(paths.dataFile(QString::fromLatin1(name)));
            } else {
                writeDataFile(QString::fromLatin1(name), QByteArray(size, ' '));
            }
        }
        // The files change after startTab, so the text has to be worked out from the disk at the
        // call.
        EXPECT_EQ(tab->cacheSizeText(), QString::fromLatin1(c.shown));
    }
}

TEST_F(SettingsTabModelTest, ClearingEmptiesBothStoresAndNothingElse) {
    const nlohmann::json call = CallRecord("BG5AAA", 1, 1000.0, 1003.0, false, Bytes(16, 0xD5), 99, AudioCodec::g711).toJson();
    const nlohmann::json text = TextMessage("BG5AAA", 1, "hi", 2000.0, false, 99).toJson();
    // The stores are written before startTab, because the view model loads them when it starts.
    writeDataFile("call_history.json", QByteArray::fromStdString(nlohmann::json::array({call}).dump()));
    writeDataFile("text_messages.json", QByteArray::fromStdString(nlohmann::json::array({text}).dump()));
    writeDataFile("custom_servers.json", R"([{"name":"x","host":"h","port":"1"}])");
    writeDataFile("server_nodes.json", "[]");
    startTab();
    // Taken after the start, so the comparison at the end shows the effect of clearing alone.
    const QByteArray servers = readDataFile("custom_servers.json");
    ASSERT_EQ(vm->callHistory().size(), 1u);
    ASSERT_EQ(vm->textMessages().size(), 1u);
    // One call and one text are loaded, yet the count is 1: the two lists are not added together.
    EXPECT_EQ(tab->historyCountText(), QStringLiteral("1 条记录"));
    tab->clearHistory();
    EXPECT_TRUE(vm->callHistory().empty());
    EXPECT_TRUE(vm->textMessages().empty());
    EXPECT_EQ(tab->historyCountText(), QStringLiteral("0 条记录"));
    // "[]" twice, and the two other stores as they were.
    EXPECT_EQ(tab->cacheSizeText(), QString::number(4 + servers.size() + 2) + QStringLiteral(" B"));
    // Cleared means a valid empty array in the file, not a deleted file.
    EXPECT_EQ(QJsonDocument::fromJson(readDataFile("call_history.json")), QJsonDocument(QJsonArray()));
    EXPECT_EQ(QJsonDocument::fromJson(readDataFile("text_messages.json")), QJsonDocument(QJsonArray()));
    EXPECT_EQ(readDataFile("custom_servers.json"), servers);
    EXPECT_EQ(readDataFile("server_nodes.json"), QByteArray("[]"));
}

TEST_F(SettingsTabModelTest, LogoutClosesEverythingTheTabOpened) {
    startTab();
    logIn(true);
    // Opens a sheet, a sheet inside the profile and a pushed screen. These are three separate
    // pieces of state, and the logout must reset each of them.
    tab->setOpenSheet(QStringLiteral("profile"));
    tab->profile()->setOpenSheet(QStringLiteral("password"));
    tab->setPushedScreen(QStringLiteral("adminUsers"));
    tab->logout();
    // The logout runs asynchronously; the checks below hold once the view model reports it.
    ASSERT_TRUE(pumpUntil([&] { return !vm->isLoggedIn(); }));
    EXPECT_EQ(tab->openSheet(), QString());
    EXPECT_EQ(tab->profile()->openSheet(), QString());
    EXPECT_EQ(tab->pushedScreen(), QString());
}

TEST_F(SettingsTabModelTest, BlockedListSortsAndUnblockRewritesTheStoredList) {
    startTab();
    for (const char* callsign : {"BzABC", "bg5low", "B7ABC", "BGABC"}) vm->blockUser(QString::fromLatin1(callsign));
    EXPECT_EQ(tab->blockedSummary(), QStringLiteral("已屏蔽 4 人"));
    // Sorted by character code and not alphabetically: the digit 7 comes before G, G before z, and
    // capital B before small b, so bg5low is last.
    EXPECT_EQ(tab->blocked()->callsigns(), QStringList({"B7ABC", "BGABC", "BzABC", "bg5low"}));
    QSignalSpy changed(tab->blocked(), &BlockedListModel::changed);
    tab->blocked()->unblock(QStringLiteral("BG5LOW"));  // no case folding: nothing happens
    tab->blocked()->unblock(QStringLiteral("bg5low"));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(tab->blocked()->callsigns(), QStringList({"B7ABC", "BGABC", "BzABC"}));
    // A missing key becomes an empty list, which then fails the comparison. The list is sorted
    // here since the test does not rely on the stored order.
    QStringList stored = defaults().stringArray("ptt_blocked_callsigns").value_or(QStringList());
    stored.sort();
    EXPECT_EQ(stored, QStringList({"B7ABC", "BGABC", "BzABC"}));
    for (const QString& callsign : tab->blocked()->callsigns()) tab->blocked()->unblock(callsign);
    EXPECT_TRUE(tab->blocked()->isEmpty());
    // An empty list has its own wording and is not shown as a count of 0.
    EXPECT_EQ(tab->blockedSummary(), QStringLiteral("无屏蔽用户"));
}

TEST_F(SettingsTabModelTest, ReportFormSendsNothingAndOffersTheBlock) {
    startTab();
    ReportForm form;
    form.setCallsign(QStringLiteral("BG5BAD"));
    form.setBlocks(tab->blocked());
    EXPECT_FALSE(form.canSubmit());
    // Submitting without a reason must do nothing, even if the caller did not ask canSubmit first.
    form.submit();
    EXPECT_FALSE(form.submitted());
    // A reason that is not one of the form's own is ignored, so the form still cannot be
    // submitted.
    form.choose(QStringLiteral("不在列表里"));
    EXPECT_FALSE(form.canSubmit());
    form.choose(QStringLiteral("冒用呼号"));
    // One reason at a time: the second choice replaces the first.
    form.choose(QStringLiteral("其他"));
    EXPECT_EQ(form.selectedReason(), QStringLiteral("其他"));
    form.submit();
    EXPECT_TRUE(form.submitted());
    EXPECT_TRUE(form.offersBlock());
    // No login happens in this test, so a single recorded platform call would mean that the form
    // sent something.
    EXPECT_TRUE(platform->calls.isEmpty());
    // What the confirmation says is true: nothing was sent, nothing kept.
    EXPECT_EQ(form.confirmationTitle(), QStringLiteral("举报未发送"));
    EXPECT_TRUE(form.confirmationMessage().contains(QStringLiteral("既没有发送，也没有保存")));
    EXPECT_FALSE(form.confirmationMessage().contains(QStringLiteral("本设备")));
    // The block goes through the list model given by setBlocks to the view model. Once the station
    // is blocked, the offer disappears.
    form.blockStation();
    EXPECT_TRUE(vm->isUserBlocked(QStringLiteral("BG5BAD")));
    EXPECT_FALSE(form.offersBlock());

    // A report of no station works, and offers no block.
    ReportForm empty;
    empty.setBlocks(tab->blocked());
    empty.choose(QStringLiteral("骚扰/辱骂"));
    empty.submit();
    EXPECT_TRUE(empty.submitted());
    EXPECT_FALSE(empty.offersBlock());
}

TEST_F(SettingsTabModelTest, IdentifierFormReportsFailureAndKeepsTheInput) {
    startTab();
    std::unique_ptr<EditIdForm> form(tab->newIdForm(false, nullptr));
    // Takes the form out of any QObject parent, so the unique_ptr is its one owner and it is not
    // deleted twice.
    form->setParent(nullptr);
    form->setValue(QStringLiteral("46ABC"));
    QSignalSpy saved(form.get(), &EditIdForm::saved);
    form->save();
    // The save is a coroutine, so wait for loading to end before reading the error. Nobody is
    // logged in yet, which is what makes it fail.
    ASSERT_TRUE(pumpUntil([&] { return !form->isLoading(); }));
    EXPECT_EQ(form->errorMessage(), QStringLiteral("保存失败: 请先登录"));
    EXPECT_EQ(form->value(), QStringLiteral("46ABC"));
    EXPECT_EQ(saved.count(), 0);

    logIn();
    // Retries on the same form without typing again; this works because the failed save kept the
    // value.
    form->save();
    ASSERT_TRUE(pumpUntil([&] { return saved.count() == 1; }));
    EXPECT_EQ(vm->dmrid(), QStringLiteral("46ABC"));
    EXPECT_EQ(tab->profile()->dmrText(), QStringLiteral("46ABC"));
    EXPECT_EQ(tab->dmrLine(), QStringLiteral("DMR: 46ABC"));

    // An empty value clears the identifier.
    std::unique_ptr<EditIdForm> clear(tab->newIdForm(false, nullptr));
    clear->setParent(nullptr);
    // A new form starts from the identifier the view model holds now.
    EXPECT_EQ(clear->value(), QStringLiteral("46ABC"));
    clear->setValue(QString());
    QSignalSpy cleared(clear.get(), &EditIdForm::saved);
    clear->save();
    ASSERT_TRUE(pumpUntil([&] { return cleared.count() == 1; }));
    // The profile shows a placeholder for a missing identifier, while the tab drops its line
    // altogether.
    EXPECT_EQ(tab->profile()->dmrText(), QStringLiteral("未设置"));
    EXPECT_EQ(tab->dmrLine(), QString());
}

}  // namespace
