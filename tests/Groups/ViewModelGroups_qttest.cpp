// The view model's groups: the group observer, the multi-speaker room's
// tiles and members, and joining.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "PTTInfra/Services/PttApiError.h"
#include "Veltrano/support/SampleGroups.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/BridgeTestPeer.h"
#include "support/qt/PTTViewModelTestAccess.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::test;
using std::chrono::milliseconds;
using Log = std::vector<std::string>;

namespace {

using namespace ptt::test::sample;

// Builds a group member from the four fields these tests look at; the other fields stay as default
// construction leaves them.
PttDevice device(int64_t id, const QString& callsign, int64_t ssid, bool online) {
    PttDevice d;
    d.id = id;
    d.callsign = callsign;
    d.ssid = ssid;
    d.isOnline = online;
    return d;
}

// Starts the view model once per test and makes this station BG5ME with SSID 7. The tile tests
// depend on that identity, since it decides which member and which speaker count as this station.
class ViewModelGroups : public ViewModelFixture {
protected:
    void SetUp() override {
        start();
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
    }
    // Assigns the group and then settles, so that work the change has queued is done before the
    // test looks at the log or the state. Passing nullopt leaves the current group.
    void enter(std::optional<PttGroup> g) {
        vm->setCurrentGroup(std::move(g));
        settle();
    }
    // Hands over the entries logged so far and empties the log, so a later look sees only what
    // came afterwards.
    Log takeLog() {
        Log log = callLog->entries();
        callLog->clear();
        return log;
    }
};

// ---- the group observer

TEST_F(ViewModelGroups, TheObserverPutsTheVoiceLinkIntoTheGroupsMode) {
    // One transition: the group left, the transmit codec in use at that moment, the group entered,
    // and the exact log that the change must produce. refreshAfter tells whether the room's
    // speaker refresh runs afterwards.
    struct Row {
        const char* name;
        std::optional<PttGroup> from;
        AudioCodec codec;
        std::optional<PttGroup> to;
        Log expected;
        bool refreshAfter;
    };
    const PttGroup dmr = PTTViewModel::dmrPseudoGroup();
    // A codec entry is expected only where the codec really changes. Going from an ordinary group
    // on opus to the conference logs "codec g711", while going from the room to the same room
    // already has opus and logs just "type 10". The pseudo-group rows expect an empty log: the
    // link stays as it was, without even a "conference off".
    const std::vector<Row> rows = {
        {"none to ordinary", std::nullopt, AudioCodec::g711, kOrdinary, {"type 0"}, false},
        {"ordinary to conference", kOrdinary, AudioCodec::opus, kConference,
         {"conference on", "codec g711", "type 7"}, false},
        {"conference to room", kConference, AudioCodec::g711, kRoom, {"conference off", "type 10", "codec opus"}, true},
        // The conference codec goes to the service before the type change.
        {"room to conference", kRoom, AudioCodec::opus, kConference, {"conference on", "codec g711", "type 7"}, false},
        {"conference to none", kConference, AudioCodec::g711, std::nullopt, {"conference off", "type 0"}, false},
        {"room to the same room", kRoom, AudioCodec::opus, kRoom, {"type 10"}, true},
        {"room to none", kRoom, AudioCodec::opus, std::nullopt, {"type 0"}, false},
        {"conference to the DMR pseudo-group", kConference, AudioCodec::g711, dmr, {}, false},
        {"room to the DMR pseudo-group (refresh kept)", kRoom, AudioCodec::opus, dmr, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Passing through no group first gives the rows a common start, so one row's group does
        // not leak into the next.
        enter(std::nullopt);
        enter(row.from);
        // The codec is set after entering the starting group, because entering can itself switch
        // it, as the room does to opus. Clearing the log next leaves only the entries of the
        // transition under test.
        vm->assignTxCodec(row.codec);
        callLog->clear();
        enter(row.to);
        EXPECT_EQ(takeLog(), row.expected);
        EXPECT_EQ(vm->isSFURefreshRunning(), row.refreshAfter);
        // The speaker handlers follow the refresh: both are present in the room and both are gone
        // after leaving it for another group or for none.
        EXPECT_EQ(voice->hasSpeakerHandlers(), row.refreshAfter);
        EXPECT_EQ(vm->isConferenceMode(), row.to && row.to->type == 7);
        EXPECT_EQ(vm->currentGroupId(), row.to ? std::optional<int64_t>(row.to->id) : std::nullopt);
        // Leave the DMR room the ordinary way before the next row.
        if (vm->isInKZVDMRMode()) vm->leaveKZVDMR();
    }
}

// The groups' model tells the session the new group before it announces the
// change, so whoever follows the group (on the view model or on the groups'
// model) reads the history already filtered for it; and every assignment is
// announced once, also one without change.
TEST_F(ViewModelGroups, AGroupChangeIsAnnouncedOnceWithTheHistoryAlreadyFiltered) {
    // Enters a group and ends a call there. The two records differ only in their call sign, so the
    // group ids 1 and 7 expected below come from the group that was current when the call ended.
    const auto turnIn = [this](const std::optional<PttGroup>& g, const char* callSign) {
        enter(g);
        voice->raiseCallEnded(CallRecord(callSign, 1, 1000.0, 1002.0, false, Bytes(16, 0xD5), 0, AudioCodec::g711));
        settle();
    };
    turnIn(kOrdinary, "BG1AA");
    turnIn(kConference, "BG2BB");
    ASSERT_EQ(vm->callHistory().size(), 2u);

    // Reads the group ids from the filtered history, in its order. With no group the rows expect 7
    // before 1, so the later call comes first.
    const auto shownGroups = [this] {
        std::vector<int64_t> ids;
        for (const CallRecordPtr& r : vm->currentGroupCallHistory()) ids.push_back(r->groupId());
        return ids;
    };
    struct Seen {
        int count = 0;
        std::vector<int64_t> groups;
    };
    Seen onViewModel;
    Seen onModel;
    // The history is read inside the handler, not after the assignment, so a filter applied only
    // after the signal would show up as the previous group's list.
    QObject::connect(vm.get(), &PTTViewModel::currentGroupChanged, vm.get(), [&] {
        ++onViewModel.count;
        onViewModel.groups = shownGroups();
    });
    QObject::connect(vm->groupsModel(), &GroupsModel::currentGroupChanged, vm.get(), [&] {
        ++onModel.count;
        onModel.groups = shownGroups();
    });

    struct Row {
        const char* name;
        std::optional<PttGroup> to;
        std::vector<int64_t> shown;
    };
    const std::vector<Row> rows = {
        {"another group", kOrdinary, {1}},
        {"the same group again", kOrdinary, {1}},
        {"a third group", kConference, {7}},
        {"no group shows all", std::nullopt, {7, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        onViewModel = {};
        onModel = {};
        // Called directly, without settling, so the checks below also require both signals to have
        // been emitted by the time the call returns.
        vm->setCurrentGroup(row.to);
        EXPECT_EQ(onViewModel.count, 1);
        EXPECT_EQ(onModel.count, 1);
        EXPECT_EQ(onViewModel.groups, row.shown);
        EXPECT_EQ(onModel.groups, row.shown);
    }
}

TEST_F(ViewModelGroups, AnotherGroupRestartsTheLiveActivityOnlyWhileConnected) {
    // Counts the "start" entries added since the lambda was created: base is captured once, at
    // that point, and mid(base) skips whatever was logged earlier.
    const auto restartsSince = [&, base = liveActivity->calls.size()] {
        return liveActivity->calls.mid(base).filter(QRegularExpression(QStringLiteral("^start "))).size();
    };
    int restarts = 0;
    enter(kOrdinary);
    EXPECT_EQ(restartsSince(), 0);  // not connected
    voice->raiseState(PTTServiceState::connected());
    settle();
    // One runs, as after a login's connect.
    liveActivity->start(QStringLiteral("PTT"), 0, QStringLiteral("BG5ABC-7"), 0);
    // The count is taken again here so that the start made by hand above is part of the baseline
    // and is not mistaken for a restart.
    restarts = static_cast<int>(restartsSince());
    enter(kOrdinary);
    EXPECT_EQ(restartsSince(), restarts);  // same id
    // A different id while connected gives exactly one more start. Going to no group afterwards
    // adds none.
    enter(kConference);
    EXPECT_EQ(restartsSince(), restarts + 1);
    enter(std::nullopt);
    EXPECT_EQ(restartsSince(), restarts + 1);
}

// A group change replaces a running activity; where none runs (the user
// refused them, or it was ended) it starts none.
TEST_F(ViewModelGroups, AnotherGroupStartsNoLiveActivityWhereNoneRuns) {
    liveActivity->allowed = false;
    voice->raiseState(PTTServiceState::connected());
    settle();
    // Precondition: connecting must not have started an activity while they are refused, otherwise
    // the count below would test the wrong case.
    ASSERT_FALSE(liveActivity->active);
    const auto startsSince = [&, base = liveActivity->calls.size()] {
        return liveActivity->calls.mid(base).filter(QRegularExpression(QStringLiteral("^start "))).size();
    };
    enter(kOrdinary);
    enter(kConference);
    EXPECT_EQ(startsSince(), 0);

    liveActivity->allowed = true;
    // Set directly instead of through start(), which keeps the call log free of an extra entry;
    // the single start counted below therefore belongs to the group change.
    liveActivity->active = true;  // running again
    enter(kOrdinary);
    EXPECT_EQ(startsSince(), 1);
    // The start is the last call logged and it carries the new group's name.
    EXPECT_TRUE(liveActivity->calls.back().startsWith(QStringLiteral("start ") + kOrdinary.name));
}

// ---- the room's tiles and members

class RoomTiles : public ViewModelGroups {
protected:
    // Enters the room with four devices on its list, of which two become members: id 3 is offline
    // and id 2 is this station, leaving ids 1 and 4. The details are stored before entering
    // because entering requests them, and the answer arrives later, hence the pumping.
    void enterRoomWithMembers() {
        platform->details.insert(kRoom.id, GroupDetail{kRoom.id,
                                                       {device(1, QStringLiteral("bg5xyz"), 2, true),
                                                        device(2, QStringLiteral("BG5ME"), 7, true),  // this station
                                                        device(3, QStringLiteral("BA1OFF"), 1, false),
                                                        device(4, QStringLiteral("BD4Q"), 3, true)}});
        enter(kRoom);
        ASSERT_TRUE(pumpUntil([&] { return vm->sfuRoomMembers().size() == 2; }));
    }
    // Moves the test clock on by one speaker refresh interval and lets the refresh run, which
    // rebuilds the tiles from the voice service's speakers.
    void tick() {
        clock->advance(PTTViewModel::speakerRefreshInterval);
        settle();
    }
};

TEST_F(RoomTiles, MembersComeFirstThenOtherSpeakersLoudestFirstNeverThisStation) {
    // The keys mix upper and lower case on purpose, and this station is the loudest at 0.9, so it
    // would lead the other speakers if it were not left out.
    voice->setSpeakers({{"bg5xyz-2", "bg5xyz", 2, 0.5f, false},
                        {"BH9LOUD-1", "BH9LOUD", 1, 0.3f, false},
                        {"BG5ME-7", "BG5ME", 7, 0.9f, false},
                        {"bh9edge-4", "bh9edge", 4, 0.02f, false}});
    enterRoomWithMembers();
    tick();
    // The last two flags are muted and talking. Ids are in upper case while the call sign keeps
    // the spelling it came with. BD4Q has level 0 and still precedes BH9LOUD at 0.3, because
    // members go before other speakers whatever their level.
    const std::vector<SpeakerInfo> expected = {
        {"BG5XYZ-2", "bg5xyz", 2, 0.5f, false, true},
        {"BD4Q-3", "BD4Q", 3, 0.0f, false, false},  // a member without a session
        {"BH9LOUD-1", "BH9LOUD", 1, 0.3f, false, true},
        {"BH9EDGE-4", "bh9edge", 4, 0.02f, false, false},  // exactly the threshold is not talking
    };
    EXPECT_EQ(vm->activeSpeakers(), expected);
    EXPECT_EQ(vm->sfuRoomMembers().at(0).id, 1);
    EXPECT_EQ(vm->sfuRoomMembers().at(1).id, 4);
}

TEST_F(RoomTiles, NothingIsPublishedWhileNothingChanges) {
    voice->setSpeakers({{"BH9LOUD-1", "BH9LOUD", 1, 0.3f, false}});
    enterRoomWithMembers();
    tick();
    int tileChanges = 0;
    int memberChanges = 0;
    // Connected only after the first tick, so publishing the initial tiles and members is not
    // counted.
    QObject::connect(vm.get(), &PTTViewModel::activeSpeakersChanged, [&] { ++tileChanges; });
    QObject::connect(vm.get(), &PTTViewModel::sfuRoomMembersChanged, [&] { ++memberChanges; });
    tick();
    tick();
    clock->advance(PTTViewModel::roomMembersInterval);  // a member fetch with the same answer
    // Entering the room made the first request; the second shows that the interval really
    // triggered another fetch. Without this wait the zero counts below could pass merely because
    // nothing had been fetched.
    ASSERT_TRUE(pumpUntil([&] { return platform->detailRequests.size() >= 2; }));
    settle();
    EXPECT_EQ(tileChanges, 0);
    EXPECT_EQ(memberChanges, 0);
    // A step from 0.3 to 0.31 is enough to publish, although the order and the talking state stay
    // the same.
    voice->setSpeakers({{"BH9LOUD-1", "BH9LOUD", 1, 0.31f, false}});
    tick();
    EXPECT_EQ(tileChanges, 1);
}

TEST_F(RoomTiles, MutingATileReachesTheSessionKeyedInLowerCase) {
    voice->setSpeakers({{"bg5xyz-2", "bg5xyz", 2, 0.5f, false}});
    enterRoomWithMembers();
    tick();
    // Drops what entering the room logged, so the comparison below sees the mute alone.
    callLog->clear();
    vm->toggleSpeakerMute(vm->activeSpeakers().front().id);  // "BG5XYZ-2"
    EXPECT_EQ(takeLog(), Log{"mute bg5xyz-2"});
    // Rebuilt at once, without waiting for a tick.
    EXPECT_TRUE(vm->activeSpeakers().front().muted);
    // The level of 0.5 would count as talking; the mute overrides it.
    EXPECT_FALSE(vm->activeSpeakers().front().isCurrentlyTalking);
}

// A member's tile muted by the user stays muted once its session has gone
// (it stopped talking and was cleaned up): the tile reads the room's mutes
// by key. A member that has not spoken can be muted and unmuted too.
TEST_F(RoomTiles, AMutedMembersTileStaysMutedWithoutItsSession) {
    voice->setSpeakers({{"bg5xyz-2", "bg5xyz", 2, 0.5f, false}});
    enterRoomWithMembers();
    tick();
    vm->toggleSpeakerMute(QStringLiteral("BG5XYZ-2"));
    ASSERT_TRUE(vm->activeSpeakers().at(0).muted);
    voice->setSpeakers({});  // silent for over 5 s: its session is gone
    tick();
    // The tile is still in first place because the member list keeps it there, not the session.
    // Checking the id first makes sure the following checks look at the right tile.
    ASSERT_EQ(vm->activeSpeakers().at(0).id, QStringLiteral("BG5XYZ-2"));
    EXPECT_TRUE(vm->activeSpeakers().at(0).muted);
    EXPECT_EQ(vm->activeSpeakers().at(0).audioLevel, 0.0f);

    ASSERT_EQ(vm->activeSpeakers().at(1).id, QStringLiteral("BD4Q-3"));
    vm->toggleSpeakerMute(QStringLiteral("BD4Q-3"));
    EXPECT_TRUE(vm->activeSpeakers().at(1).muted);
    vm->toggleSpeakerMute(QStringLiteral("BD4Q-3"));
    EXPECT_FALSE(vm->activeSpeakers().at(1).muted);
    // Muting and unmuting the second tile leaves the first one's mute alone.
    EXPECT_TRUE(vm->activeSpeakers().at(0).muted);
}

TEST_F(RoomTiles, AFailedMemberFetchKeepsBothLists) {
    voice->setSpeakers({{"bg5xyz-2", "bg5xyz", 2, 0.5f, false}});
    enterRoomWithMembers();
    tick();
    // This is a copy, so it keeps the tiles as they were before the failing fetch.
    const auto tiles = vm->activeSpeakers();
    platform->detailError = "offline";
    clock->advance(PTTViewModel::roomMembersInterval);
    // Waits for the second request, so the lists are compared after a fetch that was really made
    // and failed.
    ASSERT_TRUE(pumpUntil([&] { return platform->detailRequests.size() >= 2; }));
    settle();
    EXPECT_EQ(vm->sfuRoomMembers().size(), 2);
    EXPECT_EQ(vm->activeSpeakers(), tiles);
}

TEST_F(RoomTiles, AMemberAnswerArrivingAfterTheRoomWasLeftIsDropped) {
    platform->details.insert(kRoom.id, GroupDetail{kRoom.id, {device(1, QStringLiteral("BG5XYZ"), 2, true)}});
    platform->holdDetails = true;
    enter(kRoom);
    // The request must be under way before the room is left; otherwise there would be no late
    // answer to drop.
    ASSERT_TRUE(pumpUntil([&] { return platform->detailRequests.size() == 1; }));
    enter(kOrdinary);
    platform->holdDetails = false;
    // The expected result is that nothing happens, so there is no condition to pump for. The loop
    // runs for a fixed time instead, giving the released answer a chance to arrive.
    spinFor(milliseconds(30));
    EXPECT_TRUE(vm->sfuRoomMembers().isEmpty());
    EXPECT_TRUE(vm->activeSpeakers().empty());
}

// ---- joining and loading

TEST_F(ViewModelGroups, JoiningNeedsACallSignAndThePlatformsYes) {
    PTTViewModelTestAccess::setStation(*vm, QString(), 7);
    auto outcome = runTask(vm->joinGroup(kConference));
    ASSERT_TRUE(outcome.errorAs<PTTViewModelError>());
    EXPECT_EQ(outcome.errorAs<PTTViewModelError>()->kind(), PTTViewModelError::Kind::notLoggedIn);
    // The call sign is checked before the platform is asked, so no join request goes out.
    EXPECT_TRUE(platform->joins.empty());

    PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
    enter(kOrdinary);
    platform->joinAnswer = false;
    outcome = runTask(vm->joinGroup(kConference));
    ASSERT_TRUE(outcome.errorAs<PTTViewModelError>());
    EXPECT_EQ(outcome.errorAs<PTTViewModelError>()->kind(), PTTViewModelError::Kind::joinGroupFailed);
    EXPECT_EQ(vm->currentGroup(), kOrdinary);
    // The stored id is still 0 although group 1 was entered above: assigning a group does not save
    // it, and a refused join does not either. A successful join saves both id and name, as checked
    // below.
    EXPECT_EQ(defaults().integer(QStringLiteral("ptt_current_group_id")), 0);

    platform->joinAnswer = true;
    ASSERT_TRUE(runTask(vm->joinGroup(kConference)).succeeded());
    EXPECT_EQ(vm->currentGroup(), kConference);
    EXPECT_EQ(defaults().integer(QStringLiteral("ptt_current_group_id")), 7);
    EXPECT_EQ(defaults().string(QStringLiteral("ptt_current_group_name")), QStringLiteral("G7"));
}

TEST_F(ViewModelGroups, LoadFailuresKeepTheGroupsAndOnlyAnExpiredTokenAlerts) {
    platform->groups = {kOrdinary, kRoom};
    ASSERT_TRUE(runTask(vm->loadGroups()).succeeded());
    EXPECT_EQ(vm->groups().size(), 2);
    platform->groupsError = PttApiError::networkError();
    // The task succeeds although the request failed: loadGroups does not pass the failure to its
    // caller, and the two groups loaded before stay.
    ASSERT_TRUE(runTask(vm->loadGroups()).succeeded());
    EXPECT_EQ(vm->groups().size(), 2);
    EXPECT_FALSE(vm->showTokenExpiredAlert());
    // Empties the recorded operations, so the exact list below holds only what the expired token
    // caused.
    voice->clearCalls();
    platform->tokenExpired = true;
    ASSERT_TRUE(runTask(vm->loadGroups()).succeeded());
    EXPECT_TRUE(vm->showTokenExpiredAlert());
    // As every expired login, it also stops the background keep-alive.
    EXPECT_EQ(voice->calls().operations, std::vector<std::string>{"stopBackgroundKeepAlive"});
    // A create that fails reloads nothing.
    platform->calls.clear();
    EXPECT_FALSE(runTask(vm->createGroup(QStringLiteral("x"), 0, std::nullopt)).succeeded());
    // The list is compared as a whole, so a group load following the failed create would show as a
    // second entry.
    EXPECT_EQ(platform->calls, QStringList{QStringLiteral("createGroup")});
}

TEST_F(ViewModelGroups, AFailedDetailLoadKeepsTheDetailAndClearsTheLoadingFlag) {
    platform->details.insert(1, GroupDetail{1, {device(1, QStringLiteral("A"), 1, true)}});
    ASSERT_TRUE(runTask(vm->getGroupDetail(1)).succeeded());
    platform->detailError = "boom";
    // Unlike loadGroups, this passes the failure to its caller. The loading flag must be cleared
    // on this path as well, and the detail of group 1 stays although group 2 was asked for.
    EXPECT_FALSE(runTask(vm->getGroupDetail(2)).succeeded());
    EXPECT_FALSE(vm->isLoadingGroupDetail());
    ASSERT_TRUE(vm->currentGroupDetail());
    EXPECT_EQ(vm->currentGroupDetail()->groupId, 1);
    // The refresh reports nothing.
    enter(kOrdinary);
    // detailError is still set here, yet the task succeeds, in contrast to getGroupDetail above.
    EXPECT_TRUE(runTask(vm->refreshGroupDetail()).succeeded());
}

}  // namespace
