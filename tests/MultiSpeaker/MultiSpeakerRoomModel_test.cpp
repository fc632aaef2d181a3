// The room model over a scripted room and a manual clock: the header
// follows the speakers and the group, the session clock runs once while the
// screen is shown, the mute reaches the room with the tile's id, and a room
// switch joins (never two at once), then re-reads the detail.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "MultiSpeaker/FakeSpeakerRoom.h"
#include "MultiSpeaker/MultiSpeakerTestSupport.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"
#include "Veltrano/support/ManualClock.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::multispeaker;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

PttGroup room(int64_t id, const char* name) {
    return PttGroup::make(id, QString::fromUtf8(name), PttGroup::kFullDuplexSFUType, std::nullopt);
}

class RoomModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureRoomGuiApplication(); }

    FakeSpeakerRoom source;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<MultiSpeakerRoomModel> model;

    void SetUp() override {
        source.groupList = {room(30, "三十"), room(10, "十"), room(20, "二十")};
        source.current = source.groupList[1];
        model = std::make_unique<MultiSpeakerRoomModel>(source, clock);
    }
    void settle() { QCoreApplication::processEvents(); }
};

TEST_F(RoomModelTest, HeaderFollowsTheGroupAndTheTiles) {
    EXPECT_EQ(model->groupName(), "十");
    EXPECT_EQ(model->channelText(), "CH-10");
    EXPECT_EQ(model->currentGroupId(), QVariant::fromValue<qint64>(10));
    EXPECT_EQ(model->onlineCount(), 1);
    EXPECT_TRUE(model->isEmpty());

    QSignalSpy header(model.get(), &MultiSpeakerRoomModel::headerChanged);
    QSignalSpy empty(model.get(), &MultiSpeakerRoomModel::isEmptyChanged);
    source.publishSpeakers({speaker("BA1AAA", 1, 0.3f), speaker("bb2bbb", 2)});
    EXPECT_EQ(model->onlineCount(), 3);
    EXPECT_FALSE(model->isEmpty());
    EXPECT_EQ(header.count(), 1);
    EXPECT_EQ(empty.count(), 1);
    // New levels alone leave the header be.
    source.publishSpeakers({speaker("BA1AAA", 1, 0.1f), speaker("bb2bbb", 2, 0.5f)});
    EXPECT_EQ(header.count(), 1);

    source.current.reset();
    source.latencyMs = 48;
    source.publishRoom();
    EXPECT_EQ(model->groupName(), "全双工房间");
    EXPECT_EQ(model->channelText(), "CH-0");
    EXPECT_FALSE(model->currentGroupId().isValid());
    EXPECT_EQ(model->latency(), QVariant(48));
    EXPECT_EQ(model->groups().size(), 3);
    EXPECT_EQ(model->groups().at(0).toMap().value("name").toString(), "三十");

    // The speaker panel's values.
    EXPECT_FALSE(model->hasSpeaker());
    EXPECT_EQ(model->myCallsign(), "BG5ME-7");
    source.heard = QString();
    source.talking = true;
    source.publishRoom();
    EXPECT_TRUE(model->hasSpeaker());
    EXPECT_TRUE(model->isTalking());
}

TEST_F(RoomModelTest, SessionClockRunsOnceFromEachAppearanceAndStopsOnLeaving) {
    clock->advance(5s);  // the model was made earlier than the screen shows
    model->appear();
    EXPECT_EQ(model->sessionDuration(), 0);
    clock->advance(999ms);
    EXPECT_EQ(model->sessionDuration(), 0);
    clock->advance(1ms);
    EXPECT_EQ(model->sessionDuration(), 1);
    clock->advance(60s);
    EXPECT_EQ(model->sessionDuration(), 61);

    // Appearing again restarts from then, with one clock only; the shown
    // value stays until the first tick.
    model->appear();
    model->appear();
    EXPECT_EQ(clock->activeTimers(), 1u);
    EXPECT_EQ(model->sessionDuration(), 61);
    clock->advance(1s);
    EXPECT_EQ(model->sessionDuration(), 1);

    model->disappear();
    EXPECT_FALSE(model->isSessionClockRunning());
    clock->advance(10s);
    EXPECT_EQ(model->sessionDuration(), 1);
}

TEST_F(RoomModelTest, MuteReachesTheRoomWithTheTileId) {
    source.publishSpeakers({speaker("ba1zzz", 3, 0.3f)});
    model->toggleMute(model->speakers()->speakers().front().id);
    model->toggleMute(QString());
    EXPECT_EQ(source.calls, std::vector<std::string>{"mute BA1ZZZ-3"});
}

TEST_F(RoomModelTest, RoomSwitchJoinsThenRereadsTheDetail) {
    QSignalSpy finished(model.get(), &MultiSpeakerRoomModel::roomSwitchFinished);
    model->switchRoom(20);
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(source.calls, (std::vector<std::string>{"join 20", "refreshGroupDetail"}));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(model->channelText(), "CH-20");

    // The current room and an unknown id do nothing.
    source.calls.clear();
    model->switchRoom(20);
    model->switchRoom(99);
    settle();
    EXPECT_TRUE(source.calls.empty());
}

TEST_F(RoomModelTest, AFailedSwitchSkipsTheRefreshAndSaysWhy) {
    source.joinFails = true;
    QSignalSpy finished(model.get(), &MultiSpeakerRoomModel::roomSwitchFinished);
    model->switchRoom(30);
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(source.calls, std::vector<std::string>{"join 30"});
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(finished.at(0).at(1).toString(), "加入群组失败");
    EXPECT_EQ(model->channelText(), "CH-10");
    EXPECT_FALSE(model->isSwitchingRoom());
}

TEST_F(RoomModelTest, ASecondPickWhileAJoinRunsIsIgnored) {
    source.holdJoins = true;
    QSignalSpy finished(model.get(), &MultiSpeakerRoomModel::roomSwitchFinished);
    model->switchRoom(20);
    EXPECT_TRUE(model->isSwitchingRoom());
    model->switchRoom(30);
    settle();
    EXPECT_EQ(source.calls, std::vector<std::string>{"join 20"});
    emit source.gate.opened();
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(model->isSwitchingRoom());
    EXPECT_EQ(source.calls, (std::vector<std::string>{"join 20", "refreshGroupDetail"}));
    // Free again.
    source.holdJoins = false;
    model->switchRoom(30);
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(model->channelText(), "CH-30");
}

TEST_F(RoomModelTest, TheModelLetsGoOfTheRoomWhenItGoes) {
    EXPECT_TRUE(source.hasHandlers());
    model->appear();
    model.reset();
    EXPECT_FALSE(source.hasHandlers());
    EXPECT_EQ(clock->activeTimers(), 0u);
}

}  // namespace
