// The room model over the real view model on fakes: the tiles come from the
// view model's room refresh, a tile's mute reaches the voice service under
// the session's own key (a lower-case call sign included), and a room pick
// joins at the platform and then re-reads where the station is.
#include <gtest/gtest.h>

#include "MultiSpeaker/MultiSpeakerTestSupport.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"
#include "Veltrano/MultiSpeaker/ViewModelSpeakerRoom.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::multispeaker;
using namespace ptt::test;

namespace {

class ViewModelRoom : public ViewModelFixture {
protected:
    static void SetUpTestSuite() { ensureRoomGuiApplication(); }

    const PttGroup roomA = PttGroup::make(10, QStringLiteral("全双工一"), PttGroup::kFullDuplexSFUType, std::nullopt);
    const PttGroup roomB = PttGroup::make(20, QStringLiteral("全双工二"), PttGroup::kFullDuplexSFUType, std::nullopt);
    std::unique_ptr<ViewModelSpeakerRoom> source;
    std::unique_ptr<MultiSpeakerRoomModel> model;

    void SetUp() override {
        platform->groups = {roomA, roomB};
        start();
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        QCoro::Task<void> load = vm->loadGroups();
        ASSERT_TRUE(pumpUntil([&] { return vm->groups().size() == 2; }));
        vm->setCurrentGroup(roomA);
        settle();
        source = std::make_unique<ViewModelSpeakerRoom>(*vm);
        model = std::make_unique<MultiSpeakerRoomModel>(*source, vm->appClock());
    }
    void TearDown() override {
        model.reset();
        source.reset();
    }
    void tick() {
        clock->advance(PTTViewModel::speakerRefreshInterval);
        settle();
    }
    std::vector<QString> tileIds() const {
        std::vector<QString> ids;
        for (const SpeakerInfo& s : model->speakers()->speakers()) ids.push_back(s.id);
        return ids;
    }
};

TEST_F(ViewModelRoom, TilesFollowTheSessionsAndAMuteReachesTheSessionKey) {
    EXPECT_EQ(model->channelText(), "CH-10");
    voice->setSpeakers({{"ba1zzz-3", "ba1zzz", 3, 0.3f, false}, {"BG5ABC-1", "BG5ABC", 1, 0.0f, false}});
    tick();
    EXPECT_EQ(tileIds(), (std::vector<QString>{"BA1ZZZ-3", "BG5ABC-1"}));
    EXPECT_EQ(model->onlineCount(), 3);
    EXPECT_TRUE(model->speakers()->speakers().front().isCurrentlyTalking);

    callLog->clear();
    model->toggleMute(QStringLiteral("BA1ZZZ-3"));
    EXPECT_EQ(callLog->entries(), std::vector<std::string>{"mute ba1zzz-3"});
    const SpeakerInfo muted = model->speakers()->speakers().front();
    EXPECT_TRUE(muted.muted);
    EXPECT_FALSE(muted.isCurrentlyTalking);

    // Leaving the room empties the grid.
    vm->setCurrentGroup(PttGroup::make(1, QStringLiteral("普通"), 0, std::nullopt));
    settle();
    EXPECT_TRUE(model->isEmpty());
    EXPECT_EQ(model->onlineCount(), 1);
}

TEST_F(ViewModelRoom, ATileTalksAboveTwoHundredthsUnlessMuted) {
    struct Row {
        const char* key;
        float level;
        bool muted;
        const char* badge;
        double arc;
    };
    const Row rows[] = {
        {"BA1AAA-1", 0.0f, false, "", 0.0},
        {"BA1BBB-1", 0.02f, false, "", 0.1},  // exactly the threshold is not talking
        {"BA1CCC-1", 0.021f, false, "waveform", 0.105},
        {"BA1DDD-1", 0.5f, true, "speaker.slash.fill", 0.0},
    };
    std::vector<RoomSpeakerSession> sessions;
    for (const Row& r : rows) {
        const std::string key = r.key;
        sessions.push_back({key, key.substr(0, key.find('-')), 1, r.level, r.muted});
    }
    voice->setSpeakers(sessions);
    tick();
    SpeakerTileList& tiles = *model->speakers();
    ASSERT_EQ(tiles.count(), 4);
    for (int i = 0; i < 4; ++i) {
        const QModelIndex at = tiles.index(i);
        EXPECT_EQ(tiles.data(at, SpeakerTileList::SpeakerIdRole).toString(), rows[i].key);
        EXPECT_EQ(tiles.data(at, SpeakerTileList::BadgeSymbolRole).toString(), rows[i].badge) << rows[i].key;
        EXPECT_NEAR(tiles.data(at, SpeakerTileList::ArcEndRole).toDouble(), rows[i].arc, 1e-5) << rows[i].key;
    }
}

TEST_F(ViewModelRoom, ARoomPickJoinsThenRereadsTheStationsGroup) {
    PttDevice own;
    own.id = 5;
    own.callsign = QStringLiteral("BG5ME");
    own.ssid = 7;
    own.groupId = roomB.id;
    platform->devices = {own};
    bool finished = false;
    QObject::connect(model.get(), &MultiSpeakerRoomModel::roomSwitchFinished, [&](bool joined, const QString&) {
        finished = joined;
    });
    model->switchRoom(roomB.id);
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    EXPECT_EQ(platform->joins, std::vector<int64_t>{20});
    EXPECT_EQ(vm->currentGroup()->id, 20);
    EXPECT_EQ(model->channelText(), "CH-20");
    EXPECT_EQ(model->groupName(), "全双工二");
}

// A locked or missing keyring did not keep the login: the room, where a
// login into a multi-speaker group lands, says so as the voice screens do,
// and its close control dismisses it for the session.
TEST_F(ViewModelRoom, TheKeyringsNoticeReachesTheRoomAndItsCloseDismissesIt) {
    EXPECT_EQ(model->notice(), QString());
    secrets->failSaves = true;
    vm->setUsername(QStringLiteral("bg5me"));
    vm->setPassword(QStringLiteral("pw"));
    vm->setRememberMe(true);
    vm->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return !model->notice().isEmpty(); }));
    EXPECT_EQ(model->notice(), vm->notice());
    model->dismissNotice();
    EXPECT_TRUE(vm->notice().isEmpty());
    EXPECT_EQ(model->notice(), QString());
}

}  // namespace
