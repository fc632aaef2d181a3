// The conference screen's model over a scripted session and a manual clock:
// the header texts, what appearing does, the session clock, the room-switch
// guard, the comment input, the floating comments' rows and the audio
// controls' pushes.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Conference/FakeConferenceSession.h"
#include "Conference/support/FakeConferenceActions.h"
#include "Veltrano/Conference/ConferenceRoomModel.h"
#include "Veltrano/support/ManualClock.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::conference;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

class ConferenceRoom : public ::testing::Test {
protected:
    FakeConferenceSession session;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeConferenceActions> actions = std::make_shared<FakeConferenceActions>();
    std::unique_ptr<ConferenceRoomModel> model;

    void SetUp() override {
        session.rooms = {room(3, "Three", 0), room(5, "会议室", 7, 4, 9), room(9, "Nine", 7)};
        session.current = session.rooms[1];
        model = std::make_unique<ConferenceRoomModel>(session, actions, clock);
    }
    void settle() { QCoreApplication::processEvents(); }
};

TEST_F(ConferenceRoom, HeaderTextsWithAndWithoutARoom) {
    EXPECT_EQ(model->title(), QStringLiteral("会议室"));
    EXPECT_EQ(model->channelTextValue(), QStringLiteral("CH-5"));
    EXPECT_EQ(model->onlineCount(), 4);
    EXPECT_EQ(model->currentGroupId(), QVariant(qlonglong(5)));
    EXPECT_EQ(model->myCallsign(), QStringLiteral("BG5ME-7"));
    EXPECT_EQ(model->groups().size(), 3);

    QSignalSpy changed(model.get(), &ConferenceRoomModel::roomChanged);
    session.setRoom(std::nullopt);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->title(), QStringLiteral("会议"));
    EXPECT_EQ(model->channelTextValue(), QStringLiteral("CH-0000"));
    EXPECT_EQ(model->onlineCount(), 0);
    EXPECT_FALSE(model->currentGroupId().isValid());
}

TEST_F(ConferenceRoom, AppearingReloadsTheRoomAndStartsFromTheVoiceSidesAudio) {
    ConferenceAudioPanelModel* audio = model->audioPanel();
    audio->tapVolumeButton(QStringLiteral("speaker"));
    audio->dragSlider(QStringLiteral("speaker"), 90, 100);
    model->openInput();
    model->setDraftText(QStringLiteral("half typed"));
    actions->calls.clear();

    model->shown();
    EXPECT_EQ(session.operations, QStringList{"refresh"});
    EXPECT_FLOAT_EQ(audio->speakerVolume(), 0.5f);
    EXPECT_FLOAT_EQ(audio->micVolume(), 0.6f);
    EXPECT_TRUE(audio->muted());
    EXPECT_TRUE(audio->activeControlText().isEmpty());
    EXPECT_TRUE(actions->calls.empty()) << "appearing pushes nothing";
    EXPECT_FALSE(model->showInput());
    EXPECT_TRUE(model->draftText().isEmpty());

    // The first change from there is the one passed on.
    audio->toggleMute();
    EXPECT_EQ(actions->calls, std::vector<std::string>{"setMuted false"});
}

TEST_F(ConferenceRoom, TheClockCountsFromTheJoinAndRestartsOnEachShowing) {
    model->shown();
    clock->advance(2500ms);
    EXPECT_EQ(model->sessionDuration(), 2);
    clock->advance(3600s);
    EXPECT_EQ(model->sessionDuration(), 3602);
    model->hidden();
    clock->advance(10s);
    EXPECT_EQ(model->sessionDuration(), 3602) << "no ticks while hidden";
    model->shown();
    EXPECT_EQ(model->sessionDuration(), 0);
    clock->advance(1s);
    EXPECT_EQ(model->sessionDuration(), 1);
}

TEST_F(ConferenceRoom, ASecondPickWhileSwitchingSendsNoSecondJoin) {
    model->shown();
    clock->advance(5s);
    session.operations.clear();
    session.holdJoins = true;
    session.holdRefreshes = true;

    model->switchToRoom(9);
    model->switchToRoom(9);
    model->switchToRoom(3);
    EXPECT_TRUE(model->isSwitchingRoom());
    EXPECT_EQ(session.operations, QStringList{"join 9"});

    session.finishJoin();
    settle();
    EXPECT_EQ(session.operations, (QStringList{"join 9", "refresh"}));
    EXPECT_EQ(model->sessionDuration(), 0) << "a new room restarts the clock";
    EXPECT_TRUE(model->isSwitchingRoom()) << "switching until the room's devices are in";
    model->switchToRoom(3);
    EXPECT_EQ(session.operations.size(), 2);

    session.finishRefresh();
    settle();
    EXPECT_FALSE(model->isSwitchingRoom());
    EXPECT_EQ(model->title(), QStringLiteral("Nine"));
    session.holdJoins = session.holdRefreshes = false;
    model->switchToRoom(3);
    settle();
    EXPECT_EQ(session.operations, (QStringList{"join 9", "refresh", "join 3", "refresh"}));
}

TEST_F(ConferenceRoom, AFailedSwitchKeepsTheClockAndAllowsAnotherTry) {
    model->shown();
    clock->advance(7s);
    session.operations.clear();
    session.joinError = QStringLiteral("加入群组失败");
    model->switchToRoom(9);
    settle();
    EXPECT_EQ(session.operations, QStringList{"join 9"}) << "no refresh after a failed join";
    EXPECT_FALSE(model->isSwitchingRoom());
    EXPECT_EQ(model->sessionDuration(), 7);
    EXPECT_EQ(model->title(), QStringLiteral("会议室"));

    // The current room, an unknown id and no number start nothing.
    session.joinError.reset();
    for (const QVariant& v : {QVariant(5), QVariant(77), QVariant(QStringLiteral("x")), QVariant()})
        model->switchToRoom(v);
    settle();
    EXPECT_EQ(session.operations, QStringList{"join 9"});
}

TEST_F(ConferenceRoom, ABlankCommentSendsNothingAndKeepsTheInputOpen) {
    model->openInput();
    EXPECT_TRUE(model->inputFocused());
    model->setDraftText(QStringLiteral("  \n\t "));
    model->sendComment();
    EXPECT_TRUE(session.sentTexts.isEmpty());
    EXPECT_TRUE(model->showInput());
    EXPECT_EQ(model->draftText(), QStringLiteral("  \n\t "));

    model->setDraftText(QStringLiteral("  hello  there \n"));
    model->sendComment();
    EXPECT_EQ(session.sentTexts, QStringList{"hello  there"});
    EXPECT_FALSE(model->showInput());
    EXPECT_FALSE(model->inputFocused());
    EXPECT_TRUE(model->draftText().isEmpty());

    // A typed position or radio command goes out as a message.
    model->openInput();
    model->setDraftText(QStringLiteral("[loc]31.2,121.4"));
    model->sendComment();
    ASSERT_EQ(session.sentTexts.size(), 2);
    EXPECT_FALSE(session.sentTexts[1].startsWith(QStringLiteral("[loc]")));
    EXPECT_TRUE(session.sentTexts[1].endsWith(QStringLiteral("[loc]31.2,121.4")));

    // The cross drops the text without sending.
    model->openInput();
    model->setDraftText(QStringLiteral("never mind"));
    model->closeInput();
    EXPECT_FALSE(model->showInput());
    EXPECT_TRUE(model->draftText().isEmpty());
    EXPECT_EQ(session.sentTexts.size(), 2);
}

TEST_F(ConferenceRoom, SevenCommentsShowTheSixNewestAndRowsThatStayKeepTheirIdentity) {
    CommentTrackModel* comments = model->comments();
    std::vector<TextMessage> sent;
    for (int i = 0; i < 6; ++i) sent.push_back(session.receive("BA1AA", QStringLiteral("c%1").arg(i)));
    ASSERT_EQ(comments->count(), 6);
    EXPECT_EQ(comments->blockHeight(), 168);

    QSignalSpy inserted(comments, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(comments, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(comments, &QAbstractItemModel::modelReset);
    const TextMessage seventh = session.receive("BA1AA", QStringLiteral("c6"));
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 5) << "only the oldest row leaves";
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0) << "the newest enters on track 0";
    QStringList expected{QString::fromStdString(seventh.id())};
    for (int i = 5; i >= 1; --i) expected << QString::fromStdString(sent[static_cast<size_t>(i)].id());
    EXPECT_EQ(comments->ids(), expected);
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(comments->data(comments->index(row), CommentTrackModel::TrackRole).toInt(), row);
    EXPECT_EQ(comments->count(), 6);

    // A text leaving the group (deleted, or a room without texts) removes its row.
    session.texts.clear();
    emit session.textsChanged();
    EXPECT_EQ(comments->count(), 0);
    EXPECT_EQ(comments->blockHeight(), 0);
}

TEST_F(ConferenceRoom, ARowCarriesItsTripAndShowsAReservedPrefixAsTyped) {
    session.receive("BA1AA", QString());
    session.receive("BG5ZZ", QString(QChar(0x034F)) + QStringLiteral("[json]{}"));
    CommentTrackModel* comments = model->comments();
    const auto at = [&](int row, int role) { return comments->data(comments->index(row), role); };
    EXPECT_EQ(at(0, CommentTrackModel::ContentRole).toString(), QStringLiteral("[json]{}"));
    EXPECT_EQ(at(0, CommentTrackModel::SenderRole).toString(), QStringLiteral("BG5ZZ"));
    EXPECT_EQ(at(0, CommentTrackModel::TravelMsRole).toInt(), 14400);  // 8 characters
    EXPECT_EQ(at(1, CommentTrackModel::ContentRole).toString(), QString());
    EXPECT_EQ(at(1, CommentTrackModel::TravelMsRole).toInt(), 12000);
    EXPECT_EQ(at(1, CommentTrackModel::FadeDelayMsRole).toInt(), 11500);
    EXPECT_DOUBLE_EQ(comments->startX(300, 2), 450);
}

TEST_F(ConferenceRoom, TheKitsPartsFollowTheSessionAndTheHeaderSwitchesRooms) {
    ConferenceTopBarModel* bar = model->topBar();
    EXPECT_EQ(bar->groupName(), QStringLiteral("会议室"));
    EXPECT_EQ(bar->channelNumber(), QStringLiteral("CH-5"));
    EXPECT_EQ(bar->onlineCount(), 4);
    EXPECT_EQ(bar->groups().size(), 3);
    model->shown();
    clock->advance(61s);
    EXPECT_EQ(bar->clockText(), QStringLiteral("01:01"));

    session.talking = true;
    session.talkSeconds = 3;
    session.mode = QStringLiteral("toggle");
    emit session.floorChanged();
    session.levelValue = 0.4f;
    emit session.levelChanged();
    NeonTalkButtonModel* button = model->talkButton();
    EXPECT_TRUE(button->talking());
    EXPECT_EQ(button->talkingDuration(), 3);
    EXPECT_EQ(button->pttMode(), QStringLiteral("toggle"));
    EXPECT_FLOAT_EQ(button->level(), 0.4f);

    // A room picked in the header's sheet is joined; the back button leaves.
    QSignalSpy exits(model.get(), &ConferenceRoomModel::exitRequested);
    session.operations.clear();
    emit bar->switchRoom(QVariantMap{{"id", 9}, {"name", "Nine"}});
    settle();
    EXPECT_EQ(session.operations, (QStringList{"join 9", "refresh"}));
    EXPECT_EQ(bar->groupName(), QStringLiteral("Nine"));
    EXPECT_EQ(bar->clockText(), QStringLiteral("00:00"));
    bar->exit();
    EXPECT_EQ(exits.count(), 1);
}

TEST_F(ConferenceRoom, TheMemberStripWaitsForTheDevicesAndOrdersThem) {
    EXPECT_FALSE(model->hasMembers());
    EXPECT_TRUE(model->members().isEmpty());
    QSignalSpy members(model.get(), &ConferenceRoomModel::membersChanged);
    GroupDetail detail;
    detail.groupId = 5;
    for (auto [id, call, ssid, online] : {std::tuple{1, "BA1AA", 2, true}, std::tuple{2, "BG5ME", 7, true},
                                          std::tuple{3, "zz", 1, true}, std::tuple{4, "OFF", 1, false}}) {
        PttDevice d;
        d.id = id;
        d.callsign = QString::fromLatin1(call);
        d.ssid = ssid;
        d.isOnline = online;
        detail.devices.push_back(d);
    }
    session.setDetail(detail);
    session.setSpeaker(QStringLiteral("zz-1"));
    EXPECT_GE(members.count(), 2);
    ASSERT_TRUE(model->hasMembers());
    const QVariantList list = model->members();
    ASSERT_EQ(list.size(), 3);
    const auto field = [&](int i, const char* name) { return list[i].toMap().value(QString::fromLatin1(name)); };
    EXPECT_EQ(field(0, "key").toString(), QStringLiteral("zz-1"));
    EXPECT_EQ(field(0, "prefix").toString(), QStringLiteral("ZZ"));
    EXPECT_TRUE(field(0, "isSpeaking").toBool());
    EXPECT_DOUBLE_EQ(field(0, "borderWidth").toDouble(), 2.5);
    EXPECT_EQ(field(1, "key").toString(), QStringLiteral("BG5ME-7"));
    EXPECT_TRUE(field(1, "isMe").toBool());
    EXPECT_EQ(field(2, "deviceId").toLongLong(), 1);
}

}  // namespace
