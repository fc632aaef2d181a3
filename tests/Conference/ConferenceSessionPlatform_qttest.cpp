// The conference screen's model over the view model (fake voice service,
// real platform client) at the loopback platform whose device paths keep a
// table: what appearing and a room switch send, in which order, and how a
// comment travels from the input to the voice link and back into the rows.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/App/ViewModelConferenceActions.h"
#include "Veltrano/Conference/ConferenceRoomModel.h"
#include "Veltrano/Conference/ViewModelConferenceSession.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/PTTViewModelTestAccess.h"
#include "support/qt/PlatformDeviceTable.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::conference;
using namespace ptt::test;

namespace {

// Room 7 below has 7 both as its id, the first argument, and as its type, the third. Rooms 5 and 9
// keep the two apart, with types 0 and 7.
QJsonObject groupJson(int id, const char* name, int type, int online, int total) {
    return {{"id", id}, {"name", QString::fromUtf8(name)}, {"type", type},
            {"online_dev_number", online}, {"total_dev_number", total}};
}

// Builds one row of the device table. The `group_id` field places a station in a room, and the
// room switch test reads it back from the table; `is_online` is set per row, while `status` stays
// 0.
QJsonObject deviceJson(int id, const char* callsign, int ssid, int group, bool online) {
    return {{"id", id}, {"callsign", callsign}, {"ssid", ssid}, {"group_id", group}, {"status", 0},
            {"is_online", online}};
}

// Puts the conference model on a real view model whose platform client talks to the loopback peer,
// while voice goes to the fake service of the base fixture. `table` is built on `peer` and so is
// declared after it. The view model belongs to the base class and therefore outlives the session
// and model that refer to it.
class ConferenceSessionPlatform : public ViewModelFixture {
protected:
    PlatformTestPeer peer;
    PlatformDeviceTable table{peer};
    std::shared_ptr<PttApiService> api = std::make_shared<PttApiService>();
    std::unique_ptr<ViewModelConferenceSession> session;
    std::unique_ptr<ConferenceRoomModel> model;

    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        // The login reply has to be in place before the login task runs. If the login fails, the
        // fatal assertion ends SetUp and the test body is not run.
        peer.setReply(QStringLiteral("/user/login"), PeerReply::success(QJsonObject{{"token", "t"}}));
        api->setServerUrl(peer.origin());
        ASSERT_TRUE(runTask(api->login(QStringLiteral("u"), QStringLiteral("p"))).succeeded());
        // Room 7 is where the station starts, room 9 is the target of the switch tests, and room 5
        // has another type.
        peer.setReply(QStringLiteral("/group/list/mini"),
                      PeerReply::success(QJsonArray{groupJson(5, "Five", 0, 0, 1), groupJson(7, "会议室", 7, 2, 3),
                                                    groupJson(9, "Nine", 7, 0, 0)}));
        // Two stations online and one offline, all in room 7: the tests expect an online count of
        // 2 and no strip entry for BZ9ZZ-1.
        table.put(deviceJson(1, "BG5ME", 7, 7, true));
        table.put(deviceJson(2, "BA1AA", 2, 7, true));
        table.put(deviceJson(3, "BZ9ZZ", 1, 7, false));
        AppServices s = services();
        // Only the platform is replaced; the other services stay those of the base fixture.
        s.platform = std::make_shared<PttPlatformClient>(api);
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        // Call sign and SSID match the first table row, which makes BG5ME-7 the own station in the
        // member strip.
        PTTViewModelTestAccess::setStationAndNotify(*vm, QStringLiteral("BG5ME"), 7);
        runTask(vm->loadGroups());
        ASSERT_EQ(vm->groups().size(), 3);
        // The session and the actions share one view model and one voice service, so a comment
        // sent through the model can be read from the fake, and a text raised on the fake reaches
        // the same model.
        session = std::make_unique<ViewModelConferenceSession>(*vm, voice);
        model = std::make_unique<ConferenceRoomModel>(*session, std::make_shared<ViewModelConferenceActions>(*vm, voice),
                                                      clock);
        // Drops the login and group list requests, so that `paths()` holds just what the test
        // itself sets off.
        peer.clearRequests();
    }
    void TearDown() override {
        // The model was built on a reference to the session and has to go first.
        model.reset();
        session.reset();
    }

    // Paths in the order the peer recorded them, with repeats kept: a request sent twice shows up
    // as an extra entry and fails the exact comparisons.
    QStringList paths() const {
        QStringList out;
        for (const RecordedRequest& r : peer.requests()) out << r.path;
        return out;
    }
    QStringList memberKeys() const {
        QStringList out;
        for (const QVariant& m : model->members()) out << m.toMap().value(QStringLiteral("key")).toString();
        return out;
    }
};

TEST_F(ConferenceSessionPlatform, AppearingReadsTheOwnRoomAndItsDevices) {
    EXPECT_FALSE(model->hasMembers());
    model->shown();
    ASSERT_TRUE(pumpUntil([&] { return model->hasMembers(); }));
    // An exact match: each of the two lists is read once, the own devices before the room's.
    EXPECT_EQ(paths(), (QStringList{"/device/mydevlist", "/device/db/list"}));
    EXPECT_EQ(model->title(), QStringLiteral("会议室"));
    EXPECT_EQ(model->channelTextValue(), QStringLiteral("CH-7"));
    EXPECT_EQ(model->onlineCount(), 2);
    // By key alone BA1AA-2 would sort before BG5ME-7; the own station leads because nobody is
    // speaking.
    EXPECT_EQ(memberKeys(), (QStringList{"BG5ME-7", "BA1AA-2"}));
}

TEST_F(ConferenceSessionPlatform, ADoubleTapSwitchesOnceAndReloadsTheNewRoom) {
    model->shown();
    ASSERT_TRUE(pumpUntil([&] { return model->hasMembers(); }));
    peer.clearRequests();

    model->switchToRoom(9);
    // No events are pumped between the two calls, so the second arrives while the first switch is
    // still under way.
    model->switchToRoom(9);
    ASSERT_TRUE(pumpUntil([&] { return !model->isSwitchingRoom(); }));
    // One query and one update, then the two reads that appearing also makes. A second accepted
    // switch would repeat the pair. The reload is already in the list when the switching flag
    // drops, so the flag covers it too.
    EXPECT_EQ(paths(), (QStringList{"/device/query", "/device/update", "/device/mydevlist", "/device/db/list"}));
    EXPECT_EQ(model->title(), QStringLiteral("Nine"));
    // Just the own station moved; BA1AA-2 is still in room 7 and does not show up here.
    EXPECT_EQ(memberKeys(), QStringList{"BG5ME-7"});
    // Checks the peer's side as well: the stored row went from group 7 to group 9.
    EXPECT_EQ(table.get(QStringLiteral("BG5ME"), 7)->value("group_id").toInt(), 9);
}

TEST_F(ConferenceSessionPlatform, ARefusedSwitchStaysInTheRoom) {
    model->shown();
    ASSERT_TRUE(pumpUntil([&] { return model->hasMembers(); }));
    peer.clearRequests();
    // The query still succeeds and the update is answered with an error code, so the switch fails
    // at its second request.
    table.setUpdateCode(50001);
    model->switchToRoom(9);
    ASSERT_TRUE(pumpUntil([&] { return !model->isSwitchingRoom(); }));
    // After a refused update nothing is reloaded, and the title below stays that of the old room.
    EXPECT_EQ(paths(), (QStringList{"/device/query", "/device/update"}));
    EXPECT_EQ(model->title(), QStringLiteral("会议室"));
}

TEST_F(ConferenceSessionPlatform, ACommentGoesOutOnceAndFloatsLikeAReceivedOne) {
    model->shown();
    ASSERT_TRUE(pumpUntil([&] { return model->hasMembers(); }));
    voice->raiseState(PTTServiceState::connected());
    ASSERT_TRUE(pumpUntil([&] { return vm->isConnected(); }));

    model->openInput();
    model->setDraftText(QStringLiteral(" \n "));
    model->sendComment();
    EXPECT_TRUE(voice->calls().sentTexts.empty()) << "a blank comment sends nothing";

    model->setDraftText(QStringLiteral("  大家好 👋  "));
    model->sendComment();
    model->openInput();
    model->setDraftText(QStringLiteral("[json]{\"kind\":\"radio\",\"op\":\"hello\"}"));
    model->sendComment();
    // A copy of what went out on the wire. Its second entry is later fed back in as the text
    // another station receives.
    const std::vector<std::string> sent = voice->calls().sentTexts;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "大家好 👋");
    EXPECT_TRUE(voice->calls().sentCompactTexts.empty());
    CommentTrackModel* rows = model->comments();
    ASSERT_EQ(rows->count(), 2);
    // New rows go in at the top: the first comment has moved to row 1 and the command typed after
    // it is row 0.
    EXPECT_EQ(rows->data(rows->index(1), CommentTrackModel::ContentRole).toString(), QStringLiteral("大家好 👋"));
    EXPECT_EQ(rows->data(rows->index(1), CommentTrackModel::SenderRole).toString(), QStringLiteral("BG5ME"));

    // The other station receives the command as the message typed, not as
    // a radio command it drops.
    voice->raiseText(TextMessage("BA1AA", 2, sent[1], clock->now(), false, 0));
    ASSERT_TRUE(pumpUntil([&] { return rows->count() == 3; }));
    // The raised text was the wire form, yet the row has to equal what was typed, so any guard
    // added on sending is gone again here.
    EXPECT_EQ(rows->data(rows->index(0), CommentTrackModel::ContentRole).toString(),
              QStringLiteral("[json]{\"kind\":\"radio\",\"op\":\"hello\"}"));
    EXPECT_EQ(rows->data(rows->index(0), CommentTrackModel::SenderRole).toString(), QStringLiteral("BA1AA"));
}

TEST_F(ConferenceSessionPlatform, TheAudioControlsStartWhereTheVoiceServiceIs) {
    voice->setSpeakerVolume(0.3f);
    voice->setMicVolume(0.4f);
    voice->setMuted(true);
    // Forgets the setup calls above, so the recorded calls are those the panel makes.
    voice->clearCalls();
    model->shown();
    ConferenceAudioPanelModel* audio = model->audioPanel();
    EXPECT_FLOAT_EQ(audio->speakerVolume(), 0.3f);
    EXPECT_FLOAT_EQ(audio->micVolume(), 0.4f);
    EXPECT_TRUE(audio->muted());
    // Showing the panel reads the mute state without writing it back to the service.
    EXPECT_TRUE(voice->calls().muted.empty());
    audio->toggleMute();
    audio->tapVolumeButton(QStringLiteral("mic"));
    audio->dragSlider(QStringLiteral("mic"), 10, 100);
    // The same position again sends nothing, which is why one microphone volume is recorded.
    // Position 10 on a length of 100 gives 0.9, that is 1 - 10/100.
    audio->dragSlider(QStringLiteral("mic"), 10, 100);
    const auto calls = voice->calls();
    EXPECT_EQ(calls.muted, std::vector<bool>{false});
    ASSERT_EQ(calls.micVolumes.size(), 1u);
    EXPECT_NEAR(calls.micVolumes[0], 0.9f, 1e-6);
    // Dragging the microphone slider leaves the other two volumes alone.
    EXPECT_TRUE(calls.speakerVolumes.empty());
    EXPECT_TRUE(calls.playbackVolumes.empty());
}

}  // namespace
