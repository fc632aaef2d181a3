// The DMR bridge's model as the view model owns it: the hand-over of the
// engine between the voice link and the bridge when the room opens and
// closes, the group the room returns to, the session's reports reaching the
// mirrors, and the talk-group switch.
#include <gtest/gtest.h>

#include "Veltrano/support/SampleGroups.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::test;
using Log = std::vector<std::string>;

namespace {

using namespace ptt::test::sample;

// These fields are enough for a connect or join to make a session; the default-constructed config
// in WithoutSettingsTheRoomOpensWithoutASession makes none.
DMRBridgeConfig configuredBridge() {
    DMRBridgeConfig c;
    c.bridgeServer = QStringLiteral("127.0.0.1");
    c.callsign = QStringLiteral("BG5ABC");
    c.dmrID = 4600001;
    return c;
}

// Runs the view model over fakes that write their calls into one shared log, so a test can compare
// the order of voice-link and bridge calls as a single list.
class DmrRoom : public ViewModelFixture {
protected:
    void SetUp() override {
        start();
        vm->setDmrBridgeConfig(configuredBridge());
    }
    // Settles after the assignment, so the observer's reaction to the new group is already in the
    // log when the caller reads or clears it.
    void enter(std::optional<PttGroup> g) {
        vm->setCurrentGroup(std::move(g));
        settle();
    }
    // Reading also empties the log, so each check covers only the calls made since the previous
    // one.
    Log takeLog() {
        Log log = callLog->entries();
        callLog->clear();
        return log;
    }
    // The index counts from zero while the log's names count from one: session(1) is "bridge2".
    // at() throws if that session was never made.
    FakeDmrBridgeSession& session(size_t i) { return *dmrBridges.made.at(i); }
};

TEST_F(DmrRoom, JoinAndLeaveHandTheEngineOverInOrder) {
    enter(kRoom);
    // Drops what entering the group logged; the next check compares the whole log.
    callLog->clear();
    vm->joinKZVDMR();
    // The voice link falls silent before the bridge starts the shared engine. Leaving mirrors
    // this: the bridge stops and disconnects before playback resumes.
    EXPECT_EQ(takeLog(), (Log{"suspend playback", "clear playback", "bridge1 made", "bridge1 connect",
                              "bridge1 startAudioEngine"}));
    EXPECT_TRUE(vm->isInKZVDMRMode());
    // Inside the room the current group carries the id -1, so the real group has to be remembered
    // separately in order to return to it.
    EXPECT_EQ(vm->currentGroupId(), std::optional<int64_t>(-1));
    EXPECT_TRUE(vm->isSFURefreshRunning());  // the observer changed nothing

    vm->joinKZVDMR();  // a second join is a no-op
    EXPECT_EQ(takeLog(), Log{});
    EXPECT_EQ(vm->previousKZVGroup(), kRoom);

    vm->leaveKZVDMR();
    EXPECT_EQ(takeLog(), (Log{"bridge1 stopAudioEngine", "bridge1 disconnect", "clear playback", "resume playback",
                              "restore callbacks"}));
    EXPECT_EQ(vm->currentGroup(), kRoom);
    EXPECT_FALSE(vm->hasKZVDMRSession());
    EXPECT_FALSE(vm->previousKZVGroup());
}

TEST_F(DmrRoom, DisconnectInsideTheRoomLeavesItOutsideItOnlyDropsTheSession) {
    enter(kOrdinary);
    vm->joinKZVDMR();
    callLog->clear();
    vm->disconnectKZVDMR();
    EXPECT_EQ(takeLog(), (Log{"bridge1 stopAudioEngine", "bridge1 disconnect", "clear playback", "resume playback",
                              "restore callbacks"}));
    EXPECT_EQ(vm->currentGroup(), kOrdinary);

    vm->connectKZVDMR();
    DmrBridgeStatus status;
    status.state = DmrBridgeStatus::LinkState::active;
    status.tgList = {TGItem{91, QStringLiteral("World")}};
    // The session from the first half stays in the fake's list at index 0, so the one made by this
    // connect is at index 1.
    session(1).report(status);
    settle();
    callLog->clear();
    vm->disconnectKZVDMR();
    // The room was not open this time, so playback was never suspended, and there is nothing to
    // clear or resume.
    EXPECT_EQ(takeLog(), (Log{"bridge2 stopAudioEngine", "bridge2 disconnect", "restore callbacks"}));
    EXPECT_EQ(vm->currentGroup(), kOrdinary);
    EXPECT_EQ(vm->dmrConnectionState(), DmrBridgeStatus::LinkState::disconnected);
    EXPECT_EQ(vm->kzvdmrTGList().size(), 1);  // kept until the next connection
}

TEST_F(DmrRoom, AnErrorSessionIsReplacedOnJoinAConnectingOneKept) {
    struct Row {
        DmrBridgeStatus::LinkState state;
        size_t sessionsAfterJoin;
    };
    // connectKZVDMR makes one session per row. Joining in the error state adds a replacement,
    // giving 2; in the other two states the join reuses the first, giving 1.
    for (const Row& row : {Row{DmrBridgeStatus::LinkState::error, 2}, Row{DmrBridgeStatus::LinkState::connecting, 1},
                           Row{DmrBridgeStatus::LinkState::disconnected, 1}}) {
        SCOPED_TRACE(static_cast<int>(row.state));
        // Restarts the count, so that each row's expected number covers its own sessions only.
        dmrBridges.made.clear();
        vm->connectKZVDMR();
        DmrBridgeStatus status;
        status.state = row.state;
        dmrBridges.made.back()->report(status);
        settle();
        vm->joinKZVDMR();
        EXPECT_EQ(dmrBridges.made.size(), row.sessionsAfterJoin);
        EXPECT_EQ(dmrBridges.made.back()->calls.back(), "startAudioEngine");
        // The next row must start outside the room, since a join while inside does nothing.
        vm->leaveKZVDMR();
    }
}

TEST_F(DmrRoom, WithoutSettingsTheRoomOpensWithoutASession) {
    vm->setDmrBridgeConfig(DMRBridgeConfig{});
    enter(kOrdinary);
    vm->joinKZVDMR();
    EXPECT_TRUE(vm->isInKZVDMRMode());
    EXPECT_TRUE(dmrBridges.made.empty());
}

// The order of preference is the remembered group, the stored id if it is in the list, the default
// group, the first group, then none. In the first row 7 wins over the stored 10, though group 7 is
// not in the list. In the third, 99 matches nothing, so the default 5 is taken even though
// kOrdinary comes first.
TEST_F(DmrRoom, LeavingChoosesTheGroupToReturnTo) {
    struct Row {
        const char* name;
        std::optional<PttGroup> before;  // current when the room was entered
        int64_t storedId;
        QList<PttGroup> groups;
        std::optional<int64_t> expected;
    };
    const std::vector<Row> rows = {
        {"the remembered group", kConference, 10, {kOrdinary, kRoom}, 7},
        {"the stored id", std::nullopt, 10, {kOrdinary, kRoom}, 10},
        {"a stored id not in the list falls to the default", std::nullopt, 99, {kOrdinary, group(5, 0, true)}, 5},
        {"no stored id: the default group", std::nullopt, 0, {kOrdinary, group(5, 0, true)}, 5},
        {"no default: the first group", std::nullopt, 0, {kRoom, kOrdinary}, 10},
        {"no groups: none", std::nullopt, 0, {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto d = defaults();
        d.set(QStringLiteral("ptt_current_group_id"), static_cast<qlonglong>(row.storedId));
        d.sync();
        // The stored id is written before the new view model is built, so that it starts from this
        // row's value.
        vm.reset();
        start();
        platform->groups = row.groups;
        ASSERT_TRUE(runTask(vm->loadGroups()).succeeded());
        // With no group this clears whatever loading the list selected, so the join has nothing to
        // remember and leaving must fall back to the stored id or the list.
        enter(row.before);
        vm->joinKZVDMR();
        vm->leaveKZVDMR();
        EXPECT_EQ(vm->currentGroup() ? std::optional<int64_t>(vm->currentGroup()->id) : std::nullopt, row.expected);
    }
}

TEST_F(DmrRoom, AssigningAnotherGroupLeavesTheRoomFirst) {
    enter(kOrdinary);
    vm->joinKZVDMR();
    callLog->clear();
    enter(kConference);
    const Log log = takeLog();
    // The whole leave hand-over, then the observer for the new group.
    EXPECT_EQ(log, (Log{"bridge1 stopAudioEngine", "bridge1 disconnect", "clear playback", "resume playback",
                        "restore callbacks", "conference on", "type 7"}));
    // The newly assigned group wins over the remembered kOrdinary, which leaving would otherwise
    // bring back.
    EXPECT_EQ(vm->currentGroup(), kConference);
    EXPECT_FALSE(vm->hasKZVDMRSession());
}

TEST_F(DmrRoom, ADroppedSessionNeverReachesTheMirrors) {
    vm->connectKZVDMR();
    // Holding a reference keeps the replaced session alive, so it can still report after the view
    // model has dropped it.
    auto old = dmrBridges.made.back();
    vm->connectKZVDMR();  // replaces it
    EXPECT_FALSE(old->hasHandler());
    DmrBridgeStatus late;
    late.state = DmrBridgeStatus::LinkState::active;
    late.rxCallsign = QStringLiteral("OLD");
    old->report(late);
    settle();
    EXPECT_EQ(vm->dmrConnectionState(), DmrBridgeStatus::LinkState::disconnected);
    EXPECT_TRUE(vm->kzvdmrRxCallsign().isEmpty());

    // The same route with the current session does reach the mirrors, which shows that the silence
    // above came from the dropped handler.
    DmrBridgeStatus fresh;
    fresh.state = DmrBridgeStatus::LinkState::connected;
    fresh.rxCallsign = QStringLiteral("NEW");
    dmrBridges.made.back()->report(fresh);
    settle();
    EXPECT_EQ(vm->dmrConnectionState(), DmrBridgeStatus::LinkState::connected);
    EXPECT_EQ(vm->kzvdmrRxCallsign(), QStringLiteral("NEW"));
}

TEST_F(DmrRoom, TalkGroupSwitchStoresAndAsksTheSession) {
    std::vector<int> saved;
    // Services are handed over at construction, so recording the saves takes a new view model.
    vm.reset();
    AppServices s = services();
    s.saveDmrBridgeConfig = [&saved](DMRBridgeConfig c, bool) -> QCoro::Task<DMRBridgeConfig::SaveResult> {
        saved.push_back(c.talkgroup);
        co_return DMRBridgeConfig::SaveResult{c.deviceToken, true, std::nullopt, false, false};
    };
    vm = std::make_unique<PTTViewModel>(s);
    ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
    vm->setDmrBridgeConfig(configuredBridge());
    vm->connectKZVDMR();
    vm->switchKZVDMRTG(3100);
    EXPECT_EQ(vm->dmrBridgeConfig().talkgroup, 3100);
    // Exactly one save: setting the configuration and connecting stored nothing. No pumping is
    // needed, as the fake save records the talk group before it could suspend.
    EXPECT_EQ(saved, std::vector<int>{3100});
    EXPECT_EQ(dmrBridges.made.back()->talkGroups, std::vector<int64_t>{3100});
}

}  // namespace
