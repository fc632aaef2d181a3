// The group screens' models over the view model and the real platform
// client, against the loopback platform: what each action sends, in which
// order, and what the screens show of the answers.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <functional>

#include "GroupScreens/GroupScreensFixture.h"
#include "Veltrano/GroupScreens/GroupDetailModel.h"
#include "Veltrano/GroupScreens/GroupSheets.h"
#include "support/qt/PlatformAdminScript.h"

using namespace ptt;
using namespace ptt::groups;
using namespace ptt::test;

namespace {

// The name has blanks around it and the status has a bit besides the mutes, so a save without
// edits still changes two fields. The others, chan_name among them, must come back as they are
// here.
const char* kEdited =
    R"({"id":42,"callsign":"BG7ABC","ssid":7,"name":"  Car  ","status":6,"group_id":3,"dev_model":10,"rf_type":5,)"
    R"("priority":100,"dmrid":4601234,"dev_type":2,"qth":"Shenzhen","chan_name":["","CH2"]})";

class GroupScreensPlatform : public GroupScreensFixture {
protected:
    // The groups come as 5, 3, 7, out of id order, so that row numbers reveal which order is used.
    // Device 8 is BG5ME-7, the station startWith logs in as, which gives joinGroup a device to
    // move.
    void SetUp() override {
        startWith(QJsonArray{groupJson(5, "Five", 0, 0, 1), groupJson(3, "Three", 0, 0, 2), groupJson(7, "会议室", 7, 0, 3)},
                  {QJsonDocument::fromJson(kEdited).object(),
                   QJsonObject{{"id", 8}, {"callsign", "BG5ME"}, {"ssid", 7}, {"group_id", 5}, {"status", 0}}});
    }

    // The paths in the order the peer received them since requests were last cleared.
    QStringList paths() const {
        QStringList out;
        for (const RecordedRequest& r : peer.requests()) out << r.path;
        return out;
    }
    // An action may be followed by a reload, so a test waits until neither is running.
    static bool idle(const GroupDetailModel& d) { return !d.isOperating() && !d.isLoading(); }
};

// Saving sends the whole record rather than the changed fields, and the detail then reloads by
// itself.
TEST_F(GroupScreensPlatform, AnUntouchedDeviceEditSendsOneUpdateAndReloadsTheDetail) {
    GroupDetailModel& detail = openDetail(3);
    ASSERT_EQ(detail.devices().size(), 1);
    detail.openDeviceEdit(42);
    auto* form = qobject_cast<DeviceEditForm*>(detail.deviceEdit());
    ASSERT_NE(form, nullptr);
    // Row 1 is the second group delivered; sorted by id, group 3 would be row 0.
    EXPECT_EQ(form->groupRow(), 1);  // "Three" in the platform's order
    QSignalSpy saved(form, &DeviceEditForm::saved);
    // Opening the detail has already made requests; clearing them leaves just those of the save.
    peer.clearRequests();
    form->save();
    ASSERT_TRUE(pumpUntil([&] { return saved.count() == 1; }));
    // The saved signal can arrive before the detail's reload has begun, when it would still look
    // idle, so the number of requests is waited for too.
    ASSERT_TRUE(pumpUntil([&] { return idle(detail) && paths().size() >= 3; }));
    EXPECT_EQ(paths(), (QStringList{"/device/update", "/device/db/list", "/device/mydevlist"}));
    // The expected body is the stored record with two changes: the name trimmed to "Car" and the
    // status cut from 6 to 2.
    QJsonObject expected = QJsonDocument::fromJson(kEdited).object();
    expected["name"] = "Car";
    expected["status"] = 2;
    EXPECT_EQ(compactJson(lastJsonBody(peer, "/device/update")), compactJson(expected));
    // The form holds the DMR id as text, but the platform must get it as a JSON number.
    EXPECT_EQ(lastJsonBody(peer, "/device/update")["dmrid"].type(), QJsonValue::Double);
}

// Three ways for a save to fail, none of which may close the sheet: text that is no DMR id, a
// refusal by the platform and a failed request.
TEST_F(GroupScreensPlatform, ARefusedOrUnsoundDeviceEditKeepsTheSheet) {
    GroupDetailModel& detail = openDetail(3);
    detail.openDeviceEdit(42);
    // A QPointer, so that the checks that the sheet is still there also notice a form that was
    // deleted.
    QPointer<DeviceEditForm> form = qobject_cast<DeviceEditForm*>(detail.deviceEdit());
    QSignalSpy saved(form.data(), &DeviceEditForm::saved);

    form->setDmrid(QStringLiteral("46x"));
    EXPECT_EQ(form->dmridError(), DeviceEditForm::dmridErrorText());
    peer.clearRequests();
    // With "46x" in the field, save() returns without starting a request, so the form is not
    // loading right afterwards.
    form->save();
    EXPECT_FALSE(form->isLoading());
    form->setDmrid(QString());
    EXPECT_TRUE(form->dmridError().isEmpty());

    // The platform answers but with an error code, which counts as a refusal and has its own text,
    // unlike the failed request further down.
    table.setUpdateCode(50001);
    form->save();
    ASSERT_TRUE(pumpUntil([&] { return !form->isLoading(); }));
    EXPECT_EQ(form->errorMessage(), DeviceEditForm::refusedText());
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(detail.deviceEdit(), form.data());
    // A single update since the clearing above: the save with the bad id sent nothing.
    EXPECT_EQ(paths(), (QStringList{"/device/update"}));
    EXPECT_EQ(lastJsonBody(peer, "/device/update")["dmrid"], 0);  // emptied: sent as 0

    // A request that fails shows the failure's own text after the prefix.
    peer.setResponder(QStringLiteral("/device/update"), [](const RecordedRequest&) { return PeerReply::statusOnly(401); });
    form->save();
    ASSERT_TRUE(pumpUntil([&] { return !form->isLoading(); }));
    // A failed request is worded differently from a refusal: the prefix plus the text of the
    // failure.
    EXPECT_EQ(form->errorMessage(), QStringLiteral("保存失败: 网络请求失败"));
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(detail.deviceEdit(), form.data());
}

// The accepted delete comes last because it empties the group; the two steps before it need the
// device still listed.
TEST_F(GroupScreensPlatform, ADeletedDeviceLeavesTheListOnlyWhenThePlatformAgrees) {
    GroupDetailModel& detail = openDetail(3);
    ASSERT_EQ(detail.devices().size(), 1);
    const QString del = QStringLiteral("/device/delete");
    struct Step {
        const char* name;
        PeerReply reply;
        int devicesAfter;
        const char* error;
    } steps[] = {{"refused", PeerReply::envelope(50001), 1, ""},
                 {"failed", PeerReply::statusOnly(401), 1, "网络请求失败"},
                 {"accepted", PeerReply::success(), 0, ""}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Loading again clears the failure view left by the step before, so each step starts from
        // a visible list.
        detail.loadDevices();
        ASSERT_TRUE(pumpUntil([&] { return idle(detail); }));
        ASSERT_TRUE(detail.listShown());
        peer.setReply(del, step.reply);
        peer.clearRequests();
        detail.deleteDevice(42);
        // The flag is set before deleteDevice returns, so the wait below cannot end before the
        // delete has started.
        EXPECT_TRUE(detail.isOperating());
        ASSERT_TRUE(pumpUntil([&] { return idle(detail); }));
        // No list request follows, even after success: the model takes the device out of its own
        // list.
        EXPECT_EQ(paths(), QStringList{del});
        EXPECT_EQ(peer.requests(del).front().json().toObject()["callsign"], "BG7ABC");
        EXPECT_EQ(detail.devices().size(), step.devicesAfter);
        // A failed delete shows the failure view; a refusal shows nothing.
        EXPECT_EQ(detail.errorMessage(), QString::fromUtf8(step.error));
        EXPECT_EQ(detail.listShown(), QString::fromUtf8(step.error).isEmpty());
    }
}

// A failed load and a failed action alike put the failure view with "重试"
// in the list's place; the devices are hidden, not cleared, and "重试"
// loads them again.
TEST_F(GroupScreensPlatform, AFailedLoadOrActionShowsTheRetryViewUntilALoadSucceeds) {
    GroupDetailModel& detail = openDetail(3);
    ASSERT_EQ(detail.devices().size(), 1);
    const QString list = QStringLiteral("/device/db/list");
    const QString update = QStringLiteral("/device/update");

    // Only the list path fails here; the rest of the table keeps answering.
    table.setHttpFailure(list, 401);
    detail.loadDevices();
    ASSERT_TRUE(pumpUntil([&] { return idle(detail); }));
    EXPECT_TRUE(detail.failureShown());
    EXPECT_FALSE(detail.listShown());
    EXPECT_EQ(detail.errorMessage(), QStringLiteral("网络请求失败"));
    EXPECT_EQ(detail.devices().size(), 1);  // hidden, not cleared

    table.setHttpFailure(list, std::nullopt);  // the table answers again: "重试"
    detail.loadDevices();
    ASSERT_TRUE(pumpUntil([&] { return idle(detail); }));
    EXPECT_TRUE(detail.listShown());
    EXPECT_TRUE(detail.errorMessage().isEmpty());

    // The three actions share one set of checks, since all of them end in an update request and
    // must fail in the same way.
    struct Action {
        const char* name;
        std::function<void()> run;
    } actions[] = {{"mute receive", [&] { detail.toggleMuteReceive(42); }},
                   {"mute transmit", [&] { detail.toggleMuteTransmit(42); }},
                   {"move", [&] { detail.changeDeviceGroup(42, 5); }}};
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        table.setHttpFailure(update, 401);
        // Cleared for each action, so that the list request of the previous round's retry is not
        // taken for a reload.
        peer.clearRequests();
        action.run();
        ASSERT_TRUE(pumpUntil([&] { return idle(detail); }));
        EXPECT_EQ(detail.errorMessage(), QStringLiteral("网络请求失败"));
        EXPECT_TRUE(detail.failureShown());
        EXPECT_FALSE(detail.listShown());
        EXPECT_FALSE(paths().contains(list));  // the reload after the step does not run
        EXPECT_EQ(detail.devices().size(), 1);

        // The path is restored and the list loaded before the next round, so each action starts
        // without an error.
        table.setHttpFailure(update, std::nullopt);
        detail.loadDevices();  // "重试"
        ASSERT_TRUE(pumpUntil([&] { return idle(detail); }));
        EXPECT_TRUE(detail.listShown());
        EXPECT_TRUE(detail.errorMessage().isEmpty());
    }
}

// The toggle queries the device first and changes what the platform returns, not the record the
// card was built from, so a change made elsewhere in the meantime is kept.
TEST_F(GroupScreensPlatform, MuteReceiveWritesTheFreshRecord) {
    GroupDetailModel& detail = openDetail(5);
    QJsonObject other{{"id", 9}, {"callsign", "BA1XYZ"}, {"ssid", 2}, {"group_id", 5}, {"status", 2}, {"name", "Old"}};
    table.put(other);
    detail.loadDevices();
    // Two devices: BG5ME-7 from the setup and the one just added.
    ASSERT_TRUE(pumpUntil([&] { return idle(detail) && detail.devices().size() == 2; }));
    // The platform's record moved on since the card was built.
    other["status"] = 6;
    other["name"] = "Fresh";
    table.put(other);
    peer.clearRequests();
    detail.toggleMuteReceive(9);
    EXPECT_TRUE(detail.isOperating());
    ASSERT_TRUE(pumpUntil([&] { return idle(detail); }));
    // Just the first two requests are compared; the reload after the update is not the point here.
    EXPECT_EQ(paths().mid(0, 2), (QStringList{"/device/query", "/device/update"}));
    const QJsonObject body = lastJsonBody(peer, "/device/update");
    // Receive is turned on, transmit is kept and the 4 is dropped, which makes 3. The card's old
    // status 2 would give 3 as well, so it is the name below that shows the fresh record was used.
    EXPECT_EQ(body["status"], (6 & 2) | 1);
    EXPECT_EQ(body["name"], "Fresh");
    EXPECT_TRUE(detail.errorMessage().isEmpty());
}

// Each command adds one entry to the history, whether it succeeds or not, and the result decides
// what becomes of the input.
TEST_F(GroupScreensPlatform, ATCommandsAndTheirAnswersLandInTheHistory) {
    GroupDetailModel& detail = openDetail(3);
    detail.openATConsole(42);
    auto* console = qobject_cast<ATConsole*>(detail.atConsole());
    ASSERT_NE(console, nullptr);
    const QString at = QStringLiteral("/device/at");
    // The queued replies are used up one per command, so their order must match that of the steps
    // below.
    peer.queueReply(at, PeerReply::success(QJsonObject{{"response", "V1.2"}}));
    // This code arrives without a response text and still counts as success; the history then
    // shows "OK".
    peer.queueReply(at, PeerReply::json(QJsonObject{{"code", 60204}}));
    peer.queueReply(at, PeerReply::envelope(40000));
    peer.queueReply(at, PeerReply::statusOnly(401));

    struct Step {
        const char* typed;
        const char* response;
        bool isError;
        const char* inputAfter;
    } steps[] = {{"  at+ver  ", "V1.2", false, ""},
                 {"AT+INFO", "OK", false, ""},
                 {"AT+RESET", "AT指令执行失败", true, "AT+RESET"},
                 {"AT+STATUS", "网络请求失败", true, "AT+STATUS"}};
    int n = 0;
    for (const Step& s : steps) {
        console->setCommand(QString::fromUtf8(s.typed));
        console->send();
        // send() makes the console busy before it returns, so a second command cannot be sent
        // while the first is under way.
        EXPECT_FALSE(console->canSend());
        ++n;
        ASSERT_TRUE(pumpUntil([&] { return console->history().size() == n && !console->isLoading(); }));
        const QVariantMap entry = console->history().back().toMap();
        EXPECT_EQ(entry["response"].toString(), QString::fromUtf8(s.response));
        EXPECT_EQ(entry["isError"].toBool(), s.isError);
        // Success empties the input; after an error the command stays there, ready to be sent
        // again.
        EXPECT_EQ(console->command(), QString::fromUtf8(s.inputAfter));
    }
    // The blanks around the command are gone but its lower case is kept, both in the request and
    // in the history.
    EXPECT_EQ(compactJson(peer.requests(at).front().json()),
              compactJson(QJsonObject{{"callsign", "BG7ABC"}, {"ssid", 7}, {"command", "at+ver"}}));
    EXPECT_EQ(console->history().front().toMap()["command"].toString(), QStringLiteral("at+ver"));
    // Blanks alone trim to nothing, so there is no command to send.
    console->setCommand(QStringLiteral(" \t "));
    EXPECT_FALSE(console->canSend());
}

// Covers both uses of the same form: creating a group from the tab and editing one from its
// detail.
TEST_F(GroupScreensPlatform, GroupSheetsSendWhatTheFormHolds) {
    peer.setReply(QStringLiteral("/group/create"), PeerReply::success(QJsonObject{{"id", 99}}));
    peer.setReply(QStringLiteral("/group/update"), PeerReply::success());
    tab->openCreateForm();
    auto* create = qobject_cast<GroupEditForm*>(tab->createForm());
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(create->canSave());
    // One space is enough for a name: unlike a device's name it is not trimmed, and it reaches the
    // platform as it is.
    create->setName(QStringLiteral(" "));
    ASSERT_TRUE(create->canSave());
    QSignalSpy created(create, &GroupEditForm::completed);
    create->save();
    ASSERT_TRUE(pumpUntil([&] { return created.count() == 1; }));
    // The note was left empty and is absent from the body; in edit mode, below, an emptied note is
    // sent.
    EXPECT_EQ(compactJson(lastJsonBody(peer, "/group/create")), compactJson(QJsonObject{{"name", " "}, {"type", 0}}));
    EXPECT_EQ(peer.requests().back().path, QStringLiteral("/group/list/mini"));  // reloaded before completing

    // Type 10 has no row in the picker, and the record has fields such as the allowed callsigns
    // and the owner that the update has to hand back.
    QJsonObject room = groupJson(10, "Room", 10, 0, 0);
    room["status"] = 1;
    room["allow_callsign_ssid"] = QJsonArray{"BG0AAA-1"};
    room["ower_id"] = 5;
    room["callsign"] = "BG0OWN";
    room["note"] = "old note";
    peer.setReply(QStringLiteral("/group/list/mini"), PeerReply::success(QJsonArray{room}));
    runTask(vm->loadGroups());
    tab->openDetail(10);
    tab->detailModel()->openGroupEdit();
    auto* edit = qobject_cast<GroupEditForm*>(tab->detailModel()->groupEdit());
    ASSERT_NE(edit, nullptr);
    // Nothing is selected for the unknown type, yet the save must still send 10 and not fall back
    // to some row's value.
    EXPECT_EQ(edit->selectedTypeRow(), -1);
    edit->setName(QStringLiteral("New"));
    edit->setNote(QString());
    // The spy starts after the detail was opened, so the one signal it counts is the closing.
    QSignalSpy closed(tab.get(), &GroupsTabModel::detailChanged);
    edit->save();
    ASSERT_TRUE(pumpUntil([&] { return closed.count() == 1; }));  // the detail closes with the sheet
    const QJsonObject body = lastJsonBody(peer, "/group/update");
    EXPECT_EQ(body["name"], "New");
    EXPECT_EQ(body["type"], 10);
    EXPECT_EQ(body["status"], 1);
    EXPECT_EQ(body["allow_callsign_ssid"], (QJsonArray{"BG0AAA-1"}));
    EXPECT_EQ(body["ower_id"], 5);
    EXPECT_EQ(body["callsign"], "BG0OWN");
    EXPECT_EQ(body["note"], "");  // cleared in edit mode: cleared on the platform
}

// Opening a group must not move the station; joining it does, through an update of the station's
// own device.
TEST_F(GroupScreensPlatform, ALongPressJoinsAndATapOnlyOpens) {
    peer.clearRequests();
    tab->openDetail(3);
    ASSERT_TRUE(pumpUntil([&] { return !tab->detailModel()->isLoading(); }));
    // The end of the press refreshes the groups, and waiting for that request gives a wrongly sent
    // update the time to show up.
    tab->pressEnded();
    ASSERT_TRUE(pumpUntil([&] { return paths().contains("/group/list/mini"); }));
    EXPECT_FALSE(paths().contains("/device/update"));
    tab->closeDetail();

    peer.clearRequests();
    tab->joinGroup(3);
    // A join makes five requests: it reads the station's device, writes the new group to it, and
    // then reloads the user's devices, the device list and the groups.
    ASSERT_TRUE(pumpUntil([&] { return paths().size() >= 5; }));
    EXPECT_EQ(paths(), (QStringList{"/device/query", "/device/update", "/device/mydevlist", "/device/db/list",
                                    "/group/list/mini"}));
    EXPECT_EQ(lastJsonBody(peer, "/device/update")["group_id"], 3);
    // The view model's current group follows the join without a further call.
    ASSERT_TRUE(vm->currentGroup());
    EXPECT_EQ(vm->currentGroup()->id, 3);
}

// The join starts from the grid, where no detail is open to show an error, so the refusal is put
// in the view model's message.
TEST_F(GroupScreensPlatform, ARefusedJoinReportsThroughTheViewModel) {
    table.setUpdateCode(50001);
    tab->joinGroup(3);
    ASSERT_TRUE(pumpUntil([&] { return vm->errorMessage().has_value(); }));
    EXPECT_EQ(*vm->errorMessage(), QStringLiteral("加入群组失败"));
}

// A sheet or screen may close while its request is under way. The request must still reach the
// platform, and its late answer must find nothing to act on.
TEST_F(GroupScreensPlatform, RequestsOutliveTheirScreens) {
    GroupDetailModel& detail = openDetail(3);
    detail.openATConsole(42);
    QPointer<ATConsole> console = qobject_cast<ATConsole*>(detail.atConsole());
    // The delay keeps the answer back until long after the console has been closed.
    peer.setReply(QStringLiteral("/device/at"),
                  PeerReply::success(QJsonObject{{"response", "late"}}).withDelay(std::chrono::milliseconds(50)));
    console->setCommand(QStringLiteral("AT+VER"));
    console->send();
    detail.openDeviceEdit(42);  // the console closes while its command is in flight
    auto* form = qobject_cast<DeviceEditForm*>(detail.deviceEdit());
    // The form clamps the priority as it is set, so the update sent after the screen has gone
    // carries 255.
    form->setPriority(300);
    EXPECT_EQ(form->priority(), 255);
    peer.setResponder(QStringLiteral("/device/update"), [](const RecordedRequest&) {
        return PeerReply::success().withDelay(std::chrono::milliseconds(50));
    });
    form->save();
    tab->closeDetail();  // the screen goes too
    // Objects given to deleteLater are freed by the event loop, which does not run between these
    // lines, so their deletion is forced here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(console.isNull());
    // The peer runs on this thread and has had no chance to receive the update yet, so clearing
    // now does not lose it.
    peer.clearRequests();
    ASSERT_TRUE(pumpUntil([&] { return paths().contains("/device/update"); }));
    // The condition is never met, so this just runs the event loop for 200 ms, well past the 50 ms
    // delays, to let the late answers arrive.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(tab->detail(), nullptr);
    EXPECT_EQ(lastJsonBody(peer, "/device/update")["priority"], 255);
    // Leaving the detail reloads the list a moment later.
    EXPECT_FALSE(paths().contains("/group/list/mini"));
    // The reload waits on the fixture's clock, which moves when it is told to; that is why the
    // real 200 ms above did not trigger it.
    clock->advance(GroupsTabModel::kReloadAfterDetail);
    ASSERT_TRUE(pumpUntil([&] { return paths().contains("/group/list/mini"); }));
}

// Letting go of the list reloads it only after a pull past the threshold;
// the same rule holds for the device list and the groups grid.
TEST_F(GroupScreensPlatform, OnlyAPullPastTheThresholdReloads) {
    GroupDetailModel& detail = openDetail(3);
    // The values 99 and 100 pin the threshold: 100 itself already reloads. Zero and negative
    // pulls, an upward drag, do nothing.
    const struct {
        double pulledBy;
        bool reloads;
    } pulls[] = {{-100, false}, {0, false}, {80, false}, {99, false}, {100, true}, {260, true}};
    for (const auto& pull : pulls) {
        SCOPED_TRACE(pull.pulledBy);
        peer.clearRequests();
        // Both models get the same pull: the detail answers for the two device paths and the tab
        // for the group list.
        detail.pullReleased(pull.pulledBy);
        tab->pullReleased(pull.pulledBy);
        if (pull.reloads) {
            // A reload's three requests are waited for (a loaded machine
            // sends them late).
            pumpUntil([&] { return idle(detail) && paths().size() >= 3; }, std::chrono::milliseconds(20000));
        } else {
            // Where none may come, requests of the same client made one
            // after the other after the pull have been answered: the client
            // and the peer share this thread, so one the pull made (on a
            // connection of its own, opened meanwhile) reached the peer
            // first, however late a loaded machine ran them all.
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(runTask(api->getUserInfo()).finished);
            pumpUntil([&] { return idle(detail); }, std::chrono::milliseconds(20000));
        }
        // Both directions are checked, that the three paths were requested after a long pull and
        // that none was after a short one.
        EXPECT_EQ(paths().contains("/device/db/list"), pull.reloads);
        EXPECT_EQ(paths().contains("/device/mydevlist"), pull.reloads);
        EXPECT_EQ(paths().contains("/group/list/mini"), pull.reloads);
    }
}

// The header shows the group as it was when the screen opened, whatever a
// reload of the groups brings meanwhile.
TEST_F(GroupScreensPlatform, TheHeaderKeepsTheValuesItWasOpenedWith) {
    GroupDetailModel& detail = openDetail(3);
    // Group 3 comes back renamed and with other counts, so each value in the header would show a
    // refresh.
    peer.setReply(QStringLiteral("/group/list/mini"),
                  PeerReply::success(QJsonArray{groupJson(5, "Five", 0, 0, 1), groupJson(3, "Renamed", 0, 4, 6)}));
    runTask(vm->loadGroups());
    // Makes sure the new name did reach the view model; otherwise an unchanged header would prove
    // nothing.
    ASSERT_EQ(vm->groupsModel()->groupById(3)->name, QStringLiteral("Renamed"));
    detail.loadDevices();
    ASSERT_TRUE(pumpUntil([&] { return idle(detail); }));
    const QVariantMap header = detail.groupValue();
    EXPECT_EQ(header.value("name").toString(), QStringLiteral("Three"));
    // 0 and 2 are the counts from the setup, not the 4 and 6 of the reload.
    EXPECT_EQ(header.value("onlineCount").toLongLong(), 0);
    EXPECT_EQ(header.value("memberCount").toLongLong(), 2);
}

// "取消" while the group's save runs closes the sheet at once; the save still
// ends, and when it succeeds the detail closes as after a save left alone.
TEST_F(GroupScreensPlatform, ACancelledGroupSaveStillClosesTheDetailWhenItSucceeds) {
    // Closing the sheet hides the form but does not end it: the object lives on until its save has
    // finished, and the result then decides whether the detail asks to be closed.
    const struct {
        const char* name;
        PeerReply reply;
        bool closes;
    } saves[] = {{"accepted", PeerReply::success(), true}, {"failed", PeerReply::statusOnly(401), false}};
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        tab->openDetail(3);
        GroupDetailModel* detail = tab->detailModel();
        ASSERT_TRUE(pumpUntil([&] { return !detail->isLoading(); }));
        detail->openGroupEdit();
        QPointer<GroupEditForm> edit = qobject_cast<GroupEditForm*>(detail->groupEdit());
        ASSERT_TRUE(edit);
        // The delayed answer makes sure the save is still running when the sheet is closed.
        peer.setReply(QStringLiteral("/group/update"), PeerReply(save.reply).withDelay(std::chrono::milliseconds(80)));
        QSignalSpy closeRequested(detail, &GroupDetailModel::closeRequested);
        edit->setName(QStringLiteral("Saved"));
        edit->save();
        detail->closeSheets();  // "取消"
        EXPECT_EQ(detail->groupEdit(), nullptr);
        // The form disappears once its save has ended, so its deletion marks the moment when the
        // outcome can be checked.
        ASSERT_TRUE(pumpUntil([&] { return edit.isNull(); }, std::chrono::milliseconds(3000)));
        // A failed save leaves the detail open, with no sheet over it.
        EXPECT_EQ(closeRequested.count(), save.closes ? 1 : 0);
        EXPECT_EQ(lastJsonBody(peer, "/group/update")["name"], "Saved");
        tab->closeDetail();
    }
}

// The setup's group record says that nobody is online in group 3, while the table now holds two
// online devices there. The three places must agree on the count taken from the loaded detail.
TEST_F(GroupScreensPlatform, OneOnlineCountForTheChipTheCardAndThePicker) {
    table.put(QJsonObject{{"id", 50}, {"callsign", "BA2ON"}, {"ssid", 1}, {"group_id", 3}, {"is_online", true}});
    table.put(QJsonObject{{"id", 51}, {"callsign", "BA3ON"}, {"ssid", 1}, {"group_id", 3}, {"is_online", true}});
    // Index 1 is group 3 in the delivered order 5, 3, 7.
    runTask(vm->joinGroup(vm->groups()[1]));
    runTask(vm->refreshGroupDetail());
    ASSERT_TRUE(vm->currentGroup());
    const auto countOf = [](const QVariant& v) { return v.toMap().value("onlineCount").toLongLong(); };
    // Starting from -1 means that a card or picker row that is not found cannot pass for a count.
    int64_t card = -1;
    for (const QVariant& cell : tab->cells()) {
        if (cell.toMap().value("id").toLongLong() == vm->currentGroup()->id) card = countOf(cell);
    }
    int64_t picker = -1;
    for (const QVariant& row : vm->groupList()) {
        if (row.toMap().value("id").toLongLong() == vm->currentGroup()->id) picker = countOf(row);
    }
    const int64_t chip = countOf(vm->currentGroupValue());
    EXPECT_EQ(chip, vm->currentGroupDetail()->onlineCount());
    EXPECT_EQ(card, chip);
    EXPECT_EQ(picker, chip);
    // At least the two devices added above; a count taken from the group record would be 0, which
    // equality alone would not reveal.
    EXPECT_GE(chip, 2);
}

}  // namespace
